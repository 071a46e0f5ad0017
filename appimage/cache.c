// The copies kept in the user's cache folder where FUSE cannot be used:
// one per image, and only while something may still run from it. In the
// folder, for the image whose hash is K:
//   K                 its copy: renamed into place only whole, and out of
//                     that name before it is taken apart
//   .K.part-XXXXXX    a copy being written or removed, or what a cut-off
//                     extraction or removal left
//   .K.lock           held shared by each start of K from before it looks
//                     for K to the end of the program it becomes (and of
//                     what that starts with it open); held exclusively,
//                     without waiting, by a start removing K, which unlinks
//                     it last
//   .extraction.lock  held by the start that extracts, one at a time
//   .file-…           a link to K, named after the AppImage file whose
//                     image K is, as the file was when it was hashed
// Whoever holds .K.lock exclusively knows that no program runs from K and
// that no start is about to: it may remove K and its parts. Blocking
// waits are only ever for a holder that is bound to let go soon (an
// extraction, a removal), so no start waits on another's program.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime.h"

enum { k_chunk = 1 << 20, k_key_bytes = 32, k_key_length = 2 * k_key_bytes };

typedef char key_text[k_key_length + 1];

static const char k_extraction_lock[] = ".extraction.lock";

// The image's hash names its copy: another image, even one built from the
// same version, never runs from this one's files.
static int content_key(const struct image* image, key_text key, struct failure* failure) {
    char* buffer = malloc(k_chunk);
    if (buffer == NULL) return fail(failure, "out of memory");
    struct sha256 hash;
    sha256_init(&hash);
    for (uint64_t at = 0; at < image->size;) {
        const size_t want = image->size - at < k_chunk ? (size_t)(image->size - at) : k_chunk;
        const ssize_t got = pread(image->fd, buffer, want, (off_t)(image->offset + at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            free(buffer);
            return fail(failure, "cannot read %s: %s", image->path, got < 0 ? strerror(errno) : "cut short");
        }
        sha256_update(&hash, buffer, (size_t)got);
        at += (uint64_t)got;
    }
    free(buffer);
    unsigned char digest[k_key_bytes];
    sha256_final(&hash, digest);
    for (size_t i = 0; i < sizeof digest; ++i) snprintf(key + 2 * i, 3, "%02x", digest[i]);
    return 0;
}

// Hashing the image takes a while (0.15 s for 36 MB), at every start. A
// start of a file that was hashed before takes the key from a link named
// after the file as it was: device, inode, size and change times, and the
// image's own creation time and length. An update replaces the file
// (another inode), an edit changes its times, and another build of the
// image has another creation time: only a file rewritten in place with an
// image made in the same second, on a file system whose times are as
// coarse, could find a link to another image's copy.
static int file_link(const struct image* image, const char* folder, char link[PATH_MAX]) {
    enum { k_squashfs_creation_time = 8 };
    struct stat file;
    unsigned char created[4];
    if (fstat(image->fd, &file) != 0 ||
        pread(image->fd, created, sizeof created, (off_t)(image->offset + k_squashfs_creation_time)) !=
            (ssize_t)sizeof created)
        return -1;
    snprintf(link, PATH_MAX, "%s/.file-%llx-%llx-%llx-%lld.%09ld-%lld.%09ld-%02x%02x%02x%02x-%llx", folder,
             (unsigned long long)file.st_dev, (unsigned long long)file.st_ino, (unsigned long long)file.st_size,
             (long long)file.st_mtim.tv_sec, file.st_mtim.tv_nsec, (long long)file.st_ctim.tv_sec,
             file.st_ctim.tv_nsec, created[3], created[2], created[1], created[0],
             (unsigned long long)image->size);
    return 0;
}

static bool is_key(const char* text) {
    for (int i = 0; i < k_key_length; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

static bool linked_key(const char* link, key_text key) {
    const ssize_t length = readlink(link, key, k_key_length + 1);
    if (length != k_key_length) return false;
    key[k_key_length] = '\0';
    return is_key(key);
}

// The image's key: from the file's link, else worked out. The link is
// (re)made once its copy is there: a prune on the way may have taken it.
static int image_key(const struct image* image, const char* folder, key_text key, char link[PATH_MAX],
                     struct failure* failure) {
    if (file_link(image, folder, link) != 0) link[0] = '\0';
    if (link[0] != '\0' && linked_key(link, key)) return 0;
    return content_key(image, key, failure);
}

// `path` and its missing parents, private to the user.
static int make_folders(char* path) {
    for (char* slash = strchr(path + 1, '/');; slash = strchr(slash + 1, '/')) {
        if (slash) *slash = '\0';
        const int made = mkdir(path, 0700) == 0 || errno == EEXIST;
        if (slash) *slash = '/';
        if (!made) return -1;
        if (!slash) return 0;
    }
}

int cache_folder(char folder[PATH_MAX], struct failure* failure) {
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    folder[0] = '\0';
    if (cache && cache[0] == '/')
        snprintf(folder, PATH_MAX, "%s/palavero-appimage", cache);
    else if (home && home[0] == '/')
        snprintf(folder, PATH_MAX, "%s/.cache/palavero-appimage", home);
    else
        return fail(failure, "neither XDG_CACHE_HOME nor HOME names a cache folder");
    if (make_folders(folder) != 0) return fail(failure, "cannot make %s: %s", folder, strerror(errno));
    return 0;
}

// `path` opened (made if missing) and locked with flock's `operation`; -1
// with errno set when it cannot be (EWOULDBLOCK: held). A lock file is
// unlinked only by its exclusive holder, so one locked after that is no
// longer the path's: the path is opened anew. A shared lock is taken on a
// file open for reading only: the program passes it on to what it starts,
// the web engine's sandboxed processes too. An exclusive one is taken on a
// file open for writing where that can be (NFS wants it).
static int lock_file(const char* path, int operation) {
    const int access = operation & LOCK_EX ? O_RDWR : O_RDONLY;
    for (;;) {
        // Not blocking: a pipe put in a lock's place would hold the open up.
        int fd = open(path, access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        // A folder that cannot be written to may still hold the copy and its lock.
        if (fd < 0 && (errno == EACCES || errno == EROFS)) {
            const int refused = errno;
            fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) errno = refused;
        }
        if (fd < 0) return -1;
        int locked;
        while ((locked = flock(fd, operation)) != 0 && errno == EINTR) {
        }
        struct stat opened, named;
        if (locked == 0 && fstat(fd, &opened) == 0) {
            const bool named_now = stat(path, &named) == 0;
            if (named_now && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) return fd;
            if (named_now || errno == ENOENT) {
                close(fd);
                continue;
            }
        }
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
}

static void key_path(char path[PATH_MAX], const char* folder, const char* key, const char* suffix) {
    snprintf(path, PATH_MAX, "%s/.%s.%s", folder, key, suffix);
}

static bool is_folder(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// What an extraction or a removal that was cut off (a crash, a full disk) left.
static void remove_parts(const char* folder, const char* key) {
    DIR* entries = opendir(folder);
    if (entries == NULL) return;
    char prefix[k_key_length + sizeof "..part-"];
    snprintf(prefix, sizeof prefix, ".%s.part-", key);
    for (struct dirent* entry; (entry = readdir(entries)) != NULL;) {
        if (strncmp(entry->d_name, prefix, strlen(prefix)) != 0) continue;
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        remove_tree(path);
    }
    closedir(entries);
}

// The image a name in the folder belongs to: K, .K.lock or .K.part-*.
static bool key_of(const char* name, key_text key) {
    const size_t length = strlen(name);
    const char* at = name;
    if (length == k_key_length)
        ;
    else if (name[0] == '.' && length > k_key_length + 1 &&
             (strcmp(name + 1 + k_key_length, ".lock") == 0 ||
              strncmp(name + 1 + k_key_length, ".part-", 6) == 0))
        at = name + 1;
    else
        return false;
    if (!is_key(at)) return false;
    memcpy(key, at, k_key_length);
    key[k_key_length] = '\0';
    return true;
}

static int by_text(const void* a, const void* b) {
    return strcmp(a, b);
}

// The images other than `own` that have anything in the folder, each once;
// read whole before anything is removed, which readdir would not see through.
static size_t other_keys(const char* folder, const char* own, key_text** keys) {
    *keys = NULL;
    DIR* entries = opendir(folder);
    if (entries == NULL) return 0;
    size_t count = 0, capacity = 0;
    for (struct dirent* entry; (entry = readdir(entries)) != NULL;) {
        key_text key;
        if (!key_of(entry->d_name, key) || strcmp(key, own) == 0) continue;
        if (count == capacity) {
            capacity = capacity ? 2 * capacity : 8;
            key_text* grown = realloc(*keys, capacity * sizeof **keys);
            if (grown == NULL) break;
            *keys = grown;
        }
        memcpy((*keys)[count++], key, sizeof key);
    }
    closedir(entries);
    if (count > 1) qsort(*keys, count, sizeof **keys, by_text);
    size_t unique = 0;
    for (size_t i = 0; i < count; ++i)
        if (unique == 0 || strcmp((*keys)[unique - 1], (*keys)[i]) != 0)
            memmove((*keys)[unique++], (*keys)[i], sizeof **keys);
    return unique;
}

// The copy of `key`, unless something runs from it or a start of it holds
// its lock; then it is left for a later start.
static void remove_unused(const char* folder, const char* key) {
    char lock_path[PATH_MAX], copy[PATH_MAX], part[PATH_MAX];
    key_path(lock_path, folder, key, "lock");
    const int lock = lock_file(lock_path, LOCK_EX | LOCK_NB);
    if (lock < 0) return;
    snprintf(copy, sizeof copy, "%s/%s", folder, key);
    // Out of its name first: a removal cut off leaves a part, never a
    // copy with files missing under the name that is run. A fixed name,
    // free while the lock is held, so that a full disk, which may be why
    // the copy must go, cannot refuse the new folder a made-up name needs.
    key_path(part, folder, key, "part-removed");
    remove_parts(folder, key);
    if (rename(copy, part) != 0 && errno != ENOENT) {
        close(lock);
        return;
    }
    remove_parts(folder, key);
    unlink(lock_path);
    close(lock);
}

// The links to copies that are gone: a start of their file hashes it anew.
static void forget_removed(const char* folder) {
    DIR* entries = opendir(folder);
    if (entries == NULL) return;
    for (struct dirent* entry; (entry = readdir(entries)) != NULL;) {
        if (strncmp(entry->d_name, ".file-", 6) != 0) continue;
        char link[PATH_MAX], copy[PATH_MAX];
        key_text key;
        snprintf(link, sizeof link, "%s/%s", folder, entry->d_name);
        const bool linked = linked_key(link, key);
        snprintf(copy, sizeof copy, "%s/%s", folder, linked ? key : "");
        if (!linked || !is_folder(copy)) unlink(link);
    }
    closedir(entries);
}

// The copies of images other than `own` that nothing uses, and what was
// left of them.
static void prune(const char* folder, const char* own) {
    key_text* keys;
    const size_t count = other_keys(folder, own, &keys);
    for (size_t i = 0; i < count; ++i) remove_unused(folder, keys[i]);
    free(keys);
    forget_removed(folder);
}

// Written under a temporary name and renamed into place only once whole
// and on disk: a folder with the final name is always complete.
static int extract_into(const struct image* image, const char* folder, const char* key, const char* appdir,
                        struct failure* failure) {
    remove_parts(folder, key);
    char part[PATH_MAX];
    key_path(part, folder, key, "part-XXXXXX");
    if (mkdtemp(part) == NULL)
        return fail(failure, "cannot make a folder in %s: %s", folder, strerror(errno));
    int result = extract_all(image, part, failure);
    const int root = result == 0 ? open(part, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (result == 0 && (root < 0 || syncfs(root) != 0))
        result = fail(failure, "cannot write %s: %s", part, strerror(errno));
    if (root >= 0) close(root);
    if (result == 0 && rename(part, appdir) != 0)
        result = fail(failure, "cannot rename %s: %s", part, strerror(errno));
    if (result != 0) remove_tree(part);
    return result;
}

// One extraction at a time: a second start of the same image waits for
// the first's copy. The others' copies go first: the room they free may
// be what the new one needs.
static int extract_once(const struct image* image, const char* folder, const char* key, const char* appdir,
                        struct failure* failure) {
    char lock_path[PATH_MAX];
    snprintf(lock_path, sizeof lock_path, "%s/%s", folder, k_extraction_lock);
    const int lock = lock_file(lock_path, LOCK_EX);
    if (lock < 0) return fail(failure, "cannot lock %s: %s", lock_path, strerror(errno));
    int result = 0;
    if (!is_folder(appdir)) {
        prune(folder, key);
        result = extract_into(image, folder, key, appdir, failure);
    }
    close(lock);
    return result;
}

int cached_copy(const struct image* image, const char* folder, char appdir[PATH_MAX], int* in_use,
                struct failure* failure) {
    key_text key;
    char link[PATH_MAX];
    if (image_key(image, folder, key, link, failure) != 0) return -1;
    snprintf(appdir, PATH_MAX, "%s/%s", folder, key);
    char lock_path[PATH_MAX];
    key_path(lock_path, folder, key, "lock");
    // Taken before the copy is looked for: a copy found is not removed
    // until this lock, and all its inheritors, let go.
    const int lock = lock_file(lock_path, LOCK_SH);
    if (lock < 0) return fail(failure, "cannot lock %s: %s", lock_path, strerror(errno));
    if (is_folder(appdir))
        prune(folder, key);
    else if (extract_once(image, folder, key, appdir, failure) != 0) {
        close(lock);
        return -1;
    }
    if (link[0] != '\0') symlink(key, link); // a start that cannot keep it hashes again
    // Open across execve: the program holds the copy for as long as it lives.
    fcntl(lock, F_SETFD, 0);
    *in_use = lock;
    return 0;
}

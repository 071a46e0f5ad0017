// squashfuse's headers first: their config.h sets the feature macros.
// clang-format off
#include <squashfuse/squashfuse.h>
// clang-format on

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime.h"

// File data is copied through one buffer of this size (1 MiB), allocated once per extract_tree
// call and reused for every file.
enum { k_chunk = 1 << 20 };

// A folder's mode is set once everything in it is written: a read-only
// folder would refuse its own files.
struct folder_modes {
    // Each item owns a path copied by strdup, relative to the extraction root; apply_modes frees
    // every path and the array.
    struct {
        char* path;
        mode_t mode;
    } * items;
    size_t count, capacity;
};

// Doubles the array when it is full, starting at 256 items; returns -1 if realloc or strdup fails.
static int keep_mode(struct folder_modes* modes, const char* path, mode_t mode) {
    if (modes->count == modes->capacity) {
        const size_t capacity = modes->capacity ? modes->capacity * 2 : 256;
        void* items = realloc(modes->items, capacity * sizeof *modes->items);
        if (items == NULL) return -1;
        modes->items = items;
        modes->capacity = capacity;
    }
    modes->items[modes->count].path = strdup(path);
    modes->items[modes->count].mode = mode;
    return modes->items[modes->count++].path ? 0 : -1;
}

// The walk records a folder before the folders inside it, so reading the list backwards sets the
// deepest modes first. Every path is freed even when a change fails; any failure makes the result
// -1.
static int apply_modes(struct folder_modes* modes, int root) {
    int result = 0;
    // Deepest first, so a folder's own change never blocks its contents'.
    for (size_t i = modes->count; i-- > 0;) {
        if (fchmodat(root, modes->items[i].path, modes->items[i].mode, 0) != 0) result = -1;
        free(modes->items[i].path);
    }
    free(modes->items);
    return result;
}

// A matching folder brings everything in it.
static bool wanted(const char* pattern, const char* path) {
    // A NULL pattern takes the whole image. Otherwise the path and then each shorter prefix is
    // tried: with pattern "usr/share" and path "usr/share/icons/a.png", "usr/share/icons/a.png"
    // and "usr/share/icons" fail, then "usr/share" matches. Without FNM_PATHNAME, a '*' also
    // matches across slashes.
    if (pattern == NULL) return true;
    char prefix[PATH_MAX];
    snprintf(prefix, sizeof prefix, "%s", path);
    for (;;) {
        if (fnmatch(pattern, prefix, 0) == 0) return true;
        char* slash = strrchr(prefix, '/');
        if (slash == NULL) return false;
        *slash = '\0';
    }
}

// Makes each folder above `path` under `root`, but not `path` itself: "a/b/c" makes "a", then
// "a/b". These folders keep 0755, because they are not in the mode list.
static int make_parents(int root, const char* path) {
    char prefix[PATH_MAX];
    snprintf(prefix, sizeof prefix, "%s", path);
    for (char* slash = strchr(prefix, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        if (mkdirat(root, prefix, 0755) != 0 && errno != EEXIST) return -1;
        *slash = '/';
    }
    return 0;
}

// Retries after EINTR and after short writes; a write of zero bytes counts as a failure, so the
// loop cannot spin forever.
static int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return -1;
        data += written;
        size -= (size_t)written;
    }
    return 0;
}

static int write_file(sqfs* fs, sqfs_inode* inode, int root, const char* path, char* buffer,
                      struct failure* failure) {
    // Removing an existing entry first lets a second extraction into squashfs-root replace it.
    // O_EXCL with O_NOFOLLOW then refuses to open through a link put at that name.
    if (unlinkat(root, path, 0) != 0 && errno != ENOENT)
        return fail(failure, "cannot replace %s: %s", path, strerror(errno));
    // The file is owner-only while it is written; its mode from the image is set only once its
    // contents are complete.
    const int fd = openat(root, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(failure, "cannot write %s: %s", path, strerror(errno));
    const sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
    for (sqfs_off_t at = 0; at < size;) {
        sqfs_off_t length = size - at < k_chunk ? size - at : k_chunk;
        // `length` goes in as the bytes wanted and comes back as the bytes read; an error or zero
        // bytes ends the file as damaged.
        if (sqfs_read_range(fs, inode, at, &length, buffer) != SQFS_OK || length <= 0) {
            close(fd);
            return fail(failure, "the image's copy of %s is damaged", path);
        }
        if (write_all(fd, buffer, (size_t)length) != 0) {
            close(fd);
            return fail(failure, "cannot write %s: %s", path, strerror(errno));
        }
        at += length;
    }
    // No set-user-id or set-group-id bits from an image.
    if (fchmod(fd, inode->base.mode & 0777) != 0 || close(fd) != 0)
        return fail(failure, "cannot write %s: %s", path, strerror(errno));
    return 0;
}

static int write_link(sqfs* fs, sqfs_inode* inode, int root, const char* path, struct failure* failure) {
    char target[PATH_MAX];
    size_t size = sizeof target;
    // `size` goes in as the buffer's capacity.
    if (sqfs_readlink(fs, inode, target, &size) != SQFS_OK)
        return fail(failure, "the image's link %s is damaged", path);
    if (unlinkat(root, path, 0) != 0 && errno != ENOENT)
        return fail(failure, "cannot replace %s: %s", path, strerror(errno));
    if (symlinkat(target, root, path) != 0)
        return fail(failure, "cannot write %s: %s", path, strerror(errno));
    return 0;
}

// The image's files, links and folders under the folder `root`; nothing
// else (devices, pipes) belongs in an AppDir.
static int extract_tree(sqfs* fs, int root, const char* pattern, struct failure* failure) {
    // The root's inode is read separately because its mode is applied last, to `root` itself,
    // after every folder inside it.
    sqfs_inode top;
    if (sqfs_inode_get(fs, &top, sqfs_inode_root(fs)) != SQFS_OK)
        return fail(failure, "the squashfs image's root is damaged");
    sqfs_traverse walk;
    if (sqfs_traverse_open(&walk, fs, sqfs_inode_root(fs)) != SQFS_OK)
        return fail(failure, "the squashfs image's root is damaged");
    char* buffer = malloc(k_chunk);
    struct folder_modes modes = {0};
    int result = buffer ? 0 : fail(failure, "out of memory");
    sqfs_err error = SQFS_OK;
    // The first failure stops the walk; when next returns false, `error` tells a normal end from a
    // broken directory.
    while (result == 0 && sqfs_traverse_next(&walk, &error)) {
        // A dir_end step adds no new entry, so it is skipped.
        if (walk.dir_end) continue;
        // Without the leading slash, paths work with the *at calls on `root` and match patterns
        // written as "usr/…".
        const char* path = walk.path[0] == '/' ? walk.path + 1 : walk.path;
        if (!wanted(pattern, path)) continue;
        sqfs_inode inode;
        if (sqfs_inode_get(fs, &inode, sqfs_dentry_inode(&walk.entry)) != SQFS_OK) {
            result = fail(failure, "the image's entry %s is damaged", path);
            break;
        }
        if (pattern != NULL && make_parents(root, path) != 0) {
            result = fail(failure, "cannot make the folders of %s: %s", path, strerror(errno));
            break;
        }
        switch (sqfs_dentry_mode(&walk.entry) & S_IFMT) {
            case S_IFDIR:
                // Made 0700 so the owner can still write its contents; the image's mode is
                // recorded and applied after the walk. EEXIST is accepted so an extraction into an
                // existing folder can go on.
                if (mkdirat(root, path, 0700) != 0 && errno != EEXIST)
                    result = fail(failure, "cannot make %s: %s", path, strerror(errno));
                else if (keep_mode(&modes, path, inode.base.mode & 0777) != 0)
                    result = fail(failure, "out of memory");
                break;
            case S_IFREG:
                result = write_file(fs, &inode, root, path, buffer, failure);
                break;
            case S_IFLNK:
                result = write_link(fs, &inode, root, path, failure);
                break;
            // Devices, pipes and sockets are skipped.
            default:
                break;
        }
    }
    if (result == 0 && error != SQFS_OK) result = fail(failure, "the squashfs image's folders are damaged");
    sqfs_traverse_close(&walk);
    free(buffer);
    // This also runs after a failure, so the list is always freed; its own error is reported only
    // if nothing failed before it.
    if (apply_modes(&modes, root) != 0 && result == 0)
        result = fail(failure, "cannot set the folders' permissions: %s", strerror(errno));
    if (result == 0 && fchmod(root, top.base.mode & 0777) != 0)
        result = fail(failure, "cannot set the top folder's permissions: %s", strerror(errno));
    return result;
}

static int open_filesystem(const struct image* image, sqfs* fs, struct failure* failure) {
    // The squashfs image starts at image->offset, after the ELF program.
    if (sqfs_init(fs, image->fd, image->offset) != SQFS_OK)
        return fail(failure, "the squashfs image in %s cannot be read", image->path);
    return 0;
}

int extract_all(const struct image* image, const char* dir, struct failure* failure) {
    sqfs fs;
    if (open_filesystem(image, &fs, failure) != 0) return -1;
    // `dir` must already exist; for the cache it is the folder made by mkdtemp.
    const int root = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int result = root < 0 ? fail(failure, "cannot open %s: %s", dir, strerror(errno))
                                : extract_tree(&fs, root, NULL, failure);
    if (root >= 0) close(root);
    // The runtime may stay, waiting for the program: its caches go now.
    sqfs_destroy(&fs);
    return result;
}

// Extracts into ./squashfs-root in the current directory, making that folder if it is missing and
// reusing it if it exists.
int extract_here(const struct image* image, const char* pattern, struct failure* failure) {
    static const char k_folder[] = "squashfs-root";
    sqfs fs;
    if (open_filesystem(image, &fs, failure) != 0) return -1;
    if (mkdir(k_folder, 0755) != 0 && errno != EEXIST)
        return fail(failure, "cannot make %s: %s", k_folder, strerror(errno));
    const int root = open(k_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail(failure, "cannot open %s: %s", k_folder, strerror(errno));
    const int result = extract_tree(&fs, root, pattern, failure);
    close(root);
    return result;
}

// The first pass gives the owner rwx on every folder, keeping its other bits, so the second pass
// can empty folders that an image left read-only (0555, say).
static int make_writable(const char* path, const struct stat* status, int kind, struct FTW* where) {
    (void)where;
    if (kind == FTW_D) chmod(path, (status->st_mode & 07777) | S_IRWXU);
    return 0;
}

// Failures are ignored: removal is best effort, and whatever is left (a part) is tried again
// later.
static int remove_entry(const char* path, const struct stat* status, int kind, struct FTW* where) {
    (void)status, (void)kind, (void)where;
    remove(path);
    return 0;
}

void remove_tree(const char* path) {
    // FTW_PHYS keeps both passes from following links out of the tree. FTW_DEPTH visits a folder's
    // contents before the folder itself, so remove() finds each folder already empty.
    nftw(path, make_writable, 16, FTW_PHYS);
    nftw(path, remove_entry, 16, FTW_PHYS | FTW_DEPTH);
}

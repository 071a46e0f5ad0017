// The AppImage runtime: the program at the head of Palavero's AppImage file.
// It serves the squashfs image that follows it with FUSE (or, where FUSE
// cannot be used, from a copy extracted once) and runs the AppDir's AppRun.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

// What went wrong, in words for the one line the runtime prints.
struct failure {
    char text[1024];
};
// Always -1, so a failing step can `return fail(...)`.
int fail(struct failure* failure, const char* format, ...) __attribute__((format(printf, 2, 3)));

// This file, and the squashfs image in it.
struct image {
    int fd;              // the file itself, whatever its path becomes
    char path[PATH_MAX]; // its absolute path when it was started
    uint64_t offset;     // where the squashfs image starts: the end of the runtime's ELF program
    uint64_t size;       // the squashfs image's bytes
};
int image_open(struct image* image, struct failure* failure);
// Where the ELF program in `fd` ends (0 for a file that is no 64-bit little-endian ELF file).
uint64_t elf_end(int fd, uint64_t file_size);

// A FUSE mount of the image, served on a thread of this process.
struct mount;
// Mounts the image on a new private folder under `parent`; NULL when FUSE cannot be used.
struct mount* mount_image(const struct image* image, const char* parent, struct failure* failure);
const char* mount_dir(const struct mount* mount);
// Readable once the mount has been let go by everything that used it.
int mount_released_fd(const struct mount* mount);
// Takes the mount out of the file system tree and removes its folder.
// Processes that still hold files in it keep using them; it is served
// until the last one lets go. -1 when it could not be taken out: it is
// then never let go, and ends with this process.
int mount_detach(struct mount* mount);

// SHA-256, to name an extracted image after its contents.
struct sha256 {
    uint32_t state[8];
    uint64_t length;
    unsigned char block[64];
    size_t used;
};
void sha256_init(struct sha256* hash);
void sha256_update(struct sha256* hash, const void* data, size_t size);
void sha256_final(struct sha256* hash, unsigned char digest[32]);

// Where copies of images are kept: palavero-appimage in the user's cache
// folder, made if missing. `folder` is empty when neither XDG_CACHE_HOME nor HOME names one.
int cache_folder(char folder[PATH_MAX], struct failure* failure);
// The image's copy in `folder`, extracted once per content; `appdir`
// receives its folder. `in_use` receives a file open across execve whose
// lock marks the copy in use as long as it is open: in this process, the
// program it becomes, and what that starts with it open. Copies of other
// images that nothing uses are removed on the way.
int cached_copy(const struct image* image, const char* folder, char appdir[PATH_MAX], int* in_use,
                struct failure* failure);
// Unpacks the files at the image's top into the kernel's page cache ahead
// of the programs that fault them in, on a thread of its own.
struct fuse_session;
void prefetch_top_files(struct fuse_session* session, const struct image* image, const char* dir);

// The whole image into the empty folder `dir`.
int extract_all(const struct image* image, const char* dir, struct failure* failure);
// The files whose path matches `pattern` (all when NULL), into ./squashfs-root.
int extract_here(const struct image* image, const char* pattern, struct failure* failure);
// A folder and all in it, read-only folders too.
void remove_tree(const char* path);

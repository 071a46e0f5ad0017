// squashfuse's headers first: their config.h chooses the FUSE API version.
// clang-format off
#include <squashfuse/ll.h>
// clang-format on

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime.h"

// Programs fault their pages in a few at a time and in no order, and the
// server unpacks the 1 MiB block of each while the program waits. The
// files at the AppDir's top (the program, Node) are unpacked ahead
// instead, on a thread of their own, and handed to the kernel's page
// cache, where the faults find them. Without it the program's own faults
// wait behind Node's in the server's queue. Then the small files (the web
// application's scripts) are read through the mount while Node is busy
// compiling. With the image in zstd (bench/package.mjs, two runs, medians
// of 7): the lesson 0.86 s after the start against 1.08 s without any of
// this, and 0.84 s against 0.90 s without the small files; 0.66 s from the
// installed package.

enum { k_top_files = 16 };
// Files up to this size (the program) are needed at once and unpacked at
// the program's priority; larger ones (Node) at the lowest.
enum { k_urgent_bytes = 16 << 20 };

struct top_file {
    sqfs_name name;
    sqfs_inode_id inode;
    uint64_t size;
};

struct prefetch {
    struct fuse_session* session;
    sqfs fs; // its own: squashfuse's caches are the server thread's
    char dir[PATH_MAX];
};

// The regular files at the image's top, smallest first: the program
// before Node, which it starts.
static size_t top_files(sqfs* fs, struct top_file files[k_top_files]) {
    sqfs_inode root;
    sqfs_dir dir;
    if (sqfs_inode_get(fs, &root, sqfs_inode_root(fs)) != SQFS_OK ||
        sqfs_dir_open(fs, &root, &dir, 0) != SQFS_OK)
        return 0;
    sqfs_name name;
    sqfs_dir_entry entry;
    sqfs_dentry_init(&entry, name);
    sqfs_err error;
    size_t count = 0;
    while (count < k_top_files && sqfs_dir_next(fs, &dir, &entry, &error)) {
        sqfs_inode inode;
        if (!S_ISREG(sqfs_dentry_mode(&entry)) ||
            sqfs_inode_get(fs, &inode, sqfs_dentry_inode(&entry)) != SQFS_OK)
            continue;
        struct top_file file = {.inode = sqfs_dentry_inode(&entry), .size = inode.xtra.reg.file_size};
        snprintf(file.name, sizeof file.name, "%.*s", (int)sqfs_dentry_name_size(&entry),
                 sqfs_dentry_name(&entry));
        size_t at = count++;
        for (; at > 0 && files[at - 1].size > file.size; --at) files[at] = files[at - 1];
        files[at] = file;
    }
    return count;
}

static void store_file(struct prefetch* work, const struct top_file* file, char* buffer, size_t block) {
    // The kernel knows a file by the number squashfuse gave it at its
    // lookup, which it also reports as the inode number.
    char path[sizeof work->dir + sizeof file->name + 1];
    struct stat status;
    sqfs_inode inode;
    if (snprintf(path, sizeof path, "%s/%s", work->dir, file->name) >= (int)sizeof path ||
        stat(path, &status) != 0 || sqfs_inode_get(&work->fs, &inode, file->inode) != SQFS_OK)
        return;
    for (uint64_t at = 0; at < file->size; at += block) {
        sqfs_off_t length = (sqfs_off_t)(file->size - at < block ? file->size - at : block);
        if (sqfs_read_range(&work->fs, &inode, (sqfs_off_t)at, &length, buffer) != SQFS_OK) return;
        struct fuse_bufvec data = FUSE_BUFVEC_INIT((size_t)length);
        data.buf[0].mem = buffer;
        // Refused once the kernel has let the file or the mount go: nothing is lost.
        if (fuse_lowlevel_notify_store(work->session, status.st_ino, (off_t)at, &data, 0) != 0) return;
    }
}

// Files smaller than a block share their blocks with others: read through
// the mount, one unpacking serves many, and what a program then opens is
// in the page cache.
static void read_small_files(struct prefetch* work, char* buffer, size_t block) {
    sqfs_traverse walk;
    if (sqfs_traverse_open(&walk, &work->fs, sqfs_inode_root(&work->fs)) != SQFS_OK) return;
    sqfs_err error;
    while (sqfs_traverse_next(&walk, &error)) {
        sqfs_inode inode;
        if (walk.dir_end || !S_ISREG(sqfs_dentry_mode(&walk.entry)) ||
            sqfs_inode_get(&work->fs, &inode, sqfs_dentry_inode(&walk.entry)) != SQFS_OK ||
            inode.xtra.reg.file_size >= block)
            continue;
        char path[sizeof work->dir + PATH_MAX];
        if (snprintf(path, sizeof path, "%s/%s", work->dir, walk.path) >= (int)sizeof path) continue;
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) break; // the mount has gone
        while (read(fd, buffer, block) > 0) {
        }
        close(fd);
    }
    sqfs_traverse_close(&walk);
}

static void* prefetch(void* data) {
    struct prefetch* work = data;
    pthread_setname_np(pthread_self(), "prefetch");
    const size_t block = work->fs.sb.block_size;
    char* buffer = malloc(block);
    struct top_file files[k_top_files];
    const size_t count = buffer ? top_files(&work->fs, files) : 0;
    for (size_t i = 0; i < count; ++i) {
        if (files[i].size > k_urgent_bytes) setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 19);
        store_file(work, &files[i], buffer, block);
    }
    if (buffer != NULL) read_small_files(work, buffer, block);
    free(buffer);
    sqfs_destroy(&work->fs);
    free(work);
    return NULL;
}

void prefetch_top_files(struct fuse_session* session, const struct image* image, const char* dir) {
    struct prefetch* work = calloc(1, sizeof *work);
    if (work == NULL) return;
    work->session = session;
    snprintf(work->dir, sizeof work->dir, "%s", dir);
    pthread_t thread;
    if (sqfs_init(&work->fs, image->fd, image->offset) == SQFS_OK &&
        pthread_create(&thread, NULL, prefetch, work) == 0) {
        pthread_detach(thread);
        return;
    }
    free(work);
}

// squashfuse's headers first: their config.h chooses the FUSE API version.
// clang-format off
#include <squashfuse/ll.h>
// clang-format on

#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime.h"

extern char** environ;

struct mount {
    sqfs_ll ll;
    struct fuse_session* session;
    pthread_t server;
    int released[2]; // the server closes [1] when the kernel has let the file system go
    char dir[PATH_MAX];
};

// The image never changes while it is mounted: what the kernel has cached
// of a file (what the prefetch stored before a program opened it) stays
// good when the file is opened again.
static void open_keeping_cache(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info* file) {
    file->keep_cache = 1;
    sqfs_ll_op_open(request, inode, file);
}

// squashfuse's own handlers; the image is read-only, so nothing else is needed.
static const struct fuse_lowlevel_ops k_operations = {
    .lookup = sqfs_ll_op_lookup,
    .forget = sqfs_ll_op_forget,
    .getattr = sqfs_ll_op_getattr,
    .readlink = sqfs_ll_op_readlink,
    .open = open_keeping_cache,
    .read = sqfs_ll_op_read,
    .release = sqfs_ll_op_release,
    .opendir = sqfs_ll_op_opendir,
    .readdir = sqfs_ll_op_readdir,
    .releasedir = sqfs_ll_op_releasedir,
    .statfs = stfs_ll_op_statfs,
    .getxattr = sqfs_ll_op_getxattr,
    .listxattr = sqfs_ll_op_listxattr,
    .create = sqfs_ll_op_create,
};

// squashfuse keeps the last data block it unpacked and three blocks of
// small files' tails, unpacked anew on each miss. A program's pages fault
// in out of order, a few at a time, and each miss costs unpacking a whole
// 1 MiB block. When the image was xz, Node's first start took 7.0 s that
// way, 1.2 s with 32 blocks kept; requiring Next.js's server, 17.7 s,
// then 3.3 s, then 2.3 s with 32 blocks of tails too (0.5 s from an
// extracted copy). At most 64 MiB, in memory only while the image is served.
enum { k_kept_blocks = 32 };
static sqfs_err keep_more_blocks(sqfs* fs) {
    sqfs_cache_destroy(&fs->data_cache);
    sqfs_cache_destroy(&fs->frag_cache);
    const sqfs_err data = sqfs_block_cache_init(&fs->data_cache, k_kept_blocks);
    return data != SQFS_OK ? data : sqfs_block_cache_init(&fs->frag_cache, k_kept_blocks);
}

// libfuse's last message: the reason a mount failed, for our one line.
static char g_fuse_said[512];

static void keep_fuse_message(enum fuse_log_level level, const char* format, va_list args) {
    (void)level;
    vsnprintf(g_fuse_said, sizeof g_fuse_said, format, args);
}

// The last non-empty line of `text`, without its line end.
static const char* last_line(char* text) {
    size_t end = strlen(text);
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) text[--end] = '\0';
    const char* line = strrchr(text, '\n');
    return line ? line + 1 : text;
}

// The FUSE device is the misc device 10:229; a file put in its place is not.
static int check_device(struct failure* failure) {
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(failure, "cannot open /dev/fuse: %s", strerror(errno));
    struct stat device;
    const int is_fuse = fstat(fd, &device) == 0 && S_ISCHR(device.st_mode) && major(device.st_rdev) == 10 &&
                        minor(device.st_rdev) == 229;
    close(fd);
    return is_fuse ? 0 : fail(failure, "/dev/fuse is not the FUSE device");
}

// fusermount3, the setuid helper that mounts for a user, writes its
// complaints to standard error: they are kept for the reason instead.
static int mount_session(struct mount* mount, struct failure* failure) {
    const int said = memfd_create("fuse-errors", MFD_CLOEXEC);
    const int error_output = dup(STDERR_FILENO);
    if (said >= 0 && error_output >= 0) dup2(said, STDERR_FILENO);
    g_fuse_said[0] = '\0';
    fuse_set_log_func(keep_fuse_message);
    const int mounted = fuse_session_mount(mount->session, mount->dir);
    if (said >= 0 && error_output >= 0) dup2(error_output, STDERR_FILENO);
    if (error_output >= 0) close(error_output);
    if (mounted == 0) {
        if (said >= 0) close(said);
        return 0;
    }
    char helper_said[512] = "";
    if (said >= 0) {
        const ssize_t length = pread(said, helper_said, sizeof helper_said - 1, 0);
        helper_said[length > 0 ? length : 0] = '\0';
        close(said);
    }
    const char* reason = last_line(helper_said);
    if (*reason == '\0') reason = last_line(g_fuse_said);
    return fail(failure, "%s", *reason != '\0' ? reason : "the mount was refused");
}

static void* serve(void* data) {
    struct mount* mount = data;
    // Named for whoever looks at the runtime's threads (top -H, /proc).
    pthread_setname_np(pthread_self(), "fuse server");
    // Ends when the kernel reports the file system gone: after the
    // detached mount's last user has let go.
    fuse_session_loop(mount->session);
    close(mount->released[1]);
    return NULL;
}

static void wait_released(const struct mount* mount) {
    char byte;
    while (read(mount->released[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

static int run_fusermount_unmount(const char* dir);

// A runtime that was killed leaves its mount dead: every request to it
// fails with ENOTCONN (statfs is one that the kernel never answers from its
// cache). The user's own dead ones are taken away at the next start, on a
// thread of their own: a live one whose server is slow to answer must not
// hold this start up.
static void* remove_dead_mounts(void* data) {
    char* prefix = data;
    FILE* mounts = setmntent("/proc/self/mounts", "re"); // not the program's
    for (struct mntent* entry; mounts != NULL && (entry = getmntent(mounts)) != NULL;) {
        struct statfs status;
        if (strcmp(entry->mnt_type, "fuse.palavero") != 0 ||
            strncmp(entry->mnt_dir, prefix, strlen(prefix)) != 0 || statfs(entry->mnt_dir, &status) == 0 ||
            errno != ENOTCONN)
            continue;
        if (umount2(entry->mnt_dir, MNT_DETACH) == 0 || run_fusermount_unmount(entry->mnt_dir) == 0)
            rmdir(entry->mnt_dir);
    }
    if (mounts != NULL) endmntent(mounts);
    free(prefix);
    return NULL;
}

static void sweep_dead_mounts(const char* parent) {
    char* prefix = malloc(PATH_MAX);
    pthread_t sweeper;
    if (prefix == NULL) return;
    snprintf(prefix, PATH_MAX, "%s/palavero-mount.", parent);
    if (pthread_create(&sweeper, NULL, remove_dead_mounts, prefix) == 0)
        pthread_detach(sweeper);
    else
        free(prefix);
}

struct mount* mount_image(const struct image* image, const char* parent, struct failure* failure) {
    if (check_device(failure) != 0) return NULL;
    sweep_dead_mounts(parent);
    struct mount* mount = calloc(1, sizeof *mount);
    if (mount == NULL) return fail(failure, "out of memory"), NULL;
    mount->released[0] = mount->released[1] = -1;
    if (sqfs_init(&mount->ll.fs, image->fd, image->offset) != SQFS_OK ||
        sqfs_ll_init(&mount->ll) != SQFS_OK || keep_more_blocks(&mount->ll.fs) != SQFS_OK) {
        fail(failure, "the squashfs image in %s cannot be read", image->path);
        free(mount);
        return NULL;
    }
    snprintf(mount->dir, sizeof mount->dir, "%s/palavero-mount.XXXXXX", parent);
    if (mkdtemp(mount->dir) == NULL) {
        fail(failure, "cannot make a folder in %s: %s", parent, strerror(errno));
        free(mount);
        return NULL;
    }
    char* argv[] = {"palavero", "-o", "ro,nosuid,nodev,fsname=palavero,subtype=palavero", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    mount->session = fuse_session_new(&args, &k_operations, sizeof k_operations, &mount->ll);
    fuse_opt_free_args(&args);
    if (mount->session == NULL) {
        fail(failure, "libfuse refused the session: %s", last_line(g_fuse_said));
    } else if (mount_session(mount, failure) == 0) {
        fcntl(fuse_session_fd(mount->session), F_SETFD, FD_CLOEXEC);
        if (pipe2(mount->released, O_CLOEXEC) == 0 &&
            pthread_create(&mount->server, NULL, serve, mount) == 0) {
            // A mount can succeed and still not serve (some sandboxes): look through it once.
            char app_run[PATH_MAX + sizeof "/AppRun"];
            snprintf(app_run, sizeof app_run, "%s/AppRun", mount->dir);
            if (access(app_run, X_OK) == 0) {
                prefetch_top_files(mount->session, image, mount->dir);
                return mount;
            }
            fail(failure, "the mounted image does not show %s: %s", "AppRun", strerror(errno));
            if (mount_detach(mount) == 0) wait_released(mount);
            return NULL;
        }
        fail(failure, "cannot start serving the mount: %s", strerror(errno));
        mount_detach(mount);
        return NULL;
    }
    if (mount->session != NULL) fuse_session_destroy(mount->session);
    rmdir(mount->dir);
    free(mount);
    return NULL;
}

const char* mount_dir(const struct mount* mount) {
    return mount->dir;
}

int mount_released_fd(const struct mount* mount) {
    return mount->released[0];
}

static int run_fusermount_unmount(const char* dir) {
    char* argv[] = {"fusermount3", "-u", "-z", "-q", "--", (char*)dir, NULL};
    const char* programs[] = {"fusermount3", "/usr/bin/fusermount3", "/bin/fusermount3"};
    for (size_t i = 0; i < sizeof programs / sizeof *programs; ++i) {
        pid_t pid;
        if (posix_spawnp(&pid, programs[i], NULL, NULL, argv, environ) != 0) continue;
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
    }
    return -1;
}

int mount_detach(struct mount* mount) {
    // Lazily, and without closing the session: closing it would cut off
    // a process still reading (the web application's server ends a moment
    // after the program). A user without the right to unmount asks the
    // setuid helper that mounted it.
    if (umount2(mount->dir, MNT_DETACH) != 0 && run_fusermount_unmount(mount->dir) != 0) {
        fprintf(stderr, "palavero-appimage: cannot unmount %s\n", mount->dir);
        return -1;
    }
    rmdir(mount->dir);
    return 0;
}

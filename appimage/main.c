#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime.h"

static const char k_me[] = "palavero-appimage";

static void print_help(const char* self) {
    printf(
        "Usage: %s [ARGUMENT...]\n"
        "Runs Palavero from this file, mounted with FUSE, or else from a copy extracted once\n"
        "under ${XDG_CACHE_HOME:-~/.cache}/palavero-appimage. Arguments go to Palavero unchanged,\n"
        "except these as the first one:\n"
        "  --appimage-extract [PATTERN]  write the files (those whose path matches the shell\n"
        "                                pattern, with what is in matching folders) to ./squashfs-root\n"
        "  --appimage-offset             print where the squashfs image starts in this file\n"
        "  --appimage-version            print this runtime's version\n"
        "  --appimage-help               print this text\n",
        self);
}

static int runtime_option(int argc, char** argv) {
    const char* option = argv[1];
    if (strcmp(option, "--appimage-help") == 0) return print_help(argv[0]), 0;
    if (strcmp(option, "--appimage-version") == 0)
        return printf("Palavero AppImage runtime %s\n", RUNTIME_VERSION), 0;
    const int extract = strcmp(option, "--appimage-extract") == 0;
    if (!extract && strcmp(option, "--appimage-offset") != 0) {
        fprintf(stderr, "%s: unknown option %s (see --appimage-help)\n", k_me, option);
        return 2;
    }
    if (argc > (extract ? 3 : 2)) {
        fprintf(stderr, "%s: too many arguments for %s (see --appimage-help)\n", k_me, option);
        return 2;
    }
    struct failure failure;
    struct image image;
    if (image_open(&image, &failure) != 0 ||
        (extract && extract_here(&image, argc > 2 ? argv[2] : NULL, &failure) != 0)) {
        fprintf(stderr, "%s: %s\n", k_me, failure.text);
        return 1;
    }
    if (!extract) printf("%llu\n", (unsigned long long)image.offset);
    return 0;
}

// XDG_RUNTIME_DIR is the user's own and goes with the session; else the
// temporary folder. The mount folder itself is private (mkdtemp's 0700).
static const char* mount_parent(void) {
    const char* candidates[] = {getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR")};
    for (size_t i = 0; i < sizeof candidates / sizeof *candidates; ++i)
        if (candidates[i] && candidates[i][0] == '/' && access(candidates[i], W_OK | X_OK) == 0)
            return candidates[i];
    return "/tmp";
}

// The program AppRun leads to, started by its real path: the program finds
// its files beside its executable, and GTK names it after argv[0].
static int program_of(const char* appdir, char program[PATH_MAX], struct failure* failure) {
    char app_run[PATH_MAX + sizeof "/AppRun"];
    snprintf(app_run, sizeof app_run, "%s/AppRun", appdir);
    if (realpath(app_run, program) == NULL) return fail(failure, "%s: %s", app_run, strerror(errno));
    return 0;
}

// "NAME=value" in new memory; NULL when there is none.
static char* entry(const char* name, const char* value) {
    char* text;
    return asprintf(&text, "%s=%s", name, value) < 0 ? NULL : text;
}

static int is_ours(const char* entry) {
    static const char* const k_names[] = {"APPIMAGE=", "APPDIR=", "ARGV0="};
    for (size_t i = 0; i < sizeof k_names / sizeof *k_names; ++i)
        if (strncmp(entry, k_names[i], strlen(k_names[i])) == 0) return 1;
    return 0;
}

// The program's environment: ours with APPIMAGE, APPDIR and ARGV0 set. A
// new array, not setenv: the mount's threads may be reading the
// environment (starting fusermount3) while it would be reallocated.
static int prepare(const struct image* image, const char* argv0, const char* appdir, char** argv,
                   char*** environment, struct failure* failure) {
    if (program_of(appdir, argv[0], failure) != 0) return -1;
    size_t count = 0;
    while (environ[count] != NULL) ++count;
    char** made = calloc(count + 4, sizeof *made);
    if (made == NULL) return fail(failure, "out of memory");
    size_t used = 0;
    for (size_t i = 0; i < count; ++i)
        if (!is_ours(environ[i])) made[used++] = environ[i];
    made[used++] = entry("APPIMAGE", image->path);
    made[used++] = entry("APPDIR", appdir);
    made[used++] = entry("ARGV0", argv0);
    if (made[used - 1] == NULL || made[used - 2] == NULL || made[used - 3] == NULL)
        return fail(failure, "out of memory");
    *environment = made;
    return 0;
}

static int exit_code(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

static int is_passed_on(int signal) {
    return signal == SIGTERM || signal == SIGINT || signal == SIGHUP;
}

// The signals the supervisor takes: those passed on, and the program's end.
static sigset_t handled_signals(void) {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal = 1; signal < NSIG; ++signal)
        if (is_passed_on(signal) || signal == SIGCHLD) sigaddset(&handled, signal);
    return handled;
}

// Passes TERM, INT and HUP on to the program until it ends; its status.
static int supervise(pid_t child, int signals) {
    for (;;) {
        struct signalfd_siginfo info;
        const ssize_t got = read(signals, &info, sizeof info);
        if (got < 0 && errno == EINTR) continue;
        int status;
        if (got != sizeof info) {
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return exit_code(status);
        }
        if (is_passed_on((int)info.ssi_signo))
            kill(child, (int)info.ssi_signo);
        else if (waitpid(child, &status, WNOHANG) == child)
            return exit_code(status);
    }
}

// The program has ended; what it started may still read from the mount
// (its server, ending by its watchdog a moment later). Served until the
// last of them lets go, or until we are told to stop.
static void drain(struct mount* mount, int signals) {
    if (mount_detach(mount) != 0) return;
    // libfuse reports the end of the kernel's connection after a detach
    // as an error of its own (ECONNABORTED, "reading device"): it is the
    // end we wait for, and the program's output is no place for it.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO), close(quiet);
    struct pollfd waits[] = {{.fd = mount_released_fd(mount), .events = POLLIN},
                             {.fd = signals, .events = POLLIN}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[0].revents) return;
        struct signalfd_siginfo info;
        if (read(signals, &info, sizeof info) == sizeof info && is_passed_on((int)info.ssi_signo)) return;
    }
}

static int run_mounted(struct mount* mount, char** argv, char** environment, const sigset_t* original) {
    const pid_t runtime = getpid();
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "%s: cannot start %s: %s\n", k_me, argv[0], strerror(errno));
        drain(mount, -1);
        return 127;
    }
    if (child == 0) {
        // Without us the mount is gone: the program ends too, in its orderly way.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != runtime) _exit(128 + SIGTERM);
        sigprocmask(SIG_SETMASK, original, NULL);
        execve(argv[0], argv, environment);
        // dprintf: no stdio lock, which another thread may have held at the fork.
        dprintf(STDERR_FILENO, "%s: cannot start %s: %s\n", k_me, argv[0], strerror(errno));
        _exit(127);
    }
    const sigset_t handled = handled_signals();
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);
    const int status = supervise(child, signals);
    drain(mount, signals);
    return status;
}

int main(int argc, char** argv) {
    if (argc < 1) return 127; // started with no name: nothing to pass on
    if (argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0) return runtime_option(argc, argv);

    struct failure failure;
    struct image image;
    if (image_open(&image, &failure) != 0) {
        fprintf(stderr, "%s: %s\n", k_me, failure.text);
        return 127;
    }
    // Taken by the supervisor from here on; the server thread must not take them.
    const sigset_t handled = handled_signals();
    sigset_t original;
    sigprocmask(SIG_BLOCK, &handled, &original);

    char* child_argv[argc + 1];
    char program[PATH_MAX];
    child_argv[0] = program;
    for (int i = 1; i <= argc; ++i) child_argv[i] = argv[i];

    struct mount* mount = mount_image(&image, mount_parent(), &failure);
    if (mount != NULL) {
        char** environment;
        if (prepare(&image, argv[0], mount_dir(mount), child_argv, &environment, &failure) != 0) {
            fprintf(stderr, "%s: %s\n", k_me, failure.text);
            drain(mount, -1);
            return 127;
        }
        return run_mounted(mount, child_argv, environment, &original);
    }

    char folder[PATH_MAX], appdir[PATH_MAX];
    char** environment;
    struct failure extraction;
    const int cached = cache_folder(folder, &extraction);
    if (cached == 0)
        fprintf(stderr, "%s: not mounted with FUSE (%s): running from a copy extracted once to %s\n", k_me,
                failure.text, folder);
    else
        fprintf(stderr, "%s: not mounted with FUSE (%s)\n", k_me, failure.text);
    if (cached != 0 || extract_cached(&image, folder, appdir, &extraction) != 0 ||
        prepare(&image, argv[0], appdir, child_argv, &environment, &extraction) != 0) {
        fprintf(stderr, "%s: %s\n", k_me, extraction.text);
        return 127;
    }
    sigprocmask(SIG_SETMASK, &original, NULL);
    execve(child_argv[0], child_argv, environment);
    fprintf(stderr, "%s: cannot start %s: %s\n", k_me, child_argv[0], strerror(errno));
    return 127;
}

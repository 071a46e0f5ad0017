#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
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

// Where this run's own files go (a mount's folder, a temporary copy), best
// first: XDG_RUNTIME_DIR is the user's own and goes with the session; else
// the temporary folder, /tmp at the last. The folders are made there by
// mkdtemp: a name nobody else chose, and only the user can write to them.
enum { k_private_parents = 3 };
static size_t private_parents(const char* parents[k_private_parents]) {
    const char* candidates[k_private_parents] = {getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), "/tmp"};
    size_t count = 0;
    for (size_t i = 0; i < k_private_parents; ++i) {
        const char* candidate = candidates[i];
        const bool last = i + 1 == k_private_parents;
        if (!last && (candidate == NULL || candidate[0] != '/' || access(candidate, W_OK | X_OK) != 0))
            continue;
        bool named = false;
        for (size_t j = 0; j < count; ++j) named = named || strcmp(parents[j], candidate) == 0;
        if (!named) parents[count++] = candidate;
    }
    return count;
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

// Until `released` is readable (what used the program's files has let
// go of them) or we are told to stop.
static void wait_released(int released, int signals) {
    struct pollfd waits[] = {{.fd = released, .events = POLLIN}, {.fd = signals, .events = POLLIN}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[0].revents) {
            // Its end, not what something that holds it may write into it.
            char bytes[64];
            const ssize_t got = read(released, bytes, sizeof bytes);
            if (got > 0 || (got < 0 && errno == EINTR)) continue;
            return;
        }
        struct signalfd_siginfo info;
        if (read(signals, &info, sizeof info) == sizeof info && is_passed_on((int)info.ssi_signo)) return;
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
    wait_released(mount_released_fd(mount), signals);
}

// Starts the program as our child, with `held` (unless -1) open in it
// across execve, and passes signals on until it ends; its status.
// `signals` receives what the supervisor reads them from (-1 when the
// program could not be started).
static int run_child(char** argv, char** environment, const sigset_t* original, int held, int* signals) {
    *signals = -1;
    const pid_t runtime = getpid();
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "%s: cannot start %s: %s\n", k_me, argv[0], strerror(errno));
        return 127;
    }
    if (child == 0) {
        // Its files are ours to keep (a mount we serve, a copy we remove):
        // without us it ends too, in its orderly way.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != runtime) _exit(128 + SIGTERM);
        sigprocmask(SIG_SETMASK, original, NULL);
        if (held >= 0) fcntl(held, F_SETFD, 0);
        execve(argv[0], argv, environment);
        // dprintf: no stdio lock, which another thread may have held at the fork.
        dprintf(STDERR_FILENO, "%s: cannot start %s: %s\n", k_me, argv[0], strerror(errno));
        _exit(127);
    }
    const sigset_t handled = handled_signals();
    *signals = signalfd(-1, &handled, SFD_CLOEXEC);
    return supervise(child, *signals);
}

// Where no copy can be kept: one for this run alone, in the first private
// place that takes it, removed once the program and what it started with
// the copy's pipe open have ended (its server, a moment after it).
static int run_temporary(const struct image* image, const char* argv0, char** argv, const sigset_t* original,
                         const char* unmounted, const char* folder, const char* unkept) {
    // From here on taken by the supervisor: a stop while the copy is
    // written still removes it.
    const sigset_t handled = handled_signals();
    sigprocmask(SIG_BLOCK, &handled, NULL);
    const char* parents[k_private_parents];
    const size_t count = private_parents(parents);
    char appdir[PATH_MAX];
    struct failure failure;
    fail(&failure, "no folder for it can be written to");
    int made = -1;
    for (size_t i = 0; i < count; ++i) {
        snprintf(appdir, sizeof appdir, "%s/palavero-copy.XXXXXX", parents[i]);
        if (mkdtemp(appdir) == NULL) {
            fail(&failure, "cannot make a folder in %s: %s", parents[i], strerror(errno));
            continue;
        }
        struct failure extraction;
        made = extract_all(image, appdir, &extraction);
        if (made == 0) break;
        fail(&failure, "in %s, %s", parents[i], extraction.text);
        remove_tree(appdir);
    }
    const char* kept_in = folder[0] ? folder : "the cache";
    if (made != 0) {
        fprintf(
            stderr,
            "%s: not mounted with FUSE (%s), and no copy can be kept in %s (%s) nor made for this run (%s)\n",
            k_me, unmounted, kept_in, unkept, failure.text);
        return 127;
    }
    fprintf(
        stderr,
        "%s: not mounted with FUSE (%s), and no copy can be kept in %s (%s): running from a temporary copy "
        "in %s, removed when Palavero ends\n",
        k_me, unmounted, kept_in, unkept, appdir);
    char** environment;
    int held[2];
    if (prepare(image, argv0, appdir, argv, &environment, &failure) != 0 ||
        (pipe2(held, O_CLOEXEC) != 0 && fail(&failure, "cannot make a pipe: %s", strerror(errno)))) {
        fprintf(stderr, "%s: %s\n", k_me, failure.text);
        remove_tree(appdir);
        return 127;
    }
    int signals;
    const int status = run_child(argv, environment, original, held[1], &signals);
    close(held[1]);
    wait_released(held[0], signals);
    remove_tree(appdir);
    return status;
}

int main(int argc, char** argv) {
    if (argc < 1) return 127; // started with no name: nothing to pass on
    if (argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0) return runtime_option(argc, argv);
    // Standard input, output and error are always open: a lock or pipe
    // that the program must keep never takes their place and is closed by
    // what sets them up.
    for (int fd = open("/dev/null", O_RDWR);; fd = open("/dev/null", O_RDWR))
        if (fd < 0 || fd > STDERR_FILENO) {
            if (fd >= 0) close(fd);
            break;
        }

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

    const char* parents[k_private_parents];
    private_parents(parents);
    struct mount* mount = mount_image(&image, parents[0], &failure);
    if (mount != NULL) {
        char** environment;
        if (prepare(&image, argv[0], mount_dir(mount), child_argv, &environment, &failure) != 0) {
            fprintf(stderr, "%s: %s\n", k_me, failure.text);
            drain(mount, -1);
            return 127;
        }
        int signals;
        const int status = run_child(child_argv, environment, &original, -1, &signals);
        drain(mount, signals);
        return status;
    }

    // Waiting for another start's extraction, or extracting, a stop ends
    // this start (what it leaves is removed later).
    sigprocmask(SIG_SETMASK, &original, NULL);
    char folder[PATH_MAX], appdir[PATH_MAX];
    struct failure unkept;
    int in_use; // left open: the program holds its copy with it
    if (cache_folder(folder, &unkept) != 0 || cached_copy(&image, folder, appdir, &in_use, &unkept) != 0)
        return run_temporary(&image, argv[0], child_argv, &original, failure.text, folder, unkept.text);
    fprintf(stderr, "%s: not mounted with FUSE (%s): running from a copy extracted once to %s\n", k_me,
            failure.text, folder);
    char** environment;
    if (prepare(&image, argv[0], appdir, child_argv, &environment, &unkept) != 0) {
        fprintf(stderr, "%s: %s\n", k_me, unkept.text);
        return 127;
    }
    execve(child_argv[0], child_argv, environment);
    fprintf(stderr, "%s: cannot start %s: %s\n", k_me, child_argv[0], strerror(errno));
    return 127;
}

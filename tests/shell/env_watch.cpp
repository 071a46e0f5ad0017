// Loaded into the program with LD_PRELOAD by the end-to-end tests: writes
// down every change of the environment made while another thread of the
// program runs, with where it came from. getenv in one thread while
// another changes the environment reads freed memory.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Threads a library started as it was loaded, before main (JavaScriptCore
// starts its heap scavenger so): nothing of the program runs before them.
constexpr int k_max_early = 16;
int g_early[k_max_early];
int g_early_count = 0;

bool early(int tid) {
    for (int i = 0; i < g_early_count; ++i)
        if (g_early[i] == tid) return true;
    return false;
}

// Calls `each(tid)` for every thread of the process.
template <typename F>
void each_thread(F each) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') each(std::atoi(entry->d_name));
    ::closedir(tasks);
}

// The threads other than the calling one and the early ones, with their names after `names`.
int other_threads(char* names, std::size_t room) {
    int count = 0;
    std::size_t used = 0;
    const int self = static_cast<int>(::gettid());
    each_thread([&](int tid) {
        if (tid == self || early(tid)) return;
        ++count;
        char path[64], name[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
        if (const int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
            const ssize_t got = ::read(fd, name, sizeof name - 1);
            ::close(fd);
            if (got > 0 && name[got - 1] == '\n') name[got - 1] = '\0';
        }
        if (used < room) used += std::snprintf(names + used, room - used, " %d:%s", tid, name);
    });
    return count;
}

// The report file's name, read once at load, before any thread exists.
const char* g_report = nullptr;
__attribute__((constructor)) void read_report_name() {
    g_report = ::getenv("ENV_WATCH_REPORT");
    // Says it is there: a watcher that was never loaded would report nothing too.
    if (g_report == nullptr) return;
    if (const int fd = ::open(g_report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); fd >= 0) {
        ::dprintf(fd, "loaded in pid %d\n", static_cast<int>(::getpid()));
        ::close(fd);
    }
}

void note(const char* call, const char* name, std::size_t length) {
    char names[512] = {};
    const int count = other_threads(names, sizeof names);
    if (count == 0 || g_report == nullptr) return;
    const int fd = ::open(g_report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::dprintf(fd, "pid %d: %s %.*s with %d other threads:%s\n", static_cast<int>(::getpid()), call,
              static_cast<int>(length), name != nullptr ? name : "", count, names);
    void* frames[32];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 32), fd);
    ::close(fd);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// Runs when the libraries are loaded and before main.
int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
    const int self = static_cast<int>(::gettid());
    each_thread([&](int tid) {
        if (tid != self && g_early_count < k_max_early) g_early[g_early_count++] = tid;
    });
    static const auto real =
        next<int (*)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(), void (*)(), void*)>(
            "__libc_start_main");
    return real(main, argc, argv, init, fini, rtld_fini, stack_end);
}

int setenv(const char* name, const char* value, int overwrite) {
    note("setenv", name, std::strlen(name));
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

int unsetenv(const char* name) {
    // Removing a variable that is not there changes nothing.
    if (::getenv(name) != nullptr) note("unsetenv", name, std::strlen(name));
    static const auto real = next<int (*)(const char*)>("unsetenv");
    return real(name);
}

int putenv(char* entry) {
    note("putenv", entry, std::strcspn(entry, "="));
    static const auto real = next<int (*)(char*)>("putenv");
    return real(entry);
}

int clearenv() {
    note("clearenv", nullptr, 0);
    static const auto real = next<int (*)()>("clearenv");
    return real();
}
}

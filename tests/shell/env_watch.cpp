// Loaded into the program with LD_PRELOAD by the end-to-end tests: writes
// down every change of the environment made while the process has more
// than one thread, with where it came from. getenv in one thread while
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

int threads() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
    return count;
}

// The report file's name, read once at load, before any thread exists.
const char* g_report = nullptr;
__attribute__((constructor)) void read_report_name() {
    g_report = ::getenv("ENV_WATCH_REPORT");
}

void note(const char* call, const char* name, std::size_t length) {
    const int count = threads();
    if (count == 1 || g_report == nullptr) return;
    const int fd = ::open(g_report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::dprintf(fd, "pid %d: %s %.*s with %d threads\n", static_cast<int>(::getpid()), call, static_cast<int>(length),
              name != nullptr ? name : "", count);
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

int setenv(const char* name, const char* value, int overwrite) {
    note("setenv", name, std::strlen(name));
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

int unsetenv(const char* name) {
    note("unsetenv", name, std::strlen(name));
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

// Starts a command and measures, from outside as a user sees it, how long
// until the X server shows a given colour at a given screen point. Then it
// samples the process's RSS and CPU use for a while and stops it.
// Usage: paint_probe X Y RRGGBB SAMPLE_SECONDS -- COMMAND [ARGS...]
//        paint_probe --reappear X Y RRGGBB [-- COMMAND [ARGS...]]
// The second form prints {"ms":..}: the time from running the command (a
// key press that restarts the program) until the colour, on screen then,
// has gone and come back.
// Prints one JSON line:
// {"paint_ms":..,"rss_kib":..,"hwm_kib":..,"tree_rss_kib":..,"tree_hwm_kib":..,"cpu_percent":..} (hwm: the
// peak RSS the kernel recorded; tree: the process and all its descendants)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long status_kib(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
    return 0;
}

// The fields of /proc/<pid>/stat after the command name: state, ppid, ...
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream stream(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) fields.push_back(field);
    return fields;
}

pid_t parent_of(pid_t pid) {
    auto fields = stat_fields(pid);
    return fields.size() > 1 ? std::stoi(fields[1]) : 0;
}

// The process and every descendant.
std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos) all.push_back(std::stoi(name));
    }
    std::vector<pid_t> members{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (pid_t pid : all)
            if (std::find(members.begin(), members.end(), pid) == members.end() &&
                std::find(members.begin(), members.end(), parent_of(pid)) != members.end()) {
                members.push_back(pid);
                grew = true;
            }
    }
    return members;
}

long tree_kib(pid_t root, const char* field) {
    long sum = 0;
    for (pid_t pid : tree(root)) sum += status_kib(pid, field);
    return sum;
}

double cpu_seconds(pid_t pid) {
    auto fields = stat_fields(pid); // utime and stime are stat's fields 14 and 15
    if (fields.size() < 13) return 0;
    return static_cast<double>(std::stol(fields[11]) + std::stol(fields[12])) / sysconf(_SC_CLK_TCK);
}

unsigned long pixel_at(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0UL;
    unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

} // namespace

// The colour at (x, y) goes, then comes back; -1 after 30 s.
double reappear_ms(Display* display, int x, int y, unsigned long want) {
    const auto start = Clock::now();
    bool gone = false;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        const bool shown = pixel_at(display, x, y) == want;
        if (!shown) gone = true;
        if (gone && shown) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--reappear") == 0) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return 2;
        pid_t trigger = -1;
        if (argc > 6 && std::strcmp(argv[5], "--") == 0) {
            trigger = fork();
            if (trigger == 0) {
                execvp(argv[6], argv + 6);
                _exit(127);
            }
        }
        const double ms = reappear_ms(display, std::atoi(argv[2]), std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 16));
        if (trigger > 0) waitpid(trigger, nullptr, 0);
        XCloseDisplay(display);
        std::printf("{\"ms\":%.1f}\n", ms);
        return ms >= 0 ? 0 : 1;
    }
    if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
        std::fprintf(stderr, "usage: %s X Y RRGGBB SAMPLE_SECONDS -- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const unsigned long want = std::strtoul(argv[3], nullptr, 16);
    const double sample_seconds = std::atof(argv[4]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    if (pixel_at(display, x, y) == want) {
        std::fprintf(stderr, "the colour is already on screen\n");
        return 2;
    }

    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Keep the command's output out of the JSON line.
        if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDOUT_FILENO);
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    double paint_ms = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (pixel_at(display, x, y) == want) {
            paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    long rss = -1, hwm = -1, tree_rss = -1, tree_hwm = -1;
    double cpu_percent = -1;
    if (paint_ms >= 0 && sample_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past first-paint work
        const double cpu0 = cpu_seconds(pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(sample_seconds));
        const double cpu1 = cpu_seconds(pid);
        cpu_percent = 100 * (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
        rss = status_kib(pid, "VmRSS:");
        hwm = status_kib(pid, "VmHWM:");
        tree_rss = tree_kib(pid, "VmRSS:");
        tree_hwm = tree_kib(pid, "VmHWM:");
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Wait for the window to leave the screen before the next run.
    for (int i = 0; i < 200 && pixel_at(display, x, y) == want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XCloseDisplay(display);
    std::printf(
        "{\"paint_ms\":%.1f,\"rss_kib\":%ld,\"hwm_kib\":%ld,\"tree_rss_kib\":%ld,\"tree_hwm_kib\":%ld,"
        "\"cpu_percent\":%.1f}\n",
        paint_ms, rss, hwm, tree_rss, tree_hwm, cpu_percent);
    return paint_ms >= 0 ? 0 : 1;
}

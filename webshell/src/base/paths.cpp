/*
 * Works out where the program lives and where its per-user files go. The XDG data and cache
 * directories come from the environment, with the passwd entry as a last resort. current_launch
 * describes this process from /proc: executable, arguments, environment, AppImage and package
 * bundle. An optional pinned environment for child processes sits behind a mutex, so any thread
 * may set or read it, and child_environment prefers it over the live environment.
 */
#include "webshell/base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

// The process's environment block, walked directly so that every entry is copied.
extern char** environ;

namespace webshell {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

std::mutex g_pinned_mutex;
// Empty until pin_child_environment is called; once set, it wins over the live environment for
// every later child_environment call.
std::optional<std::vector<std::string>> g_pinned;

std::vector<std::string> live_environment() {
    std::vector<std::string> entries;
    // Copies each NAME=value string, so a later setenv or unsetenv does not change the result.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

} // namespace

void pin_child_environment(std::vector<std::string> entries) {
    std::lock_guard lock(g_pinned_mutex);
    g_pinned = std::move(entries);
}

std::vector<std::string> child_environment() {
    {
        std::lock_guard lock(g_pinned_mutex);
        // The copy is made under the lock, so a concurrent re-pin cannot change it while the
        // caller holds it.
        if (g_pinned) return *g_pinned;
    }
    return live_environment();
}

namespace {

std::string account_home() {
    struct passwd* entry = getpwuid(getuid());
    // Empty when the user has no passwd entry. getpwuid returns shared static storage, which is
    // why the directory is copied into a string here.
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// An XDG base directory: the variable when it holds an absolute path, else
// the home directory (HOME, else the account's) with `fallback` appended.
std::filesystem::path xdg_dir(const std::optional<std::string>& variable,
                              const std::optional<std::string>& home, const std::string& account_home,
                              const std::filesystem::path& fallback) {
    // Only an absolute value counts: XDG_DATA_HOME=data is ignored. With it unset and
    // HOME=/home/u, the data directory is /home/u/.local/share.
    if (variable && !variable->empty() && variable->front() == '/') return *variable;
    // An empty HOME falls through to the account's directory; if that is empty too, the result is
    // just the relative fallback.
    std::filesystem::path base = home && !home->empty() ? *home : account_home;
    return base / fallback;
}

} // namespace

std::filesystem::path data_dir(const std::optional<std::string>& xdg_data_home,
                               const std::optional<std::string>& home, const std::string& account_home) {
    return xdg_dir(xdg_data_home, home, account_home, ".local/share");
}

std::filesystem::path cache_dir(const std::optional<std::string>& xdg_cache_home,
                                const std::optional<std::string>& home, const std::string& account_home) {
    return xdg_dir(xdg_cache_home, home, account_home, ".cache");
}

std::filesystem::path user_data_dir() {
    return data_dir(env("XDG_DATA_HOME"), env("HOME"), account_home());
}

std::filesystem::path user_cache_dir() {
    return cache_dir(env("XDG_CACHE_HOME"), env("HOME"), account_home());
}

namespace {

std::expected<std::filesystem::path, std::string> executable() {
    std::error_code error;
    // /proc/self/exe links to the running binary with symlinks already resolved.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot resolve the executable's path: " + error.message());
    return exe;
}

std::optional<std::string> bundle_type(bool appimage, const std::filesystem::path& executable_dir) {
    if (appimage) return "appimage";
    std::ifstream marker(executable_dir / "bundle-type");
    std::string kind;
    // Reads the first word of a bundle-type file beside the executable. Only deb or rpm count; any
    // other word, or a missing file, gives no type.
    if (marker >> kind && (kind == "deb" || kind == "rpm")) return kind;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> own_appimage(const std::optional<std::string>& appimage,
                                                  const std::optional<std::filesystem::path>& appdir,
                                                  const std::filesystem::path& executable) {
    if (!appimage || appimage->empty() || !appdir || !appdir->is_absolute() || !executable.is_absolute())
        return std::nullopt;
    // Appending an empty component and taking parent_path drops a trailing slash, so
    // /tmp/.mount_x/ and /tmp/.mount_x both become /tmp/.mount_x.
    const std::filesystem::path dir = (appdir->lexically_normal() / "").parent_path();
    const std::filesystem::path exe = executable.lexically_normal();
    if (dir == dir.root_path()) return std::nullopt; // "/" holds everything
    // Component by component: /tmp/.mount_ab is no prefix of /tmp/.mount_abc.
    auto [in_dir, in_exe] = std::mismatch(dir.begin(), dir.end(), exe.begin(), exe.end());
    // Every AppDir component must match, and the executable must have at least one more. So
    // /tmp/.mount_ab holds /tmp/.mount_ab/usr/bin/app, but not /tmp/.mount_ab itself.
    if (in_dir != dir.end() || in_exe == exe.end()) return std::nullopt;
    // The APPIMAGE value is returned as given; whether that file exists is not checked.
    return std::filesystem::path(*appimage);
}

std::expected<std::filesystem::path, std::string> executable_dir() {
    auto exe = executable();
    if (!exe) return std::unexpected(exe.error());
    return exe->parent_path();
}

std::expected<Launch, std::string> current_launch() {
    Launch launch;
    auto exe = executable();
    if (!exe) return std::unexpected(exe.error());
    launch.executable = *exe;
    const auto appimage = env("APPIMAGE");
    std::optional<std::filesystem::path> appdir;
    if (auto dir = env("APPDIR"); dir && !dir->empty()) {
        // The executable's path is resolved; so must APPDIR's be.
        std::error_code unresolved;
        appdir = std::filesystem::weakly_canonical(*dir, unresolved);
        // If weakly_canonical fails, the raw value is kept, and it can then match only if it was
        // already resolved.
        if (unresolved) appdir = *dir;
    }
    const auto own = own_appimage(appimage, appdir, launch.executable);
    // An APPIMAGE value that does not contain this executable is recorded for callers and is not
    // used as the program.
    if (appimage && !appimage->empty() && !own) launch.ignored_appimage = appimage;
    // Inside its own AppImage, the program is the image file; otherwise it is the binary itself.
    launch.program = own.value_or(launch.executable);
    launch.bundle_type = bundle_type(own.has_value(), launch.executable.parent_path());
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot read this process's arguments"));
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    // cmdline holds each argument followed by a NUL, so "app\0-v\0" yields app and -v. A last
    // argument without its NUL still ends at the size.
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        launch.arguments.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (!launch.arguments.empty()) launch.arguments.erase(launch.arguments.begin()); // the program name
    launch.environment = live_environment();
    return launch;
}

} // namespace webshell

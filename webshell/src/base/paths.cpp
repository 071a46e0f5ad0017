#include "webshell/base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace webshell {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

std::string account_home() {
    struct passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// An XDG base directory: the variable when it holds an absolute path, else
// the home directory (HOME, else the account's) with `fallback` appended.
std::filesystem::path xdg_dir(const std::optional<std::string>& variable,
                              const std::optional<std::string>& home, const std::string& account_home,
                              const std::filesystem::path& fallback) {
    if (variable && !variable->empty() && variable->front() == '/') return *variable;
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
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot resolve the executable's path: " + error.message());
    return exe;
}

std::optional<std::string> bundle_type(const std::optional<std::string>& appimage,
                                       const std::filesystem::path& executable_dir) {
    if (appimage && !appimage->empty()) return "appimage";
    std::ifstream marker(executable_dir / "bundle-type");
    std::string kind;
    if (marker >> kind && (kind == "deb" || kind == "rpm")) return kind;
    return std::nullopt;
}

} // namespace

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
    launch.program = appimage.value_or(launch.executable.string());
    launch.bundle_type = bundle_type(appimage, launch.executable.parent_path());
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot read this process's arguments"));
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        launch.arguments.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (!launch.arguments.empty()) launch.arguments.erase(launch.arguments.begin()); // the program name
    for (char** entry = environ; *entry != nullptr; ++entry) launch.environment.emplace_back(*entry);
    return launch;
}

} // namespace webshell

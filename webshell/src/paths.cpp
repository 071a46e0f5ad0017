/*
 * Resolves the per-user XDG data and cache directories and the running executable's directory.
 * data_dir and cache_dir take the environment values as arguments and defer to xdg_dir.
 * user_data_dir and user_cache_dir feed them the live environment and the account's home from the
 * password database.
 */
#include "webshell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace webshell {

// Keeps an unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

std::string account_home() {
    struct passwd* entry = getpwuid(getuid());
    // Empty when the account has no password entry or no home field.
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// An XDG base directory: the variable when it holds an absolute path, else
// the home directory (HOME, else the account's) with `fallback` appended.
std::filesystem::path xdg_dir(const std::optional<std::string>& variable,
                              const std::optional<std::string>& home, const std::string& account_home,
                              const std::filesystem::path& fallback) {
    // A relative value is ignored: XDG_DATA_HOME="data" gives HOME/.local/share, while "/srv/d" is
    // returned as is.
    if (variable && !variable->empty() && variable->front() == '/') return *variable;
    // With HOME unset or empty and no account home, base is empty and the result is the relative
    // path ".local/share".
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

std::expected<std::filesystem::path, std::string> executable_dir() {
    std::error_code error;
    // On Linux /proc/self/exe links to the running binary, so its parent is the directory holding
    // it.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot resolve the executable's path: " + error.message());
    return exe.parent_path();
}

} // namespace webshell

#include "webshell/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace webshell {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string account_home() {
    struct passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

} // namespace

std::filesystem::path data_dir(const std::optional<std::string>& xdg_data_home,
                               const std::optional<std::string>& home,
                               const std::string& account_home) {
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/')
        return *xdg_data_home;
    std::filesystem::path base = home && !home->empty() ? *home : account_home;
    return base / ".local" / "share";
}

std::filesystem::path user_data_dir() {
    return data_dir(env("XDG_DATA_HOME"), env("HOME"), account_home());
}

std::expected<std::filesystem::path, std::string> executable_dir() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot resolve the executable's path: " + error.message());
    return exe.parent_path();
}

} // namespace webshell

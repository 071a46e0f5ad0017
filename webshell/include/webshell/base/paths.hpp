#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace webshell {

// A variable of this process's environment; nullopt when it is not set.
std::optional<std::string> env(const char* name);

// The environment (NAME=value) of every program this one starts. The shell
// sets variables in its own environment for WebKit's sake; a browser, an
// installer or a new instance must not inherit them as if a user had set
// them. So the application pins the environment it had at start; until
// then (and in tests) it is the live one. Any thread.
void pin_child_environment(std::vector<std::string> entries);
std::vector<std::string> child_environment();

// How this process was started, to start it again the same way.
struct Launch {
    std::filesystem::path executable;       // the running executable
    std::filesystem::path program;          // the AppImage we run from (own_appimage), else the executable
    std::vector<std::string> arguments;     // without the program name
    std::vector<std::string> environment;   // NAME=value, as it was at start
    // An APPIMAGE inherited from another program, not believed.
    std::optional<std::string> ignored_appimage;
    // How the program was installed: "appimage" when run from an AppImage, else
    // what the package left in `bundle-type` beside the executable ("deb"
    // or "rpm"); nothing for a program run from its build.
    std::optional<std::string> bundle_type;
};
// The AppImage this program runs from. The AppImage runtime sets APPIMAGE
// and APPDIR (where it mounted the image) for its own program; a program
// started by another AppImage, or by a program it started, inherits both
// without running from there. So APPIMAGE counts only when the running
// executable lies inside APPDIR.
std::optional<std::filesystem::path> own_appimage(const std::optional<std::string>& appimage,
                                                  const std::optional<std::filesystem::path>& appdir,
                                                  const std::filesystem::path& executable);

// Read from /proc and the environment; call before anything changes it.
std::expected<Launch, std::string> current_launch();

// The per-user data directory: XDG_DATA_HOME when it is an absolute path,
// else the home directory's ".local/share". `home` is HOME; `account_home`
// is the account entry's home, used when HOME is unset or empty.
std::filesystem::path data_dir(const std::optional<std::string>& xdg_data_home,
                               const std::optional<std::string>& home, const std::string& account_home);

// The per-user cache directory by the same rule: XDG_CACHE_HOME when it is
// an absolute path, else the home directory's ".cache".
std::filesystem::path cache_dir(const std::optional<std::string>& xdg_cache_home,
                                const std::optional<std::string>& home, const std::string& account_home);

// The same, read from this process's environment and account entry.
std::filesystem::path user_data_dir();
std::filesystem::path user_cache_dir();

// The directory holding the running executable, so a copied stage directory
// runs from anywhere.
std::expected<std::filesystem::path, std::string> executable_dir();

} // namespace webshell

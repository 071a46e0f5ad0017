#pragma once
// Programs that act as root, or ask for a password, are run from the
// system's own directories by absolute path: the search path is the user's
// to set, and so is any directory the user put on it.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace webshell {

// Where the system's programs are, in the order they are looked for.
inline const std::vector<std::filesystem::path> k_system_dirs = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// `name` in the first of `dirs` that holds an executable file of that name.
std::optional<std::filesystem::path> find_system_tool(std::string_view name,
                                                      std::span<const std::filesystem::path> dirs);

} // namespace webshell

/*
 * Returns the first dir/name, trying dirs in order, that is a regular file this process may
 * execute; a filesystem error counts as not found.
 */
#include "webshell/process/system_tools.hpp"

#include <unistd.h>

namespace webshell {

std::optional<std::filesystem::path> find_system_tool(std::string_view name,
                                                      std::span<const std::filesystem::path> dirs) {
    for (const auto& dir : dirs) {
        std::filesystem::path tool = dir / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(tool, error) && ::access(tool.c_str(), X_OK) == 0) return tool;
    }
    return std::nullopt;
}

} // namespace webshell

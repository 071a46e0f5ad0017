#pragma once
// The two arguments the program answers itself, without a display:
// --version and --help. Any other argument is left to the program (links,
// and whatever a restart passes on).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace palavero {

// The text to print and exit with, when an argument asks for one.
std::optional<std::string> command_line_answer(std::span<const std::string> arguments,
                                               const std::filesystem::path& log_file);

} // namespace palavero

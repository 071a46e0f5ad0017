/*
 * Answers the informational arguments before the program needs a display. It walks the launch
 * arguments in order and returns text for the first one that asks for the version or for help; run
 * prints that text and exits, and a nullopt lets the program start as usual.
 */
#include "shell/command_line.hpp"

#include <fmt/format.h>

#include <string_view>

#include "shell/config.hpp"
#include "webshell/app/automation.hpp"

namespace palavero {

std::optional<std::string> command_line_answer(std::span<const std::string> arguments,
                                               const std::filesystem::path& log_file) {
    // The first match decides, so "--help --version" gives the help text.
    for (std::string_view argument : arguments) {
        if (argument == "--version") return fmt::format("{} {}\n", k_product_name, k_version);
        // Placeholders: 0 name, 1 version, 2 link scheme, 3 log file path, 4 automation argument.
        if (argument == "--help" || argument == "-h")
            return fmt::format(
                "{0} {1}: online lessons on the Linux desktop.\n"
                "\n"
                "Usage: palavero [{2}:LINK]\n"
                "       palavero --version | --help\n"
                "       palavero {4}\n"
                "\n"
                "{0} starts its lesson web application on this computer and shows it in\n"
                "its own window. Links of the form {2}:... start {0} (each in a new window).\n"
                "\n"
                "With {4}, which a WebDriver client passes to WebKitWebDriver among\n"
                "the program's arguments, that client may drive the program.\n"
                "\n"
                "Log, with a line on anything this desktop cannot offer (for example a\n"
                "transparent drawing overlay without a compositing manager):\n"
                "  {3}\n",
                k_product_name, k_version, k_url_scheme, log_file.string(), webshell::k_automation_argument);
    }
    return std::nullopt;
}

} // namespace palavero

/*
 * Checks command_line_answer, which returns the text to print when --version, --help or -h appears
 * anywhere among the arguments, and nullopt otherwise. Deep links, unknown flags and near-miss
 * spellings are left for the program to handle.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

namespace {

using palavero::command_line_answer;

TEST(CommandLine, VersionAndHelpAnsweredOtherArgumentsLeft) {
    const std::filesystem::path log = "/home/u/.local/share/com.palavero.desktop/logs/Palavero.log";
    using Args = std::vector<std::string>;
    EXPECT_EQ(command_line_answer(Args{"--version"}, log), "Palavero 0.1.7\n");
    EXPECT_EQ(command_line_answer(Args{"palavero://lesson/1", "--version"}, log), "Palavero 0.1.7\n");
    for (const char* help : {"--help", "-h"}) {
        auto text = command_line_answer(Args{help}, log);
        ASSERT_TRUE(text) << help;
        EXPECT_NE(text->find("Usage: palavero [palavero:LINK]"), std::string::npos) << *text;
        // The help text shows the given log path on its own indented line.
        EXPECT_NE(text->find("  " + log.string() + "\n"), std::string::npos) << *text;
    }
    for (const Args& args : {Args{}, Args{"palavero://lesson/1"}, Args{"--first", "two words"}, Args{"--versions"}})
        EXPECT_FALSE(command_line_answer(args, log));
}

} // namespace

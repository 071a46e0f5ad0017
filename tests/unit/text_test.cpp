#include <gtest/gtest.h>

#include "webshell/text.hpp"

namespace {

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"Запуск", "Запуск"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                       // truncated at the end
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},            // two of three bytes: one replacement
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three errors
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(webshell::utf8_lossy(in), out) << in;
}

TEST(TrimEnd, RemovesTrailingUnicodeWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"  abc \t ", "  abc"}, {"   ", ""}, {"", ""},
        {"abc\xC2\xA0", "abc"}, {"abc\xE3\x80\x80", "abc"}, {"a b", "a b"}, {"x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(webshell::trim_end(in), out) << in;
}

TEST(SplitWhitespace, RunsOfWhiteSpaceSeparate) {
    using Fields = std::vector<std::string_view>;
    EXPECT_EQ(webshell::split_whitespace("HTTP/1.1 200 OK\r"), (Fields{"HTTP/1.1", "200", "OK"}));
    EXPECT_EQ(webshell::split_whitespace("  a \t\r b  "), (Fields{"a", "b"}));
    EXPECT_EQ(webshell::split_whitespace("a\xC2\xA0" "b"), (Fields{"a", "b"}));
    EXPECT_EQ(webshell::split_whitespace(""), Fields{});
}

TEST(LineSplitter, PartialLinesCrLfAndMissingFinalNewline) {
    webshell::LineSplitter lines;
    EXPECT_TRUE(lines.feed("hel").empty());
    EXPECT_EQ(lines.feed("lo\nwor"), std::vector<std::string>{"hello"});
    EXPECT_EQ(lines.feed("ld\r\n\n"), (std::vector<std::string>{"world\r", ""}));
    EXPECT_EQ(lines.feed("tail"), std::vector<std::string>{});
    EXPECT_EQ(lines.finish(), "tail");
    EXPECT_EQ(lines.finish(), std::nullopt);
}

} // namespace

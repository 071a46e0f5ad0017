/*
 * Table tests for the text helpers: lossy UTF-8 repair, trimming of Unicode white space at either
 * end, and splitting on runs of white space. They also cover LineSplitter, which is fed chunks,
 * returns the complete lines seen so far and holds the rest until finish(). LineSplitter caps each
 * piece at a byte limit and, for valid UTF-8, cuts only between code points.
 */
#include "webshell/base/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    // Each truncated sequence, whether two, three or four bytes long, becomes one three-byte
    // replacement. An encoded surrogate and an overlong form are replaced once per byte, and an
    // embedded NUL passes through as valid text.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"Запуск", "Запуск"},
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"}, // truncated at the end
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"}, // two of three bytes: one replacement
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate is three errors
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(webshell::utf8_lossy(in), out) << in;
}

TEST(TrimEnd, RemovesTrailingUnicodeWhiteSpace) {
    // Two- and three-byte Unicode spaces are trimmed like ASCII ones. A replacement sequence at
    // the end is not white space, and a space inside the text stays.
    const std::pair<std::string, std::string> cases[] = {
        {"abc\n", "abc"},
        {"abc\r\n", "abc"},
        {"  abc \t ", "  abc"},
        {"   ", ""},
        {"", ""},
        {"abc\xC2\xA0", "abc"},
        {"abc\xE3\x80\x80", "abc"},
        {"a b", "a b"},
        {"x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(webshell::trim_end(in), out) << in;
}

TEST(TrimStart, RemovesLeadingUnicodeWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"\nabc", "abc"},
        {" \t abc  ", "abc  "},
        {"   ", ""},
        {"", ""},
        {"\xC2\xA0\xE3\x80\x80" "abc", "abc"},
        {"a b", "a b"},
        {"\xEF\xBF\xBDx", "\xEF\xBF\xBDx"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(webshell::trim_start(in), out) << in;
}

TEST(SplitWhitespace, RunsOfWhiteSpaceSeparate) {
    using Fields = std::vector<std::string_view>;
    // The trailing carriage return counts as white space, so an HTTP status line splits into
    // exactly three fields.
    EXPECT_EQ(webshell::split_whitespace("HTTP/1.1 200 OK\r"), (Fields{"HTTP/1.1", "200", "OK"}));
    EXPECT_EQ(webshell::split_whitespace("  a \t\r b  "), (Fields{"a", "b"}));
    EXPECT_EQ(webshell::split_whitespace("a\xC2\xA0"
                                         "b"),
              (Fields{"a", "b"}));
    EXPECT_EQ(webshell::split_whitespace(""), Fields{});
}

TEST(LineSplitter, PartialLinesCrLfAndMissingFinalNewline) {
    webshell::LineSplitter lines;
    EXPECT_TRUE(lines.feed("hel").empty());
    EXPECT_EQ(lines.feed("lo\nwor"), std::vector<std::string>{"hello"});
    // Only the line feed ends a line, so a carriage return before it stays in the line. An empty
    // line comes back as an empty string.
    EXPECT_EQ(lines.feed("ld\r\n\n"), (std::vector<std::string>{"world\r", ""}));
    EXPECT_EQ(lines.feed("tail"), std::vector<std::string>{});
    EXPECT_EQ(lines.finish(), "tail");
    // Once finish() has handed over the held tail, a second call has nothing left and returns
    // nullopt.
    EXPECT_EQ(lines.finish(), std::nullopt);
}

TEST(LineSplitter, LongLinesArePassedOnInPiecesCutBetweenCodePoints) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines lines; // everything fed, then finish()
    };
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    // With a limit of 8, a piece is cut at 8 bytes unless the cut would split a valid multi-byte
    // sequence. abcdef plus the three-byte euro sign would end at byte 9, so the cut moves back to
    // byte 6. abcde plus the same sign ends exactly at byte 8 and stays whole. Invalid bytes have
    // no sequence to keep together, so they are cut at the limit.
    const Case cases[] = {
        {"exactly the limit, then a line feed", {"abcdefgh\n"}, {"abcdefgh"}},
        {"the limit reached at a chunk's end, line feed next", {"abcdefgh", "\nx"}, {"abcdefgh", "x"}},
        {"one byte over", {"abcdefghi\n"}, {"abcdefgh", "i"}},
        {"many pieces in one chunk", {std::string(20, 'x') + "\n"}, {"xxxxxxxx", "xxxxxxxx", "xxxx"}},
        {"byte by byte", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "\n"}, {"abcdefgh", "i"}},
        {"a sequence across the cut moves to the next piece",
         {"abcdef" + euro + "z\n"},
         {"abcdef", euro + "z"}},
        {"a sequence ending at the cut stays", {"abcde" + euro + "z\n"}, {"abcde" + euro, "z"}},
        {"broken bytes are cut anywhere", {"abcdefg\xFF\xFF\n"}, {"abcdefg\xFF", "\xFF"}},
        {"no line feed at the end", {std::string(10, 'y')}, {"yyyyyyyy", "yy"}},
    };
    for (const Case& c : cases) {
        webshell::LineSplitter splitter(8);
        Lines seen;
        for (const auto& chunk : c.chunks)
            for (auto& line : splitter.feed(chunk)) seen.push_back(std::move(line));
        if (auto last = splitter.finish()) seen.push_back(std::move(*last));
        EXPECT_EQ(seen, c.lines) << c.name;
        for (const auto& line : seen) EXPECT_LE(line.size(), 8u) << c.name;
    }
}

// A single line of 200 KiB gives three full 64 KiB pieces, 192 KiB in all, and leaves 8 KiB for
// finish().
TEST(LineSplitter, DefaultLimitIs64KiB) {
    webshell::LineSplitter splitter;
    auto pieces = splitter.feed(std::string(200 * 1024, 'x'));
    ASSERT_EQ(pieces.size(), 3u);
    for (const auto& piece : pieces) EXPECT_EQ(piece.size(), 64u * 1024);
    EXPECT_EQ(splitter.finish()->size(), 8u * 1024);
}

} // namespace

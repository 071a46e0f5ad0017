#pragma once
// Byte and text helpers shared by the process spawner and its readers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes trailing white space (Unicode White_Space) from valid UTF-8.
std::string_view trim_end(std::string_view text);
// Removes leading white space (Unicode White_Space) from valid UTF-8.
std::string_view trim_start(std::string_view text);

// Splits valid UTF-8 at runs of Unicode white space, dropping empty fields.
std::vector<std::string_view> split_whitespace(std::string_view text);

// The C library's text for an errno value.
std::string errno_text(int error);

// Cuts a byte stream into lines at '\n'; the '\n' is dropped, a '\r' before
// it is kept (the reader trims it if it wants to). A line longer than
// `max_line` bytes is passed on in pieces of at most that size, cut before
// a UTF-8 sequence rather than inside it, so one endless line cannot
// exhaust memory.
class LineSplitter {
public:
    static constexpr std::size_t k_default_max_line = 64 * 1024;

    explicit LineSplitter(std::size_t max_line = k_default_max_line)
        : m_max_line(max_line < 4 ? 4 : max_line) {}

    // The complete lines this chunk finishes.
    std::vector<std::string> feed(std::string_view chunk);
    // At end of stream: the last line if it had no '\n'.
    std::optional<std::string> finish();

private:
    std::size_t m_max_line;
    std::string m_partial;
};

} // namespace webshell

#pragma once
// Byte and text helpers shared by the process spawner and its readers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes trailing white space (Unicode White_Space) from valid UTF-8.
std::string_view trim_end(std::string_view text);

// Splits valid UTF-8 at runs of Unicode white space, dropping empty fields.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Cuts a byte stream into lines at '\n'; the '\n' is dropped, a '\r' before
// it is kept (the reader trims it if it wants to).
class LineSplitter {
public:
    // The complete lines this chunk finishes.
    std::vector<std::string> feed(std::string_view chunk);
    // At end of stream: the last line if it had no '\n'.
    std::optional<std::string> finish();

private:
    std::string m_partial;
};

} // namespace webshell

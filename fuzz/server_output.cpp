// What the web application server prints, as read from its pipe in pieces
// of any size: cut into lines, each relayed to the log as UTF-8.

#include <algorithm>
#include <string>
#include <vector>

#include "property.hpp"
#include "webshell/base/text.hpp"

namespace {

using fuzz::check;

std::vector<std::string> lines_of(std::string_view output, std::size_t max_line, std::size_t chunk) {
    webshell::LineSplitter splitter(max_line);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size(); at += chunk)
        for (auto& line : splitter.feed(output.substr(at, chunk))) lines.push_back(std::move(line));
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte: a short line limit, so that long lines are cut, or the
    // one the spawner uses; the second: how much one read brings.
    const std::size_t max_line = data[0] < 128 ? data[0] : webshell::LineSplitter::k_default_max_line;
    const std::size_t chunk = 1 + data[1] % 32;
    const std::string_view output = fuzz::text_of(data + 2, size - 2);

    const auto lines = lines_of(output, max_line, chunk);
    check(lines == lines_of(output, max_line, output.size() + 1), "the lines do not depend on the reads");

    std::string joined;
    for (const auto& line : lines) {
        check(line.find('\n') == std::string::npos, "a line holds no newline");
        check(line.size() <= std::max<std::size_t>(max_line, 4), "a line is cut at the limit");
        if (fuzz::valid_utf8(output)) check(fuzz::valid_utf8(line), "a cut never splits a character");
        joined += line;
        const std::string lossy = webshell::utf8_lossy(line);
        const std::string_view relayed = webshell::trim_end(lossy);
        check(fuzz::valid_utf8(relayed) && relayed.find('\n') == std::string_view::npos,
              "a relayed line is one line of UTF-8");
    }
    std::string expected(output);
    std::erase(expected, '\n');
    check(joined == expected, "every byte but the newlines is passed on, in order");
    return 0;
}

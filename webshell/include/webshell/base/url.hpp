#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

// The URL in its normal form, or the parser's error text.
std::expected<std::string, std::string> parse_url(std::string_view url);

// The URL with its fragment replaced (or added).
std::optional<std::string> with_fragment(std::string_view url, std::string_view fragment);

// The URL's scheme, host and port with a new path and query, and no
// fragment or user part.
std::optional<std::string> with_path_and_query(std::string_view url, std::string_view path,
                                               std::string_view query);

// The URL without its user part, query and fragment, for a log line.
std::optional<std::string> without_query(std::string_view url);

// The last segment of the URL's path ("" when it has none or does not parse).
std::string last_path_segment(std::string_view url);

// What decides a page's rights: scheme and host in lower case, and the port
// as written (nullopt when none is given).
struct Origin {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(std::string_view url);

// Both URLs parse, have a host, and share scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

} // namespace webshell

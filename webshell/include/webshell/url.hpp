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

} // namespace webshell

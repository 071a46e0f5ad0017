#pragma once
// What a page sends over the bridge, read without trusting it.
//
// The page API sends "<secret>\n<document address>\n<JSON>": the secret is
// known only to the API injected into top-level documents, and the address
// is the one that document was created with. Anything else (a frame, a raw
// post) is read as bare JSON and carries no address, so it has no origin.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

inline constexpr std::size_t k_max_message_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t k_max_message_depth = 256;

// Arrays and objects nested deeper than `max_depth`, counted without
// parsing (strings and their escapes skipped), so nothing recursive ever
// sees such a text.
bool nested_deeper_than(std::string_view json, std::size_t max_depth);

// A post of `utf16_units` JavaScript characters is at least as many bytes
// of UTF-8: one longer than the cap is refused before it is converted or
// copied (any frame can post, secret or not).
std::optional<std::string> refused_by_length(std::size_t utf16_units);

struct BridgeMessage {
    std::string command;
    nlohmann::json args;
    std::optional<std::string> document_url; // only with the right secret
};

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text,
                                                               std::string_view secret);

} // namespace webshell

/*
 * Turns a raw page message into a command, its arguments and, when vouched for, the sending
 * document's address. A message reads "secret\nurl\njson"; only if the first line equals the
 * window's secret is the second line kept as the document address. Otherwise the whole text is
 * read as JSON with no address. Size and nesting limits are checked before any JSON is parsed.
 */
#include "webshell/bridge/bridge_message.hpp"

#include <fmt/format.h>

namespace webshell {
namespace {

// Compares without stopping at the first difference, so the time taken
// tells a page nothing about the secret.
bool equal_secrets(std::string_view a, std::string_view b) {
    // An empty string never equals a secret, not even another empty one.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// `size` is "{n}" bytes when known, "at least {n}" when only a bound is.
std::string too_large(std::string_view size) {
    return fmt::format("bridge message too large: {} bytes, at most {}", size, k_max_message_bytes);
}

} // namespace

std::optional<std::string> refused_by_length(std::size_t utf16_units) {
    // Every UTF-16 unit becomes at least one UTF-8 byte, so a unit count above the limit means the
    // converted text is over it too; the report says "at least" because the byte count is not yet
    // known.
    if (utf16_units <= k_max_message_bytes) return std::nullopt;
    return too_large(fmt::format("at least {}", utf16_units));
}

bool nested_deeper_than(std::string_view json, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string and brackets inside
            // strings are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text,
                                                               std::string_view secret) {
    if (text.size() > k_max_message_bytes) return std::unexpected(too_large(std::to_string(text.size())));

    BridgeMessage message;
    std::string_view json = text;
    if (const auto first = text.find('\n');
        first != std::string_view::npos && equal_secrets(text.substr(0, first), secret)) {
        const auto second = text.find('\n', first + 1);
        if (second == std::string_view::npos) return std::unexpected(std::string("invalid bridge message"));
        message.document_url = std::string(text.substr(first + 1, second - first - 1));
        json = text.substr(second + 1);
    }
    if (nested_deeper_than(json, k_max_message_depth))
        return std::unexpected(
            fmt::format("bridge message nested too deeply: more than {} levels", k_max_message_depth));

    // Parsing without exceptions yields a discarded value on bad JSON, which fails the object
    // check below.
    nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
        return std::unexpected(std::string("invalid bridge message"));
    message.command = parsed["cmd"].get<std::string>();
    if (auto args = parsed.find("args"); args != parsed.end())
        message.args = std::move(*args);
    else
        message.args = nlohmann::json::object();
    return message;
}

} // namespace webshell

// A page's post over the bridge, as WebKit hands it to the shell: read with
// the window's secret, then its arguments decoded as each of the program's
// own commands decodes them.

#include "webshell/bridge/bridge_message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "commands/command.hpp"
#include "property.hpp"

namespace {

using fuzz::check;
using nlohmann::json;
namespace commands = palavero::commands;

constexpr std::string_view k_secret = "6f1c0e9a2b7d4c58a3e1f0b9d2c7a4e6";

std::size_t depth_of(const json& value) {
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return value.is_structured() ? deepest + 1 : 0;
}

void check_number(double decoded, const json& args, const char* key) {
    check(std::isfinite(decoded), "a decoded number is finite");
    check(decoded == args.at(key).get<double>(), "a decoded number is the page's");
}

// What a command decodes to is what the page sent under each key.
void check_decoded(const commands::Command& command, const json& args) {
    std::visit(
        [&](const auto& decoded) {
            using T = std::decay_t<decltype(decoded)>;
            if constexpr (std::is_same_v<T, commands::SetMinimizeToPip> ||
                          std::is_same_v<T, commands::SetPipAboveFullscreen>) {
                check(decoded.enabled == args.at("enabled").get<bool>(), "the flag is the page's");
            } else if constexpr (std::is_same_v<T, commands::FitAnnotationPanel>) {
                check(decoded.label == args.at("label").get<std::string>(), "the label is the page's");
                check_number(decoded.width, args, "width");
                check_number(decoded.height, args, "height");
            } else if constexpr (std::is_same_v<T, commands::AnimateToPipCorner>) {
                check_number(decoded.width, args, "width");
                check_number(decoded.height, args, "height");
                check_number(decoded.margin, args, "margin");
            } else if constexpr (std::is_same_v<T, commands::OpenAnnotationOverlay>) {
                check(decoded.lang == args.at("lang").get<std::string>(), "the language is the page's");
            }
        },
        command);
}

void decode(std::string_view name, const json& args) {
    const auto id = commands::command_named(name);
    auto parsed = commands::parse_command(name, args);
    check(parsed.has_value() == id.has_value(), "only the program's own names are decoded, and all of them");
    if (!parsed) return;
    if (!*parsed) {
        check(!parsed->error().empty(), "a refusal says why");
        return;
    }
    check((*parsed)->index() == static_cast<std::size_t>(*id), "a name decodes to its own command");
    check_decoded(**parsed, args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte's lowest bit: whether the rest comes after the window's
    // secret, as a top-level document's page API sends it; else the rest is
    // the whole post (a frame's, or a raw one), which may guess a secret.
    const bool with_secret = (data[0] & 1) != 0;
    const std::string_view rest = fuzz::text_of(data + 1, size - 1);
    const std::string text = with_secret ? fmt::format("{}\n{}", k_secret, rest) : std::string(rest);

    auto message = webshell::parse_bridge_message(text, k_secret);
    if (!message) {
        check(!message.error().empty(), "a refusal says why");
        return 0;
    }
    check(message->document_url.has_value() == text.starts_with(fmt::format("{}\n", k_secret)),
          "a document's address comes only after the secret");
    if (message->document_url)
        check(message->document_url->find('\n') == std::string::npos, "an address is one line");
    // The arguments sit one level down in the message.
    check(depth_of(message->args) < webshell::k_max_message_depth, "no message nested deeper is read");

    decode(message->command, message->args);
    for (const std::string_view name : commands::k_command_names) decode(name, message->args);
    return 0;
}

/*
 * Turns a page's command name into its CommandId by position in k_command_names, then decodes the
 * JSON arguments into the matching Command alternative. Each call makes its own ArgReader. Each
 * typed read looks up one required key. The first missing or mistyped key is recorded, and every
 * later read returns false, 0 or an empty string. result() then gives that error instead of the
 * command that was built from those defaults.
 */
#include "commands/command.hpp"

#include <fmt/format.h>

namespace palavero::commands {
namespace {

using nlohmann::json;

// Reads arguments one after another; after the first failure nothing
// more is examined and every read gives a default.
class ArgReader {
public:
    // Keeps only a view of the name and a reference to the arguments, so both must outlive the
    // reader, as they do inside parse_command.
    ArgReader(std::string_view command, const json& args) : m_command(command), m_args(args) {}

    bool boolean(const char* key) {
        const json* value = find(key, json::value_t::boolean, "a boolean");
        return value != nullptr && value->get<bool>();
    }
    double number(const char* key) {
        // Any JSON number is accepted here, because matches widens number_float to is_number();
        // for example {"width": 3} reads as 3.0.
        const json* value = find(key, json::value_t::number_float, "a number");
        return value != nullptr ? value->get<double>() : 0;
    }
    std::string string(const char* key) {
        const json* value = find(key, json::value_t::string, "a string");
        return value != nullptr ? value->get<std::string>() : std::string();
    }

    std::expected<Command, std::string> result(Command command) const {
        if (m_error) return std::unexpected(*m_error);
        return command;
    }

private:
    const json* find(const char* key, json::value_t type, std::string_view expected) {
        if (m_error) return nullptr;
        // Arguments that are not an object, such as an array or null, are reported as missing the
        // first key read, with the same message as an absent key.
        auto found = m_args.is_object() ? m_args.find(key) : m_args.end();
        if (!m_args.is_object() || found == m_args.end()) {
            m_error = fmt::format("command {} missing required key {}", m_command, key);
            return nullptr;
        }
        if (!matches(*found, type)) {
            m_error = fmt::format("invalid args `{}` for command `{}`: {}", key, m_command,
                                  mismatch(*found, expected));
            return nullptr;
        }
        return &*found;
    }

    static bool matches(const json& value, json::value_t type) {
        if (type == json::value_t::number_float) return value.is_number();
        return value.type() == type;
    }

    // What was found instead, with a short excerpt of the value.
    static std::string mismatch(const json& value, std::string_view expected) {
        if (value.is_null()) return fmt::format("expected {}, found null", expected);
        // The replace handler dumps strings holding invalid UTF-8 without throwing.
        std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
        // Caps the excerpt at 40 characters: a 50-character dump keeps 37 and gains "...".
        if (text.size() > 40) text = text.substr(0, 37) + "...";
        return fmt::format("expected {}, found {} {}", expected, value.type_name(), text);
    }

    std::string_view m_command;
    const json& m_args;
    std::optional<std::string> m_error;
};

} // namespace

std::optional<CommandId> command_named(std::string_view name) {
    // The index is the CommandId because the names follow the enum's order, so the cast stays
    // within its enumerators.
    for (std::size_t i = 0; i < k_command_names.size(); ++i)
        if (k_command_names[i] == name) return static_cast<CommandId>(i);
    return std::nullopt;
}

std::optional<std::expected<Command, std::string>> parse_command(std::string_view name, const json& args) {
    auto id = command_named(name);
    if (!id) return std::nullopt;
    ArgReader in(name, args);
    // In table order; the first failure is the one reported. Each
    // argument is its own statement, so the order is the written one.
    switch (*id) {
    // Commands without arguments never read, so their args, even when not an object, are never
    // looked at.
    case CommandId::RestartApp:
        return in.result(RestartApp{});
    case CommandId::SetMinimizeToPip: {
        const bool enabled = in.boolean("enabled");
        return in.result(SetMinimizeToPip{enabled});
    }
    case CommandId::FitAnnotationPanel: {
        std::string label = in.string("label");
        const double width = in.number("width");
        const double height = in.number("height");
        return in.result(FitAnnotationPanel{std::move(label), width, height});
    }
    case CommandId::AnimateToPipCorner: {
        const double width = in.number("width");
        const double height = in.number("height");
        const double margin = in.number("margin");
        return in.result(AnimateToPipCorner{width, height, margin});
    }
    case CommandId::MinimizeBypassingPip:
        return in.result(MinimizeBypassingPip{});
    case CommandId::OpenAnnotationOverlay:
        // With a single argument, reading inside the initializer leaves no order to keep.
        return in.result(OpenAnnotationOverlay{in.string("lang")});
    case CommandId::SetPipAboveFullscreen: {
        const bool enabled = in.boolean("enabled");
        return in.result(SetPipAboveFullscreen{enabled});
    }
    case CommandId::CloseAnnotationOverlay:
        return in.result(CloseAnnotationOverlay{});
    case CommandId::StartOauthLoopbackServer:
        return in.result(StartOauthLoopbackServer{});
    }
    // Reached only for a value outside the enumerators, which command_named never returns.
    return std::nullopt;
}

} // namespace palavero::commands

#pragma once
// The program's own commands: the names pages call, and their arguments
// decoded from the call's JSON object.

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace palavero::commands {

struct RestartApp {};
struct SetMinimizeToPip {
    bool enabled;
};
struct FitAnnotationPanel {
    std::string label;
    double width;
    double height;
};
struct AnimateToPipCorner {
    double width;
    double height;
    double margin;
};
struct MinimizeBypassingPip {};
struct OpenAnnotationOverlay {
    std::string lang;
};
struct SetPipAboveFullscreen {
    bool enabled;
};
struct CloseAnnotationOverlay {};
struct StartOauthLoopbackServer {};

using Command = std::variant<RestartApp, SetMinimizeToPip, FitAnnotationPanel, AnimateToPipCorner,
                             MinimizeBypassingPip, OpenAnnotationOverlay, SetPipAboveFullscreen,
                             CloseAnnotationOverlay, StartOauthLoopbackServer>;

// The variant index of each command, in the order of Command.
enum class CommandId {
    RestartApp,
    SetMinimizeToPip,
    FitAnnotationPanel,
    AnimateToPipCorner,
    MinimizeBypassingPip,
    OpenAnnotationOverlay,
    SetPipAboveFullscreen,
    CloseAnnotationOverlay,
    StartOauthLoopbackServer,
};

// The names pages call, in the order of Command.
inline constexpr std::array<std::string_view, std::variant_size_v<Command>> k_command_names = {
    "restart_app",
    "set_minimize_to_pip",
    "fit_annotation_panel",
    "animate_to_pip_corner",
    "minimize_bypassing_pip",
    "open_annotation_overlay",
    "set_pip_above_fullscreen",
    "close_annotation_overlay",
    "start_oauth_loopback_server",
};

// Which command a name is: byte for byte, case-sensitive, allocation-free.
// nullopt for any name that is not one of the program's own.
std::optional<CommandId> command_named(std::string_view name);

// nullopt when the name is not one of ours; else the command with its
// arguments decoded in table order, every one required, or the text of
// the first failure, which the page's promise is rejected with.
std::optional<std::expected<Command, std::string>> parse_command(std::string_view name,
                                                                 const nlohmann::json& args);

} // namespace palavero::commands

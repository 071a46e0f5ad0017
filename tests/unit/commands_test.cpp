/*
 * Checks the product's command table: command_named maps an exact name to a CommandId, and
 * parse_command decodes JSON args into a typed struct held in a variant. parse_command's result
 * has two layers. The outer one is empty for a name outside the table; the inner one holds either
 * the decoded command or an error text.
 */
#include "commands/command.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace palavero::commands;

// The error text a call is rejected with, or "" when it decodes.
std::string rejection(std::string_view name, const json& args) {
    // An empty outer result means the name is not in the table; a false inner one means the name
    // is known but its args were rejected.
    auto parsed = parse_command(name, args);
    if (!parsed) return "not ours";
    return *parsed ? "" : parsed->error();
}

TEST(Commands, NamesMatchExactlyAndOnlyTheNine) {
    // Names compare byte for byte. A change of case, a trailing blank, one changed byte and the
    // shell's own names all miss.
    const std::pair<const char*, std::optional<CommandId>> cases[] = {
        {"restart_app", CommandId::RestartApp},
        {"set_minimize_to_pip", CommandId::SetMinimizeToPip},
        {"fit_annotation_panel", CommandId::FitAnnotationPanel},
        {"animate_to_pip_corner", CommandId::AnimateToPipCorner},
        {"minimize_bypassing_pip", CommandId::MinimizeBypassingPip},
        {"open_annotation_overlay", CommandId::OpenAnnotationOverlay},
        {"set_pip_above_fullscreen", CommandId::SetPipAboveFullscreen},
        {"close_annotation_overlay", CommandId::CloseAnnotationOverlay},
        {"start_oauth_loopback_server", CommandId::StartOauthLoopbackServer},
        {"Restart_app", std::nullopt},               // case-sensitive
        {"restart_app ", std::nullopt},              // trailing blank
        {"restart_apq", std::nullopt},               // same length, other bytes
        {"close_annotation_overlaY", std::nullopt},  // the other 24-byte name's group
        {"", std::nullopt},
        {"window|close", std::nullopt},              // the shell's own
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(command_named(name), id) << name;
    // A name with a NUL inside is compared by its bytes, not as a C string.
    EXPECT_EQ(command_named(std::string_view("restart_app\0x", 13)), std::nullopt);
}

TEST(Commands, ArgumentsAreRequiredTypedAndDecodedInTableOrder) {
    // Only a prefix of each error is compared, so the tail that quotes the value can vary.
    const char* bad_bool = "invalid args `enabled` for command `set_minimize_to_pip`: ";
    const struct {
        const char* name;
        json args;
        std::string error; // "" decodes; otherwise a prefix of the text
    } cases[] = {
        {"set_minimize_to_pip", {{"enabled", true}}, ""},
        {"set_minimize_to_pip", {{"enabled", 1}}, std::string(bad_bool) + "expected a boolean, found number 1"},
        {"set_minimize_to_pip", {{"enabled", nullptr}}, std::string(bad_bool) + "expected a boolean, found null"},
        {"set_minimize_to_pip", {{"enabled", "true"}}, bad_bool},
        {"set_minimize_to_pip", json::object(), "command set_minimize_to_pip missing required key enabled"},
        {"set_minimize_to_pip", json::array(), "command set_minimize_to_pip missing required key enabled"},
        {"fit_annotation_panel", {{"width", 1}, {"height", 1}},
         "command fit_annotation_panel missing required key label"},
        {"fit_annotation_panel", {{"label", "annotate-bar"}, {"width", "600"}, {"height", 58}},
         "invalid args `width` for command `fit_annotation_panel`: expected a number, found string \"600\""},
        {"fit_annotation_panel", {{"label", 7}, {"width", "x"}},
         "invalid args `label` for command `fit_annotation_panel`: expected a string"},
        {"fit_annotation_panel", {{"label", "annotate-bar"}, {"width", 100.5}, {"height", -3}}, ""},
        {"animate_to_pip_corner", {{"margin", 5}}, "command animate_to_pip_corner missing required key width"},
        {"animate_to_pip_corner", {{"width", 320}, {"height", 180}, {"margin", -5}}, ""},
        {"open_annotation_overlay", {{"lang", "ru"}, {"unused", {1, 2}}}, ""},
        {"open_annotation_overlay", {{"lang", nullptr}},
         "invalid args `lang` for command `open_annotation_overlay`: expected a string, found null"},
        {"set_pip_above_fullscreen", {{"enabled", false}}, ""},
        {"restart_app", {{"anything", "ignored"}}, ""},
        {"close_annotation_overlay", nullptr, ""},
        {"minimize_bypassing_pip", json::object(), ""},
    };
    // The cases show that keys are checked in table order, so with label 7 and width "x" the label
    // is reported. Extra keys are ignored, and an array fails like a missing key. null decodes for
    // a command that has no keys. Numbers may be fractional or negative.
    for (const auto& c : cases) {
        const std::string got = rejection(c.name, c.args);
        if (c.error.empty())
            EXPECT_EQ(got, "") << c.name << " " << c.args.dump();
        else
            EXPECT_TRUE(got.starts_with(c.error)) << c.name << " " << c.args.dump() << "\n got: " << got;
    }
}

TEST(Commands, DecodedValuesAreTheCallersNumbersAndTexts) {
    // The integer 54 decodes to 54.0, and 400.25 keeps its fraction, so the values are the
    // caller's own numbers.
    auto fit = parse_command("fit_annotation_panel", {{"label", "annotate-tools"}, {"width", 54}, {"height", 400.25}});
    ASSERT_TRUE(fit && *fit);
    const auto& panel = std::get<FitAnnotationPanel>(**fit);
    EXPECT_EQ(panel.label, "annotate-tools");
    EXPECT_EQ(panel.width, 54.0);
    EXPECT_EQ(panel.height, 400.25);
    auto frame = parse_command("set_pip_above_fullscreen", {{"enabled", true}});
    ASSERT_TRUE(frame && *frame);
    EXPECT_TRUE(std::get<SetPipAboveFullscreen>(**frame).enabled);
    // A long value is cut short in the text.
    const std::string text = rejection("set_minimize_to_pip", {{"enabled", std::string(500, 'x')}});
    EXPECT_LT(text.size(), 140u) << text;
}

} // namespace

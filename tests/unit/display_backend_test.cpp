#include "webshell/app/display_backend.hpp"

#include <gtest/gtest.h>

namespace {

using webshell::choose_display;

TEST(DisplayChoice, WaylandGoesThroughXWaylandUnlessTheUserChose) {
    struct Case {
        const char* what;
        webshell::DisplayFacts facts;
        bool use_x11;
        const char* warning_starts; // nullptr: no warning
    };
    const char* through = "[display] Wayland session: running through XWayland";
    const char* native = "[display] running on Wayland: the compositor ignores keep-above";
    const Case cases[] = {
        {"X11 session", {std::nullopt, "x11", ":0", std::nullopt}, false, nullptr},
        {"no session type, X only", {std::nullopt, std::nullopt, ":0", std::nullopt}, false, nullptr},
        {"empty WAYLAND_DISPLAY", {"", "tty", ":0", std::nullopt}, false, nullptr},
        {"Wayland with XWayland", {"wayland-0", "wayland", ":0", std::nullopt}, true, through},
        {"Wayland, session type only", {std::nullopt, "wayland", ":1", std::nullopt}, true, through},
        {"Wayland without XWayland", {"wayland-0", "wayland", std::nullopt, std::nullopt}, false, native},
        {"user chose wayland", {"wayland-0", "wayland", ":0", "wayland"}, false, native},
        {"user chose x11", {"wayland-0", "wayland", ":0", "x11"}, false, nullptr},
        {"empty GDK_BACKEND counts as unset", {"wayland-0", "wayland", ":0", ""}, true, through},
    };
    for (const Case& c : cases) {
        auto choice = choose_display(c.facts);
        EXPECT_EQ(choice.use_x11, c.use_x11) << c.what;
        if (c.warning_starts == nullptr)
            EXPECT_FALSE(choice.warning) << c.what;
        else
            EXPECT_TRUE(choice.warning && choice.warning->starts_with(c.warning_starts)) << c.what;
    }
}

} // namespace

/*
 * Checks choose_display, which decides from the session facts whether to force the X11 backend and
 * which warnings to log. On a Wayland session with an XWayland display that opens and no backend
 * chosen, it runs through X11 with one warning. It stays on Wayland when the X display is missing
 * or cannot be opened, or when GDK_BACKEND names a backend. An empty GDK_BACKEND counts as unset.
 */
#include "webshell/app/display_backend.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using webshell::choose_display;

TEST(DisplayChoice, WaylandGoesThroughXWaylandUnlessTheUserChose) {
    struct Case {
        const char* what;
        // In order: WAYLAND_DISPLAY, the session type, the X display, GDK_BACKEND, and a trailing
        // flag that is false when the named X display cannot be opened.
        webshell::DisplayFacts facts;
        bool use_x11;
        // Only prefixes are compared, because a warning's tail, such as the display name in
        // fell_back, may vary.
        std::vector<const char*> warnings; // how each line of the log starts
    };
    const char* through = "[display] Wayland session: running through XWayland";
    const char* native = "[display] running on Wayland: the compositor ignores keep-above";
    const char* fell_back = "[display] Wayland session: XWayland's display :0 cannot be opened, so the program runs on Wayland itself";
    const Case cases[] = {
        {"X11 session", {std::nullopt, "x11", ":0", std::nullopt}, false, {}},
        {"no session type, X only", {std::nullopt, std::nullopt, ":0", std::nullopt}, false, {}},
        {"X11 session whose display is gone: GTK says so", {std::nullopt, "x11", ":0", std::nullopt, false}, false, {}},
        {"empty WAYLAND_DISPLAY", {"", "tty", ":0", std::nullopt}, false, {}},
        {"Wayland with XWayland", {"wayland-0", "wayland", ":0", std::nullopt}, true, {through}},
        {"Wayland, session type only", {std::nullopt, "wayland", ":1", std::nullopt}, true, {through}},
        {"Wayland, XWayland named but not there", {"wayland-0", "wayland", ":0", std::nullopt, false}, false,
         {fell_back, native}},
        {"Wayland without XWayland", {"wayland-0", "wayland", std::nullopt, std::nullopt}, false, {native}},
        {"user chose wayland", {"wayland-0", "wayland", ":0", "wayland"}, false, {native}},
        {"user chose x11", {"wayland-0", "wayland", ":0", "x11"}, false, {}},
        {"empty GDK_BACKEND counts as unset", {"wayland-0", "wayland", ":0", ""}, true, {through}},
    };
    for (const Case& c : cases) {
        auto choice = choose_display(c.facts);
        EXPECT_EQ(choice.use_x11, c.use_x11) << c.what;
        // The counts must match before the loop, which indexes both lists by the same i.
        ASSERT_EQ(choice.warnings.size(), c.warnings.size()) << c.what;
        for (std::size_t i = 0; i < c.warnings.size(); ++i)
            EXPECT_TRUE(choice.warnings[i].starts_with(c.warnings[i])) << c.what << ": " << choice.warnings[i];
    }
}

} // namespace

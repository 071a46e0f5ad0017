#pragma once
// Which display system to run on. Wayland compositors ignore what the
// annotation overlay needs (keep-above, placing a window, showing it on
// every workspace), so in a Wayland session the program goes through
// XWayland when it can and the user has not chosen a GDK backend; either
// way the log says what that means. Decided before GTK starts.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace webshell {

inline constexpr const char* k_gdk_backend_variable = "GDK_BACKEND";

struct DisplayFacts {
    std::optional<std::string> wayland_display; // WAYLAND_DISPLAY
    std::optional<std::string> session_type;    // XDG_SESSION_TYPE
    std::optional<std::string> x_display;       // DISPLAY (XWayland in a Wayland session)
    std::optional<std::string> user_backend;    // the user's GDK_BACKEND
    bool x_display_opens = true;                // XWayland named by DISPLAY is there
};

struct DisplayChoice {
    bool use_x11 = false;               // set GDK_BACKEND=x11
    std::vector<std::string> warnings;  // for the log, when the session limits the program
};

DisplayChoice choose_display(const DisplayFacts& facts);

// Reads this process's environment, applies the choice and returns it.
// `opens` tells whether an X display can be opened; it is asked only in a
// Wayland session that would go through XWayland.
DisplayChoice apply_display_choice(const std::function<bool(const std::string&)>& opens);

} // namespace webshell

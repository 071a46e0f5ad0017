/*
 * Decides whether the program runs through XWayland or natively on Wayland, and gathers the
 * warnings to log. apply_display_choice reads the environment into DisplayFacts, asks whether the
 * X display opens only when that answer can matter, passes the facts to choose_display, and sets
 * the GDK backend variable to x11 when XWayland is chosen. choose_display reads no environment
 * itself, so it can be given made-up facts.
 */
#include "webshell/app/display_backend.hpp"

#include <cstdlib>

#include "webshell/base/paths.hpp"

namespace webshell {
namespace {

// An unset variable and an empty one count alike.
bool set(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// XWayland is used only when the user left the backend unset and an X display is named.
bool goes_through_xwayland(const DisplayFacts& facts) {
    return !set(facts.user_backend) && set(facts.x_display);
}

bool wayland_session(const DisplayFacts& facts) {
    return set(facts.wayland_display) || facts.session_type == "wayland";
}

} // namespace

DisplayChoice choose_display(const DisplayFacts& facts) {
    DisplayChoice choice;
    if (!wayland_session(facts)) return choice;
    const bool user_chose = set(facts.user_backend);
    // XWayland wins only if its display was found to open; e.g. DISPLAY=":0", no GDK_BACKEND,
    // opens → use_x11 with one warning.
    if (goes_through_xwayland(facts) && facts.x_display_opens) {
        choice.use_x11 = true;
        choice.warnings.emplace_back(
            "[display] Wayland session: running through XWayland, so that the annotation overlay can stay on top, "
            "be placed and show on every workspace (GDK_BACKEND=wayland runs natively without these)");
        return choice;
    }
    if (goes_through_xwayland(facts))
        choice.warnings.push_back("[display] Wayland session: XWayland's display " + *facts.x_display +
                                  " cannot be opened, so the program runs on Wayland itself");
    // rfind at 0 is a prefix test: a user backend such as "x11" or "x11,wayland" silences the
    // warning, while "wayland", no backend, or an XWayland that would not open all warn.
    if (!user_chose || facts.user_backend->rfind("x11", 0) != 0)
        choice.warnings.emplace_back(
            "[display] running on Wayland: the compositor ignores keep-above, window placement and all-workspaces, "
            "so the annotation overlay may be covered or misplaced (without GDK_BACKEND, XWayland is used when "
            "there is one)");
    return choice;
}

DisplayChoice apply_display_choice(const std::function<bool(const std::string&)>& opens) {
    DisplayFacts facts{env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"), env("DISPLAY"), env(k_gdk_backend_variable)};
    // The X display is only tried when it could change the choice.
    if (wayland_session(facts) && goes_through_xwayland(facts)) facts.x_display_opens = opens(*facts.x_display);
    DisplayChoice choice = choose_display(facts);
    // Never overwrites a value the user set: use_x11 needs the variable unset or empty.
    if (choice.use_x11) setenv(k_gdk_backend_variable, "x11", 1);
    return choice;
}

} // namespace webshell

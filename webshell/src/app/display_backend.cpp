#include "webshell/app/display_backend.hpp"

#include <cstdlib>

#include "webshell/base/paths.hpp"

namespace webshell {
namespace {

bool set(const std::optional<std::string>& value) {
    return value && !value->empty();
}

} // namespace

DisplayChoice choose_display(const DisplayFacts& facts) {
    DisplayChoice choice;
    const bool wayland = set(facts.wayland_display) || facts.session_type == "wayland";
    if (!wayland) return choice;
    const bool user_chose = set(facts.user_backend);
    if (!user_chose && set(facts.x_display)) {
        choice.use_x11 = true;
        choice.warning =
            "[display] Wayland session: running through XWayland, so that the annotation overlay can stay on top, "
            "be placed and show on every workspace (GDK_BACKEND=wayland runs natively without these)";
    } else if (!user_chose || facts.user_backend->rfind("x11", 0) != 0) {
        choice.warning =
            "[display] running on Wayland: the compositor ignores keep-above, window placement and all-workspaces, "
            "so the annotation overlay may be covered or misplaced (without GDK_BACKEND, XWayland is used when "
            "there is one)";
    }
    return choice;
}

DisplayChoice apply_display_choice() {
    DisplayChoice choice = choose_display(
        {env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"), env("DISPLAY"), env(k_gdk_backend_variable)});
    if (choice.use_x11) setenv(k_gdk_backend_variable, "x11", 1);
    return choice;
}

} // namespace webshell

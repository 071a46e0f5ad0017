// What each subsystem is handed of a new window, and of the application.

#include "app/app_state.hpp"
#include "web/crashed_page.hpp"
#include "web/keyboard_focus.hpp"
#include "web/spelling.hpp"
#include "web/zoom.hpp"

namespace webshell {

// In this order: handlers of one signal run in the order they were
// connected, and one that takes a key (zoom, F6) keeps it from the rest.
void attach_window_parts(AppState& state, Window& window) {
    const OpenWebConfig& open_web = state.config.open_web;
    attach_bridge(window, state.main_queue, [&state](const Invocation& call, Respond respond) {
        dispatch(state.registry, state.config.grants, AppHandle(state.self.lock()), call, std::move(respond));
    });
    if (open_web.crashed_page)
        watch_web_process(window, *open_web.crashed_page, state.main_queue, state.windows);
    attach_zoom(window, state.zoom);
    attach_keyboard_focus(window, state.config.pane_cycle, state.windows);
    attach_automation(state, window);
    if (open_web.spell_checking) attach_spelling(state.spelling, window);
}

} // namespace webshell

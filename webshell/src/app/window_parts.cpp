// What each subsystem is handed of a new window, and of the application.

#include "app/app_state.hpp"

namespace webshell {

// In this order: handlers of one signal run in the order they were
// connected, and one that takes a key (zoom, F6) keeps it from the rest.
void attach_window_parts(AppState& state, Window& window) {
    attach_bridge(window, state.main_queue, [&state](const Invocation& call, Respond respond) {
        dispatch(state.registry, state.config.grants, AppHandle(state.self.lock()), call, std::move(respond));
    });
    watch_web_process(state, window);
    attach_zoom(state, window);
    attach_keyboard_focus(state, window);
    attach_automation(state, window);
    attach_spelling(state, window);
}

} // namespace webshell

/*
 * Builds the shell's fixed table of named command sets, each pairing a set name with the
 * "group|command" strings it admits. The "default" set carries the app queries, listening and
 * targeted emitting, the window getters and dragging, and the web-view list; the other three sets
 * add plain emitting, window setters for "main-window", and showing, hiding and closing for
 * "annotation-window".
 */
#include "webshell/command_sets.hpp"

namespace webshell {

std::vector<CommandSet> shell_command_sets() {
    // Four sets, built anew on each call. Names repeat across sets: "event|listen" and
    // "event|unlisten" are in both "default" and "event", and "window|current_monitor",
    // "window|inner_size", "window|outer_position" and "window|is_fullscreen" are in both
    // "default" and "main-window", so merging sets can yield duplicates.
    return {
        {"default",
         {"app|version", "app|name", "app|identifier", "app|bundle_type", "app|shell_version",
          "event|listen", "event|unlisten", "event|emit_to",
          "window|labels", "window|inner_position", "window|outer_position", "window|inner_size",
          "window|outer_size", "window|scale_factor", "window|title", "window|theme",
          "window|current_monitor", "window|primary_monitor", "window|available_monitors",
          "window|monitor_from_point", "window|cursor_position", "window|is_focused", "window|is_visible",
          "window|is_decorated", "window|is_resizable", "window|is_maximizable", "window|is_minimizable",
          "window|is_closable", "window|is_enabled", "window|is_maximized", "window|is_minimized",
          "window|is_always_on_top", "window|is_fullscreen", "window|start_dragging",
          "window|internal_toggle_maximize", "webview|list", "webview|internal_toggle_devtools"}},
        {"event", {"event|emit", "event|listen", "event|unlisten"}},
        {"main-window",
         {"window|center", "window|set_always_on_top", "window|set_focus", "window|set_fullscreen",
          "window|set_min_size", "window|set_minimizable", "window|set_position", "window|set_resizable",
          "window|set_size", "window|unminimize", "window|current_monitor", "window|inner_size",
          "window|outer_position", "window|is_fullscreen"}},
        {"annotation-window",
         {"window|close", "window|hide", "window|show", "window|set_ignore_cursor_events"}},
    };
}

} // namespace webshell

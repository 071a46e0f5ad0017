// The shell's own command groups: app information, events, window getters
// and setters, and the web-view list. Every call here has passed the grants.
//
// Units: getters answer in physical pixels (positions, sizes, monitors,
// the cursor, the web-view list), and monitor_from_point takes physical
// pixels; set_size, set_position and set_min_size take logical pixels.

#include "bridge/shell_commands.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "webshell/app/window.hpp"

namespace webshell {
namespace {

using nlohmann::json;


// Reads a required argument as T. A missing key, or args that are not an object, gives a "missing
// required key" error; a value of the wrong JSON type, such as a number where a bool is wanted,
// gives an "invalid args" error naming the key.
template <typename T>
std::expected<T, std::string> arg(const Invocation& call, const char* key) {
    if (!call.args.is_object() || !call.args.contains(key))
        return std::unexpected(fmt::format("command {} missing required key {}", call.command, key));
    try {
        return call.args.at(key).get<T>();
    } catch (const json::exception& e) {
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, e.what()));
    }
}

// Builds the same "invalid args" wording that arg uses for type errors, for checks made by hand.
std::string invalid(const Invocation& call, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, why);
}

// A whole number that fits T, from any JSON number (rounded half away from
// zero): converting an out-of-range number would be undefined behaviour.
template <typename T>
std::expected<T, std::string> integer_of(const json& value, const Invocation& call, std::string_view key) {
    // Rejects strings, booleans, null, arrays and objects before any conversion.
    if (!value.is_number())
        return std::unexpected(
            invalid(call, key, fmt::format("expected a number, found {}", value.type_name())));
    // Rounds first and range-checks after, so 2.5 gives 3, -2.5 gives -3, and 3e9 for an int is
    // refused as out of range; NaN and infinities fail the isfinite test.
    const double rounded = std::round(value.get<double>());
    if (!std::isfinite(rounded) || rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid(call, key, fmt::format("{} is out of range", value.dump())));
    // The cast is reached only for finite values within T's limits.
    return static_cast<T>(rounded);
}

template <typename T>
std::expected<T, std::string> integer_arg(const Invocation& call, const char* key) {
    if (!call.args.is_object() || !call.args.contains(key))
        return std::unexpected(fmt::format("command {} missing required key {}", call.command, key));
    // Unlike arg, this accepts any JSON number and rounds it, so an id of 1.5 reads as 2.
    return integer_of<T>(call.args.at(key), call, key);
}

// Window commands act on the window named by "label", else on the caller.
std::expected<Window*, std::string> target(const AppHandle& app, const Invocation& call) {
    // A "label" that is missing or not a string leaves the caller's own window as the target; a
    // named window that does not exist is an error, not a fallback.
    std::string label = call.window;
    if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
        label = call.args["label"].get<std::string>();
    if (Window* window = app.window(label)) return window;
    return std::unexpected(fmt::format("window {} not found", label));
}

json rect_json(const Rect& r) {
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}
json size_json(const Rect& r) {
    return {{"width", r.width}, {"height", r.height}};
}
json position_json(const Rect& r) {
    return {{"x", r.x}, {"y", r.y}};
}

json monitor_json(const std::optional<Monitor>& monitor) {
    // No monitor answers null, and a monitor without a name keeps the "name" key with a null
    // value.
    if (!monitor) return nullptr;
    return {{"name", monitor->name ? json(*monitor->name) : json(nullptr)},
            {"position", position_json(monitor->geometry)},
            {"size", size_json(monitor->geometry)},
            {"workArea", rect_json(monitor->work_area)},
            {"scaleFactor", monitor->scale_factor}};
}

GdkDisplay* display() {
    return gdk_display_get_default();
}

json all_monitors() {
    json list = json::array();
    // Monitors are listed in the display's index order.
    for (int i = 0; i < gdk_display_get_n_monitors(display()); ++i)
        list.push_back(monitor_json(to_monitor(gdk_display_get_monitor(display(), i))));
    return list;
}

GdkDevice* pointer() {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(display()));
}

GdkWindowState window_state(Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk()));
    // A window with no GdkWindow yet reports an empty state, so every state flag reads false for
    // it.
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// A command on the target window with a value computed from it.
ShellCommand getter(std::string name, std::function<json(Window&)> read) {
    // The target is looked up on every call; a failed lookup becomes the answer and read is not
    // run.
    return {std::move(name), [read = std::move(read)](const AppHandle& app, const Invocation& call) -> Reply {
                auto window = target(app, call);
                if (!window) return std::unexpected(window.error());
                return read(**window);
            }};
}

// A command on the target window that changes it and answers null.
ShellCommand setter(std::string name,
                    std::function<std::expected<void, std::string>(Window&, const Invocation&)> change) {
    return {std::move(name),
            [change = std::move(change)](const AppHandle& app, const Invocation& call) -> Reply {
                auto window = target(app, call);
                if (!window) return std::unexpected(window.error());
                // A failed change answers with its error; success answers null.
                if (auto done = change(**window, call); !done) return std::unexpected(done.error());
                return nullptr;
            }};
}

// A setter that takes one boolean under "value" and hands it to apply.
ShellCommand flag_setter(std::string name, std::function<void(Window&, bool)> apply) {
    return setter(
        std::move(name),
        [apply = std::move(apply)](Window& w, const Invocation& call) -> std::expected<void, std::string> {
            // "value" must be a JSON boolean, so 1 or "true" is refused.
            auto value = arg<bool>(call, "value");
            if (!value) return std::unexpected(value.error());
            apply(w, *value);
            return {};
        });
}

// Ignores every argument except the target label.
ShellCommand simple(std::string name, std::function<void(Window&)> apply) {
    return setter(
        std::move(name),
        [apply = std::move(apply)](Window& w, const Invocation&) -> std::expected<void, std::string> {
            apply(w);
            return {};
        });
}

ShellCommand constant(std::string name, json value) {
    // Every call answers the same captured value.
    return {std::move(name),
            [value = std::move(value)](const AppHandle&, const Invocation&) -> Reply { return value; }};
}

std::vector<ShellCommand> app_commands(const Identity& id, const std::optional<std::string>& bundle) {
    // bundle_type answers null when no bundle is given.
    return {constant("app|version", id.version), constant("app|name", id.product_name),
            constant("app|identifier", id.identifier), constant("app|bundle_type", bundle ? json(*bundle) : json()),
            constant("app|shell_version", std::string(k_shell_version))};
}

std::vector<ShellCommand> event_commands(EventListeners& listeners) {
    // The handlers keep a reference to listeners, so it must outlive them. Listeners are recorded
    // under the caller's window label, never under a "label" argument.
    auto listen = [&listeners](bool add) {
        return [&listeners, add](const AppHandle&, const Invocation& call) -> Reply {
            auto event = arg<std::string>(call, "event");
            if (!event) return std::unexpected(event.error());
            // The id must be a number that rounds into long long; the page API sends whole numbers
            // from its own counter.
            auto id = integer_arg<long long>(call, "id");
            if (!id) return std::unexpected(id.error());
            if (add)
                listeners.add(call.window, std::move(*event), *id);
            else
                listeners.remove(call.window, *event, *id);
            return nullptr;
        };
    };
    // With to_target false the event goes out through app.emit; with true it goes only to the
    // window named by "target".
    auto emit = [](bool to_target) {
        return [to_target](const AppHandle& app, const Invocation& call) -> Reply {
            auto event = arg<std::string>(call, "event");
            if (!event) return std::unexpected(event.error());
            // arg has already succeeded, so args is an object here; a missing payload becomes
            // null.
            json payload = call.args.value("payload", json(nullptr));
            if (!to_target) {
                app.emit(*event, std::move(payload));
                return nullptr;
            }
            // emit_to needs a "target" string, and a failure from app.emit_to is passed back to
            // the page.
            auto label = arg<std::string>(call, "target");
            if (!label) return std::unexpected(label.error());
            if (auto sent = app.emit_to(*label, std::move(*event), std::move(payload)); !sent)
                return std::unexpected(sent.error());
            return nullptr;
        };
    };
    return {{"event|listen", listen(true)},
            {"event|unlisten", listen(false)},
            {"event|emit", emit(false)},
            {"event|emit_to", emit(true)}};
}

std::vector<ShellCommand> window_getters() {
    auto state_flag = [](GdkWindowState flag) {
        // True when the window's current state includes the given flag.
        return [flag](Window& w) -> json { return (window_state(w) & flag) != 0; };
    };
    return {
        {"window|labels",
         [](const AppHandle& app, const Invocation&) -> Reply {
             // Labels come in the order app.windows gives them.
             json labels = json::array();
             for (Window* w : app.windows()) labels.push_back(w->label());
             return labels;
         }},
        getter("window|inner_position", [](Window& w) { return position_json(w.inner()); }),
        getter("window|outer_position", [](Window& w) { return position_json(w.outer()); }),
        getter("window|inner_size", [](Window& w) { return size_json(w.inner()); }),
        getter("window|outer_size", [](Window& w) { return size_json(w.outer()); }),
        getter("window|scale_factor", [](Window& w) -> json { return w.scale_factor(); }),
        getter("window|title",
               [](Window& w) -> json {
                   const char* title = gtk_window_get_title(w.gtk());
                   // A window with no title answers an empty string, not null.
                   return title != nullptr ? title : "";
               }),
        getter("window|theme",
               [](Window&) -> json {
                   // Reads the global GTK dark-theme preference, not anything of this window,
                   // though the target must still exist.
                   gboolean dark = FALSE;
                   g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                                nullptr);
                   return dark ? "dark" : "light";
               }),
        getter("window|current_monitor", [](Window& w) { return monitor_json(w.monitor()); }),
        {"window|primary_monitor",
         [](const AppHandle&, const Invocation&) -> Reply {
             GdkMonitor* primary = gdk_display_get_primary_monitor(display());
             // Without a primary monitor the first one stands in; with no monitors at all the
             // answer is null.
             if (primary == nullptr && gdk_display_get_n_monitors(display()) > 0)
                 primary = gdk_display_get_monitor(display(), 0);
             return primary != nullptr ? monitor_json(to_monitor(primary)) : json(nullptr);
         }},
        {"window|available_monitors",
         [](const AppHandle&, const Invocation&) -> Reply { return all_monitors(); }},
        {"window|monitor_from_point",
         [](const AppHandle&, const Invocation& call) -> Reply {
             auto x = arg<double>(call, "x");
             if (!x) return std::unexpected(x.error());
             auto y = arg<double>(call, "y");
             if (!y) return std::unexpected(y.error());
             // The point is compared against each monitor's geometry in the display's index order,
             // and the first hit wins.
             for (int i = 0; i < gdk_display_get_n_monitors(display()); ++i) {
                 Monitor m = to_monitor(gdk_display_get_monitor(display(), i));
                 const Rect& g = m.geometry;
                 // Bounds are half-open, so with monitors at x 0 to 1920 and 1920 to 3840, x =
                 // 1920 picks the second. A point on no monitor answers null.
                 if (*x >= g.x && *x < g.x + g.width && *y >= g.y && *y < g.y + g.height)
                     return monitor_json(m);
             }
             return nullptr;
         }},
        {"window|cursor_position",
         [](const AppHandle&, const Invocation&) -> Reply {
             int x = 0, y = 0;
             gdk_device_get_position(pointer(), nullptr, &x, &y);  // logical
             GdkMonitor* monitor = gdk_display_get_monitor_at_point(display(), x, y);
             // The position is multiplied by the scale of the monitor under it, or by 1 when none
             // is found: (100, 50) on a scale-2 monitor answers (200, 100).
             const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
             return json{{"x", x * scale}, {"y", y * scale}};
         }},
        getter("window|is_focused", [](Window& w) -> json { return gtk_window_is_active(w.gtk()) != FALSE; }),
        getter("window|is_visible",
               [](Window& w) -> json { return gtk_widget_get_visible(GTK_WIDGET(w.gtk())) != FALSE; }),
        getter("window|is_decorated",
               [](Window& w) -> json { return gtk_window_get_decorated(w.gtk()) != FALSE; }),
        getter("window|is_resizable",
               [](Window& w) -> json { return gtk_window_get_resizable(w.gtk()) != FALSE; }),
        getter("window|is_maximizable", [](Window& w) -> json { return w.maximizable(); }),
        getter("window|is_minimizable", [](Window& w) -> json { return w.minimizable(); }),
        getter("window|is_closable",
               [](Window& w) -> json { return gtk_window_get_deletable(w.gtk()) != FALSE; }),
        getter("window|is_enabled",
               [](Window& w) -> json { return gtk_widget_get_sensitive(GTK_WIDGET(w.gtk())) != FALSE; }),
        getter("window|is_maximized", state_flag(GDK_WINDOW_STATE_MAXIMIZED)),
        getter("window|is_minimized", state_flag(GDK_WINDOW_STATE_ICONIFIED)),
        getter("window|is_always_on_top", state_flag(GDK_WINDOW_STATE_ABOVE)),
        getter("window|is_fullscreen", state_flag(GDK_WINDOW_STATE_FULLSCREEN)),
        simple("window|start_dragging",
               [](Window& w) {
                   int x = 0, y = 0;
                   // Starts a move drag with button 1 from the pointer's current position.
                   gdk_device_get_position(pointer(), nullptr, &x, &y);
                   gtk_window_begin_move_drag(w.gtk(), 1, x, y, GDK_CURRENT_TIME);
               }),
        simple("window|internal_toggle_maximize",
               [](Window& w) {
                   // Flips between maximized and restored according to the current state flag.
                   if (window_state(w) & GDK_WINDOW_STATE_MAXIMIZED)
                       gtk_window_unmaximize(w.gtk());
                   else
                       gtk_window_maximize(w.gtk());
               }),
    };
}

std::vector<ShellCommand> window_setters() {
    // Two whole logical-pixel numbers under the given keys.
    auto pair_setter = [](std::string name, const char* first, const char* second,
                          std::function<void(Window&, int, int)> apply) {
        // Both keys must hold numbers that round into int; the first failure is answered and
        // nothing is applied.
        return setter(std::move(name),
                      [=](Window& w, const Invocation& call) -> std::expected<void, std::string> {
                          auto a = integer_arg<int>(call, first);
                          if (!a) return std::unexpected(a.error());
                          auto b = integer_arg<int>(call, second);
                          if (!b) return std::unexpected(b.error());
                          apply(w, *a, *b);
                          return {};
                      });
    };
    return {
        simple("window|center",
               [](Window& w) {
                   auto monitor = w.monitor();
                   // Without a monitor the window stays where it is, and the call still answers
                   // null.
                   if (!monitor) return;
                   const double scale = monitor->scale_factor;
                   Rect outer = w.outer();
                   const Rect& area = monitor->work_area;
                   // The work area and outer size are physical, so the centred position is divided
                   // by the scale to give logical pixels: a work area at x 0 that is 3840 wide, a
                   // window 1600 wide and scale 2 give x = (0 + 1120) / 2 = 560.
                   w.move_logical(static_cast<int>((area.x + (area.width - outer.width) / 2) / scale),
                                  static_cast<int>((area.y + (area.height - outer.height) / 2) / scale));
               }),
        flag_setter("window|set_always_on_top",
                    [](Window& w, bool on) { gtk_window_set_keep_above(w.gtk(), on); }),
        simple("window|set_focus", [](Window& w) { w.present(); }),
        flag_setter("window|set_fullscreen",
                    [](Window& w, bool on) {
                        if (on)
                            gtk_window_fullscreen(w.gtk());
                        else
                            gtk_window_unfullscreen(w.gtk());
                    }),
        setter("window|set_min_size",
               [](Window& w, const Invocation& call) -> std::expected<void, std::string> {
                   // Same missing-key message that arg gives.
                   if (!call.args.is_object() || !call.args.contains("size"))
                       return std::unexpected(
                           fmt::format("command {} missing required key size", call.command));
                   const json& size = call.args["size"];
                   // An explicit null clears the minimum size; a missing key is an error rather
                   // than a clear.
                   if (size.is_null()) {
                       w.set_min_size(std::nullopt);
                       return {};
                   }
                   // Anything other than null or an object with both keys, such as [800, 600], is
                   // refused.
                   if (!size.is_object() || !size.contains("width") || !size.contains("height"))
                       return std::unexpected(
                           invalid(call, "size", "expected null or an object with width and height"));
                   // Errors for width and height both name the key "size".
                   auto width = integer_of<int>(size["width"], call, "size");
                   if (!width) return std::unexpected(width.error());
                   auto height = integer_of<int>(size["height"], call, "size");
                   if (!height) return std::unexpected(height.error());
                   w.set_min_size(Size{*width, *height});
                   return {};
               }),
        flag_setter("window|set_minimizable", [](Window& w, bool on) { w.set_minimizable(on); }),
        pair_setter("window|set_position", "x", "y",
                    [](Window& w, int x, int y) { w.move_logical(x, y); }),
        flag_setter("window|set_resizable",
                    [](Window& w, bool on) { w.set_resizable(on); }),
        pair_setter("window|set_size", "width", "height",
                    [](Window& w, int width, int height) { w.resize_logical(width, height); }),
        simple("window|unminimize", [](Window& w) { gtk_window_deiconify(w.gtk()); }),
        simple("window|close", [](Window& w) { gtk_window_close(w.gtk()); }),
        simple("window|hide", [](Window& w) { gtk_widget_hide(GTK_WIDGET(w.gtk())); }),
        simple("window|show", [](Window& w) { w.show(); }),
        flag_setter("window|set_ignore_cursor_events",
                    [](Window& w, bool on) { w.set_ignore_cursor_events(on); }),
    };
}

std::vector<ShellCommand> webview_commands() {
    return {
        {"webview|list",
         [](const AppHandle& app, const Invocation&) -> Reply {
             json list = json::array();
             for (Window* w : app.windows()) {
                 GtkAllocation a{};
                 // The allocation is in logical pixels and is scaled by the window's factor into
                 // physical pixels, as the units above require. Each window gives one entry whose
                 // label and windowLabel are both the window's label.
                 gtk_widget_get_allocation(GTK_WIDGET(w->webview()), &a);
                 const double scale = w->scale_factor();
                 list.push_back({{"label", w->label()},
                                 {"windowLabel", w->label()},
                                 {"x", a.x * scale},
                                 {"y", a.y * scale},
                                 {"width", a.width * scale},
                                 {"height", a.height * scale}});
             }
             return list;
         }},
        simple("webview|internal_toggle_devtools", [](Window& w) { w.toggle_devtools(); }),
    };
}

} // namespace

std::vector<ShellCommand> shell_commands(const Identity& identity,
                                         const std::optional<std::string>& bundle_type,
                                         EventListeners& listeners) {
    std::vector<ShellCommand> all;
    // Groups are appended in a fixed order: app, events, window getters, window setters, then web
    // views.
    for (auto group : {app_commands(identity, bundle_type), event_commands(listeners), window_getters(),
                       window_setters(), webview_commands()})
        for (auto& command : group) all.push_back(std::move(command));
    return all;
}

} // namespace webshell

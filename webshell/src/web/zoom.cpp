// Ctrl+=, Ctrl+- and Ctrl+0 zoom a window's page; the level of the windows
// the program names is kept in the settings file for the next start.

#include "web/zoom.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/gobject.hpp"
#include "web/zoom_keys.hpp"
#include "webshell/base/paths.hpp"
#include "webshell/log/log.hpp"
#include "webshell/web/settings_file.hpp"

namespace webshell {
namespace {

using log::k_shell_target;

std::filesystem::path settings_file(const ZoomSettings& zoom) {
    return settings_path(user_data_dir(), zoom.identifier);
}

void restore_zoom(const ZoomSettings& zoom, Window& window) {
    const auto file = settings_file(zoom);
    const auto ignored = [&](const std::string& reason) {
        log::write(log::Level::Warn, k_shell_target, "settings file {} ignored: {}", file.string(), reason);
    };
    auto settings = read_settings(file);
    if (!settings) return ignored(settings.error());
    auto level = kept_zoom(*settings, window.label());
    if (!level) return ignored(level.error());
    if (*level) webkit_web_view_set_zoom_level(window.webview(), **level);
}

void remember_zoom(const ZoomSettings& zoom, const std::string& label, double level) {
    const auto file = settings_file(zoom);
    // What cannot be read was already reported at start; it is replaced.
    auto settings = read_settings(file).value_or(nlohmann::json::object());
    if (auto written = write_settings(file, with_zoom(std::move(settings), label, level)); !written)
        log::write(log::Level::Warn, k_shell_target, "settings file {} not written: {}", file.string(),
                   written.error());
}

// The event's own key value, then the key's first two levels in the
// layout group in use.
std::vector<guint> key_values(GdkDisplay* display, const GdkEventKey& event) {
    std::vector<guint> keyvals{event.keyval};
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    GdkKeymapKey* keys = nullptr;
    guint* values = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keycode(keymap, event.hardware_keycode, &keys, &values, &count))
        return keyvals;
    for (int level : {0, 1})
        for (gint i = 0; i < count; ++i)
            if (keys[i].group == event.group && keys[i].level == level) keyvals.push_back(values[i]);
    g_free(keys);
    g_free(values);
    return keyvals;
}

// What a window's key handler holds.
struct ZoomKeys {
    Window& window;
    const ZoomSettings& zoom;
    bool remembered;
};

// Connected to the top-level window, so it runs before the page sees the
// key: a page cannot keep the user from zooming.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) noexcept {
    try {
        auto change = zoom_key(key_values(gtk_widget_get_display(widget), *event),
                               static_cast<GdkModifierType>(event->state));
        if (!change) return FALSE;
        const auto& keys = *static_cast<const ZoomKeys*>(data);
        WebKitWebView* view = keys.window.webview();
        const double before = webkit_web_view_get_zoom_level(view);
        const double after = zoomed(before, *change);
        if (after == before) return TRUE;
        webkit_web_view_set_zoom_level(view, after);
        if (keys.remembered) remember_zoom(keys.zoom, keys.window.label(), after);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

} // namespace

std::optional<ZoomChange> zoom_key(std::span<const guint> keyvals, GdkModifierType modifiers) {
    if ((modifiers & GDK_CONTROL_MASK) == 0) return std::nullopt;
    if ((modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0)
        return std::nullopt;
    for (guint keyval : keyvals) {
        switch (keyval) {
            case GDK_KEY_equal:
            case GDK_KEY_plus:
            case GDK_KEY_KP_Add:
                return ZoomChange::In;
            case GDK_KEY_minus:
            case GDK_KEY_KP_Subtract:
                return ZoomChange::Out;
            case GDK_KEY_0:
            case GDK_KEY_KP_0:
                return ZoomChange::Reset;
            default:
                break;
        }
    }
    return std::nullopt;
}

void attach_zoom(Window& window, const ZoomSettings& zoom) {
    const bool remembered = std::ranges::find(zoom.remembered, window.label()) != zoom.remembered.end();
    if (remembered) restore_zoom(zoom, window);
    if (zoom.keys)
        window.keep(connect(window.gtk(), "key-press-event", G_CALLBACK(on_key_press),
                            std::make_unique<ZoomKeys>(window, zoom, remembered)));
}

} // namespace webshell

// Keyboard focus stays in the page: Tab past its last control goes to its
// first, Shift+Tab past its first to its last. GTK alone would rest once
// on the web view with no element focused, a stop a screen reader reads
// as nothing.

#include <optional>
#include <utility>

#include "app/app_state.hpp"

namespace webshell {
namespace {

// The Tab key (with Shift, backwards) as the keyboard would send it.
void send_tab(GtkWidget* view, bool backwards) {
    GdkWindow* target = gtk_widget_get_window(view);
    if (target == nullptr) return;
    GdkDisplay* display = gdk_window_get_display(target);
    const guint keyval = backwards ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count);
    const guint16 code = count > 0 ? static_cast<guint16>(keys[0].keycode) : 23;
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = backwards ? GDK_SHIFT_MASK : 0;
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_widget_event(view, event);
        gdk_event_free(event);
    }
}

// The Tab key press GTK is handling now, if it is one from the keyboard.
std::optional<bool> keyboard_tab_backwards() {
    GdkEvent* event = gtk_get_current_event();
    if (event == nullptr) return std::nullopt;
    std::optional<bool> backwards;
    if (event->type == GDK_KEY_PRESS && !event->key.send_event &&
        (event->key.keyval == GDK_KEY_Tab || event->key.keyval == GDK_KEY_ISO_Left_Tab ||
         event->key.keyval == GDK_KEY_KP_Tab))
        backwards = event->key.keyval == GDK_KEY_ISO_Left_Tab || (event->key.state & GDK_SHIFT_MASK) != 0;
    gdk_event_free(event);
    return backwards;
}

gboolean on_window_focus(GtkWidget*, GtkDirectionType direction, gpointer data) noexcept {
    auto* window = static_cast<Window*>(data);
    GtkWidget* view = GTK_WIDGET(window->webview());
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
    // Entering the window from outside is GTK's as ever.
    if (!gtk_widget_has_focus(view)) return FALSE;
    // The page hands focus on when Tab leaves its end, and then GTK's own
    // binding for the key the page did not take asks again: the second,
    // with the key in hand, sends one Tab back in; the first and any for
    // a Tab of ours keep the focus where it is.
    const auto backwards = keyboard_tab_backwards();
    if (!backwards) return TRUE;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<GtkWidget*, bool>*>(data);
            if (gtk_widget_get_realized(pair->first)) send_tab(pair->first, pair->second);
            return G_SOURCE_REMOVE;
        },
        new std::pair<GtkWidget*, bool>(GTK_WIDGET(g_object_ref(view)), *backwards),
        [](gpointer data) {
            auto* pair = static_cast<std::pair<GtkWidget*, bool>*>(data);
            g_object_unref(pair->first);
            delete pair;
        });
    return TRUE;
}

} // namespace

void attach_focus_cycle(Window& window) {
    window.keep(connect(window.gtk(), "focus", G_CALLBACK(on_window_focus), &window));
}

} // namespace webshell

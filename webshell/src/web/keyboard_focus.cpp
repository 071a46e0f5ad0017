// The keyboard's ways round the program. Tab stays in the page: past its
// last control it goes to its first, Shift+Tab past its first to its last
// (GTK alone would rest once on the web view with no element focused, a
// stop a screen reader reads as nothing). F6 goes to the next of the
// program's panes, Shift+F6 to the one before, as in browsers.

#include "web/keyboard_focus.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "base/gobject.hpp"
#include "webshell/web/pane_order.hpp"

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
    const guint16 code = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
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

// Runs `work` on the view from the loop, at `priority`, if the view is
// still there then.
void later(WebKitWebView* view, gint priority, std::function<void(WebKitWebView*)> work) {
    struct Held {
        GRef<WebKitWebView> view;
        std::function<void(WebKitWebView*)> work;
    };
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            auto* held = static_cast<Held*>(data);
            held->work(held->view.get());
            return G_SOURCE_REMOVE;
        },
        new Held{GRef<WebKitWebView>::ref(view), std::move(work)},
        [](gpointer data) { delete static_cast<Held*>(data); });
}

// Set on the view from the Tab the shell sends until the user's next key:
// a page with nothing to focus hands that Tab on too, and gets no other.
constexpr const char* k_tab_sent = "webshell-focus-tab-sent";

// A key being handled now: GTK's own binding for a Tab the page did not take.
bool handling_a_key() {
    GdkEvent* event = gtk_get_current_event();
    const bool key = event != nullptr && (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE);
    if (event != nullptr) gdk_event_free(event);
    return key;
}

gboolean on_window_focus(GtkWidget*, GtkDirectionType direction, gpointer data) noexcept {
    auto* window = static_cast<Window*>(data);
    GtkWidget* view = GTK_WIDGET(window->webview());
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
    // Entering the window from outside is GTK's as ever.
    if (!gtk_widget_has_focus(view)) return FALSE;
    // The page hands the focus on when Tab leaves its end, by a word from
    // its process (no key is being handled then): one Tab goes back in, from
    // the other end. GTK's own binding for the key asks too; either way the
    // focus stays in the view.
    if (handling_a_key() || g_object_get_data(G_OBJECT(view), k_tab_sent) != nullptr) return TRUE;
    g_object_set_data(G_OBJECT(view), k_tab_sent, GINT_TO_POINTER(1));
    later(window->webview(), G_PRIORITY_DEFAULT,
          [backwards = direction == GTK_DIR_TAB_BACKWARD](WebKitWebView* view) {
              if (gtk_widget_get_realized(GTK_WIDGET(view))) send_tab(GTK_WIDGET(view), backwards);
          });
    return TRUE;
}

gboolean on_user_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    if (!event->send_event)
        g_object_set_data(G_OBJECT(static_cast<Window*>(data)->webview()), k_tab_sent, nullptr);
    return FALSE;
}

// A window that gets the focus back (the overlay closed, back from the
// browser) tells assistive technology only that its web view has it; the
// page's own focused control is then told again, so that is what is read.
constexpr std::string_view k_announce_focused_control = R"(
(() => {
  const focused = document.activeElement;
  if (!focused || focused === document.body || focused === document.documentElement) return;
  // Taken away and given back in two turns: in one, nothing has changed to tell.
  focused.blur();
  requestAnimationFrame(() => { if (document.activeElement === document.body) focused.focus({ preventScroll: true }); });
})();
)";

// The script world of the shell's focus work: the page's scripts can
// neither see nor change it.
constexpr const char* k_focus_world = "webshell-keyboard-focus";

// Runs `script` in the page apart from its own scripts, once GTK has told
// assistive technology of the focus change it is making: GTK tells it from
// an idle callback, and what the page tells must come after.
void run_after_focus_news(WebKitWebView* view, std::string_view script) {
    later(view, G_PRIORITY_LOW, [script](WebKitWebView* view) {
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                            k_focus_world, nullptr, nullptr, nullptr, nullptr);
    });
}

gboolean on_window_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) noexcept {
    run_after_focus_news(static_cast<Window*>(data)->webview(), k_announce_focused_control);
    return FALSE;
}

// A pane arrived at by F6 starts at its first control, whatever was
// focused in it before.
constexpr std::string_view k_focus_first_control = R"(
(() => {
  const first = [...document.querySelectorAll("*")].find((e) =>
    e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible");
  if (first) first.focus();
})();
)";
// What a pane's F6 handler holds.
struct PaneKeys {
    Window& window;
    const std::vector<std::string>& cycle;
    const Windows& windows;
};

void focus_pane(const std::vector<std::string>& cycle, Window& pane, guint32 time) {
    gtk_window_present_with_time(pane.gtk(), time);
    gtk_widget_grab_focus(GTK_WIDGET(pane.webview()));
    // The first pane is the lesson: its page keeps the control it had.
    if (pane.label() == cycle.front()) return;
    run_after_focus_news(pane.webview(), k_focus_first_control);
}

// On the top-level window, before the page sees the key.
gboolean on_pane_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    if (event->keyval != GDK_KEY_F6) return FALSE;
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if ((modifiers & ~GDK_SHIFT_MASK) != 0) return FALSE;
    const auto& keys = *static_cast<const PaneKeys*>(data);
    const auto next =
        next_pane(keys.cycle, keys.window.label(), modifiers == GDK_SHIFT_MASK, [&](std::string_view label) {
            Window* pane = find_window(keys.windows, label);
            if (pane == nullptr) return false;
            GtkWindow* gtk = pane->gtk();
            return gtk_widget_get_mapped(GTK_WIDGET(gtk)) && gtk_window_get_accept_focus(gtk);
        });
    if (!next) return TRUE;
    focus_pane(keys.cycle, *find_window(keys.windows, *next), event->time);
    return TRUE;
}

} // namespace

void attach_keyboard_focus(Window& window, const std::vector<std::string>& pane_cycle,
                           const Windows& windows) {
    window.keep(connect(window.gtk(), "focus", G_CALLBACK(on_window_focus), &window));
    window.keep(connect(window.gtk(), "key-press-event", G_CALLBACK(on_user_key), &window));
    window.keep(connect(window.gtk(), "focus-in-event", G_CALLBACK(on_window_focus_in), &window));
    if (std::find(pane_cycle.begin(), pane_cycle.end(), window.label()) != pane_cycle.end())
        window.keep(connect(window.gtk(), "key-press-event", G_CALLBACK(on_pane_key),
                            std::make_unique<PaneKeys>(window, pane_cycle, windows)));
}

} // namespace webshell

/*
 * Carries out through Xlib the X11 requests the header declares, on the X display behind GDK. Each
 * function first checks that the display or window is an X11 one, so other backends get a neutral
 * result or no effect. refuse_focus_offers rewrites a window's WM_PROTOCOLS list.
 * watch_configure_serials installs a GDK filter that writes into a counter the caller owns, which
 * can then be compared with values from last_request_serial.
 */
#include "app/x11.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

namespace webshell {

guint32 last_user_time(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    // GDK tracks the timestamp of the last user event on the X display; elsewhere only the event
    // being handled right now, if there is one, gives a time.
    if (GDK_IS_X11_DISPLAY(display)) return gdk_x11_display_get_user_time(display);
    return gtk_get_current_event_time();
}

void refuse_focus_offers(GdkWindow* window) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
    Display* x = GDK_WINDOW_XDISPLAY(window);
    const ::Window id = GDK_WINDOW_XID(window);
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(x, id, &protocols, &count) == 0) return;
    const Atom take_focus = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "WM_TAKE_FOCUS");
    // std::remove packs the atoms other than WM_TAKE_FOCUS to the front and returns the new end,
    // so only the shorter count is written back; a list without WM_TAKE_FOCUS is written back
    // unchanged.
    Atom* kept = std::remove(protocols, protocols + count, take_focus);
    XSetWMProtocols(x, id, protocols, static_cast<int>(kept - protocols));
    XFree(protocols);
}

bool on_x11(GtkWidget* widget) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}

unsigned long last_request_serial(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display)) return 0;
    // XNextRequest gives the serial the next request will get, so one less is the last request
    // already sent.
    return XNextRequest(GDK_DISPLAY_XDISPLAY(display)) - 1;
}

namespace {

GdkFilterReturn keep_configure_serial(GdkXEvent* native, GdkEvent*, gpointer serial) noexcept {
    const auto* event = static_cast<const XEvent*>(native);
    // Only records the serial; GDK_FILTER_CONTINUE lets GDK go on to handle the event as usual.
    if (event->type == ConfigureNotify) *static_cast<unsigned long*>(serial) = event->xconfigure.serial;
    return GDK_FILTER_CONTINUE;
}

} // namespace

void watch_configure_serials(GdkWindow* window, unsigned long* serial) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
    gdk_window_add_filter(window, keep_configure_serial, serial);
}

bool x_display_opens(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return false;
    // A probe only: the connection is closed at once and nothing is kept.
    XCloseDisplay(display);
    return true;
}

} // namespace webshell

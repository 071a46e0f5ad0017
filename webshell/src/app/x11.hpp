#pragma once
// What the program asks of X11 beyond what GTK 3 offers. Xlib's names stay
// in the source file.

#include <gtk/gtk.h>

#include <string>

namespace webshell {

// The time of the user's last key or click, which the window manager
// judges a window the program shows or raises by: GNOME's refuses the
// focus to a window shown without it, stacks it under the focused one and
// announces it as demanding attention. A command arrives through the page
// with no event of its own: on X11 GDK keeps the time of the last one.
guint32 last_user_time(GtkWidget* widget);

// GDK offers every X11 window the focus through WM_TAKE_FOCUS, whatever
// its input hint says, so the window manager counts a window that is
// never focused as one refused the focus. Takes the offer away again;
// call once the window is realized.
void refuse_focus_offers(GdkWindow* window);

// Whether the widget's display is an X11 one.
bool on_x11(GtkWidget* widget);

// The serial number of the last request the program sent on the widget's
// display; 0 off X11. A report X makes after carrying out that request
// carries one at least as high. Read after sending: Xlib counts what went
// through XCB only when it sends itself.
unsigned long last_request_serial(GtkWidget* widget);

// Keeps `*serial` at the serial number of the last ConfigureNotify X
// delivered for `window`, before GDK turns it into a configure event
// (which leaves it out). For as long as the window exists.
void watch_configure_serials(GdkWindow* window, unsigned long* serial);

// Whether an X display can be opened now (a Wayland session's XWayland
// may be named and not be there).
bool x_display_opens(const std::string& name);

} // namespace webshell

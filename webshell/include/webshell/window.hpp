#pragma once
// A top-level window holding one web view. GTK thread only.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/config.hpp"

namespace webshell {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A monitor as the shell reports it, in physical pixels.
struct Monitor {
    std::optional<std::string> name;
    Rect geometry;
    Rect work_area;
    double scale_factor = 1;
};

class Window {
public:
    Window(const WindowConfig& config, GtkWindow* window, WebKitWebView* view);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    GtkWindow* gtk() const { return m_window; }
    WebKitWebView* webview() const { return m_view; }

    std::string url() const;
    void navigate(const std::string& url);
    // While a page is loading, scripts wait for it to finish loading, so
    // they reach the page rather than the one being left.
    void eval(const std::string& script);
    void flush_scripts();

    double scale_factor() const;
    Rect inner() const;  // client area, physical pixels
    Rect outer() const;  // with the frame, physical pixels
    std::optional<Monitor> monitor() const;

    bool maximizable() const { return m_maximizable; }
    bool minimizable() const { return m_minimizable; }
    void set_minimizable(bool minimizable);
    void set_min_size(std::optional<Size> size);
    void set_ignore_cursor_events(bool ignore);
    void toggle_devtools();
    // Minimise and maximise as allowed; needs a realized window.
    void apply_wm_functions();

private:
    std::string m_label;
    GtkWindow* m_window;  // owned by GTK's toplevel list; destroyed by the registry
    WebKitWebView* m_view;
    std::vector<std::string> m_pending_scripts;
    std::optional<Size> m_min_size;
    std::optional<Size> m_max_size;
    bool m_maximizable;
    bool m_minimizable;
};

Monitor to_monitor(GdkMonitor* monitor);

} // namespace webshell

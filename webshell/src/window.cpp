/*
 * Builds and drives the program's top-level windows, each a GTK window holding one WebKit view.
 * create_window makes both and records the Window in the shared AppState under its label and in
 * the window order; a destroy handler removes those records and reports the event. Window methods
 * report geometry in physical pixels by scaling GTK's logical ones. They keep window-manager
 * functions and size hints in step with the stored settings, and hold back scripts while a page
 * loads, running them once it finishes.
 */
#include <cmath>

#include <fmt/format.h>

#include "app_state.hpp"

namespace webshell {
namespace {

// Rounds to the nearest pixel: 101 logical pixels at scale 1.5 are 151.5, which lround makes 152.
int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

Rect physical(const GdkRectangle& r, double scale) {
    return {physical(r.x, scale), physical(r.y, scale), physical(r.width, scale), physical(r.height, scale)};
}

// A URL starting with "/" is put under localhost on the internal scheme; anything else, including
// an empty string, is passed through unchanged.
std::string page_address(std::string_view url) {
    // A bare path names a page of the internal scheme.
    if (!url.empty() && url.front() == '/') return fmt::format("{}://localhost{}", k_local_scheme, url);
    return std::string(url);
}

// The window manager's functions can only be set on a realized window.
void on_realize(GtkWidget*, gpointer data) noexcept { static_cast<Window*>(data)->apply_wm_functions(); }

// Scripts that eval held back while the page loaded run when it finishes; other load events leave
// them queued.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Window*>(data)->flush_scripts();
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace

// Geometry and work area are scaled by the monitor's own integer scale factor; a monitor with no
// model leaves the name untouched.
Monitor to_monitor(GdkMonitor* monitor) {
    Monitor record;
    if (const char* model = gdk_monitor_get_model(monitor)) record.name = model;
    record.scale_factor = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    record.geometry = physical(geometry, record.scale_factor);
    record.work_area = physical(work_area, record.scale_factor);
    return record;
}

// The size hints are applied at once, but the window-manager functions wait for realize, since the
// GDK window does not exist yet. Both handlers get this pointer and nothing here disconnects them,
// so they rely on the Window staying alive while the window and view can emit.
Window::Window(const WindowConfig& config, GtkWindow* window, WebKitWebView* view)
    : m_label(config.label), m_window(window), m_view(view), m_min_size(config.min_size),
      m_max_size(config.max_size), m_maximizable(config.maximizable), m_minimizable(config.minimizable) {
    set_min_size(m_min_size);
    g_signal_connect(m_window, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
}

// Gives an empty string when the view has no URI yet.
std::string Window::url() const {
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri != nullptr ? uri : "";
}

void Window::navigate(const std::string& url) { webkit_web_view_load_uri(m_view, page_address(url).c_str()); }

// While the view is loading, the script is queued rather than run, and flush_scripts runs the
// queue in order when the load finishes.
void Window::eval(const std::string& script) {
    if (webkit_web_view_is_loading(m_view))
        m_pending_scripts.push_back(script);
    else
        evaluate(m_view, script);
}

void Window::flush_scripts() {
    // The queue is taken out and left empty before any script runs, so anything eval queues later
    // starts a fresh queue.
    for (const auto& script : std::exchange(m_pending_scripts, {})) evaluate(m_view, script);
}

double Window::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }

// The size is GTK's logical client size; the origin comes from the GDK window and stays at 0,0
// when the window is not realized.
Rect Window::inner() const {
    GdkRectangle r{};
    gtk_window_get_size(m_window, &r.width, &r.height);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window))) gdk_window_get_origin(gdk, &r.x, &r.y);
    return physical(r, scale_factor());
}

// Frame extents include the window manager's decorations; when the window is not realized, only
// the client size is known, at 0,0.
Rect Window::outer() const {
    GdkRectangle r{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window)))
        gdk_window_get_frame_extents(gdk, &r);
    else
        gtk_window_get_size(m_window, &r.width, &r.height);
    return physical(r, scale_factor());
}

// Gives none when the window is not realized or GDK finds no monitor for it.
std::optional<Monitor> Window::monitor() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (gdk == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(m_window)), gdk);
    if (monitor == nullptr) return std::nullopt;
    return to_monitor(monitor);
}

// Takes effect at once on a realized window; otherwise apply_wm_functions returns early and
// on_realize applies the stored flag later.
void Window::set_minimizable(bool minimizable) {
    m_minimizable = minimizable;
    apply_wm_functions();
}

// The configured maximum is passed on every call along with the minimum, so changing the minimum
// keeps it; nullopt drops only the minimum hint.
void Window::set_min_size(std::optional<Size> size) {
    m_min_size = size;
    GdkGeometry hints{};
    int mask = 0;
    if (m_min_size) {
        hints.min_width = m_min_size->width;
        hints.min_height = m_min_size->height;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (m_max_size) {
        hints.max_width = m_max_size->width;
        hints.max_height = m_max_size->height;
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

// An empty input shape lets pointer events pass through the window, and a null region restores the
// default. Before the window is realized the call does nothing and is not remembered.
void Window::set_ignore_cursor_events(bool ignore) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (gdk == nullptr) return;
    if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

// Developer extras are turned on first so the inspector can open. An inspector that already has
// its own web view is open and gets closed; otherwise it is shown.
void Window::toggle_devtools() {
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr)
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

// Move, resize and close are always allowed; minimize and maximize follow the stored flags.
void Window::apply_wm_functions() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (gdk == nullptr) return;  // applied when realized
    int functions = GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE;
    if (m_minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (m_maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

namespace {

// Owned by the destroy connection and deleted by its destroy-notify. It keeps a copy of the label,
// because on_destroy erases the Window itself.
struct DestroyContext {
    AppState* state;
    std::string label;
};

// Drops the label's listeners, its entry in the window order and the Window, whose unique_ptr is
// destroyed by the erase. Only then is the event reported, with a handle locked from state.self.
void on_destroy(GtkWidget*, gpointer data) noexcept {
    auto* context = static_cast<DestroyContext*>(data);
    AppState& state = *context->state;
    state.listeners.erase(context->label);
    std::erase(state.window_order, context->label);
    state.windows.erase(context->label);
    if (state.on_event) state.on_event(AppHandle(state.self.lock()), RunEvent::WindowDestroyed);
}

} // namespace

// Fails only when the label is taken, since the label is the key for state.windows,
// state.listeners and window_order.
std::expected<Window*, std::string> create_window(AppState& state, const AppHandle& app,
                                                   const WindowConfig& config) {
    if (state.windows.contains(config.label))
        return std::unexpected(fmt::format("a window labelled {} already exists", config.label));

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, state.gtk_app);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.size.width, config.size.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    // One setting, skip_taskbar, hides the window from both the taskbar and the pager.
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    // Transparency uses an RGBA visual when the screen offers one and marks the window
    // app-paintable; the view's background is cleared below as well.
    if (config.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window)))
            gtk_widget_set_visual(GTK_WIDGET(window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    // Each window gets its own content manager, which is handed to attach_bridge, while every view
    // shares the default web context.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
                                              "web-context", webkit_web_context_get_default(), nullptr));
    g_object_unref(manager);  // the view holds it
    if (config.user_agent)
        webkit_settings_set_user_agent(webkit_web_view_get_settings(view), config.user_agent->c_str());
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // The Window is stored before the destroy handler and the bridge are attached, so it is
    // already in state.windows when either can run.
    auto owned = std::make_unique<Window>(config, window, view);
    Window* raw = owned.get();
    state.windows.emplace(config.label, std::move(owned));
    state.window_order.push_back(config.label);
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new DestroyContext{&state, config.label},
                          [](gpointer data, GClosure*) { delete static_cast<DestroyContext*>(data); },
                          GConnectFlags{});
    attach_bridge(state, app, *raw, manager);

    // Loading starts before the window is shown. When visible is off, only the view is marked
    // shown, so a later show of the window displays it together with its page.
    raw->navigate(config.url);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
    else gtk_widget_show(GTK_WIDGET(view));
    return raw;
}

} // namespace webshell

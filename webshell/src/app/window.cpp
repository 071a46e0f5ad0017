#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.hpp"
#include "app/x11.hpp"
#include "base/gobject.hpp"
#include "webshell/base/random.hpp"
#include "webshell/base/url.hpp"
#include "webshell/process/process_service.hpp"
#include "webshell/web/navigation.hpp"
#include "webshell/log/log.hpp"

namespace webshell {
namespace {

using log::k_shell_target;

int physical(int logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

Rect physical(const GdkRectangle& r, double scale) {
    return {physical(r.x, scale), physical(r.y, scale), physical(r.width, scale), physical(r.height, scale)};
}

std::string page_address(std::string_view url) {
    // A bare path names a page of the internal scheme.
    if (!url.empty() && url.front() == '/') return fmt::format("{}://{}{}", k_local_scheme, k_local_host, url);
    return std::string(url);
}

// Any address of the internal scheme, whatever host it names.
bool is_internal_scheme(std::string_view url) {
    auto origin = origin_of(url);
    return origin && origin->scheme == k_local_scheme;
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void on_realize(GtkWidget*, gpointer data) noexcept {
    static_cast<Window*>(data)->on_realized();
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept {
    static_cast<Window*>(data)->on_configured(*event);
    return FALSE;
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    static_cast<Window*>(data)->on_mapped();
    return FALSE;
}

gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    static_cast<Window*>(data)->on_unmapped();
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
    static_cast<Window*>(data)->on_state_changed(event->changed_mask);
    return FALSE;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) noexcept {
    static_cast<Window*>(data)->on_drawn();
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    static_cast<Window*>(data)->on_load_changed(event);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
    auto* window = static_cast<Window*>(data);
    try {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // The one place WebKit says which frame a load is for.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (window->allows_top_level_response(uri != nullptr ? uri : "")) return FALSE;
        } else {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string uri = raw != nullptr ? raw : "";
            // A redirect carries the click of the navigation it came from;
            // where it leads, the user did not choose.
            const bool gesture = webkit_navigation_action_is_user_gesture(action) &&
                                 !webkit_navigation_action_is_redirect(action);
            const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                     ? window->allows_new_window(uri, gesture)
                                     : window->allows_navigation(uri, gesture);
            if (allowed) return FALSE;
        }
    } catch (...) {
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open asks for a view here, without a policy decision first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
    try {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        static_cast<Window*>(data)->allows_new_window(uri != nullptr ? uri : "",
                                                      webkit_navigation_action_is_user_gesture(action));
    } catch (...) {
    }
    return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) noexcept {
    try {
        return static_cast<Window*>(data)->top_level_load_failed(uri != nullptr ? uri : "") ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer window) noexcept {
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri)
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        g_strfreev(uris);
    }
    // GTK finishes the drop itself (GTK_DEST_DEFAULT_DROP).
    try {
        if (!paths.empty()) static_cast<Window*>(window)->on_files_dropped(std::move(paths), x, y);
    } catch (...) {
    }
}

void on_destroy(GtkWidget*, gpointer data) noexcept {
    auto* window = static_cast<Window*>(data);
    AppState& state = window->state();
    const std::string label = window->label();
    window->detach();
    auto found = state.windows.find(label);
    if (found == state.windows.end()) return;
    // Freed once GTK is done destroying its widgets, on this thread.
    std::shared_ptr<Window> last(found->second.release());
    state.windows.erase(found);
    state.listeners.erase(label);
    std::erase(state.window_order, label);
    AppHandle app(state.self.lock());
    app.on_main([last] {});
    if (state.on_event) state.on_event(app, RunEvent::WindowDestroyed);
}

} // namespace

struct Window::Objects {
    GRef<GtkWindow> window;
    GRef<WebKitWebView> view;
    GRef<WebKitUserContentManager> manager;
    std::vector<SignalConnection> connections; // disconnected before the references go
};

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

Window::Window(AppState& state, const WindowConfig& config, GtkWindow* window, WebKitWebView* view,
               WebKitUserContentManager* manager, std::string secret)
    : m_state(state),
      m_label(config.label),
      m_objects(std::make_unique<Objects>()),
      m_secret(std::move(secret)),
      m_min_size(config.min_size),
      m_max_size(config.max_size),
      m_maximizable(config.maximizable),
      m_minimizable(config.minimizable),
      m_focus_once_drawn(config.focusable && !config.focus),
      m_comes_up_unfocused(config.focusable && !config.focus),
      m_never_focused(!config.focusable) {
    m_objects->window = GRef<GtkWindow>::ref(window);
    m_objects->view = GRef<WebKitWebView>::ref(view);
    m_objects->manager = GRef<WebKitUserContentManager>::ref(manager);
    set_min_size(m_min_size);
    keep(connect(window, "realize", G_CALLBACK(on_realize), this));
    keep(connect(window, "destroy", G_CALLBACK(on_destroy), this));
    keep(connect(window, "configure-event", G_CALLBACK(on_configure), this));
    keep(connect(window, "map-event", G_CALLBACK(on_map_event), this));
    keep(connect(window, "unmap-event", G_CALLBACK(on_unmap_event), this));
    keep(connect(window, "window-state-event", G_CALLBACK(on_window_state), this));
    if (m_focus_once_drawn) keep(connect(window, "draw", G_CALLBACK(on_draw), this));
    keep(connect(view, "load-changed", G_CALLBACK(webshell::on_load_changed), this));
    keep(connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this));
    keep(connect(view, "load-failed", G_CALLBACK(on_load_failed), this));
    keep(connect(view, "create", G_CALLBACK(on_create), this));
    if (config.file_drop) {
        // Files dropped on the window are the shell's: WebKit would
        // otherwise navigate to them and the page would be gone.
        gtk_drag_dest_unset(GTK_WIDGET(view));
        gtk_drag_dest_set(GTK_WIDGET(window), GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_dest_add_uri_targets(GTK_WIDGET(window));
        keep(connect(window, "drag-data-received", G_CALLBACK(on_drag_data_received), this));
    }
}

Window::~Window() {
    detach();
}

GtkWindow* Window::gtk() const {
    return m_objects->window.get();
}
WebKitWebView* Window::webview() const {
    return m_objects->view.get();
}
WebKitUserContentManager* Window::content_manager() const {
    return m_objects->manager.get();
}

void Window::keep(SignalConnection connection) {
    m_objects->connections.push_back(std::move(connection));
}

void Window::connect_view(const char* signal, GCallback handler) {
    keep(connect(webview(), signal, handler, this));
}

void Window::detach() {
    m_objects->connections.clear();
    m_pending_scripts.clear();
}

std::string Window::url() const {
    const char* uri = webkit_web_view_get_uri(webview());
    return uri != nullptr ? uri : "";
}

void Window::navigate(const std::string& url) {
    const std::string address = page_address(url);
    m_shell_address = address;
    if (is_internal_scheme(address)) m_shell_navigation = parse_url(address).value_or(address);
    // Where the shell sends a window, its pages belong.
    if (auto origin = origin_of(address); origin && !origin->host.empty() && !in_scope(m_scope, address))
        m_scope.push_back(std::move(*origin));
    webkit_web_view_load_uri(webview(), address.c_str());
}

bool Window::scoped() const {
    return m_state.config.open_web.scoped_navigation;
}

bool Window::allows_navigation(const std::string& uri, bool user_gesture) {
    if (is_internal_scheme(uri)) {
        if (m_shell_navigation && *m_shell_navigation == parse_url(uri).value_or(uri)) {
            m_shell_navigation.reset();
            return true;
        }
        // The internal pages may move among themselves; no other page may
        // bring a window there, nor anything to another host of the scheme.
        if (is_local_page(uri) && is_local_page(m_committed_url)) return true;
        log::write(log::Level::Warn, k_shell_target, "window {}: a page's navigation to {} was refused", m_label,
                   uri);
        return false;
    }
    if (!scoped() || in_scope(m_scope, uri)) return true;
    if (never_loads_in_a_frame(uri)) {
        carry_out(judge_top_level(m_scope, uri, user_gesture), uri);
        return false;
    }
    // WebKit does not say here whether the top-level document or a frame
    // asks. Frames may go anywhere; the top-level document's load is
    // judged when it starts (on_load_changed), with what is known now.
    m_out_of_scope.emplace_back(uri, judge_top_level(m_scope, uri, user_gesture));
    m_settled_uri.clear();
    if (m_out_of_scope.size() > 64) m_out_of_scope.erase(m_out_of_scope.begin());
    return true;
}

bool Window::allows_new_window(const std::string& uri, bool user_gesture) {
    if (!scoped()) return true; // WebKit's default: no window is made
    carry_out(judge_new_window(uri, user_gesture), uri, true);
    return false;
}

bool Window::allows_top_level_response(const std::string& uri) {
    if (!scoped() || is_local_page(uri) || in_scope(m_scope, uri)) return true;
    // Refusing the response ends only that load: the page that is there,
    // its requests and frames go on.
    settle_out_of_scope(uri);
    return false;
}

void Window::judge_top_level_load() {
    if (!scoped()) return;
    // WebKit may report the start before the address it starts for: the
    // decision waits for an event that names it. Acting now spares the
    // user the wait for the other site's answer; the load itself is
    // refused when that answer (or its failure) comes.
    const std::string uri = url();
    auto found = std::find_if(m_out_of_scope.rbegin(), m_out_of_scope.rend(),
                              [&](const auto& entry) { return entry.first == uri; });
    if (found != m_out_of_scope.rend()) settle_out_of_scope(uri);
}

bool Window::top_level_load_failed(const std::string& uri) {
    if (!scoped() || is_local_page(uri) || in_scope(m_scope, uri)) return false;
    // Refused or failed out of scope: the page that is there stays, with
    // no error page in its place.
    settle_out_of_scope(uri);
    return true;
}

void Window::settle_out_of_scope(const std::string& uri) {
    if (m_settled_uri == uri) return; // carried out once already
    auto found = std::find_if(m_out_of_scope.rbegin(), m_out_of_scope.rend(),
                              [&](const auto& entry) { return entry.first == uri; });
    const NavigationAction action = found != m_out_of_scope.rend() ? found->second : NavigationAction::Refuse;
    m_out_of_scope.clear();
    m_settled_uri = uri;
    carry_out(action, uri);
}

void Window::carry_out(NavigationAction action, const std::string& uri, bool new_window) {
    if (action == NavigationAction::Load) return;
    // Addresses may carry codes and tokens in their query: the log gets
    // them without it.
    std::string shown = without_query(uri).value_or(uri.substr(0, uri.find_first_of("?#")));
    if (action == NavigationAction::OpenOutside) {
        open_with_default_program(uri, [shown](std::expected<void, std::string> opened) {
            if (opened)
                log::write(log::Level::Info, k_shell_target, "[navigation] opened {} in the default program", shown);
            else
                log::write(log::Level::Warn, k_shell_target, "[navigation] could not open {} in the default program: {}",
                           shown, opened.error());
        });
        return;
    }
    log::write(log::Level::Warn, k_shell_target, "[navigation] window {}: {} to {} refused: {}", m_label,
               new_window ? "a new window" : "a navigation", shown,
               opens_outside(uri) ? "the user did not ask for it" : "only web, mail and phone addresses open outside");
}

void Window::on_load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
        judge_top_level_load();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        m_committed_url = url();
        m_out_of_scope.clear();
        ++m_documents;
        m_document_loading = true;
        // The listeners, and the scripts queued for it, belonged to the
        // document that is gone.
        m_state.listeners.erase(m_label);
        std::erase_if(m_pending_scripts, [&](const auto& queued) { return queued.first != m_documents; });
    } else if (event == WEBKIT_LOAD_FINISHED) {
        m_document_loading = false;
        flush_scripts();
    }
}

void Window::eval(const std::string& script) {
    // A document that is still loading gets its scripts once it has
    // loaded; before the first document, they are for that one. While
    // another page loads, the document that is there is still the one
    // meant: it runs the script now.
    if (m_documents == 0 || m_document_loading)
        m_pending_scripts.emplace_back(std::max<std::uint64_t>(m_documents, 1), script);
    else
        evaluate(webview(), script);
}

void Window::flush_scripts() {
    // A load that ended before committing (replaced, failed) leaves the
    // scripts for the document still to come.
    std::erase_if(m_pending_scripts, [&](const auto& queued) {
        if (queued.first > m_documents) return false;
        if (queued.first == m_documents) evaluate(webview(), queued.second);
        return true;
    });
}

void Window::dispatch(const std::string& script) {
    // Only a document that asked to listen gets events, and it has its page
    // API from its start: no need to wait for every frame to finish loading.
    if (m_documents > 0)
        evaluate(webview(), script);
    else
        eval(script);
}

void Window::on_files_dropped(std::vector<std::string> paths, int x, int y) {
    const double scale = scale_factor();
    nlohmann::json payload = {{"paths", std::move(paths)},
                              {"position", {{"x", physical(x, scale)}, {"y", physical(y, scale)}}}};
    AppHandle(m_state.self.lock()).emit_to(m_label, std::string(k_drop_event), std::move(payload));
}

double Window::scale_factor() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(gtk()));
}

std::pair<GdkRectangle, GdkRectangle> Window::client_and_frame() const {
    GdkRectangle client{};
    gtk_window_get_size(gtk(), &client.width, &client.height);
    GdkRectangle frame = client;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk()))) {
        gdk_window_get_origin(gdk, &client.x, &client.y);
        gdk_window_get_frame_extents(gdk, &frame);
        // Until the window manager has framed a new window, GDK has no real
        // extents for it: the window is then its own outer edge.
        if (frame.width < client.width || frame.height < client.height) frame = client;
    }
    // What is asked and not yet done: a move places the frame's corner, a
    // resize sizes the client, and the frame keeps its borders around it.
    const Rect asked = m_asked.apply({frame.x, frame.y, client.width, client.height});
    const int left = client.x - frame.x, top = client.y - frame.y;
    frame.width += asked.width - client.width;
    frame.height += asked.height - client.height;
    frame.x = asked.x;
    frame.y = asked.y;
    client = {asked.x + left, asked.y + top, asked.width, asked.height};
    return {client, frame};
}

Rect Window::inner() const {
    return physical(client_and_frame().first, scale_factor());
}

Rect Window::outer() const {
    return physical(client_and_frame().second, scale_factor());
}

std::optional<Monitor> Window::monitor() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk()));
    std::vector<Monitor> monitors;
    std::vector<Rect> areas;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        monitors.push_back(to_monitor(gdk_display_get_monitor(display, i)));
        areas.push_back(monitors.back().geometry);
    }
    auto found = monitor_for(outer(), areas);
    if (!found) return std::nullopt;
    return monitors[*found];
}

void Window::set_minimizable(bool minimizable) {
    m_minimizable = minimizable;
    apply_wm_functions();
}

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
    gtk_window_set_geometry_hints(gtk(), nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

void Window::set_ignore_cursor_events(bool ignore) {
    m_ignore_cursor_events = ignore;
    apply_input_shape();
}

void Window::on_realized() {
    apply_wm_functions();
    watch_configure_serials(gtk_widget_get_window(GTK_WIDGET(gtk())), &m_configure_serial);
    // Reports are told apart from answers by their serial numbers, which
    // only X has.
    if (on_x11(GTK_WIDGET(gtk()))) m_asked.order_by_serials();
    if (m_never_focused) refuse_focus_offers(gtk_widget_get_window(GTK_WIDGET(gtk())));
}

void Window::show() {
    GtkWidget* widget = GTK_WIDGET(gtk());
    if (gtk_widget_get_visible(widget)) return;
    // Told by GDK not to take the focus when it maps: it takes it later.
    if (m_comes_up_unfocused) return gtk_widget_show(widget);
    // Hidden, this only shows it, with the time of the user's last action.
    gtk_window_present_with_time(gtk(), last_user_time(widget));
}

void Window::present() {
    gtk_window_present_with_time(gtk(), last_user_time(GTK_WIDGET(gtk())));
}

void Window::on_drawn() {
    // A window that came up without taking the focus may take it from now on.
    if (!std::exchange(m_focus_once_drawn, false)) return;
    gtk_window_set_accept_focus(gtk(), TRUE);
}

void Window::on_configured(const GdkEventConfigure& event) {
    if (!m_asked.position() && !m_asked.size()) return;
    GdkRectangle frame{event.x, event.y, 0, 0};
    if (m_asked.position()) gdk_window_get_frame_extents(event.window, &frame);
    m_asked.configured({event.x, event.y}, {frame.x, frame.y}, {event.width, event.height}, m_configure_serial);
}

void Window::on_mapped() {
    // A window hidden while the window manager was still mapping it is
    // reported mapped all the same, and GTK takes it back at once.
    if (!gtk_widget_get_mapped(GTK_WIDGET(gtk()))) return;
    m_on_screen = true;
    m_asked.shown();
    // A request made while the window was hidden may have been dropped
    // (GTK 3.24 forgets a move made on a window hidden right after being
    // shown), and under X only a request made on the screen is answered:
    // once it is on the screen, ask again.
    if (const auto at = m_asked.position()) move_logical(at->x, at->y);
    if (const auto size = m_asked.size()) {
        gtk_window_resize(gtk(), size->width, size->height);
        ask_size_now(*size);
    }
    for (auto& work : std::exchange(m_once_mapped, {})) work();
}

void Window::on_unmapped() {
    m_on_screen = false;
    m_asked.hidden();
}

void Window::once_mapped(std::function<void()> work) {
    if (m_on_screen) return work();
    m_once_mapped.push_back(std::move(work));
}

void Window::ask_size_now(Size size) {
    // GTK would send a resize with its next layout, and a report of the
    // window manager's in between would be taken for its answer: on the
    // screen, it goes now.
    if (m_on_screen) gtk_container_check_resize(GTK_CONTAINER(gtk()));
    m_asked.ask_size(size, last_request_serial(GTK_WIDGET(gtk())));
}

void Window::on_state_changed(GdkWindowState changed) {
    // Maximised, fullscreen or tiled, the window manager decides where it is.
    constexpr int placed_by_manager = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                      GDK_WINDOW_STATE_TILED;
    if ((changed & placed_by_manager) != 0) m_asked.forget();
}

void Window::move_to(int x, int y) {
    const double scale = scale_factor();
    move_logical(static_cast<int>(std::lround(x / scale)), static_cast<int>(std::lround(y / scale)));
}

void Window::move_logical(int x, int y) {
    // On the screen GTK sends the move at once.
    gtk_window_move(gtk(), x, y);
    m_asked.ask_position({x, y}, last_request_serial(GTK_WIDGET(gtk())));
}

void Window::resize_to(int width, int height) {
    // GTK needs at least one pixel; X11 sizes end at 32767.
    const auto logical = [scale = scale_factor()](int length) {
        return static_cast<int>(std::clamp<long>(std::lround(length / scale), 1, 32767));
    };
    resize_logical(logical(width), logical(height));
}

void Window::resize_logical(int width, int height) {
    // A window that the user may not resize takes its size from its size
    // request; its default size only counts while it is no smaller than
    // what GTK gives any top-level window (200 pixels).
    if (width <= 0 || height <= 0) return; // GTK refuses it
    if (!gtk_window_get_resizable(gtk())) {
        gtk_widget_set_size_request(GTK_WIDGET(gtk()), width, height);
    } else {
        // GTK keeps a resizable window within its size limits.
        if (m_min_size) width = std::max(width, m_min_size->width), height = std::max(height, m_min_size->height);
        if (m_max_size) width = std::min(width, m_max_size->width), height = std::min(height, m_max_size->height);
    }
    gtk_window_resize(gtk(), width, height);
    ask_size_now({width, height});
}

void Window::set_resizable(bool resizable) {
    int width = 0, height = 0;
    gtk_window_get_size(gtk(), &width, &height);
    gtk_window_set_resizable(gtk(), resizable);
    // See resize_logical: a fixed size lives in the size request.
    if (resizable)
        gtk_widget_set_size_request(GTK_WIDGET(gtk()), -1, -1);
    else
        gtk_widget_set_size_request(GTK_WIDGET(gtk()), width, height);
}

void Window::apply_input_shape() {
    // GTK keeps a widget's input shape and applies it again whenever the
    // window is realized, so this holds before the window exists too.
    if (m_ignore_cursor_events) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(gtk()), empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(gtk()), nullptr);
    }
}

void Window::toggle_devtools() {
    WebKitSettings* settings = webkit_web_view_get_settings(webview());
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview());
    if (webkit_web_inspector_get_web_view(inspector) != nullptr)
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

void Window::apply_wm_functions() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk()));
    if (gdk == nullptr) return; // applied when realized
    int functions = GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE;
    if (m_minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (m_maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

std::expected<Window*, std::string> create_window(AppState& state, const WindowConfig& config) {
    if (state.windows.contains(config.label))
        return std::unexpected(fmt::format("a window labelled {} already exists", config.label));
    Window* parent = nullptr;
    if (config.parent) {
        auto found = state.windows.find(*config.parent);
        if (found == state.windows.end())
            return std::unexpected(fmt::format("window {} not found", *config.parent));
        parent = found->second.get();
    }
    auto secret = random_hex(16);
    if (!secret) return std::unexpected(fmt::format("no random secret for the page API: {}", secret.error()));

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, state.gtk_app);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.size.width, config.size.height);
    if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(window), config.size.width, config.size.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    // Not focused at first: accept-focus comes on once drawn (see Window).
    gtk_window_set_accept_focus(window, config.focus && config.focusable);
    gtk_window_set_focus_on_map(window, config.focus && config.focusable);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    // The first window ends the launcher's startup notification when it shows.
    if (state.startup_id) gtk_window_set_startup_id(window, std::exchange(state.startup_id, std::nullopt)->c_str());
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (parent != nullptr) gtk_window_set_transient_for(window, parent->gtk());

    if (config.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window)))
            gtk_widget_set_visual(GTK_WIDGET(window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager.get(),
                                              "web-context", state.web_context.get(), "is-controlled-by-automation",
                                              static_cast<gboolean>(state.automation), nullptr));
    if (config.user_agent)
        webkit_settings_set_user_agent(webkit_web_view_get_settings(view), config.user_agent->c_str());
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto owned = std::make_unique<Window>(state, config, window, view, manager.get(), std::move(*secret));
    Window* raw = owned.get();
    if (config.position)
        raw->move_logical(static_cast<int>(std::lround(config.position->x)),
                          static_cast<int>(std::lround(config.position->y)));
    state.windows.emplace(config.label, std::move(owned));
    state.window_order.push_back(config.label);
    attach_window_parts(state, *raw);

    raw->navigate(config.url);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    gtk_widget_show(GTK_WIDGET(view));
    if (config.visible) raw->show();
    return raw;
}

} // namespace webshell

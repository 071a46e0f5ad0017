#pragma once
// A top-level window holding one web view. GTK thread only.
//
// Units: positions and sizes that the shell reports are physical pixels
// (logical pixels times the scale factor); the window setters take logical
// pixels, as GTK and the page's CSS do.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webshell/app/config.hpp"
#include "webshell/app/placement.hpp"
#include "webshell/base/url.hpp"
#include "webshell/web/navigation.hpp"

namespace webshell {

struct AppState;
class SignalConnection;

// A monitor as the shell reports it, in physical pixels.
struct Monitor {
    std::optional<std::string> name;
    Rect geometry;
    Rect work_area;
    double scale_factor = 1;
};

class Window {
public:
    // Takes a reference to each object; they are released with the Window.
    Window(AppState& state, const WindowConfig& config, GtkWindow* window, WebKitWebView* view,
           WebKitUserContentManager* manager, std::string secret);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    AppState& state() const { return m_state; }
    GtkWindow* gtk() const;
    WebKitWebView* webview() const;
    WebKitUserContentManager* content_manager() const;

    // The live address: during a load, the one being loaded.
    std::string url() const;
    // The address of the document that is there now (set when a load
    // commits): what the grants judge.
    const std::string& committed_url() const { return m_committed_url; }
    // Known only to the page API of this window's top-level documents.
    const std::string& secret() const { return m_secret; }

    // The shell's own navigation; the only way to the internal page scheme
    // from a page of another origin.
    void navigate(const std::string& url);
    // A script reaches the document that is there when it is asked for:
    // while that document is still loading it waits until it has loaded,
    // and it is dropped if another document comes first.
    void eval(const std::string& script);
    // An event to the page's listeners: to the committed document at once.
    void dispatch(const std::string& script);
    // Where the shell last sent the window.
    const std::string& shell_address() const { return m_shell_address; }

    double scale_factor() const;
    // Physical pixels. While the window manager has not yet carried out a
    // move or resize the shell asked for, they say where the window was
    // asked to be, not where X still has it.
    Rect inner() const; // client area
    Rect outer() const; // with the frame
    // The monitor the window's outer rectangle is on (most of it).
    std::optional<Monitor> monitor() const;

    // Shown or raised with the time of the user's last click or key the
    // program saw (what ran the command): so that the window manager
    // neither refuses it the focus it is to get nor announces it.
    void show();
    void present();
    // Runs `work` once the window manager has mapped the window: at once
    // when it is on the screen.
    void once_mapped(std::function<void()> work);
    bool on_screen() const { return m_on_screen; }

    // Placement in physical pixels, converted with the window's scale factor.
    void move_to(int x, int y);
    void move_logical(int x, int y);
    void resize_to(int width, int height);
    void resize_logical(int width, int height);
    void set_resizable(bool resizable);

    bool maximizable() const { return m_maximizable; }
    bool minimizable() const { return m_minimizable; }
    void set_minimizable(bool minimizable);
    void set_min_size(std::optional<Size> size); // logical pixels
    // Kept and applied again whenever the window is realized.
    void set_ignore_cursor_events(bool ignore);
    void toggle_devtools();

    // Keeps a handler connected for as long as the window lives.
    void keep(SignalConnection connection);
    // Connects a handler of the web view's signal whose user data is this
    // window, for as long as the window lives.
    void connect_view(const char* signal, GCallback handler);
    // The window is being destroyed: no handler of ours runs from now on.
    void detach();

    // Signal entry points.
    void on_realized();
    void on_drawn();
    void on_configured(const GdkEventConfigure& event);
    void on_mapped();
    void on_unmapped();
    void on_state_changed(GdkWindowState changed);
    void on_load_changed(WebKitLoadEvent event);
    bool allows_navigation(const std::string& uri, bool user_gesture);
    bool allows_new_window(const std::string& uri, bool user_gesture);
    bool allows_top_level_response(const std::string& uri);
    // True when the failure is of a load out of scope, which leaves no
    // error page: the page that is there stays.
    bool top_level_load_failed(const std::string& uri);
    void on_files_dropped(std::vector<std::string> paths, int x, int y);

private:
    struct Objects;
    void apply_wm_functions();
    // Asks for the size GTK was just given, sent to X now when on the screen.
    void ask_size_now(Size size);
    // The client and frame rectangles in logical pixels, with what is asked.
    std::pair<GdkRectangle, GdkRectangle> client_and_frame() const;
    void apply_input_shape();
    void flush_scripts();
    bool scoped() const;
    // A top-level load has started (or was redirected): out of scope, it stops.
    void judge_top_level_load();
    void carry_out(NavigationAction action, const std::string& uri, bool new_window = false);
    // The top-level load to `uri` is out of scope: what was decided for it
    // is carried out, once.
    void settle_out_of_scope(const std::string& uri);

    AppState& m_state;
    std::string m_label;
    std::unique_ptr<Objects> m_objects;
    std::string m_secret;
    std::string m_committed_url;
    std::optional<std::string> m_shell_navigation;
    // The origins this window's pages belong to: where the shell sent it.
    std::vector<Origin> m_scope;
    // Navigations out of scope allowed for a frame, with what they get if
    // the top-level document turns out to be the one that asked.
    std::vector<std::pair<std::string, NavigationAction>> m_out_of_scope;
    std::string m_settled_uri;
    std::string m_shell_address;
    // Each with the number of the document it is meant for.
    std::vector<std::pair<std::uint64_t, std::string>> m_pending_scripts;
    std::uint64_t m_documents = 0; // committed so far
    bool m_document_loading = false;
    std::optional<Size> m_min_size;
    std::optional<Size> m_max_size;
    bool m_maximizable;
    bool m_minimizable;
    bool m_ignore_cursor_events = false;
    bool m_focus_once_drawn = false;
    std::vector<std::function<void()>> m_once_mapped;
    bool m_on_screen = false; // mapped by the window manager
    bool m_comes_up_unfocused;
    bool m_never_focused;
    // Logical pixels; see outer().
    AskedGeometry m_asked;
    // Of the last configure report X sent, which GDK's event leaves out.
    AskedGeometry::Serial m_configure_serial = 0;
};

Monitor to_monitor(GdkMonitor* monitor);

} // namespace webshell

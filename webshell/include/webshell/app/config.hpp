#pragma once
// The shell's static configuration, fixed when the program is built.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app/placement.hpp"
#include "webshell/bridge/acl.hpp"

namespace webshell {

// The shell's own version, as pages and the release server see it.
inline constexpr std::string_view k_shell_version = "0.1.0";

struct Identity {
    std::string product_name;
    std::string identifier;
    std::string version;
};

// Logical pixels; fractions are rounded when the window is placed.
struct Point {
    double x = 0;
    double y = 0;
};

struct WindowConfig {
    std::string label;
    std::string url; // a path such as "/" is a page of the internal scheme
    std::string title;
    std::optional<std::string> user_agent;
    Size size{800, 600};
    std::optional<Point> position; // logical; the window manager's choice when unset
    // A window to stay in front of (window managers keep it above that one).
    std::optional<std::string> parent;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    bool create = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;     // takes the keyboard focus when it comes up
    bool focusable = true; // may take it at all; if not focused, once first drawn
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    // Files dropped on the window go to the page as an event, not to WebKit.
    bool file_drop = true;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::vector<std::string> external_bins;
    std::string dev_url;
    std::string page_dir;
};

// How the shell's windows treat the open web. Off by default: a program
// turns on what it wants.
struct OpenWebConfig {
    // A window's pages stay within the origins the shell itself navigated
    // it to (and the internal pages): a top-level navigation elsewhere, or a
    // request for a new window, goes to the desktop's default program when
    // the user asked for it by a gesture, and is refused otherwise.
    bool scoped_navigation = false;
    // Downloads go to the user's download folder, never overwriting, and
    // the page that started one hears how it goes.
    bool downloads = false;
    // A page whose web process ends abnormally is loaded again; when it ends
    // again within a minute, the window shows this page instead (a path of
    // the internal scheme). Unset: crashed pages are left as they are.
    std::optional<std::string> crashed_page;
    // Ctrl+= (Ctrl++, keypad +), Ctrl+- and Ctrl+0 zoom the focused page.
    bool zoom_keys = false;
    // Windows whose zoom level is kept for the next start.
    std::vector<std::string> remembered_zoom;
    // Spell checking in editable fields: the languages of the user's locale
    // and these, where a dictionary is installed.
    bool spell_checking = false;
    std::vector<std::string> spelling_languages;
};

// The web processes every window's pages run in.
struct WebProcessConfig {
    // Confined by WebKit's bubblewrap sandbox, where bubblewrap works here.
    bool sandbox = false;
    // Above this a web process is ended (WebKit's memory-pressure limit);
    // unset: WebKit's default, which never ends one.
    std::optional<unsigned> memory_limit_mb;
};

struct Config {
    Identity identity;
    std::vector<WindowConfig> windows;
    OpenWebConfig open_web;
    WebProcessConfig web_process;
    // Window labels F6 goes round (Shift+F6 backwards), skipping those not
    // shown or not taking focus; the first keeps its page's focused control,
    // the others start at their first control.
    std::vector<std::string> pane_cycle;
    BundleConfig bundle;
    nlohmann::json services = nlohmann::json::object(); // service name -> its section
    std::vector<Grant> grants;
};

} // namespace webshell

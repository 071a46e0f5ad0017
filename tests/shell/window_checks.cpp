// Window behaviour checked in the X server itself, at a scale factor of 2:
// the units of the window commands, their argument names and errors,
// click-through set before a window is realized, events to a window that
// does not exist, and a window destroyed in the middle of a load (run under
// AddressSanitizer, a handler left behind would touch freed memory).
// Needs a display; prints each check and exits non-zero on a failure.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "test_pages.hpp"
#include "webshell/app/app.hpp"

namespace {

using nlohmann::json;
using webshell::AppHandle;

// Raised by every failed check; finish turns it into the exit status, so one failure anywhere
// makes the run exit 1 while later checks still run and print.
int g_failures = 0;

// Prints one line per check and only counts a failure, never stops the run; a step that must end
// the run calls finish itself, as the timeout in tick does.
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++g_failures;
}

// Steps run in order on the GTK loop; each waits (polling) until its
// condition holds, at most 5 s.
struct Step {
    std::string name;
    std::function<void()> act;
    // The default condition holds at once, so a step without one advances on the same tick its
    // action ran, and the next step acts on the following tick.
    std::function<bool()> until = [] { return true; };
};

std::vector<Step> g_steps;
// Index of the step now running; equal to g_steps.size() once all are done.
std::size_t g_next = 0;
// Whether the current step's action has already run; cleared when the step advances so each action
// runs exactly once.
bool g_acted = false;
// Monotonic time in microseconds at which the current step acted; its 5 s timeout counts from
// there, not from when the step was reached.
gint64 g_started = 0;

// _Exit skips destructors and stdio flushing, so stdout is flushed by hand or the printed check
// lines could be lost when output is piped.
void finish() {
    std::fflush(stdout);
    std::_Exit(g_failures == 0 ? 0 : 1);
}

// Runs every 20 ms on the GTK loop: act once, then poll the condition on this and later ticks. A
// step whose condition first holds 3 s after acting passes; one still false after 5 s is reported
// as timed out and ends the run.
gboolean tick(gpointer) {
    // finish does not return, so the index below is never one past the end.
    if (g_next == g_steps.size()) finish();
    Step& step = g_steps[g_next];
    if (!g_acted) {
        step.act();
        g_acted = true;
        g_started = g_get_monotonic_time();
    }
    if (step.until()) {
        ++g_next;
        g_acted = false;
    } else if (g_get_monotonic_time() - g_started > 5 * G_USEC_PER_SEC) {
        check(false, step.name + ": timed out");
        finish();
    }
    return G_SOURCE_CONTINUE;
}

// Sends a command as the main window at the app origin, so the main window's grants decide it.
// Only an answer delivered before dispatch returns is seen; otherwise the caller gets the error
// "no answer".
webshell::Reply call(const AppHandle& app, webshell::AppState& state, std::string command, json args) {
    std::optional<webshell::Reply> answer;
    webshell::dispatch(state.registry, state.config.grants, app,
                       {std::move(command), std::move(args), "main", "app://localhost/"},
                       [&](webshell::Reply reply) { answer = std::move(reply); });
    return answer.value_or(std::unexpected(std::string("no answer")));
}

// The client window's size as the X server has it.
std::pair<int, int> x_size(webshell::Window& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk()));
    XWindowAttributes attributes{};
    XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes);
    return {attributes.width, attributes.height};
}

// Counts the rectangles of the X input shape: 0 means no point takes input, that is,
// click-through; -1 when the window is not realized and has no X window yet.
int input_rectangles(webshell::Window& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk()));
    if (gdk == nullptr) return -1;
    int count = 0, ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count;
}

// The title repeats the label; every test window loads the blank page at "/" with a 300 by 200
// size.
webshell::WindowConfig window_config(std::string label, bool visible) {
    webshell::WindowConfig config;
    config.label = std::move(label);
    config.url = "/";
    config.title = config.label;
    config.size = {300, 200};
    config.visible = visible;
    return config;
}

// Set in main after the build and before run, since setup reads it through a reference that must
// stay valid while the steps run.
std::shared_ptr<webshell::AppState> g_state;

// What GTK-thread work posted before the windows existed found when it ran.
std::vector<std::string> g_early;
// Set first thing in setup, so work that reads it can tell whether setup had run yet.
bool g_setup_ran = false;

// Posts GTK-thread work before any window exists, once from this hook and once from another
// thread; each records whether the main window and setup were there when it ran. The join makes
// the two posts happen in a known order, hook first.
std::expected<void, std::string> before_windows(const AppHandle& app) {
    const auto note = [app](std::string name) {
        app.on_main([app, name] {
            g_early.push_back(name + (app.window("main") != nullptr && g_setup_ran ? ": after" : ": before"));
        });
    };
    note("from the hook");
    std::thread(note, "from another thread").join();
    return {};
}

// Builds the whole step list, then starts the 20 ms timer; no step runs until the loop turns after
// setup returns.
std::expected<void, std::string> setup(const AppHandle& app) {
    g_setup_ran = true;
    webshell::AppState& state = *g_state;
    const auto main = [app] { return app.window("main"); };

    g_steps.push_back({"work posted before the windows runs after them and the setup, in order", [] {},
                       [] {
                           // Not done until both early posts have run.
                           if (g_early.size() < 2) return false;
                           check(g_early == std::vector<std::string>{"from the hook: after", "from another thread: after"},
                                 "early work: " + g_early.front() + ", " + g_early.back());
                           return true;
                       }});

    g_steps.push_back({"main is mapped", [] {},
                       [main] { return main() && gtk_widget_get_mapped(GTK_WIDGET(main()->gtk())); }});

    // Arguments, as a table: names, ranges, types.
    g_steps.push_back(
        {"setters decode their arguments", [app, &state] {
             // A case without an error must succeed; one with an error must fail with exactly that
             // text.
             struct Case {
                 const char* command;
                 json args;
                 std::optional<std::string> error;
             };
             const Case cases[] = {
                 {"window|set_position", {{"x", 10}, {"y", 20}}, std::nullopt},
                 {"window|set_position",
                  {{"width", 10}, {"height", 20}},
                  "command window|set_position missing required key x"},
                 {"window|set_position", {{"x", 10}}, "command window|set_position missing required key y"},
                 {"window|set_size",
                  {{"width", 1e300}, {"height", 10}},
                  "invalid args `width` for command `window|set_size`: 1e+300 is out of range"},
                 {"window|set_size",
                  {{"width", 100}, {"height", -3e10}},
                  "invalid args `height` for command `window|set_size`: -30000000000.0 is out of range"},
                 {"window|set_size",
                  {{"width", "300"}, {"height", 10}},
                  "invalid args `width` for command `window|set_size`: expected a number, found string"},
                 {"window|set_min_size",
                  {{"size", {{"width", 100}, {"height", 1e300}}}},
                  "invalid args `size` for command `window|set_min_size`: 1e+300 is out of range"},
                 {"window|set_min_size", {{"size", nullptr}}, std::nullopt},
                 {"event|listen",
                  {{"event", "e"}, {"id", 1e300}},
                  "invalid args `id` for command `event|listen`: 1e+300 is out of range"},
                 {"event|emit_to", {{"event", "e"}, {"target", "nowhere"}}, "window nowhere not found"},
                 {"window|set_size", {{"width", 320.4}, {"height", 240.5}}, std::nullopt},
             };
             for (const Case& c : cases) {
                 webshell::Reply reply = call(app, state, c.command, c.args);
                 // A success is reduced to "ok" so the printed line shows either outcome.
                 const std::string got = reply ? "ok" : reply.error();
                 check(c.error ? got == *c.error : bool(reply),
                       std::string(c.command) + " " + c.args.dump() + " -> " + got);
             }
         }});

    // Setters take logical pixels, getters answer physical ones: at scale 2
    // the X server sees twice the size that was set.
    g_steps.push_back({"set_size is logical", [] {},
                       [main] {
                           // The last argument case set 320.4 by 240.5; rounded to whole logical
                           // pixels that is 320 by 241, doubled at scale 2 to 640 by 482.
                           return x_size(*main()) == std::pair{640, 482};
                       }});
    g_steps.push_back({"inner_size is physical", [app, &state] {
                           webshell::Reply reply = call(app, state, "window|inner_size", json::object());
                           check(reply && *reply == json{{"width", 640}, {"height", 482}},
                                 "inner_size at scale 2 -> " + (reply ? reply->dump() : reply.error()));
                           // The pointer where the X server has it, in the same physical pixels.
        GdkWindow* root = gdk_get_default_root_window();
        // Moves the pointer to 222,100 on the root window; XSync waits until the server has done
        // it, so the query below sees the new place.
        XWarpPointer(GDK_WINDOW_XDISPLAY(root), None, GDK_WINDOW_XID(root), 0, 0, 0, 0, 222, 100);
        XSync(GDK_WINDOW_XDISPLAY(root), False);
        webshell::Reply cursor = call(app, state, "window|cursor_position", json::object());
        check(cursor && *cursor == json{{"x", 222}, {"y", 100}}, "cursor_position -> " + (cursor ? cursor->dump() : cursor.error()));
        webshell::Reply scale = call(app, state, "window|scale_factor", json::object());
                           check(scale && *scale == 2,
                                 "scale_factor -> " + (scale ? scale->dump() : scale.error()));
                       }});

    // Click-through asked for before the window exists on the X server.
    g_steps.push_back({"click-through before realize",
                       [app] {
                           // Created hidden, so click-through is set while no X window exists and
                           // must be applied once it is realized.
                           auto hidden = app.create_window(window_config("hidden", false));
                           check(hidden.has_value(), "a hidden window is created");
                           check(!gtk_widget_get_realized(GTK_WIDGET((*hidden)->gtk())),
                                 "it is not realized yet");
                           (*hidden)->set_ignore_cursor_events(true);
                           gtk_widget_show(GTK_WIDGET((*hidden)->gtk()));
                       },
                       [app] {
                           // The next step inspects the X input shape, which exists only once the
                           // window is mapped.
                           auto* w = app.window("hidden");
                           return w && gtk_widget_get_mapped(GTK_WIDGET(w->gtk()));
                       }});
    g_steps.push_back({"input shape", [app] {
                           // Mapped with click-through on: the input shape is empty.
                           check(input_rectangles(*app.window("hidden")) == 0,
                                 "the X server has an empty input shape for it");
                           app.window("hidden")->set_ignore_cursor_events(false);
                           check(input_rectangles(*app.window("hidden")) > 0,
                                 "and a full one once click-through is off");
                       }});

    // A script reaches the document that is there when it is asked for.
    const auto title_of = [app](const char* label) -> std::string {
        auto* w = app.window(label);
        const char* title = w != nullptr ? webkit_web_view_get_title(w->webview()) : nullptr;
        return title != nullptr ? title : "";
    };
    // Builds a condition: the window exists, is not loading, and its committed URL is exactly the
    // given one.
    const auto loaded = [app](const char* label, const char* url) {
        return [app, label, url] {
            auto* w = app.window(label);
            return w && !webkit_web_view_is_loading(w->webview()) && w->committed_url() == url;
        };
    };
    g_steps.push_back({"a script before the first document",
                       [app] {
                           // The script is asked for right after creation, before the first
                           // document has committed.
                           auto early = app.create_window(window_config("scripts", true));
                           check(early.has_value(), "a window is created");
                           (*early)->eval("document.title = 'for the first document'");
                       },
                       loaded("scripts", "app://localhost/")});
    // A script's effect reaches the page after the load has finished: wait
    // for it, and a script that never runs times the step out.
    g_steps.push_back({"reaches that document", [] {},
                       [title_of] { return title_of("scripts") == "for the first document"; }});
    g_steps.push_back({"a script while the next page loads",
                       [app] {
                           webshell::Window* w = app.window("scripts");
                           // The script is asked for after the navigation starts, while the old
                           // page may still be shown.
                           w->navigate("/?next");
                           w->eval("document.title = 'meant for the page being left'");
                       },
                       loaded("scripts", "app://localhost/?next")});
    // Scripts reach a page in the order they were asked for: once a later
    // one has run, the one meant for the page that was left would have too.
    g_steps.push_back({"a later script for the next document",
                       [app] { app.window("scripts")->eval("document.title += '|later'"); },
                       [title_of] { return title_of("scripts").ends_with("|later"); }});
    g_steps.push_back({"never reaches the next document", [title_of] {
                           // The next page's own title is "blank"; a result of "blank|later" shows
                           // the earlier script went nowhere and the later one ran.
                           check(title_of("scripts") == "blank|later",
                                 "the next document keeps its own title (title " + title_of("scripts") + ")");
                       }});
    g_steps.push_back({"scripts window closed", [app] { gtk_widget_destroy(GTK_WIDGET(app.window("scripts")->gtk())); }});

    // Destroyed while its page loads: no handler of the window may run after.
    g_steps.push_back({"destroyed mid-load", [app] {
                           // Navigation to the slow page and a pending script leave work in flight
                           // when the window is destroyed right after.
                           auto doomed = app.create_window(window_config("doomed", true));
                           check(doomed.has_value(), "a window is created");
                           (*doomed)->navigate("/?slow");
                           (*doomed)->eval("1");
                           gtk_widget_destroy(GTK_WIDGET((*doomed)->gtk()));
                           check(app.window("doomed") == nullptr, "it is gone from the registry at once");
                       }});
    g_steps.push_back({"the label is free again",
                       [app] {
                           // The same label must be accepted again once the destroyed window has
                           // left the registry.
                           auto again = app.create_window(window_config("doomed", true));
                           check(again.has_value(), "a new window takes the label");
                       },
                       [app] {
                           auto* w = app.window("doomed");
                           return w && !webkit_web_view_is_loading(w->webview());
                       }});
    g_steps.push_back(
        {"and goes the same way", [app] { gtk_widget_destroy(GTK_WIDGET(app.window("doomed")->gtk())); }});
    // The static counter keeps counting across ticks: after about 20 ticks, some 400 ms, any
    // handler left behind by the destroyed windows would have had time to run.
    g_steps.push_back({"the loop runs on", [] {},
                       [] {
                           static int ticks = 0;
                           return ++ticks > 20;
                       }});
    // The timer never removes itself; the run ends only through finish.
    g_timeout_add(20, tick, nullptr);
    return {};
}

} // namespace

int main() {
    // Set before the app is built so every window comes up at the scale factor of 2 that the size
    // checks assume.
    setenv("GDK_SCALE", "2", 1);
    if (!use_fresh_user_dirs("window-checks")) return 2;

    webshell::Config config;
    config.identity = {"Checks", "window-checks", "1.0"};
    config.windows = {window_config("main", true)};
    // Grants the main window the default, event and main-window sets, which the commands sent
    // through call rely on.
    config.grants = {{{"main"}, true, {}, {"default", "event", "main-window"}}};
    webshell::Builder builder;
    builder.config(config).assets(blank::embedded_assets()).before_windows(before_windows).setup(setup);
    auto app = builder.build();
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 2;
    }
    // Must happen before run, because setup runs inside run and dereferences g_state.
    g_state = webshell::state_of(app->handle());
    // The event callback ignores everything; the exit status comes from finish in tick.
    app->run([](const AppHandle&, webshell::RunEvent) {});
}

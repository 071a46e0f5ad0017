#include "commands/dispatch.hpp"

#include <fmt/format.h>

#include <array>

#include "commands/command.hpp"
#include "commands/overlay_geometry.hpp"
#include "integrations/loopback.hpp"
#include "shell/config.hpp"
#include "shell/program_log.hpp"
#include "webshell/app/window.hpp"

namespace palavero::commands {
namespace {

using webshell::AppHandle;
using webshell::Reply;
using webshell::Window;

constexpr std::array k_overlay_labels = {k_canvas_label, k_bar_label, k_tools_label};

std::expected<Window*, std::string> calling_window(const AppHandle& app, const webshell::Invocation& call) {
    if (Window* window = app.window(call.window)) return window;
    return std::unexpected(fmt::format("window {} not found", call.window));
}

Area area_of(const webshell::Rect& r) {
    return {r.x, r.y, static_cast<std::uint32_t>(std::max(r.width, 0)),
            static_cast<std::uint32_t>(std::max(r.height, 0))};
}

std::optional<Area> work_area_of(const Window& window) {
    auto monitor = window.monitor();
    if (!monitor) return std::nullopt;
    return area_of(monitor->work_area);
}

void dock_panel(Window& window, Edge edge, const Area& work_area) {
    const webshell::Rect outer = window.outer();
    const Position at = dock(edge, work_area, {outer.width, outer.height});
    window.move_to(at.x, at.y);
}

webshell::WindowConfig overlay_window(std::string_view label, std::string_view lesson, std::string url, LogicalPoint at,
                                      double width, double height, bool focused, bool focusable) {
    webshell::WindowConfig config;
    config.label = label;
    config.url = std::move(url);
    config.title = "Annotation";
    config.position = webshell::Point{at.x, at.y};
    config.size = {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
    config.resizable = false;
    config.minimizable = false;
    config.maximizable = false;
    config.decorations = false;
    config.transparent = true;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.visible_on_all_workspaces = true;
    config.focus = focused;
    config.focusable = focusable;
    // The bar comes up once the canvas is on the screen: shown before it,
    // it takes the focus before the window manager has shown the canvas,
    // and GNOME then flags the canvas as demanding attention.
    config.visible = label != k_bar_label;
    // A click on the drawing raises the canvas; the panels must stay above
    // it. The canvas belongs to the lesson while the overlay comes up: the
    // window manager then counts the overlay as the lesson's own windows,
    // which come up on top and take the focus from it (GNOME stacks a
    // window that is not related to the focused one under it and announces
    // it as demanding attention).
    config.parent = std::string(label == k_canvas_label ? lesson : k_canvas_label);
    return config;
}

// The bar comes up and takes the focus once the canvas is on the screen.
void bring_up_bar_after(Window& canvas, const AppHandle& app) {
    canvas.once_mapped([app] {
        if (Window* bar = app.window(k_bar_label)) {
            bar->show();
            bar->present();
        }
    });
}

// Up and focused, the overlay no longer belongs to the lesson: it would be
// minimised with it. The panels are given to the canvas anew, or openbox
// loses them with the canvas's tie and raises the canvas over them.
void release_from_lesson(const AppHandle& app) {
    Window* canvas = app.window(k_canvas_label);
    if (canvas == nullptr) return;
    gtk_window_set_transient_for(canvas->gtk(), nullptr);
    for (auto label : {k_bar_label, k_tools_label})
        if (Window* panel = app.window(label)) {
            gtk_window_set_transient_for(panel->gtk(), nullptr);
            gtk_window_set_transient_for(panel->gtk(), canvas->gtk());
        }
}

// The overlay is open while its canvas window exists: show what is there.
void show_overlay(const AppHandle& app, Window& canvas) {
    for (auto label : {k_canvas_label, k_tools_label})
        if (Window* window = app.window(label)) window->show();
    bring_up_bar_after(canvas, app);
}

Reply open_overlay(const AppHandle& app, Window& lesson, std::string_view lang) {
    if (Window* canvas = app.window(k_canvas_label)) {
        show_overlay(app, *canvas);
        return nullptr;
    }
    // The document that is there, not an address still loading.
    const std::string lesson_url = lesson.committed_url();
    const auto page = [&](std::string_view part) -> std::expected<std::string, std::string> {
        if (auto url = overlay_page_url(lesson_url, lang, part)) return *url;
        return std::unexpected(fmt::format("the lesson window's address {} is not a URL", lesson_url));
    };
    auto monitor = lesson.monitor();
    if (!monitor) return std::unexpected(std::string("the lesson window is on no monitor"));
    const LogicalRect m = to_logical(area_of(monitor->geometry), monitor->scale_factor);
    // All three go on the lesson's monitor. A new window is not asked for
    // its own: until the window manager has placed it, X has it at 0,0,
    // which is the left monitor's.
    const Area work_area = area_of(monitor->work_area);

    const auto create = [&](std::string_view label, std::string_view part, LogicalPoint at, double width,
                            double height, bool focused, bool focusable) -> std::expected<Window*, std::string> {
        auto url = page(part);
        if (!url) return std::unexpected(url.error());
        return app.create_window(
            overlay_window(label, lesson.label(), std::move(*url), at, width, height, focused, focusable));
    };

    auto canvas = create(k_canvas_label, "canvas", {m.x, m.y}, m.width, m.height, false, false);
    if (!canvas) return std::unexpected(canvas.error());
    (*canvas)->move_to(work_area.x, work_area.y);
    (*canvas)->resize_to(static_cast<int>(work_area.width), static_cast<int>(work_area.height));

    auto bar = create(k_bar_label, "bar", bar_origin(m), k_bar_width, k_bar_height, true, true);
    if (!bar) return std::unexpected(bar.error());
    dock_panel(**bar, Edge::Top, work_area);
    bring_up_bar_after(**canvas, app);
    (*canvas)->once_mapped([app] {
        if (Window* bar = app.window(k_bar_label)) bar->once_mapped([app] { release_from_lesson(app); });
    });

    auto tools = create(k_tools_label, "tools", tools_origin(m), k_tools_width, k_tools_height, false, true);
    if (!tools) return std::unexpected(tools.error());
    gtk_widget_hide(GTK_WIDGET((*tools)->gtk()));
    dock_panel(**tools, Edge::Left, work_area);
    return nullptr;
}

Reply fit_panel(const AppHandle& app, const FitAnnotationPanel& request) {
    // "Not greater than 0" includes NaN.
    if (!(request.width > 0) || !(request.height > 0)) return nullptr;
    Window* window = app.window(request.label);
    if (window == nullptr) return nullptr;
    const webshell::Rect outer = window->outer();
    const double scale = window->scale_factor();
    const Extent after{physical_length(request.width, scale), physical_length(request.height, scale)};
    window->resize_to(after.width, after.height);
    const Position at = fit_position(request.label == k_tools_label, {outer.x, outer.y},
                                     {outer.width, outer.height}, after, work_area_of(*window));
    window->move_to(at.x, at.y);
    return nullptr;
}

Reply close_overlay(const AppHandle& app) {
    // Closing goes through the loop: the windows go after this answer.
    for (auto label : k_overlay_labels)
        if (Window* window = app.window(label)) gtk_window_close(window->gtk());
    return nullptr;
}

Reply restart(const AppHandle& app) {
    // Returns only when the new instance could not be started: this one
    // then stays, and the page hears why.
    std::string failure = app.restart();
    log_error("failed to restart app: {}", failure);
    return std::unexpected(std::move(failure));
}

Reply start_sign_in_server(const AppHandle& app) {
    LoopbackServer server({
        .deliver = [app](const std::string& url) { app.emit(std::string(k_loopback_event), url); },
        .answered =
            [app] {
                // Back from the browser: the lesson comes to the front.
                app.on_main([app] {
                    if (Window* main = app.window(k_main_window)) {
                        gtk_window_deiconify(main->gtk());
                        main->present();
                    }
                });
            },
        .closed = {},
    });
    auto port = std::move(server).start();
    if (!port) return std::unexpected(port.error());
    return *port;
}

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

Reply run(const AppHandle& app, const webshell::Invocation& call, const Command& command) {
    const auto with_caller = [&](auto body) -> Reply {
        auto window = calling_window(app, call);
        if (!window) return std::unexpected(window.error());
        return body(**window);
    };
    return std::visit(
        Overloaded{
            [&](const RestartApp&) { return restart(app); },
            [](const SetMinimizeToPip&) -> Reply { return nullptr; },
            [&](const FitAnnotationPanel& request) { return fit_panel(app, request); },
            [&](const AnimateToPipCorner&) { return with_caller([](Window&) -> Reply { return nullptr; }); },
            [&](const MinimizeBypassingPip&) {
                return with_caller([](Window& window) -> Reply {
                    gtk_window_iconify(window.gtk());
                    return nullptr;
                });
            },
            [&](const OpenAnnotationOverlay& request) {
                return with_caller([&](Window& lesson) { return open_overlay(app, lesson, request.lang); });
            },
            [&](const SetPipAboveFullscreen& request) {
                return with_caller([&](Window& window) -> Reply {
                    gtk_window_set_decorated(window.gtk(), !request.enabled);
                    return nullptr;
                });
            },
            [&](const CloseAnnotationOverlay&) { return close_overlay(app); },
            [&](const StartOauthLoopbackServer&) { return start_sign_in_server(app); },
        },
        command);
}

} // namespace

bool is_own_command(std::string_view name) {
    return command_named(name).has_value();
}

std::optional<Reply> dispatch(const AppHandle& app, const webshell::Invocation& call) {
    auto command = parse_command(call.command, call.args);
    if (!command) return std::nullopt;
    if (!*command) return std::unexpected(std::move(command->error()));
    return run(app, call, **command);
}

} // namespace palavero::commands

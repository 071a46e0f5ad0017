#pragma once
// What the application holds; private to the shell.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/windows.hpp"
#include "base/gobject.hpp"
#include "bridge/bridge.hpp"
#include "web/spelling.hpp"
#include "web/zoom.hpp"
#include "webshell/app/app.hpp"
#include "webshell/app/display_backend.hpp"
#include "webshell/app/renderer.hpp"
#include "webshell/app/sandbox.hpp"
#include "webshell/app/window.hpp"
#include "webshell/base/paths.hpp"
#include "webshell/bridge/command_sets.hpp"
#include "webshell/bridge/event_listeners.hpp"
#include "webshell/runtime/main_queue.hpp"
#include "webshell/runtime/runtime.hpp"

namespace webshell {

// The application's own; its subsystems are each handed the part they use
// (see window_parts.cpp and Builder::build).
struct AppState {
    Config config;
    std::span<const Asset> assets;
    std::vector<std::unique_ptr<Service>> services;
    SetupHook before_windows;
    SetupHook setup;
    CommandRegistry registry;
    std::filesystem::path resource_dir;
    Launch launch;
    std::optional<std::string> launch_error;
    RendererChoice renderer;
    DisplayChoice display;
    std::unique_ptr<Runtime> runtime;
    GtkApplication* gtk_app = nullptr;
    GRef<WebKitWebContext> web_context;
    // Bubblewrap's trial run, from the build to the first window.
    std::optional<SandboxProbe> sandbox_probe;
    MainQueue main_queue;
    ExitHandler on_event;
    std::weak_ptr<AppState> self;
    bool activated = false;
    // The launcher's startup notification, for the first window (GTK thread).
    std::optional<std::string> startup_id;
    // Started with the automation argument: views are made to be driven.
    bool automation = false;
    bool automation_view_given = false; // GTK thread only
    // Set as the application is built.
    ZoomSettings zoom;
    Spelling spelling; // GTK thread only

    // GTK thread only.
    Windows windows;
    std::vector<std::string> window_order;
    EventListeners listeners;

    std::mutex states_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
};

// What a handle refers to, for the shell's own code and its tests.
std::shared_ptr<AppState> state_of(const AppHandle& app);

// window.cpp
std::expected<Window*, std::string> create_window(AppState& state, const WindowConfig& config);
// window_parts.cpp: each subsystem's part of a new window.
void attach_window_parts(AppState& state, Window& window);
// Lets WebDriver sessions drive the first window.
void enable_automation(AppState& state);
// In automation mode, a session's request to close the window closes it.
void attach_automation(AppState& state, Window& window);

} // namespace webshell

/*
 * Holds the shared application state behind AppHandle, Builder and App, and runs the GTK loop
 * around it. Builder fills the state, then build() initialises services, GTK, the GtkApplication,
 * the worker runtime and the command table, in that order. App::run connects quit signals, runs
 * the loop, and after it ends calls the exit steps and leaves with _Exit. Work for the GTK thread,
 * such as emit, navigate and eval, is queued as idle sources on the default main context. The
 * per-type state store is the only part guarded by a mutex.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <csignal>
#include <unistd.h>

#include <glib-unix.h>

#include <fmt/format.h>

#include "app_state.hpp"
#include "webshell/log.hpp"
#include "webshell/paths.hpp"

namespace webshell {
namespace {

constexpr std::string_view k_target = "webshell";

using Work = std::function<void()>;

// Runs one queued task and returns G_SOURCE_REMOVE, so each task runs once; exceptions are logged
// here because none may leave a noexcept GLib callback. The Work object itself is freed by the
// destroy notify set in on_main.
gboolean run_work(gpointer data) noexcept {
    try {
        (*static_cast<Work*>(data))();
    } catch (const std::exception& e) {
        log::write(log::Level::Error, k_target, "main-thread task failed: {}", e.what());
    } catch (...) {
        log::write(log::Level::Error, k_target, "main-thread task failed");
    }
    return G_SOURCE_REMOVE;
}

// Ends the process at once with no destructors or atexit handlers; the message goes to stderr
// first.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::_Exit(EXIT_FAILURE);
}

// The loop is ready: the configured windows, then the setup hook. Each
// window keeps the loop alive through the GtkApplication.
void on_activate(GApplication*, gpointer data) noexcept {
    auto* state = static_cast<AppState*>(data);
    if (state->activated) return;  // one set of windows per process
    state->activated = true;
    // self is set in App::run before the loop starts, so the lock finds the state here.
    AppHandle app(state->self.lock());
    for (const auto& config : state->config.windows) {
        if (!config.create) continue;
        // One window that cannot be made ends the whole process.
        if (auto created = create_window(*state, app, config); !created)
            fatal(fmt::format("Failed to create window {}: {}", config.label, created.error()));
    }
    // Ready comes after every configured window exists and before the setup hook runs.
    if (state->on_event) state->on_event(app, RunEvent::Ready);
    if (state->setup) {
        if (auto ready = state->setup(app); !ready) fatal(fmt::format("Failed to setup app: {}", ready.error()));
    }
}

} // namespace

const Config& AppHandle::config() const { return m_state->config; }

// Empty until build() fills it, in which case the executable's folder is looked up again.
std::expected<std::filesystem::path, std::string> AppHandle::resource_dir() const {
    if (m_state->resource_dir.empty()) return executable_dir();
    return m_state->resource_dir;
}

Runtime& AppHandle::runtime() const { return *m_state->runtime; }

// An unknown label gives nullptr rather than an error.
Window* AppHandle::window(std::string_view label) const {
    auto found = m_state->windows.find(label);
    return found == m_state->windows.end() ? nullptr : found->second.get();
}

// Lists windows in window_order; a label whose window is gone is skipped.
std::vector<Window*> AppHandle::windows() const {
    std::vector<Window*> list;
    for (const auto& label : m_state->window_order)
        if (Window* w = window(label)) list.push_back(w);
    return list;
}

void AppHandle::on_main(std::function<void()> work) const {
    // Default priority rather than idle priority, so queued work runs in order with other normal
    // events instead of waiting for the loop to be idle.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_work, new Work(std::move(work)),
                          [](gpointer data) { delete static_cast<Work*>(data); });
    // Attaching wakes the default context, so work posted from a worker thread runs on the loop's
    // thread; after the unref, the context holds the only reference.
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void AppHandle::emit(std::string event, nlohmann::json payload) const {
    // Captures the state pointer, not the handle, and builds the script once for all windows.
    on_main([state = m_state, event = std::move(event), payload = std::move(payload)] {
        const std::string script = dispatch_script(event, payload);
        for (auto& [label, window] : state->windows) {
            auto found = state->listeners.find(label);
            if (found == state->listeners.end()) continue;
            bool listening = false;
            // A window receives the event if any of its listener entries names it.
            for (const auto& entry : found->second) listening = listening || entry.first == event;
            if (listening) window->eval(script);
        }
    });
}

void AppHandle::navigate(std::string label, std::string url) const {
    // The label is looked up only when the task runs, so a window closed in the meantime is
    // skipped without error.
    on_main([app = *this, label = std::move(label), url = std::move(url)] {
        if (Window* w = app.window(label)) w->navigate(url);
    });
}

void AppHandle::eval(std::string label, std::string script) const {
    on_main([app = *this, label = std::move(label), script = std::move(script)] {
        if (Window* w = app.window(label)) w->eval(script);
    });
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(m_state->states_mutex);
    // try_emplace keeps the first value for a type; a second one is dropped and false is returned.
    return m_state->states.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
    std::lock_guard lock(m_state->states_mutex);
    auto found = m_state->states.find(type);
    return found == m_state->states.end() ? nullptr : found->second;
}

Builder::Builder() : m_state(std::make_shared<AppState>()) {}

Builder& Builder::service(std::unique_ptr<Service> service) {
    m_state->services.push_back(std::move(service));
    return *this;
}

Builder& Builder::config(Config config) {
    m_state->config = std::move(config);
    return *this;
}

Builder& Builder::assets(std::span<const Asset> table) {
    // Only the span is kept, so the asset table must outlive the app.
    m_state->assets = table;
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_state->invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_state->setup = std::move(hook);
    return *this;
}

std::expected<App, std::string> Builder::build() {
    AppHandle app(m_state);
    auto dir = executable_dir();
    if (!dir) return std::unexpected(dir.error());
    m_state->resource_dir = *dir;

    for (auto& service : m_state->services) {
        // Stays null when the config has no section under the service's name.
        const nlohmann::json* section = nullptr;
        if (auto found = m_state->config.services.find(std::string(service->name()));
            found != m_state->config.services.end())
            section = &*found;
        if (auto ready = service->init(app, section); !ready)
            return std::unexpected(fmt::format("service {} failed to initialise: {}", service->name(), ready.error()));
        // emplace does not replace an existing name, so the first command registered under a name
        // wins.
        for (auto& command : service->commands()) m_state->commands.emplace(command.name, std::move(command));
        for (auto& set : service->command_sets()) m_state->sets.push_back(std::move(set));
    }

    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("Failed to initialize gtk backend!: cannot open a display"));
    // Acquiring the default context makes this thread its owner; it fails if another thread
    // already owns it.
    if (!g_main_context_acquire(g_main_context_default()))
        return std::unexpected(std::string("Failed to initialize gtk backend!: the main context belongs to another thread"));

    // No application id: every launch is an instance of its own.
    m_state->gtk_app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    // The raw pointer stays valid because App keeps the shared state alive for as long as the loop
    // runs.
    g_signal_connect(m_state->gtk_app, "activate", G_CALLBACK(on_activate), m_state.get());

    try {
        m_state->runtime = std::make_unique<Runtime>(2);
    } catch (const std::exception& e) {
        // A runtime whose construction throws is turned into an error here, before any window
        // exists.
        return std::unexpected(fmt::format("cannot start the async runtime: {}", e.what()));
    }

    // Shell commands come after the services' commands, so a service command keeps a name both of
    // them use.
    for (auto& command : shell_commands(*m_state)) m_state->commands.emplace(command.name, std::move(command));
    for (auto& set : shell_command_sets()) m_state->sets.push_back(std::move(set));
    register_local_scheme(*m_state);
    return App(m_state);
}

void App::run(ExitHandler on_event) {
    AppState& state = *m_state;
    state.on_event = std::move(on_event);
    // on_activate locks this weak pointer to get a handle to the state.
    state.self = m_state;
    AppHandle app(m_state);

    // A terminal's Ctrl+C or a session's SIGTERM ends the loop like the
    // last window closing, so the exit steps still run.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(signal, [](gpointer app) -> gboolean {
            g_application_quit(G_APPLICATION(app));
            // The source is kept, so a second signal quits again.
            return G_SOURCE_CONTINUE;
        }, state.gtk_app);

    int code = g_application_run(G_APPLICATION(state.gtk_app), 0, nullptr);

    // Services stop before the runtime, and the Exit event comes only after the workers are gone.
    for (auto& service : state.services) service->on_exit(app);
    // Background tasks stop first, so none can start a process after the
    // exit handler has looked for the ones to stop.
    state.runtime->stop();
    if (state.on_event) state.on_event(app, RunEvent::Exit);
    // _Exit does not flush stdio, so buffered output is written here.
    std::fflush(nullptr);
    // Skip static destructors: GTK and WebKit tear-down at exit is neither
    // needed nor safe once the loop is gone.
    std::_Exit(code);
}

} // namespace webshell

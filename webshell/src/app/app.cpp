#include <fmt/format.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/app_state.hpp"
#include "bridge/scheme.hpp"
#include "bridge/shell_commands.hpp"
#include "web/downloads.hpp"
#include "webshell/app/automation.hpp"
#include "webshell/app/display_backend.hpp"
#include "app/x11.hpp"
#include "webshell/app/renderer.hpp"
#include "webshell/app/sandbox.hpp"
#include "webshell/base/paths.hpp"
#include "webshell/log/log.hpp"

namespace webshell {
namespace {

// How often a web process looks at its own size; WebKit's default is 30 s.
constexpr double k_memory_poll_seconds = 2.0;

using log::k_shell_target;

// What a launcher or the session gives this launch alone: the startup
// notification's id, and the session's autostart id. GTK takes both out of
// the environment as it starts, when other threads of ours already run.
constexpr const char* k_startup_id_variable = "DESKTOP_STARTUP_ID";
constexpr std::array<std::string_view, 2> k_launch_variables = {"DESKTOP_STARTUP_ID", "DESKTOP_AUTOSTART_ID"};

bool is_launch_variable(std::string_view entry) {
    return std::any_of(k_launch_variables.begin(), k_launch_variables.end(), [&](std::string_view name) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
}

// Every window's icon: the bundle's PNG icons, beside the executable under
// "resources". One that cannot be read is left out.
void set_window_icons(const AppState& state) {
    GList* icons = nullptr;
    for (const auto& icon : state.config.bundle.icons) {
        if (!icon.ends_with(".png")) continue;
        const std::filesystem::path path = state.resource_dir / "resources" / icon;
        GError* error = nullptr;
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error)) {
            icons = g_list_append(icons, pixbuf);
        } else {
            log::write(log::Level::Debug, k_shell_target, "window icon {} left out: {}", path.string(), error->message);
            g_clear_error(&error);
        }
    }
    if (icons != nullptr) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// Before the first web process: WebKit cannot turn its sandbox on later.
void decide_web_sandbox(AppState& state) {
    if (!state.config.web_process.sandbox) return;
    SandboxFacts facts;
    facts.switched_off = env(std::string(k_sandbox_off_variable).c_str()).has_value();
    if (state.sandbox_probe) facts.outcome = std::exchange(state.sandbox_probe, std::nullopt)->finish();
    facts.dbus_proxy_present = ::access(std::string(k_dbus_proxy).c_str(), X_OK) == 0;
    facts.xauthority = env("XAUTHORITY");
    // The session's accessibility bus as the environment names it, which
    // WebKit takes first; one on the session bus is there by being asked.
    if (auto bus = env("AT_SPI_BUS_ADDRESS"))
        if (auto folder = socket_folder(*bus); folder && ::access(folder->c_str(), X_OK) != 0)
            facts.gone_accessibility_bus = bus;
    const auto decision = decide_sandbox(facts);
    if (decision.warning)
        log::write(log::Level::Warn, k_shell_target, "{}", *decision.warning);
    else
        log::write(log::Level::Info, k_shell_target, "[sandbox] web pages run in a bubblewrap sandbox");
    webkit_web_context_set_sandbox_enabled(state.web_context.get(), decision.enabled);
}

// The loop is ready: the configured windows, then the setup hook. Each
// window keeps the loop alive through the GtkApplication.
void on_activate(GApplication*, gpointer data) noexcept {
    auto* state = static_cast<AppState*>(data);
    if (state->activated) return; // one set of windows per process
    state->activated = true;
    AppHandle app(state->self.lock());
    decide_web_sandbox(*state);
    for (const auto& config : state->config.windows) {
        if (!config.create) continue;
        if (auto created = create_window(*state, config); !created)
            fatal_stop(fmt::format("Failed to create window {}: {}", config.label, created.error()));
    }
    if (state->on_event) state->on_event(app, RunEvent::Ready);
    if (state->setup) {
        if (auto ready = state->setup(app); !ready)
            fatal_stop(fmt::format("Failed to setup app: {}", ready.error()));
    }
}

// Website data, cache and cookies under the application's own per-user
// directories, by the same rule as the log, so nothing lands relative to
// the working directory and a sign-in survives a restart.
GRef<WebKitWebContext> make_web_context(const std::string& identifier, const WebProcessConfig& web_process) {
    const std::filesystem::path data = user_data_dir() / identifier;
    const std::filesystem::path cache = user_cache_dir() / identifier;
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    if (web_process.memory_limit_mb) {
        webkit_memory_pressure_settings_set_memory_limit(memory, *web_process.memory_limit_mb);
        // Ended at the limit itself, and looked at often enough that a page
        // allocating without end is stopped near it.
        webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
        webkit_memory_pressure_settings_set_poll_interval(memory, k_memory_poll_seconds);
    }
    auto context = GRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), "memory-pressure-settings", memory, nullptr)));
    webkit_memory_pressure_settings_free(memory);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), (data / "cookies.sqlite").c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

} // namespace

void fatal_stop(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // No exit-time destructors: GTK and WebKit may already be half set up.
    std::_Exit(EXIT_FAILURE);
}

std::shared_ptr<AppState> state_of(const AppHandle& app) {
    return app.m_state;
}

const Config& AppHandle::config() const {
    return m_state->config;
}

const Launch& AppHandle::launch() const {
    return m_state->launch;
}

std::expected<std::filesystem::path, std::string> AppHandle::resource_dir() const {
    if (m_state->resource_dir.empty()) return executable_dir();
    return m_state->resource_dir;
}

Runtime& AppHandle::runtime() const {
    return *m_state->runtime;
}

// Windows are GTK objects: looking one up off the GTK thread is a bug.
static void assert_gtk_thread() {
#ifndef NDEBUG
    g_assert(on_gtk_thread());
#endif
}

Window* AppHandle::window(std::string_view label) const {
    assert_gtk_thread();
    return find_window(m_state->windows, label);
}

std::vector<Window*> AppHandle::windows() const {
    assert_gtk_thread();
    std::vector<Window*> list;
    for (const auto& label : m_state->window_order)
        if (Window* w = window(label)) list.push_back(w);
    return list;
}

std::expected<Window*, std::string> AppHandle::create_window(const WindowConfig& config) const {
    assert_gtk_thread();
    return webshell::create_window(*m_state, config);
}

std::string AppHandle::restart() const {
    assert_gtk_thread();
    const Launch& launch = m_state->launch;
    std::vector<char*> argv{const_cast<char*>(launch.program.c_str())};
    for (const auto& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // What can be known before anything is given up: the program is there.
    if (::access(launch.program.c_str(), X_OK) != 0)
        return fmt::format("cannot start {}: {}", launch.program.string(), g_strerror(errno));
    if (m_state->on_event) m_state->on_event(*this, RunEvent::Restarting);
    // Not our child: GLib starts it through an intermediate process that is
    // reaped at once, so it outlives us without becoming a zombie of ours.
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return text;
    }
    for (auto& service : m_state->services) service->on_exit(*this);
    discard_downloads(m_state->web_context.get());
    m_state->runtime->stop();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

void AppHandle::on_main(std::function<void()> work) const {
    m_state->main_queue.post(std::move(work));
}

void AppHandle::emit(std::string event, nlohmann::json payload) const {
    on_main([state = m_state, event = std::move(event), payload = std::move(payload)] {
        const std::string script = dispatch_script(event, payload);
        for (auto& [label, window] : state->windows)
            if (state->listeners.listens(label, event)) window->dispatch(script);
    });
}

std::expected<void, std::string> AppHandle::emit_to(std::string_view label, std::string event,
                                                    nlohmann::json payload) const {
    Window* target = window(label);
    if (target == nullptr) return std::unexpected(fmt::format("window {} not found", label));
    send_event(m_state->listeners, *target, event, payload);
    return {};
}

void AppHandle::navigate(std::string label, std::string url) const {
    navigate_later(m_state->main_queue, m_state->windows, std::move(label), std::move(url));
}

void AppHandle::eval(std::string label, std::string script) const {
    on_main([app = *this, label = std::move(label), script = std::move(script)] {
        if (Window* w = app.window(label)) w->eval(script);
    });
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(m_state->states_mutex);
    return m_state->states.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
    std::lock_guard lock(m_state->states_mutex);
    auto found = m_state->states.find(type);
    return found == m_state->states.end() ? nullptr : found->second;
}

Builder::Builder() : m_state(std::make_shared<AppState>()) {
    // First: how the program was started, before the choices below change
    // the environment, and those before any thread of ours could read it.
    if (auto launch = current_launch()) {
        m_state->launch = std::move(*launch);
        // This launch's ids are its own: no program it starts (a new
        // instance either) takes them up.
        std::erase_if(m_state->launch.environment, is_launch_variable);
        pin_child_environment(m_state->launch.environment);
        m_state->automation = automation_requested(m_state->launch.arguments);
    } else {
        m_state->launch_error = launch.error();
    }
    apply_automation_choice(m_state->automation);
    m_state->renderer = apply_renderer_choice();
    m_state->display = apply_display_choice(x_display_opens);
    // Taken out now, before any thread of ours; the startup id goes to the
    // first window instead (GTK ends the notification when it maps), the
    // autostart id is dropped as GTK drops it.
    m_state->startup_id = env(k_startup_id_variable);
    for (std::string_view name : k_launch_variables) ::unsetenv(std::string(name).c_str());
}

Builder& Builder::service(std::unique_ptr<Service> service) {
    m_state->services.push_back(std::move(service));
    return *this;
}

Builder& Builder::config(Config config) {
    m_state->config = std::move(config);
    return *this;
}

Builder& Builder::assets(std::span<const Asset> table) {
    m_state->assets = table;
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler, OwnCommandNames names) {
    m_state->registry.invoke = std::move(handler);
    m_state->registry.own_commands = std::move(names);
    return *this;
}

Builder& Builder::before_windows(SetupHook hook) {
    m_state->before_windows = std::move(hook);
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
    if (m_state->launch_error) return std::unexpected(*m_state->launch_error);

    for (auto& service : m_state->services) {
        const nlohmann::json* section = nullptr;
        if (auto found = m_state->config.services.find(std::string(service->name()));
            found != m_state->config.services.end())
            section = &*found;
        if (auto ready = service->init(app, section); !ready)
            return std::unexpected(
                fmt::format("service {} failed to initialise: {}", service->name(), ready.error()));
        for (auto& command : service->commands())
            m_state->registry.commands.emplace(command.name, std::move(command));
        for (auto& set : service->command_sets()) m_state->registry.sets.push_back(std::move(set));
    }

    if (const auto& ignored = m_state->launch.ignored_appimage)
        log::write(log::Level::Info, k_shell_target,
                   "APPIMAGE={} ignored: this program ({}) does not run from inside APPDIR", *ignored,
                   m_state->launch.executable.string());

    try {
        m_state->runtime = std::make_unique<Runtime>(2);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("cannot start the async runtime: {}", e.what()));
    }
    // Work that needs no window starts now and runs while GTK and the web
    // views are being made.
    if (m_state->before_windows) {
        if (auto started = m_state->before_windows(app); !started)
            return std::unexpected(fmt::format("Failed to setup app: {}", started.error()));
    }
    // Bubblewrap is tried meanwhile too; it is asked for its answer only
    // when the first window is made.
    if (m_state->config.web_process.sandbox && !env(std::string(k_sandbox_off_variable).c_str()))
        m_state->sandbox_probe.emplace(SandboxProbe::start(std::string(k_bwrap), sandbox_probe_arguments(env("XAUTHORITY")),
                                                     k_sandbox_probe_deadline));

    log::write(log::Level::Info, k_shell_target, "{}", m_state->renderer.log_line);
    for (const auto& warning : m_state->display.warnings) log::write(log::Level::Warn, k_shell_target, "{}", warning);
    // What assistive technology calls the program (GTK names the
    // application after it), and the window class desktops match windows
    // to launchers by.
    g_set_prgname(m_state->config.identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("Failed to initialize gtk backend!: cannot open a display"));
    // Transparent overlay windows need one; the log tells a user why they are not.
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        log::write(log::Level::Warn, k_shell_target,
                   "[display] no compositing manager is running: the annotation overlay cannot be transparent and "
                   "will cover the lesson");
    if (!g_main_context_acquire(g_main_context_default()))
        return std::unexpected(
            std::string("Failed to initialize gtk backend!: the main context belongs to another thread"));

    // No application id: every launch is an instance of its own.
    m_state->gtk_app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(m_state->gtk_app, "activate", G_CALLBACK(on_activate), m_state.get());

    const Config& config = m_state->config;
    for (auto& command : shell_commands(config.identity, m_state->launch.bundle_type, m_state->listeners))
        m_state->registry.commands.emplace(command.name, std::move(command));
    for (auto& set : shell_command_sets()) m_state->registry.sets.push_back(std::move(set));
    m_state->web_context = make_web_context(config.identity.identifier, config.web_process);
    m_state->zoom = {config.open_web.zoom_keys, config.open_web.remembered_zoom, config.identity.identifier};
    m_state->spelling = {m_state->web_context.get(), config.open_web.spelling_languages};
    if (config.open_web.downloads)
        attach_downloads(m_state->web_context.get(), m_state->windows, m_state->listeners);
    if (m_state->automation) enable_automation(*m_state);
    register_local_scheme(m_state->web_context.get(), m_state->assets);
    set_window_icons(*m_state);
    return App(m_state);
}

void App::run(ExitHandler on_event) {
    AppState& state = *m_state;
    state.on_event = std::move(on_event);
    state.self = m_state;
    AppHandle app(m_state);

    // A terminal's Ctrl+C or a session's SIGTERM ends the loop like the
    // last window closing, so the exit steps still run.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(
            signal,
            [](gpointer app) -> gboolean {
                g_application_quit(G_APPLICATION(app));
                return G_SOURCE_CONTINUE;
            },
            state.gtk_app);

    int code = g_application_run(G_APPLICATION(state.gtk_app), 0, nullptr);

    // The exit handler first, so the server is killed even if a background
    // task is stuck; then the workers, each given a bounded time to stop.
    for (auto& service : state.services) service->on_exit(app);
    if (state.on_event) state.on_event(app, RunEvent::Exit);
    discard_downloads(state.web_context.get());
    state.runtime->stop();
    std::fflush(nullptr);
    // Skip static destructors: GTK and WebKit tear-down at exit is neither
    // needed nor safe once the loop is gone.
    std::_Exit(code);
}

} // namespace webshell

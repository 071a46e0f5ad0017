#pragma once
// The application: builder, handle, shared states, services and the run loop.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "webshell/app/config.hpp"
#include "webshell/base/paths.hpp"
#include "webshell/bridge/acl.hpp"
#include "webshell/bridge/assets.hpp"

namespace webshell {

class Runtime;
class Window;
struct AppState;

// Sent to a window's page when files are dropped on the window; payload
// {"paths": [...], "position": {"x", "y"}} in physical pixels.
inline constexpr std::string_view k_drop_event = "webshell://drag-drop";

struct Invocation {
    std::string command;
    nlohmann::json args;
    std::string window; // label of the calling window
    // The committed address of the top-level document that sent the call;
    // empty when the call cannot be tied to it (a frame, a raw message, a
    // document being left), which no grant covers.
    std::string page_url;
};

// A command's answer: a JSON value, or the plain error text the page sees.
using Reply = std::expected<nlohmann::json, std::string>;

// Restarting: the new instance is about to start; release what it needs
// (a port) now. The process ends right after, without Exit.
enum class RunEvent { Ready, WindowDestroyed, Restarting, Exit };

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}

    const Config& config() const;
    // How this process was started, as read when the application was built.
    const Launch& launch() const;
    std::expected<std::filesystem::path, std::string> resource_dir() const;
    Runtime& runtime() const;

    // GTK thread only (checked in debug builds).
    Window* window(std::string_view label) const;
    std::vector<Window*> windows() const;
    // A new window from settings; the label must be free.
    std::expected<Window*, std::string> create_window(const WindowConfig& config) const;

    // Starts a new instance of the program (same file, arguments,
    // environment as at start, working directory), then ends this process
    // with status 0 without the exit event; the Restarting event comes just
    // before the new instance starts. GTK thread only. Returns only when the
    // new instance could not be started, with the reason; this instance then
    // keeps running (and gets no Restarting event when the program is not
    // there to start at all).
    std::string restart() const;

    // Any thread. Work is always deferred to the GTK loop, never run inline.
    // Work posted before the loop runs (from the before-windows hook) runs
    // after the configured windows and the setup hook: the application is
    // activated before the loop's first turn.
    void on_main(std::function<void()> work) const;
    // Sends an event to the listeners of every window's page.
    void emit(std::string event, nlohmann::json payload) const;
    // Sends an event to the listeners of one window's page; GTK thread only.
    std::expected<void, std::string> emit_to(std::string_view label, std::string event,
                                             nlohmann::json payload) const;
    void navigate(std::string label, std::string url) const;
    void eval(std::string label, std::string script) const;

    // Shared states, looked up by type; the first registration of a type wins.
    template <typename T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_erased(typeid(T), std::move(value));
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    friend std::shared_ptr<AppState> state_of(const AppHandle& app);

    std::shared_ptr<AppState> m_state;
};

using CommandFn = std::function<Reply(const AppHandle&, const Invocation&)>;
// Answers a call once, from any thread.
using Respond = std::function<void(Reply)>;
// A command that answers later, for work that must not hold up the GTK thread.
using AsyncCommandFn = std::function<void(const AppHandle&, const Invocation&, Respond)>;
// The product's own commands: nullopt means "not one of mine".
using InvokeHandler = std::function<std::optional<Reply>(const AppHandle&, const Invocation&)>;
// Whether a name is one of the product's own commands.
using OwnCommandNames = std::function<bool(std::string_view)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using ExitHandler = std::function<void(const AppHandle&, RunEvent)>;

struct ShellCommand {
    std::string name;
    CommandFn run;                 // either this
    AsyncCommandFn run_async = {}; // or this
};

// A service plugs into the builder under its name, reads its configuration
// section once when the application is built, and may offer commands that
// the grants then govern.
class Service {
public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    virtual std::expected<void, std::string> init(const AppHandle& app, const nlohmann::json* section) = 0;
    virtual std::vector<CommandSet> command_sets() const { return {}; }
    virtual std::vector<ShellCommand> commands() const { return {}; }
    virtual void on_exit(const AppHandle&) {}
};

// Writes `message` to standard error and ends the process with a failure
// status, before or instead of the run loop.
[[noreturn]] void fatal_stop(std::string_view message);

class App {
public:
    explicit App(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}
    AppHandle handle() const { return AppHandle(m_state); }
    // Runs the GTK loop; ends the process with the loop's exit code.
    [[noreturn]] void run(ExitHandler on_event);

private:
    std::shared_ptr<AppState> m_state;
};

class Builder {
public:
    Builder();
    Builder& service(std::unique_ptr<Service> service);
    Builder& config(Config config);
    Builder& assets(std::span<const Asset> table);
    // The product's own commands act on the desktop: only a top-level
    // document of an origin its window's grants name may call them; any
    // other caller is refused before the handler runs.
    Builder& invoke_handler(InvokeHandler handler, OwnCommandNames names);
    // Runs once the services are ready, before GTK starts, for work that
    // needs no window (starting a server); work it posts to the GTK thread
    // runs once the windows exist. An error ends the build.
    Builder& before_windows(SetupHook hook);
    // Runs on the GTK thread once the configured windows exist.
    Builder& setup(SetupHook hook);
    // Initialises GTK, the services in the order they were added, the
    // runtime and the shell's command sets. The error names what failed.
    std::expected<App, std::string> build();

private:
    std::shared_ptr<AppState> m_state;
};

} // namespace webshell

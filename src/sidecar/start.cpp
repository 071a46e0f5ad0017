#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>

#include "shell/config.hpp"
#include "shell/program_log.hpp"
#include "sidecar/port.hpp"
#include "sidecar/readiness.hpp"
#include "sidecar/sidecar.hpp"
#include "webshell/base/paths.hpp"
#include "webshell/base/random.hpp"
#include "webshell/base/url.hpp"
#include "webshell/runtime/async.hpp"
#include "webshell/runtime/runtime.hpp"

namespace palavero::sidecar {
namespace {

using Result = std::expected<void, std::string>;

std::filesystem::path node_compile_cache() {
    return webshell::user_cache_dir() / k_identifier / "node-compile-cache";
}

// Everything up to the hand-off; the first error ends it.
asio::awaitable<Result> launch_and_hand_off(webshell::AppHandle app) {
    auto port = co_await select_port();
    if (!port) co_return std::unexpected(port.error());

    auto nonce = make_nonce();
    if (!nonce) co_return std::unexpected(nonce.error());

    auto resources = app.resource_dir();
    if (!resources) co_return std::unexpected(resources.error());
    const std::filesystem::path bundle = *resources / "resources" / "standalone";
    // Any existing entry will do; it need not be a directory.
    std::error_code unreadable;
    const auto entry = std::filesystem::status(bundle, unreadable);
    if (unreadable || !std::filesystem::exists(entry))
        co_return std::unexpected(fmt::format("standalone bundle missing: {}", bundle.string()));

    log_info("[sidecar] spawning Node on port {}, cwd={}", *port, bundle.string());
    auto node = webshell::process::sidecar("node");
    if (!node) co_return std::unexpected(node.error());
    webshell::process::Command command{*node,
                                       {"--import", std::string(k_parent_watchdog), "apps/web/server.js"},
                                       bundle,
                                       {{"PALAVERO_PARENT_PID", std::to_string(::getpid())},
                                        {"PORT", std::to_string(*port)},
                                        {"HOSTNAME", "127.0.0.1"},
                                        {"NODE_ENV", "production"},
                                        {"PALAVERO_SIDECAR_NONCE", *nonce}}};
    // Node keeps the web application's compiled code there and skips
    // compiling it again at the next start. It finds that code by the
    // files' paths, which for an AppImage lie in a new mount folder at each
    // start: there it would only pile up.
    if (app.launch().bundle_type != "appimage") command.env.emplace_back("NODE_COMPILE_CACHE", node_compile_cache().string());
    auto spawned = webshell::process::spawn(command);
    if (!spawned) co_return std::unexpected(spawned.error());

    // The exit handler stops the server through SidecarChild; without it
    // the server would end with this task anyway (its input closes).
    auto holder = app.state<SidecarChild>();
    if (!holder) {
        spawned->child.kill();
        co_return std::unexpected(std::string("no SidecarChild to record the server in"));
    }
    holder->record(std::move(spawned->child));

    const auto executor = co_await asio::this_coro::executor;
    auto flags = std::make_shared<Flags>(executor);
    asio::co_spawn(executor, relay_output(app, std::move(spawned->events), flags), asio::detached);

    auto ready = co_await wait_until_ready(*port, *nonce, std::shared_ptr<std::atomic<bool>>(flags, &flags->exited),
                                           {}, std::shared_ptr<Nudges>(flags, &flags->nudges));
    if (!ready) co_return ready;

    log_info("[sidecar] Next.js server ready on 127.0.0.1:{}", *port);
    auto base = webshell::parse_url(fmt::format("http://127.0.0.1:{}/", *port));
    if (!base) co_return std::unexpected(base.error());
    // The page the window shows now (it waits for the window), where the
    // relay sends it back if the server ends after the hand-off.
    if (auto shown = co_await webshell::window_url(app, std::string(k_main_window)))
        if (auto stopped = webshell::with_fragment(*shown, "stopped")) flags->stopped_url = std::move(*stopped);
    flags->ready = true;
    // The relay saw an end before `ready`: there is nothing to hand off to.
    if (flags->exited) co_return std::unexpected(std::string("the server ended before the hand-off"));
    app.navigate(std::string(k_main_window), *base); // a missing main window ends this quietly
    co_return Result{};
}

} // namespace

std::expected<std::string, std::string> make_nonce() {
    return webshell::random_hex(16);
}

asio::awaitable<void> start(webshell::AppHandle app) {
    // An exception (no thread, no random device) is reported like any error.
    Result result = co_await webshell::errors_as_values(launch_and_hand_off(app));
    if (result) co_return;
    log_error("[sidecar] failed to start: {}", result.error());
    app.eval(std::string(k_main_window), std::string(k_failure_script));
}

void SidecarChild::record(webshell::process::Child spawned) {
    std::lock_guard lock(mutex);
    if (closed) {
        spawned.kill();
        return;
    }
    child.emplace(std::move(spawned));
}

void SidecarChild::stop(std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock lock(mutex);
    closed = true;
    std::optional<webshell::process::Child> taken = std::move(child);
    child.reset();
    lock.unlock();
    if (!taken) return;
    if (!wait) return taken->kill();
    if (!taken->kill_and_wait(*wait)) log_warn("[sidecar] the server did not end within {} ms", wait->count());
}

void stop(const webshell::AppHandle& app) {
    if (auto holder = app.state<SidecarChild>()) holder->stop();
}

void stop_for_restart(const webshell::AppHandle& app) {
    if (auto holder = app.state<SidecarChild>()) holder->stop(std::chrono::seconds(2));
}

} // namespace palavero::sidecar

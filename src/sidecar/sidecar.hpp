#pragma once
// The web application server's life: start, readiness and hand-off, output
// relay, and the stop at exit.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/readiness.hpp"
#include "webshell/app/app.hpp"
#include "webshell/process/process.hpp"

namespace palavero::sidecar {

// Where the exit handler finds the server to stop it. Once the exit handler
// has been, it is closed: a server recorded after that (a start task that
// was still spawning) is killed at once instead of outliving the program.
struct SidecarChild {
    std::mutex mutex;
    std::optional<webshell::process::Child> child;
    bool closed = false;

    void record(webshell::process::Child spawned);
    // Takes the child out, closes, and kills it; with `wait`, waits that
    // long for it to be gone.
    void stop(std::optional<std::chrono::milliseconds> wait = std::nullopt);
};

inline constexpr std::string_view k_failure_script =
    "window.pvStartupFailed=true;window.pvShowStartupFailure&&window.pvShowStartupFailure()";

// Ends the server when this program is gone, however it ended (SIGKILL, a
// crash, a signal before its handlers exist): its standard input, a pipe
// only this program holds, reaches its end; and, should another process
// hold that pipe, a probe of the parent every 2 s. Node writes the compiled
// code it keeps for the next start (NODE_COMPILE_CACHE) only at its exit,
// which a killed server never reaches: it is written 10 s after the start,
// once the lesson has been served.
inline constexpr std::string_view k_parent_watchdog =
    "data:text/javascript,const "
    "parent=Number(process.env.PALAVERO_PARENT_PID);if(parent){setInterval(()=>{try{"
    "process.kill(parent,0)}catch{process.exit(0)}},2000).unref();const input=process.stdin;"
    "input.on('end',()=>process.exit(0)).on('error',()=>{}).resume();if(input.unref)input.unref()}"
    "setTimeout(()=>import('node:module').then((m)=>m.flushCompileCache?.()),10000).unref();";

// Shared by the start task and the relay; each flag only ever goes
// false -> true, and `stopped_url` is written once, before `ready`.
struct Flags {
    explicit Flags(const asio::any_io_executor& executor) : nudges(executor, 1) {}
    std::atomic<bool> exited{false};
    std::atomic<bool> ready{false};
    std::optional<std::string> stopped_url;
    // The relay's word to the prober that the server wrote a line.
    Nudges nudges;
};

// 16 bytes from the kernel's random source as 32 lowercase hex digits.
std::expected<std::string, std::string> make_nonce();

// "Some(9)" or "None", as the termination line writes them.
std::string option_text(std::optional<int> value);

// Logs the server's lines and its end; after hand-off its end sends the main
// window to `flags->stopped_url`, the splash page's "stopped" view.
asio::awaitable<void> relay_output(webshell::AppHandle app, webshell::process::Events events,
                                   std::shared_ptr<Flags> flags);

// Port, nonce, bundle check, spawn, relay, readiness and hand-off; any error
// is logged once and shown by the splash page.
asio::awaitable<void> start(webshell::AppHandle app);

// At exit: take the server out of SidecarChild and kill it.
void stop(const webshell::AppHandle& app);
// Before a restart: the same, and wait until the server is gone, so the
// new instance finds its port free at once.
void stop_for_restart(const webshell::AppHandle& app);

} // namespace palavero::sidecar

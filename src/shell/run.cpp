#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "commands/dispatch.hpp"
#include "integrations/log_settings.hpp"
#include "shell/command_line.hpp"
#include "shell/config.hpp"
#include "shell/media.hpp"
#include "sidecar/sidecar.hpp"
#include "webshell/app/app.hpp"
#include "webshell/base/paths.hpp"
#include "webshell/base/thread.hpp"
#include "webshell/deep_link/deep_link_service.hpp"
#include "webshell/log/log_service.hpp"
#include "webshell/process/process_service.hpp"
#include "webshell/runtime/runtime.hpp"
#include "webshell/update/update_service.hpp"

namespace palavero {
namespace {

constexpr std::size_t k_config_stack_bytes = 8 * 1024 * 1024;

// Test builds may point the updater at a plain-http stand-in server.
std::optional<std::string> test_update_endpoint() {
#ifdef PALAVERO_TEST_SEAMS
    return webshell::env("PALAVERO_TEST_UPDATE_ENDPOINT");
#else
    return std::nullopt;
#endif
}

// The server boots while GTK and the window are made: it is the longest
// step of a start.
std::expected<void, std::string> start_server(const webshell::AppHandle& app) {
    // Registered before the start task exists, so the task always finds it.
    app.manage(std::make_shared<sidecar::SidecarChild>());
    app.runtime().spawn(sidecar::start(app));
    return {};
}

std::expected<void, std::string> setup(const webshell::AppHandle& app) {
    if (auto registered = webshell::register_deep_link_schemes(app); !registered) return registered;
    enable_media_capture(app);
    return {};
}

void on_event(const webshell::AppHandle& app, webshell::RunEvent event) {
    if (event == webshell::RunEvent::Exit) sidecar::stop(app);
    // The new instance takes the server's port at once.
    if (event == webshell::RunEvent::Restarting) sidecar::stop_for_restart(app);
}

} // namespace

void run() {
    // --version and --help are answered before anything needs a display.
    if (auto launch = webshell::current_launch()) {
        const auto log = log_settings();
        if (auto answer = command_line_answer(launch->arguments, log.directory / log.file_name)) {
            std::fputs(answer->c_str(), stdout);
            std::fflush(stdout);
            std::_Exit(0);
        }
    }
    webshell::Builder builder;
    // The services, in this order; later ones may rely on earlier ones.
    builder.service(webshell::make_process_service())
        .service(webshell::make_log_service(log_settings()))
        .service(webshell::make_deep_link_service())
        .service(webshell::make_update_service(test_update_endpoint()));

    webshell::Config config;
    if (auto built = webshell::run_on_thread(k_config_stack_bytes, [&] { config = make_config(); }); !built)
        webshell::fatal_stop("failed to build the configuration: " + built.error());
    builder.config(std::move(config))
        .assets(embedded_assets())
        .invoke_handler(commands::dispatch, commands::is_own_command)
        .before_windows(start_server)
        .setup(setup);

    auto app = builder.build();
    if (!app) webshell::fatal_stop(app.error());
    app->run(on_event);
}

} // namespace palavero

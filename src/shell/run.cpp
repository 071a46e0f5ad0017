#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "integrations/logging.hpp"
#include "shell/config.hpp"
#include "sidecar/sidecar.hpp"
#include "webshell/app.hpp"
#include "webshell/process_service.hpp"
#include "webshell/runtime.hpp"
#include "webshell/thread.hpp"

namespace palavero_desktop_lib {
namespace {

constexpr std::size_t k_config_stack_bytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

std::expected<void, std::string> setup(const webshell::AppHandle& app) {
    // Registered before the start task exists, so the task always finds it.
    app.manage(std::make_shared<palavero::sidecar::SidecarChild>());
    asio::co_spawn(app.runtime().context(), palavero::sidecar::start(app), asio::detached);
    return {};
}

void on_event(const webshell::AppHandle& app, webshell::RunEvent event) {
    if (event == webshell::RunEvent::Exit) palavero::sidecar::stop(app);
}

} // namespace

void run() {
    webshell::Builder builder;
    // The services, in this order; later ones may rely on earlier ones.
    builder.service(webshell::make_process_service())
        .service(webshell::make_log_service(palavero::log_settings()));

    webshell::Config config;
    if (auto built = webshell::run_on_thread(k_config_stack_bytes, [&] { config = palavero::make_config(); }); !built)
        fatal("failed to build the configuration: " + built.error());
    builder.config(std::move(config)).assets(palavero::embedded_assets()).setup(setup);

    auto app = builder.build();
    if (!app) fatal(app.error());
    app->run(on_event);
}

} // namespace palavero_desktop_lib

/*
 * Relays the server's output events into the program log until the event stream ends, and records
 * the server's exit. Each line on standard output also nudges the readiness prober while the
 * server is not yet ready; at termination the exit flag is set and, once the hand-off has
 * happened, the main window goes to the stopped page.
 */
#include <asio/use_awaitable.hpp>

#include "shell/config.hpp"
#include "shell/program_log.hpp"
#include "sidecar/sidecar.hpp"
#include "webshell/base/text.hpp"

namespace palavero::sidecar {

using webshell::process::Event;

std::string option_text(std::optional<int> value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

asio::awaitable<void> relay_output(webshell::AppHandle app, webshell::process::Events events,
                                   std::shared_ptr<Flags> flags) {
    using webshell::log::Level;
    // Checked before formatting, so that disabled levels cost no UTF-8 conversion or trimming.
    const auto enabled = [](Level level) {
        auto* logger = webshell::log::current();
        return logger != nullptr && logger->enabled(level);
    };
    for (;;) {
        std::optional<Event> event = co_await events.async_next(asio::use_awaitable);
        if (!event) break;
        switch (event->kind) {
            case Event::Kind::Stdout:
                // The server writes once it listens: no need to wait for the next try.
                if (!flags->ready) flags->nudges.try_send(asio::error_code{}, true);
                if (enabled(Level::Info))
                    log_info("[next] {}", webshell::trim_end(webshell::utf8_lossy(event->data)));
                break;
            case Event::Kind::Stderr:
                if (enabled(Level::Warn))
                    log_warn("[next] {}", webshell::trim_end(webshell::utf8_lossy(event->data)));
                break;
            case Event::Kind::Error:
                break;
            case Event::Kind::Terminated:
                flags->exited = true;
                log_warn("[next] sidecar terminated: code={} signal={}", option_text(event->code),
                         option_text(event->signal));
                if (flags->ready && flags->stopped_url) app.navigate(std::string(k_main_window), *flags->stopped_url);
                break;
        }
    }
}

} // namespace palavero::sidecar

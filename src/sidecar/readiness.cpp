/*
 * Checks that the web application server this run started is serving. A probe connects to the
 * loopback port, sends a fixed request, reads the whole reply and passes only on status 200 with a
 * body equal to the run's nonce, so another server on that port never passes. wait_until_ready
 * repeats time-limited probes with short pauses, which a nudge can end early, until success, the
 * server's exit or the deadline.
 */
#include "sidecar/readiness.hpp"

#include <fmt/format.h>

#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <variant>

#include "webshell/base/text.hpp"

namespace palavero::sidecar {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// HTTP/1.0 with Connection: close, so the server ends the reply by closing, which is the end
// probe_once reads to.
std::string readiness_request(std::uint16_t port) {
    return fmt::format("GET /api/desktop/sidecar HTTP/1.0\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                       port);
}

bool is_ready(std::string_view response, std::string_view nonce) {
    const std::string text = webshell::utf8_lossy(response);
    const auto blank = text.find("\r\n\r\n");
    if (blank == std::string::npos) return false;
    const std::string_view view(text);
    const std::string_view header = view.substr(0, blank);
    const std::string_view body = view.substr(blank + 4);
    // Only the status line, up to its first newline, is split: "HTTP/1.1 200 OK" gives "200" as
    // the second field. An empty nonce never counts, and a body with a newline after the nonce
    // does not match.
    const auto fields = webshell::split_whitespace(header.substr(0, header.find('\n')));
    return fields.size() >= 2 && fields[1] == "200" && !nonce.empty() && body == nonce;
}

asio::awaitable<bool> probe_once(std::uint16_t port, std::string nonce, std::size_t max_response) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    asio::error_code error;
    co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                  asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return false;
    const std::string request = readiness_request(port);
    co_await asio::async_write(socket, asio::buffer(request),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return false;
    std::string response(max_response, '\0');
    std::size_t filled = 0;
    // Stops at end of stream or once the cap is full; a reply cut off at the cap is judged as it
    // stands.
    while (filled < max_response) {
        const std::size_t n =
            co_await socket.async_read_some(asio::buffer(response.data() + filled, max_response - filled),
                                            asio::redirect_error(asio::use_awaitable, error));
        filled += n;
        if (error == asio::error::eof) break;
        if (error) co_return false;
    }
    response.resize(filled);
    co_return is_ready(response, nonce);
}

asio::awaitable<std::expected<void, std::string>> wait_until_ready(std::uint16_t port, std::string nonce,
                                                                   std::shared_ptr<std::atomic<bool>> exited,
                                                                   ProbePolicy policy,
                                                                   std::shared_ptr<Nudges> nudges) {
    const auto deadline = Clock::now() + policy.deadline;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        if (exited->load()) co_return std::unexpected(std::string(k_exited_before_ready));

        // The attempt races its own limit, or the overall deadline if sooner;
        // an attempt that finishes first keeps its outcome.
        const bool deadline_first = deadline < Clock::now() + policy.attempt_limit;
        // With the defaults, an attempt starting at 28.5 s would run to 31.5 s, past the 30 s
        // deadline, so its timer is set to the deadline and a timeout there ends the wait.
        timer.expires_at(deadline_first ? deadline : Clock::now() + policy.attempt_limit);
        // Whichever finishes first wins and the other is cancelled; index 0 holds the probe's
        // answer, index 1 the timer's.
        auto outcome =
            co_await (probe_once(port, nonce, policy.max_response) || timer.async_wait(asio::use_awaitable));
        if (outcome.index() == 0 && std::get<0>(outcome)) co_return std::expected<void, std::string>{};
        if (outcome.index() == 1 && deadline_first)
            co_return std::unexpected(std::string(k_not_ready_in_time));

        // A failed attempt, or one that timed out on its own limit, falls through to here; the
        // pause is likewise cut to the deadline.
        if (Clock::now() >= deadline) co_return std::unexpected(std::string(k_not_ready_in_time));
        const bool pause_cut = deadline < Clock::now() + policy.pause;
        timer.expires_at(pause_cut ? deadline : Clock::now() + policy.pause);
        if (!nudges) {
            co_await timer.async_wait(asio::use_awaitable);
        } else if ((co_await (timer.async_wait(asio::use_awaitable) ||
                              nudges->async_receive(asio::use_awaitable)))
                       .index() == 1) {
            continue; // the server spoke: try now, whatever the schedule
        }
        // After a pause that reached the deadline no further attempt is made.
        if (pause_cut) co_return std::unexpected(std::string(k_not_ready_in_time));
    }
}

} // namespace palavero::sidecar

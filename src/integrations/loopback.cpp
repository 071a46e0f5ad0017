#include "integrations/loopback.hpp"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <thread>

namespace palavero {
namespace {

using asio::ip::tcp;

// A request whose head or body is larger than this is not a sign-in
// redirect; its connection is dropped.
constexpr std::size_t k_max_head = 64 * 1024;
constexpr std::size_t k_max_body = 1024 * 1024;

std::string os_error(const asio::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One instance: everything runs on its own io_context, on its one thread.
struct Instance {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer limit{io};
    std::uint16_t port = 0;
    bool taken = false;
    LoopbackServer::Hooks hooks;

    // Reads one request; the first complete one of all connections wins.
    asio::awaitable<void> serve(tcp::socket socket) {
        asio::error_code error;
        std::string data;
        const std::size_t head_end = co_await asio::async_read_until(
            socket, asio::dynamic_buffer(data, k_max_head), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
        const std::string_view head(data.data(), head_end);
        const auto target = request_target(head);
        const auto body = content_length(head);
        if (!target || !body || *body > k_max_body) co_return;
        if (data.size() < head_end + *body) {
            co_await asio::async_read(socket, asio::dynamic_buffer(data), asio::transfer_exactly(head_end + *body - data.size()),
                                      asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
        }
        if (taken) co_return;
        taken = true;
        acceptor.close(error); // later connections are refused at once

        if (hooks.deliver) hooks.deliver(fmt::format("http://127.0.0.1:{}{}", port, *target));
        const std::string response = sign_in_response();
        co_await asio::async_write(socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, error));
        socket.shutdown(tcp::socket::shutdown_send, error);
        if (hooks.answered) hooks.answered();
        io.stop();
    }

    asio::awaitable<void> accept() {
        for (;;) {
            asio::error_code error;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (error) continue; // one failed connection does not end the wait
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

} // namespace

std::optional<std::string> request_target(std::string_view head) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1) return std::nullopt;
    if (!line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
    return std::string(line.substr(first + 1, second - first - 1));
}

std::optional<std::size_t> content_length(std::string_view head) {
    std::size_t length = 0;
    for (std::size_t start = head.find("\r\n"); start != std::string_view::npos;) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view field = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
        start = end;
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || !equals_ignoring_case(field.substr(0, colon), "content-length")) continue;
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        auto [end_of_number, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error != std::errc() || end_of_number != value.data() + value.size()) return std::nullopt;
    }
    return length;
}

std::string sign_in_response() {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n{}",
                       k_sign_in_page.size(), k_sign_in_page);
}

LoopbackServer::LoopbackServer(Hooks hooks, std::chrono::milliseconds time_limit)
    : m_hooks(std::move(hooks)), m_time_limit(time_limit) {}

std::expected<std::uint16_t, std::string> LoopbackServer::start() && {
    auto instance = std::make_unique<Instance>();
    asio::error_code error;
    const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
    instance->acceptor.open(where.protocol(), error);
    if (!error) instance->acceptor.bind(where, error);
    if (!error) instance->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(os_error(error));
    const tcp::endpoint bound = instance->acceptor.local_endpoint(error);
    if (error) return std::unexpected(os_error(error));
    if (!bound.address().is_v4() && !bound.address().is_v6())
        return std::unexpected(std::string("no IP for loopback server"));
    instance->port = bound.port();
    instance->hooks = std::move(m_hooks);
    instance->limit.expires_after(m_time_limit);
    instance->limit.async_wait([io = &instance->io](const asio::error_code& e) {
        if (!e) io->stop(); // nobody came in time: close silently
    });
    asio::co_spawn(instance->io, instance->accept(), asio::detached);

    const std::uint16_t port = instance->port;
    try {
        std::thread([instance = std::move(instance)]() mutable {
            instance->io.run();
            auto closed = std::move(instance->hooks.closed);
            instance.reset(); // sockets and the port go here
            if (closed) closed();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("cannot start the loopback server: {}", e.what()));
    }
    return port;
}

} // namespace palavero

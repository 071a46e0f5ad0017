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
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace palavero {
namespace {

using asio::ip::tcp;

// A request whose head is larger than this is not a sign-in redirect: it
// is dropped.
constexpr std::size_t k_max_head = 64 * 1024;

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

// The answer to a complete request that is not taken as the callback.
constexpr std::string_view k_bad_request =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Only a path (with its query) keeps 127.0.0.1 the host of the callback URL
// it is glued to: "@evil.example/cb" would make evil.example the host. Its
// bytes are the visible ASCII ones a browser sends; it escapes the rest.
bool is_path_target(std::string_view target) {
    if (!target.starts_with('/')) return false;
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) > '~') return false;
    return true;
}

// Servers waiting for a browser at this moment, over all threads.
std::atomic<int> g_waiting_servers{0};

// One place among the waiting servers, given back when the server's thread
// ends: each holds a thread, a port and its connections for minutes.
class WaitingPlace {
public:
    static std::optional<WaitingPlace> take() {
        int waiting = g_waiting_servers.load();
        do {
            if (waiting >= k_max_waiting_sign_in_servers) return std::nullopt;
        } while (!g_waiting_servers.compare_exchange_weak(waiting, waiting + 1));
        return WaitingPlace();
    }
    WaitingPlace(WaitingPlace&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
    WaitingPlace& operator=(WaitingPlace&&) = delete;
    ~WaitingPlace() { release(); }
    void release() {
        if (std::exchange(m_held, false)) g_waiting_servers.fetch_sub(1);
    }

private:
    WaitingPlace() = default;
    bool m_held = true;
};

// One instance: everything runs on its own io_context, on its one thread.
struct Instance {
    // One accepted connection; shared with its deadline's handler, which
    // may run after the connection has ended.
    struct Connection {
        tcp::socket socket;
        asio::steady_timer deadline;
        bool taken = false;
    };

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer limit{io};
    // Cancelled when a connection ends, to wake an accept loop that waits
    // for a free place.
    asio::steady_timer place_freed{io};
    LoopbackLimits limits;
    std::uint16_t port = 0;
    std::size_t connections = 0;
    bool taken = false;
    LoopbackServer::Hooks hooks;

    // Reads one request; the first complete one of all connections wins.
    asio::awaitable<void> serve(tcp::socket accepted) {
        auto connection = std::make_shared<Connection>(std::move(accepted), asio::steady_timer(io));
        // An idle or trickling client gives its place up after the deadline.
        connection->deadline.expires_after(limits.request_deadline);
        connection->deadline.async_wait([weak = std::weak_ptr(connection)](const asio::error_code& e) {
            const auto open = weak.lock();
            asio::error_code ignored;
            if (!e && open && !open->taken) open->socket.close(ignored);
        });
        tcp::socket& socket = connection->socket;

        asio::error_code error;
        std::string data;
        const std::size_t head_end = co_await asio::async_read_until(
            socket, asio::dynamic_buffer(data, k_max_head), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
        const auto request = callback_request(std::string_view(data.data(), head_end));
        if (!request) {
            co_await asio::async_write(socket, asio::buffer(k_bad_request),
                                       asio::redirect_error(asio::use_awaitable, error));
            co_return;
        }
        if (data.size() < head_end + request->body_length) {
            co_await asio::async_read(socket, asio::dynamic_buffer(data),
                                      asio::transfer_exactly(head_end + request->body_length - data.size()),
                                      asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
        }
        if (taken) co_return;
        taken = true;
        connection->taken = true; // the browser gets its answer, deadline or not
        acceptor.close(error);    // later connections are refused at once

        if (hooks.deliver) hooks.deliver(fmt::format("http://127.0.0.1:{}{}", port, request->target));
        const std::string response = sign_in_response();
        co_await asio::async_write(socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, error));
        socket.shutdown(tcp::socket::shutdown_send, error);
        if (hooks.answered) hooks.answered();
        io.stop();
    }

    void connection_ended() {
        --connections;
        place_freed.cancel();
    }

    asio::awaitable<void> accept() {
        asio::steady_timer pause(io);
        for (;;) {
            asio::error_code error;
            // Beyond this many, connections wait in the listen queue.
            while (connections >= k_loopback_max_connections && acceptor.is_open()) {
                place_freed.expires_at(asio::steady_timer::time_point::max());
                co_await place_freed.async_wait(asio::redirect_error(asio::use_awaitable, error));
            }
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (error) {
                // Mostly no free descriptor, which lasts until some close:
                // trying again at once would only spin. The wait goes on.
                pause.expires_after(limits.accept_backoff);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                continue;
            }
            ++connections;
            // Not called for connections still open when the server stops.
            asio::co_spawn(io, serve(std::move(socket)),
                           [this](const std::exception_ptr&) { connection_ended(); });
        }
    }
};

} // namespace

std::optional<CallbackRequest> callback_request(std::string_view head) {
    auto target = request_target(head);
    const auto body = content_length(head);
    if (!target || !is_path_target(*target) || !body || *body > k_loopback_max_body) return std::nullopt;
    return CallbackRequest{std::move(*target), *body};
}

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

LoopbackServer::LoopbackServer(Hooks hooks, LoopbackLimits limits)
    : m_hooks(std::move(hooks)), m_limits(limits) {}

std::expected<std::uint16_t, std::string> LoopbackServer::start() && {
    auto place = WaitingPlace::take();
    if (!place)
        return std::unexpected(fmt::format("too many sign-in servers waiting at once (at most {})",
                                           k_max_waiting_sign_in_servers));
    std::unique_ptr<Instance> instance;
    try {
        instance = std::make_unique<Instance>(); // the event loop's own descriptors
    } catch (const std::system_error& e) {
        return std::unexpected(os_error(e.code()));
    }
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
    instance->limits = m_limits;
    instance->limit.expires_after(m_limits.time_limit);
    instance->limit.async_wait([io = &instance->io](const asio::error_code& e) {
        if (!e) io->stop(); // nobody came in time: close silently
    });
    asio::co_spawn(instance->io, instance->accept(), asio::detached);

    const std::uint16_t port = instance->port;
    try {
        std::thread([instance = std::move(instance), place = std::move(*place)]() mutable {
            instance->io.run();
            auto closed = std::move(instance->hooks.closed);
            instance.reset(); // sockets and the port go here
            place.release();
            if (closed) closed();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("cannot start the loopback server: {}", e.what()));
    }
    return port;
}

} // namespace palavero

/*
 * Picks the loopback port for the web application server by trial binds. Every check opens a
 * socket, binds it as a server would, reads the bound port back and closes it, so a port found
 * free is not held. select_port polls the preferred port until its wait ends, then tries random
 * ports that must be free for TCP and UDP on both wildcard addresses, then ports the kernel picks.
 */
#include "sidecar/port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <random>

#include "shell/program_log.hpp"

namespace palavero::sidecar {
namespace {

enum class Family { V4Loopback, V4Any, V6Any };
enum class Kind { TcpListener, Udp };

constexpr std::uint16_t k_random_base = 15000;
constexpr int k_random_span = 10000;
constexpr int k_backlog = 128;

// Owns one descriptor and closes it once on destruction; a negative descriptor from a failed
// socket call is never closed.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Binds (and for TCP listens) and returns the bound port; the socket closes
// on return.
std::optional<std::uint16_t> bind_once(Family family, Kind kind, std::uint16_t port) {
    const int domain = family == Family::V6Any ? AF_INET6 : AF_INET;
    Socket socket(::socket(domain, (kind == Kind::TcpListener ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return std::nullopt;
    if (kind == Kind::TcpListener) {
        // As an ordinary server socket: address reuse on.
        int on = 1;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_storage address{};
    socklen_t length;
    if (domain == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(family == Family::V4Loopback ? INADDR_LOOPBACK : INADDR_ANY);
        v4->sin_port = htons(port);
        length = sizeof *v4;
    }
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) return std::nullopt;
    if (kind == Kind::TcpListener && ::listen(socket.fd(), k_backlog) != 0) return std::nullopt;
    // With port 0 the kernel chooses the port, so it is read back from the socket rather than from
    // the request.
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return ntohs(domain == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

bool udp_free(std::uint16_t port) {
    // Free only when UDP binds on both the IPv6 and the IPv4 wildcard; the IPv4 attempt is skipped
    // when IPv6 fails.
    return bind_once(Family::V6Any, Kind::Udp, port) && bind_once(Family::V4Any, Kind::Udp, port);
}

} // namespace

bool preferred_port_free(std::uint16_t port) {
    return bind_once(Family::V4Loopback, Kind::TcpListener, port).has_value();
}

bool candidate_free(std::uint16_t port) {
    return bind_once(Family::V6Any, Kind::TcpListener, port) &&
           bind_once(Family::V4Any, Kind::TcpListener, port) && udp_free(port);
}

std::optional<std::uint16_t> kernel_assigned_port() {
    // Port 0 lets the kernel pick; IPv4 is the fallback when the IPv6 socket cannot be made or
    // bound.
    auto port = bind_once(Family::V6Any, Kind::TcpListener, 0);
    if (!port) port = bind_once(Family::V4Any, Kind::TcpListener, 0);
    return port;
}

asio::awaitable<std::expected<std::uint16_t, std::string>> select_port(PortPolicy policy) {
    const auto deadline = std::chrono::steady_clock::now() + policy.wait;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The check comes before the deadline test, so the preferred port is tried at least once even
    // with a zero wait.
    for (;;) {
        if (preferred_port_free(policy.preferred)) co_return policy.preferred;
        if (std::chrono::steady_clock::now() >= deadline) break;
        timer.expires_after(policy.interval);
        co_await timer.async_wait(asio::use_awaitable);
    }

    log_warn("[sidecar] port {} is taken; using a random port for this session", policy.preferred);
    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> draw(0, k_random_span - 1); // unbiased
    for (int i = 0; i < policy.random_candidates; ++i) {
        // Draws run from 0 to 9999, so ports run from 15000 to 24999; a draw of 4321 gives 19321.
        const auto port = static_cast<std::uint16_t>(k_random_base + draw(generator));
        if (candidate_free(port)) co_return port;
    }
    for (int i = 0; i < policy.kernel_candidates; ++i) {
        // The kernel's port was tested for TCP only on the family it came from, so it must still
        // pass UDP on both.
        if (auto port = kernel_assigned_port(); port && udp_free(*port)) co_return *port;
    }
    co_return std::unexpected(std::string("no free port available"));
}

} // namespace palavero::sidecar

#pragma once
// Small loopback peers for the port and readiness tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "webshell/runtime/runtime.hpp"

namespace fixtures {

// A socket bound for as long as the object lives.
class Bound {
public:
    Bound(int type, const char* address, std::uint16_t port, bool v6 = false) {
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, type, 0);
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            inet_pton(AF_INET6, address, &a.sin6_addr);
            m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, address, &a.sin_addr);
            m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        if (m_ok && type == SOCK_STREAM) m_ok = ::listen(m_fd, 16) == 0;
        sockaddr_storage s{};
        socklen_t n = sizeof s;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&s), &n);
        m_port = ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    }
    ~Bound() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool ok() const { return m_ok; }
    int fd() const { return m_fd; }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::uint16_t m_port = 0;
};

// A free TCP port on loopback, found by asking the kernel.
inline std::uint16_t free_port() {
    return Bound(SOCK_STREAM, "127.0.0.1", 0).port();
}

// Serves each connection on 127.0.0.1 with `answer(fd)` on a thread of its
// own. Going away ends every connection and waits for every thread, so no
// thread outlives what its answer refers to.
class Server {
public:
    explicit Server(std::function<void(int)> answer, std::uint16_t port = 0)
        : m_listener(SOCK_STREAM, "127.0.0.1", port), m_answer(std::move(answer)) {
        m_thread = std::thread([this] {
            for (;;) {
                int client = ::accept(m_listener.fd(), nullptr, nullptr);
                if (client < 0) return;
                ++connections;
                // The answer ends the connection; the descriptor is closed
                // only when the server goes, so it cannot be reused meanwhile.
                m_clients.push_back({client, std::thread([this, client] {
                                         m_answer(client);
                                         ::shutdown(client, SHUT_RDWR);
                                     })});
            }
        });
    }
    ~Server() {
        ::shutdown(m_listener.fd(), SHUT_RDWR);
        m_thread.join();
        for (auto& [fd, thread] : m_clients) {
            ::shutdown(fd, SHUT_RDWR);
            thread.join();
            ::close(fd);
        }
    }
    std::uint16_t port() const { return m_listener.port(); }
    std::atomic<int> connections{0};

private:
    Bound m_listener;
    std::function<void(int)> m_answer;
    std::vector<std::pair<int, std::thread>> m_clients; // the accept thread's, until it is joined
    std::thread m_thread;
};

inline std::string read_request(int fd) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

inline void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

template <typename T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::promise<T>& result) {
    try {
        result.set_value(co_await std::move(task));
    } catch (...) {
        result.set_exception(std::current_exception());
    }
}

// Runs a coroutine to completion as the program runs its tasks: on the
// two-worker runtime, on a strand of its own.
template <typename T>
T run(asio::awaitable<T> task) {
    webshell::Runtime runtime(2);
    std::promise<T> result;
    runtime.spawn(deliver(std::move(task), result));
    return result.get_future().get();
}

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace fixtures

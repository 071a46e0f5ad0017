#pragma once
// The process spawner: runs a program with piped standard streams and
// delivers its output lines and its end as a stream of events.

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

namespace webshell::process {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    // Set on top of the inherited environment, in this order.
    std::vector<std::pair<std::string, std::string>> env;
};

struct Event {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind;
    std::string data;  // a line's bytes without its '\n', or an error text
    std::optional<int> code;
    std::optional<int> signal;
};

namespace detail {
struct Channel {
    std::mutex mutex;
    std::deque<Event> queue;
    bool closed = false;
    std::function<void(std::optional<Event>)> waiter;

    void push(Event event);
    void close();
};
} // namespace detail

// The child's events in the order they happened; ends after Terminated.
class Events {
public:
    explicit Events(std::shared_ptr<detail::Channel> channel) : m_channel(std::move(channel)) {}

    // Completes with the next event, or nullopt once the stream has ended.
    template <typename Token>
    auto async_next(Token&& token) {
        return asio::async_initiate<Token, void(std::optional<Event>)>(
            [channel = m_channel](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                auto deliver = [shared](std::optional<Event> event) {
                    auto executor = asio::get_associated_executor(*shared);
                    asio::post(executor, [shared, event = std::move(event)]() mutable { (*shared)(std::move(event)); });
                };
                std::unique_lock lock(channel->mutex);
                if (!channel->queue.empty()) {
                    Event event = std::move(channel->queue.front());
                    channel->queue.pop_front();
                    lock.unlock();
                    deliver(std::move(event));
                } else if (channel->closed) {
                    lock.unlock();
                    deliver(std::nullopt);
                } else {
                    channel->waiter = std::move(deliver);
                }
            },
            token);
    }

private:
    std::shared_ptr<detail::Channel> m_channel;
};

struct ChildState;

// Owns the write end of the child's standard input. Dropping it does not
// kill the child.
class Child {
public:
    Child(std::shared_ptr<ChildState> state, int stdin_fd);
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const;
    bool ended() const;
    // SIGKILL unless the child is known to have ended, then closes standard
    // input. Safe after the child was reaped: the signal goes through a
    // pidfd where the kernel has them.
    void kill();

private:
    std::shared_ptr<ChildState> m_state;
    int m_stdin = -1;
};

struct Spawned {
    Events events;
    Child child;
};

// `name` in the directory of the running executable.
std::expected<std::filesystem::path, std::string> sidecar(std::string_view name);

std::expected<Spawned, std::string> spawn(const Command& command);

} // namespace webshell::process

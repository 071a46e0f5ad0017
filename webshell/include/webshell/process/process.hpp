#pragma once
// The process spawner: runs a program with piped standard streams and
// delivers its output lines and its end as a stream of events.

#include <sys/types.h>

#include <asio/async_result.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/runtime/completion.hpp"

namespace webshell::process {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    // Set on top of the inherited environment (child_environment()), in this order.
    std::vector<std::pair<std::string, std::string>> env;
};

struct Event {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind;
    std::string data; // a line's bytes without its '\n', or an error text
    std::optional<int> code;
    std::optional<int> signal;
};

namespace detail {
// Events between the watcher thread and the one consumer. The watcher
// waits while the consumer is more than `k_max_queued_bytes` behind, so a
// child that writes faster than its output is used is slowed down rather
// than buffered without end; once the consumer is gone, events are dropped.
struct Channel {
    static constexpr std::size_t k_max_queued_bytes = 1024 * 1024;

    std::mutex mutex;
    std::condition_variable space;
    std::deque<Event> queue;
    std::size_t queued_bytes = 0;
    bool closed = false;
    bool abandoned = false;
    std::function<void(std::optional<Event>)> waiter;

    void push(Event event);
    void close();
    void abandon();
    // Under the lock: the next event, with its room given back.
    Event take_locked();
};
} // namespace detail

// The child's events in the order they happened; ends after Terminated.
// One consumer: dropping the stream tells the watcher nobody listens.
class Events {
public:
    explicit Events(std::shared_ptr<detail::Channel> channel) : m_channel(std::move(channel)) {}
    Events(Events&&) noexcept = default;
    Events& operator=(Events&&) = delete;
    Events(const Events&) = delete;
    ~Events() {
        if (m_channel) m_channel->abandon();
    }

    // Completes with the next event, or nullopt once the stream has ended.
    template <typename Token>
    auto async_next(Token&& token) {
        return asio::async_initiate<Token, void(std::optional<Event>)>(
            [channel = m_channel](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                auto deliver = [shared](std::optional<Event> event) {
                    complete_on_handler_executor(shared, std::move(event));
                };
                std::unique_lock lock(channel->mutex);
                if (!channel->queue.empty()) {
                    Event event = channel->take_locked();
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
    // kill(), then waits up to `limit` for the child to be gone, so what it
    // held (a listening port) is free. False when it may still be there.
    bool kill_and_wait(std::chrono::milliseconds limit);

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

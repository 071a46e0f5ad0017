/*
 * Runs an asio context on a fixed pool of worker threads that a work guard keeps alive. It spawns
 * coroutines onto strands and logs their failures. It stops the pool within a time limit. When
 * `run` returns, each worker decrements a shared running count under the mutex, and `stop` waits
 * on that count before choosing to join or detach.
 */
#include "webshell/runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <exception>

#include "webshell/log/log.hpp"

namespace webshell {

Runtime::Runtime(unsigned workers) : m_guard(asio::make_work_guard(m_context)) {
    // Set before any thread starts, so that a worker whose `run` returns at once cannot take the
    // count below zero.
    m_running = workers;
    for (unsigned i = 0; i < workers; ++i)
        m_workers.emplace_back([this] {
            m_context.run();
            std::lock_guard lock(m_mutex);
            --m_running;
            m_finished.notify_all();
        });
}

Runtime::~Runtime() {
    stop();
}

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(make_strand(), std::move(task), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            log::write(log::Level::Error, "webshell", "background task failed: {}", e.what());
        } catch (...) {
            log::write(log::Level::Error, "webshell", "background task failed");
        }
    });
}

void Runtime::stop(std::chrono::milliseconds limit) {
    m_guard.reset();
    m_context.stop();
    bool all_finished;
    {
        std::unique_lock lock(m_mutex);
        all_finished = m_finished.wait_for(lock, limit, [this] { return m_running == 0; });
    }
    for (auto& worker : m_workers) {
        if (!worker.joinable()) continue;
        // Workers are joined only when every one has returned in time; otherwise a stuck handler
        // would hold shutdown past the limit, so they are detached instead.
        if (all_finished)
            worker.join();
        else
            worker.detach();
    }
    m_workers.clear();
}

// Must be called while an exception is being handled, because the bare `throw` rethrows that
// exception; with none active, the program terminates.
std::string exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

asio::awaitable<std::expected<void, std::string>> errors_as_values(
    asio::awaitable<std::expected<void, std::string>> task) {
    std::string error;
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = exception_text();
    }
    co_return std::unexpected(std::move(error));
}

} // namespace webshell

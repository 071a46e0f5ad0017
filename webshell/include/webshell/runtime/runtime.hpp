#pragma once
// The asynchronous runtime: one io_context served by a few worker threads.
// Background tasks run here as coroutines, each on a strand of its own, so
// a task and the operations it races never run at the same time on two
// workers; they reach windows only through AppHandle, which posts to the
// GTK thread.

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webshell {

class Runtime {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    explicit Runtime(unsigned workers);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return m_context; }
    Strand make_strand() { return asio::make_strand(m_context); }
    // Runs a task on a new strand. An exception that escapes it is logged,
    // never lost.
    void spawn(asio::awaitable<void> task);
    // Stops the workers and waits for them, at most `limit`: a worker stuck
    // in a blocking call is left to the end of the process.
    void stop(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    unsigned m_running = 0;
    std::vector<std::thread> m_workers;
};

// Inside a catch block: the text of the exception being handled.
std::string exception_text();

// The task's outcome, with an exception turned into its text, so a task
// that reports its errors reports those too.
asio::awaitable<std::expected<void, std::string>> errors_as_values(
    asio::awaitable<std::expected<void, std::string>> task);

} // namespace webshell

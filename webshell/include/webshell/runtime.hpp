#pragma once
// The asynchronous runtime: one io_context served by a few worker threads.
// Background tasks run here as coroutines; they reach windows only through
// AppHandle, which posts to the GTK thread.

#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace webshell {

class Runtime {
public:
    explicit Runtime(unsigned workers);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return m_context; }
    // Stops the workers and waits for them; tasks still pending are dropped.
    void stop();

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_workers;
};

} // namespace webshell

/*
 * Runs one asio context on a fixed number of worker threads; the work guard keeps them alive until
 * stop releases it, stops the context and joins every worker.
 */
#include "webshell/runtime.hpp"

namespace webshell {

Runtime::Runtime(unsigned workers) : m_guard(asio::make_work_guard(m_context)) {
    for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { m_context.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    m_guard.reset();
    m_context.stop();
    for (auto& worker : m_workers)
        if (worker.joinable()) worker.join();
    m_workers.clear();
}

} // namespace webshell

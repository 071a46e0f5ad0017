/*
 * Runs a function on a new pthread with a chosen stack size and joins it, so the caller blocks
 * until the function ends. The Job lives on the caller's stack, and the join comes before that
 * stack frame goes. An exception thrown by the function comes back as the error text.
 */
#include "webshell/base/thread.hpp"

#include <pthread.h>

#include <exception>

#include "webshell/base/text.hpp"

namespace webshell {
namespace {

struct Job {
    std::function<void()> work;
    std::string error;
};

// No exception may leave a thread's start routine, so each one is caught and kept as text.
void* trampoline(void* data) noexcept {
    auto* job = static_cast<Job*>(data);
    try {
        job->work();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown exception";
    }
    return nullptr;
}

} // namespace

std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, std::function<void()> work) {
    Job job{std::move(work), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &job);
    pthread_attr_destroy(&attr);
    // pthread functions return their error number instead of setting errno, so rc is what gets
    // turned into text.
    if (rc != 0) return std::unexpected("cannot start thread: " + errno_text(rc));
    pthread_join(thread, nullptr);
    if (!job.error.empty()) return std::unexpected(job.error);
    return {};
}

} // namespace webshell

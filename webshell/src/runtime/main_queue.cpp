/*
 * Lets any thread post work to run on the GLib default main context. post appends to a shared
 * queue under a mutex and attaches an idle source only when none is pending. drain swaps out the
 * whole batch, clears the flag and runs each task in order, logging any exception.
 */
#include "webshell/runtime/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <exception>
#include <mutex>

#include "webshell/log/log.hpp"

namespace webshell {

struct MainQueue::Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
};

MainQueue::MainQueue() : m_shared(std::make_shared<Shared>()) {}

// Runs what was posted so far, in order. Work posted meanwhile gets a new
// idle source, so a long queue never starves the loop.
int MainQueue::drain(void* data) noexcept {
    // Each idle source holds its own shared_ptr copy, deleted by the destroy notify, so Shared
    // outlives the MainQueue while a source is pending.
    auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(shared->mutex);
        batch.swap(shared->work);
        // Clearing scheduled under the lock means any post after this point attaches a fresh
        // source.
        shared->scheduled = false;
    }
    for (auto& work : batch) {
        try {
            work();
        } catch (const std::exception& e) {
            log::write(log::Level::Error, log::k_shell_target, "main-thread task failed: {}", e.what());
        } catch (...) {
            log::write(log::Level::Error, log::k_shell_target, "main-thread task failed");
        }
        work = nullptr; // captures are released here, on this thread
    }
    return G_SOURCE_REMOVE;
}

void MainQueue::post(std::function<void()> work) const {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->work.push_back(std::move(work));
        // A pending source will pick this work up, so no second source is attached.
        if (m_shared->scheduled) return;
        m_shared->scheduled = true;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, new std::shared_ptr<Shared>(m_shared),
                          [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

bool on_gtk_thread() {
    // True only on the thread that currently owns the default main context.
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

} // namespace webshell

#pragma once
// The one way work reaches the GTK thread.

#include <functional>
#include <memory>

namespace webshell {

// Work for the thread that owns the default main context, run there in the
// order it was posted. The queue is under a mutex of ours (so thread
// checkers see every hand-over) and drained by an idle source. Copies share
// one queue.
class MainQueue {
public:
    MainQueue();

    // Any thread. Never runs `work` inline, even on the GTK thread; what
    // `work` holds is released on the GTK thread once it has run. What it
    // throws is logged, and the work after it still runs.
    void post(std::function<void()> work) const;

private:
    struct Shared;
    // The idle source's callback: runs what was posted so far.
    static int drain(void* shared) noexcept;

    std::shared_ptr<Shared> m_shared;
};

// The thread that owns the default main context: the GTK thread.
bool on_gtk_thread();

} // namespace webshell

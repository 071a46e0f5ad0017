// Work handed to the GTK thread, with a bare GLib loop standing in for GTK's:
// never run inline, run in the order posted from any thread, and a task that
// throws does not take the rest of its batch with it.
#include "webshell/runtime/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using webshell::MainQueue;

// Turns the default main context until `done` holds; a test whose work
// never arrives fails instead of hanging.
template <typename Done>
void run_loop_until(Done done) {
    bool stuck = false;
    const guint guard = g_timeout_add_seconds(
        30,
        [](gpointer stuck) -> gboolean {
            *static_cast<bool*>(stuck) = true;
            return G_SOURCE_REMOVE;
        },
        &stuck);
    while (!done() && !stuck) g_main_context_iteration(nullptr, TRUE);
    if (!stuck) g_source_remove(guard);
    ASSERT_FALSE(stuck) << "the posted work never ran";
}

TEST(MainQueue, RunsOnTheLoopInTheOrderPostedNeverInline) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    EXPECT_TRUE(webshell::on_gtk_thread());
    MainQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) queue.post([&ran, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty()) << "posted from the loop's own thread, and run at once";
    run_loop_until([&] { return ran.size() == 3; });
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    g_main_context_release(nullptr);
}

TEST(MainQueue, WorkFromOtherThreadsRunsOnTheLoopInEachThreadsOrder) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    constexpr int k_each = 2000;
    MainQueue queue;
    const std::thread::id loop = std::this_thread::get_id();
    std::vector<int> ran[2];
    int off_the_loop = 0;
    bool worker_on_gtk_thread = false;
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&, w] {
            if (w == 0) worker_on_gtk_thread = webshell::on_gtk_thread();
            for (int i = 0; i < k_each; ++i)
                queue.post([&, w, i] {
                    if (std::this_thread::get_id() != loop) ++off_the_loop;
                    ran[w].push_back(i);
                });
        });
    run_loop_until([&] { return ran[0].size() + ran[1].size() == 2 * k_each; });
    for (auto& worker : workers) worker.join();
    EXPECT_FALSE(worker_on_gtk_thread);
    EXPECT_EQ(off_the_loop, 0);
    for (const auto& one : ran) {
        ASSERT_EQ(one.size(), std::size_t{k_each});
        for (int i = 0; i < k_each; ++i) ASSERT_EQ(one[i], i) << "out of order";
    }
    g_main_context_release(nullptr);
}

TEST(MainQueue, ATaskThatThrowsLeavesTheRestToRun) {
    MainQueue queue;
    std::vector<std::string> ran;
    queue.post([&] { ran.push_back("before"); });
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([] { throw 42; });
    queue.post([&] { ran.push_back("after"); });
    run_loop_until([&] { return ran.size() == 2; });
    EXPECT_EQ(ran, (std::vector<std::string>{"before", "after"}));
}

} // namespace

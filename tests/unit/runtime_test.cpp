// The runtime's workers: tasks on strands, a bounded stop, and exceptions
// that become errors instead of vanishing, in a task or in a command on a
// thread of its own.
#include "webshell/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <future>
#include <stdexcept>

#include "sidecar_fixtures.hpp"
#include "webshell/runtime/own_thread.hpp"

namespace {

using Result = std::expected<void, std::string>;
using namespace std::chrono_literals;

asio::awaitable<Result> succeeds() {
    co_return Result{};
}
asio::awaitable<Result> fails() {
    co_return std::unexpected(std::string("plain error"));
}
asio::awaitable<Result> throws_standard() {
    throw std::runtime_error("Resource temporarily unavailable");
    co_return Result{};
}
asio::awaitable<Result> throws_other() {
    throw 42;
    co_return Result{};
}

TEST(Runtime, ExceptionsOfATaskBecomeItsError) {
    struct Case {
        const char* name;
        asio::awaitable<Result> (*task)();
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"success", succeeds, std::nullopt},
        {"an error value", fails, "plain error"},
        {"a standard exception", throws_standard, "Resource temporarily unavailable"},
        {"anything else thrown", throws_other, "unknown error"},
    };
    for (const Case& c : cases) {
        Result result = fixtures::run(webshell::errors_as_values(c.task()));
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name;
        }
    }
}

TEST(Runtime, StopDoesNotWaitForeverForAStuckWorker) {
    auto runtime = std::make_unique<webshell::Runtime>(2);
    std::promise<void> stuck;
    auto started = stuck.get_future();
    auto release = std::make_shared<std::promise<void>>();
    asio::post(runtime->context(), [&stuck, gate = release->get_future().share()] {
        stuck.set_value();
        gate.wait_for(5s); // a blocking call that does not return soon
    });
    started.wait();
    const auto start = fixtures::Clock::now();
    runtime->stop(300ms);
    const double took = fixtures::seconds_since(start);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 3.0) << "stop waited for the stuck worker";
    release->set_value();
    // The left-behind worker still runs in the runtime: keep it to the end.
    static std::unique_ptr<webshell::Runtime> kept;
    kept = std::move(runtime);
}

// The update service's commands work this way: nothing they throw may end the program.
TEST(Runtime, ExceptionsOfACommandOnItsOwnThreadBecomeItsFailure) {
    using webshell::Reply;
    struct Case {
        const char* name;
        webshell::CommandFn work;
        Reply reply;
    };
    const Case cases[] = {
        {"a value", [](auto&, auto& call) -> Reply { return call.command; }, Reply("updater|check")},
        {"an error value", [](auto&, auto&) -> Reply { return std::unexpected(std::string("plain error")); },
         std::unexpected(std::string("plain error"))},
        {"a standard exception",
         [](auto&, auto&) -> Reply {
             throw std::length_error("cannot create std::vector larger than max_size()");
         },
         std::unexpected(std::string("cannot create std::vector larger than max_size()"))},
        {"anything else thrown", [](auto&, auto&) -> Reply { throw 42; },
         std::unexpected(std::string("unknown error"))},
    };
    for (const Case& c : cases) {
        // Shared: the thread may still be leaving set_value when the answer is read.
        auto answer = std::make_shared<std::promise<Reply>>();
        auto answered = answer->get_future();
        webshell::on_own_thread(c.work)(webshell::AppHandle(nullptr), {"updater|check", nullptr, "main", ""},
                                        [answer](Reply reply) { answer->set_value(std::move(reply)); });
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << c.name;
        EXPECT_EQ(answered.get(), c.reply) << c.name;
    }
}

} // namespace

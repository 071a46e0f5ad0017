#include "webshell/process/process.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>

namespace {

using webshell::process::Command;
using webshell::process::Event;
using Kind = Event::Kind;

std::vector<Event> drain(webshell::process::Events events) {
    asio::io_context io;
    std::vector<Event> seen;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto event = co_await events.async_next(asio::use_awaitable))
                seen.push_back(std::move(*event));
        },
        asio::detached);
    io.run();
    return seen;
}

Command shell(std::string script) {
    return {"/bin/sh", {"-c", std::move(script)}, std::nullopt, {}};
}

std::vector<std::string> of_kind(const std::vector<Event>& events, Kind kind) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == kind) out.push_back(e.data);
    return out;
}

TEST(Spawner, LinesOfBothStreamsThenTheExitCode) {
    auto spawned = webshell::process::spawn(
        shell("printf 'a\\nb\\r\\n'; printf 'oops\\n' >&2; printf 'no newline'; exit 3"));
    ASSERT_TRUE(spawned) << spawned.error();
    auto events = drain(std::move(spawned->events));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(of_kind(events, Kind::Stdout), (std::vector<std::string>{"a", "b\r", "no newline"}));
    EXPECT_EQ(of_kind(events, Kind::Stderr), std::vector<std::string>{"oops"});
    const Event& last = events.back();
    EXPECT_EQ(last.kind, Kind::Terminated);
    EXPECT_EQ(last.code, 3);
    EXPECT_EQ(last.signal, std::nullopt);
    // Reaped: no zombie is left.
    EXPECT_EQ(waitpid(spawned->child.pid(), nullptr, WNOHANG), -1);
    EXPECT_TRUE(spawned->child.ended());
}

TEST(Spawner, BytesArriveUnchanged) {
    auto spawned = webshell::process::spawn(shell("printf 'bad \\377 byte\\n'"));
    ASSERT_TRUE(spawned);
    auto events = drain(std::move(spawned->events));
    EXPECT_EQ(of_kind(events, Kind::Stdout), std::vector<std::string>{"bad \xff byte"});
}

TEST(Spawner, DeathBySignal) {
    auto spawned = webshell::process::spawn(shell("kill -9 $$"));
    ASSERT_TRUE(spawned);
    auto events = drain(std::move(spawned->events));
    ASSERT_EQ(events.back().kind, Kind::Terminated);
    EXPECT_EQ(events.back().code, std::nullopt);
    EXPECT_EQ(events.back().signal, 9);
}

TEST(Spawner, KillSendsSigkillAndIsHarmlessAfterTheEnd) {
    auto spawned = webshell::process::spawn(shell("echo started; exec sleep 30"));
    ASSERT_TRUE(spawned);
    spawned->child.kill();
    auto events = drain(std::move(spawned->events));
    ASSERT_EQ(events.back().kind, Kind::Terminated);
    EXPECT_EQ(events.back().signal, 9);
    spawned->child.kill(); // already ended: no signal, no error
    EXPECT_TRUE(spawned->child.ended());
}

TEST(Spawner, EnvironmentOnTopOfTheInheritedOneAndWorkingDirectory) {
    setenv("PALAVERO_TEST_KEEP", "kept", 1);
    setenv("PALAVERO_TEST_REPLACE", "old", 1);
    Command command = shell(
        "echo \"$PALAVERO_TEST_KEEP $PALAVERO_TEST_REPLACE $PALAVERO_TEST_NEW\"; pwd; "
        "env | grep -c '^PALAVERO_TEST_REPLACE='");
    command.cwd = "/tmp";
    command.env = {{"PALAVERO_TEST_REPLACE", "new"}, {"PALAVERO_TEST_NEW", "added"}};
    auto spawned = webshell::process::spawn(command);
    ASSERT_TRUE(spawned);
    auto events = drain(std::move(spawned->events));
    EXPECT_EQ(of_kind(events, Kind::Stdout), (std::vector<std::string>{"kept new added", "/tmp", "1"}));
}

TEST(Spawner, MissingProgramOrDirectoryIsAnError) {
    auto missing = webshell::process::spawn({"/nonexistent/node", {}, std::nullopt, {}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/node"), std::string::npos) << missing.error();
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
    Command command = shell("true");
    command.cwd = "/nonexistent-dir";
    EXPECT_FALSE(webshell::process::spawn(command));
}

TEST(Spawner, AFastWriterWaitsForItsReaderInsteadOfFillingMemory) {
    auto spawned =
        webshell::process::spawn(shell("head -c 50000000 /dev/zero | tr '\\0' x; echo; echo done"));
    ASSERT_TRUE(spawned);
    // Nobody reads yet: the child must be held up by the full queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(spawned->child.ended()) << "50 MB were queued without a reader";
    std::size_t bytes = 0;
    std::vector<Event> last;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto event = co_await spawned->events.async_next(asio::use_awaitable)) {
                if (event->kind == Kind::Stdout) bytes += event->data.size();
                if (event->kind != Kind::Stdout || event->data == "done") last.push_back(std::move(*event));
            }
        },
        asio::detached);
    io.run();
    EXPECT_EQ(bytes, 50000000u + 4);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].data, "done");
    EXPECT_EQ(last[1].code, 0);
}

TEST(Spawner, ADroppedEventStreamStillLetsTheChildFinishAndBeReaped) {
    pid_t pid;
    std::shared_ptr<webshell::process::Child> child;
    {
        auto spawned = webshell::process::spawn(shell("head -c 20000000 /dev/zero"));
        ASSERT_TRUE(spawned);
        pid = spawned->child.pid();
        child = std::make_shared<webshell::process::Child>(std::move(spawned->child));
    } // the events go unread
    for (int i = 0; i < 100 && !child->ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(child->ended());
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped by the watcher";
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

TEST(Spawner, WhenTheWatcherCannotStartTheChildIsEndedAndNothingLeaks) {
    // Threads that cannot get their stack: std::thread fails as it would
    // at the process limit.
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    const std::size_t before = open_descriptors();
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    auto spawned = webshell::process::spawn(shell("exec sleep 30"));
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);

    ASSERT_FALSE(spawned) << "the watcher thread started after all";
    EXPECT_NE(spawned.error().find("cannot watch /bin/sh"), std::string::npos) << spawned.error();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left behind";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(open_descriptors(), before) << "pipes or the pidfd were left open";
}

TEST(Spawner, SidecarIsBesideTheExecutable) {
    auto node = webshell::process::sidecar("node");
    ASSERT_TRUE(node);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(*node, std::filesystem::path(self).parent_path() / "node");
}

} // namespace

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "webshell/process.hpp"

namespace {

using webshell::process::Command;
using webshell::process::Event;
using Kind = Event::Kind;

std::vector<Event> drain(webshell::process::Events events) {
    asio::io_context io;
    std::vector<Event> seen;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        while (auto event = co_await events.async_next(asio::use_awaitable)) seen.push_back(std::move(*event));
    }, asio::detached);
    io.run();
    return seen;
}

Command shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, std::nullopt, {}}; }

std::vector<std::string> of_kind(const std::vector<Event>& events, Kind kind) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == kind) out.push_back(e.data);
    return out;
}

TEST(Spawner, LinesOfBothStreamsThenTheExitCode) {
    auto spawned = webshell::process::spawn(shell("printf 'a\\nb\\r\\n'; printf 'oops\\n' >&2; printf 'no newline'; exit 3"));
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
    spawned->child.kill();  // already ended: no signal, no error
    EXPECT_TRUE(spawned->child.ended());
}

TEST(Spawner, EnvironmentOnTopOfTheInheritedOneAndWorkingDirectory) {
    setenv("PALAVERO_TEST_KEEP", "kept", 1);
    setenv("PALAVERO_TEST_REPLACE", "old", 1);
    Command command = shell("echo \"$PALAVERO_TEST_KEEP $PALAVERO_TEST_REPLACE $PALAVERO_TEST_NEW\"; pwd; "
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

TEST(Spawner, SidecarIsBesideTheExecutable) {
    auto node = webshell::process::sidecar("node");
    ASSERT_TRUE(node);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(*node, std::filesystem::path(self).parent_path() / "node");
}

} // namespace

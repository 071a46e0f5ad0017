// Bubblewrap's trial run and what the shell makes of it.

#include "webshell/app/sandbox.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using webshell::ProbeOutcome;
using Kind = webshell::ProbeOutcome::Kind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for bubblewrap: a shell script with this body.
std::string stand_in(const TempDir& dir, const std::string& body, fs::perms mode = fs::perms(0755)) {
    const fs::path file = dir.path() / "bwrap";
    write_file(file, "#!/bin/sh\n" + body);
    fs::permissions(file, mode);
    return file.string();
}

ProbeOutcome probe(const std::string& bwrap, std::chrono::milliseconds deadline = 10s) {
    return webshell::SandboxProbe::start(bwrap, {"--unshare-pid", "--", "/usr/bin/true"}, deadline).finish();
}

TEST(SandboxProbe, ReportsHowBubblewrapEnded) {
    TempDir dir;
    auto ran =
        probe(stand_in(dir, "[ \"$1\" = --unshare-pid ] && [ \"$3\" = /usr/bin/true ] || exit 9\nexit 0\n"));
    EXPECT_EQ(ran.kind, Kind::Exited);
    EXPECT_EQ(ran.status, 0) << "the arguments reached it in order";

    // Everything it says, up to a bound: a flood does not fill memory.
    ran = probe(stand_in(
        dir, "echo 'bwrap: No permissions' >&2\nhead -c 100000 /dev/zero | tr '\\0' x >&2\nexit 3\n"));
    EXPECT_EQ(ran.kind, Kind::Exited);
    EXPECT_EQ(ran.status, 3);
    EXPECT_TRUE(ran.said.starts_with("bwrap: No permissions\nxxx")) << ran.said.substr(0, 40);
    EXPECT_EQ(ran.said.size(), 1024u);

    ran = probe(stand_in(dir, "echo dying >&2\nkill -SEGV $$\n"));
    EXPECT_EQ(ran.kind, Kind::Signalled);
    EXPECT_EQ(ran.status, SIGSEGV);
    EXPECT_EQ(ran.said, "dying\n");
}

TEST(SandboxProbe, MissingOrNotExecutableIsToldApart) {
    TempDir dir;
    EXPECT_EQ(probe((dir.path() / "nothing").string()).kind, Kind::Missing);
    // Even root runs no file without an execute bit.
    auto ran = probe(stand_in(dir, "exit 0\n", fs::perms(0644)));
    EXPECT_EQ(ran.kind, Kind::NotExecutable);
    EXPECT_EQ(ran.said, "Permission denied");
}

// One that never ends is killed at the deadline, even when it closed its
// output (so the output's end does not pass for the process's).
TEST(SandboxProbe, OneThatHangsIsKilledAtTheDeadline) {
    TempDir dir;
    const fs::path pid_file = dir.path() / "pid";
    for (const char* body :
         {"echo $$ > \"$PIDS\"\nexec sleep 600\n", "echo $$ > \"$PIDS\"\nexec 2>&-\nexec sleep 600\n"}) {
        setenv("PIDS", pid_file.c_str(), 1);
        auto ran = probe(stand_in(dir, body), 300ms);
        unsetenv("PIDS");
        EXPECT_EQ(ran.kind, Kind::TimedOut) << body;
        const std::string pid = read_file(pid_file);
        ASSERT_FALSE(pid.empty());
        EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.size() - 1))) << "killed and reaped: " << body;
    }
}

// The probe's own arguments make a sandbox where bubblewrap works (root,
// or a system that lets it make user namespaces).
TEST(SandboxProbe, ItsArgumentsAreOnesBubblewrapTakes) {
    if (access(std::string(webshell::k_bwrap).c_str(), X_OK) != 0) GTEST_SKIP() << "no bubblewrap here";
    auto ran =
        webshell::SandboxProbe::start(std::string(webshell::k_bwrap),
                                      webshell::sandbox_probe_arguments("/nonexistent/Xauthority"), 10s)
            .finish();
    if (ran.kind == Kind::Exited && ran.status != 0 && geteuid() != 0)
        GTEST_SKIP() << "bubblewrap cannot make namespaces for this user: " << ran.said;
    EXPECT_EQ(ran.kind, Kind::Exited) << ran.said;
    EXPECT_EQ(ran.status, 0) << ran.said;
}

TEST(SandboxDecision, TheFolderOfADBusAddress) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"unix:path=/run/user/1000/at-spi/bus_0,guid=312f7b66", "/run/user/1000/at-spi"},
        {"unix:guid=1,path=/tmp/a%20b/bus", "/tmp/a b"},
        {"tcp:host=localhost,port=1;unix:path=/tmp/x/bus", "/tmp/x"},
        {"unix:abstract=/tmp/dbus-1", std::nullopt},
        {"unix:path=bus", std::nullopt},
        {"unix:path=/bus", std::nullopt},
        {"", std::nullopt},
        {"unix:path=/tmp/%zz/bus", "/tmp/%zz"},
    };
    for (const auto& [address, folder] : rows) EXPECT_EQ(webshell::socket_folder(address), folder) << address;
}

TEST(SandboxDecision, OnOnlyWhenBubblewrapAndTheBusProxyWork) {
    const std::string off = "[sandbox] web pages run without a sandbox, with all of the user's rights: ";
    struct Row {
        bool switched_off;
        std::optional<ProbeOutcome> outcome;
        bool proxy;
        std::optional<std::string> xauthority;
        bool enabled;
        std::string warning; // empty: none
        std::optional<std::string> gone_bus = std::nullopt;
    };
    const Row rows[] = {
        {false, ProbeOutcome{Kind::Exited, 0, ""}, true, std::nullopt, true, ""},
        // The variable wins over everything, and there is nothing to probe.
        {true, std::nullopt, true, std::nullopt, false,
         "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set in the environment; unset it to confine them"},
        {false, ProbeOutcome{Kind::Exited, 0, ""}, false, std::nullopt, false,
         "/usr/bin/xdg-dbus-proxy, which the sandbox needs, is missing; install xdg-dbus-proxy to confine "
         "them"},
        {false, ProbeOutcome{Kind::Missing, 0, "No such file or directory"}, true, std::nullopt, false,
         "/usr/bin/bwrap is missing; install bubblewrap to confine them"},
        // What bubblewrap said, on one line whatever bytes it wrote.
        {false, ProbeOutcome{Kind::Exited, 1, "bwrap: setting up uid map:\r\n\tPermission denied\n\x1b[0m"},
         true, std::nullopt, false,
         "/usr/bin/bwrap refused to make a sandbox here (exit status 1: bwrap: setting up uid map: "
         "Permission "
         "denied [0m); an administrator can let bubblewrap make user namespaces"},
        {false, ProbeOutcome{Kind::Signalled, SIGSYS, ""}, true, std::nullopt, false,
         "/usr/bin/bwrap was ended by signal 31 (Bad system call); an administrator can"},
        {false, ProbeOutcome{Kind::NotStarted, 0, "Too many open files"}, true, std::nullopt, false,
         "/usr/bin/bwrap could not be started: Too many open files; an administrator can"},
        {false, ProbeOutcome{Kind::TimedOut, 0, ""}, true, std::nullopt, false,
         "/usr/bin/bwrap did not finish within 2000 ms;"},
        // A cookie file the user cannot read is the user's to mend.
        {false,
         ProbeOutcome{Kind::Exited, 1, "bwrap: Can't find source path /tmp/x/Xauthority: Permission denied"},
         true, "/tmp/x/Xauthority", false,
         "/usr/bin/bwrap refused to make a sandbox here (exit status 1: bwrap: Can't find source path "
         "/tmp/x/Xauthority: Permission denied); start it with XAUTHORITY naming a file this user can read, "
         "or "
         "without XAUTHORITY"},
        // A stale accessibility bus (its session gone, or another user's)
        // would make WebKit fail on its folder.
        {false, ProbeOutcome{Kind::Exited, 0, ""}, true, std::nullopt, false,
         "the accessibility bus unix:path=/tmp/gone/at-spi/bus_0 is in a folder that is gone or not this user's, "
         "and WebKit's sandbox cannot start without it; restart the session's accessibility bus, or start the "
         "program without AT_SPI_BUS_ADDRESS",
         "unix:path=/tmp/gone/at-spi/bus_0"},
        // No probe ran and nothing is switched off: the program never asked for a sandbox.
        {false, std::nullopt, true, std::nullopt, false, ""},
    };
    for (const auto& row : rows) {
        const auto decision =
            webshell::decide_sandbox({row.switched_off, row.outcome, row.proxy, row.xauthority, row.gone_bus});
        EXPECT_EQ(decision.enabled, row.enabled) << row.warning;
        if (row.warning.empty()) {
            EXPECT_FALSE(decision.warning) << *decision.warning;
        } else {
            ASSERT_TRUE(decision.warning) << row.warning;
            EXPECT_TRUE(decision.warning->starts_with(off + row.warning)) << *decision.warning;
        }
    }
}

} // namespace

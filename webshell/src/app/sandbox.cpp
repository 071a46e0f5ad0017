/*
 * Finds out whether bubblewrap can build a sandbox here and turns the answer into a decision and a
 * message. SandboxProbe::start spawns bwrap with sandbox_probe_arguments, its standard error on a
 * pipe, and returns at once; finish, called later, waits up to the deadline, keeps what it wrote,
 * reaps it and sorts how it ended. decide_sandbox weighs that outcome with the off switch, the
 * dbus proxy, a gone accessibility bus folder and XAUTHORITY into whether to confine web pages and
 * what to warn. socket_folder gives the folder of the first unix path in a bus address.
 */
#include "webshell/app/sandbox.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include "webshell/base/paths.hpp"

namespace webshell {
namespace {

// Enough of bubblewrap's words to say why; the rest is dropped.
constexpr std::size_t k_max_said = 1024;

// Every refusal message starts with this, then gives a cause and, for most, a remedy.
constexpr std::string_view k_off = "[sandbox] web pages run without a sandbox, with all of the user's rights";
constexpr std::string_view k_namespaces_remedy =
    "an administrator can let bubblewrap make user namespaces (a security-module profile for /usr/bin/bwrap, "
    "the kernel.unprivileged_userns_clone or user.max_user_namespaces settings) or install it setuid root";

// One line of printable text, whatever bubblewrap wrote.
std::string one_line(std::string_view text) {
    // Control bytes become one space; runs collapse, leading and trailing ones are dropped; e.g.
    // "bwrap: no\n\n" → "bwrap: no".
    std::string line;
    for (char c : text) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (!control)
            line.push_back(c);
        else if (!line.empty() && line.back() != ' ')
            line.push_back(' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Empty when bwrap said nothing, so messages end cleanly without a dangling colon.
std::string words(const ProbeOutcome& outcome) {
    const std::string said = one_line(outcome.said);
    return said.empty() ? std::string() : fmt::format(": {}", said);
}

} // namespace

// The off switch wins over any probe result.
SandboxDecision decide_sandbox(const SandboxFacts& facts) {
    const auto& outcome = facts.outcome;
    const auto& xauthority = facts.xauthority;
    if (facts.switched_off)
        return {false, fmt::format("{}: {} is set in the environment; unset it to confine them", k_off,
                                   k_sandbox_off_variable)};
    // No probe at all: no sandbox and no message.
    if (!outcome) return {false, std::nullopt};
    using Kind = ProbeOutcome::Kind;
    std::string cause;
    std::string_view remedy = k_namespaces_remedy;
    switch (outcome->kind) {
        case Kind::Exited:
            // A clean exit still needs the accessibility bus folder and then the dbus proxy,
            // checked in that order.
            if (outcome->status == 0) {
                if (facts.gone_accessibility_bus)
                    return {false,
                            fmt::format("{}: the accessibility bus {} is in a folder that is gone or not this "
                                        "user's, and WebKit's sandbox cannot start without it; restart the "
                                        "session's accessibility bus, or start the program without "
                                        "AT_SPI_BUS_ADDRESS",
                                        k_off, *facts.gone_accessibility_bus)};
                if (facts.dbus_proxy_present) return {true, std::nullopt};
                return {false,
                        fmt::format("{}: {}, which the sandbox needs, is missing; install xdg-dbus-proxy to "
                                    "confine them",
                                    k_off, k_dbus_proxy)};
            }
            // A refusal is blamed on user namespaces unless bwrap's words name the XAUTHORITY
            // file.
            cause = fmt::format("{} refused to make a sandbox here (exit status {}{})", k_bwrap,
                                outcome->status, words(*outcome));
            // A cookie file of another user (a display started by root) is
            // the user's to mend, not the system's.
            if (xauthority && !xauthority->empty() && outcome->said.find(*xauthority) != std::string::npos)
                return {false,
                        fmt::format("{}: {}; start it with XAUTHORITY naming a file this user can read, or "
                                    "without XAUTHORITY",
                                    k_off, cause)};
            break;
        case Kind::Missing:
            return {false,
                    fmt::format("{}: {} is missing; install bubblewrap to confine them", k_off, k_bwrap)};
        // Only here does the remedy differ from the namespaces one.
        case Kind::NotExecutable:
            cause = fmt::format("{} cannot be run{}", k_bwrap, words(*outcome));
            remedy = "an administrator can make it an executable file again (reinstall bubblewrap)";
            break;
        case Kind::NotStarted:
            cause = fmt::format("{} could not be started{}", k_bwrap, words(*outcome));
            break;
        // status holds the signal number for this kind.
        case Kind::Signalled:
            cause = fmt::format("{} was ended by signal {} ({}){}", k_bwrap, outcome->status,
                                strsignal(outcome->status), words(*outcome));
            break;
        case Kind::TimedOut:
            cause = fmt::format("{} did not finish within {} ms{}", k_bwrap, k_sandbox_probe_deadline.count(),
                                words(*outcome));
            break;
    }
    // Shape of every probe failure: "k_off: cause; remedy".
    return {false, fmt::format("{}: {}; {}", k_off, cause, remedy)};
}

// E.g. "unix:path=/run/user/1000/bus,guid=x" → "/run/user/1000"; "unix:path=/tmp/a%20b/s" →
// "/tmp/a b", while a % not followed by two hex digits is copied as it is.
std::optional<std::string> socket_folder(std::string_view address) {
    // The first transport that names a path; a unix socket's "abstract"
    // name has no folder.
    while (!address.empty()) {
        // Transports are split on ';', their key=value pairs on ','.
        const auto end = address.find(';');
        std::string_view entry = address.substr(0, end);
        address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
        if (!entry.starts_with("unix:")) continue;
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const auto comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
            if (!pair.starts_with("path=")) continue;
            std::string path;
            for (std::size_t at = 5; at < pair.size(); ++at) {
                if (pair[at] == '%' && at + 2 < pair.size() && g_ascii_isxdigit(pair[at + 1]) &&
                    g_ascii_isxdigit(pair[at + 2])) {
                    path.push_back(static_cast<char>(g_ascii_xdigit_value(pair[at + 1]) * 16 +
                                                     g_ascii_xdigit_value(pair[at + 2])));
                    at += 2;
                } else {
                    path.push_back(pair[at]);
                }
            }
            const auto slash = path.rfind('/');
            // The first path found decides: a path with no slash, or one directly under "/", gives
            // nullopt without trying later transports.
            if (slash == std::string::npos || slash == 0) return std::nullopt;
            return path.substr(0, slash);
        }
    }
    return std::nullopt;
}

// New UTS, PID and network namespaces, a read-only root, fresh /dev, /proc and /tmp, then
// /usr/bin/true: a zero exit means bwrap could set all of these up.
std::vector<std::string> sandbox_probe_arguments(const std::optional<std::string>& xauthority) {
    std::vector<std::string> args = {"--die-with-parent",
                                     "--unshare-uts",
                                     "--unshare-pid",
                                     "--unshare-net",
                                     "--ro-bind",
                                     "/",
                                     "/",
                                     "--dev",
                                     "/dev",
                                     "--proc",
                                     "/proc",
                                     "--tmpfs",
                                     "/tmp"};
    // WebKit hands the display's cookie file in; one it cannot read stops it.
    if (xauthority && !xauthority->empty())
        args.insert(args.end(), {"--ro-bind-try", *xauthority, *xauthority});
    // "--" ends bwrap's own options.
    args.insert(args.end(), {"--", "/usr/bin/true"});
    return args;
}

// The deadline starts counting here, so time between start and finish is part of the wait.
SandboxProbe SandboxProbe::start(const std::string& bwrap, const std::vector<std::string>& arguments,
                                 std::chrono::milliseconds deadline) {
    SandboxProbe probe;
    probe.m_deadline = std::chrono::steady_clock::now() + deadline;
    // A missing or unrunnable bwrap is reported from access's errno without spawning anything.
    if (::access(bwrap.c_str(), F_OK) != 0) {
        probe.m_early = ProbeOutcome{ProbeOutcome::Kind::Missing, 0, g_strerror(errno)};
        return probe;
    }
    if (::access(bwrap.c_str(), X_OK) != 0) {
        probe.m_early = ProbeOutcome{ProbeOutcome::Kind::NotExecutable, 0, g_strerror(errno)};
        return probe;
    }
    int pipe[2];
    // O_CLOEXEC keeps the read end out of the child; dup2 below gives the child the write end as
    // standard error, without the flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        probe.m_early = ProbeOutcome{ProbeOutcome::Kind::NotStarted, 0, g_strerror(errno)};
        return probe;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bwrap.c_str()));
    for (const auto& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The child gets child_environment, not this process's environment as it stands.
    const std::vector<std::string> environment = child_environment();
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, bwrap.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // The parent's write end is closed above, so the read end ends once bwrap and its children
    // close theirs.
    if (spawned != 0) {
        ::close(pipe[0]);
        probe.m_early = ProbeOutcome{ProbeOutcome::Kind::NotStarted, 0, g_strerror(spawned)};
        return probe;
    }
    probe.m_pid = pid;
    probe.m_stderr = pipe[0];
    // pidfd_open may fail and leave -1; finish then takes a closed standard error as the sign of
    // the end.
    probe.m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return probe;
}

// The moved-from probe holds -1 everywhere, so its destructor kills and closes nothing.
SandboxProbe::SandboxProbe(SandboxProbe&& other) noexcept
    : m_early(std::move(other.m_early)),
      m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_stderr(std::exchange(other.m_stderr, -1)),
      m_deadline(other.m_deadline) {}

// A probe dropped before finish has its process killed and reaped, leaving no zombie.
SandboxProbe::~SandboxProbe() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_pidfd >= 0) ::close(m_pidfd);
    if (m_stderr >= 0) ::close(m_stderr);
}

// finish answers once: an early outcome is handed out and cleared, and a reaped probe reports it
// was already read.
ProbeOutcome SandboxProbe::finish() {
    if (m_early) return *std::exchange(m_early, std::nullopt);
    if (m_pid <= 0) return {ProbeOutcome::Kind::NotStarted, 0, "the probe was already read"};

    ProbeOutcome outcome;
    bool output_open = true;
    // Keeps at most k_max_said bytes but goes on reading, so a talkative bwrap does not stall on a
    // full pipe.
    auto read_some = [&] {
        char chunk[512];
        const ssize_t got = ::read(m_stderr, chunk, sizeof chunk);
        if (got <= 0)
            output_open = false;
        else if (outcome.said.size() < k_max_said)
            outcome.said.append(chunk,
                                std::min(static_cast<std::size_t>(got), k_max_said - outcome.said.size()));
    };
    // Until the process is gone (its pidfd says so) or, without pidfds,
    // until its standard error closes; then it is reaped below.
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        // The time left is worked out again each pass, so an interrupted poll does not stretch the
        // deadline.
        if (left.count() <= 0) break;
        // A -1 descriptor is ignored by poll: a closed output or a missing pidfd drops out of the
        // wait.
        pollfd fds[2] = {{output_open ? m_stderr : -1, POLLIN, 0}, {m_pidfd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // Hangup and error are read too, so end-of-file marks the output closed.
        if (output_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) read_some();
        ended = m_pidfd >= 0 ? (fds[1].revents & POLLIN) != 0 : !output_open;
    }
    // What it wrote just before it ended.
    for (pollfd fd{m_stderr, POLLIN, 0}; ended && output_open && ::poll(&fd, 1, 0) > 0;) read_some();

    int status = 0;
    pid_t reaped = 0;
    // Without a pidfd a closed output only nearly means the end.
    while (ended && (reaped = ::waitpid(m_pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < m_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Not reaped by the deadline, or the wait loop broke off: the process is killed and counted as
    // timed out.
    if (reaped <= 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        outcome.kind = ProbeOutcome::Kind::TimedOut;
    } else if (WIFSIGNALED(status)) {
        outcome.kind = ProbeOutcome::Kind::Signalled;
        outcome.status = WTERMSIG(status);
    } else {
        outcome.kind = ProbeOutcome::Kind::Exited;
        outcome.status = WEXITSTATUS(status);
    }
    // Marks the probe done so the destructor leaves it alone and a second finish says so.
    m_pid = -1;
    return outcome;
}

} // namespace webshell

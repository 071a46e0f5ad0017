/*
 * Starts child programs with piped standard streams and turns their output into a stream of
 * events. spawn creates three pipes, resets the signal state and starts the program with
 * posix_spawn. It then hands the output read ends to a detached watcher thread, which splits the
 * bytes into lines and pushes them into a shared Channel. The watcher reaps the child, pushes one
 * Terminated event and closes the channel. The caller gets the Events side of that channel and a
 * Child holding the stdin write end; ChildState is shared between both threads, so Child can see
 * whether the pid was already reaped.
 */
#include "webshell/process/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "webshell/base/paths.hpp"
#include "webshell/base/text.hpp"

namespace webshell::process {

struct ChildState {
    pid_t pid = -1;
    // Stays -1 when pidfd_open failed; the watcher then waits on the pipes alone, and kill signals
    // by pid.
    int pidfd = -1;
    // Set by the watcher only after waitpid returns, so while it is false the pid is still
    // unreaped and names this child.
    std::atomic<bool> ended{false};
    ~ChildState() {
        if (pidfd >= 0) ::close(pidfd);
    }
};

namespace detail {

void Channel::push(Event event) {
    std::unique_lock lock(mutex);
    // Blocks the watcher while k_max_queued_bytes or more are queued, so a slow consumer stops the
    // reads, the pipes fill and the child waits; abandon releases it.
    space.wait(lock, [this] { return abandoned || queued_bytes < k_max_queued_bytes; });
    if (closed || abandoned) return;
    // A waiting consumer gets the event directly, bypassing the queue; the callback runs with the
    // lock released so it can use the channel without deadlocking.
    if (waiter) {
        auto deliver = std::exchange(waiter, nullptr);
        lock.unlock();
        deliver(std::move(event));
        return;
    }
    // Only data bytes are counted toward the limit, not per-event overhead.
    queued_bytes += event.data.size();
    queue.push_back(std::move(event));
}

void Channel::close() {
    std::unique_lock lock(mutex);
    closed = true;
    if (waiter) {
        auto deliver = std::exchange(waiter, nullptr);
        lock.unlock();
        // A pending waiter receives nullopt as the end of the stream, again outside the lock.
        deliver(std::nullopt);
    }
}

void Channel::abandon() {
    std::lock_guard lock(mutex);
    // Drops everything queued and wakes a blocked push, which then returns without queuing; every
    // later push is discarded too.
    abandoned = true;
    queue.clear();
    queued_bytes = 0;
    waiter = nullptr;
    space.notify_all();
}

// Caller holds the mutex and the queue is non-empty; freeing bytes wakes a producer waiting for
// space.
Event Channel::take_locked() {
    Event event = std::move(queue.front());
    queue.pop_front();
    queued_bytes -= event.data.size();
    space.notify_all();
    return event;
}

} // namespace detail

namespace {

class Pipe {
public:
    Pipe() {
        // On failure both ends are -1 and ok() is false; O_CLOEXEC keeps these ends out of other
        // children, while dup2 gives this child copies without the flag.
        if (::pipe2(m_fds, O_CLOEXEC) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    bool ok() const { return m_fds[0] >= 0; }
    int read_end() const { return m_fds[0]; }
    int write_end() const { return m_fds[1]; }
    // The take_ methods hand an end's ownership out, so the destructor no longer closes it.
    int take_read() { return std::exchange(m_fds[0], -1); }
    int take_write() { return std::exchange(m_fds[1], -1); }
    void close_read() {
        if (m_fds[0] >= 0) ::close(std::exchange(m_fds[0], -1));
    }
    void close_write() {
        if (m_fds[1] >= 0) ::close(std::exchange(m_fds[1], -1));
    }

private:
    int m_fds[2] = {-1, -1};
};

// Copies child_environment() minus every entry whose name the command overrides, then appends the
// command's pairs: base PATH=a, HOME=h with command PATH=b gives HOME=h, PATH=b.
std::vector<std::string> environment(const Command& command) {
    std::vector<std::string> entries;
    for (const std::string& text : child_environment()) {
        const std::string_view name = std::string_view(text).substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : command.env) replaced = replaced || key == name;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [key, value] : command.env) entries.push_back(key + "=" + value);
    return entries;
}

// The pointers aim into `strings`, which must outlive the result and not be resized; the trailing
// nullptr ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// One reader of a pipe: bytes in, events out.
struct Stream {
    int fd;
    Event::Kind kind;
    LineSplitter lines{};
    bool open = true;

    // Reads what is there now; false at end of stream or on error.
    bool read_some(detail::Channel& channel) {
        char buffer[8192];
        for (;;) {
            // Loops until the non-blocking pipe would block (returns true) or reaches end of file
            // or an error (finishes the stream, returns false).
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // The splitter hands back whole lines only; a trailing partial line waits for more
                // bytes or for finish.
                for (auto& line : lines.feed(std::string_view(buffer, static_cast<std::size_t>(n))))
                    channel.push({kind, std::move(line), {}, {}});
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n < 0)
                channel.push({Event::Kind::Error,
                              fmt::format("cannot read the child's output: {}", errno_text(errno)),
                              {},
                              {}});
            finish(channel);
            return false;
        }
    }

    // Guarded by open, so it runs once: it flushes the last unterminated line, then closes the fd.
    void finish(detail::Channel& channel) {
        if (!open) return;
        open = false;
        if (auto last = lines.finish()) channel.push({kind, std::move(*last), {}, {}});
        ::close(fd);
    }
};

// Reads both output pipes until the child ends, then reaps it and reports
// the end. With a pidfd the end is seen even when a grandchild keeps the
// pipes open; what is already in them is delivered first.
void watch(std::shared_ptr<ChildState> state, std::shared_ptr<detail::Channel> channel, int out_fd,
           int err_fd) {
    // The loop ends when the pidfd reports the exit, or, without a pidfd, when both pipes are
    // closed.
    Stream streams[2] = {{out_fd, Event::Kind::Stdout}, {err_fd, Event::Kind::Stderr}};
    bool exited = false;
    while (!exited && (streams[0].open || streams[1].open || state->pidfd >= 0)) {
        pollfd fds[3];
        int count = 0;
        // A closed stream gets fd -1, which poll ignores, so slots 0 and 1 stay the streams and
        // slot 2 the pidfd.
        for (auto& s : streams) fds[count++] = {s.open ? s.fd : -1, POLLIN, 0};
        fds[count++] = {state->pidfd, POLLIN, 0};
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            channel->push({Event::Kind::Error,
                           fmt::format("cannot wait for the child: {}", errno_text(errno)),
                           {},
                           {}});
            break;
        }
        for (int i = 0; i < 2; ++i)
            if (streams[i].open && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                streams[i].read_some(*channel);
        if (state->pidfd >= 0 && (fds[2].revents & POLLIN)) exited = true;
    }
    // After the exit, what is already buffered is read once and the pipes are closed, even if a
    // grandchild still holds their write ends.
    for (auto& s : streams)
        if (s.open) {
            s.read_some(*channel);
            s.finish(*channel);
        }

    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(state->pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    // Set after reaping and before the Terminated event, so kill stops signalling a pid that may
    // be reused.
    state->ended = true;
    // A failed wait still yields a Terminated event, with neither code nor signal, so consumers
    // always see the end.
    if (reaped < 0) {
        channel->push(
            {Event::Kind::Error, fmt::format("cannot wait for the child: {}", errno_text(errno)), {}, {}});
        channel->push({Event::Kind::Terminated, {}, std::nullopt, std::nullopt});
    } else if (WIFSIGNALED(status)) {
        channel->push({Event::Kind::Terminated, {}, std::nullopt, WTERMSIG(status)});
    } else {
        channel->push({Event::Kind::Terminated, {}, WEXITSTATUS(status), std::nullopt});
    }
    channel->close();
}

} // namespace

Child::Child(std::shared_ptr<ChildState> state, int stdin_fd)
    : m_state(std::move(state)), m_stdin(stdin_fd) {}

// The moved-from Child has no state and no stdin, so it reports pid -1 and ended.
Child::Child(Child&& other) noexcept
    : m_state(std::move(other.m_state)), m_stdin(std::exchange(other.m_stdin, -1)) {}

Child::~Child() {
    if (m_stdin >= 0) ::close(m_stdin);
}

pid_t Child::pid() const {
    return m_state ? m_state->pid : -1;
}

bool Child::ended() const {
    return !m_state || m_state->ended;
}

// Through a pidfd the signal cannot reach a reused pid; stdin is closed whether or not a signal
// was sent.
void Child::kill() {
    if (m_state && !m_state->ended) {
        if (m_state->pidfd >= 0)
            ::syscall(SYS_pidfd_send_signal, m_state->pidfd, SIGKILL, nullptr, 0);
        else
            ::kill(m_state->pid, SIGKILL);
    }
    if (m_stdin >= 0) ::close(std::exchange(m_stdin, -1));
}

// True only if the child is seen ended within `limit`; without a pidfd it cannot wait and returns
// false unless already reaped.
bool Child::kill_and_wait(std::chrono::milliseconds limit) {
    kill();
    if (!m_state || m_state->ended) return true;
    if (m_state->pidfd < 0) return false;
    // A pidfd becomes readable once its process has ended, reaped or not.
    pollfd fd{m_state->pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Names a program kept in the same directory as the running executable.
std::expected<std::filesystem::path, std::string> sidecar(std::string_view name) {
    auto dir = executable_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / name;
}

std::expected<Spawned, std::string> spawn(const Command& command) {
    Pipe in, out, err;
    if (!in.ok() || !out.ok() || !err.ok())
        return std::unexpected(fmt::format("cannot create pipes: {}", errno_text(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
    // The child changes into cwd before exec; addchdir_np is a GNU extension.
    if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());

    // A clean signal state: our threads may block or ignore signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv[0] is the program path itself, followed by the command's arguments.
    std::vector<std::string> argv_strings{command.program.string()};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = environment(command);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);

    // Allocated before the child exists, so nothing after the spawn can fail
    // but the watcher thread itself.
    auto state = std::make_shared<ChildState>();
    auto channel = std::make_shared<detail::Channel>();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return std::unexpected(
            fmt::format("failed to spawn {}: {}", command.program.string(), errno_text(rc)));

    // The parent closes the child's ends so end of file arrives once the child side closes its
    // copies.
    in.close_read();
    out.close_write();
    err.close_write();
    // Non-blocking reads let read_some drain a pipe up to EAGAIN without stalling the watcher.
    for (int fd : {out.read_end(), err.read_end()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    state->pid = pid;
    // The child cannot be reaped before the watcher does it, so its pidfd
    // always names it, even if it already exited.
    state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // FD_CLOEXEC keeps the pidfd from leaking into later children.
    if (state->pidfd >= 0) ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
    try {
        std::thread(watch, state, channel, out.read_end(), err.read_end()).detach();
    } catch (const std::system_error& e) {
        // Nobody would reap the child or read its pipes: end it here, and
        // let the pipes close on return.
        ::kill(pid, SIGKILL);
        // Reaps the killed child so it does not linger as a zombie; retried on EINTR.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(fmt::format("cannot watch {}: {}", command.program.string(), e.what()));
    }
    // The watcher now owns both read ends, so the Pipe destructors must not close them.
    out.take_read();
    err.take_read();
    return Spawned{Events(channel), Child(state, in.take_write())};
}

} // namespace webshell::process

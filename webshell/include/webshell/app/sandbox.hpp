#pragma once
// WebKit's sandbox for web processes, on where bubblewrap works here.
// WebKit does not fall back when bubblewrap cannot start: it aborts the
// whole program. So the shell first runs bubblewrap once itself, with the
// namespaces WebKit asks for, and turns the sandbox on only when that
// worked; otherwise pages run unconfined and the log says why.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// The paths WebKit itself runs; it finds them nowhere else.
inline constexpr std::string_view k_bwrap = "/usr/bin/bwrap";
inline constexpr std::string_view k_dbus_proxy = "/usr/bin/xdg-dbus-proxy";
// WebKit's own switch: set, it runs web processes unconfined whatever the program asks.
inline constexpr std::string_view k_sandbox_off_variable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";
// How long start-up may wait for bubblewrap before giving up on it.
inline constexpr std::chrono::milliseconds k_sandbox_probe_deadline{2000};

// What one run of bubblewrap did.
struct ProbeOutcome {
    enum class Kind { Missing, NotExecutable, NotStarted, Exited, Signalled, TimedOut };
    Kind kind = Kind::NotStarted;
    int status = 0;   // exit status, or the signal
    std::string said; // its standard error (bounded), or why it did not start
};

struct SandboxDecision {
    bool enabled = false;
    std::optional<std::string> warning; // one WARN line when the sandbox is off
};

// What the decision rests on.
struct SandboxFacts {
    bool switched_off = false; // the environment variable above is set
    std::optional<ProbeOutcome> outcome; // the probe's, when one ran
    bool dbus_proxy_present = true;      // WebKit's bus proxy exists
    std::optional<std::string> xauthority; // the display's cookie file the probe was given
    // An accessibility bus address from the environment whose socket's
    // folder this user cannot reach: WebKit starts its bus proxy for it,
    // the proxy fails, and WebKit ends the program.
    std::optional<std::string> gone_accessibility_bus;
};

SandboxDecision decide_sandbox(const SandboxFacts& facts);

// The folder of a D-Bus address's socket ("unix:path=/run/user/1000/at-spi/bus_0,guid=..."),
// with the address's %-escapes undone; none for an address without a path.
std::optional<std::string> socket_folder(std::string_view address);

// The bubblewrap arguments of the probe: the namespaces and mounts a web
// process gets, around a program that does nothing.
std::vector<std::string> sandbox_probe_arguments(const std::optional<std::string>& xauthority);

// One run of bubblewrap, started at once and read when needed, so the
// rest of start-up goes on meanwhile.
class SandboxProbe {
public:
    static SandboxProbe start(const std::string& bwrap, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds deadline);
    SandboxProbe(SandboxProbe&& other) noexcept;
    SandboxProbe& operator=(SandboxProbe&&) = delete;
    SandboxProbe(const SandboxProbe&) = delete;
    ~SandboxProbe();

    // Waits for the end, until the deadline at most; a run past it is
    // killed. Once only.
    ProbeOutcome finish();

private:
    SandboxProbe() = default;
    std::optional<ProbeOutcome> m_early; // decided without running anything
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stderr = -1;
    std::chrono::steady_clock::time_point m_deadline;
};

} // namespace webshell

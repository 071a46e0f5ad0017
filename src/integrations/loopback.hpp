#pragma once
// The one-shot loopback server that receives a browser sign-in's redirect.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace palavero {

inline constexpr std::string_view k_loopback_event = "oauth-loopback-callback";
// What the browser shows once the redirect has arrived.
inline constexpr std::string_view k_sign_in_page =
    "<!doctype html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Palavero</title></head>\n"
    "<body style=\"font-family:system-ui,-apple-system,sans-serif;text-align:center;padding:4rem;color:#1a1d21;"
    "\">\n"
    "<h2 style=\"margin-bottom:0.5rem\">You can close this tab</h2>\n"
    "<p>Sign-in complete. Return to Palavero to continue.</p>\n"
    "</body></html>";

// Connections one server serves at once; later ones wait in the listen
// queue. Bounds what a flood of idle connections can hold.
inline constexpr std::size_t k_loopback_max_connections = 16;
// Servers that may wait for a browser at once, over the whole program.
inline constexpr int k_max_waiting_sign_in_servers = 8;

struct LoopbackLimits {
    // How long the server waits for the browser at all.
    std::chrono::milliseconds time_limit = std::chrono::seconds(300);
    // How long one connection may take to send its whole request.
    std::chrono::milliseconds request_deadline = std::chrono::seconds(10);
    // The pause after a failed accept (mostly: no free descriptors).
    std::chrono::milliseconds accept_backoff = std::chrono::milliseconds(250);
};

class LoopbackServer {
public:
    struct Hooks {
        // The callback URL, before the browser is answered.
        std::function<void(const std::string& url)> deliver;
        // After the browser has been answered.
        std::function<void()> answered;
        // The worker is done and the port is closed (tests wait for it).
        std::function<void()> closed;
    };

    explicit LoopbackServer(Hooks hooks, LoopbackLimits limits = {});

    // Binds 127.0.0.1 on a port of the system's choice and starts a worker
    // thread that takes the first complete request of any method whose
    // target is a path, within the time limit; other requests get a 400.
    // Gives the port, or why no server was started: too many are already
    // waiting, or the listener's error text.
    std::expected<std::uint16_t, std::string> start() &&;

private:
    Hooks m_hooks;
    LoopbackLimits m_limits;
};

// A longer body is no sign-in redirect's: the request is answered 400.
inline constexpr std::size_t k_loopback_max_body = 1024 * 1024;

// What a request's head asks of the server when it is taken as the
// callback: its target, a path with its query, and the length of the body
// still to be read. nullopt when the request is answered 400 instead.
struct CallbackRequest {
    std::string target;
    std::size_t body_length;
};
std::optional<CallbackRequest> callback_request(std::string_view head);

// The request target of a request's head ("GET /cb?code=1 HTTP/1.1..."),
// as sent; nullopt when the request line is malformed.
std::optional<std::string> request_target(std::string_view head);
// The body length the head announces; 0 without one, nullopt when invalid.
std::optional<std::size_t> content_length(std::string_view head);
// The whole answer to the browser.
std::string sign_in_response();

} // namespace palavero

#pragma once
// Asking the web application server whether it is up, and whether it is
// the one this run started.

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace palavero::sidecar {

inline constexpr std::string_view k_exited_before_ready = "Next.js server exited before it was ready";
inline constexpr std::string_view k_not_ready_in_time = "Next.js server did not start within 30s";

struct ProbePolicy {
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
    std::chrono::steady_clock::duration attempt_limit = std::chrono::seconds(3);
    std::chrono::steady_clock::duration pause = std::chrono::milliseconds(200);
    std::size_t max_response = 65536;
};

std::string readiness_request(std::uint16_t port);

// Status 200 and a body that is exactly the nonce, nothing trimmed.
bool is_ready(std::string_view response, std::string_view nonce);

// One attempt without a time limit: connect, send, read to the end or the cap.
asio::awaitable<bool> probe_once(std::uint16_t port, std::string nonce, std::size_t max_response);

// Word that the server has written a line, as it does once it listens:
// the pause before the next attempt ends at once. One word is kept until
// the prober takes it, so a line during an attempt is not lost.
using Nudges = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// Attempts until one is ready, the server has exited, or the deadline passes.
asio::awaitable<std::expected<void, std::string>> wait_until_ready(std::uint16_t port, std::string nonce,
                                                                   std::shared_ptr<std::atomic<bool>> exited,
                                                                   ProbePolicy policy = {},
                                                                   std::shared_ptr<Nudges> nudges = nullptr);

} // namespace palavero::sidecar

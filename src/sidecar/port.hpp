#pragma once
// Choosing the web application server's loopback port.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace palavero::sidecar {

struct PortPolicy {
    std::uint16_t preferred = 47816;
    std::chrono::steady_clock::duration wait = std::chrono::seconds(5);
    std::chrono::steady_clock::duration interval = std::chrono::milliseconds(250);
    int random_candidates = 10;
    int kernel_candidates = 10;
};

// A TCP listener on 127.0.0.1:port, opened as a server opens it and closed again.
bool preferred_port_free(std::uint16_t port);
// TCP on :: and 0.0.0.0, then UDP on :: and 0.0.0.0, stopping at the first failure.
bool candidate_free(std::uint16_t port);
// A port the kernel hands out for a TCP listener on :: (or else 0.0.0.0).
std::optional<std::uint16_t> kernel_assigned_port();

// The preferred port if it frees up within the wait window, else a tested
// random port in [15000, 25000), else a tested kernel-assigned one.
asio::awaitable<std::expected<std::uint16_t, std::string>> select_port(PortPolicy policy = {});

} // namespace palavero::sidecar

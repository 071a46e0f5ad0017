#pragma once
// Writes all of `bytes` to a descriptor, past short writes and signals.

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace webshell {

inline std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(g_strerror(errno)));
        }
        at += static_cast<std::size_t>(wrote);
    }
    return {};
}

} // namespace webshell

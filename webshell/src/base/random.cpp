/*
 * Fills a buffer from the kernel's random source with getrandom and writes it as lowercase hex,
 * two digits per byte, so 16 bytes give 32 characters.
 */
#include "webshell/base/random.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "webshell/base/text.hpp"

namespace webshell {

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        const ssize_t n = ::getrandom(buffer.data() + filled, bytes - filled, 0);
        // getrandom may return fewer bytes than asked, or be interrupted; the loop continues until
        // every byte is filled.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        filled += static_cast<std::size_t>(n);
    }
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char b : buffer) hex += fmt::format("{:02x}", b);
    return hex;
}

} // namespace webshell

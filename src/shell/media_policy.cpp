/*
 * Decides by plain string parsing whether an address is a local application page that may capture
 * media.
 */
#include "shell/media_policy.hpp"

#include <algorithm>

namespace palavero {

bool is_allowed_local_address(std::string_view uri) {
    constexpr std::string_view scheme = "http://";
    if (!uri.starts_with(scheme)) return false;
    std::string_view authority = uri.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority;
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
        host = authority.substr(0, colon);
    }
    return host == "127.0.0.1" || host == "localhost";
}

} // namespace palavero

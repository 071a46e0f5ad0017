// What a browser, or anything else on this machine, sends to the sign-in
// server's port: the head up to its blank line, as the server reads it, and
// the callback address the target is glued to.

#include <fmt/format.h>

#include <string>

#include "integrations/loopback.hpp"
#include "property.hpp"
#include "webshell/base/url.hpp"

namespace {

using fuzz::check;

constexpr int k_port = 48123;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received = fuzz::text_of(data, size);
    const auto blank = received.find("\r\n\r\n");
    if (blank == std::string_view::npos) return 0; // the server waits for more
    const std::string_view head = received.substr(0, blank + 4);

    const auto request = palavero::callback_request(head);
    // Another field in the head changes nothing.
    std::string longer(head);
    longer.insert(head.find("\r\n") + 2, "X-Other: 1\r\n");
    const auto again = palavero::callback_request(longer);
    check(request.has_value() == again.has_value() &&
              (!request || (request->target == again->target && request->body_length == again->body_length)),
          "a field the server does not read changes nothing");
    if (!request) return 0;

    const std::string& target = request->target;
    check(target.starts_with('/'), "the target is a path");
    for (const char c : target) check(c > ' ' && c <= '~', "the target is visible ASCII");
    const auto method_end = head.find(' ');
    check(head.substr(method_end + 1).starts_with(target + " HTTP/1."), "the target is the request line's");
    check(request->body_length <= palavero::k_loopback_max_body, "the body to wait for is bounded");

    // The address the pages get names this server and no other (when GLib
    // reads it: it refuses a stray '%', which a page's own parser takes).
    const std::string url = fmt::format("http://127.0.0.1:{}{}", k_port, target);
    if (const auto origin = webshell::origin_of(url))
        check(*origin == webshell::Origin{"http", "127.0.0.1", k_port},
              "the callback's origin is this server's");
    return 0;
}

// The answer to the readiness probe, as read from the server's socket: it
// counts only with status 200 and a body that is exactly the nonce.

#include <string>

#include "property.hpp"
#include "sidecar/readiness.hpp"

namespace {

using fuzz::check;

// As the start makes it: 16 random bytes in hex.
constexpr std::string_view k_nonce = "9c0d4e1f2a3b4c5d6e7f8091a2b3c4d5";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer = fuzz::text_of(data, size);
    if (!palavero::sidecar::is_ready(answer, k_nonce)) return 0;

    const std::string end = std::string("\r\n\r\n").append(k_nonce);
    check(answer.ends_with(end) && answer.find("\r\n\r\n") == answer.size() - end.size(),
          "the body after the head's end is exactly the nonce");
    // Nothing trimmed, nothing else taken for the nonce.
    check(!palavero::sidecar::is_ready(std::string(answer) + "\n", k_nonce),
          "a longer body is not the nonce");
    std::string other(answer);
    other.back() = other.back() == '0' ? '1' : '0';
    check(!palavero::sidecar::is_ready(other, k_nonce), "another body is not the nonce");
    std::string another_nonce(k_nonce);
    another_nonce.back() = 'x';
    check(!palavero::sidecar::is_ready(answer, another_nonce), "another nonce is not this one");
    return 0;
}

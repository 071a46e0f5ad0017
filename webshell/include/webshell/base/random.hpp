#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace webshell {

// `bytes` bytes from the kernel's random source (getrandom), written as
// lowercase hexadecimal digits; the error is the source's own text.
std::expected<std::string, std::string> random_hex(std::size_t bytes);

} // namespace webshell

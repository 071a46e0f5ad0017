#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace webshell {

// Runs `work` on a new thread with the given stack size and waits for it.
// Fails when the thread cannot be created or `work` throws.
std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, std::function<void()> work);

} // namespace webshell

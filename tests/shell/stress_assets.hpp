#pragma once

#include <span>

#include "webshell/assets.hpp"

namespace stress {

// The stress page, compressed when the test is built.
std::span<const webshell::Asset> embedded_assets();

} // namespace stress

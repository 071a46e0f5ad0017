#pragma once
// Pages of the shell tests, compressed when the tests are built.

#include <span>

#include "webshell/assets.hpp"

namespace stress {
std::span<const webshell::Asset> embedded_assets();
}

namespace blank {
std::span<const webshell::Asset> embedded_assets();
}

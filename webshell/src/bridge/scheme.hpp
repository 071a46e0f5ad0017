#pragma once
// The internal page scheme on a web context.

#include <webkit2/webkit2.h>

#include <span>

#include "webshell/bridge/assets.hpp"

namespace webshell {

// Pages of the internal scheme are answered from `assets`, which must
// outlive the context.
void register_local_scheme(WebKitWebContext* context, std::span<const Asset> assets);

} // namespace webshell

#pragma once

#include <vector>

#include "webshell/bridge/acl.hpp"

namespace webshell {

// The shell's own command sets, by name: "default" (read-only and harmless
// commands), "event", "main-window" and "annotation-window".
std::vector<CommandSet> shell_command_sets();

} // namespace webshell

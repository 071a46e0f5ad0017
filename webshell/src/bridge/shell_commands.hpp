#pragma once
// The shell's own commands: app information, events, window getters and
// setters, and the web-view list.

#include <optional>
#include <string>
#include <vector>

#include "webshell/app/app.hpp"
#include "webshell/bridge/event_listeners.hpp"

namespace webshell {

// The app commands answer from `identity` and `bundle_type` (how the program
// was installed); the event commands keep the pages' listeners in
// `listeners`, which must outlive the commands.
std::vector<ShellCommand> shell_commands(const Identity& identity,
                                         const std::optional<std::string>& bundle_type,
                                         EventListeners& listeners);

} // namespace webshell

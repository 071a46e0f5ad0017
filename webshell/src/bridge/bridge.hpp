#pragma once
// The command bridge between a window's page and the shell's commands.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app/app.hpp"
#include "webshell/bridge/acl.hpp"
#include "webshell/bridge/event_listeners.hpp"
#include "webshell/runtime/main_queue.hpp"

namespace webshell {

class Window;

// The commands a page may call, and what the grants judge them by.
struct CommandRegistry {
    // The product's own commands, tried first; they act on the desktop.
    InvokeHandler invoke;
    OwnCommandNames own_commands;
    // The shell's and the services' commands, governed by the grants.
    std::map<std::string, ShellCommand, std::less<>> commands;
    std::vector<CommandSet> sets;
};

// Where a window's page sends its calls; answers through `respond`, at
// once or (for asynchronous commands) later, from any thread.
using CallHandler = std::function<void(const Invocation& call, Respond respond)>;

// The page API in every top-level document of the window. Its calls go to
// `calls`; answers given on another thread reach the page through `queue`.
void attach_bridge(Window& window, MainQueue queue, CallHandler calls);

// The product's own commands for the pages their grants name, else the
// granted commands of the registry; `app` is handed to the command.
void dispatch(const CommandRegistry& registry, std::span<const Grant> grants, const AppHandle& app,
              const Invocation& call, Respond respond);

std::string dispatch_script(std::string_view event, const nlohmann::json& payload);

// The event to the window's page, if the page listens for it.
void send_event(const EventListeners& listeners, Window& window, std::string_view event,
                const nlohmann::json& payload);

} // namespace webshell

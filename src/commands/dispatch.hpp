#pragma once
// The product's command handler: the nine commands pages call through
// window.webshell.invoke, run on the GTK thread.

#include <optional>

#include "webshell/app/app.hpp"

namespace palavero::commands {

// Whether a page's command name is one of the program's commands.
bool is_own_command(std::string_view name);

// nullopt when the name is not one of the program's commands.
std::optional<webshell::Reply> dispatch(const webshell::AppHandle& app, const webshell::Invocation& call);

} // namespace palavero::commands

#pragma once
// The product's command handler: the nine commands pages call through
// window.webshell.invoke, run on the GTK thread.

#include <optional>

#include "webshell/app/app.hpp"

namespace palavero::commands {

// nullopt when the name is not one of the program's commands.
std::optional<webshell::Reply> dispatch(const webshell::AppHandle& app, const webshell::Invocation& call);

} // namespace palavero::commands

#pragma once
// The process spawner as a service ("shell"): pages that are granted it may
// open a link with the desktop's default program, or run a program and get
// its output.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "webshell/app/app.hpp"

namespace webshell {

std::unique_ptr<Service> make_process_service();

// Opens a web, mail or phone link with the desktop's default program, as
// the user's own environment would (child_environment()). GTK thread; `done`
// runs there once the desktop has answered.
void open_with_default_program(const std::string& link, std::function<void(std::expected<void, std::string>)> done);

} // namespace webshell

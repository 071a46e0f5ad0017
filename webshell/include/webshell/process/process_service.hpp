#pragma once
// The process spawner as a service ("shell"): pages that are granted it may
// open a link with the desktop's default program, or run a program and get
// its output.

#include <memory>

#include "webshell/app/app.hpp"

namespace webshell {

std::unique_ptr<Service> make_process_service();

} // namespace webshell

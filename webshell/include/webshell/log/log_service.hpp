#pragma once
// The logging service: sets up the logger when the application is built.
// It offers pages nothing.

#include <memory>

#include "webshell/app/app.hpp"
#include "webshell/log/log_setup.hpp"

namespace webshell {

std::unique_ptr<Service> make_log_service(LogSettings settings);

} // namespace webshell

#pragma once
// The deep-link service ("deep-link"): the program's URL schemes, the link
// it was started with, and their registration with the desktop.

#include <expected>
#include <memory>
#include <string>

#include "webshell/app/app.hpp"

namespace webshell {

// Reads {"desktop": {"schemes": [...]}} and scans the launch arguments for
// links of those schemes, each announced as "deep-link://new-url".
std::unique_ptr<Service> make_deep_link_service();

// Registers every configured scheme with the desktop, in order; the first
// failure is returned. Nothing to do without the service's configuration.
std::expected<void, std::string> register_deep_link_schemes(const AppHandle& app);

} // namespace webshell

#pragma once
// The update service ("updater"): pages that are granted it may look for a
// newer release, download it (progress as "updater://download-progress"
// events to the calling window) and install it. The program is not
// restarted: that is the caller's step.

#include <memory>
#include <optional>
#include <string>

#include "webshell/app/app.hpp"

namespace webshell {

// Reads {"endpoints": [https URL], "pubkey": base64 minisign key,
// "installer": the file name of the package installer beside the executable}.
// `test_endpoint`, when given, replaces the endpoints with a plain-http
// one; only test builds pass it.
std::unique_ptr<Service> make_update_service(std::optional<std::string> test_endpoint = std::nullopt);

} // namespace webshell

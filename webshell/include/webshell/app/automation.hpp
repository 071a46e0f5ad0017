#pragma once
// Being driven by a WebDriver client: WebKitWebDriver starts the program
// with the arguments the client gives (this one among them) and
// WEBKIT_INSPECTOR_SERVER set, then asks its web context for an automation
// session, which gets the first window's web view.

#include <span>
#include <string>
#include <string_view>

namespace webshell {

inline constexpr std::string_view k_automation_argument = "--automation";

// WebKit opens its inspector server, which can drive and read every page,
// where these name an address.
inline constexpr const char* k_inspector_variables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

bool automation_requested(std::span<const std::string> arguments);

// Without the argument, an inherited inspector address is dropped from this
// process's environment (programs it starts still get the one they would
// have had). Before any thread exists.
void apply_automation_choice(bool requested);

} // namespace webshell

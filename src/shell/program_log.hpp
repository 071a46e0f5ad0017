/*
 * Three thin wrappers send a formatted record at error, warning or info level to the webshell
 * logger, always under one target; fmt::format_string checks each format against its arguments at
 * compile time.
 */
#pragma once
// The program's own records, all under the library's target.

#include "webshell/log/log.hpp"

namespace palavero {

inline constexpr std::string_view k_log_target = "palavero_desktop_lib";

template <typename... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
    webshell::log::write(webshell::log::Level::Error, k_log_target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(fmt::format_string<Args...> format, Args&&... args) {
    webshell::log::write(webshell::log::Level::Warn, k_log_target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
    webshell::log::write(webshell::log::Level::Info, k_log_target, format, std::forward<Args>(args)...);
}

} // namespace palavero

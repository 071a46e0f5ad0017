#pragma once
// Setting up the process-wide logger: standard output and one size-limited
// file, with GLib's records (GTK, GLib, WebKit) routed in.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "webshell/log/log.hpp"

namespace webshell {

struct LogSettings {
    std::filesystem::path directory;
    std::string file_name;
    std::uint64_t max_file_bytes = 40000;
    log::Level max_level = log::Level::Trace;
};

// Creates the directory, opens the file and installs the logger; fails when
// any of that fails or a logger is already installed.
std::expected<void, std::string> install_logger(const LogSettings& settings);

// GLib's structured log writer, pointed at the process-wide logger.
void route_glib_log();

} // namespace webshell

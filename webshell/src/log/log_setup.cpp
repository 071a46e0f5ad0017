/*
 * Builds the program's logger and sends GLib's structured log records into it. install_logger
 * ignores SIGPIPE, creates the log directory, opens a size-limited file and installs a logger that
 * writes to standard output and to that file. route_glib_log then registers a GLib writer. The
 * writer maps GLib levels onto the logger's and passes along the GLIB_DOMAIN and MESSAGE fields.
 * While no logger is installed, GLib records go to GLib's default writer.
 */
#include "webshell/log/log_setup.hpp"

#include <glib.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

namespace webshell {
namespace {

// Tests the most severe bits first, so flags holding both WARNING and INFO give Warn; DEBUG, or no
// matching bit, falls through to Debug.
log::Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
    return log::Level::Debug;
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                   gpointer) noexcept {
    log::Logger* logger = log::current();
    const log::Level level = level_of(flags);
    if (logger == nullptr) return g_log_writer_default(flags, fields, count, nullptr);
    // Records below the logger's level are reported as handled, so GLib does not print them
    // through its own fallback either.
    if (!logger->enabled(level)) return G_LOG_WRITER_HANDLED;
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const GLogField& field = fields[i];
        auto text = [&] {
            const char* value = static_cast<const char*>(field.value);
            // A negative length marks a NUL-terminated value; otherwise the view is bounded by the
            // given length.
            return field.length < 0 ? std::string_view(value)
                                    : std::string_view(value, static_cast<std::size_t>(field.length));
        };
        if (g_strcmp0(field.key, "GLIB_DOMAIN") == 0)
            domain = text();
        else if (g_strcmp0(field.key, "MESSAGE") == 0)
            message = text();
    }
    // The writer is noexcept and called from C, so an exception from the logger becomes
    // G_LOG_WRITER_UNHANDLED instead of ending the program.
    try {
        logger->write(level, domain, message);
    } catch (...) {
        return G_LOG_WRITER_UNHANDLED;
    }
    return G_LOG_WRITER_HANDLED;
}

} // namespace

std::expected<void, std::string> install_logger(const LogSettings& settings) {
    // A closed standard output (a pipe whose reader went away) must fail
    // that output's writes, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code error;
    std::filesystem::create_directories(settings.directory, error);
    if (error)
        return std::unexpected("cannot create the log directory " + settings.directory.string() + ": " +
                               error.message());
    // The log file path is the directory joined with the file name; an open failure returns its
    // message unchanged.
    auto file = log::SizeLimitedFile::open(settings.directory / settings.file_name, settings.max_file_bytes);
    if (!file) return std::unexpected(file.error());
    std::vector<std::unique_ptr<log::Output>> outputs;
    outputs.push_back(std::make_unique<log::FdOutput>(STDOUT_FILENO, "stdout"));
    outputs.push_back(std::move(*file));
    return log::install(std::make_unique<log::Logger>(settings.max_level, std::move(outputs)));
}

void route_glib_log() {
    // GLib records of every level, DEBUG included, pass to our logger,
    // which applies its own level.
    g_log_set_writer_func(write_glib_record, nullptr, nullptr);
}

} // namespace webshell

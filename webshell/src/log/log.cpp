/*
 * Formats log records as timestamped UTC lines and sends each to every output of a Logger: a file
 * descriptor written under a lock, or a file that is deleted and reopened empty when a line would
 * carry it past a byte limit. One Logger can be installed process-wide through an atomic pointer
 * and fetched with current(). A failing output loses only its own copy of a record; a notice goes
 * to standard error and the remaining outputs still receive the line.
 */
#include "webshell/log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "webshell/base/text.hpp"

namespace webshell::log {
namespace {

// Loops over partial writes and retries on EINTR; `written` grows by each chunk actually written,
// so a size counter stays right even when a later chunk fails.
std::expected<void, std::string> write_all(int fd, std::string_view data, std::uint64_t* written) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        if (written != nullptr) *written += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::atomic<Logger*> g_logger{nullptr};

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    // Reached only for a value outside the named levels.
    return "TRACE";
}

// Produces "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" plus a newline; to_time_t drops
// sub-second precision, and tm_year and tm_mon are shifted from their 1900-based and 0-based
// forms.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                       level_name(level), message);
}

// A limit of 0 restarts every file on open, even an empty one.
bool restart_on_open(std::uint64_t size, std::uint64_t limit) {
    return size >= limit;
}

// An empty file is never restarted, so a line longer than the limit is still written whole. With
// limit 100, a size of 90 and a 20-byte line, the file restarts first; at size 0, a 150-byte line
// is written and the next line restarts the file.
bool restart_before_write(std::uint64_t size, std::uint64_t line_length, std::uint64_t limit) {
    return size > 0 && size + line_length > limit;
}

std::expected<void, std::string> FdOutput::write(std::string_view line) {
    std::lock_guard lock(m_mutex);
    return write_all(m_fd, line, nullptr);
}

SizeLimitedFile::SizeLimitedFile(std::filesystem::path path, std::uint64_t limit)
    : m_path(std::move(path)), m_name(m_path.string()), m_limit(limit) {}

SizeLimitedFile::~SizeLimitedFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::expected<std::unique_ptr<SizeLimitedFile>, std::string> SizeLimitedFile::open(std::filesystem::path path,
                                                                                   std::uint64_t limit) {
    // The lock is taken although no other thread can see the object yet, keeping the precondition
    // of the *_locked helpers; on any failure the unique_ptr closes the descriptor.
    std::unique_ptr<SizeLimitedFile> file(new SizeLimitedFile(std::move(path), limit));
    std::lock_guard lock(file->m_mutex);
    if (auto opened = file->open_locked(); !opened) return std::unexpected(opened.error());
    if (restart_on_open(file->m_size, limit)) {
        if (auto restarted = file->restart_locked(); !restarted) return std::unexpected(restarted.error());
    }
    return file;
}

std::expected<void, std::string> SizeLimitedFile::open_locked() {
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", m_name, errno_text(errno)));
    // O_APPEND sends every write to the end, and the seek gives the existing length as the
    // starting size.
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        // errno is saved because close may overwrite it.
        int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("cannot read the size of {}: {}", m_name, errno_text(error)));
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(end);
    return {};
}

std::expected<void, std::string> SizeLimitedFile::restart_locked() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // A file that is already gone is fine. If the unlink fails, m_fd stays -1 and the next write
    // tries to reopen.
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("cannot delete {}: {}", m_name, errno_text(errno)));
    return open_locked();
}

std::expected<void, std::string> SizeLimitedFile::write(std::string_view line) {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
        if (auto opened = open_locked(); !opened) return opened;
    }
    if (restart_before_write(m_size, line.size(), m_limit)) {
        if (auto restarted = restart_locked(); !restarted) return restarted;
    }
    return write_all(m_fd, line, &m_size);
}

std::uint64_t SizeLimitedFile::size() const {
    std::lock_guard lock(m_mutex);
    return m_size;
}

Logger::Logger(Level max_level, std::vector<std::unique_ptr<Output>> outputs)
    : m_max_level(static_cast<int>(max_level)), m_outputs(std::move(outputs)) {}

void Logger::write(Level level, std::string_view target, std::string_view message) {
    // Filtering comes before formatting, and one line, with one timestamp, is shared by all
    // outputs.
    if (!enabled(level)) return;
    const std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
    for (auto& output : m_outputs) {
        if (auto written = output->write(line); !written) {
            std::string notice = fmt::format("log output {} failed ({}); record lost there: {}",
                                             output->name(), written.error(), line);
            (void)write_all(STDERR_FILENO, notice, nullptr);
        }
    }
}

std::expected<void, std::string> install(std::unique_ptr<Logger> logger) {
    Logger* expected = nullptr;
    Logger* raw = logger.get();
    // Only the first install wins; a rejected logger is destroyed when `logger` goes out of scope.
    if (!g_logger.compare_exchange_strong(expected, raw))
        return std::unexpected(std::string("a process-wide logger is already installed"));
    (void)logger.release(); // lives until the process ends
    return {};
}

Logger* current() {
    // Null until install succeeds; the acquire load pairs with the exchange that published the
    // pointer.
    return g_logger.load(std::memory_order_acquire);
}

} // namespace webshell::log

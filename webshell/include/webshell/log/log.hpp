#pragma once
// Process-wide logger: one record becomes one line, written whole to every
// output under that output's own lock.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::log {

enum class Level : int { Error = 1, Warn, Info, Debug, Trace };

// The target of the shell's own records.
inline constexpr std::string_view k_shell_target = "webshell";

std::string_view level_name(Level level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", always in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message);

// The file is started afresh when it is already at the limit when opened...
bool restart_on_open(std::uint64_t size, std::uint64_t limit);
// ...or when a non-empty file would pass the limit with this line; an empty
// file takes any line whole, so a line is never split.
bool restart_before_write(std::uint64_t size, std::uint64_t line_length, std::uint64_t limit);

class Output {
public:
    virtual ~Output() = default;
    virtual std::string_view name() const = 0;
    // Called from any thread; an output serialises its own writes.
    virtual std::expected<void, std::string> write(std::string_view line) = 0;
};

// Writes to a file descriptor the output does not own (standard output).
class FdOutput final : public Output {
public:
    FdOutput(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
    std::string_view name() const override { return m_name; }
    std::expected<void, std::string> write(std::string_view line) override;

private:
    std::mutex m_mutex;
    int m_fd;
    std::string m_name;
};

// An append-only file kept open, its size tracked in memory, deleted and
// started afresh when it would grow past the limit.
class SizeLimitedFile final : public Output {
public:
    static std::expected<std::unique_ptr<SizeLimitedFile>, std::string> open(std::filesystem::path path,
                                                                             std::uint64_t limit);
    ~SizeLimitedFile() override;

    std::string_view name() const override { return m_name; }
    std::expected<void, std::string> write(std::string_view line) override;
    std::uint64_t size() const;

private:
    SizeLimitedFile(std::filesystem::path path, std::uint64_t limit);
    std::expected<void, std::string> open_locked();
    std::expected<void, std::string> restart_locked();

    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
    std::string m_name;
    std::uint64_t m_limit;
    std::uint64_t m_size = 0;
    int m_fd = -1;
};

class Logger {
public:
    Logger(Level max_level, std::vector<std::unique_ptr<Output>> outputs);

    bool enabled(Level level) const { return static_cast<int>(level) <= m_max_level; }
    // A failing output loses the line, says so on standard error, and does
    // not keep the other outputs from getting it.
    void write(Level level, std::string_view target, std::string_view message);

private:
    const int m_max_level; // fixed for the logger's life
    std::vector<std::unique_ptr<Output>> m_outputs;
};

// Installs the process-wide logger once; a second installation fails.
std::expected<void, std::string> install(std::unique_ptr<Logger> logger);
Logger* current();

template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    Logger* logger = current();
    if (logger == nullptr || !logger->enabled(level)) return;
    logger->write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace webshell::log

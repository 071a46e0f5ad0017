/*
 * Tests the logging core from formatting up to the process-wide setup. format_line builds one
 * UTC-stamped line; restart_on_open and restart_before_write are the pure rules for emptying a
 * size-limited file, and SizeLimitedFile applies them to a real file. Logger fans each enabled
 * line out to a list of outputs, keeping lines whole across threads and reporting a failing output
 * on stderr while the others still receive the line. install_logger and route_glib_log set up the
 * single process logger and feed GLib records into it. Tests use TempDir for scratch files and
 * Capture to read what an output received.
 */
#include "webshell/log/log.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "webshell/log/log_setup.hpp"

namespace {

namespace fs = std::filesystem;
using webshell::log::Level;

using testing_support::Capture;
using testing_support::read_file;
using testing_support::TempDir;

// Fills a file with `bytes` copies of 'x' so a log can start at a chosen size; for example, 39999
// bytes sits one byte under a 40000 limit.
void write_file(const fs::path& path, std::size_t bytes) {
    testing_support::write_file(path, std::string(bytes, 'x'));
}

// An output whose every write fails with a disk-full message. A test uses it to check that the
// Logger reports the failure and still feeds the outputs after it.
class Broken final : public webshell::log::Output {
public:
    std::string_view name() const override { return "broken"; }
    std::expected<void, std::string> write(std::string_view) override {
        return std::unexpected(std::string("No space left on device"));
    }
};

// Adds hours, minutes and seconds to a sys_days date. sys_days counts in UTC, so the time point
// does not depend on TZ.
std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int h, int m, int s) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{h} + minutes{m} + seconds{s};
}

TEST(LogLine, FormatAndLevelNames) {
    const auto when = utc(2025, 3, 7, 9, 5, 2);
    // The layout is [date][time][target][LEVEL], one space, the message as given, and a newline
    // that format_line appends.
    EXPECT_EQ(webshell::log::format_line(when, "palavero_desktop_lib", Level::Info,
                                         "[sidecar] Next.js server ready on 127.0.0.1:47816"),
              "[2025-03-07][09:05:02][palavero_desktop_lib][INFO] [sidecar] Next.js server ready on "
              "127.0.0.1:47816\n");
    const std::pair<Level, const char*> names[] = {{Level::Error, "ERROR"},
                                                   {Level::Warn, "WARN"},
                                                   {Level::Info, "INFO"},
                                                   {Level::Debug, "DEBUG"},
                                                   {Level::Trace, "TRACE"}};
    // Even an empty message keeps the separating space and the trailing newline.
    for (auto [level, name] : names)
        EXPECT_EQ(webshell::log::format_line(when, "t", level, ""),
                  fmt::format("[2025-03-07][09:05:02][t][{}] \n", name));
}

TEST(LogLine, UtcWhateverTheLocalZone) {
    // Keeps apart "TZ unset" (old is null) and "TZ set", so the restore below can put back exactly
    // the state it found.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // These zones lie far east and far west of UTC. Read as local time, 2024-12-31 23:59:59 would
    // fall on another day, and in the east in another year, so only a UTC formatter prints the
    // same line for all three.
    for (const char* zone : {"Pacific/Kiritimati", "America/Los_Angeles", "UTC-14"}) {
        setenv("TZ", zone, 1);
        // tzset makes the C library re-read TZ, so the new zone applies to the next format_line.
        tzset();
        EXPECT_EQ(webshell::log::format_line(utc(2024, 12, 31, 23, 59, 59), "t", Level::Warn, "m"),
                  "[2024-12-31][23:59:59][t][WARN] m\n")
            << zone;
    }
    // Restores or removes TZ so that later tests run in the zone the process started with.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(LogRotation, Decisions) {
    // On open the file is emptied once its size reaches the limit: 39999 is kept, while 40000 and
    // 50000 restart.
    EXPECT_FALSE(webshell::log::restart_on_open(39999, 40000));
    EXPECT_TRUE(webshell::log::restart_on_open(40000, 40000));
    EXPECT_TRUE(webshell::log::restart_on_open(50000, 40000));
    struct Case {
        std::uint64_t size, line;
        bool restart;
    };
    // restart_before_write restarts when size + line would pass the limit and the file is not
    // empty. 39990+20=40010 restarts, 39980+20=40000 fits exactly, 0+50000 goes whole into the
    // empty file, and 50000+1 is already over.
    const Case cases[] = {
        {39990, 20, true},                     // 10 bytes short, 20-byte line
        {39980, 20, false},                    // exactly fills the file
        {39981, 20, true},  {0, 50000, false}, // an empty file takes any line whole
        {1, 50000, true},   {50000, 1, true},  // an over-long line is followed by a fresh file
    };
    for (const Case& c : cases)
        EXPECT_EQ(webshell::log::restart_before_write(c.size, c.line, 40000), c.restart)
            << c.size << "+" << c.line;
}

TEST(LogFile, StartsAfreshAtTheLimitAndContinuesBelowIt) {
    TempDir dir;
    const fs::path full = dir.path() / "full.log";
    const fs::path nearly = dir.path() / "nearly.log";
    write_file(full, 40000);
    write_file(nearly, 39999);
    // open applies restart_on_open to what is already on disk. The full file is truncated to 0
    // bytes there, while the nearly full one keeps its 39999 bytes to append to.
    auto a = webshell::log::SizeLimitedFile::open(full, 40000);
    auto b = webshell::log::SizeLimitedFile::open(nearly, 40000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)->size(), 0u);
    EXPECT_EQ(fs::file_size(full), 0u);
    EXPECT_EQ((*b)->size(), 39999u);
    EXPECT_EQ(fs::file_size(nearly), 39999u);
}

TEST(LogFile, LineThatWouldPassTheLimitStartsANewFile) {
    TempDir dir;
    const fs::path path = dir.path() / "a.log";
    // 39990 + 20 = 40010 passes 40000, so the old content is dropped first and the file holds only
    // the new 20-byte line.
    write_file(path, 39990);
    auto file = webshell::log::SizeLimitedFile::open(path, 40000);
    ASSERT_TRUE(file);
    const std::string line = std::string(19, 'y') + "\n";
    ASSERT_TRUE((*file)->write(line));
    EXPECT_EQ(read_file(path), line);
    EXPECT_EQ((*file)->size(), 20u);
}

TEST(LogFile, OverlongLineIsWrittenWholeThenTheFileRestarts) {
    TempDir dir;
    const fs::path path = dir.path() / "a.log";
    auto file = webshell::log::SizeLimitedFile::open(path, 40000);
    ASSERT_TRUE(file);
    // The empty file takes all 45001 bytes. The next write then sees 45001 + 5 over the limit, so
    // "next\n" starts a fresh file.
    const std::string huge = std::string(45000, 'z') + "\n";
    ASSERT_TRUE((*file)->write(huge));
    EXPECT_EQ(read_file(path), huge);
    ASSERT_TRUE((*file)->write("next\n"));
    EXPECT_EQ(read_file(path), "next\n");
}

TEST(LogFile, FileDeletedBehindOurBackIsRecreatedAtTheLimit) {
    TempDir dir;
    const fs::path path = dir.path() / "a.log";
    // The tracked size stays 90 after the file is removed, so 90 + 20 > 100 triggers a restart,
    // and the restart creates the path again.
    auto file = webshell::log::SizeLimitedFile::open(path, 100);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(std::string(90, 'a')));
    fs::remove(path);
    ASSERT_TRUE((*file)->write(std::string(20, 'b'))); // restart: unlink of a missing file is fine
    EXPECT_EQ(read_file(path), std::string(20, 'b'));
}

TEST(LogFile, OpenFailsInAMissingDirectory) {
    TempDir dir;
    auto file = webshell::log::SizeLimitedFile::open(dir.path() / "missing" / "a.log", 40000);
    ASSERT_FALSE(file);
    // The error names the path that failed, so a failed open can be traced to its file.
    EXPECT_NE(file.error().find("missing/a.log"), std::string::npos) << file.error();
}

TEST(Logger, LinesFromManyThreadsNeverMix) {
    TempDir dir;
    // The 1 GiB limit keeps the file from restarting, so every one of the 4000 lines stays in it.
    auto file = webshell::log::SizeLimitedFile::open(dir.path() / "a.log", 1u << 30);
    ASSERT_TRUE(file);
    auto capture = std::make_unique<Capture>();
    Capture* seen = capture.get();
    std::vector<std::unique_ptr<webshell::log::Output>> outputs;
    outputs.push_back(std::move(*file));
    outputs.push_back(std::move(capture));
    webshell::log::Logger logger(Level::Trace, std::move(outputs));

    constexpr int k_threads = 8, k_lines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < k_lines; ++i)
                logger.write(Level::Info, "t",
                             fmt::format("thread {} line {} {}", t, i, std::string(200, char('a' + t))));
        });
    for (auto& thread : threads) thread.join();

    // The backreference \3{199} repeats the letter after "line N " 199 more times, so a line
    // spliced with another thread's letters or cut short fails to match.
    const std::regex shape(
        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[t\]\[INFO\] thread (\d) line (\d+) ([a-h])\3{199})");
    std::istringstream text(read_file(dir.path() / "a.log"));
    std::string line;
    // next[t] is the line number thread t is expected to show next; each match must equal it and
    // then advances it.
    std::vector<int> next(k_threads, 0);
    int count = 0;
    while (std::getline(text, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line.substr(0, 120);
        const int thread = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[thread]++); // each thread's lines in its order
        ++count;
    }
    EXPECT_EQ(count, k_threads * k_lines);
    // The Capture output also got every line, so neither output lost writes under contention.
    EXPECT_EQ(seen->lines.size(), static_cast<std::size_t>(k_threads * k_lines));
}

TEST(Logger, FailingOutputDoesNotStopTheOther) {
    auto capture = std::make_unique<Capture>();
    Capture* seen = capture.get();
    std::vector<std::unique_ptr<webshell::log::Output>> outputs;
    // Broken comes first, so the Logger has to carry on past a failure to reach the Capture.
    outputs.push_back(std::make_unique<Broken>());
    outputs.push_back(std::move(capture));
    webshell::log::Logger logger(Level::Trace, std::move(outputs));

    testing::internal::CaptureStderr();
    logger.write(Level::Error, "t", "disk full test");
    // The failure is reported on stderr with the output's name, its error text and the line that
    // was lost.
    const std::string notice = testing::internal::GetCapturedStderr();

    ASSERT_EQ(seen->lines.size(), 1u);
    EXPECT_TRUE(seen->lines[0].ends_with("[t][ERROR] disk full test\n"));
    EXPECT_NE(notice.find("broken"), std::string::npos) << notice;
    EXPECT_NE(notice.find("No space left on device"), std::string::npos) << notice;
    EXPECT_NE(notice.find("disk full test"), std::string::npos) << notice;
}

TEST(Logger, LevelIsCheckedBeforeFormatting) {
    auto capture = std::make_unique<Capture>();
    Capture* seen = capture.get();
    std::vector<std::unique_ptr<webshell::log::Output>> outputs;
    outputs.push_back(std::move(capture));
    // With Warn as the level, Error and Warn pass; Info and less severe levels are filtered out
    // before any formatting.
    webshell::log::Logger logger(Level::Warn, std::move(outputs));
    EXPECT_TRUE(logger.enabled(Level::Error));
    EXPECT_TRUE(logger.enabled(Level::Warn));
    EXPECT_FALSE(logger.enabled(Level::Info));
    logger.write(Level::Debug, "t", "dropped");
    logger.write(Level::Warn, "t", "kept");
    ASSERT_EQ(seen->lines.size(), 1u);
    EXPECT_TRUE(seen->lines[0].ends_with("kept\n"));
}

// One process-wide logger: installed once, with GLib's records routed in.
TEST(ProcessLogger, InstallsOnceAndTakesGlibRecordsOfEveryLevel) {
    TempDir dir;
    webshell::LogSettings settings;
    settings.directory = dir.path() / "com.palavero.desktop" / "logs";
    settings.file_name = "Palavero.log";

    // The installed logger writes to stdout as well as to the file, so both are checked for the
    // same records.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(webshell::install_logger(settings));
    webshell::route_glib_log();
    // A second install must fail: only one process logger exists.
    auto again = webshell::install_logger(settings);
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "a debug record %d", 1);
    g_log("WebKit", G_LOG_LEVEL_WARNING, "a warning record");
    // GLib levels map to the logger's names: DEBUG stays DEBUG, WARNING becomes WARN and MESSAGE
    // becomes INFO, with the GLib domain as the target.
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message record");
    webshell::log::write(Level::Trace, "palavero_desktop_lib", "trace {}", 7);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(again);
    const std::string file = read_file(settings.directory / "Palavero.log");
    for (const std::string& text : {out, file}) {
        EXPECT_NE(text.find("[Gtk][DEBUG] a debug record 1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[WebKit][WARN] a warning record\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[GLib-GIO][INFO] a message record\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[palavero_desktop_lib][TRACE] trace 7\n"), std::string::npos) << text;
    }
}

TEST(ProcessLogger, AClosedStandardOutputFailsItsWritesInsteadOfEndingTheProgram) {
    TempDir dir;
    webshell::LogSettings settings;
    settings.directory = dir.path();
    settings.file_name = "Palavero.log";
    (void)webshell::install_logger(settings); // may be installed already; the signal rule holds either way
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed, writing to the pipe raises SIGPIPE, whose default action ends the
    // process. The test only reaches its checks if the write returns an EPIPE error instead.
    close(fds[0]);
    webshell::log::FdOutput output(fds[1], "stdout");
    auto written = output.write("line\n");
    close(fds[1]);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("Broken pipe"), std::string::npos) << written.error();
}

TEST(ProcessLogger, SetupFailsWhenTheDirectoryCannotBeMade) {
    TempDir dir;
    // A regular file named blocker sits where a directory is needed, so creating blocker/logs
    // fails and install_logger reports it.
    write_file(dir.path() / "blocker", 1);
    webshell::LogSettings settings;
    settings.directory = dir.path() / "blocker" / "logs";
    settings.file_name = "Palavero.log";
    auto installed = webshell::install_logger(settings);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("log directory"), std::string::npos) << installed.error();
}

} // namespace

#include "webshell/web/download_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sys/file.h>
#include <cstdio>
#include <optional>
#include <vector>
#include <utility>

#include "webshell/base/random.hpp"
#include "webshell/base/text.hpp"

namespace webshell {
namespace {

constexpr std::string_view k_fallback_name = "download";
// Longer than this, the part after the last dot is not an extension.
constexpr std::size_t k_max_extension = 16;
// "notes (9999).bin" is where looking for a free name stops.
constexpr std::uint32_t k_max_number = 9999;

// Characters that would end the name early, split it into folders, or
// make it show differently from what it is.
bool is_unsafe(gunichar c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == '/' || c == '\\' || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x2028 || c == 0x2029;
}

bool ends_with_tar(std::string_view stem) {
    if (stem.size() < 5) return false; // something must stay before ".tar"
    const std::string_view tail = stem.substr(stem.size() - 4);
    return g_ascii_strncasecmp(tail.data(), ".tar", 4) == 0;
}

// Where the extension starts ("notes|.bin", "archive|.tar.gz"); the end of
// the name when it has none.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name.size();
    const std::string_view extension = name.substr(dot);
    if (extension.size() < 2 || extension.size() > k_max_extension ||
        extension.find(' ') != std::string_view::npos)
        return name.size();
    return ends_with_tar(name.substr(0, dot)) ? dot - 4 : dot;
}

// The longest start of valid UTF-8 text within `limit` bytes that ends
// between two characters.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The name with `suffix` after its stem, the stem cut so that the whole
// fits in a file name.
std::string with_suffix(std::string_view name, std::string_view suffix) {
    const std::size_t split = extension_start(name);
    const std::string_view extension = name.substr(split);
    if (suffix.empty() && name.size() <= k_max_file_name) return std::string(name);
    std::string_view stem = cut(name.substr(0, split), k_max_file_name - suffix.size() - extension.size());
    if (const std::string_view trimmed = trim_end(stem); !trimmed.empty()) stem = trimmed;
    return fmt::format("{}{}{}", stem, suffix, extension);
}

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
    return fmt::format("{} {}: {}", what, path.string(), errno_text(error));
}

// Moves `from` to `to` unless `to` exists; 0 or the errno value.
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without RENAME_NOREPLACE: a new link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// ".download-<id>.part" and its record ".download-<id>.name"; the id is
// k_id_bytes random bytes in hex.
constexpr std::size_t k_id_bytes = 8;
constexpr std::size_t k_id_length = 2 * k_id_bytes;
constexpr std::string_view k_temporary_prefix = ".download-";
constexpr std::string_view k_temporary_suffix = ".part";
constexpr std::string_view k_record_suffix = ".name";
// The web engine writes a download under its destination's name with this
// added until it has every byte, then renames it to the destination.
constexpr std::string_view k_engine_suffix = ".wkdownload";

std::filesystem::path suffixed(const std::filesystem::path& path, std::string_view suffix) {
    return path.string() + std::string(suffix);
}

// The temporary file and the web engine's file of it.
void remove_temporaries(const std::filesystem::path& temporary) {
    ::unlink(temporary.c_str());
    ::unlink(suffixed(temporary, k_engine_suffix).c_str());
}

std::filesystem::path record_of(const std::filesystem::path& temporary) {
    std::filesystem::path record = temporary;
    return record.replace_extension(k_record_suffix);
}

// Whether `name` is one of our records: ".download-<id>.name".
bool is_record_name(std::string_view name) {
    if (name.size() != k_temporary_prefix.size() + k_id_length + k_record_suffix.size() ||
        !name.starts_with(k_temporary_prefix) || !name.ends_with(k_record_suffix))
        return false;
    const std::string_view id = name.substr(k_temporary_prefix.size(), k_id_length);
    return id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a record says: the placeholder it made, by identity and name.
struct Record {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
};

std::optional<Record> read_record(int fd) {
    char text[64 + k_max_file_name] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return std::nullopt;
    unsigned long long device = 0, inode = 0;
    int consumed = 0;
    if (std::sscanf(text, "%llu\n%llu\n%n", &device, &inode, &consumed) != 2 || consumed <= 0) return std::nullopt;
    std::string_view name(text + consumed, static_cast<std::size_t>(got) - consumed);
    if (!name.ends_with('\n')) return std::nullopt;
    name.remove_suffix(1);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    return Record{static_cast<dev_t>(device), static_cast<ino_t>(inode), std::string(name)};
}

bool is_empty_file(const std::filesystem::path& path, dev_t device, ino_t inode) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device &&
           info.st_ino == inode && info.st_size == 0;
}

// The record of a download under way: created locked and held locked
// until the download is done with, so the lock is the sign that its run
// still goes (it ends with the process, however that ends). Written whole
// under a name of no record's, then renamed, so nobody reads half of it.
int write_record(const std::filesystem::path& path, const Record& record) {
    const std::filesystem::path draft = suffixed(path, ".new");
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const std::string text = fmt::format("{}\n{}\n{}\n", record.device, record.inode, record.name);
    const bool made = ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                      ::rename(draft.c_str(), path.c_str()) == 0;
    if (made) return fd;
    ::unlink(draft.c_str());
    ::close(fd);
    return -1;
}

} // namespace

void remove_leftover_downloads(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> records;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (is_record_name(entry.path().filename().string())) records.push_back(entry.path());
    for (const auto& path : records) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Locked: its download is still under way, in this run or another.
        const bool ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const auto record = ended ? read_record(fd) : std::nullopt;
        if (record) {
            std::filesystem::path temporary = path;
            remove_temporaries(temporary.replace_extension(k_temporary_suffix));
            if (is_empty_file(folder / record->name, record->device, record->inode))
                ::unlink((folder / record->name).c_str());
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

std::string safe_file_name(std::string_view suggested) {
    const std::string whole = utf8_lossy(suggested);
    const std::string_view valid = trim_end(whole);
    std::string name;
    name.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t length = g_utf8_skip[static_cast<unsigned char>(valid[at])];
        if (is_unsafe(g_utf8_get_char(valid.data() + at)))
            name += '_';
        else
            name.append(valid.substr(at, length));
        at += length;
    }
    // A leading dot hides the file (and "." and ".." are no files at all);
    // leading white space of any kind hides where the name starts.
    std::string_view shown = trim_start(name);
    while (shown.starts_with('.')) shown = trim_start(shown.substr(1));
    if (shown.empty()) return std::string(k_fallback_name);
    return with_suffix(shown, "");
}

std::string numbered_name(std::string_view name, std::uint32_t n) {
    return with_suffix(name, n == 0 ? std::string() : fmt::format(" ({})", n));
}

DownloadFile::DownloadFile(std::string name, std::filesystem::path path, std::filesystem::path temporary,
                           dev_t device, ino_t inode, int record)
    : m_name(std::move(name)),
      m_path(std::move(path)),
      m_temporary(std::move(temporary)),
      m_device(device),
      m_inode(inode),
      m_record(record),
      m_open(true) {}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : m_name(std::move(other.m_name)),
      m_path(std::move(other.m_path)),
      m_temporary(std::move(other.m_temporary)),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_record(std::exchange(other.m_record, -1)),
      m_open(std::exchange(other.m_open, false)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_temporary = std::move(other.m_temporary);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_record = std::exchange(other.m_record, -1);
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    discard();
}

std::expected<DownloadFile, std::string> DownloadFile::reserve(const std::filesystem::path& folder,
                                                               std::string_view name) {
    auto random = random_hex(k_id_bytes);
    if (!random) return std::unexpected(fmt::format("cannot name a temporary file: {}", random.error()));
    std::filesystem::path temporary = folder / fmt::format("{}{}{}", k_temporary_prefix, *random, k_temporary_suffix);
    for (std::uint32_t n = 0; n <= k_max_number; ++n) {
        std::filesystem::path candidate = folder / numbered_name(name, n);
        // O_EXCL: the name is ours only if this call made the file.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::unexpected(failure("cannot create", candidate, errno));
        struct stat info {};
        const bool known = ::fstat(fd, &info) == 0;
        const int error = errno;
        ::close(fd);
        if (!known) {
            ::unlink(candidate.c_str());
            return std::unexpected(failure("cannot read", candidate, error));
        }
        // Without a record (a folder that takes no more files, no locks)
        // the download goes on; only a later clean-up would miss it.
        const int record =
            write_record(record_of(temporary), {info.st_dev, info.st_ino, candidate.filename().string()});
        return DownloadFile(std::string(name), std::move(candidate), std::move(temporary), info.st_dev, info.st_ino,
                            record);
    }
    return std::unexpected(fmt::format("no free name for {} in {}", name, folder.string()));
}

void DownloadFile::close() {
    m_open = false;
    if (m_record >= 0) {
        ::unlink(record_of(m_temporary).c_str());
        ::close(std::exchange(m_record, -1));
    }
}

bool DownloadFile::is_placeholder(const std::filesystem::path& path) const {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == m_device &&
           info.st_ino == m_inode && info.st_size == 0;
}

std::expected<std::filesystem::path, std::string> DownloadFile::commit() {
    if (!m_open) return std::unexpected(std::string("the download is no longer in its folder"));
    struct stat info {};
    if (::lstat(m_temporary.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT && is_placeholder(m_path)) {
            close();
            return m_path;
        }
        return std::unexpected(failure("cannot find", m_temporary, error));
    }
    // Swapping the two names and then looking at what came out replaces
    // the placeholder and nothing else, even if a file took its place a
    // moment ago.
    if (::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_path.c_str(), RENAME_EXCHANGE) == 0) {
        if (is_placeholder(m_temporary)) {
            ::unlink(m_temporary.c_str());
            close();
            return m_path;
        }
        if (::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_path.c_str(), RENAME_EXCHANGE) != 0) {
            // Both are somebody's now: remove neither.
            const int error = errno;
            close();
            return std::unexpected(failure("cannot give back", m_path, error));
        }
    } else if (errno == EINVAL) {
        // A file system that cannot swap names: a look, then a rename over the placeholder.
        if (is_placeholder(m_path) && ::rename(m_temporary.c_str(), m_path.c_str()) == 0) {
            close();
            return m_path;
        }
    } else if (errno != ENOENT) { // ENOENT: the placeholder was removed meanwhile
        return std::unexpected(failure("cannot move the download to", m_path, errno));
    }
    return move_to_free_name();
}

// The reserved name was taken or removed meanwhile: the first free one.
std::expected<std::filesystem::path, std::string> DownloadFile::move_to_free_name() {
    const std::filesystem::path folder = m_path.parent_path();
    for (std::uint32_t n = 0; n <= k_max_number; ++n) {
        std::filesystem::path candidate = folder / numbered_name(m_name, n);
        const int error = move_no_replace(m_temporary, candidate);
        if (error == EEXIST) continue;
        if (error != 0) return std::unexpected(failure("cannot move the download to", candidate, error));
        close();
        m_path = std::move(candidate);
        return m_path;
    }
    return std::unexpected(fmt::format("no free name for {} in {}", m_name, folder.string()));
}

void DownloadFile::discard() {
    if (!m_open) return;
    remove_temporaries(m_temporary);
    // Only our own placeholder: a file that took its place stays.
    if (is_placeholder(m_path)) ::unlink(m_path.c_str());
    close();
}

} // namespace webshell

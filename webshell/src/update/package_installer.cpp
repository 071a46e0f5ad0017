/*
 * Installs a deb or rpm package only when its bytes match a SHA-256 given on the command line, and
 * runs the system tool for it as root. The arguments are checked and the tool is found among the
 * configured directories. The file is then copied into a new private directory while it is hashed.
 * The copy, not the source, is compared, checked for its kind and passed to `dpkg -i` or `rpm -U`
 * with a pared-down environment. The directory is removed when the call returns. Every failure
 * prints its reason to stderr and returns an exit status: `k_installer_changed` when the source is
 * not what was verified, `k_installer_refused` or `EXIT_FAILURE` otherwise.
 */
#include "webshell/update/package_installer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <utility>

#include "base/write_all.hpp"
#include "webshell/process/system_tools.hpp"
#include "webshell/update/update_archive.hpp"
#include "webshell/update/updater.hpp"

namespace webshell::update {
namespace {

namespace fs = std::filesystem;
using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

struct Refusal {
    int status;
    std::string why;
};

// Prints the reason and returns the status, so a caller can refuse in one statement.
int refuse(const Refusal& refusal) {
    fmt::print(stderr, "{}\n", refusal.why);
    return refusal.status;
}

std::optional<Digest> digest_of_hex(std::string_view text) {
    Digest digest{};
    if (text.size() != digest.size() * 2) return std::nullopt;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Only lowercase hex is accepted: `A` through `F` give -1, and the digest is refused.
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) return std::nullopt;
        // Two characters make each byte, high nibble first. For `a5`, the first character puts 0xa
        // into `digest[0]` and the second shifts it to give 0xa5.
        digest[at / 2] = static_cast<unsigned char>(digest[at / 2] << 4 | value);
    }
    return digest;
}

// A locale's name, not a path: with a '/' it names locale files of the
// user's that the tool, as root, would load.
bool sane_locale(std::string_view value) {
    // Limited to 64 characters, drawn only from letters, digits and `_ . @ -`.
    return !value.empty() && value.size() <= 64 && std::ranges::all_of(value, [](char c) {
        return g_ascii_isalnum(c) || c == '_' || c == '.' || c == '@' || c == '-';
    });
}

std::vector<std::string> tool_environment(std::span<const fs::path> dirs,
                                          std::span<const std::string> inherited) {
    std::string path = "PATH=";
    // Joins the directories with `:` in order; the separator is skipped only while the text still
    // ends in `=`. For example, `/usr/bin` and `/bin` give `PATH=/usr/bin:/bin`.
    for (const auto& dir : dirs) path += (path.back() == '=' ? "" : ":") + dir.string();
    std::vector<std::string> environment = {path};
    // Only `LANG` and `LC_ALL` with acceptable values are passed on; every other inherited
    // variable is dropped.
    for (std::string_view entry : inherited)
        for (std::string_view name : {"LANG=", "LC_ALL="})
            if (entry.starts_with(name) && sane_locale(entry.substr(name.size())))
                environment.emplace_back(entry);
    return environment;
}

// Made by mkdtemp, so 0700 and new. In a sticky parent only its owner may
// rename or remove it; in any other, only the parent's owner may.
std::expected<fs::path, std::string> make_private_dir(const fs::path& parent) {
    struct stat about {};
    if (::stat(parent.c_str(), &about) != 0)
        return std::unexpected(fmt::format("cannot use {}: {}", parent.string(), g_strerror(errno)));
    // The parent must belong to root or to the effective user.
    const bool owned = about.st_uid == 0 || about.st_uid == ::geteuid();
    // The parent counts as closed when it is sticky, or when neither its group nor others may
    // write to it.
    const bool closed = (about.st_mode & S_ISVTX) != 0 || (about.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!S_ISDIR(about.st_mode) || !owned || !closed)
        return std::unexpected(
            fmt::format("{} is open to others: no private copy is made there", parent.string()));
    // `mkdtemp` overwrites the `XXXXXX` in place, so it needs this writable string.
    std::string dir = (parent / "install-update-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr)
        return std::unexpected(
            fmt::format("cannot make a directory in {}: {}", parent.string(), g_strerror(errno)));
    return dir;
}

// Removes a directory with all in it when it goes.
struct RemovedAfter {
    fs::path dir;
    // Errors are ignored because a destructor has no way to report them.
    ~RemovedAfter() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

struct Closed {
    // Closed when the holder goes away unless it is negative; -1 marks a descriptor that has been
    // handed over.
    int fd;
    ~Closed() {
        if (fd >= 0) ::close(fd);
    }
};

struct Copied {
    Digest digest{};
    // Holds the first `k_chunk_bytes` of the file.
    std::vector<std::uint8_t> head; // enough to tell a package by
};

// Streams the source into a new file while hashing it, so the digest describes exactly the bytes
// that were written. Failures on the source return `k_installer_changed`, and failures on the copy
// return `k_installer_refused`.
std::expected<Copied, Refusal> copy_hashing(const fs::path& source, const fs::path& copy) {
    auto changed = [&](std::string_view why) {
        return std::unexpected(
            Refusal{k_installer_changed, fmt::format("{} {}; nothing was installed", source.string(), why)});
    };
    const std::string too_large =
        fmt::format("is larger than an update may be ({} bytes)", Updater::k_max_download_bytes);
    // Never through a symbolic link, and not waiting for a writer to a FIFO:
    // what was opened is looked at before it is read.
    Closed in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    // With `O_NOFOLLOW`, `ELOOP` means the last path component is a symbolic link.
    if (in.fd < 0)
        return changed(errno == ELOOP ? "is a symbolic link"
                                      : fmt::format("cannot be opened: {}", g_strerror(errno)));
    struct stat about {};
    if (::fstat(in.fd, &about) != 0) return changed(g_strerror(errno));
    if (!S_ISREG(about.st_mode)) return changed("is not a regular file");
    // The size is checked here from `fstat` and again as bytes are read, because the file can grow
    // between the two.
    if (static_cast<std::uint64_t>(about.st_size) > Updater::k_max_download_bytes) return changed(too_large);

    // `O_EXCL` with `O_NOFOLLOW` fails if anything already has this name, even a dangling link, so
    // the copy is always a new file.
    Closed out{::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    auto not_copied = [&](std::string_view why) {
        return std::unexpected(
            Refusal{k_installer_refused, fmt::format("cannot copy to {}: {}", copy.string(), why)});
    };
    if (out.fd < 0) return not_copied(g_strerror(errno));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    Copied copied;
    std::vector<std::uint8_t> chunk(k_chunk_bytes);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(in.fd, chunk.data(), chunk.size());
        // A read cut short by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return changed(fmt::format("cannot be read: {}", g_strerror(errno)));
        if (got == 0) break;
        const std::span<const std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(got));
        total += bytes.size();
        if (total > Updater::k_max_download_bytes) return changed(too_large);
        crypto_hash_sha256_update(&state, bytes.data(), bytes.size());
        // Takes bytes until the head holds `k_chunk_bytes`; after that, `wanted` is 0 and nothing
        // is added.
        const std::size_t wanted = std::min(bytes.size(), k_chunk_bytes - copied.head.size());
        copied.head.insert(copied.head.end(), bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(wanted));
        if (auto written = write_all(out.fd, bytes); !written) return not_copied(written.error());
    }
    crypto_hash_sha256_final(&state, copied.digest.data());
    // The descriptor is taken out of `out` so its destructor will not close it a second time. A
    // failing close, which can mean writes were lost, is reported as a failed copy.
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return not_copied(g_strerror(errno));
    return copied;
}

// The tool's exit status, or 128 and the signal that ended it, as a shell says.
int run_tool(const fs::path& tool, std::string flag, const fs::path& copy,
             std::vector<std::string> environment) {
    std::string program = tool.string(), file = copy.string();
    // The tool is given its own path, the install flag and the path of the private copy.
    std::vector<char*> argv = {program.data(), flag.data(), file.data(), nullptr};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // `posix_spawn` returns its error number instead of setting `errno`, hence
    // `g_strerror(error)`.
    if (int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
        error != 0)
        return refuse({k_installer_refused, fmt::format("cannot run {}: {}", program, g_strerror(error))});
    int status = 0;
    // A wait cut short by a signal is retried; any other failure loses the child.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return refuse({EXIT_FAILURE, fmt::format("lost {}: {}", program, g_strerror(errno))});
    // For example, a tool killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int install_verified_package(std::span<const std::string> arguments, std::span<const std::string> environment,
                             const InstallerPlaces& places) {
    auto refused = [](std::string why) { return refuse({k_installer_refused, std::move(why)}); };
    // The three arguments are the package kind, the expected hex digest and the path to the
    // package.
    if (arguments.size() != 3) return refused("usage: deb|rpm SHA-256 FILE");
    const std::string& kind = arguments[0];
    if (kind != "deb" && kind != "rpm") return refused(fmt::format("not a package kind: {}", kind));
    const auto expected = digest_of_hex(arguments[1]);
    if (!expected) return refused(fmt::format("not a SHA-256 in lower-case hex: {}", arguments[1]));
    const std::string_view tool_name = kind == "deb" ? "dpkg" : "rpm";
    // The tool is looked up only in `places.tool_dirs`, the same directories that make up its
    // `PATH`.
    const auto tool = find_system_tool(tool_name, places.tool_dirs);
    if (!tool) return refused(fmt::format("no {} among the system's programs", tool_name));
    if (sodium_init() < 0) return refused("libsodium could not be initialised");

    auto dir = make_private_dir(places.private_parent);
    if (!dir) return refused(dir.error());
    // Declared before the copy is made, so every return below removes the directory and the copy
    // inside it.
    const RemovedAfter removed{*dir};
    // The copy is named `update.deb` or `update.rpm` inside the private directory.
    const fs::path source = arguments[2], copy = *dir / ("update." + kind);
    auto copied = copy_hashing(source, copy);
    if (!copied) return refuse(copied.error());
    // `sodium_memcmp` compares the digests in a time that does not depend on where they differ.
    if (sodium_memcmp(copied->digest.data(), expected->data(), expected->size()) != 0)
        return refuse(
            {k_installer_changed,
             fmt::format("{} changed after it was verified: its SHA-256 is not the one given; nothing was "
                         "installed",
                         source.string())});
    // The kind is checked from the copied head after the digest matches, so the check is made on
    // the very bytes that will be installed.
    if (!is_package(copied->head, kind))
        return refused(fmt::format("{} is not a {} package", source.string(), kind));
    return run_tool(*tool, kind == "deb" ? "-i" : "-U", copy,
                    tool_environment(places.tool_dirs, environment));
}

} // namespace webshell::update

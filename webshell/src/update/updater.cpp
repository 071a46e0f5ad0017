/*
 * Finds, fetches, verifies and installs updates. check fetches the first endpoint's release JSON
 * over a one-off libsoup session, compares its version with the current one and picks the download
 * for this bundle type. download fetches that file under a size limit and accepts it only if its
 * minisign signature verifies with the configured key and names no other version. install either
 * replaces the AppImage through a temporary file and a rename, or writes the package to a
 * temporary file and runs the external installer as root through pkexec or sudo, passing it the
 * package's SHA-256.
 */
#include "webshell/update/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/gerror.hpp"
#include "base/gobject.hpp"
#include "base/write_all.hpp"
#include "process/run_and_wait.hpp"
#include "webshell/app/config.hpp"
#include "webshell/log/log.hpp"
#include "webshell/process/system_tools.hpp"
#include "webshell/update/minisign.hpp"
#include "webshell/update/package_installer.hpp"
#include "webshell/update/update_archive.hpp"

namespace webshell::update {
namespace {

using nlohmann::json;

// Every check failure except a bad current version or a failed download pick reports this one
// message, while the actual cause goes to the log.
constexpr std::string_view k_no_manifest = "Could not fetch a valid release JSON from the remote";
// A manifest may be at most 1 MiB; get fails beyond that.
constexpr std::uint64_t k_max_manifest_bytes = 1024 * 1024;

template <typename... Args>
void note(log::Level level, fmt::format_string<Args...> format, Args&&... args) {
    log::write(level, log::k_shell_target, format, std::forward<Args>(args)...);
}

struct Response {
    guint status = 0;
    std::vector<std::uint8_t> body;
};

// One GET with its own session, so any thread may make it. Certificates
// and host names are checked by the TLS backend.
std::expected<Response, std::string> get(const std::string& url, const char* accept, std::uint64_t limit,
                                         const Progress& progress = {}) {
    const std::string agent = fmt::format("webshell-updater/{}", k_shell_version);
    auto session = GRef<SoupSession>::adopt(
        soup_session_new_with_options("user-agent", agent.c_str(), "timeout", 60u, nullptr));
    SoupMessage* raw = soup_message_new("GET", url.c_str());
    // soup_message_new returns null for an address it cannot parse.
    if (raw == nullptr) return std::unexpected(fmt::format("not a valid address: {}", url));
    auto message = GRef<SoupMessage>::adopt(raw);
    soup_message_headers_replace(soup_message_get_request_headers(raw), "Accept", accept);
    GError* error = nullptr;
    auto in = GRef<GInputStream>::adopt(soup_session_send(session.get(), raw, nullptr, &error));
    // Only a transport failure ends here; an HTTP error status still yields a Response for the
    // caller to judge.
    if (!in) return std::unexpected(take_message(error));

    Response response;
    response.status = soup_message_get_status(raw);
    SoupMessageHeaders* headers = soup_message_get_response_headers(raw);
    std::optional<std::uint64_t> total;
    // The total is known only for a Content-Length body; a chunked body leaves it empty and
    // progress receives nullopt.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        total = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    // A declared length over the limit fails before any of the body is read.
    if (total && *total > limit) return std::unexpected(fmt::format("the download is larger than {} bytes", limit));
    std::vector<std::uint8_t> chunk(k_chunk_bytes);
    for (;;) {
        gssize got = g_input_stream_read(in.get(), chunk.data(), chunk.size(), nullptr, &error);
        if (got < 0) return std::unexpected(take_message(error));
        if (got == 0) break;
        // The limit is checked again for every chunk because the length may be absent or wrong:
        // with a 1 MiB limit, 1048000 bytes held plus a 1000-byte chunk gives 1049000 > 1048576
        // and fails.
        if (response.body.size() + static_cast<std::size_t>(got) > limit)
            return std::unexpected(fmt::format("the download is larger than {} bytes", limit));
        response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + got);
        // progress receives the byte count so far after each chunk.
        if (progress) progress(response.body.size(), total);
    }
    // Close errors are ignored because the body is already complete.
    g_input_stream_close(in.get(), nullptr, nullptr);
    return response;
}

bool success(guint status) {
    // Any 2xx status counts; check handles 204 before this test.
    return status >= 200 && status < 300;
}

// Wipes the whole buffer, not only what it holds now.
template <typename Bytes>
void wipe(Bytes& bytes) {
    // Resizing to capacity lets sodium_memzero also clear bytes past the current size that earlier
    // contents left behind.
    bytes.resize(bytes.capacity());
    sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

// Leaves the password from a desktop dialog, with the newline sudo reads,
// in `input`; leaves it empty when no dialog gave one. Filled in place and
// reserved once, so no copy of the password is freed unwiped.
void ask_password(std::string& input, std::span<const std::filesystem::path> system_dirs) {
    constexpr const char* k_prompt = "Enter your password to install the update:";
    const std::vector<std::string> dialogs[] = {
        {"zenity", "--password", "--title=Authentication Required", fmt::format("--text={}", k_prompt)},
        {"kdialog", "--password", k_prompt}};
    // Taken by value so the resolved program path can replace the first word.
    for (auto dialog : dialogs) {
        const auto program = find_system_tool(dialog.front(), system_dirs);
        if (!program) continue;
        dialog.front() = program->string();
        Finished asked = run_and_wait(dialog);
        auto& typed = asked.out;
        if (asked.ok) {
            // The dialog's trailing newline is stripped so that exactly one newline is added for
            // sudo.
            if (!typed.empty() && typed.back() == '\n') typed.pop_back();
            input.reserve(typed.size() + 1);
            input.append(typed.begin(), typed.end());
            input.push_back('\n');
        }
        // Wiped whether or not the dialog succeeded, since a cancelled dialog's output is captured
        // as well.
        wipe(typed);
        // A successful dialog ends the search; a missing or cancelled one falls through to the
        // next dialog.
        if (asked.ok) return;
    }
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    // sodium_bin2hex writes 64 lowercase hex characters plus a terminator into `hex` and returns
    // it, which then becomes the string.
    return sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
}

// The installer ran as root and refused: asking again would end the same way.
std::optional<std::string> refusal(const Finished& ran) {
    // These two exit codes come from the installer itself, so they end the install instead of
    // moving on to another way.
    if (ran.exit_status == k_installer_changed)
        return std::string("the update was changed on disk after it was verified; nothing was installed");
    if (ran.exit_status == k_installer_refused)
        return fmt::format("the update could not be installed: {}", ran.error);
    return std::nullopt;
}

// pkexec, then a password from a dialog for sudo -S, then sudo as it asks.
// `installer` is the installer's command line; its last word is the file.
std::expected<void, std::string> install_as_root(const std::vector<std::string>& installer,
                                                 std::span<const std::filesystem::path> system_dirs) {
    const std::string& path = installer.back();
    Finished last;
    // This message survives only when neither tool is found, because every run overwrites `last`.
    last.error = "neither pkexec nor sudo is installed";
    auto run = [&](const std::filesystem::path& tool, std::vector<std::string> argv,
                   const std::optional<std::string>& input = std::nullopt) {
        // The argv is the tool, its own flags, then the installer's command line, for example:
        // sudo -S <installer> <kind> <sha256> <path>.
        argv.insert(argv.begin(), tool.string());
        argv.insert(argv.end(), installer.begin(), installer.end());
        last = run_and_wait(argv, input);
    };
    // Installed, or refused by the installer itself; else the next way is tried.
    auto settled = [&](std::string_view how) -> std::optional<std::expected<void, std::string>> {
        if (last.ok) {
            note(log::Level::Info, "installed {} with {}", path, how);
            return std::expected<void, std::string>();
        }
        if (auto refused = refusal(last)) {
            note(log::Level::Warn, "the update installer refused: {}", last.error);
            return std::unexpected(*refused);
        }
        return std::nullopt;
    };
    // pkexec is tried first; any failure that is not a refusal, such as a cancelled
    // authentication, moves on to sudo.
    if (const auto pkexec = find_system_tool("pkexec", system_dirs)) {
        run(*pkexec, {});
        if (auto done = settled("pkexec")) return *done;
    }
    if (const auto sudo = find_system_tool("sudo", system_dirs)) {
        std::optional<std::string> input(std::in_place); // the form run_and_wait takes, so it is not copied
        ask_password(*input, system_dirs);
        // An empty input means no dialog gave a password, so sudo -S is skipped.
        const bool asked = !input->empty();
        if (asked) run(*sudo, {"-S"}, input);
        // The password is wiped right after its single use, before any further attempt.
        wipe(*input);
        if (asked) {
            if (auto done = settled("GUI sudo")) return *done;
        }
        // The last resort is plain sudo, which asks for the password in its own way.
        run(*sudo, {});
        if (auto done = settled("sudo")) return *done;
    }
    // The error from the last attempt that ran is reported.
    return std::unexpected(fmt::format("the update could not be installed: {}", last.error));
}

} // namespace

json Update::describe() const {
    // Missing notes or date become JSON null.
    return {{"version", version}, {"currentVersion", current_version}, {"body", notes ? json(*notes) : json(nullptr)},
            {"date", date ? json(*date) : json(nullptr)}, {"rawJson", raw}};
}

std::expected<Updater, std::string> Updater::create(Settings settings) {
    // Every endpoint must be an https address, and one plain address rejects all the settings; an
    // empty list passes here and is rejected later by check.
    for (const auto& endpoint : settings.endpoints)
        if (!endpoint.starts_with("https://"))
            return std::unexpected(fmt::format("the update endpoint {} is not an https address", endpoint));
    return Updater(std::move(settings));
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
    if (m_settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
    const std::string fail(k_no_manifest);
    // Only the first endpoint is fetched.
    auto response = get(m_settings.endpoints.front(), "application/json", k_max_manifest_bytes);
    if (!response) {
        note(log::Level::Error, "update endpoint could not be reached: {}", response.error());
        return std::unexpected(fail);
    }
    // A 204 status means there is no update: an empty optional, not an error.
    if (response->status == 204) {
        note(log::Level::Debug, "update endpoint returned 204 No Content");
        return std::nullopt;
    }
    if (!success(response->status)) {
        note(log::Level::Error, "update endpoint did not respond with a successful status code");
        return std::unexpected(fail);
    }
    auto manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(response->body.data()),
                                                    response->body.size()));
    if (!manifest) {
        note(log::Level::Error, "failed to deserialize update response: {}", manifest.error());
        return std::unexpected(fail);
    }
    auto current = parse_version(m_settings.current_version);
    if (!current) return std::unexpected(current.error());
    // An equal or older version is no update; for example, current 1.2.0 and manifest 1.2.0 give
    // nullopt.
    if (*parse_version(manifest->version) <= *current) return std::nullopt;
    auto download = pick_download(*manifest, platform_keys(m_settings.bundle_type));
    if (!download) return std::unexpected(download.error());
    return Update{manifest->version, m_settings.current_version, manifest->notes, manifest->pub_date,
                  std::move(*download), std::move(manifest->raw)};
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(const Update& update,
                                                                        const Progress& progress) const {
    auto response = get(update.download.url, "application/octet-stream", k_max_download_bytes, progress);
    if (!response) return std::unexpected(response.error());
    if (!success(response->status))
        return std::unexpected(fmt::format("Download request failed with status: {}", response->status));
    // The signature is checked over the whole body with the configured public key.
    auto verified = minisign::verify(m_settings.public_key, update.download.signature, response->body);
    if (!verified) return std::unexpected(verified.error());
    // A signature that carries no version passes; one that names a version other than the
    // manifest's fails.
    if (verified->version && *verified->version != update.version)
        return std::unexpected(fmt::format(
            "The update was signed for version {} but the update endpoint announced version {}. The endpoint "
            "response may have been tampered with to force installing a different release.",
            *verified->version, update.version));
    return std::move(response->body);
}

std::expected<void, std::string> Updater::install(const std::vector<std::uint8_t>& bytes) const {
    if (m_settings.bundle_type == "appimage") return install_appimage(bytes, m_settings.appimage);
    // Any other bundle type goes to the package installer.
    if (m_settings.bundle_type)
        return install_package(bytes, *m_settings.bundle_type, m_settings.installer, k_system_dirs);
    return std::unexpected(
        std::string("this copy of the program was not installed from a package or an AppImage and cannot update itself"));
}

std::expected<void, std::string> install_appimage(const std::vector<std::uint8_t>& bytes,
                                                  const std::filesystem::path& target) {
    auto image = unpack_appimage(bytes);
    // If unpacking fails, the target has not been touched.
    if (!image) return std::unexpected(fmt::format("{}; {} was left as it was", image.error(), target.string()));

    struct stat old {};
    // The old permission bits are kept, special bits included; 0755 is used when the target cannot
    // be stat'ed.
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    // Written beside the target and renamed over it: the running file stays
    // whole until the new one is complete.
    std::string temp = (target.parent_path() / fmt::format(".{}.update-XXXXXX", target.filename().string())).string();
    // mkstemp replaces the XXXXXX in `temp` in place and opens a new file with mode 0600.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(fmt::format("cannot write beside {}: {}", target.string(), g_strerror(errno)));
    auto written = write_all(fd, *image);
    // The mode is set before the rename, and fsync puts the contents on disk before the rename
    // makes them visible.
    if (written && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        written = std::unexpected(std::string(g_strerror(errno)));
    ::close(fd);
    // The rename stays in the target's own directory, so it replaces the target in one step.
    if (written && ::rename(temp.c_str(), target.c_str()) != 0)
        written = std::unexpected(std::string(g_strerror(errno)));
    if (!written) {
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), written.error()));
    }
    return {};
}

std::expected<void, std::string> install_package(const std::vector<std::uint8_t>& bytes,
                                                 const std::string& kind,
                                                 const std::filesystem::path& installer,
                                                 std::span<const std::filesystem::path> system_dirs) {
    if (!is_package(bytes, kind)) return std::unexpected(fmt::format("update is not a valid {} package", kind));
    // The installer must exist and be executable by this process.
    if (installer.empty() || ::access(installer.c_str(), X_OK) != 0)
        return std::unexpected(fmt::format("the update installer {} is missing; nothing was installed",
                                           installer.empty() ? "of this program" : installer.string()));
    // sodium_init must succeed before the hash is computed, and it returns a negative value only
    // on failure.
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));

    gchar* name = nullptr;
    GError* error = nullptr;
    // g_file_open_tmp creates the file in the system temporary directory and returns its full path
    // in `name`.
    int fd = g_file_open_tmp(fmt::format("palavero-update-XXXXXX.{}", kind).c_str(), &name, &error);
    if (fd < 0) return std::unexpected("cannot store the update: " + take_message(error));
    const std::string path = name;
    g_free(name);
    auto installed = write_all(fd, bytes);
    ::close(fd);
    if (!installed)
        installed = std::unexpected("cannot store the update: " + installed.error());
    else
        installed = install_as_root({installer.string(), kind, sha256_hex(bytes), path}, system_dirs);
    ::unlink(path.c_str());
    return installed;
}

} // namespace webshell::update

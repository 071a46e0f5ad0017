#pragma once
// The self-updater: asks the release server for its manifest, downloads
// this machine's release, checks its signature and installs it over the
// running program. Every call blocks; run them off the GTK thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webshell/update/update_manifest.hpp"

namespace webshell::update {

struct Settings {
    std::vector<std::string> endpoints;
    std::string public_key; // base64 of a minisign public key file
    std::string current_version;
    std::optional<std::string> bundle_type;
    std::filesystem::path appimage; // the file an AppImage update replaces
    // The installer of .deb and .rpm updates that runs as root (package_installer.hpp).
    std::filesystem::path installer;
};

struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    Download download;
    nlohmann::json raw;
    nlohmann::json describe() const;
};

// Bytes so far, and the total when the server said it.
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class Updater {
public:
    // Release servers are reached over https only.
    static std::expected<Updater, std::string> create(Settings settings);
    // For tests: a plain-http endpoint on this machine's loopback.
    static Updater for_tests_over_http(Settings settings) { return Updater(std::move(settings)); }

    // nullopt: no newer release.
    std::expected<std::optional<Update>, std::string> check() const;
    // The verified bytes of the release.
    std::expected<std::vector<std::uint8_t>, std::string> download(const Update& update,
                                                                   const Progress& progress = {}) const;
    std::expected<void, std::string> install(const std::vector<std::uint8_t>& bytes) const;

    // A download is refused beyond this size rather than filling memory.
    static constexpr std::uint64_t k_max_download_bytes = 2ULL << 30;

private:
    explicit Updater(Settings settings) : m_settings(std::move(settings)) {}
    Settings m_settings;
};

// The installers, by bundle type; each takes the downloaded bytes.
std::expected<void, std::string> install_appimage(const std::vector<std::uint8_t>& bytes,
                                                  const std::filesystem::path& target);
// "deb" or "rpm": `installer` is run as root by pkexec, then by sudo -S
// with a password from a dialog, then by sudo; each found in `system_dirs`.
std::expected<void, std::string> install_package(const std::vector<std::uint8_t>& bytes,
                                                 const std::string& kind,
                                                 const std::filesystem::path& installer,
                                                 std::span<const std::filesystem::path> system_dirs);

} // namespace webshell::update

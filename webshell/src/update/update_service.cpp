/*
 * Exposes the updater as a shell service with four commands that pass their results along through
 * one shared record. init builds the update settings from the config section and the launch
 * details, then creates one Updater. commands() copies that updater and the shared Found record
 * into every command lambda. check stores what it found and drops any earlier download; download
 * reads that update and stores the verified bytes; install takes those bytes out. The calls must
 * therefore come in that order, and download_and_install runs the last two in turn, each command
 * on its own thread with the Found mutex guarding the record.
 */
#include "webshell/update/update_service.hpp"

#include <fmt/format.h>

#include <mutex>

#include "webshell/runtime/own_thread.hpp"
#include "webshell/update/updater.hpp"

namespace webshell {
namespace {

using nlohmann::json;
using update::Update;
using update::Updater;

// The event name under which download progress is sent to the window that made the call.
constexpr std::string_view k_progress_event = "updater://download-progress";
// Progress is reported at most once per mebibyte received, plus once when a download of known size
// completes.
constexpr std::uint64_t k_progress_step = 1024 * 1024;

// What a check found and a download brought, for the calls that follow.
struct Found {
    // Guards both fields; each command holds it only to copy or store, never across network or
    // install work.
    std::mutex mutex;
    std::optional<Update> update;
    // Set only by a successful download and cleared by a new check or by install, so install never
    // sees bytes left over from an earlier check.
    std::optional<std::vector<std::uint8_t>> bytes;
};

// The installer is named in the section and lies beside the executable.
std::expected<update::Settings, std::string> settings_of(const json* section,
                                                         const std::filesystem::path& executable_dir) {
    update::Settings settings;
    // With no section, every setting keeps its default.
    if (section == nullptr) return settings;
    try {
        if (section->contains("endpoints")) settings.endpoints = section->at("endpoints").get<std::vector<std::string>>();
        if (section->contains("pubkey")) settings.public_key = section->at("pubkey").get<std::string>();
        if (section->contains("installer"))
            settings.installer = executable_dir / section->at("installer").get<std::string>();
    } catch (const json::exception& e) {
        // A missing key is not an error; only a key with the wrong JSON type ends here, with the
        // library's message.
        return std::unexpected(std::string(e.what()));
    }
    return settings;
}

class UpdateService final : public Service {
public:
    explicit UpdateService(std::optional<std::string> test_endpoint) : m_test_endpoint(std::move(test_endpoint)) {}

    std::string_view name() const override { return "updater"; }

    std::expected<void, std::string> init(const AppHandle& app, const json* section) override {
        auto settings = settings_of(section, app.launch().executable.parent_path());
        if (!settings) return std::unexpected(settings.error());
        settings->current_version = app.config().identity.version;
        settings->bundle_type = app.launch().bundle_type;
        // Only an AppImage keeps the program path, which is the file install_appimage replaces.
        if (settings->bundle_type == "appimage") settings->appimage = app.launch().program;
        // A test endpoint replaces every configured endpoint and goes through for_tests_over_http
        // instead of create, so create's https-only check is not applied to it.
        if (m_test_endpoint) {
            settings->endpoints = {*m_test_endpoint};
            m_updater = std::make_shared<Updater>(Updater::for_tests_over_http(std::move(*settings)));
            return {};
        }
        auto updater = Updater::create(std::move(*settings));
        if (!updater) return std::unexpected(updater.error());
        m_updater = std::make_shared<Updater>(std::move(*updater));
        return {};
    }

    std::vector<CommandSet> command_sets() const override {
        return {{"updater", {"updater|check", "updater|download", "updater|install", "updater|download_and_install"}}};
    }

    std::vector<ShellCommand> commands() const override {
        // The shared pointers are copied into each lambda, so every command holds the same updater
        // and record on its own.
        auto updater = m_updater;
        auto found = m_found;
        auto check = [updater, found](const AppHandle&, const Invocation&) -> Reply {
            auto checked = updater->check();
            if (!checked) return std::unexpected(checked.error());
            std::lock_guard lock(found->mutex);
            found->update = *checked;
            // A new check invalidates any bytes downloaded for an earlier update.
            found->bytes.reset();
            // The reply is null when the endpoint reported nothing newer than the current version.
            return *checked ? (*checked)->describe() : json(nullptr);
        };
        auto download = [updater, found](const AppHandle& app, const Invocation& call) -> Reply {
            std::optional<Update> update;
            {
                std::lock_guard lock(found->mutex);
                // The update is copied under the lock so that the long download runs without
                // holding it.
                update = found->update;
            }
            if (!update) return std::unexpected(std::string("no update to download: check for one first"));
            std::uint64_t reported = 0;
            auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                // With a 5 MiB total, 600 KiB received is skipped, 1.1 MiB is reported and becomes
                // the new `reported`, and exactly 5 MiB is always reported; with no total, only
                // the mebibyte steps are reported.
                if (received - reported < k_progress_step && (!total || received < *total)) return;
                reported = received;
                json payload = {{"received", received}, {"total", total ? json(*total) : json(nullptr)}};
                // This runs on the command's own thread, so the emit is posted to the main loop
                // with copies of the label and payload; its result is ignored.
                app.on_main([app, label = call.window, payload] {
                    (void)app.emit_to(label, std::string(k_progress_event), payload);
                });
            };
            auto bytes = updater->download(*update, progress);
            if (!bytes) return std::unexpected(bytes.error());
            std::lock_guard lock(found->mutex);
            // A failed download returns before this point and leaves whatever bytes were stored
            // earlier.
            found->bytes = std::move(*bytes);
            return json(nullptr);
        };
        auto install = [updater, found](const AppHandle&, const Invocation&) -> Reply {
            std::optional<std::vector<std::uint8_t>> bytes;
            {
                std::lock_guard lock(found->mutex);
                // The bytes are taken out so that a second install without a new download fails;
                // the reset is needed because a moved-from optional still holds a value.
                bytes = std::move(found->bytes);
                found->bytes.reset();
            }
            if (!bytes) return std::unexpected(std::string("no update was downloaded"));
            if (auto installed = updater->install(*bytes); !installed) return std::unexpected(installed.error());
            return json(nullptr);
        };
        auto both = [download, install](const AppHandle& app, const Invocation& call) -> Reply {
            // Install runs only after a successful download; otherwise the download's error reply
            // is returned unchanged.
            if (auto downloaded = download(app, call); !downloaded) return downloaded;
            return install(app, call);
        };
        // Each call works on a thread of its own: the network and the
        // installers may take minutes. What they throw is the call's failure.
        return {{"updater|check", nullptr, on_own_thread(check)},
                {"updater|download", nullptr, on_own_thread(download)},
                {"updater|install", nullptr, on_own_thread(install)},
                {"updater|download_and_install", nullptr, on_own_thread(both)}};
    }

private:
    std::optional<std::string> m_test_endpoint;
    std::shared_ptr<Updater> m_updater;
    // Created together with the service, so the record exists even before init.
    std::shared_ptr<Found> m_found = std::make_shared<Found>();
};

} // namespace

std::unique_ptr<Service> make_update_service(std::optional<std::string> test_endpoint) {
    return std::make_unique<UpdateService>(std::move(test_endpoint));
}

} // namespace webshell

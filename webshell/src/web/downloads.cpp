// Downloads started in any window: into the user's download folder, under
// a safe name of their own, and the page that started one hears how it goes:
//   webshell://download-started   {id, url, name}
//   webshell://download-progress  {id, received, total}  (total null when unknown; at most 4 a second)
//   webshell://download-finished  {id, path}
//   webshell://download-failed    {id, error}
// Ids count up from 1 in each run.

#include "web/downloads.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "bridge/bridge.hpp"
#include "webshell/base/url.hpp"
#include "webshell/log/log.hpp"
#include "webshell/web/download_file.hpp"

namespace webshell {
namespace {

using log::k_shell_target;

constexpr std::string_view k_started_event = "webshell://download-started";
constexpr std::string_view k_progress_event = "webshell://download-progress";
constexpr std::string_view k_finished_event = "webshell://download-finished";
constexpr std::string_view k_failed_event = "webshell://download-failed";
constexpr auto k_progress_interval = std::chrono::milliseconds(250);

struct Transfer;

// The run's downloads; held by the web context, so it lives as long as
// the handler that uses it.
struct Downloads {
    const Windows& windows;
    const EventListeners& listeners;
    std::uint64_t last_id = 0;
    std::set<Transfer*> live; // GTK thread only
};

// One download, held by its WebKitDownload: the handlers that use it are
// disconnected before it goes.
struct Transfer {
    Transfer(Downloads& downloads, std::uint64_t id, std::string url)
        : downloads(downloads), id(id), url(std::move(url)) {
        g_weak_ref_init(&view, nullptr);
        downloads.live.insert(this);
    }
    ~Transfer() {
        downloads.live.erase(this);
        g_weak_ref_clear(&view);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Downloads& downloads;
    const std::uint64_t id;
    const std::string url;
    std::string label; // the window that started it; empty when none did
    // Its page's view: a window opened later under the same label is
    // another page, which did not start this download.
    GWeakRef view;
    std::string name;
    std::optional<DownloadFile> file;
    std::string cancel_reason; // why the shell itself cancelled it
    bool announced = false;
    bool failed = false;
    std::optional<std::chrono::steady_clock::time_point> last_progress;
};

// Signed download addresses carry their secrets in the query: the log
// gets the address without it.
std::string loggable(const std::string& url) {
    return without_query(url).value_or("an address that does not parse");
}

// For a download that fails before the server suggests a name: the last
// part of its address.
std::string name_from_url(const std::string& url) {
    return safe_file_name(last_path_segment(url));
}

// The user's download folder, else ~/Downloads.
std::filesystem::path download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder != nullptr && *folder != '\0') return folder;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::expected<DownloadFile, std::string> place(std::string_view name) {
    const std::filesystem::path folder = download_folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), error.message()));
    return DownloadFile::reserve(folder, name);
}

std::string label_of(const Windows& windows, WebKitWebView* view) {
    if (view == nullptr) return {};
    for (const auto& [label, window] : windows)
        if (window->webview() == view) return label;
    return {};
}

// To the page that started the download, if it is still there.
void tell_page(Transfer& transfer, std::string_view event, nlohmann::json payload) {
    if (transfer.label.empty()) return;
    Window* window = find_window(transfer.downloads.windows, transfer.label);
    auto* view = static_cast<GObject*>(g_weak_ref_get(&transfer.view));
    const bool same_page = window != nullptr && view != nullptr && G_OBJECT(window->webview()) == view;
    if (view != nullptr) g_object_unref(view);
    if (same_page) send_event(transfer.downloads.listeners, *window, event, payload);
}

void announce(Transfer& transfer) {
    if (std::exchange(transfer.announced, true)) return;
    tell_page(transfer, k_started_event,
              {{"id", transfer.id}, {"url", transfer.url}, {"name", transfer.name}});
}

void report_failure(Transfer& transfer, const std::string& reason) {
    transfer.failed = true;
    transfer.file.reset(); // removes what it left in the folder
    if (transfer.name.empty()) transfer.name = name_from_url(transfer.url);
    announce(transfer);
    log::write(log::Level::Warn, k_shell_target, "[download] {} failed ({}, from {}): {}", transfer.id,
               transfer.name, loggable(transfer.url), reason);
    tell_page(transfer, k_failed_event, {{"id", transfer.id}, {"error", reason}});
}

// WebKit then reports the download as failed, with this reason.
void cancel(Transfer& transfer, WebKitDownload* download, std::string reason) {
    transfer.cancel_reason = std::move(reason);
    webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
    auto& transfer = *static_cast<Transfer*>(data);
    try {
        transfer.name = safe_file_name(suggested != nullptr ? suggested : "");
        auto file = place(transfer.name);
        if (!file) {
            cancel(transfer, download, file.error());
            return TRUE;
        }
        transfer.name = file->path().filename().string();
        // The temporary name is new; should it exist after all, the download fails rather than write over it.
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, file->temporary().c_str());
        transfer.file = std::move(*file);
        announce(transfer);
    } catch (const std::exception& e) {
        cancel(transfer, download, e.what());
    } catch (...) {
        webkit_download_cancel(download);
    }
    return TRUE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer data) noexcept {
    auto& transfer = *static_cast<Transfer*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (transfer.last_progress && now - *transfer.last_progress < k_progress_interval) return;
    transfer.last_progress = now;
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    try {
        tell_page(transfer, k_progress_event,
                  {{"id", transfer.id},
                   {"received", webkit_download_get_received_data_length(download)},
                   {"total", total > 0 ? nlohmann::json(total) : nlohmann::json(nullptr)}});
    } catch (...) {
    }
}

void on_failed(WebKitDownload*, GError* error, gpointer data) noexcept {
    auto& transfer = *static_cast<Transfer*>(data);
    try {
        std::string reason = transfer.cancel_reason;
        if (reason.empty()) reason = error != nullptr ? error->message : "unknown error";
        report_failure(transfer, reason);
    } catch (...) {
        transfer.file.reset();
    }
}

// Also after a failure, which has been reported by then.
void on_finished(WebKitDownload* download, gpointer data) noexcept {
    auto& transfer = *static_cast<Transfer*>(data);
    if (transfer.failed) return;
    try {
        if (!transfer.file) return report_failure(transfer, "it was given no place to go");
        auto saved = transfer.file->commit();
        if (!saved) return report_failure(transfer, saved.error());
        transfer.file.reset();
        log::write(log::Level::Info, k_shell_target, "[download] {} saved as {} ({} bytes, from {})",
                   transfer.id, saved->string(), webkit_download_get_received_data_length(download),
                   loggable(transfer.url));
        tell_page(transfer, k_finished_event, {{"id", transfer.id}, {"path", saved->string()}});
    } catch (...) {
        transfer.file.reset();
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
    auto& downloads = *static_cast<Downloads*>(data);
    try {
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* url = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        auto transfer = std::make_unique<Transfer>(downloads, ++downloads.last_id, url != nullptr ? url : "");
        WebKitWebView* view = webkit_download_get_web_view(download);
        transfer->label = label_of(downloads.windows, view);
        g_weak_ref_set(&transfer->view, view);
        log::write(log::Level::Debug, k_shell_target, "[download] {} started in window {} from {}",
                   transfer->id, transfer->label.empty() ? "(none)" : transfer->label,
                   loggable(transfer->url));
        Transfer* held = transfer.release();
        g_object_set_data_full(G_OBJECT(download), "webshell-transfer", held,
                               [](gpointer transfer) { delete static_cast<Transfer*>(transfer); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), held);
        g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), held);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), held);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), held);
    } catch (...) {
        // Left alone, WebKit would pick a place itself.
        webkit_download_cancel(download);
    }
}

constexpr const char* k_downloads_key = "webshell-downloads";

} // namespace

void attach_downloads(WebKitWebContext* context, const Windows& windows, const EventListeners& listeners) {
    auto* downloads = new Downloads{windows, listeners, 0, {}};
    g_object_set_data_full(G_OBJECT(context), k_downloads_key, downloads,
                           [](gpointer downloads) { delete static_cast<Downloads*>(downloads); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), downloads);
    // What a run that was ended mid-download left, on a thread of its own:
    // the folder may hold many files, or hang on a network mount.
    try {
        std::thread([folder = download_folder()] {
            try {
                remove_leftover_downloads(folder);
            } catch (const std::exception& e) {
                log::write(log::Level::Warn, k_shell_target, "[download] cannot tidy {}: {}", folder.string(),
                           e.what());
            }
        }).detach();
    } catch (const std::system_error& e) {
        log::write(log::Level::Warn, k_shell_target, "[download] no thread to tidy the download folder: {}", e.what());
    }
}

void discard_downloads(WebKitWebContext* context) {
    if (context == nullptr) return;
    auto* downloads = static_cast<Downloads*>(g_object_get_data(G_OBJECT(context), k_downloads_key));
    if (downloads == nullptr) return;
    // The process ends next: nothing of an unfinished download may stay.
    for (Transfer* transfer : downloads->live) transfer->file.reset();
}

} // namespace webshell

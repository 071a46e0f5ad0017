// A page whose web process ends abnormally is loaded again once; one that
// keeps ending gives way to the crashed page.

#include "web/crashed_page.hpp"

#include <chrono>

#include "base/gobject.hpp"
#include "webshell/log/log.hpp"
#include "webshell/web/crash_rule.hpp"

namespace webshell {
namespace {

using Clock = std::chrono::steady_clock;

// When the view's page last ended, kept on the view so it goes with it.
constexpr const char* k_last_end = "webshell-page-last-ended";

const char* reason_text(WebKitWebProcessTerminationReason reason) {
    return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
}

// The previous end, if any; `now` becomes the last one.
std::optional<Clock::time_point> exchange_last_end(WebKitWebView* view, Clock::time_point now) {
    auto* last = static_cast<Clock::time_point*>(g_object_get_data(G_OBJECT(view), k_last_end));
    if (last != nullptr) return std::exchange(*last, now);
    g_object_set_data_full(G_OBJECT(view), k_last_end, new Clock::time_point(now),
                           [](gpointer data) { delete static_cast<Clock::time_point*>(data); });
    return std::nullopt;
}

// What a window's handler holds.
struct CrashWatch {
    Window& window;
    std::string crashed_page;
    MainQueue queue;
    const Windows& windows;
};

void page_ended(const CrashWatch& watch, WebKitWebProcessTerminationReason reason) {
    Window& window = watch.window;
    const std::string& crashed_page = watch.crashed_page;
    const auto now = Clock::now();
    const auto previous = exchange_last_end(window.webview(), now);
    std::string address = window.committed_url();
    // It ended before its first page was there: where the shell sent it
    // (not the address being loaded, which a redirect may have chosen).
    if (address.empty()) address = window.shell_address();
    // Loaded from the loop, not from inside WebKit's report of the end.
    const auto load = [&](std::string url) {
        navigate_later(watch.queue, watch.windows, window.label(), std::move(url));
    };
    if (after_page_end(previous, now) == AfterPageEnd::ShowCrashedPage) {
        log::write(log::Level::Error, log::k_shell_target,
                   "window {}: the page's web process {} again within a minute; showing {}", window.label(),
                   reason_text(reason), crashed_page);
        load(crashed_page);
    } else if (address.empty()) {
        log::write(log::Level::Error, log::k_shell_target,
                   "window {}: the page's web process {} before any page was loaded; showing {}",
                   window.label(), reason_text(reason), crashed_page);
        load(crashed_page);
    } else {
        log::write(log::Level::Error, log::k_shell_target,
                   "window {}: the page's web process {}; loading {} again", window.label(),
                   reason_text(reason), address);
        load(address);
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
    // Ended on purpose by the shell, not a fault of the page.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    try {
        page_ended(*static_cast<const CrashWatch*>(data), reason);
    } catch (...) {
    }
}

} // namespace

void watch_web_process(Window& window, std::string crashed_page, MainQueue queue, const Windows& windows) {
    auto watch = std::make_unique<CrashWatch>(window, std::move(crashed_page), std::move(queue), windows);
    window.keep(connect(window.webview(), "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        std::move(watch)));
}

} // namespace webshell

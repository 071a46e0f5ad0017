#include "webshell/app/automation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "app/app_state.hpp"
#include "webshell/log/log.hpp"
#include "webshell/update/update_manifest.hpp"

namespace webshell {
namespace {

// The session drives the real first window: splash, hand-off and bridge
// as a user gets them. It never makes windows of its own.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
    auto* state = static_cast<AppState*>(data);
    if (state->window_order.empty()) return nullptr;
    auto found = state->windows.find(state->window_order.front());
    if (found == state->windows.end() || state->automation_view_given) return nullptr;
    state->automation_view_given = true;
    return found->second->webview();
}

// Ending the session ends the program the usual way, exit steps and all.
void on_session_closing(WebKitAutomationSession* session, gpointer data) noexcept {
    auto* state = static_cast<AppState*>(data);
    log::write(log::Level::Info, log::k_shell_target, "[automation] session {} ended: quitting",
               webkit_automation_session_get_id(session));
    g_application_quit(G_APPLICATION(state->gtk_app));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
    auto* state = static_cast<AppState*>(data);
    const Identity& identity = state->config.identity;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, identity.product_name.c_str());
    // One that does not parse shows as 0.0.0.
    const auto version = update::parse_version(identity.version).value_or(update::Version{});
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The state outlives every session: the process ends with it.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), state);
    g_signal_connect(session, "will-close", G_CALLBACK(on_session_closing), state);
    log::write(log::Level::Warn, log::k_shell_target, "[automation] session {} started: the program is driven by it",
               webkit_automation_session_get_id(session));
}

// The session closes its browsing context as a user closes the window.
void on_close_requested(WebKitWebView*, gpointer data) noexcept {
    gtk_window_close(static_cast<Window*>(data)->gtk());
}

} // namespace

void attach_automation(AppState& state, Window& window) {
    if (state.automation) window.connect_view("close", G_CALLBACK(on_close_requested));
}

bool automation_requested(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, k_automation_argument) != arguments.end();
}

void apply_automation_choice(bool requested) {
    if (requested) return;
    for (const char* variable : k_inspector_variables) ::unsetenv(variable);
}

void enable_automation(AppState& state) {
    webkit_web_context_set_automation_allowed(state.web_context.get(), TRUE);
    g_signal_connect(state.web_context.get(), "automation-started", G_CALLBACK(on_automation_started), &state);
    if (std::getenv(k_inspector_variables[0]) == nullptr)
        log::write(log::Level::Warn, log::k_shell_target,
                   "[automation] started with {}, but {} is not set: no WebDriver client can connect",
                   k_automation_argument, k_inspector_variables[0]);
    else
        log::write(log::Level::Warn, log::k_shell_target,
                   "[automation] started with {}: a WebDriver client may drive this program", k_automation_argument);
}

} // namespace webshell

#include "shell/media.hpp"

#include "shell/config.hpp"
#include "shell/media_policy.hpp"
#include "shell/program_log.hpp"
#include "webshell/app/window.hpp"
#include "webshell/base/paths.hpp"

namespace palavero {
namespace {

// Judged on the document that is there, not on an address still loading.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer window) noexcept {
    if (!is_allowed_local_address(static_cast<const webshell::Window*>(window)->committed_url())) return FALSE;
    const GType type = G_OBJECT_TYPE(request);
    if (g_type_is_a(type, webkit_user_media_permission_request_get_type()) ||
        g_type_is_a(type, webkit_device_info_permission_request_get_type())) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return FALSE; // WebKit's own default
}

// Video calls need RTCPeerConnection, which some WebKitGTK builds leave out
// even with WebRTC switched on; say so once, so a report shows the cause.
void on_probe_answer(GObject* view, GAsyncResult* result, gpointer) noexcept {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        g_error_free(error); // the page went away meanwhile: no finding
        return;
    }
    if (jsc_value_is_boolean(value) && !jsc_value_to_boolean(value))
        log_warn("[media] video calls are unavailable: this WebKitGTK build has no RTCPeerConnection");
    g_object_unref(value);
}

// The first document loaded after WebRTC was switched on is the one to ask.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* committed = static_cast<bool*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) *committed = true;
    if (event != WEBKIT_LOAD_FINISHED || !*committed) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), data);
    constexpr const char* probe = "typeof RTCPeerConnection === 'function'";
    // In a world of our own, so the page cannot answer in our place.
    webkit_web_view_evaluate_javascript(view, probe, -1, "palavero-probe", nullptr, nullptr, on_probe_answer,
                                        nullptr);
}

} // namespace

void enable_media_capture(const webshell::AppHandle& app) {
    webshell::Window* main = app.window(k_main_window);
    if (main == nullptr) {
        log_error("[media] could not enable media capture: {}", "main window not found");
        return;
    }
    // After the hook, in loop order, like any other work on the web view.
    app.on_main([app, label = std::string(k_main_window)] {
        webshell::Window* window = app.window(label);
        if (window == nullptr) return; // closed meanwhile
        WebKitWebView* view = window->webview();
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webrtc(settings, TRUE);
        webkit_settings_set_enable_mediasource(settings, TRUE);
#ifdef PALAVERO_TEST_SEAMS
        // Test builds only: WebKit's stand-in camera and microphone.
        if (webshell::env("PALAVERO_TEST_MOCK_CAPTURE") == "1")
            webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
        window->connect_view("permission-request", G_CALLBACK(on_permission_request));
        g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new bool(false),
                              [](gpointer data, GClosure*) { delete static_cast<bool*>(data); },
                              GConnectFlags{});
    });
}

} // namespace palavero

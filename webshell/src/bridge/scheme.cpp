// The internal page scheme, answered from the embedded asset table.

#include "bridge/scheme.hpp"

#include <string>

#include "webshell/bridge/acl.hpp"

namespace webshell {
namespace {

// Runs for each request on the local scheme; a request without a path is served as "/".
void on_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    const auto& assets = *static_cast<std::span<const Asset>*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse response = serve_asset(assets, path != nullptr ? path : "/");
    // The body moves to the heap, and the GBytes frees it when its last reference goes, so the
    // stream reads it without another copy.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // Drops this function's own references after the request has been finished.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

void register_local_scheme(WebKitWebContext* context, std::span<const Asset> assets) {
    const std::string scheme(k_local_scheme);
    // Only the span is copied to the heap as handler data, and the destroy notify deletes it when
    // the context releases the handler; the assets it points at are not copied.
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), on_request, new std::span<const Asset>(assets),
        [](gpointer assets) { delete static_cast<std::span<const Asset>*>(assets); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace webshell

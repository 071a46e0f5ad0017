/*
 * Normalises URLs and swaps their fragment through GLib's GUri, with owners that release the GUri
 * and the strings GLib allocates.
 */
#include "webshell/url.hpp"

#include <glib.h>
#include <memory>

namespace webshell {
namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Takes ownership of a string allocated by GLib; null gives an empty string.
std::string take_string(char* text) {
    std::string out(text != nullptr ? text : "");
    g_free(text);
    return out;
}

} // namespace

std::expected<std::string, std::string> parse_url(std::string_view url) {
    GError* error = nullptr;
    // The std::string copy supplies the terminator that a string_view may lack.
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &error));
    if (!uri) {
        std::string text = error != nullptr ? error->message : "invalid URL";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(text);
    }
    return take_string(g_uri_to_string(uri.get()));
}

std::optional<std::string> with_fragment(std::string_view url, std::string_view fragment) {
    // A URL that fails to parse gives nullopt, with no message.
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return std::nullopt;
    const std::string new_fragment(fragment);
    // Rebuilt from every part of the parsed URI, including its flags, with only the fragment
    // swapped.
    UriPtr changed(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                               g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                               g_uri_get_query(uri.get()), new_fragment.c_str()));
    return take_string(g_uri_to_string(changed.get()));
}

} // namespace webshell

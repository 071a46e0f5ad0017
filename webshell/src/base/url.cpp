/*
 * URL helpers built on GLib's GUri. Each one parses its input with default flags, reads or
 * rebuilds parts, and writes the result back out; UriPtr owns the GUri, and take_string owns the
 * written string. Input GLib cannot parse gives an error, no value or an empty string, and
 * writable rejects the one parsed form GLib cannot write back. origin_of lowercases the scheme and
 * host, and same_origin compares two such origins.
 */
#include "webshell/base/url.hpp"

#include <glib.h>

#include <memory>
#include <string_view>

namespace webshell {
namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Copies a string GLib allocated, then frees it; null gives an empty string.
std::string take_string(char* text) {
    std::string out(text != nullptr ? text : "");
    g_free(text);
    return out;
}

// GLib reads "x:/.//a" as the path "//a" (dot segments dropped) and no
// host, and cannot write that: written, the path would read as a host.
bool writable(GUri* uri) {
    return g_uri_get_host(uri) != nullptr || !std::string_view(g_uri_get_path(uri)).starts_with("//");
}

} // namespace

std::expected<std::string, std::string> parse_url(std::string_view url) {
    GError* error = nullptr;
    // The view is copied into a std::string because g_uri_parse needs a NUL-terminated string.
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &error));
    if (!uri) {
        std::string text = error != nullptr ? error->message : "invalid URL";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(text);
    }
    if (!writable(uri.get())) return std::unexpected(std::string("a path that starts with // needs a host"));
    // Returns GLib's rewritten form, not the input as given, so dot segments are already removed:
    // x:/a/./b comes back as x:/a/b.
    return take_string(g_uri_to_string(uri.get()));
}

std::optional<std::string> with_fragment(std::string_view url, std::string_view fragment) {
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || !writable(uri.get())) return std::nullopt;
    const std::string new_fragment(fragment);
    // Every part except the fragment is carried over as parsed, with the same flags.
    UriPtr changed(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()),
                               g_uri_get_userinfo(uri.get()), g_uri_get_host(uri.get()),
                               g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                               g_uri_get_query(uri.get()), new_fragment.c_str()));
    return take_string(g_uri_to_string(changed.get()));
}

std::optional<std::string> with_path_and_query(std::string_view url, std::string_view path,
                                               std::string_view query) {
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return std::nullopt;
    const std::string new_path(path), new_query(query);
    // Userinfo and the old fragment are dropped along with the old path and query. writable is
    // checked on the result, because a new path starting with // has no host in front of it.
    UriPtr changed(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()), nullptr,
                               g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), new_path.c_str(),
                               new_query.c_str(), nullptr));
    if (!writable(changed.get())) return std::nullopt;
    return take_string(g_uri_to_string(changed.get()));
}

std::optional<Origin> origin_of(std::string_view url) {
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return std::nullopt;
    Origin origin;
    origin.scheme = take_string(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
    if (const char* host = g_uri_get_host(uri.get())) origin.host = take_string(g_ascii_strdown(host, -1));
    // A negative port means the URL names none; port is set only when one is written.
    if (int port = g_uri_get_port(uri.get()); port >= 0) origin.port = port;
    return origin;
}

std::optional<std::string> without_query(std::string_view url) {
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || !writable(uri.get())) return std::nullopt;
    // Userinfo is hidden as well, so credentials never appear in the result.
    return take_string(g_uri_to_string_partial(
        uri.get(), static_cast<GUriHideFlags>(G_URI_HIDE_USERINFO | G_URI_HIDE_QUERY | G_URI_HIDE_FRAGMENT)));
}

std::string last_path_segment(std::string_view url) {
    UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return {};
    const std::string_view path = g_uri_get_path(uri.get());
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is returned. The
    // path /a/b.js gives b.js, and /a/ gives an empty string.
    return std::string(path.substr(path.rfind('/') + 1));
}

bool same_origin(std::string_view a, std::string_view b) {
    auto first = origin_of(a);
    auto second = origin_of(b);
    // Origins without a host never match, not even each other.
    return first && second && !first->host.empty() && *first == *second;
}

} // namespace webshell

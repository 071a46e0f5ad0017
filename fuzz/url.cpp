// Addresses as WebKit reports them for a page, a navigation or a new
// window: parsed, compared by origin, matched against the program's grants
// and judged against a window's scope. They come as C strings, so the
// input is cut at 0x00: the first address, then a second one.

#include "webshell/base/url.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <string>
#include <vector>

#include "property.hpp"
#include "shell/config.hpp"
#include "webshell/bridge/acl.hpp"
#include "webshell/web/navigation.hpp"

namespace {

using fuzz::check;
using webshell::NavigationAction;
using webshell::Origin;

// The windows the grants name, and one they do not.
constexpr std::array<std::string_view, 5> k_windows = {"main", "annotate", "annotate-bar", "annotate-tools",
                                                       "elsewhere"};

const std::vector<webshell::Grant>& grants() {
    static const std::vector<webshell::Grant> product = palavero::make_config().grants;
    return product;
}

// A lesson window's scope: the splash page's origin and the web
// application's, where the shell sent it.
const std::vector<Origin>& scope() {
    static const std::vector<Origin> origins = {
        *webshell::origin_of(fmt::format("{}://{}/", webshell::k_local_scheme, webshell::k_local_host)),
        *webshell::origin_of("http://127.0.0.1:48123/")};
    return origins;
}

// Only the splash page and the web application's loopback origin act on
// the desktop.
bool may_act(const std::optional<Origin>& origin) {
    return origin &&
           ((origin->scheme == webshell::k_local_scheme && origin->host == webshell::k_local_host && !origin->port) ||
            (origin->scheme == "http" && (origin->host == "127.0.0.1" || origin->host == "localhost")));
}

// What a page may hand to the desktop's default program.
bool goes_outside(const std::string& url) {
    const char* scheme = g_uri_peek_scheme(url.c_str()); // lower case, GLib's own
    const std::string_view name = scheme != nullptr ? scheme : "";
    return name == "http" || name == "https" || name == "mailto" || name == "tel";
}

void check_address(const std::string& url) {
    const auto parsed = webshell::parse_url(url);
    const auto origin = webshell::origin_of(url);
    if (parsed) {
        check(origin.has_value(), "an address that parses has an origin");
        check(webshell::origin_of(*parsed) == origin, "a parsed address has the same origin parsed again");
        if (!origin->host.empty())
            check(webshell::same_origin(url, *parsed), "a parsed address is of the same origin");
    }

    for (const std::string_view window : k_windows) {
        const bool allowed = webshell::may_command_desktop(grants(), window, url);
        if (allowed)
            check(window != "elsewhere" && may_act(origin),
                  "only the program's own pages act on the desktop");
        if (parsed)
            check(
                allowed == webshell::may_command_desktop(grants(), window, *parsed),
                "the grants judge an address as they judge its parsed form");
    }

    const bool in_scope = webshell::in_scope(scope(), url);
    if (parsed)
        check(in_scope == webshell::in_scope(scope(), *parsed),
              "the scope holds an address as its parsed form");
    for (const bool gesture : {false, true}) {
        const NavigationAction top = webshell::judge_top_level(scope(), url, gesture);
        check((top == NavigationAction::Load) == in_scope,
              "a window loads what is in its scope, and only that");
        if (top == NavigationAction::OpenOutside)
            check(gesture && goes_outside(url), "only a user's web, mail or phone link goes outside");
        const NavigationAction window = webshell::judge_new_window(url, gesture);
        check(window != NavigationAction::Load, "a page makes no window");
        if (window == NavigationAction::OpenOutside)
            check(gesture && goes_outside(url), "only a user's web, mail or phone link goes outside");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [first, rest] = fuzz::split_at(fuzz::text_of(data, size), '\0');
    const std::string a(first), b(fuzz::split_at(rest, '\0').first);
    check_address(a);
    check_address(b);

    check(webshell::same_origin(a, b) == webshell::same_origin(b, a), "same origin both ways");
    if (webshell::same_origin(a, b))
        check(webshell::origin_of(a) == webshell::origin_of(b), "same origin, one origin");
    if (const auto origin = webshell::origin_of(b); origin && !origin->host.empty())
        check(webshell::in_scope(std::vector{*origin}, a) == webshell::same_origin(a, b),
              "an address is in another's scope when they are of the same origin");
    return 0;
}

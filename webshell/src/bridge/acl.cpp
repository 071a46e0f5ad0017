/*
 * Decides which pages may call which commands. Page addresses and grant patterns are both reduced
 * to a lower-cased scheme, a host and an optional port, then compared field by field; url_matches
 * and is_local_page build on that comparison. A grant applies to a call when it lists the calling
 * window and either allows local pages or has a remote pattern matching the page. is_allowed also
 * needs one of the grant's named command sets to contain the command, while may_command_desktop
 * needs only the grant to apply.
 */
#include "webshell/bridge/acl.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "webshell/base/url.hpp"

namespace webshell {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

std::optional<Origin> parse_pattern(std::string_view pattern) {
    auto separator = pattern.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    Origin origin;
    origin.scheme = lower(pattern.substr(0, separator));
    std::string_view rest = pattern.substr(separator + 3);
    rest = rest.substr(0, rest.find('/'));
    auto colon = rest.rfind(':');
    origin.host = lower(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
        std::string_view port = rest.substr(colon + 1);
        // A "*" or absent port leaves the port as default-constructed, which url_matches takes as
        // any port; a port with no number or trailing text, such as "80x", rejects the whole
        // pattern.
        if (port != "*") {
            int value = 0;
            auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
            origin.port = value;
        }
    }
    return origin;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A set name may match several sets, and the command needs to be in only one of them.
bool set_has(std::span<const CommandSet> sets, std::string_view set_name, std::string_view command) {
    return std::any_of(sets.begin(), sets.end(), [&](const CommandSet& set) {
        return set.name == set_name && contains(set.commands, command);
    });
}

bool covers(const Grant& grant, std::string_view window, std::string_view page_url) {
    if (!contains(grant.windows, window)) return false;
    // Local pages are judged only by the grant's local flag; remote patterns never apply to them.
    if (is_local_page(page_url)) return grant.local;
    return std::any_of(grant.remote.begin(), grant.remote.end(),
                       [&](const std::string& pattern) { return url_matches(page_url, pattern); });
}

} // namespace

bool is_local_page(std::string_view url) {
    auto page = origin_of(url);
    return page && page->scheme == k_local_scheme && page->host == k_local_host && !page->port;
}

bool url_matches(std::string_view url, std::string_view pattern) {
    auto page = origin_of(url);
    auto wanted = parse_pattern(pattern);
    // A page with no parseable origin or with an empty host never matches any pattern.
    if (!page || !wanted || page->host.empty()) return false;
    if (page->scheme != wanted->scheme || page->host != wanted->host) return false;
    return !wanted->port || wanted->port == page->port;
}

bool is_allowed(std::span<const Grant> grants, std::span<const CommandSet> sets, std::string_view command,
                std::string_view window, std::string_view page_url) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
        return covers(grant, window, page_url) &&
               std::any_of(grant.sets.begin(), grant.sets.end(),
                           [&](const std::string& set) { return set_has(sets, set, command); });
    });
}

bool may_command_desktop(std::span<const Grant> grants, std::string_view window, std::string_view page_url) {
    // An empty address means the message was not vouched for by the committed top-level document,
    // so the desktop is refused outright.
    if (page_url.empty()) return false;
    return std::any_of(grants.begin(), grants.end(),
                       [&](const Grant& grant) { return covers(grant, window, page_url); });
}

} // namespace webshell

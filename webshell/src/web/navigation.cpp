/*
 * Decides where a navigation goes. A URL whose origin is in scope loads in place. Another opens in
 * an outside program only on a user gesture and with an http, https, mailto or tel scheme.
 * Anything else is refused. New windows never load in place.
 */
#include "webshell/web/navigation.hpp"

#include <glib.h>

#include <algorithm>

namespace webshell {
namespace {

// A case-insensitive prefix test that needs something after the scheme: "mailto:" alone does not
// match, "MAILTO:a@b" does.
bool has_scheme(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
}

} // namespace

bool opens_outside(std::string_view url) {
    return std::ranges::any_of(std::initializer_list<std::string_view>{"http://", "https://", "mailto:", "tel:"},
                               [&](std::string_view scheme) { return has_scheme(url, scheme); });
}

bool never_loads_in_a_frame(std::string_view target) {
    return has_scheme(target, "mailto:") || has_scheme(target, "tel:");
}

bool in_scope(std::span<const Origin> scope, std::string_view url) {
    const auto origin = origin_of(url);
    // A URL with no origin, or with an empty host, is never in scope, whatever the scope lists.
    if (!origin || origin->host.empty()) return false;
    return std::ranges::find(scope, *origin) != scope.end();
}

NavigationAction judge_top_level(std::span<const Origin> scope, std::string_view target, bool user_gesture) {
    if (in_scope(scope, target)) return NavigationAction::Load;
    return user_gesture && opens_outside(target) ? NavigationAction::OpenOutside : NavigationAction::Refuse;
}

NavigationAction judge_new_window(std::string_view target, bool user_gesture) {
    return user_gesture && opens_outside(target) ? NavigationAction::OpenOutside : NavigationAction::Refuse;
}

} // namespace webshell

#pragma once
// Where a window's pages may take it. A window's scope is the origins its
// pages belong to: those the shell itself navigated it to, and the
// internal pages. What lies outside belongs to the user's browser.

#include <span>
#include <string_view>

#include "webshell/base/url.hpp"

namespace webshell {

enum class NavigationAction { Load, OpenOutside, Refuse };

// Links the desktop's default program may be asked to open for a page: web
// pages, mail and phone. Files and other schemes could start programs.
bool opens_outside(std::string_view url);

// Whether `url` lies in the scope: its origin is one of `scope` (an origin
// with a host; opaque addresses such as data: or about: never do).
bool in_scope(std::span<const Origin> scope, std::string_view url);

// A top-level navigation to `target` that the shell did not ask for: it
// loads in scope; out of scope a user's click or form sends a web, mail or
// phone address to the default program; anything else is refused.
NavigationAction judge_top_level(std::span<const Origin> scope, std::string_view target, bool user_gesture);

// A page's request for a new window (a link with a target, window.open):
// the shell makes no window for a page; a user's request goes outside.
NavigationAction judge_new_window(std::string_view target, bool user_gesture);

// Navigations that cannot load in any frame, so a top-level decision needs
// no knowledge of which frame asked: mail and phone addresses.
bool never_loads_in_a_frame(std::string_view target);

} // namespace webshell

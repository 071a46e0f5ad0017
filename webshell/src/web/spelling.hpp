#pragma once
// Spell checking on the web context, where dictionaries exist, from the
// first key pressed in any window on.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "webshell/app/window.hpp"

namespace webshell {

// Shared by every window; GTK thread only. The context must outlive it.
struct Spelling {
    WebKitWebContext* context = nullptr;
    // Checked besides the languages of the user's locale.
    std::vector<std::string> languages;
    bool loaded = false;
};

// Until the dictionaries are loaded, the window's first key loads them.
// `spelling` must outlive the window.
void attach_spelling(Spelling& spelling, Window& window);

} // namespace webshell

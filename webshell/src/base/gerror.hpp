#pragma once
// A GLib error as the text callers get; the error is freed.

#include <glib.h>

#include <string>

namespace webshell {

inline std::string take_message(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

} // namespace webshell

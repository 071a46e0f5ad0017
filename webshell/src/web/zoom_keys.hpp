#pragma once
// Which key presses zoom a page.

#include <gdk/gdk.h>

#include <optional>
#include <span>

#include "webshell/web/zoom_steps.hpp"

namespace webshell {

// `keyvals`: what the key typed, then what the same key types at its first
// two levels of the layout in use, so that Ctrl+0 works where 0 needs
// Shift (AZERTY). The first that is a zoom key counts. Control must be
// held; Alt (or Super) makes it another program's shortcut.
std::optional<ZoomChange> zoom_key(std::span<const guint> keyvals, GdkModifierType modifiers);

} // namespace webshell

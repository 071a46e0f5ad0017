#pragma once
// Downloads started in any window of a web context.

#include <webkit2/webkit2.h>

#include "app/windows.hpp"
#include "webshell/bridge/event_listeners.hpp"

namespace webshell {

// Every download of the context goes to the user's download folder, and
// the page that started one hears how it goes if it listens (`listeners`);
// its window is found in `windows`. Both must outlive the context.
void attach_downloads(WebKitWebContext* context, const Windows& windows, const EventListeners& listeners);
// Removes the files of the context's unfinished downloads; the process is ending.
void discard_downloads(WebKitWebContext* context);

} // namespace webshell

#pragma once
// Pages whose web process ends abnormally.

#include <string>

#include "app/windows.hpp"
#include "webshell/runtime/main_queue.hpp"

namespace webshell {

// The window's page is loaded again once; one that keeps ending gives way
// to `crashed_page` (a path of the internal scheme). The load is made from
// the loop through `queue`, if the window is still in `windows` then.
void watch_web_process(Window& window, std::string crashed_page, MainQueue queue, const Windows& windows);

} // namespace webshell

#pragma once
// The program's windows by label: the application makes and destroys them;
// other subsystems are handed the table to find one. GTK thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "webshell/app/window.hpp"
#include "webshell/runtime/main_queue.hpp"

namespace webshell {

using Windows = std::map<std::string, std::unique_ptr<Window>, std::less<>>;

// nullptr when there is no such window (it may have closed meanwhile).
inline Window* find_window(const Windows& windows, std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
}

// Loads `url` in the window from the loop, if the window is still there
// then. Any thread; `windows` outlives the queue's work.
inline void navigate_later(const MainQueue& queue, const Windows& windows, std::string label,
                           std::string url) {
    queue.post([&windows, label = std::move(label), url = std::move(url)] {
        if (Window* window = find_window(windows, label)) window->navigate(url);
    });
}

} // namespace webshell

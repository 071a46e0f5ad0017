/*
 * Reads a window's URL on the main thread from a coroutine, yielding nullopt when no window has
 * that label.
 */
#include "webshell/runtime/async.hpp"

#include "webshell/app/window.hpp"

namespace webshell {

asio::awaitable<std::optional<std::string>> window_url(AppHandle app, std::string label) {
    return on_main_async(app, [app, label]() -> std::optional<std::string> {
        Window* window = app.window(label);
        if (window == nullptr) return std::nullopt;
        return window->url();
    });
}

} // namespace webshell

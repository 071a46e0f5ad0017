#pragma once
// Awaiting work on the GTK thread from a coroutine of the runtime.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "webshell/app/app.hpp"
#include "webshell/runtime/completion.hpp"

namespace webshell {

// Runs `work` on the GTK thread and resumes the coroutine with its result.
// The GTK thread never waits for the coroutine. Not a coroutine itself:
// g++ 12 destroys captures of temporaries inside co_await twice.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> on_main_async(const AppHandle& app, F work) {
    using Result = std::invoke_result_t<F>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        [app, work](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            app.on_main([shared, work]() mutable { complete_on_handler_executor(shared, work()); });
        },
        asio::use_awaitable);
}

// The current address of the window's page; nothing if there is no such window.
asio::awaitable<std::optional<std::string>> window_url(AppHandle app, std::string label);

} // namespace webshell

#pragma once
// Completing an Asio operation from a thread of ours: the handler runs on
// its own executor (a coroutine's strand, say), never on the caller's thread.

#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <memory>
#include <utility>

namespace webshell {

template <typename Handler, typename Value>
void complete_on_handler_executor(std::shared_ptr<Handler> handler, Value value) {
    auto executor = asio::get_associated_executor(*handler);
    asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
        (*handler)(std::move(value));
    });
}

} // namespace webshell

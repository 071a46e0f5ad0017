/*
 * Wraps a blocking command so that each call runs it on its own detached thread. Any exception it
 * throws becomes an error reply, and the reply is handed to `respond` from that thread.
 */
#include "webshell/runtime/own_thread.hpp"

#include <thread>

#include "webshell/runtime/runtime.hpp"

namespace webshell {

AsyncCommandFn on_own_thread(CommandFn work) {
    return [work = std::move(work)](const AppHandle& app, const Invocation& call, Respond respond) {
        std::thread([work, app, call, respond = std::move(respond)] {
            Reply reply;
            try {
                reply = work(app, call);
            } catch (...) {
                reply = std::unexpected(exception_text());
            }
            respond(std::move(reply));
        }).detach();
    };
}

} // namespace webshell

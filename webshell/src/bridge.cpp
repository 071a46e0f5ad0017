// The command bridge: the page API injected into every page, the native end
// of its messages, and the order of dispatch.

#include <atomic>

#include <fmt/format.h>

#include "app_state.hpp"

namespace webshell {
namespace {

// The message handler's name: the page API posts through window.webkit.messageHandlers.webshell,
// and the signal detail in attach_bridge must name it too.
constexpr const char* k_handler = "webshell";

// Replies travel as JSON text ({"ok":value} or {"err":"text"}), which is
// cheaper across the bridge than JavaScript objects.
constexpr const char* k_page_api = R"JS((function () {
  if (window.webshell) return;
  var port = window.webkit.messageHandlers.webshell;
  var handlers = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    var message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    return port.postMessage(message).then(function (text) {
      var reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
      return reply.ok;
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    return invoke("event|listen", { event: event, id: id }).then(function () {
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      return function unlisten() {
        var forEvent = handlers.get(event);
        if (forEvent) forEvent.delete(id);
        return invoke("event|unlisten", { event: event, id: id });
      };
    });
  }
  function emit(event, payload) {
    return invoke("event|emit", { event: event, payload: payload === undefined ? null : payload });
  }
  function dispatch(event, payload) {
    var forEvent = handlers.get(event);
    if (!forEvent) return;
    forEvent.forEach(function (handler, id) {
      try { handler({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "webshell", {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, __dispatch: dispatch }),
    writable: false, configurable: false
  });
})();)JS";

// User data for one window's message handler: the state to dispatch on, and the label of the
// window whose pages post through this manager. The destroy notifier given in attach_bridge
// deletes it.
struct BridgeContext {
    AppState* state;
    std::string label;
};

// error_handler_t::replace replaces invalid UTF-8 in strings instead of throwing, so any reply can
// be encoded. A success of 3 gives {"ok":3}.
std::string envelope(const Reply& reply) {
    nlohmann::json out = nlohmann::json::object();
    if (reply)
        out["ok"] = *reply;
    else
        out["err"] = reply.error();
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page's pending promise: answered once, on the GTK thread.
class PendingReply {
public:
    // Takes its own references to the reply and the JS context, so the answer can come after the
    // signal handler has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The envelope goes back as a JS string, which the page API's invoke parses.
    void answer(const Reply& reply) {
        const std::string text = envelope(reply);
        JSCValue* value = jsc_value_new_string(m_context, text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

// Wraps the pending reply in a callable that any thread may call. The shared flag lets only the
// first call answer; later calls do nothing. Off the GTK thread, the answer is posted to the main
// loop.
Respond responder(const AppHandle& app, std::shared_ptr<PendingReply> pending) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [app, pending = std::move(pending), once](Reply reply) {
        if (once->exchange(true)) return;
        // Owning the default main context means this call is already on the loop's thread.
        if (g_main_context_is_owner(g_main_context_default()))
            pending->answer(reply);
        else
            app.on_main([pending, reply = std::move(reply)] { pending->answer(reply); });
    };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
    auto* context = static_cast<BridgeContext*>(data);
    AppState& state = *context->state;
    // Captured by the responder, so asynchronous work can post its answer back to the loop later.
    const AppHandle app(state.self.lock());
    // The reply is wrapped before any parsing, so every path below, exceptions included, answers
    // through respond.
    Respond respond = responder(app, std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
    try {
        std::optional<Invocation> call;
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            // With exceptions off, bad JSON parses to a discarded value, which then fails the
            // is_object test.
            nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
            // The window must still be in the table, because its current URL goes into the
            // invocation as the page URL.
            auto window = state.windows.find(context->label);
            // args defaults to an empty object when absent; any other JSON type is passed on as it
            // is.
            if (message.is_object() && message.contains("cmd") && message["cmd"].is_string() &&
                window != state.windows.end())
                call = Invocation{message["cmd"].get<std::string>(),
                                  message.contains("args") ? message["args"] : nlohmann::json::object(),
                                  context->label, window->second->url()};
        }
        if (call)
            dispatch(state, app, *call, respond);
        else
            respond(std::unexpected(std::string("invalid bridge message")));
    } catch (const std::exception& e) {
        // Exceptions from parsing, dispatch or a command become error replies; if an answer was
        // already sent, the once flag drops this one.
        respond(std::unexpected(std::string(e.what())));
    }
    // TRUE tells WebKit the message is handled and its reply will be answered, now or later.
    return TRUE;
}

} // namespace

// Injects the page API at document start in the top frame only, so subframes get no
// window.webshell, then registers the reply-capable handler the API posts to.
void attach_bridge(AppState& state, const AppHandle&, Window& window, WebKitUserContentManager* manager) {
    WebKitUserScript* script =
        webkit_user_script_new(k_page_api, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // A null world name means the default script world, the one the page's own scripts run in.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, k_handler, nullptr);
    // The ::webshell detail limits the handler to messages for that name. The connection owns the
    // BridgeContext and deletes it when the handler is disconnected or the manager is finalized.
    g_signal_connect_data(manager, "script-message-with-reply-received::webshell", G_CALLBACK(on_message),
                          new BridgeContext{&state, window.label()},
                          [](gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); },
                          GConnectFlags{});
}

// Dispatch order: the state's invoke hook first, then the command lookup, then the ACL check, then
// the asynchronous or synchronous run. A call the hook answers goes no further.
void dispatch(AppState& state, const AppHandle& app, const Invocation& call, Respond respond) {
    if (state.invoke) {
        // An empty optional from the hook means it left the call to the registered commands.
        if (auto handled = state.invoke(app, call)) return respond(std::move(*handled));
    }
    auto command = state.commands.find(call.command);
    if (command == state.commands.end())
        return respond(std::unexpected(fmt::format("Command {} not found", call.command)));
    // The check sees the configured grants, the known sets, the command, the window's label, the
    // page URL and the local scheme.
    if (!is_allowed(state.config.grants, state.sets, call.command, call.window, call.page_url, k_local_scheme))
        return respond(std::unexpected(fmt::format("Command {} not allowed by ACL", call.command)));
    // An asynchronous command takes respond and answers when it is done, from any thread; a
    // synchronous one answers before dispatch returns.
    if (command->second.run_async) return command->second.run_async(app, call, std::move(respond));
    respond(command->second.run(app, call));
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload) {
    // Only JSON-encoded values go into the script text.
    const auto encode = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    // Both the event name and the payload are JSON-encoded, so a name containing a quote becomes a
    // string literal and not code. The window.webshell guard makes the script do nothing on a page
    // without the API.
    return fmt::format("window.webshell&&window.webshell.__dispatch({},{})", encode(std::string(event)),
                       encode(payload));
}

} // namespace webshell

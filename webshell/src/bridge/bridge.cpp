// The command bridge: the page API injected into every top-level document,
// the native end of its messages, and the order of dispatch.

#include "bridge/bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/gobject.hpp"
#include "webshell/app/window.hpp"
#include "webshell/base/url.hpp"
#include "webshell/bridge/bridge_message.hpp"

namespace webshell {
namespace {

constexpr const char* k_handler = "webshell";

// Replies travel as JSON text ({"ok":value} or {"err":"text"}), which is
// cheaper across the bridge than JavaScript objects. The secret and the
// document's address are captured before any page script runs and live
// only in this closure; the page cannot read them, and a frame, which gets
// no API, cannot send them.
constexpr const char* k_page_api = R"JS((function (secret) {
  if (window.webshell) return;
  var port = window.webkit.messageHandlers.webshell;
  var post = port.postMessage.bind(port);
  var header = secret + "\n" + String(location.href) + "\n";
  var stringify = JSON.stringify, parse = JSON.parse;
  var has = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  var handlers = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    var body = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    return post(header + body).then(function (text) {
      var reply = parse(text);
      if (has(reply, "err")) throw reply.err;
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
}))JS";

std::string envelope(const Reply& reply) {
    nlohmann::json out = nlohmann::json::object();
    if (reply)
        out["ok"] = *reply;
    else
        out["err"] = reply.error();
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page's pending promise. Made, answered and released on the GTK thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(GRef<JSCContext>::ref(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(m_reply); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const Reply& reply) {
        const std::string text = envelope(reply);
        GRef<JSCValue> value = GRef<JSCValue>::adopt(jsc_value_new_string(m_context.get(), text.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

private:
    WebKitScriptMessageReply* m_reply;
    GRef<JSCContext> m_context;
};

// Answers the page once, from whichever thread the command finishes on;
// the reply object itself is only touched, and released, on the GTK thread.
// A command that drops its answer without giving one rejects the promise.
class ReplySlot {
public:
    ReplySlot(MainQueue queue, std::unique_ptr<PendingReply> pending)
        : m_queue(std::move(queue)), m_pending(std::move(pending)) {}
    ~ReplySlot() {
        if (auto pending = take())
            settle(std::move(pending), std::unexpected(std::string("the command gave no answer")));
    }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    void answer(Reply reply) {
        if (auto pending = take()) settle(std::move(pending), std::move(reply));
    }

private:
    std::unique_ptr<PendingReply> take() {
        std::lock_guard lock(m_mutex);
        return std::move(m_pending);
    }

    void settle(std::unique_ptr<PendingReply> pending, Reply reply) {
        if (on_gtk_thread()) return pending->answer(reply);
        std::shared_ptr<PendingReply> owner(std::move(pending));
        m_queue.post([owner, reply = std::move(reply)] { owner->answer(reply); });
    }

    MainQueue m_queue;
    std::mutex m_mutex;
    std::unique_ptr<PendingReply> m_pending;
};

// A JavaScript string's length, read without converting the string.
std::size_t string_length(JSCValue* value) {
    auto length = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    const double units = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
    return units > 0 ? static_cast<std::size_t>(std::min(units, 1e15)) : 0;
}

// What a window's message handler holds.
struct BridgeEnd {
    Window& window;
    MainQueue queue;
    CallHandler calls;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
    auto& end = *static_cast<BridgeEnd*>(data);
    Window* window = &end.window;
    auto slot = std::make_shared<ReplySlot>(
        end.queue, std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
    Respond respond = [slot](Reply answer) { slot->answer(std::move(answer)); };
    try {
        if (!jsc_value_is_string(value)) {
            respond(std::unexpected(std::string("invalid bridge message")));
            return TRUE;
        }
        if (auto refused = refused_by_length(string_length(value))) {
            respond(std::unexpected(std::move(*refused)));
            return TRUE;
        }
        // Converted once, and read where it lies.
        const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value),
                                                                      &g_bytes_unref);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        auto message = parse_bridge_message(std::string_view(data != nullptr ? data : "", size), window->secret());
        if (!message) {
            respond(std::unexpected(message.error()));
            return TRUE;
        }
        // Rights come from the committed top-level document, and only when
        // the message was sent by it; anything else has no origin.
        std::string page_url;
        if (message->document_url && same_origin(*message->document_url, window->committed_url()))
            page_url = window->committed_url();
        end.calls({std::move(message->command), std::move(message->args), window->label(), page_url},
                  respond);
    } catch (const std::exception& e) {
        respond(std::unexpected(std::string(e.what())));
    }
    return TRUE;
}

} // namespace

void attach_bridge(Window& window, MainQueue queue, CallHandler calls) {
    const std::string source = fmt::format("{}({});", k_page_api, nlohmann::json(window.secret()).dump());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserContentManager* manager = window.content_manager();
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, k_handler, nullptr);
    window.keep(connect(manager, "script-message-with-reply-received::webshell", G_CALLBACK(on_message),
                        std::make_unique<BridgeEnd>(window, std::move(queue), std::move(calls))));
}

void dispatch(const CommandRegistry& registry, std::span<const Grant> grants, const AppHandle& app,
              const Invocation& call, Respond respond) {
    const auto not_allowed = [&] {
        respond(std::unexpected(fmt::format("Command {} not allowed by ACL", call.command)));
    };
    if (registry.invoke && registry.own_commands && registry.own_commands(call.command)) {
        if (!may_command_desktop(grants, call.window, call.page_url)) return not_allowed();
        if (auto handled = registry.invoke(app, call)) return respond(std::move(*handled));
    }
    auto command = registry.commands.find(call.command);
    if (command == registry.commands.end())
        return respond(std::unexpected(fmt::format("Command {} not found", call.command)));
    if (!is_allowed(grants, registry.sets, call.command, call.window, call.page_url)) return not_allowed();
    if (command->second.run_async) return command->second.run_async(app, call, std::move(respond));
    respond(command->second.run(app, call));
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload) {
    // Only JSON-encoded values go into the script text.
    const auto encode = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return fmt::format("window.webshell&&window.webshell.__dispatch({},{})", encode(std::string(event)),
                       encode(payload));
}

void send_event(const EventListeners& listeners, Window& window, std::string_view event,
                const nlohmann::json& payload) {
    if (listeners.listens(window.label(), event)) window.dispatch(dispatch_script(event, payload));
}

} // namespace webshell

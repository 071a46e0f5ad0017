/*
 * Provides the "shell" service with the commands spawner|open and spawner|execute, each in its own
 * command set. open checks that the path argument passes opens_outside and gives it to the
 * desktop's default handler through GIO; it answers through respond when the launch completes.
 * execute turns the arguments into a process::Command and spawns it. A coroutine on the runtime
 * then gathers all output and the exit status into one JSON reply. open_with_default_program is
 * also callable directly with a completion callback.
 */
#include "webshell/process/process_service.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <asio/use_awaitable.hpp>

#include "base/gobject.hpp"
#include "webshell/base/paths.hpp"
#include "webshell/process/process.hpp"
#include "webshell/web/navigation.hpp"
#include "webshell/runtime/runtime.hpp"

namespace webshell {
namespace {

using nlohmann::json;

// The program that opens the link gets child_environment(), not ours.
GAppLaunchContext* launch_context() {
    // Every variable of this process is first unset in the context, then child_environment()
    // entries are set, so the launched program sees only that set.
    GAppLaunchContext* context = g_app_launch_context_new();
    gchar** live = g_get_environ();
    for (gchar** entry = live; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        g_app_launch_context_unsetenv(context, std::string(text.substr(0, text.find('='))).c_str());
    }
    g_strfreev(live);
    for (const std::string& entry : child_environment()) {
        const auto equals = entry.find('=');
        // Entries without '=' carry no name and value pair, so they are skipped.
        if (equals == std::string::npos) continue;
        g_app_launch_context_setenv(context, entry.substr(0, equals).c_str(), entry.c_str() + equals + 1);
    }
    return context;
}

// Asks the desktop without holding up the GTK thread; answers when it has.
void open(const AppHandle&, const Invocation& call, Respond respond) {
    // A missing, non-object or non-string argument is answered with an error at once, without
    // touching GIO.
    if (!call.args.is_object() || !call.args.contains("path") || !call.args["path"].is_string())
        return respond(std::unexpected(fmt::format("command {} missing required key path", call.command)));
    const std::string link = call.args["path"].get<std::string>();
    if (!opens_outside(link))
        return respond(std::unexpected(std::string("only http, https, mailto and tel links can be opened")));
    open_with_default_program(link, [respond = std::move(respond)](std::expected<void, std::string> opened) {
        respond(opened ? Reply(nullptr) : Reply(std::unexpected(std::move(opened.error()))));
    });
}

std::expected<process::Command, std::string> command_of(const Invocation& call) {
    const json& args = call.args;
    if (!args.is_object() || !args.contains("program") || !args["program"].is_string())
        return std::unexpected(fmt::format("command {} missing required key program", call.command));
    process::Command command;
    std::string program = args["program"].get<std::string>();
    // A bare name is looked up on PATH: "ls" becomes the full path found there, while "./ls" or
    // "/bin/ls" is used as given.
    if (program.find('/') == std::string::npos) {
        char* found = g_find_program_in_path(program.c_str());
        if (found == nullptr) return std::unexpected(fmt::format("program not found: {}", program));
        program = found;
        g_free(found);
    }
    command.program = program;
    try {
        // A wrong JSON type, such as args holding a number, throws json::exception, which becomes
        // an error reply.
        if (args.contains("args")) command.args = args["args"].get<std::vector<std::string>>();
        if (args.contains("cwd")) command.cwd = args["cwd"].get<std::string>();
    } catch (const json::exception& e) {
        return std::unexpected(fmt::format("invalid args for command `{}`: {}", call.command, e.what()));
    }
    return command;
}

asio::awaitable<void> collect(process::Events events, Respond respond) {
    std::string out, err;
    json result = {{"code", nullptr}, {"signal", nullptr}};
    // Consumes events until async_next yields an empty result, then replies once.
    while (auto event = co_await events.async_next(asio::use_awaitable)) {
        switch (event->kind) {
            case process::Event::Kind::Stdout:
                // Each line gets a newline appended, so the reply text ends with one whenever any
                // output arrived.
                out += event->data + "\n";
                break;
            case process::Event::Kind::Stderr:
                err += event->data + "\n";
                break;
            // Error events are dropped; after a failed wait both code and signal stay null.
            case process::Event::Kind::Error:
                break;
            case process::Event::Kind::Terminated:
                if (event->code) result["code"] = *event->code;
                if (event->signal) result["signal"] = *event->signal;
                break;
        }
    }
    // The reply holds code, signal, stdout and stderr.
    result["stdout"] = out;
    result["stderr"] = err;
    respond(std::move(result));
}

void execute(const AppHandle& app, const Invocation& call, Respond respond) {
    auto command = command_of(call);
    if (!command) return respond(std::unexpected(command.error()));
    auto spawned = process::spawn(*command);
    if (!spawned) return respond(std::unexpected(spawned.error()));
    // The child's standard input closes now: nothing is written to it.
    process::Child child = std::move(spawned->child);
    // The child goes out of scope when this returns, which only closes its stdin; the process
    // keeps running and the watcher still reaps it.
    app.runtime().spawn(collect(std::move(spawned->events), std::move(respond)));
}

class ProcessService final : public Service {
public:
    std::string_view name() const override { return "shell"; }
    std::expected<void, std::string> init(const AppHandle&, const json*) override { return {}; }
    std::vector<CommandSet> command_sets() const override {
        // Each command sits in its own set, so each can be granted separately.
        return {{"spawner-open", {"spawner|open"}}, {"spawner-execute", {"spawner|execute"}}};
    }
    std::vector<ShellCommand> commands() const override {
        return {{"spawner|open", nullptr, open}, {"spawner|execute", nullptr, execute}};
    }
};

} // namespace

// The callback is moved to the heap and passed as user data; the completion handler adopts it into
// a unique_ptr, so it is freed right after the one call.
void open_with_default_program(const std::string& link, std::function<void(std::expected<void, std::string>)> done) {
    using Done = std::function<void(std::expected<void, std::string>)>;
    auto context = GRef<GAppLaunchContext>::adopt(launch_context());
    g_app_info_launch_default_for_uri_async(
        link.c_str(), context.get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)({});
            // Falls back to a fixed message when GIO reports failure without a GError.
            std::string text = error != nullptr ? error->message : "cannot open the link";
            g_clear_error(&error);
            (*done)(std::unexpected(std::move(text)));
        },
        new Done(std::move(done)));
}

std::unique_ptr<Service> make_process_service() {
    return std::make_unique<ProcessService>();
}

} // namespace webshell

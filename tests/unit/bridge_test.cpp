// The bridge's dispatch order and texts, the pages' event listeners, and
// shared states; no display needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/app_state.hpp"
#include "bridge/shell_commands.hpp"
#include "shell/config.hpp"
#include "webshell/process/process_service.hpp"

namespace {

using webshell::AppHandle;
using webshell::Invocation;
using webshell::Reply;

// Builds a state with the real config and shell command sets, one recorded shell command and one
// product command. Tests then read ran to see what actually executed.
struct Fixture {
    std::shared_ptr<webshell::AppState> state = std::make_shared<webshell::AppState>();
    AppHandle app{state};
    // Names of the handlers that ran, in order; empty means nothing ran.
    std::vector<std::string> ran;

    Fixture() {
        state->config = palavero::make_config();
        state->registry.sets = webshell::shell_command_sets();
        // Only window|set_size gets a handler here. Other names in the shell sets have none in
        // this registry.
        state->registry.commands.emplace(
            "window|set_size", webshell::ShellCommand{"window|set_size",
                                                      [this](const AppHandle&, const Invocation&) -> Reply {
                                                          ran.push_back("window|set_size");
                                                          return nullptr;
                                                      },
                                                      nullptr});
        // Handles only set_minimize_to_pip and returns nullopt for every other name, recording
        // each call it runs.
        state->registry.invoke = [this](const AppHandle&, const Invocation& call) -> std::optional<Reply> {
            if (call.command != "set_minimize_to_pip") return std::nullopt;
            ran.push_back(call.command);
            return Reply(nullptr);
        };
        // Marks which names belong to the product. The cases show these names are checked against
        // the grants before invoke runs, because a refused call leaves ran empty.
        state->registry.own_commands = [](std::string_view name) { return name == "set_minimize_to_pip"; };
    }

    // Expects dispatch to answer before it returns. If the callback has not fired, the test fails
    // and the reply becomes the error "no answer".
    Reply call(std::string command, std::string window, std::string url) {
        std::optional<Reply> answer;
        webshell::dispatch(state->registry, state->config.grants, app,
                           {std::move(command), nlohmann::json::object(), std::move(window), std::move(url)},
                           [&](Reply reply) { answer = std::move(reply); });
        EXPECT_TRUE(answer.has_value()) << "answered at once";
        return answer.value_or(std::unexpected(std::string("no answer")));
    }
};

TEST(Dispatch, ProductCommandsForTheWebApplicationThenGrantedShellCommandsElseNotFound) {
    struct Case {
        const char* command;
        const char* window;
        const char* url; // "": not the window's committed top-level document
        const char* error; // nullptr: runs
    };
    // The product command is refused with this one text whatever the reason: no URL, another
    // scheme, host or port, or a window no grant names.
    constexpr const char* refused = "Command set_minimize_to_pip not allowed by ACL";
    const Case cases[] = {
        // The product's own commands act on the desktop: hostile callers first.
        {"set_minimize_to_pip", "main", "", refused}, // a frame, a raw message, a page being left
        {"set_minimize_to_pip", "main", "https://example.com/", refused},
        {"set_minimize_to_pip", "main", "http://127.0.0.2:47816/", refused},
        {"set_minimize_to_pip", "main", "https://127.0.0.1:47816/", refused},
        {"set_minimize_to_pip", "main", "data:text/html,<p>x", refused},
        {"set_minimize_to_pip", "main", "about:srcdoc", refused},
        {"set_minimize_to_pip", "main", "file:///tmp/page.html", refused},
        {"set_minimize_to_pip", "main", "http://evil.example/@127.0.0.1:47816/", refused},
        {"set_minimize_to_pip", "nobody", "http://127.0.0.1:47816/", refused}, // a window no grant names
        {"set_minimize_to_pip", "main", "app://localhost/", nullptr},           // the splash page's Restart
        {"set_minimize_to_pip", "main", "app://localhost/#stopped", nullptr},
        {"set_minimize_to_pip", "main", "http://127.0.0.1:47816/lesson/9", nullptr},
        {"set_minimize_to_pip", "main", "http://localhost:3000/", nullptr},
        {"set_minimize_to_pip", "annotate-bar", "http://127.0.0.1:47816/annotate.html?part=bar", nullptr},
        {"window|set_size", "main", "http://127.0.0.1:47816/", nullptr},
        {"window|set_size", "main", "app://localhost/", nullptr},
        {"window|set_size", "annotate-bar", "http://127.0.0.1:47816/",
         "Command window|set_size not allowed by ACL"},
        {"window|set_size", "main", "https://127.0.0.1:47816/", "Command window|set_size not allowed by ACL"},
        {"Set_minimize_to_pip", "main", "app://localhost/", "Command Set_minimize_to_pip not found"},
        {"set_minimize_to_pip ", "main", "app://localhost/", "Command set_minimize_to_pip  not found"},
    };
    // Each case gets a fresh Fixture, so ran never carries over from an earlier case.
    for (const Case& c : cases) {
        Fixture f;
        Reply reply = f.call(c.command, c.window, c.url);
        if (c.error == nullptr) {
            EXPECT_TRUE(reply) << c.command << " from " << c.window;
            EXPECT_EQ(f.ran, std::vector<std::string>{c.command});
        } else {
            ASSERT_FALSE(reply) << c.command << " from " << c.window;
            EXPECT_EQ(reply.error(), c.error);
            // Refusal must come before execution: neither the recorded handler nor invoke may have
            // run.
            EXPECT_TRUE(f.ran.empty()) << "a refused command must not run";
        }
    }
}

TEST(Dispatch, EventScriptsCarryOnlyJsonEncodedValues) {
    // The event name and payload are both JSON-encoded into the call. Their quotes are escaped, so
    // the injected text stays inside string literals.
    const std::string script =
        webshell::dispatch_script("a\"b</script>", nlohmann::json{{"x", "'); alert(1); //"}});
    EXPECT_EQ(script,
              R"(window.webshell&&window.webshell.__dispatch("a\"b</script>",{"x":"'); alert(1); //"}))");
}

TEST(EventCommands, ListenersAreKeptPerCallingWindowAndGoWithItsDocument) {
    webshell::EventListeners listeners;
    // Takes the event commands straight from shell_commands and runs them without dispatch or
    // grants. listeners is the table they all write to.
    const auto commands = webshell::shell_commands({"Checks", "checks", "1.0"}, std::nullopt, listeners);
    const auto run = [&](const std::string& command, const std::string& window, nlohmann::json args) {
        auto found = std::ranges::find(commands, command, &webshell::ShellCommand::name);
        if (found == commands.end()) return Reply(std::unexpected("no command " + command));
        // The event commands need no app state or document URL here, only the window label and
        // args.
        return found->run(AppHandle(nullptr), {command, std::move(args), window, ""});
    };
    const auto listen = [&](const char* command, const char* window, const char* event, long long id) {
        Reply reply = run(command, window, {{"event", event}, {"id", id}});
        EXPECT_TRUE(reply) << command << " " << event << " " << id << ": " << reply.error();
    };

    // Listeners are keyed by window, event and id: two ids on event a in main, and one on event b
    // in bar.
    listen("event|listen", "main", "a", 1);
    listen("event|listen", "main", "a", 2);
    listen("event|listen", "bar", "b", 1);
    EXPECT_TRUE(listeners.listens("main", "a"));
    EXPECT_FALSE(listeners.listens("main", "b"));
    EXPECT_FALSE(listeners.listens("bar", "a"));
    // One handler of an event goes; the other still listens.
    listen("event|unlisten", "main", "a", 1);
    EXPECT_TRUE(listeners.listens("main", "a"));
    // unlisten only touches the calling window. bar has no listener for a with id 2, so main's
    // stays.
    listen("event|unlisten", "bar", "a", 2); // another window's: nothing changes
    EXPECT_TRUE(listeners.listens("main", "a"));
    listen("event|unlisten", "main", "a", 2);
    EXPECT_FALSE(listeners.listens("main", "a"));
    // The document is gone: its listeners with it, not another window's.
    listen("event|listen", "main", "a", 3);
    // erase drops every listener of one window label and leaves bar's alone.
    listeners.erase("main");
    EXPECT_FALSE(listeners.listens("main", "a"));
    EXPECT_TRUE(listeners.listens("bar", "b"));

    // A call refused for its arguments registers nothing.
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* error;
    };
    // Missing keys and mistyped ids are rejected by name. -1e19 is a number, but it is outside the
    // id's range.
    const Case cases[] = {
        {"event|listen", {{"id", 1}}, "command event|listen missing required key event"},
        {"event|listen", {{"event", "c"}}, "command event|listen missing required key id"},
        {"event|listen",
         {{"event", "c"}, {"id", "1"}},
         "invalid args `id` for command `event|listen`: expected a number, found string"},
        {"event|listen",
         {{"event", "c"}, {"id", -1e19}},
         "invalid args `id` for command `event|listen`: -1e+19 is out of range"},
        {"event|unlisten", {{"event", "b"}}, "command event|unlisten missing required key id"},
    };
    for (const Case& c : cases) {
        Reply reply = run(c.command, "bar", c.args);
        ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
        EXPECT_EQ(reply.error(), c.error);
    }
    // The failed calls added no listener for c, and bar's earlier listener for b survives them.
    EXPECT_FALSE(listeners.listens("bar", "c"));
    EXPECT_TRUE(listeners.listens("bar", "b"));
}

TEST(SharedState, FirstRegistrationOfATypeWins) {
    struct Holder {
        int value;
    };
    Fixture f;
    // state<T> is null until a value of that type is managed. manage returns true only for the
    // first value, and the later one is ignored.
    EXPECT_EQ(f.app.state<Holder>(), nullptr);
    EXPECT_TRUE(f.app.manage(std::make_shared<Holder>(Holder{1})));
    EXPECT_FALSE(f.app.manage(std::make_shared<Holder>(Holder{2})));
    ASSERT_NE(f.app.state<Holder>(), nullptr);
    EXPECT_EQ(f.app.state<Holder>()->value, 1);
}

} // namespace

namespace {

// The spawner service's commands, reached through dispatch as a page would.
struct ServiceFixture : Fixture {
    // Adds the process service's commands and sets to the registry, so dispatch can find and grant
    // them. It also gives the state a Runtime before any call.
    ServiceFixture() {
        auto service = webshell::make_process_service();
        for (auto& command : service->commands()) state->registry.commands.emplace(command.name, command);
        for (auto& set : service->command_sets()) state->registry.sets.push_back(set);
        state->runtime = std::make_unique<webshell::Runtime>(1);
    }

    // Always calls from main. It waits up to ten seconds for the callback through a promise and
    // returns "no answer" on timeout, so a stuck child fails the test instead of hanging it.
    Reply call_async(std::string command, nlohmann::json args, std::string url) {
        std::promise<Reply> answer;
        webshell::dispatch(state->registry, state->config.grants, app,
                           {std::move(command), std::move(args), "main", std::move(url)},
                           [&](Reply reply) { answer.set_value(std::move(reply)); });
        auto future = answer.get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return std::unexpected(std::string("no answer"));
        return future.get();
    }
};

TEST(ProcessService, RunsAProgramForTheSplashPageOnly) {
    ServiceFixture f;
    // The shell writes one line to each stream and exits with 4. The reply must carry code 4, a
    // null signal and the two outputs kept apart.
    const nlohmann::json args = {{"program", "sh"}, {"args", {"-c", "echo out; echo err >&2; exit 4"}}};
    Reply local = f.call_async("spawner|execute", args, "app://localhost/");
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(*local,
              (nlohmann::json{{"code", 4}, {"signal", nullptr}, {"stdout", "out\n"}, {"stderr", "err\n"}}));

    // The same call from the server origin is refused by the grants before anything is spawned.
    Reply remote = f.call_async("spawner|execute", args, "http://127.0.0.1:47816/");
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "Command spawner|execute not allowed by ACL");

    // An unknown program gets a lookup error that names it.
    Reply missing =
        f.call_async("spawner|execute", {{"program", "no-such-program-here"}}, "app://localhost/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "program not found: no-such-program-here");
}

TEST(ProcessService, OpensOnlyWebMailAndPhoneLinks) {
    ServiceFixture f;
    // File paths, other schemes, script URLs and a bare "http:" with no host all get the same
    // refusal.
    for (const char* link :
         {"file:///etc/passwd", "/etc/passwd", "smb://server/share", "javascript:alert(1)", "http:"}) {
        Reply reply = f.call_async("spawner|open", {{"path", link}}, "http://127.0.0.1:47816/");
        ASSERT_FALSE(reply) << link;
        EXPECT_EQ(reply.error(), "only http, https, mailto and tel links can be opened") << link;
    }
    // Without a path, the argument check fails with its own text.
    Reply missing = f.call_async("spawner|open", nlohmann::json::object(), "http://127.0.0.1:47816/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "command spawner|open missing required key path");
}

} // namespace

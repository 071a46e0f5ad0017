// The bridge's dispatch order and texts, and shared states; no display needed.
#include <gtest/gtest.h>

#include "app_state.hpp"
#include "shell/config.hpp"

namespace {

using webshell::AppHandle;
using webshell::Invocation;
using webshell::Reply;

struct Fixture {
    std::shared_ptr<webshell::AppState> state = std::make_shared<webshell::AppState>();
    AppHandle app{state};
    std::vector<std::string> ran;

    Fixture() {
        state->config = palavero::make_config();
        state->sets = webshell::shell_command_sets();
        state->commands.emplace("window|set_size", [this](const AppHandle&, const Invocation&) -> Reply {
            ran.push_back("window|set_size");
            return nullptr;
        });
        state->invoke = [this](const AppHandle&, const Invocation& call) -> std::optional<Reply> {
            if (call.command != "set_minimize_to_pip") return std::nullopt;
            ran.push_back(call.command);
            return Reply(nullptr);
        };
    }

    Reply call(std::string command, std::string window, std::string url) {
        return webshell::dispatch(*state, app, {std::move(command), nlohmann::json::object(), std::move(window), std::move(url)});
    }
};

TEST(Dispatch, ProductCommandsFirstThenGrantedShellCommandsElseNotFound) {
    struct Case {
        const char* command;
        const char* window;
        const char* url;
        const char* error;  // nullptr: runs
    };
    const Case cases[] = {
        {"set_minimize_to_pip", "main", "https://example.com/", nullptr},  // the product's own: no grants
        {"set_minimize_to_pip", "nobody", "", nullptr},
        {"window|set_size", "main", "http://127.0.0.1:47816/", nullptr},
        {"window|set_size", "main", "app://localhost/", nullptr},
        {"window|set_size", "annotate-bar", "http://127.0.0.1:47816/", "Command window|set_size not allowed by ACL"},
        {"window|set_size", "main", "https://127.0.0.1:47816/", "Command window|set_size not allowed by ACL"},
        {"Set_minimize_to_pip", "main", "app://localhost/", "Command Set_minimize_to_pip not found"},
        {"set_minimize_to_pip ", "main", "app://localhost/", "Command set_minimize_to_pip  not found"},
    };
    for (const Case& c : cases) {
        Fixture f;
        Reply reply = f.call(c.command, c.window, c.url);
        if (c.error == nullptr) {
            EXPECT_TRUE(reply) << c.command << " from " << c.window;
            EXPECT_EQ(f.ran, std::vector<std::string>{c.command});
        } else {
            ASSERT_FALSE(reply) << c.command << " from " << c.window;
            EXPECT_EQ(reply.error(), c.error);
            EXPECT_TRUE(f.ran.empty()) << "a refused command must not run";
        }
    }
}

TEST(Dispatch, EventScriptsCarryOnlyJsonEncodedValues) {
    const std::string script = webshell::dispatch_script("a\"b</script>", nlohmann::json{{"x", "'); alert(1); //"}});
    EXPECT_EQ(script,
              R"(window.webshell&&window.webshell.__dispatch("a\"b</script>",{"x":"'); alert(1); //"}))");
}

TEST(SharedState, FirstRegistrationOfATypeWins) {
    struct Holder {
        int value;
    };
    Fixture f;
    EXPECT_EQ(f.app.state<Holder>(), nullptr);
    EXPECT_TRUE(f.app.manage(std::make_shared<Holder>(Holder{1})));
    EXPECT_FALSE(f.app.manage(std::make_shared<Holder>(Holder{2})));
    ASSERT_NE(f.app.state<Holder>(), nullptr);
    EXPECT_EQ(f.app.state<Holder>()->value, 1);
}

} // namespace

#include "webshell/bridge/acl.hpp"

#include <gtest/gtest.h>

#include "shell/config.hpp"
#include "webshell/bridge/command_sets.hpp"

namespace {

using webshell::CommandSet;

// The services' sets land with the services; their names are what the
// grants refer to, so stand-ins with one command each are enough here.
std::vector<CommandSet> all_sets() {
    auto sets = webshell::shell_command_sets();
    sets.push_back({"spawner-open", {"spawner|open"}});
    sets.push_back({"spawner-execute", {"spawner|execute"}});
    sets.push_back({"updater", {"updater|check", "updater|download_and_install"}});
    sets.push_back({"deep-link", {"deep-link|get_current"}});
    return sets;
}

struct Case {
    const char* command;
    const char* window;
    const char* url;
    bool allowed;
};

constexpr const char* k_splash = "app://localhost/";
constexpr const char* k_server = "http://127.0.0.1:47816/";

TEST(Grants, DecideByWindowOriginAndSet) {
    const auto config = palavero::make_config();
    const auto sets = all_sets();
    const Case cases[] = {
        // The web application in main: window control, no updater or deep links.
        {"window|set_size", "main", k_server, true},
        {"window|set_position", "main", k_server, true},
        {"window|set_focus", "main", k_server, true},
        {"window|current_monitor", "main", k_server, true},
        {"spawner|open", "main", k_server, true},
        {"spawner|execute", "main", k_server, false},
        {"updater|check", "main", k_server, false},
        {"deep-link|get_current", "main", k_server, false},
        // The splash page in main may use all of them.
        {"updater|check", "main", k_splash, true},
        {"updater|download_and_install", "main", "app://localhost/index.html#stopped", true},
        {"deep-link|get_current", "main", k_splash, true},
        // The splash page's origin is exactly app://localhost.
        {"updater|check", "main", "app://evil.example/", false},
        {"spawner|execute", "main", "app://localhost:1/", false},
        {"window|set_size", "main", "app://localhost.example/", false},
        {"deep-link|get_current", "main", "APP://LOCALHOST/", true},
        {"spawner|execute", "main", k_splash, true},
        // localhost is the same server as 127.0.0.1, on any port and path.
        {"window|set_size", "main", "http://localhost:3000/lesson?id=4", true},
        {"window|set_size", "main", "http://LOCALHOST:1/", true},
        {"window|set_size", "main", "http://127.0.0.1/", true},
        // Other schemes and hosts get nothing.
        {"window|set_size", "main", "https://127.0.0.1:47816/", false},
        {"window|inner_size", "main", "https://localhost:47816/", false},
        {"app|version", "main", "http://example.com/", false},
        {"window|set_size", "main", "http://127.0.0.1.example.com:80/", false},
        {"window|set_size", "main", "http://127.0.0.1:80@example.com/", false},
        {"window|set_size", "main", "about:blank", false},
        // A call that cannot be tied to the committed document has no origin.
        {"window|inner_size", "main", "", false},
        {"app|version", "annotate", "", false},
        {"window|set_size", "main", "", false},
        // Annotation windows: close, hide, show, click-through; no move or resize.
        {"window|close", "annotate-bar", k_server, true},
        {"window|hide", "annotate-bar", k_server, true},
        {"window|show", "annotate-tools", k_splash, true},
        {"window|set_ignore_cursor_events", "annotate", k_server, true},
        {"window|set_size", "annotate-bar", k_server, false},
        {"window|set_position", "annotate-bar", k_server, false},
        {"event|emit", "annotate", k_server, true},
        {"updater|check", "annotate", k_splash, false},
        // Window labels match exactly; unknown windows get nothing.
        {"window|set_size", "Main", k_server, false},
        {"window|close", "annotate-bars", k_server, false},
        {"app|version", "other", k_splash, false},
        // The default set everywhere it is granted.
        {"app|version", "main", k_server, true},
        {"event|listen", "annotate-tools", k_server, true},
        {"webview|list", "main", k_splash, true},
        // main-window commands are not in the annotation set and vice versa.
        {"window|close", "main", k_server, false},
        {"window|unminimize", "annotate", k_server, false},
        // A name in no set is never allowed.
        {"window|destroy_everything", "main", k_splash, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(webshell::is_allowed(config.grants, sets, c.command, c.window, c.url), c.allowed)
            << c.command << " from " << c.window << " at '" << c.url << "'";
    }
}

TEST(Grants, UrlPatterns) {
    struct Pattern {
        const char* url;
        const char* pattern;
        bool matches;
    };
    const Pattern cases[] = {
        {"http://127.0.0.1:47816/", "http://127.0.0.1:*", true},
        {"http://127.0.0.1:47816/", "http://127.0.0.1:47816", true},
        {"http://127.0.0.1:47817/", "http://127.0.0.1:47816", false},
        {"HTTP://127.0.0.1:5/x", "http://127.0.0.1:*", true},
        {"ws://127.0.0.1:5/", "http://127.0.0.1:*", false},
        {"not a url", "http://127.0.0.1:*", false},
        {"http://127.0.0.1:5/", "no pattern", false},
    };
    for (const Pattern& c : cases)
        EXPECT_EQ(webshell::url_matches(c.url, c.pattern), c.matches) << c.url << " ~ " << c.pattern;
}

TEST(Config, MainWindowAndServices) {
    const auto config = palavero::make_config();
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Palavero");
    EXPECT_EQ(main.size.width, 1280);
    EXPECT_EQ(main.size.height, 800);
    ASSERT_TRUE(main.min_size);
    EXPECT_EQ(main.min_size->width, 1024);
    EXPECT_EQ(main.min_size->height, 640);
    EXPECT_FALSE(main.center);
    EXPECT_TRUE(main.decorations);
    ASSERT_TRUE(main.user_agent);
    EXPECT_EQ(*main.user_agent,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/618.3.7 (KHTML, like Gecko) "
              "Version/17.4 Safari/618.3.7 PalaveroDesktop/1.0");

    EXPECT_EQ(config.services["deep-link"]["desktop"]["schemes"], nlohmann::json::array({"palavero"}));
    const std::string endpoint = config.services["updater"]["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/palavero-releases/desktop/updater.json")) << endpoint;
    // A minisign public key file: comment line and key line, base64-encoded.
    const std::string pubkey = config.services["updater"]["pubkey"];
    EXPECT_GE(pubkey.size(), 140u);
    EXPECT_EQ(pubkey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
}

} // namespace

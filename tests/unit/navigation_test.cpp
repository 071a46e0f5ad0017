#include "webshell/web/navigation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using webshell::NavigationAction;
using webshell::Origin;

const std::vector<Origin> k_scope = {{"app", "localhost", std::nullopt}, {"http", "127.0.0.1", 47816}};

TEST(NavigationScope, TopLevelNavigationsLoadInScopeElseGoOutOnlyWhenTheUserAsked) {
    struct Case {
        const char* target;
        bool gesture;
        NavigationAction expected;
    };
    constexpr auto Load = NavigationAction::Load;
    constexpr auto Out = NavigationAction::OpenOutside;
    constexpr auto Refuse = NavigationAction::Refuse;
    const Case cases[] = {
        // Scripts and redirects take the window nowhere.
        {"https://example.com/", false, Refuse},
        {"http://127.0.0.1:47817/", false, Refuse},  // another local port
        {"http://127.0.0.2:47816/", false, Refuse},  // another loopback address
        {"http://localhost:47816/", false, Refuse},  // the same server by another name
        {"https://127.0.0.1:47816/", false, Refuse}, // another scheme
        {"http://evil.example/@127.0.0.1:47816/", false, Refuse},
        {"http://127.0.0.1:47816@evil.example/", false, Refuse},
        {"mailto:teacher@example.com", false, Refuse},
        {"data:text/html,<p>x", false, Refuse},
        // A user's click: web, mail and phone go outside, nothing else does.
        {"https://example.com/page?q=1#x", true, Out},
        {"HTTP://EXAMPLE.COM/", true, Out},
        {"mailto:teacher@example.com", true, Out},
        {"tel:+49301234567", true, Out},
        {"file:///etc/passwd", true, Refuse},
        {"ftp://example.com/", true, Refuse},
        {"javascript:alert(1)", true, Refuse},
        {"data:text/html,<p>x", true, Refuse},
        {"about:blank", true, Refuse},
        {"http:", true, Refuse},
        // The window's own pages.
        {"http://127.0.0.1:47816/lesson/9?x=1#part", false, Load},
        {"http://127.0.0.1:47816/", true, Load},
        {"app://localhost/#stopped", false, Load},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webshell::judge_top_level(k_scope, c.target, c.gesture), c.expected)
            << c.target << (c.gesture ? " (user)" : " (script)");
}

TEST(NavigationScope, NewWindowsAreNeverTheProgramsOwn) {
    EXPECT_EQ(webshell::judge_new_window("http://127.0.0.1:47816/other", false), NavigationAction::Refuse);
    EXPECT_EQ(webshell::judge_new_window("https://example.com/", false), NavigationAction::Refuse);
    EXPECT_EQ(webshell::judge_new_window("http://127.0.0.1:47816/other", true), NavigationAction::OpenOutside);
    EXPECT_EQ(webshell::judge_new_window("https://example.com/", true), NavigationAction::OpenOutside);
    EXPECT_EQ(webshell::judge_new_window("file:///etc/passwd", true), NavigationAction::Refuse);
    EXPECT_EQ(webshell::judge_new_window("app://localhost/", true), NavigationAction::Refuse);
}

TEST(NavigationScope, OnlyMailAndPhoneNeverLoadInAFrame) {
    for (const char* target : {"mailto:a@b.c", "MAILTO:a@b.c", "tel:123"})
        EXPECT_TRUE(webshell::never_loads_in_a_frame(target)) << target;
    for (const char* target : {"https://example.com/", "about:srcdoc", "data:text/html,x", "mailto:", "telnet://x"})
        EXPECT_FALSE(webshell::never_loads_in_a_frame(target)) << target;
}

} // namespace

#include "webshell/base/paths.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DataDir, XdgOnlyWhenAbsolute) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        const char* expected;
    };
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data"},           {"relative/data", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},     {std::nullopt, "/home/u", "/home/u/.local/share"},
        {std::nullopt, "", "/account/.local/share"}, {"./data", std::nullopt, "/account/.local/share"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webshell::data_dir(c.xdg, c.home, "/account"), c.expected)
            << (c.xdg ? *c.xdg : "<unset>") << " / " << (c.home ? *c.home : "<unset>");
}

TEST(CacheDir, SameRuleUnderDotCache) {
    EXPECT_EQ(webshell::cache_dir("/x/cache", "/home/u", "/account"), "/x/cache");
    EXPECT_EQ(webshell::cache_dir("relative/cache", "/home/u", "/account"), "/home/u/.cache");
    EXPECT_EQ(webshell::cache_dir(std::nullopt, "", "/account"), "/account/.cache");
}

} // namespace

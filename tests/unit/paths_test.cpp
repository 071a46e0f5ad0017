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

TEST(OwnAppImage, BelievedOnlyForAnExecutableInsideAppDir) {
    struct Case {
        std::optional<std::string> appimage;
        std::optional<std::filesystem::path> appdir;
        std::filesystem::path executable;
        bool ours;
    };
    const std::string image = "/home/u/Palavero.AppImage";
    const Case cases[] = {
        // Inherited from another AppImage, or set by hand: not ours.
        {image, "/tmp/.mount_OtherX", "/usr/lib/palavero/palavero", false},
        {image, std::nullopt, "/usr/lib/palavero/palavero", false},
        {image, "", "/tmp/.mount_Pal/usr/bin/palavero", false},
        {image, "/tmp/.mount_Pa", "/tmp/.mount_Pal/usr/bin/palavero", false}, // a prefix, not a folder
        {image, "/", "/tmp/.mount_Pal/usr/bin/palavero", false},
        // Relative, even where it names the executable's folder from here.
        {image, "relative/mount", std::filesystem::current_path() / "relative/mount/palavero", false},
        {image, "/tmp/.mount_Pal", "/tmp/.mount_Pal", false},                  // the folder itself
        {image, "/tmp/.mount_Pal/../x", "/tmp/.mount_Pal/usr/bin/palavero", false},
        {std::nullopt, "/tmp/.mount_Pal", "/tmp/.mount_Pal/usr/bin/palavero", false},
        {"", "/tmp/.mount_Pal", "/tmp/.mount_Pal/usr/bin/palavero", false},
        // The AppImage runtime's own program.
        {image, "/tmp/.mount_Pal", "/tmp/.mount_Pal/usr/bin/palavero", true},
        {image, "/tmp/.mount_Pal/", "/tmp/.mount_Pal/palavero", true},
        {image, "/tmp/./.mount_Pal", "/tmp/.mount_Pal/usr/bin/palavero", true},
    };
    for (const Case& c : cases) {
        const auto own = webshell::own_appimage(c.appimage, c.appdir, c.executable);
        EXPECT_EQ(own.has_value(), c.ours) << (c.appdir ? c.appdir->string() : "<unset>") << " / "
                                           << c.executable;
        if (own) {
            EXPECT_EQ(*own, image);
        }
    }
}

} // namespace

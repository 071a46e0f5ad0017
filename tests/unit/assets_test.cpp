/*
 * Checks how a request path becomes a response: find_asset picks a table entry by trying the path
 * itself, then its index page, then the root page, and serve_asset decodes that entry's brotli
 * bytes into the body. The tests use the embedded table and small hand-built tables. A stream that
 * cannot be decoded is a server error, not a missing page.
 */
#include "webshell/bridge/assets.hpp"

#include <gtest/gtest.h>

#include "shell/config.hpp"

namespace {

TEST(Assets, EveryInternalPathServesTheSplashPage) {
    const auto table = palavero::embedded_assets();
    // Empty, percent-encoded and unknown paths all fall back to the root page, so each must answer
    // 200 with HTML.
    for (const char* path :
         {"/", "/index.html", "/index", "/anything", "/deep/path/", "/deep/path", "", "/%20"}) {
        auto response = webshell::serve_asset(table, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.mime, "text/html") << path;
        EXPECT_TRUE(response.body.starts_with("<!doctype html>")) << path;
    }
}

TEST(Assets, FallbackOrder) {
    // Only find_asset runs on this table, so the bytes are never decoded; a one-byte array just
    // gives each entry a span.
    static const unsigned char none[] = {0};
    const webshell::Asset table[] = {
        {"/index.html", "text/html", none},
        {"/about.html", "text/html", none},
        {"/docs/index.html", "text/html", none},
        {"/about", "text/plain", none},
    };
    auto path_of = [&](std::string_view request) {
        return std::string(webshell::find_asset(table, request)->path);
    };
    EXPECT_EQ(path_of("/about"), "/about"); // the path itself first
    EXPECT_EQ(path_of("/about.html"), "/about.html");
    EXPECT_EQ(path_of("/docs"), "/docs/index.html"); // then its index
    EXPECT_EQ(path_of("/docs/"), "/docs/index.html");
    EXPECT_EQ(path_of("/missing"), "/index.html"); // last the root page
    // An empty table has no root page to fall back to, so the result is null.
    EXPECT_EQ(webshell::find_asset(std::span<const webshell::Asset>{}, "/"), nullptr);
}

TEST(Assets, SplashPageTextsSurviveCompression) {
    auto response = webshell::serve_asset(palavero::embedded_assets(), "/index.html");
    ASSERT_EQ(response.status, 200);
    for (const char* text : {"Starting Palavero…", "Palavero couldn’t start", "Запускаем Palavero…",
                             "Перезапустить", "window.pvShowStartupFailure", "restart_app"})
        EXPECT_NE(response.body.find(text), std::string::npos) << text;
}

TEST(Assets, CorruptOrTruncatedStreamsAreErrors) {
    const auto table = palavero::embedded_assets();
    auto whole = table[0].brotli;
    // Half of a valid stream ends early, so decoding must fail rather than return part of the
    // body.
    EXPECT_FALSE(webshell::brotli_decompress(whole.first(whole.size() / 2)));
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(webshell::brotli_decompress(garbage));
    const webshell::Asset broken[] = {{"/index.html", "text/html", garbage}};
    // The path is found, but its stream cannot be decoded, so the status is 500.
    EXPECT_EQ(webshell::serve_asset(broken, "/").status, 500);
}

} // namespace

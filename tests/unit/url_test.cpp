#include "webshell/base/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Url, FragmentIsReplacedOrAdded) {
    const std::pair<const char*, const char*> cases[] = {
        {"app://localhost/", "app://localhost/#stopped"},
        {"app://localhost/index.html#old", "app://localhost/index.html#stopped"},
        {"http://127.0.0.1:47816/lesson?id=3", "http://127.0.0.1:47816/lesson?id=3#stopped"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(webshell::with_fragment(in, "stopped"), out) << in;
    EXPECT_EQ(webshell::with_fragment("not a url", "stopped"), std::nullopt);
}

TEST(Url, ServerBaseUrlParses) {
    EXPECT_EQ(webshell::parse_url("http://127.0.0.1:47816/"), "http://127.0.0.1:47816/");
    EXPECT_FALSE(webshell::parse_url("http://[::1/"));
}

// Read without its dot segments, "x:/.//evil.example/" is a path "//evil.example/"
// and no host; written as it was read, that would name a host.
TEST(Url, APathThatWouldReadAsAHostIsNeitherTakenNorWritten) {
    for (const char* url : {"x:/.//evil.example/a", "app:/..//127.0.0.1:47816/", "http:/.//evil.example/?q#f"}) {
        EXPECT_FALSE(webshell::parse_url(url)) << url;
        EXPECT_EQ(webshell::with_fragment(url, "stopped"), std::nullopt) << url;
        EXPECT_EQ(webshell::without_query(url), std::nullopt) << url;
    }
    EXPECT_EQ(webshell::with_path_and_query("x:/a", "//evil.example/", ""), std::nullopt);
    // A host, or a path of one slash, writes as it reads.
    EXPECT_EQ(webshell::parse_url("x:////a/b"), "x:////a/b");
    EXPECT_EQ(webshell::parse_url("x:/./a"), "x:/a");
    EXPECT_EQ(webshell::with_path_and_query("http://127.0.0.1:47816/", "//a", "b"), "http://127.0.0.1:47816//a?b");
}

} // namespace

namespace {

TEST(Url, WhatALogLineMayShowAndTheLastSegment) {
    EXPECT_EQ(webshell::without_query("https://user:secret@cdn.example/a/notes.bin?sig=abc#x"),
              "https://cdn.example/a/notes.bin");
    EXPECT_EQ(webshell::without_query("not a url"), std::nullopt);
    EXPECT_EQ(webshell::last_path_segment("http://127.0.0.1:47816/api/notes.bin?x=/y"), "notes.bin");
    EXPECT_EQ(webshell::last_path_segment("http://127.0.0.1:47816/"), "");
    EXPECT_EQ(webshell::last_path_segment("not a url"), "");
}

} // namespace

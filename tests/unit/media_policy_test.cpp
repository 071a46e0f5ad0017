#include "shell/media_policy.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MediaPolicy, OnlyPlainHttpOnTheLoopbackNamesAsWritten) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:47816/lesson/42", true},
        {"http://localhost:3000/", true},
        {"http://localhost", true},
        {"http://127.0.0.1?x=1", true},
        {"http://127.0.0.1#top", true},
        {"http://127.0.0.1:0/", true},
        {"http://127.0.0.1:12345678901234567890/", true},
        {"http://localhost:/", false},
        {"http://localhost:80a/", false},
        {"http://localhost:3000:4000/", false},
        {"http://user@localhost:3000/", false},
        {"http://[::1]:3000/", false},
        {"http://LOCALHOST/", false},
        {"HTTP://localhost/", false},
        {"http://localhost./", false},
        {"http://127.0.0.1.example/", false},
        {"https://127.0.0.1/", false},
        {"app://localhost/", false},
        {"", false},
        {"http://", false},
    };
    for (const auto& [uri, allowed] : cases) EXPECT_EQ(palavero::is_allowed_local_address(uri), allowed) << uri;
}

} // namespace

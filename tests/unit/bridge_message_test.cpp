// Reading what pages send: the secret that ties a call to its document,
// and the limits checked before anything recursive sees the text.
#include "webshell/bridge/bridge_message.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "webshell/base/url.hpp"

namespace {

using webshell::parse_bridge_message;

// Thirty-two characters; the guessed-secret case below differs from it only in the last one.
constexpr const char* k_secret = "0123456789abcdef0123456789abcdef";

// Builds depth opening brackets and then depth closing ones, so nested(3) is "[[[]]]", an array
// three levels deep.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BridgeMessage, OnlyTheRightSecretCarriesTheDocumentAddress) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> url; // nullopt: read, but with no origin
        bool readable = true;
    };
    // The body alone is valid JSON, so it can be sent raw or after the secret and address lines.
    const std::string body = R"({"cmd":"window|inner_size","args":{}})";
    const Case cases[] = {
        {"the page API", std::string(k_secret) + "\nhttp://127.0.0.1:47816/\n" + body,
         "http://127.0.0.1:47816/"},
        {"a raw post from a frame", body, std::nullopt},
        // Anything else in the page API's form is not JSON, so not a call.
        {"a guessed secret", "0123456789abcdef0123456789abcdee\napp://localhost/\n" + body, std::nullopt,
         false},
        {"an empty secret", "\napp://localhost/\n" + body, std::nullopt, false},
        {"a prefix of the secret", "0123\napp://localhost/\n" + body, std::nullopt, false},
        {"the secret without an address line", std::string(k_secret) + "\n" + body, std::nullopt, false},
    };
    // Every unreadable form gets the same error text, whatever was wrong with it.
    for (const Case& c : cases) {
        auto message = parse_bridge_message(c.text, k_secret);
        if (!c.readable) {
            ASSERT_FALSE(message) << c.name;
            EXPECT_EQ(message.error(), "invalid bridge message") << c.name;
            continue;
        }
        ASSERT_TRUE(message) << c.name << ": " << message.error();
        // A raw body parses, but its document_url stays nullopt.
        EXPECT_EQ(message->document_url, c.url) << c.name;
        EXPECT_EQ(message->command, "window|inner_size") << c.name;
    }
}

TEST(BridgeMessage, ArgumentsDefaultToAnEmptyObjectAndBadShapesAreRefused) {
    // A message without "args" still parses, and its args become an empty object.
    auto message = parse_bridge_message(R"({"cmd":"restart_app"})", k_secret);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->args, nlohmann::json::object());
    // None of these is a JSON object with a string cmd. Empty text, a bare array or null, a
    // numeric cmd, a missing cmd and broken JSON all fail the same way.
    for (const char* text : {"", "[]", "null", R"({"cmd":1})", R"({"args":{}})", "{", "not json"}) {
        auto refused = parse_bridge_message(text, k_secret);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), "invalid bridge message") << text;
    }
}

TEST(BridgeMessage, DepthAndSizeAreBoundedBeforeParsing) {
    // Puts the payload inside the message object and its args object, so those two levels add to
    // the payload's own depth.
    const auto call = [](const std::string& payload) {
        return std::string(k_secret) + "\napp://localhost/\n" +
               R"({"cmd":"event|emit","args":{"event":"e","payload":)" + payload + "}}";
    };
    // Two levels are the message and its args.
    auto inside = parse_bridge_message(call(nested(webshell::k_max_message_depth - 2)), k_secret);
    EXPECT_TRUE(inside) << inside.error();

    // One more inner array than the case above puts the total one level past the limit. The error
    // text gives that limit as 256.
    auto deep = parse_bridge_message(call(nested(webshell::k_max_message_depth - 1)), k_secret);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "bridge message nested too deeply: more than 256 levels");

    // The message that once brought the program down: 300,000 levels.
    auto huge = parse_bridge_message(call(nested(300000)), k_secret);
    // Three hundred thousand levels must be refused by the count taken before parsing, with the
    // same text as the one-over case.
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "bridge message nested too deeply: more than 256 levels");

    // The quoted payload alone is k_max_message_bytes long, so the framing puts the whole text
    // over the limit. The error reports the text's real size.
    const std::string big = call('"' + std::string(webshell::k_max_message_bytes, 'x') + '"');
    auto large = parse_bridge_message(big, k_secret);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), fmt::format("bridge message too large: {} bytes, at most 4194304", big.size()));

    // Refused by its JavaScript length, before a byte of it is converted.
    EXPECT_EQ(webshell::refused_by_length(webshell::k_max_message_bytes), std::nullopt);
    // Exactly the maximum passes and one more is refused. The text says "at least" because only a
    // length was given, not the converted bytes.
    EXPECT_EQ(webshell::refused_by_length(webshell::k_max_message_bytes + 1),
              "bridge message too large: at least 4194305 bytes, at most 4194304");
}

TEST(BridgeMessage, BracketsInsideStringsDoNotCount) {
    // Only the outer array and the object count, so the depth is 2. Brackets inside strings are
    // skipped, including those after an escaped quote.
    const std::string text = R"(["[[[[", "\"[[[", {"k[": "]]]"}])";
    EXPECT_FALSE(webshell::nested_deeper_than(text, 2));
    EXPECT_TRUE(webshell::nested_deeper_than(text, 1));
    // The test is strict: three levels are deeper than 2 but not deeper than 3.
    EXPECT_TRUE(webshell::nested_deeper_than(nested(3), 2));
    EXPECT_FALSE(webshell::nested_deeper_than(nested(3), 3));
}

TEST(Origins, SameSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47816/", "http://127.0.0.1:47816/lesson?x=1#y", true},
        {"app://localhost/", "app://localhost/#stopped", true},
        {"APP://LocalHost/", "app://localhost/index.html", true},
        {"http://127.0.0.1:47816/", "app://localhost/", false},
        {"http://127.0.0.1:47816/", "http://127.0.0.1:47817/", false},
        {"http://127.0.0.1/", "http://localhost/", false},
        {"data:text/html,x", "data:text/html,x", false}, // opaque: never the same
        {"about:blank", "about:blank", false},
        {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(webshell::same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

} // namespace

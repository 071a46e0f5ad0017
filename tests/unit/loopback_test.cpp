#include "integrations/loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using palavero::LoopbackServer;

// What a server did, for the test to wait on. Shared with the hooks: the
// worker thread may still be leaving its last hook as the test ends.
struct Seen : std::enable_shared_from_this<Seen> {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::promise<void> closed;
    std::future<void> closed_future = closed.get_future();

    LoopbackServer::Hooks hooks() {
        return {.deliver =
                    [self = shared_from_this()](const std::string& url) {
                        std::lock_guard lock(self->mutex);
                        self->urls.push_back(url);
                    },
                .answered = {},
                .closed = [self = shared_from_this()] { self->closed.set_value(); }};
    }
    bool wait_closed() { return closed_future.wait_for(10s) == std::future_status::ready; }
};

// A client socket to 127.0.0.1:port; -1 when the connection is refused.
int connect_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, std::string_view text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

std::string exchange(std::uint16_t port, std::string_view request) {
    const int fd = connect_to(port);
    if (fd < 0) return "refused";
    send_text(fd, request);
    std::string response = read_all(fd);
    close(fd);
    return response;
}

TEST(LoopbackSignIn, FirstRequestOfAnyMethodGivesItsRawTargetAndTheExactPage) {
    const std::pair<const char*, const char*> cases[] = {
        {"HEAD /callback?code=a%2Fb&state=x%20y HTTP/1.1\r\nHost: localhost\r\n\r\n", "/callback?code=a%2Fb&state=x%20y"},
        {"POST /cb?q=%41 HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 5\r\n\r\nhello", "/cb?q=%41"},
        {"GET / HTTP/1.0\r\n\r\n", "/"},
    };
    for (const auto& [request, target] : cases) {
        auto seen = std::make_shared<Seen>();
        auto port = LoopbackServer(seen->hooks()).start();
        ASSERT_TRUE(port) << port.error();
        EXPECT_EQ(exchange(*port, request), palavero::sign_in_response()) << request;
        ASSERT_TRUE(seen->wait_closed());
        EXPECT_EQ(seen->urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(*port) + target});
        EXPECT_EQ(exchange(*port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), "refused") << "one request only";
    }
}

TEST(LoopbackSignIn, TheAnswerIsTheSixLinePageWithOneContentType) {
    const std::string response = palavero::sign_in_response();
    const auto blank = response.find("\r\n\r\n");
    const std::string head = response.substr(0, blank);
    const std::string body = response.substr(blank + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_EQ(head.find("Content-Type"), head.rfind("Content-Type"));
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size())), std::string::npos);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 5);
    EXPECT_TRUE(body.starts_with("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Palavero</title></head>\n"));
    EXPECT_TRUE(body.ends_with("<p>Sign-in complete. Return to Palavero to continue.</p>\n</body></html>"));
}

TEST(LoopbackSignIn, TwoServersTwoPortsEachWithItsOwnCallback) {
    auto first = std::make_shared<Seen>(), second = std::make_shared<Seen>();
    auto a = LoopbackServer(first->hooks()).start();
    auto b = LoopbackServer(second->hooks()).start();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    exchange(*b, "GET /two HTTP/1.1\r\n\r\n");
    exchange(*a, "GET /one HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(first->wait_closed() && second->wait_closed());
    EXPECT_EQ(first->urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(*a) + "/one"});
    EXPECT_EQ(second->urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(*b) + "/two"});
}

TEST(LoopbackSignIn, AHalfSentRequestDoesNotKeepTheCallbackOut) {
    auto seen = std::make_shared<Seen>();
    auto port = LoopbackServer(seen->hooks()).start();
    ASSERT_TRUE(port);
    const int stalled = connect_to(*port);
    send_text(stalled, "GET /stalled HTTP/1.1\r\nHost: 127.0.0.1"); // never finished
    const int partial_body = connect_to(*port);
    send_text(partial_body, "POST /short HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly part");
    EXPECT_EQ(exchange(*port, "GET /real?code=1 HTTP/1.1\r\n\r\n"), palavero::sign_in_response());
    ASSERT_TRUE(seen->wait_closed());
    EXPECT_EQ(seen->urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(*port) + "/real?code=1"});
    close(stalled);
    close(partial_body);
}

TEST(LoopbackSignIn, NobodyInTimeClosesThePortSilently) {
    auto seen = std::make_shared<Seen>();
    auto port = LoopbackServer(seen->hooks(), 200ms).start();
    ASSERT_TRUE(port);
    const int early = connect_to(*port);
    ASSERT_GE(early, 0) << "listening before the limit";
    ASSERT_TRUE(seen->wait_closed());
    EXPECT_TRUE(seen->urls.empty());
    EXPECT_EQ(exchange(*port, "GET / HTTP/1.1\r\n\r\n"), "refused");
    close(early);
}

TEST(LoopbackSignIn, RequestHeads) {
    const std::pair<const char*, std::optional<std::string>> targets[] = {
        {"GET /a%20b?c=d HTTP/1.1\r\nHost: x", "/a%20b?c=d"},
        {"OPTIONS * HTTP/1.0", "*"},
        {"GET /a b HTTP/1.1", std::nullopt},
        {"GET  HTTP/1.1", std::nullopt},
        {"GET /", std::nullopt},
        {"GET / SPDY/3", std::nullopt},
    };
    for (const auto& [head, target] : targets) EXPECT_EQ(palavero::request_target(head), target) << head;
    const std::pair<const char*, std::optional<std::size_t>> lengths[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 12", 12},
        {"POST / HTTP/1.1\r\nhost: x\r\ncontent-length:\t7 ", 7},
        {"GET / HTTP/1.1\r\nHost: x", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 1x", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: -1", std::nullopt},
    };
    for (const auto& [head, length] : lengths) EXPECT_EQ(palavero::content_length(head), length) << head;
}

} // namespace

#include "sidecar/readiness.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "sidecar_fixtures.hpp"

namespace {

using palavero::sidecar::is_ready;
using namespace std::chrono_literals;

constexpr const char* k_nonce = "0123456789abcdef0123456789abcdef";

TEST(ReadinessTest, DecidesOnStatusAndExactBody) {
    const std::string nonce = k_nonce;
    struct Case {
        std::string response;
        std::string nonce;
        bool ready;
        const char* why;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n" + nonce, nonce, true, "plain"},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + nonce, nonce, true, "HTTP/1.1 with reason"},
        {"HTTP/1.1 200\r\n\r\n" + nonce, nonce, true, "no reason phrase"},
        {"HTTP/1.1  200   Fine today\r\n\r\n" + nonce, nonce, true, "runs of spaces"},
        {"HTTP/1.1 200 OK\r\n\r\n" + nonce + "\n", nonce, false, "trailing newline"},
        {"HTTP/1.1 200 OK\r\n\r\n " + nonce, nonce, false, "leading space"},
        {"HTTP/1.1 200 OK\n\n" + nonce, nonce, false, "bare LF header end"},
        {"HTTP/1.1 200 OK\r\n\r\n", "", false, "empty nonce"},
        {"HTTP/1.1 200 OK\r\n\r\nsomething else", nonce, false, "another body"},
        {"HTTP/1.1 2000 OK\r\n\r\n" + nonce, nonce, false, "status 2000"},
        {"HTTP/1.1 404 Not Found\r\n\r\n" + nonce, nonce, false, "status 404"},
        {"200\r\n\r\n" + nonce, nonce, false, "no second field"},
        {"", nonce, false, "nothing"},
        {"HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n" + nonce, nonce, true, "invalid UTF-8 in a header"},
        {"HTTP/1.1 200 OK\r\n\r\n" + nonce.substr(0, 31) + "\xff", nonce, false, "invalid byte in the body"},
    };
    for (const Case& c : cases) EXPECT_EQ(is_ready(c.response, c.nonce), c.ready) << c.why;
}

TEST(ReadinessTest, RequestIsTheExactHttp10Text) {
    EXPECT_EQ(palavero::sidecar::readiness_request(47816),
              "GET /api/desktop/sidecar HTTP/1.0\r\nHost: 127.0.0.1:47816\r\nConnection: close\r\n\r\n");
}

using ProbeResult = std::expected<void, std::string>;

// Probes until ready, exited or the deadline, as the start task does.
ProbeResult wait_ready(
    std::uint16_t port, std::chrono::steady_clock::duration deadline = 30s,
    std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false)) {
    palavero::sidecar::ProbePolicy policy;
    policy.deadline = deadline;
    return fixtures::run(palavero::sidecar::wait_until_ready(port, k_nonce, std::move(exited), policy));
}

void answer_with(int fd, const std::string& body) {
    fixtures::read_request(fd);
    fixtures::send_all(
        fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(Probe, ReadsTheServersAnswerToTheEnd) {
    std::string seen_request;
    fixtures::Server server([&](int fd) {
        seen_request = fixtures::read_request(fd);
        fixtures::send_all(fd, std::string("HTTP/1.1 200 OK\r\n\r\n") + k_nonce);
    });
    EXPECT_TRUE(fixtures::run(palavero::sidecar::probe_once(server.port(), k_nonce, 65536)));
    EXPECT_EQ(seen_request, palavero::sidecar::readiness_request(server.port()));
}

TEST(Probe, ReadsAtMost65536Bytes) {
    // The nonce lies beyond the cap: the answer is cut before it.
    fixtures::Server server([](int fd) {
        fixtures::read_request(fd);
        fixtures::send_all(fd, "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(70000, 'p') + "\r\n\r\n" + k_nonce);
    });
    EXPECT_FALSE(fixtures::run(palavero::sidecar::probe_once(server.port(), k_nonce, 65536)));
}

TEST(Probe, AttemptsAreCutAtTheirLimitWhenTheServerNeverCloses) {
    std::atomic<double> held{0};
    fixtures::Server server([&](int fd) {
        auto start = fixtures::Clock::now();
        fixtures::read_request(fd);
        fixtures::send_all(fd, std::string("HTTP/1.1 200 OK\r\n\r\n") + k_nonce);
        char byte;
        ::read(fd, &byte, 1); // until the probe gives up and closes
        const double seconds = fixtures::seconds_since(start);
        double longest = held.load();
        while (seconds > longest && !held.compare_exchange_weak(longest, seconds)) {
        }
    });
    auto result = wait_ready(server.port(), 7s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Next.js server did not start within 30s");
    std::this_thread::sleep_for(100ms);
    EXPECT_GE(server.connections.load(), 2); // cut at 3 s, a pause, more attempts until the deadline
    EXPECT_GE(held.load(), 2.9);             // an attempt lasts its full 3 s...
    EXPECT_LT(held.load(), 5.0);             // ...and is cut there, not by the 7 s deadline
}

TEST(Probe, ReadyAtTheFirstAttemptAfterTheServerStartsListening) {
    const std::uint16_t port = fixtures::free_port();
    std::optional<fixtures::Server> server;
    std::thread later([&] {
        std::this_thread::sleep_for(1s);
        server.emplace([](int fd) { answer_with(fd, k_nonce); }, port);
    });
    const auto start = fixtures::Clock::now();
    auto result = wait_ready(port);
    const double took = fixtures::seconds_since(start);
    later.join();
    EXPECT_TRUE(result) << result.error();
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 2.5); // refused attempts repeat every 200 ms
    EXPECT_EQ(server->connections.load(), 1);
}

// The server writes its first line as its first answer goes out: the next
// attempt follows at once, not after the pause (here an hour: without the
// word, the 20 s deadline ends the wait).
TEST(Probe, AServerThatWritesALineIsTriedAgainAtOnce) {
    using palavero::sidecar::Nudges;
    // The channel's home outlives it, and the server's threads that send on it.
    asio::io_context channel_home;
    auto nudges = std::make_shared<Nudges>(channel_home.get_executor(), 1);
    fixtures::Server server([&](int fd) {
        if (server.connections.load() > 1) return answer_with(fd, k_nonce);
        answer_with(fd, "not yet");
        nudges->try_send(asio::error_code{}, true);
    });
    palavero::sidecar::ProbePolicy policy;
    policy.deadline = 20s;
    policy.pause = 1h;
    auto result = fixtures::run(palavero::sidecar::wait_until_ready(
        server.port(), k_nonce, std::make_shared<std::atomic<bool>>(false), policy, nudges));
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(server.connections.load(), 2);
}

TEST(Probe, AStrangerOnThePortIsNeverReady) {
    fixtures::Server server([](int fd) { answer_with(fd, "hello from someone else"); });
    auto result = wait_ready(server.port(), 1s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Next.js server did not start within 30s");
    EXPECT_GE(server.connections.load(), 3);
}

TEST(Probe, AnExitedServerEndsProbingAtTheNextPass) {
    const std::uint16_t port = fixtures::free_port(); // nobody listens
    auto exited = std::make_shared<std::atomic<bool>>(false);
    std::thread later([&] {
        std::this_thread::sleep_for(300ms);
        *exited = true;
    });
    const auto start = fixtures::Clock::now();
    auto result = wait_ready(port, 30s, exited);
    later.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Next.js server exited before it was ready");
    EXPECT_LT(fixtures::seconds_since(start), 3.0);
}

} // namespace

namespace {

// Attempts cut by their limit just as the answer arrives, hundreds of times
// on the two workers: the cut and the attempt's own steps meet on both
// threads unless the task keeps to its strand (run it under ThreadSanitizer).
TEST(Probe, AttemptsRacingTheirLimitOnTwoWorkers) {
    fixtures::Server server([](int fd) {
        fixtures::read_request(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(300 + std::rand() % 900));
        fixtures::send_all(fd, "HTTP/1.1 200 OK\r\n\r\nnot the nonce");
    });
    palavero::sidecar::ProbePolicy policy;
    policy.deadline = std::chrono::milliseconds(1500);
    policy.attempt_limit = std::chrono::milliseconds(1);
    policy.pause = std::chrono::milliseconds(0);
    auto result = fixtures::run(palavero::sidecar::wait_until_ready(
        server.port(), k_nonce, std::make_shared<std::atomic<bool>>(false), policy));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Next.js server did not start within 30s");
    EXPECT_GT(server.connections.load(), 100);
}

} // namespace

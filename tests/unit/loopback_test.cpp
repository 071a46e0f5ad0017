#include "integrations/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using palavero::LoopbackServer;

// What a server did, for the test to wait on. Shared with the hooks: the
// worker thread may still be leaving its last hook as the test ends.
struct Seen : std::enable_shared_from_this<Seen> {
    // Guards urls, which deliver fills from the server's worker thread.
    std::mutex mutex;
    std::vector<std::string> urls;
    std::promise<void> closed;
    // The future is taken at construction, so wait_closed can wait on it whether or not closed has
    // already fired.
    std::future<void> closed_future = closed.get_future();

    // Each hook holds a shared_ptr to this Seen, which keeps it alive while a hook runs even if
    // the test has dropped its own pointer. shared_from_this requires that the Seen itself be
    // owned by a shared_ptr. The answered hook is left empty.
    LoopbackServer::Hooks hooks() {
        return {.deliver =
                    [self = shared_from_this()](const std::string& url) {
                        std::lock_guard lock(self->mutex);
                        self->urls.push_back(url);
                    },
                .answered = {},
                .closed = [self = shared_from_this()] { self->closed.set_value(); }};
    }
    // The 10-second bound turns a server that never closes into a failed test instead of a hang.
    bool wait_closed() { return closed_future.wait_for(10s) == std::future_status::ready; }
};

// A client socket, not yet connected; reads give up after 10 s.
int new_socket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    // The receive timeout makes read_all give up after 10 s if the server never closes the
    // connection.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool connect_socket(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns false when nothing listens, which the tests read as the server having stopped.
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A client socket to 127.0.0.1:port; -1 when the connection is refused.
int connect_to(std::uint16_t port) {
    const int fd = new_socket();
    if (!connect_socket(fd, port)) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, std::string_view text) {
    // MSG_NOSIGNAL turns a write to a connection the server already closed into an error instead
    // of SIGPIPE.
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    // Reads until end of file (0) or an error or timeout (-1), so it returns the whole response
    // only once the server closes its end.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

std::string url_of(std::uint16_t port, std::string_view target) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

std::string exchange(std::uint16_t port, std::string_view request) {
    const int fd = connect_to(port);
    // "refused" lets a test compare a missing listener like any other response.
    if (fd < 0) return "refused";
    send_text(fd, request);
    std::string response = read_all(fd);
    close(fd);
    return response;
}

TEST(LoopbackSignIn, FirstRequestOfAnyMethodGivesItsRawTargetAndTheExactPage) {
    // The URL is the raw target appended to the loopback address: no percent-decoding, no heed of
    // the Host header, and any method, body or HTTP version.
    const std::pair<const char*, const char*> cases[] = {
        {"HEAD /callback?code=a%2Fb&state=x%20y HTTP/1.1\r\nHost: localhost\r\n\r\n", "/callback?code=a%2Fb&state=x%20y"},
        {"POST /cb?q=%41 HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 5\r\n\r\nhello", "/cb?q=%41"},
        {"GET / HTTP/1.0\r\n\r\n", "/"},
        // Still a path: the URL's host stays 127.0.0.1.
        {"GET //evil.example/cb HTTP/1.1\r\n\r\n", "//evil.example/cb"},
    };
    for (const auto& [request, target] : cases) {
        // Each case needs a fresh server, because a server takes one request and then stops.
        auto seen = std::make_shared<Seen>();
        auto port = LoopbackServer(seen->hooks()).start();
        ASSERT_TRUE(port) << port.error();
        EXPECT_EQ(exchange(*port, request), palavero::sign_in_response()) << request;
        ASSERT_TRUE(seen->wait_closed());
        EXPECT_EQ(seen->urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(*port) + target});
        // After closed, the port no longer accepts, so a second request from the browser cannot
        // reach the server.
        EXPECT_EQ(exchange(*port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), "refused") << "one request only";
    }
}

TEST(LoopbackSignIn, TheAnswerIsTheSixLinePageWithOneContentType) {
    const std::string response = palavero::sign_in_response();
    const auto blank = response.find("\r\n\r\n");
    const std::string head = response.substr(0, blank);
    // The head ends at the first blank line and everything after it is the body.
    const std::string body = response.substr(blank + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8"), std::string::npos);
    // find equal to rfind, together with the check above, means Content-Type appears exactly once.
    EXPECT_EQ(head.find("Content-Type"), head.rfind("Content-Type"));
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size())), std::string::npos);
    // Five newlines means a body of six lines.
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
    // The second server is asked first, which shows that each URL reaches its own server's hooks
    // whatever the order.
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
    // The body stops 91 bytes short of its Content-Length of 100. With the unfinished head above,
    // two connections stay open without ever completing.
    send_text(partial_body, "POST /short HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly part");
    EXPECT_EQ(exchange(*port, "GET /real?code=1 HTTP/1.1\r\n\r\n"), palavero::sign_in_response());
    ASSERT_TRUE(seen->wait_closed());
    EXPECT_EQ(seen->urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(*port) + "/real?code=1"});
    close(stalled);
    close(partial_body);
}

TEST(LoopbackSignIn, NobodyInTimeClosesThePortSilently) {
    auto seen = std::make_shared<Seen>();
    // With a 200 ms time limit and a client that connects but never sends, the server gives up,
    // calls closed without delivering anything and stops listening.
    auto port = LoopbackServer(seen->hooks(), {.time_limit = 200ms}).start();
    ASSERT_TRUE(port);
    const int early = connect_to(*port);
    ASSERT_GE(early, 0) << "listening before the limit";
    ASSERT_TRUE(seen->wait_closed());
    EXPECT_TRUE(seen->urls.empty());
    EXPECT_EQ(exchange(*port, "GET / HTTP/1.1\r\n\r\n"), "refused");
    close(early);
}

TEST(LoopbackSignIn, ARequestWhoseTargetIsNotAPathIsAnswered400AndNotTaken) {
    auto seen = std::make_shared<Seen>();
    auto port = LoopbackServer(seen->hooks()).start();
    ASSERT_TRUE(port);
    const char* refused[] = {
        // Not paths: glued to "http://127.0.0.1:{port}", some name another host.
        "GET @evil.example/cb?code=1 HTTP/1.1\r\n\r\n",
        "GET .evil.example/cb?code=1 HTTP/1.1\r\n\r\n",
        "GET http://evil.example/cb?code=1 HTTP/1.1\r\n\r\n",
        "GET ?code=1 HTTP/1.1\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\n\r\n",
        "CONNECT evil.example:443 HTTP/1.1\r\n\r\n",
        // Bytes no browser sends unescaped.
        "GET /cb?code=\x01 HTTP/1.1\r\n\r\n",
        "GET /cb?code=a\tb HTTP/1.1\r\n\r\n",
        "GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n",
        // Not a request line, or a body length that cannot be read.
        "GET /a b HTTP/1.1\r\n\r\n",
        "POST /cb HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
    };
    for (const char* request : refused)
        EXPECT_TRUE(exchange(*port, request).starts_with("HTTP/1.1 400 ")) << request;
    // The 400 answers do not end the server: it stays up and still takes the first good request.
    EXPECT_EQ(exchange(*port, "GET /cb?code=1 HTTP/1.1\r\n\r\n"), palavero::sign_in_response());
    ASSERT_TRUE(seen->wait_closed());
    EXPECT_EQ(seen->urls, std::vector<std::string>{url_of(*port, "/cb?code=1")});
}

// The process's own CPU time (all threads) over the wall-clock time.
class CpuShare {
public:
    // Records the process's CPU time and the wall-clock time at construction, as the baseline for
    // share.
    CpuShare() : m_cpu(cpu_seconds()), m_wall(std::chrono::steady_clock::now()) {}
    double share() const {
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - m_wall;
        // A result of 1.0 means one core kept fully busy; for example, 0.1 s of CPU over 1 s of
        // wall time gives 0.1.
        return (cpu_seconds() - m_cpu) / wall.count();
    }

private:
    // RUSAGE_SELF sums user and system time over every thread, so the server's worker thread is
    // counted too.
    static double cpu_seconds() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    double m_cpu;
    std::chrono::steady_clock::time_point m_wall;
};

// Lowers this process's descriptor limit so that only `spare` more can be
// opened (the server runs in this process), and puts it back at the end.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare) {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        int fd = 0;
        // Walks descriptor numbers from 0, counting closed ones (EBADF). The (spare+1)th free
        // number becomes the soft limit. With 0–5 and 7 open and spare 1, it skips 6 and stops at
        // 8, and a limit of 8 leaves only 6 free.
        for (int left = spare;; ++fd)
            if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && left-- == 0) break;
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(fd);
        m_lowered = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // Puts back both the saved soft and hard limits. The hard limit was never lowered, so the soft
    // limit can rise again.
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool lowered() const { return m_lowered; }

private:
    rlimit m_saved{};
    bool m_lowered = false;
};

TEST(LoopbackSignIn, IdleConnectionsBeyondTheDescriptorLimitNeitherSpinNorKeepTheCallbackOut) {
    auto seen = std::make_shared<Seen>();
    // The 300 ms deadline closes idle connections, freeing descriptors. The 50 ms backoff spaces
    // out retries of an accept that fails for lack of descriptors.
    auto port = LoopbackServer(seen->hooks(), {.request_deadline = 300ms, .accept_backoff = 50ms}).start();
    ASSERT_TRUE(port);
    // All client sockets exist before the limit drops: connecting needs no
    // new descriptor here, but each accept does in the server.
    std::vector<int> flood(24);
    for (int& fd : flood) fd = new_socket();
    const int real = new_socket();
    // Built before the limit drops: UBSan checks the first use of a class
    // through a pipe of its own, which would find no descriptor.
    const std::string answer = palavero::sign_in_response();
    {
        // Four free descriptors, fewer than the 24 flood connections the server will try to
        // accept.
        DescriptorLimit limit(4);
        ASSERT_TRUE(limit.lowered());
        for (const int fd : flood) ASSERT_TRUE(connect_socket(fd, *port));
        std::this_thread::sleep_for(100ms); // the server runs out of descriptors
        const CpuShare cpu;
        std::this_thread::sleep_for(1s);
        // Without a pause between failed accepts, the server thread would use close to a full
        // core.
        EXPECT_LT(cpu.share(), 0.25) << "the server spins on its failing accept";

        ASSERT_TRUE(connect_socket(real, *port));
        send_text(real, "GET /real?code=1 HTTP/1.1\r\n\r\n");
        // The answer comes once deadlines have closed enough idle connections for the server to
        // accept this one.
        EXPECT_EQ(read_all(real), answer);
        ASSERT_TRUE(seen->wait_closed());
        EXPECT_EQ(seen->urls, std::vector<std::string>{url_of(*port, "/real?code=1")});
    }
    close(real);
    for (const int fd : flood) close(fd);
}

std::size_t open_descriptors() {
    // The iterator holds a descriptor of its own while counting, but it does so in both counts, so
    // it cancels in the difference.
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST(LoopbackSignIn, AFloodOfIdleConnectionsIsServedSixteenAtATimeEachWithADeadline) {
    auto seen = std::make_shared<Seen>();
    auto port = LoopbackServer(seen->hooks(), {.request_deadline = 200ms}).start();
    ASSERT_TRUE(port);
    const std::size_t before = open_descriptors();
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i) flood.push_back(connect_to(*port));
    for (const int fd : flood) ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(100ms); // time to accept what it will
    // Subtracting the baseline and the 40 client ends leaves the descriptors the server holds for
    // accepted connections.
    const std::size_t held = open_descriptors() - before - flood.size();
    EXPECT_LE(held, palavero::k_loopback_max_connections) << "connections the server holds";

    // Behind the idle ones in the queue, as each runs out of time.
    EXPECT_EQ(exchange(*port, "GET /real HTTP/1.1\r\n\r\n"), palavero::sign_in_response());
    ASSERT_TRUE(seen->wait_closed());
    EXPECT_EQ(seen->urls, std::vector<std::string>{url_of(*port, "/real")});
    for (const int fd : flood) close(fd);
}

TEST(LoopbackSignIn, OnlySoManyServersWaitAtOnceAndAnEndedOneFreesItsPlace) {
    std::vector<std::shared_ptr<Seen>> seen;
    std::vector<std::uint16_t> ports;
    // Keeps Seen and the port only on success, so seen[i] and ports[i] describe the same server.
    const auto start = [&] {
        auto fresh = std::make_shared<Seen>();
        auto port = LoopbackServer(fresh->hooks()).start();
        if (port) {
            seen.push_back(fresh);
            ports.push_back(*port);
        }
        return port;
    };
    // Takes every place; the next start must fail with the error text that names the bound.
    for (int i = 0; i < palavero::k_max_waiting_sign_in_servers; ++i) ASSERT_TRUE(start()) << i;
    const auto beyond = start();
    ASSERT_FALSE(beyond) << "one server more than the bound";
    EXPECT_EQ(beyond.error(), "too many sign-in servers waiting at once (at most 8)");

    EXPECT_EQ(exchange(ports.front(), "GET /first HTTP/1.1\r\n\r\n"), palavero::sign_in_response());
    ASSERT_TRUE(seen.front()->wait_closed());
    // Once the first server has ended, its place can be taken by a new one.
    ASSERT_TRUE(start()) << "the place of the server that ended";
    // Finishes every remaining server so none is left waiting after the test.
    for (std::size_t i = 1; i < ports.size(); ++i) {
        EXPECT_EQ(exchange(ports[i], "GET /next HTTP/1.1\r\n\r\n"), palavero::sign_in_response());
        ASSERT_TRUE(seen[i]->wait_closed());
    }
}

TEST(LoopbackSignIn, WithoutAFreeDescriptorTheSystemsErrorIsGivenAndNoPlaceIsKept) {
#if defined(__SANITIZE_ADDRESS__)
    // The AddressSanitizer build carries UBSan, whose first check of a class
    // opens a pipe: with no descriptor left it reports a false "invalid
    // vptr" in the half-built event loop that this test is about.
    GTEST_SKIP() << "needs a build without UBSan";
#endif
    // More failed starts than there are places: each must give its place back.
    for (int i = 0; i <= palavero::k_max_waiting_sign_in_servers; ++i) {
        auto seen = std::make_shared<Seen>();
        std::expected<std::uint16_t, std::string> port;
        {
            // The limit lives only inside this block, so descriptors are back before the
            // assertions and the next iteration.
            DescriptorLimit limit(0);
            ASSERT_TRUE(limit.lowered());
            port = LoopbackServer(seen->hooks()).start();
        }
        ASSERT_FALSE(port) << i;
        EXPECT_EQ(port.error(), "Too many open files (os error 24)");
    }
    auto seen = std::make_shared<Seen>();
    auto port = LoopbackServer(seen->hooks()).start();
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(exchange(*port, "GET /cb HTTP/1.1\r\n\r\n"), palavero::sign_in_response());
    ASSERT_TRUE(seen->wait_closed());
}

TEST(LoopbackSignIn, RequestHeads) {
    // request_target takes the middle word of a three-word request line, so extra spaces, a
    // missing version or a non-HTTP version give nullopt. "*" is kept as a target here; rejecting
    // it is left to callback_request.
    const std::pair<const char*, std::optional<std::string>> targets[] = {
        {"GET /a%20b?c=d HTTP/1.1\r\nHost: x", "/a%20b?c=d"},
        {"OPTIONS * HTTP/1.0", "*"},
        {"GET /a b HTTP/1.1", std::nullopt},
        {"GET  HTTP/1.1", std::nullopt},
        {"GET /", std::nullopt},
        {"GET / SPDY/3", std::nullopt},
    };
    for (const auto& [head, target] : targets) EXPECT_EQ(palavero::request_target(head), target) << head;
    // The header name matches in any case, spaces and tabs around the value are ignored, and no
    // header means 0. A non-digit or a sign gives nullopt.
    const std::pair<const char*, std::optional<std::size_t>> lengths[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 12", 12},
        {"POST / HTTP/1.1\r\nhost: x\r\ncontent-length:\t7 ", 7},
        {"GET / HTTP/1.1\r\nHost: x", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 1x", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: -1", std::nullopt},
    };
    for (const auto& [head, length] : lengths) EXPECT_EQ(palavero::content_length(head), length) << head;
}

TEST(LoopbackSignIn, ACallbackIsAPathWithABodyOfAtMostOneMebibyte) {
    using Taken = std::optional<std::pair<std::string, std::size_t>>;
    // The body may be at most 1048576 bytes: one byte more is refused, and so is a length too
    // large to hold. A target that is not a path, bytes outside printable ASCII, or HTTP/2 also
    // gives nullopt.
    const std::pair<const char*, Taken> cases[] = {
        {"GET /cb?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::pair("/cb?code=1", 0)},
        {"POST /cb HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", std::pair("/cb", 1048576)},
        {"POST /cb HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", std::nullopt},
        {"POST /cb HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", std::nullopt},
        {"GET @evil.example/cb HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /cb HTTP/2\r\n\r\n", std::nullopt},
    };
    for (const auto& [head, taken] : cases) {
        const auto request = palavero::callback_request(head);
        // Turns the result into an optional pair so one comparison covers both rejection and the
        // taken target and length.
        EXPECT_EQ(request ? Taken(std::pair(request->target, request->body_length)) : std::nullopt, taken) << head;
    }
}

} // namespace

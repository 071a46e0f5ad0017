#include "sidecar/port.hpp"

#include <gtest/gtest.h>

#include "sidecar_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::Bound;

bool in_random_range(std::uint16_t port) {
    return port >= 15000 && port < 25000;
}

TEST(PortChoice, FreePreferredPortAtOnce) {
    palavero::sidecar::PortPolicy policy;
    policy.preferred = fixtures::free_port();
    const auto start = fixtures::Clock::now();
    auto port = fixtures::run(palavero::sidecar::select_port(policy));
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, policy.preferred);
    EXPECT_LT(fixtures::seconds_since(start), 1.0); // no waiting for it
}

TEST(PortChoice, PreferredPortHeldPastTheWaitFallsBack) {
    palavero::sidecar::PortPolicy policy;
    policy.preferred = fixtures::free_port();
    Bound holder(SOCK_STREAM, "127.0.0.1", policy.preferred); // held for the whole 5 s wait
    ASSERT_TRUE(holder.ok());
    const auto start = fixtures::Clock::now();
    auto port = fixtures::run(palavero::sidecar::select_port(policy));
    const double took = fixtures::seconds_since(start);
    ASSERT_TRUE(port) << port.error();
    EXPECT_NE(*port, policy.preferred);
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 8.0); // the fallback itself does not wait
    EXPECT_TRUE(palavero::sidecar::candidate_free(*port));
}

TEST(PortChoice, PreferredPortReleasedAfterOneSecondIsTaken) {
    palavero::sidecar::PortPolicy policy;
    policy.preferred = fixtures::free_port();
    auto holder = std::make_unique<Bound>(SOCK_STREAM, "127.0.0.1", policy.preferred);
    std::thread release([&] {
        std::this_thread::sleep_for(1s);
        holder->close();
    });
    const auto start = fixtures::Clock::now();
    auto port = fixtures::run(palavero::sidecar::select_port(policy));
    const double took = fixtures::seconds_since(start);
    release.join();
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, policy.preferred);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 3.0); // taken at a try soon after the release, not after the 5 s window
}

TEST(PortChoice, OnlyLoopbackOrWildcardListenersMakeThePreferredPortBusy) {
    const std::uint16_t port = fixtures::free_port();
    {
        Bound other(SOCK_STREAM, "127.0.0.2", port); // another local address
        ASSERT_TRUE(other.ok());
        EXPECT_TRUE(palavero::sidecar::preferred_port_free(port));
    }
    {
        Bound wildcard(SOCK_STREAM, "0.0.0.0", port);
        ASSERT_TRUE(wildcard.ok());
        EXPECT_FALSE(palavero::sidecar::preferred_port_free(port));
    }
    EXPECT_TRUE(palavero::sidecar::preferred_port_free(port));
}

TEST(PortChoice, CandidateBusyForUdpOnlyIsNotFree) {
    const std::uint16_t port = fixtures::free_port();
    ASSERT_TRUE(palavero::sidecar::candidate_free(port));
    {
        Bound udp(SOCK_DGRAM, "0.0.0.0", port);
        ASSERT_TRUE(udp.ok());
        EXPECT_FALSE(palavero::sidecar::candidate_free(port));
    }
    {
        Bound udp6(SOCK_DGRAM, "::", port, true);
        ASSERT_TRUE(udp6.ok());
        EXPECT_FALSE(palavero::sidecar::candidate_free(port));
    }
    {
        Bound tcp(SOCK_STREAM, "127.0.0.1", port); // a TCP listener on loopback blocks the 0.0.0.0 bind
        EXPECT_FALSE(palavero::sidecar::candidate_free(port));
    }
}

TEST(PortChoice, KernelAssignedPortsAreUsable) {
    auto port = palavero::sidecar::kernel_assigned_port();
    ASSERT_TRUE(port);
    EXPECT_GT(*port, 0);
    EXPECT_TRUE(palavero::sidecar::preferred_port_free(*port));
}

TEST(PortChoice, RandomCandidatesLieInTheirRange) {
    palavero::sidecar::PortPolicy policy;
    policy.preferred = fixtures::free_port();
    policy.wait = 0ms;
    Bound holder(SOCK_STREAM, "127.0.0.1", policy.preferred);
    for (int i = 0; i < 20; ++i) {
        auto port = fixtures::run(palavero::sidecar::select_port(policy));
        ASSERT_TRUE(port);
        EXPECT_TRUE(in_random_range(*port)) << *port;
    }
}

} // namespace

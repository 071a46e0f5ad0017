/*
 * Checks the rule after_page_end applies when a page's process ends: with no earlier end on record
 * it reloads, and with an earlier end up to and including sixty seconds before now it shows the
 * crashed page instead, so a second end just past the minute reloads again.
 */
#include "webshell/web/crash_rule.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using webshell::AfterPageEnd;

TEST(AfterPageEnd, ReloadedOnceThenTheCrashedPageWithinAMinute) {
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        std::optional<std::chrono::steady_clock::duration> since_previous;
        AfterPageEnd expected;
    };
    const Case cases[] = {
        {std::nullopt, AfterPageEnd::Reload}, {0s, AfterPageEnd::ShowCrashedPage},
        {1s, AfterPageEnd::ShowCrashedPage},  {59s, AfterPageEnd::ShowCrashedPage},
        {60s, AfterPageEnd::ShowCrashedPage}, {60s + 1ms, AfterPageEnd::Reload},
        {10min, AfterPageEnd::Reload},
    };
    for (const Case& c : cases) {
        std::optional<std::chrono::steady_clock::time_point> previous;
        if (c.since_previous) previous = now - *c.since_previous;
        // The message prints the gap in seconds, or -1 when there was no earlier end, so a failing
        // case can be told apart.
        EXPECT_EQ(webshell::after_page_end(previous, now), c.expected)
            << (c.since_previous ? std::chrono::duration<double>(*c.since_previous).count() : -1.0) << " s";
    }
}

} // namespace

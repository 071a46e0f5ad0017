// Which pane F6 and Shift+F6 go to.

#include "webshell/web/pane_order.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(PaneOrder, RoundThePanesThatCanTakeFocus) {
    const std::vector<std::string> cycle = {"main", "bar", "tools"};
    struct Row {
        std::string current;
        bool backwards;
        std::set<std::string> focusable;
        std::optional<std::string> next;
    };
    const Row rows[] = {
        {"main", false, {"main", "bar", "tools"}, "bar"},
        {"bar", false, {"main", "bar", "tools"}, "tools"},
        {"tools", false, {"main", "bar", "tools"}, "main"}, // round
        {"main", true, {"main", "bar", "tools"}, "tools"},  // round, backwards
        {"tools", true, {"main", "bar", "tools"}, "bar"},
        // Panes not shown (the overlay closed, the tools strip hidden) are passed over.
        {"main", false, {"main", "tools"}, "tools"},
        {"main", true, {"main", "bar"}, "bar"},
        // Alone, or from a window outside the cycle (the canvas): nowhere.
        {"main", false, {"main"}, std::nullopt},
        {"canvas", false, {"main", "bar", "tools"}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto next = webshell::next_pane(cycle, row.current, row.backwards, [&](std::string_view label) {
            return row.focusable.contains(std::string(label));
        });
        EXPECT_EQ(next, row.next) << row.current << (row.backwards ? " backwards" : "");
    }
    EXPECT_EQ(webshell::next_pane({}, "main", false, [](std::string_view) { return true; }), std::nullopt);
}

} // namespace

/*
 * Picks the pane F6 moves to. It walks the cycle from the current label, forwards or backwards and
 * wrapping round. It returns the first label `can_focus` accepts, or none.
 */
#include "webshell/web/pane_order.hpp"

#include <algorithm>

namespace webshell {

std::optional<std::string> next_pane(const std::vector<std::string>& cycle, std::string_view current,
                                     bool backwards, const std::function<bool(std::string_view)>& can_focus) {
    const auto at = std::find(cycle.begin(), cycle.end(), current);
    if (at == cycle.end()) return std::nullopt;
    const std::size_t count = cycle.size();
    const std::size_t from = static_cast<std::size_t>(at - cycle.begin());
    for (std::size_t step = 1; step < count; ++step) {
        // With 3 panes, going backwards from 0 visits 2 and then 1. Adding count first keeps the
        // unsigned index from going below zero.
        const std::size_t index = backwards ? (from + count - step) % count : (from + step) % count;
        if (can_focus(cycle[index])) return cycle[index];
    }
    return std::nullopt;
}

} // namespace webshell

/*
 * A second page end within k_crash_loop_window of the previous one shows the crashed page; a first
 * end, or a later one, reloads.
 */
#include "webshell/web/crash_rule.hpp"

namespace webshell {

AfterPageEnd after_page_end(std::optional<std::chrono::steady_clock::time_point> previous_end,
                            std::chrono::steady_clock::time_point now) {
    if (previous_end && now - *previous_end <= k_crash_loop_window) return AfterPageEnd::ShowCrashedPage;
    return AfterPageEnd::Reload;
}

} // namespace webshell

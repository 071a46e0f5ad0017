#pragma once
// What a window does when its page's web process ends abnormally.

#include <chrono>
#include <optional>

namespace webshell {

// A page that ends again this soon after its last end is not loaded again.
inline constexpr std::chrono::seconds k_crash_loop_window{60};

enum class AfterPageEnd { Reload, ShowCrashedPage };

// Loaded again once; a page that ended before within the last minute would
// only end again, so the window shows the crashed page instead of looping.
AfterPageEnd after_page_end(std::optional<std::chrono::steady_clock::time_point> previous_end,
                            std::chrono::steady_clock::time_point now);

} // namespace webshell

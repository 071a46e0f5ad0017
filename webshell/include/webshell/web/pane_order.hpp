#pragma once
// Which window F6 (Shift+F6: backwards) moves the keyboard focus to: the
// next of the program's panes, in their order and round, that can take it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// `current` outside the cycle: nothing. `can_focus`: the pane exists, is
// shown and may take the focus.
std::optional<std::string> next_pane(const std::vector<std::string>& cycle, std::string_view current,
                                     bool backwards, const std::function<bool(std::string_view)>& can_focus);

} // namespace webshell

#pragma once
// Tab and Shift+Tab go round the page's controls; F6 and Shift+F6 round
// the panes.

#include <string>
#include <vector>

#include "app/windows.hpp"

namespace webshell {

// `pane_cycle`: the labels of the windows F6 goes round, in order; the
// panes are looked up in `windows`. Both must outlive the window.
void attach_keyboard_focus(Window& window, const std::vector<std::string>& pane_cycle,
                           const Windows& windows);

} // namespace webshell

#pragma once
// The zoom keys, and the zoom level kept for a window.

#include <string>
#include <vector>

#include "webshell/app/window.hpp"

namespace webshell {

struct ZoomSettings {
    // Ctrl+=, Ctrl+- and Ctrl+0 zoom the page.
    bool keys = false;
    // The windows whose level is kept for the next start, in the settings
    // file of the program with this identifier.
    std::vector<std::string> remembered;
    std::string identifier;
};

// `zoom` must outlive the window.
void attach_zoom(Window& window, const ZoomSettings& zoom);

} // namespace webshell

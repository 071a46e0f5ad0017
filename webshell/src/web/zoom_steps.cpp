#include "webshell/web/zoom_steps.hpp"

#include <algorithm>
#include <cmath>

namespace webshell {
namespace {

// Levels come back from WebKit and from a file as doubles: a level within
// this of a step is that step.
constexpr double k_tolerance = 1e-6;

} // namespace

double zoomed(double level, ZoomChange change) {
    if (!std::isfinite(level)) level = 1.0;
    switch (change) {
        case ZoomChange::In: {
            auto next =
                std::ranges::find_if(k_zoom_steps, [&](double step) { return step > level + k_tolerance; });
            return next != k_zoom_steps.end() ? *next : k_zoom_steps.back();
        }
        case ZoomChange::Out: {
            auto next = std::ranges::find_if(k_zoom_steps.rbegin(), k_zoom_steps.rend(),
                                             [&](double step) { return step < level - k_tolerance; });
            return next != k_zoom_steps.rend() ? *next : k_zoom_steps.front();
        }
        case ZoomChange::Reset:
            break;
    }
    return 1.0;
}

bool valid_zoom(double level) {
    return std::isfinite(level) && level >= k_zoom_steps.front() - k_tolerance &&
           level <= k_zoom_steps.back() + k_tolerance;
}

} // namespace webshell

#pragma once
// A page's zoom levels, in the steps a browser tab takes.

#include <array>

namespace webshell {

inline constexpr std::array k_zoom_steps{0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

enum class ZoomChange { In, Out, Reset };

// The next step up or down from `level` (which may lie between steps, or
// outside them), held at the ends; Reset is 100 %.
double zoomed(double level, ZoomChange change);

// A level the zoom keys could have left: a number within the steps' range.
bool valid_zoom(double level);

} // namespace webshell

/*
 * Pure placement arithmetic for the annotation overlay: it converts monitor rectangles to logical
 * pixels, picks the bar's and tools window's starting points, docks panels along an edge and keeps
 * a resized panel centred and inside the work area. Sums run in 64 bits and are saturated on the
 * way back to 32-bit positions.
 */
#include "commands/overlay_geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "webshell/base/url.hpp"

namespace palavero::commands {
namespace {

using Wide = std::int64_t;

// Arithmetic in 64 bits, stored in 32: a result beyond the range sticks
// at its end instead of wrapping round to the other side of the screen.
std::int32_t saturate(Wide value) {
    // Widen, clamp, then narrow: 3000000000 becomes 2147483647 instead of a negative coordinate.
    return static_cast<std::int32_t>(std::clamp<Wide>(value, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

// Halving truncates toward zero, as integer division does.
Wide centred(Wide start, Wide room, Wide size) {
    // With room 5 and size 2, start 0 gives 1; a size larger than the room gives a negative offset
    // (room 2, size 5 gives -1).
    return start + (room - size) / 2;
}

} // namespace

std::string_view overlay_language(std::string_view lang) {
    return lang == "ru" ? "ru" : "en";
}

std::optional<std::string> overlay_page_url(std::string_view lesson_url, std::string_view lang,
                                            std::string_view part) {
    // Only en or ru reaches the query; part is formatted in as given.
    return webshell::with_path_and_query(lesson_url, "/annotate.html",
                                         fmt::format("lang={}&part={}", overlay_language(lang), part));
}

LogicalRect to_logical(Area monitor, double scale) {
    return {monitor.x / scale, monitor.y / scale, monitor.width / scale, monitor.height / scale};
}

LogicalPoint bar_origin(const LogicalRect& m) {
    // Centred across the monitor's top: width 1920 at x 0 gives x 700.
    return {m.x + (m.width - k_bar_width) * 0.5, m.y + 0};
}

LogicalPoint tools_origin(const LogicalRect& m) {
    // Against the left edge, centred down it: height 1080 gives y 390.
    return {m.x + 0, m.y + (m.height - k_tools_height) * 0.5};
}

Position dock(Edge edge, const Area& area, Extent outer) {
    if (edge == Edge::Top) return {saturate(centred(area.x, area.width, outer.width)), area.y};
    return {area.x, saturate(centred(area.y, area.height, outer.height))};
}

std::int32_t physical_length(double logical, double scale) {
    // 2.5 becomes 3 and -2.5 becomes -3; infinities fall to the bounds below, and NaN stays NaN.
    const double value = std::round(logical * scale); // half away from zero
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

Position fit_position(bool tools, Position origin, Extent before, Extent after,
                      const std::optional<Area>& work_area) {
    Wide left = origin.x;
    Wide top = origin.y;
    // Keeps the centre fixed: width 520 growing to 600 at x 100 moves left to 60.
    if (tools)
        top = centred(origin.y, before.height, after.height);
    else
        left = centred(origin.x, before.width, after.width);
    if (work_area) {
        const Wide x = work_area->x, y = work_area->y;
        // The max keeps the upper bound at or above the lower one, as clamp needs, so a panel
        // wider than the area sits at its left edge.
        left = std::clamp(left, x, std::max(x, x + Wide(work_area->width) - after.width));
        top = std::clamp(top, y, std::max(y, y + Wide(work_area->height) - after.height));
    }
    return {saturate(left), saturate(top)};
}

} // namespace palavero::commands

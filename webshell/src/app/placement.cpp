/*
 * Window geometry helpers. AskedGeometry holds a position and a size the program asked for until
 * the window system's configure reports answer them, and in the meantime lays them over reported
 * geometry. monitor_for picks the monitor a window belongs to. Coordinates are widened to 64 bits
 * before they are added or multiplied.
 */
#include "webshell/app/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace webshell {
namespace {

using Wide = std::int64_t;

// Length of the shared part of two spans, 0 when they do not meet; e.g. [0,100) and [80,200) share
// 20.
Wide overlap(Wide a_start, Wide a_length, Wide b_start, Wide b_length) {
    return std::max<Wide>(0, std::min(a_start + a_length, b_start + b_length) - std::max(a_start, b_start));
}

// How far apart two spans are along one axis: 0 when they meet.
Wide gap(Wide a_start, Wide a_length, Wide b_start, Wide b_length) {
    if (a_start + a_length <= b_start) return b_start - (a_start + a_length);
    if (b_start + b_length <= a_start) return a_start - (b_start + b_length);
    return 0;
}

} // namespace

// A request is dropped once answered. With serials, answered means the window is on screen and
// this report's serial is at or past the request's; without them, the reported client or frame
// offset, or the size, must equal what was asked.
void AskedGeometry::configured(Offset client, Offset frame, Size size, Serial serial) {
    const auto answered = [&](const auto& asked, bool matches) {
        return m_serials ? m_on_screen && serial >= asked->second : matches;
    };
    if (m_position && answered(m_position, m_position->first == client || m_position->first == frame))
        m_position.reset();
    if (m_size && answered(m_size, m_size->first == size)) m_size.reset();
}

// Unanswered requests replace the reported values, so callers see the asked geometry rather than a
// stale one.
Rect AskedGeometry::apply(Rect reported) const {
    if (m_position) {
        reported.x = m_position->first.x;
        reported.y = m_position->first.y;
    }
    if (m_size) {
        reported.width = m_size->first.width;
        reported.height = m_size->first.height;
    }
    return reported;
}

std::optional<std::size_t> monitor_for(const Rect& window, std::span<const Rect> monitors) {
    std::optional<std::size_t> best;
    Wide best_area = 0;
    Wide best_distance = std::numeric_limits<Wide>::max();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        const Wide area = overlap(window.x, window.width, m.x, m.width) * overlap(window.y, window.height, m.y, m.height);
        const Wide dx = gap(window.x, window.width, m.x, m.width);
        const Wide dy = gap(window.y, window.height, m.y, m.height);
        const Wide distance = dx * dx + dy * dy;
        // Most overlap wins; distance counts only while nothing overlaps, and ties keep the
        // earlier monitor. E.g. a window at x=2000 beside one monitor [0,1920) is 80 away and
        // still chosen; an empty list gives nullopt.
        if (area > best_area || (area == 0 && best_area == 0 && distance < best_distance)) {
            best = i;
            best_area = area;
            best_distance = distance;
        }
    }
    return best;
}

} // namespace webshell

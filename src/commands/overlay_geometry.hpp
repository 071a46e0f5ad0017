#pragma once
// Where the annotation overlay's windows go: pure arithmetic on the
// monitor the shell reports, so every rule can be checked without a screen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/app/placement.hpp"

namespace palavero::commands {

inline constexpr std::string_view k_canvas_label = "annotate";
inline constexpr std::string_view k_bar_label = "annotate-bar";
inline constexpr std::string_view k_tools_label = "annotate-tools";
inline constexpr double k_bar_width = 520;
inline constexpr double k_bar_height = 58;
inline constexpr double k_tools_width = 54;
inline constexpr double k_tools_height = 300;

// Physical pixels, as monitors and windows report them.
struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The shell's own point and size, in physical pixels here.
using Position = webshell::Offset;
using Extent = webshell::Size;

// Logical pixels.
struct LogicalRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const LogicalRect&) const = default;
};
struct LogicalPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPoint&) const = default;
};

// "ru" for exactly "ru", "en" for anything else.
std::string_view overlay_language(std::string_view lang);

// The overlay page on the lesson page's origin, for one of the parts
// "canvas", "bar" and "tools"; nullopt when the lesson address is no URL.
std::optional<std::string> overlay_page_url(std::string_view lesson_url, std::string_view lang,
                                            std::string_view part);

// The monitor's rectangle in logical pixels.
LogicalRect to_logical(Area monitor, double scale);

// Where the bar and the tools window are created on the monitor (logical).
LogicalPoint bar_origin(const LogicalRect& monitor);
LogicalPoint tools_origin(const LogicalRect& monitor);

enum class Edge { Top, Left };
// A panel of the given outer size centred along one edge of the work
// area, without clamping.
Position dock(Edge edge, const Area& work_area, Extent outer);

// A logical length in physical pixels: rounded half away from zero,
// saturated to 32 bits; a non-number gives 0.
std::int32_t physical_length(double logical, double scale);

// Where a panel goes when its size changes from `before` to `after`: the
// tools window stays centred vertically, any other horizontally; clamped
// into the work area when one is known.
Position fit_position(bool tools, Position origin, Extent before, Extent after,
                      const std::optional<Area>& work_area);

} // namespace palavero::commands

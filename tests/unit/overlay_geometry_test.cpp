#include "commands/overlay_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace palavero::commands;

TEST(OverlayGeometry, MonitorInLogicalPixelsAndWherePanelsAreCreated) {
    const LogicalRect m = to_logical({1920, 0, 2560, 1440}, 2);
    EXPECT_EQ(m, (LogicalRect{960, 0, 1280, 720}));
    EXPECT_EQ(bar_origin(m), (LogicalPoint{1340, 0}));
    EXPECT_EQ(tools_origin(m), (LogicalPoint{960, 210}));
    // Odd sizes give half pixels, left for the shell to round.
    const LogicalRect odd = to_logical({0, 0, 1365, 767}, 1);
    EXPECT_EQ(bar_origin(odd), (LogicalPoint{422.5, 0}));
    EXPECT_EQ(tools_origin(odd), (LogicalPoint{0, 233.5}));
}

TEST(OverlayGeometry, EdgeDockingCentresWithoutClamping) {
    const Area work{0, 30, 1920, 1050};
    const struct {
        Edge edge;
        Extent outer;
        Position at;
    } cases[] = {
        {Edge::Top, {520, 58}, {700, 30}},
        {Edge::Top, {521, 58}, {699, 30}},     // 1399 / 2 truncates
        {Edge::Top, {2000, 58}, {-40, 30}},    // wider than the work area: left of it
        {Edge::Left, {54, 300}, {0, 405}},
        {Edge::Left, {54, 1051}, {0, 30}},     // -1 / 2 truncates toward zero
        {Edge::Left, {54, 1053}, {0, 29}},
    };
    for (const auto& c : cases) EXPECT_EQ(dock(c.edge, work, c.outer), c.at) << c.outer.width << "x" << c.outer.height;
    EXPECT_EQ(dock(Edge::Top, {100, 0, 800, 600}, {520, 58}), (Position{240, 0}));
}

TEST(OverlayGeometry, LogicalLengthsInPhysicalPixels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double logical, scale;
        std::int32_t physical;
    } cases[] = {
        {100.5, 1, 101}, {333, 1.25, 416}, {600, 2, 1200}, {0.4, 1, 0}, {-2.5, 1, -3},
        {1e12, 1, std::numeric_limits<std::int32_t>::max()}, {-1e12, 1, std::numeric_limits<std::int32_t>::min()},
        {nan, 1, 0}, {std::numeric_limits<double>::infinity(), 1, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(physical_length(c.logical, c.scale), c.physical) << c.logical << " at " << c.scale;
}

TEST(OverlayGeometry, FittedPanelsKeepTheirEdgeAndStayInTheWorkArea) {
    const Area screen{0, 0, 1920, 1080};
    const struct {
        const char* what;
        bool tools;
        Position origin;
        Extent before, after;
        std::optional<Area> work_area;
        Position at;
    } cases[] = {
        {"bar wider", false, {700, 0}, {520, 58}, {600, 58}, screen, {660, 0}},
        {"bar one wider", false, {700, 0}, {520, 58}, {521, 58}, screen, {700, 0}},
        {"bar three wider", false, {700, 0}, {520, 58}, {523, 58}, screen, {699, 0}},
        {"bar narrower", false, {700, 0}, {520, 58}, {400, 40}, screen, {760, 0}},
        {"tools taller", true, {0, 390}, {54, 300}, {54, 400}, screen, {0, 340}},
        {"tools taller than the screen", true, {0, 390}, {54, 300}, {54, 1200}, screen, {0, 0}},
        {"wider than the work area", false, {700, 0}, {520, 58}, {3000, 58}, screen, {0, 0}},
        {"pushed back in at the right", false, {1700, 500}, {100, 58}, {400, 58}, screen, {1520, 500}},
        {"no monitor: no clamping", false, {700, 0}, {520, 58}, {3000, 58}, std::nullopt, {-540, 0}},
        {"work area below a panel", false, {700, 0}, {520, 58}, {520, 58}, Area{0, 30, 1920, 1050}, {700, 30}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_position(c.tools, c.origin, c.before, c.after, c.work_area), c.at) << c.what;
}

TEST(OverlayGeometry, ExtremeNumbersSaturateInsteadOfWrapping) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(fit_position(false, {max, 0}, {max, 10}, {min, 10}, std::nullopt).x, max);
    EXPECT_EQ(dock(Edge::Top, {max, 0, 4000000000u, 10}, {0, 10}).x, max);
}

TEST(OverlayGeometry, OverlayPagesOnTheLessonOrigin) {
    const struct {
        const char *lesson, *lang, *part, *url;
    } cases[] = {
        {"http://127.0.0.1:47816/", "en", "canvas", "http://127.0.0.1:47816/annotate.html?lang=en&part=canvas"},
        {"http://127.0.0.1:47816/lesson/42?id=3#board", "ru", "bar",
         "http://127.0.0.1:47816/annotate.html?lang=ru&part=bar"},
        {"http://user:pw@localhost:3000/x", "RU", "tools", "http://localhost:3000/annotate.html?lang=en&part=tools"},
        {"http://127.0.0.1/", "ru-RU", "canvas", "http://127.0.0.1/annotate.html?lang=en&part=canvas"},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay_page_url(c.lesson, c.lang, c.part), c.url) << c.lesson;
    EXPECT_EQ(overlay_page_url("not a url", "en", "bar"), std::nullopt);
    for (const char* other : {"", "RU", "ru-RU", "de", "ru "}) EXPECT_EQ(overlay_language(other), "en") << other;
    EXPECT_EQ(overlay_language("ru"), "ru");
}

} // namespace

#include "webshell/app/placement.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace {

using webshell::AskedGeometry;
using webshell::monitor_for;
using webshell::Offset;
using webshell::Rect;
using webshell::Size;

// Two monitors of different sizes at different heights, as in a school's
// lab: 1280x1024 at 0,0 and 1920x1080 at 1280,400.
const std::vector<Rect> k_staggered = {{0, 0, 1280, 1024}, {1280, 400, 1920, 1080}};

TEST(Placement, MonitorOfAWindowIsTheOneItOverlapsMostElseTheNearest) {
    const struct {
        Rect window;
        std::optional<std::size_t> monitor;
        const char* what;
    } cases[] = {
        {{0, 0, 54, 300}, 0, "a new window at the origin: the left monitor"},
        {{1500, 500, 800, 600}, 1, "inside the right one"},
        {{1000, 500, 800, 600}, 1, "straddling, most of it on the right"},
        {{800, 500, 800, 600}, 0, "straddling, most of it on the left"},
        {{1230, 500, 100, 100}, 0, "half and half: the first"},
        {{1400, 100, 200, 200}, 1, "in the dead corner above the right one: nearest"},
        {{-5000, -5000, 10, 10}, 0, "far off the left: nearest"},
        {{9000, 1000, 10, 10}, 1, "far off the right: nearest"},
        {{300, 300, 0, 0}, 0, "no size: where its corner is"},
    };
    for (const auto& c : cases) EXPECT_EQ(monitor_for(c.window, k_staggered), c.monitor) << c.what;
    EXPECT_EQ(monitor_for({0, 0, 10, 10}, {}), std::nullopt);
}

TEST(Placement, AskedGeometryStandsUntilTheWindowManagerHasDoneIt) {
    AskedGeometry asked;
    const Rect at_origin{0, 0, 520, 58};
    EXPECT_EQ(asked.apply(at_origin), at_origin) << "nothing asked: as X reports";

    asked.ask_position({1620, 0}, 1);
    asked.ask_size({600, 58}, 1);
    EXPECT_EQ(asked.apply(at_origin), (Rect{1620, 0, 600, 58})) << "a new window, not yet placed";

    // The window manager's first reports are of the window it framed at 0,0.
    asked.configured({0, 0}, {0, 0}, {520, 58}, 2);
    EXPECT_EQ(asked.apply(at_origin), (Rect{1620, 0, 600, 58}));

    // The move is done before the resize: each is settled on its own.
    asked.configured({1620, 0}, {1620, 0}, {520, 58}, 3);
    EXPECT_FALSE(asked.position());
    EXPECT_EQ(asked.apply({1620, 0, 520, 58}), (Rect{1620, 0, 600, 58}));
    asked.configured({1620, 0}, {1620, 0}, {600, 58}, 4);
    EXPECT_FALSE(asked.size());

    // From then on the user's moves are where it is.
    EXPECT_EQ(asked.apply({1700, 40, 600, 58}), (Rect{1700, 40, 600, 58}));
}

TEST(Placement, AMoveOfAFramedWindowIsDoneWhenItsFrameIsThere) {
    AskedGeometry asked;
    asked.ask_position({100, 100}, 1);
    // The client lies inside the frame's border and title.
    asked.configured({104, 130}, {100, 100}, {800, 600}, 2);
    EXPECT_FALSE(asked.position());

    // Forgotten when the window manager takes over (maximised, a drag).
    asked.ask_position({300, 300}, 3);
    asked.ask_size({10, 10}, 3);
    asked.forget();
    EXPECT_EQ(asked.apply({0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080}));
}

// What happens to a window, in order: the shell asks (with the serial its
// request gets), the window manager maps or unmaps it, and X reports where
// it is (client corner, frame corner, size, the serial of the last request
// carried out when it made the report).
struct Ask {
    std::optional<Offset> position;
    std::optional<Size> size;
    AskedGeometry::Serial serial;
};
struct OnX {};
struct Shown {};
struct Hidden {};
struct Reported {
    Offset client;
    Offset frame;
    Size size;
    AskedGeometry::Serial serial;
};
using Step = std::variant<OnX, Ask, Shown, Hidden, Reported>;

TEST(Placement, WhatWasAskedStandsOnlyWhileTheRequestIsInFlight) {
    // The window as X has it when the shell asks where it is.
    const Rect x_says{2101, 120, 1280, 800};
    const struct {
        std::vector<Step> steps;
        Rect expected;
        const char* what;
    } cases[] = {
        {{Ask{Offset{200, 150}, {}, 10}, Reported{{0, 0}, {0, 0}, {1280, 800}, 12}},
         {200, 150, 1280, 800},
         "a new window framed at 0,0 before it is placed: where it was asked to be"},
        {{OnX{}, Ask{Offset{200, 150}, {}, 10}, Reported{{0, 0}, {0, 0}, {1280, 800}, 12}},
         {200, 150, 1280, 800},
         "...the same under X"},
        {{Ask{Offset{200, 150}, Size{600, 58}, 10}, Reported{{200, 150}, {200, 150}, {1280, 800}, 12}},
         {2101, 120, 600, 58},
         "without serials, placed where asked before it shows: the move is done, the resize still in flight"},
        {{Shown{}, Ask{Offset{200, 150}, {}, 0}, Reported{{5, 5}, {5, 5}, {1280, 800}, 0}},
         {200, 150, 1280, 800},
         "without serials, on the screen: only a report of the place asked for settles it"},
        {{OnX{}, Ask{Offset{200, 150}, Size{600, 58}, 10}, Reported{{200, 150}, {200, 150}, {1280, 800}, 12}},
         {200, 150, 600, 58},
         "under X, reported where asked before it shows: nothing is settled until it is asked on the screen"},
        {{OnX{}, Ask{Offset{1920, 390}, {}, 10}, Hidden{}, Ask{Offset{1920, 390}, {}, 20},
          Reported{{1920, 390}, {1920, 390}, {54, 300}, 25}, Reported{{1920, 390}, {1920, 390}, {54, 300}, 30}},
         {1920, 390, 1280, 800},
         "shown and hidden at once, asked, and let go of by the window manager where asked: the request stands "
         "(X then has it at 0,0)"},
        {{OnX{}, Ask{Offset{200, 150}, {}, 10}, Reported{{0, 0}, {0, 0}, {1280, 800}, 11}, Shown{},
          Ask{Offset{200, 150}, {}, 20}, Reported{{1840, 100}, {1840, 100}, {1280, 800}, 21}},
         x_says,
         "asked, shown, asked again, and placed elsewhere by the window manager: where X says"},
        {{OnX{}, Shown{}, Ask{Offset{200, 150}, {}, 10}, Reported{{204, 180}, {200, 150}, {1280, 800}, 10}},
         x_says,
         "asked, settled, then moved by the user (a drag, xdotool, a WebDriver session)"},
        {{OnX{}, Shown{}, Ask{Offset{200, 150}, Size{1000, 700}, 10}}, {200, 150, 1000, 700},
         "on the screen, asked and not yet answered: where it was asked to be"},
        {{OnX{}, Shown{}, Ask{Offset{200, 150}, {}, 10}, Reported{{2101, 120}, {2101, 120}, {1280, 800}, 9}},
         {200, 150, 1280, 800},
         "asked while a user move is in flight: its report, made before X had the request, is no answer"},
        {{OnX{}, Shown{}, Ask{Offset{200, 150}, {}, 10}, Reported{{2101, 120}, {2101, 120}, {1280, 800}, 9},
          Reported{{2101, 120}, {2101, 120}, {1280, 800}, 10}},
         x_says,
         "...and the answer after it: where the window manager left it"},
        {{OnX{}, Shown{}, Ask{{}, Size{600, 58}, 10}, Ask{Offset{5, 5}, {}, 30}, Reported{{0, 0}, {0, 0}, {600, 58}, 20}},
         {5, 5, 1280, 800},
         "a resize answered, a later move still in flight"},
        {{OnX{}, Shown{}, Ask{Offset{200, 150}, {}, 10}, Reported{{200, 150}, {200, 150}, {1280, 800}, 10}, Hidden{},
          Ask{Offset{300, 0}, {}, 20}, Reported{{0, 0}, {0, 0}, {1280, 800}, 25}},
         {300, 0, 1280, 800},
         "hidden and asked again: placed anew when shown, so the request stands until then"},
        {{OnX{}, Hidden{}, Ask{Offset{300, 0}, {}, 20}, Shown{}, Reported{{12, 40}, {12, 40}, {1280, 800}, 25}},
         x_says,
         "shown again and placed elsewhere: where X says"},
    };
    for (const auto& c : cases) {
        AskedGeometry asked;
        for (const Step& step : c.steps) {
            std::visit(
                [&](const auto& s) {
                    using T = std::decay_t<decltype(s)>;
                    if constexpr (std::is_same_v<T, OnX>) {
                        asked.order_by_serials();
                    } else if constexpr (std::is_same_v<T, Ask>) {
                        if (s.position) asked.ask_position(*s.position, s.serial);
                        if (s.size) asked.ask_size(*s.size, s.serial);
                    } else if constexpr (std::is_same_v<T, Shown>) {
                        asked.shown();
                    } else if constexpr (std::is_same_v<T, Hidden>) {
                        asked.hidden();
                    } else {
                        asked.configured(s.client, s.frame, s.size, s.serial);
                    }
                },
                step);
        }
        EXPECT_EQ(asked.apply(x_says), c.expected) << c.what;
    }
}

} // namespace

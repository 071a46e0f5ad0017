// Which key presses zoom a page; needs GDK's key values, not a display.
#include <gtest/gtest.h>

#include "web/zoom_keys.hpp"

namespace {

using webshell::ZoomChange;

TEST(ZoomKey, ControlWithTheKeyWhateverTheLayoutNeverWithAlt) {
    constexpr auto ctrl = GDK_CONTROL_MASK;
    struct Case {
        std::vector<guint> keyvals; // typed, then the key's first two levels
        int modifiers;
        std::optional<ZoomChange> expected;
    };
    const Case cases[] = {
        {{GDK_KEY_equal, GDK_KEY_equal, GDK_KEY_plus}, ctrl, ZoomChange::In},
        {{GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_plus}, ctrl | GDK_SHIFT_MASK, ZoomChange::In},
        {{GDK_KEY_KP_Add}, ctrl, ZoomChange::In},
        {{GDK_KEY_KP_Add}, ctrl | GDK_MOD2_MASK, ZoomChange::In}, // Num Lock
        {{GDK_KEY_equal}, ctrl | GDK_LOCK_MASK, ZoomChange::In},  // Caps Lock
        {{GDK_KEY_minus, GDK_KEY_minus, GDK_KEY_underscore}, ctrl, ZoomChange::Out},
        {{GDK_KEY_KP_Subtract}, ctrl, ZoomChange::Out},
        {{GDK_KEY_0, GDK_KEY_0, GDK_KEY_parenright}, ctrl, ZoomChange::Reset},
        {{GDK_KEY_KP_0}, ctrl | GDK_MOD2_MASK, ZoomChange::Reset},
        // Where 0 takes Shift (AZERTY), the key still resets.
        {{GDK_KEY_agrave, GDK_KEY_agrave, GDK_KEY_0}, ctrl, ZoomChange::Reset},
        // What was typed comes first.
        {{GDK_KEY_equal, GDK_KEY_0, GDK_KEY_equal}, ctrl | GDK_SHIFT_MASK, ZoomChange::In},
        // Not ours.
        {{GDK_KEY_equal, GDK_KEY_equal, GDK_KEY_plus}, 0, std::nullopt},
        {{GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_plus}, GDK_SHIFT_MASK, std::nullopt},
        {{GDK_KEY_equal, GDK_KEY_equal, GDK_KEY_plus}, ctrl | GDK_MOD1_MASK, std::nullopt},
        {{GDK_KEY_0}, ctrl | GDK_SUPER_MASK, std::nullopt},
        {{GDK_KEY_minus}, ctrl | GDK_META_MASK, std::nullopt},
        {{GDK_KEY_a, GDK_KEY_a, GDK_KEY_A}, ctrl, std::nullopt},
        {{GDK_KEY_9, GDK_KEY_9, GDK_KEY_parenleft}, ctrl, std::nullopt},
        {{}, ctrl, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webshell::zoom_key(c.keyvals, static_cast<GdkModifierType>(c.modifiers)), c.expected)
            << (c.keyvals.empty() ? "<none>" : gdk_keyval_name(c.keyvals.front())) << " with " << c.modifiers;
}

} // namespace

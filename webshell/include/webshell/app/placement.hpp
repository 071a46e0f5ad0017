#pragma once
// Where a window is while the window manager has not yet done what the
// shell asked: pure, so the rules are checked without a screen.
//
// Under a window manager a move or resize is only a request. Until it is
// carried out, X reports the old geometry: a new window sits at 0,0 (on
// the left monitor, wherever it was asked to go). Code that places a
// window from where it is must see where the shell asked it to be.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

namespace webshell {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

struct Offset {
    int x = 0;
    int y = 0;
    bool operator==(const Offset&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The position and size asked for and not yet answered, in the units the
// caller uses throughout (the window uses logical pixels).
//
// A request is in flight until the window manager answers it. Under X,
// reports carry the serial number of the last request X had carried out
// when it made them, and a request is asked with the serial it will get:
// the answer is the first report made after the X server had the request
// while the window is on the screen, wherever the window manager put it;
// a report made before (the user's drag, the window manager's own
// placement) is not. Off the screen nothing is an answer: what X says of a
// window it has not shown, or has just taken back, is the window manager's
// business (openbox lets go of a window hidden as it framed it and leaves
// it at 0,0); the shell asks again once the window is shown.
// Without serials (Wayland) only a report of the place and size asked for
// settles a request.
class AskedGeometry {
public:
    using Serial = unsigned long;

    // Reports come with X's serial numbers.
    void order_by_serials() { m_serials = true; }

    void ask_position(Offset at, Serial serial) { m_position = {at, serial}; }
    void ask_size(Size size, Serial serial) { m_size = {size, serial}; }
    // The window manager decides where the window is (maximised, tiled).
    void forget() {
        m_position.reset();
        m_size.reset();
    }

    // The window manager mapped the window: it has placed it.
    void shown() { m_on_screen = true; }
    // Unmapped (hidden, minimised): it is placed anew when shown again.
    void hidden() { m_on_screen = false; }

    // The window manager reported the window's geometry. `frame` is the
    // frame's corner, which a move places (for a window without a frame,
    // the same as `client`).
    void configured(Offset client, Offset frame, Size size, Serial serial);

    // Where the window is as far as placing it goes: what was asked where
    // it is still in flight, what X reports otherwise.
    Rect apply(Rect reported) const;

    std::optional<Offset> position() const { return m_position ? std::optional(m_position->first) : std::nullopt; }
    std::optional<Size> size() const { return m_size ? std::optional(m_size->first) : std::nullopt; }

private:
    std::optional<std::pair<Offset, Serial>> m_position;
    std::optional<std::pair<Size, Serial>> m_size;
    bool m_serials = false;
    bool m_on_screen = false;
};

// The monitor a window rectangle is on: the one it overlaps most, else the
// nearest one; nullopt without monitors. Ties go to the first.
std::optional<std::size_t> monitor_for(const Rect& window, std::span<const Rect> monitors);

} // namespace webshell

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
// A request is in flight until the window manager answers it. While the
// window is not on the screen, it answers by placing the window when it
// shows it, after reports of where it framed it first (at 0,0): only a
// report of the place asked for settles the request then. Once the window
// is on the screen, the answer is the first report made after the X server
// had the request, wherever the window manager put the window; a report
// made before (the user's drag, the window manager's own placement) is not.
// Reports carry the serial number of the last request X had carried out
// when it made them; a request is asked with the serial it will get.
class AskedGeometry {
public:
    using Serial = unsigned long;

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
    bool m_on_screen = false;
};

// The monitor a window rectangle is on: the one it overlaps most, else the
// nearest one; nullopt without monitors. Ties go to the first.
std::optional<std::size_t> monitor_for(const Rect& window, std::span<const Rect> monitors);

} // namespace webshell

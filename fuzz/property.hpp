#pragma once
// What the fuzz targets share: a property that must hold for every input
// (one that fails stops the run as a crash does, so the input is kept),
// and the ways they cut one input into several.

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <source_location>
#include <string_view>
#include <utility>

namespace fuzz {

inline void check(bool holds, std::string_view what,
                  std::source_location where = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: property does not hold: %.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data());
    __builtin_trap();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The bytes before the first `at` and those after it; all of them and
// nothing when there is none.
inline std::pair<std::string_view, std::string_view> split_at(std::string_view bytes, char at) {
    const auto found = bytes.find(at);
    if (found == std::string_view::npos) return {bytes, {}};
    return {bytes.substr(0, found), bytes.substr(found + 1)};
}

// UTF-8, U+0000 included (GLib's check stops at a 0x00).
inline bool valid_utf8(std::string_view text) {
    for (std::string_view rest = text;;) {
        const auto [part, after] = split_at(rest, '\0');
        if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
        if (part.size() == rest.size()) return true;
        rest = after;
    }
}

} // namespace fuzz

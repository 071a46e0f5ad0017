/*
 * Text helpers that work on UTF-8 bytes without trusting them. sequence_at classifies the sequence
 * at an offset, and utf8_lossy, the trims and the splitter all build on it. The trims and
 * split_whitespace walk code points through each_code_point, so only a whole, valid code point
 * from the Unicode White_Space set counts as space, and a broken byte counts as content.
 * LineSplitter keeps a partial line across feed calls, hands out lines capped at its maximum
 * length, and finish returns whatever is left over.
 */
#include "webshell/base/text.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace webshell {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

struct Sequence {
    std::size_t length; // bytes taken: a whole code point, or one broken sequence
    // Whether the length bytes form a well-formed code point.
    bool valid;
};

// The UTF-8 sequence at `at`. A broken one spans its lead byte and the
// continuation bytes that still fitted (the "maximal subpart"), so one
// U+FFFD replaces it.
Sequence sequence_at(std::string_view bytes, std::size_t at) {
    const std::uint8_t lead = static_cast<std::uint8_t>(bytes[at]);
    // ASCII is always a complete one-byte code point.
    if (lead < 0x80) return {1, true};
    std::size_t length;
    // E0, ED, F0 and F4 narrow the second byte's range, ruling out overlong forms, surrogates and
    // values above U+10FFFF; ED A0, for example, fails at i == 1.
    std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
        length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC)
        length = 3;
    else if (lead == 0xED)
        length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF)
        length = 3;
    else if (lead == 0xF0)
        length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    else if (lead == 0xF4)
        length = 4, high = 0x8F;
    else
        return {1, false};
    // On failure, the length counts only the bytes before the bad or missing one. E2 82 41 gives
    // {2, false}, so 41 is read again as a code point of its own.
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return {i, false};
        const std::uint8_t b = static_cast<std::uint8_t>(bytes[at + i]);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return {i, false};
    }
    return {length, true};
}

// Called only with the length of a valid sequence; the masks strip the lead and continuation
// markers. For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
    const auto b = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<std::uint8_t>(text[at + i]));
    };
    switch (length) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Calls visit(offset, length, is_space) for each code point of valid UTF-8.
template <typename Visit>
void each_code_point(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        const Sequence code_point = sequence_at(text, at);
        // Broken sequences are never decoded; they always count as non-space.
        visit(at, code_point.length, code_point.valid && is_white_space(decode(text, at, code_point.length)));
        at += code_point.length;
    }
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence code_point = sequence_at(bytes, at);
        if (code_point.valid)
            out.append(bytes.substr(at, code_point.length));
        else
            out.append(k_replacement);
        at += code_point.length;
    }
    return out;
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    each_code_point(text, [&](std::size_t at, std::size_t length, bool space) {
        // end finishes just past the last non-space code point, so text that is empty or all space
        // gives an empty view.
        if (!space) end = at + length;
    });
    return text.substr(0, end);
}

std::string_view trim_start(std::string_view text) {
    std::size_t start = text.size();
    each_code_point(text, [&](std::size_t at, std::size_t, bool space) {
        // Only the first non-space code point sets start; with none, start stays at the size and
        // the result is empty.
        if (!space && start == text.size()) start = at;
    });
    return text.substr(start);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = std::string_view::npos;
    each_code_point(text, [&](std::size_t at, std::size_t, bool space) {
        // A field closes at the first space after it, and the next non-space code point opens
        // another, so runs of space never give empty fields.
        if (space && start != std::string_view::npos) {
            fields.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    });
    // A field that runs to the end of the text has no space after it to close it.
    if (start != std::string_view::npos) fields.push_back(text.substr(start));
    return fields;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    while (!chunk.empty()) {
        // room is how many more bytes the current line may take.
        const std::size_t room = m_max_line - m_partial.size();
        // Searches one byte past room, so a newline right at the limit still ends the line there.
        // With a maximum of 4 and an empty partial, "abcd\n" gives "abcd".
        const auto newline = chunk.substr(0, room + 1).find('\n');
        if (newline != std::string_view::npos) {
            m_partial.append(chunk.substr(0, newline));
            lines.push_back(std::exchange(m_partial, {}));
            chunk.remove_prefix(newline + 1);
            continue;
        }
        // Text that fits and has no newline waits for the next chunk or for finish.
        if (chunk.size() <= room) {
            m_partial.append(chunk);
            break;
        }
        // Longer than a line may be: pass on a piece, keeping a UTF-8
        // sequence that the cut would split for the next piece.
        m_partial.append(chunk.substr(0, room));
        chunk.remove_prefix(room);
        std::size_t cut = m_partial.size();
        std::size_t start = cut;
        // Steps back over at most three continuation bytes at the end of the piece, to find where
        // a trailing sequence may begin.
        while (start > 0 && cut - start < 3 &&
               (static_cast<std::uint8_t>(m_partial[start - 1]) & 0xC0) == 0x80)
            --start;
        // This also covers a lone lead byte at the end, when start == cut. Requiring start > 1
        // keeps the lead off index 0, since cutting there would hand out an empty line.
        if (start > 1) {
            const std::size_t lead = start - 1;
            const auto byte = static_cast<std::uint8_t>(m_partial[lead]);
            const std::size_t wanted = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            // A good start that only ran out of bytes.
            const Sequence code_point = sequence_at(m_partial, lead);
            // Bytes are carried only when the lead can start a sequence and that sequence broke
            // exactly at the cut, short of its full length. With a maximum of 4, "ab" then E2 82
            // AC cuts the piece at ab E2 82; sequence_at gives {2, false}, so "ab" goes out and E2
            // 82 starts the next line.
            if (byte >= 0xC2 && byte <= 0xF4 && !code_point.valid && code_point.length == cut - lead &&
                cut - lead < wanted)
                cut = lead;
        }
        std::string carried = m_partial.substr(cut);
        m_partial.resize(cut);
        // The piece goes out as a line, and the carried bytes begin the next one.
        lines.push_back(std::exchange(m_partial, std::move(carried)));
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    // An empty remainder gives nothing, so finishing right after a newline adds no empty line.
    if (m_partial.empty()) return std::nullopt;
    return std::exchange(m_partial, {});
}

} // namespace webshell

#pragma once
// Reading what a release server sent, before anything is written. Every
// size and offset in it is checked before it is used: a signature says who
// sent the bytes, not that they are whole (a relabelled one verifies over
// the 64 bytes of a hash), and a reader that hangs or crashes on them ends
// the program the user is updating.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::update {

// An update is downloaded and unpacked this much at a time.
inline constexpr std::size_t k_chunk_bytes = 64 * 1024;

// The AppImage a release server sent: gzip members inflated (all of them), a tar archive's first regular
// "*.AppImage" file taken, and the result checked whole. Errors are display texts.
std::expected<std::vector<std::uint8_t>, std::string> unpack_appimage(std::span<const std::uint8_t> bytes);
// "deb" or "rpm" by its leading bytes.
bool is_package(std::span<const std::uint8_t> bytes, std::string_view kind);

} // namespace webshell::update

#pragma once
// Checks a minisign signature (legacy "Ed" or prehashed "ED") over a
// download, and the release version its trusted comment names.
//
// No signature covers those two letters: a prehashed signature relabelled
// as legacy verifies over the 64 bytes of the BLAKE2b-512 hash of the file
// it was made for. Whoever uses the data checks that it is what they
// expect (an AppImage, a package).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webshell::minisign {

struct Verified {
    std::string trusted_comment;
    std::optional<std::string> version; // a "version:{}" field of the comment
};

// `public_key` and `signature` are the base64 forms of a minisign public
// key file and signature file. The errors are the update's refusal texts.
std::expected<Verified, std::string> verify(std::string_view public_key, std::string_view signature,
                                            std::span<const std::uint8_t> data);

} // namespace webshell::minisign

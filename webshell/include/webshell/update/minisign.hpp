#pragma once
// Checks a minisign signature (legacy "Ed" or prehashed "ED") over a
// download, and the release version its trusted comment names.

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

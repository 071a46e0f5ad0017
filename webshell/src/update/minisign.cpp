/*
 * Checks a minisign signature over a byte span with libsodium. The key file and the signature file
 * each arrive as base64 of the whole file and are split into lines, and the lines that matter are
 * base64-decoded again into bytes. The signature is checked over the data itself or over its
 * BLAKE2b hash. A second, global signature then binds the trusted comment to it, and a `version:`
 * field is taken from that comment.
 */
#include "webshell/update/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace webshell::minisign {
namespace {

constexpr std::size_t k_key_id_bytes = 8;
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

const std::string k_bad_encoding = "Invalid encoding in minisign data";
const std::string k_failed = "The signature verification failed";

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    // Room for the decoded bytes: 3 per 4 characters, plus 3 for a last partial group. For
    // example, 10 characters give 10/4*3+3 = 9 bytes.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A trailing carriage return is dropped, so CRLF files split the same way as LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        found.push_back(line);
        // A last line with no newline is kept. A trailing newline adds no empty line, because the
        // loop ends once the text is empty.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return found;
}

// A file's text: base64 of the whole file, as configured and as published.
std::optional<std::string> file_text(std::string_view encoded) {
    auto bytes = base64(encoded);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

struct PublicKey {
    std::array<std::uint8_t, k_key_id_bytes> id;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

std::optional<PublicKey> public_key(std::string_view encoded) {
    auto text = file_text(encoded);
    if (!text) return std::nullopt;
    auto all = lines(*text);
    // The key is read from the second line; the first line is never looked at.
    if (all.size() < 2) return std::nullopt;
    auto bytes = base64(all[1]);
    // A decoded key is 2 tag bytes, an 8-byte key id and the Ed25519 public key: 2+8+32 = 42
    // bytes.
    if (!bytes || bytes->size() != 2 + k_key_id_bytes + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' ||
        (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, k_key_id_bytes);
    std::memcpy(key.key.data(), bytes->data() + 2 + k_key_id_bytes, key.key.size());
    return key;
}

std::optional<std::string> version_field(std::string_view comment) {
    constexpr std::string_view k_field = "version:";
    std::size_t start = 0;
    // Using `<=` lets an empty last field still be tested; `start` passes the size only after the
    // last field has been read.
    while (start <= comment.size()) {
        std::size_t end = std::min(comment.find_first_of("\t ", start), comment.size());
        std::string_view field = comment.substr(start, end - start);
        // The first field that starts with `version:` wins, and its remainder is returned. For
        // example, `timestamp:1 version:2.0.1` gives `2.0.1`.
        if (field.starts_with(k_field)) return std::string(field.substr(k_field.size()));
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::expected<Verified, std::string> verify(std::string_view encoded_key, std::string_view encoded_signature,
                                            std::span<const std::uint8_t> data) {
    // libsodium returns 1 when it is already initialised, so only a negative result is a failure,
    // and repeated calls are harmless.
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
    auto key = public_key(encoded_key);
    auto text = file_text(encoded_signature);
    if (!key || !text) return std::unexpected(k_bad_encoding);
    auto all = lines(*text);
    if (all.size() < 4 || !all[2].starts_with(k_trusted_prefix)) return std::unexpected(k_bad_encoding);
    auto signature = base64(all[1]);
    auto global = base64(all[3]);
    // The signature must be 2+8+64 = 74 bytes and the global signature exactly 64 bytes.
    if (!signature || signature->size() != 2 + k_key_id_bytes + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return std::unexpected(k_bad_encoding);

    // A tag of `ED` means the signature covers a BLAKE2b hash of the data; a tag of `Ed` means it
    // covers the data itself.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected(std::string("Unexpected signature algorithm"));
    // Key ids are compared before any cryptographic check, so that a wrong key gets its own
    // message.
    if (std::memcmp(signature->data() + 2, key->id.data(), k_key_id_bytes) != 0)
        return std::unexpected(std::string("The signature was created with a different key than the one provided"));

    const std::uint8_t* sig = signature->data() + 2 + k_key_id_bytes;
    // 64 bytes, the full BLAKE2b output, which is what a prehashed signature signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    std::span<const std::uint8_t> signed_bytes = data;
    if (prehashed) {
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        signed_bytes = hash;
    }
    if (crypto_sign_verify_detached(sig, signed_bytes.data(), signed_bytes.size(), key->key.data()) != 0)
        return std::unexpected(k_failed);

    // The global signature binds the trusted comment to this signature.
    const std::string_view comment = all[2].substr(k_trusted_prefix.size());
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix. A changed comment or a swapped signature therefore fails here.
    std::vector<std::uint8_t> bound(sig, sig + crypto_sign_BYTES);
    bound.insert(bound.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), bound.data(), bound.size(), key->key.data()) != 0)
        return std::unexpected(k_failed);
    // The version is left empty when the comment has no `version:` field.
    return Verified{std::string(comment), version_field(comment)};
}

} // namespace webshell::minisign

// A release's signature file and the public key it is checked against,
// over the download's bytes: the input is the signature file, a 0x00, the
// public key file, a 0x00, then the download. The manifest and the build
// carry both files base64-encoded, as given here to the check.

#include "webshell/update/minisign.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <string>
#include <vector>

#include "property.hpp"

namespace {

using fuzz::check;

std::string base64(std::string_view bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [signature, rest] = fuzz::split_at(fuzz::text_of(data, size), '\0');
    const auto [key, download] = fuzz::split_at(rest, '\0');
    const std::string encoded_signature = base64(signature), encoded_key = base64(key);
    auto bytes = bytes_of(download);
    const auto verified = webshell::minisign::verify(encoded_key, encoded_signature, bytes);
    if (!verified) {
        check(!verified.error().empty(), "a refusal says why");
        return 0;
    }

    const std::string& comment = verified->trusted_comment;
    check(signature.find("trusted comment: " + comment) != std::string_view::npos,
          "the trusted comment is the signature file's");
    if (verified->version)
        check(comment.find("version:" + *verified->version) != std::string::npos &&
                  verified->version->find_first_of(" \t") == std::string::npos,
              "the version is a field of the trusted comment");

    // What the signature covers: every byte of the download, and the comment.
    if (bytes.empty())
        bytes.push_back(0);
    else
        bytes.back() ^= 1;
    check(!webshell::minisign::verify(encoded_key, encoded_signature, bytes), "another download is refused");
    // The third line is the trusted comment's.
    const auto third_line = signature.find('\n', signature.find('\n') + 1) + 1;
    const auto comment_start = third_line + std::string_view("trusted comment: ").size();
    const std::string other_comment =
        fmt::format("{}x{}", signature.substr(0, comment_start), signature.substr(comment_start));
    check(!webshell::minisign::verify(encoded_key, base64(other_comment), bytes_of(download)),
          "another trusted comment is refused");
    return 0;
}

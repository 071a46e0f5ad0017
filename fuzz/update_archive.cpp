// A release as the download brings it, after its signature (which says who
// sent it, not that it is whole): the AppImage unpacked from it (gzip, then
// tar) and checked, and what kind of package it is.

#include "webshell/update/update_archive.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "property.hpp"
#include "webshell/update/updater.hpp"

namespace {

using fuzz::check;

constexpr std::size_t k_tar_block = 512;
// Deflate writes at most 1032 bytes for each byte it reads.
constexpr std::size_t k_deflate_ratio = 1032;

bool is_gzip(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The size a tar header declares: octal digits, as tar writes them.
std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> header) {
    std::uint64_t size = 0;
    bool digits = false;
    for (const std::uint8_t c : header.subspan(124, 12)) {
        if (c == ' ' && !digits) continue;
        if (c < '0' || c > '7') break;
        if (size > (UINT64_MAX >> 3)) return std::nullopt;
        size = size << 3 | (c - '0');
        digits = true;
    }
    return digits ? std::optional(size) : std::nullopt;
}

// Taken from a tar archive: the bytes of one entry, right after its header,
// exactly as long as the header says.
bool is_entry_of(std::span<const std::uint8_t> archive, std::span<const std::uint8_t> entry) {
    for (std::size_t data = k_tar_block; data + entry.size() <= archive.size(); data += k_tar_block)
        if (declared_size(archive.subspan(data - k_tar_block, k_tar_block)) == entry.size() &&
            std::equal(entry.begin(), entry.end(), archive.begin() + data))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> download(data, size);
    const bool deb = webshell::update::is_package(download, "deb");
    const bool rpm = webshell::update::is_package(download, "rpm");
    check(!deb || starts_with(download, "!<arch>\ndebian-binary"),
          "a deb is an ar archive with its version first");
    check(!rpm || starts_with(download, "\xed\xab\xee\xdb"), "an rpm starts with its lead");
    check(!webshell::update::is_package(download, "appimage") && !webshell::update::is_package(download, ""),
          "no other kind is a package");

    const auto unpacked = webshell::update::unpack_appimage(download);
    if (!unpacked) {
        check(!unpacked.error().empty(), "a refusal says why");
        return 0;
    }
    const std::span<const std::uint8_t> image(*unpacked);
    // An ELF header and a squashfs superblock at least: never the 64 bytes
    // of a hash that a relabelled signature verifies over.
    check(image.size() >= 64 + 96 &&
              starts_with(image,
                          "\x7f"
                          "ELF") &&
              starts_with(image.subspan(8), "AI\x02"),
          "what is unpacked is a type-2 AppImage");
    check(image.size() <= webshell::update::Updater::k_max_download_bytes, "nothing larger than the bound");
    if (is_gzip(download))
        check(image.size() <= k_deflate_ratio * download.size(), "no more than the compressed data holds");
    else if (image.size() != download.size() || !std::equal(image.begin(), image.end(), download.begin()))
        check(is_entry_of(download, image), "no more than the archive's entry declares");
    return 0;
}

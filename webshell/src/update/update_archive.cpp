#include "webshell/update/update_archive.hpp"

#include <gio/gio.h>

#include <cstring>

#include "base/gerror.hpp"
#include "base/gobject.hpp"
#include "webshell/update/updater.hpp"

namespace webshell::update {
namespace {

constexpr std::size_t k_chunk = 64 * 1024;

// A gzip stream inflated; other bytes as they are.
std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) return std::vector(bytes.begin(), bytes.end());
    auto inflater = GRef<GZlibDecompressor>::adopt(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(k_chunk);
    std::size_t at = 0;
    for (;;) {
        gsize read = 0, written = 0;
        GError* error = nullptr;
        GConverterResult result = g_converter_convert(
            G_CONVERTER(inflater.get()), bytes.data() + at, bytes.size() - at, buffer.data(), buffer.size(),
            G_CONVERTER_INPUT_AT_END, &read, &written, &error);
        if (result == G_CONVERTER_ERROR) return std::unexpected("cannot unpack the update: " + take_message(error));
        at += read;
        out.insert(out.end(), buffer.begin(), buffer.begin() + written);
        if (out.size() > Updater::k_max_download_bytes)
            return std::unexpected(std::string("the unpacked update is too large"));
        if (result == G_CONVERTER_FINISHED) return out;
    }
}

// The AppImage inside a tar archive: its first regular "*.AppImage" file.
std::expected<std::vector<std::uint8_t>, std::string> appimage_of(std::vector<std::uint8_t> bytes) {
    constexpr std::size_t k_block = 512;
    const bool tar = bytes.size() >= k_block && std::memcmp(bytes.data() + 257, "ustar", 5) == 0;
    if (!tar) return bytes;
    for (std::size_t at = 0; at + k_block <= bytes.size();) {
        const char* header = reinterpret_cast<const char*>(bytes.data() + at);
        const std::string name(header, strnlen(header, 100));
        if (name.empty()) break;
        const std::size_t size = std::strtoull(std::string(header + 124, strnlen(header + 124, 12)).c_str(), nullptr, 8);
        const char type = header[156];
        const std::size_t data = at + k_block;
        if (data + size > bytes.size()) break;
        if ((type == '0' || type == '\0') && name.ends_with(".AppImage"))
            return std::vector<std::uint8_t>(bytes.begin() + data, bytes.begin() + data + size);
        at = data + (size + k_block - 1) / k_block * k_block;
    }
    return std::unexpected(std::string("the update archive holds no AppImage"));
}

// An ELF file, no shorter than its header, marked as a type-2 AppImage.
// Anything else written over the program would leave the user without
// one; this also stops a signature relabelled from prehashed to legacy,
// which verifies over the 64 bytes of the release's hash served as the
// release.
bool is_appimage(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uint8_t k_elf[] = {0x7f, 'E', 'L', 'F'}, k_type_2[] = {'A', 'I', 0x02};
    return bytes.size() >= 64 && std::memcmp(bytes.data(), k_elf, sizeof k_elf) == 0 &&
           std::memcmp(bytes.data() + 8, k_type_2, sizeof k_type_2) == 0;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> unpack_appimage(std::span<const std::uint8_t> bytes) {
    auto unpacked = gunzip(bytes);
    if (!unpacked) return std::unexpected(unpacked.error());
    auto image = appimage_of(std::move(*unpacked));
    if (!image) return std::unexpected(image.error());
    if (!is_appimage(*image)) return std::unexpected(std::string("the update is not an AppImage"));
    return image;
}

bool is_package(std::span<const std::uint8_t> bytes, std::string_view kind) {
    if (kind == "deb") {
        constexpr std::string_view k_ar = "!<arch>\n", k_first = "debian-binary";
        return bytes.size() >= 8 + 60 && std::memcmp(bytes.data(), k_ar.data(), k_ar.size()) == 0 &&
               std::memcmp(bytes.data() + 8, k_first.data(), k_first.size()) == 0;
    }
    if (kind == "rpm")
        return bytes.size() >= 4 && bytes[0] == 0xed && bytes[1] == 0xab && bytes[2] == 0xee && bytes[3] == 0xdb;
    return false;
}

} // namespace webshell::update

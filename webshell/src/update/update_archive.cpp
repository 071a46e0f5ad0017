#include "webshell/update/update_archive.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "base/gobject.hpp"
#include "webshell/update/updater.hpp"

namespace webshell::update {
namespace {

constexpr std::string_view k_damaged = "the update is damaged: ";
constexpr std::size_t k_chunk = 64 * 1024;

// The ustar header, as POSIX lays it out.
constexpr std::size_t k_tar_block = 512;
constexpr std::size_t k_tar_name_size = 100;
constexpr std::size_t k_tar_size = 124, k_tar_size_size = 12;
constexpr std::size_t k_tar_checksum = 148, k_tar_checksum_size = 8;
constexpr std::size_t k_tar_type = 156;
constexpr std::size_t k_tar_magic = 257;
constexpr std::string_view k_ustar = "ustar";

std::unexpected<std::string> damaged(std::string_view what) {
    return std::unexpected(fmt::format("{}{}", k_damaged, what));
}

bool is_gzip(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

// A gzip file inflated, every member of it: `cat a.gz b.gz` is one file,
// which zcat reads whole. Other bytes as they are.
std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> bytes) {
    if (!is_gzip(bytes)) return std::vector(bytes.begin(), bytes.end());
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(k_chunk);
    for (std::size_t at = 0; at < bytes.size();) {
        if (!is_gzip(bytes.subspan(at)))
            return damaged("something that is not gzip follows its compressed data");
        auto inflater =
            GRef<GZlibDecompressor>::adopt(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
        for (GConverterResult result = G_CONVERTER_CONVERTED; result != G_CONVERTER_FINISHED;) {
            gsize read = 0, written = 0;
            GError* error = nullptr;
            result = g_converter_convert(G_CONVERTER(inflater.get()), bytes.data() + at, bytes.size() - at,
                                         buffer.data(), buffer.size(), G_CONVERTER_INPUT_AT_END, &read,
                                         &written, &error);
            if (result == G_CONVERTER_ERROR) {
                const bool cut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT);
                g_clear_error(&error);
                return damaged(cut ? "its compressed data is cut short" : "its compressed data is corrupt");
            }
            // Every turn reads or writes, or the stream could not go on.
            if (result != G_CONVERTER_FINISHED && read == 0 && written == 0)
                return damaged("its compressed data is cut short");
            at += read;
            if (written > Updater::k_max_download_bytes - out.size())
                return std::unexpected(std::string("the unpacked update is too large"));
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
        }
    }
    return out;
}

// A tar header's number: octal digits after any spaces, ended by a NUL, a
// space or the end of the field. Signs, base-256 and blanks are refused:
// no archive the release is made into holds them.
std::optional<std::uint64_t> octal(std::span<const std::uint8_t> field) {
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ') ++at;
    const std::size_t first = at;
    std::uint64_t value = 0;
    for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at) {
        if (value > std::numeric_limits<std::uint64_t>::max() >> 3) return std::nullopt;
        value = value << 3 | static_cast<std::uint64_t>(field[at] - '0');
    }
    if (at == first || (at < field.size() && field[at] != '\0' && field[at] != ' ')) return std::nullopt;
    return value;
}

// The sum of the header's bytes with its checksum field read as spaces,
// both as unsigned bytes (POSIX) and as signed ones (some old tars).
bool checksum_matches(std::span<const std::uint8_t> header) {
    const auto stored = octal(header.subspan(k_tar_checksum, k_tar_checksum_size));
    if (!stored) return false;
    std::uint64_t as_unsigned = 0;
    std::int64_t as_signed = 0;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const bool field = i >= k_tar_checksum && i < k_tar_checksum + k_tar_checksum_size;
        const std::uint8_t byte = field ? ' ' : header[i];
        as_unsigned += byte;
        as_signed += static_cast<std::int8_t>(byte);
    }
    return *stored == as_unsigned || std::cmp_equal(*stored, as_signed);
}

bool is_tar(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= k_tar_block &&
           std::memcmp(bytes.data() + k_tar_magic, k_ustar.data(), k_ustar.size()) == 0;
}

// The AppImage inside a tar archive: its first regular "*.AppImage" file.
// Every header is checked before its size is trusted, and every entry must
// lie inside the archive, so the walk always moves forward and ends.
std::expected<std::vector<std::uint8_t>, std::string> appimage_of(std::vector<std::uint8_t> bytes) {
    if (!is_tar(bytes)) return bytes;
    const std::span<const std::uint8_t> archive(bytes);
    for (std::size_t at = 0; at < archive.size();) {
        if (archive.size() - at < k_tar_block) return damaged("its archive ends inside a header");
        const auto header = archive.subspan(at, k_tar_block);
        if (std::ranges::all_of(header, [](std::uint8_t byte) { return byte == 0; })) break; // the end
        if (!checksum_matches(header)) return damaged("a header of its archive fails its checksum");
        const auto size = octal(header.subspan(k_tar_size, k_tar_size_size));
        if (!size) return damaged("a size in its archive is not an octal number");
        const std::size_t data = at + k_tar_block;
        const std::uint64_t blocks = *size / k_tar_block + (*size % k_tar_block != 0);
        if (blocks > (archive.size() - data) / k_tar_block)
            return damaged("an entry of its archive runs past the end of the archive");
        const auto name_field = header.first(k_tar_name_size);
        const std::string_view name(reinterpret_cast<const char*>(name_field.data()),
                                    std::ranges::find(name_field, 0) - name_field.begin());
        const char type = static_cast<char>(header[k_tar_type]);
        if ((type == '0' || type == '\0') && name.ends_with(".AppImage"))
            return std::vector<std::uint8_t>(bytes.begin() + data, bytes.begin() + data + *size);
        at = data + blocks * k_tar_block;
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
        return bytes.size() >= 4 && bytes[0] == 0xed && bytes[1] == 0xab && bytes[2] == 0xee &&
               bytes[3] == 0xdb;
    return false;
}

} // namespace webshell::update

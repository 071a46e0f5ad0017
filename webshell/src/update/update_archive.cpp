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
constexpr std::string_view k_not_an_appimage = "the update is not an AppImage";

// The ustar header, as POSIX lays it out.
constexpr std::size_t k_tar_block = 512;
constexpr std::size_t k_tar_name_size = 100;
constexpr std::size_t k_tar_size = 124, k_tar_size_size = 12;
constexpr std::size_t k_tar_checksum = 148, k_tar_checksum_size = 8;
constexpr std::size_t k_tar_type = 156;
constexpr std::size_t k_tar_magic = 257;
constexpr std::string_view k_ustar = "ustar";

// A 64-bit little-endian ELF file, as the System V ABI lays it out.
constexpr std::size_t k_elf_header_size = 64;
constexpr std::size_t k_elf_class = 4, k_elf_data = 5;
constexpr std::uint8_t k_elf_class_64 = 2, k_elf_little_endian = 1;
constexpr std::size_t k_elf_phoff = 32, k_elf_shoff = 40;
constexpr std::size_t k_elf_phentsize = 54, k_elf_phnum = 56, k_elf_shentsize = 58, k_elf_shnum = 60;
constexpr std::size_t k_elf_phdr_size = 56, k_elf_phdr_offset = 8, k_elf_phdr_filesz = 32;
constexpr std::size_t k_elf_shdr_size = 64, k_elf_shdr_type = 4, k_elf_shdr_offset = 24,
                      k_elf_shdr_size_field = 32;
constexpr std::uint64_t k_elf_section_nobits = 8;
// The type-2 AppImage mark, in the ELF header's padding.
constexpr std::size_t k_appimage_mark = 8;
// A squashfs 4 superblock.
constexpr std::string_view k_squashfs_magic = "hsqs";
constexpr std::size_t k_squashfs_superblock_size = 96, k_squashfs_bytes_used = 40;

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
    std::vector<std::uint8_t> buffer(k_chunk_bytes);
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
bool is_marked_appimage(std::span<const std::uint8_t> bytes) {
    constexpr std::uint8_t k_elf[] = {0x7f, 'E', 'L', 'F'}, k_type_2[] = {'A', 'I', 0x02};
    return bytes.size() >= k_elf_header_size && std::memcmp(bytes.data(), k_elf, sizeof k_elf) == 0 &&
           std::memcmp(bytes.data() + k_appimage_mark, k_type_2, sizeof k_type_2) == 0;
}

// The caller has checked that the `width` bytes at `at` are there.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

// The end of [offset, offset + length) when it lies inside `size` bytes.
std::optional<std::uint64_t> end_within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    if (offset > size || length > size - offset) return std::nullopt;
    return offset + length;
}

// A table of an ELF header: where it starts, how many entries of what size.
struct ElfTable {
    std::string_view what;
    std::uint64_t offset, count, entry_size;
    std::size_t least_entry_size; // what is read of each entry
    std::uint64_t end() const { return offset + count * entry_size; }
};

// A type-2 AppImage whole: its ELF program inside the file, then the squashfs
// image that starts where the ELF program ends (as the AppImage runtime finds
// it) and ends inside the file. A truncated download fails here rather
// than replacing the program.
std::expected<void, std::string> check_appimage(std::span<const std::uint8_t> image) {
    if (!is_marked_appimage(image)) return std::unexpected(std::string(k_not_an_appimage));
    if (image[k_elf_class] != k_elf_class_64 || image[k_elf_data] != k_elf_little_endian)
        return damaged("it is not a 64-bit little-endian ELF file");
    const std::uint64_t size = image.size();
    const auto field = [&](std::size_t at, std::size_t width) { return little_endian(image, at, width); };
    const ElfTable tables[] = {
        {"program", field(k_elf_phoff, 8), field(k_elf_phnum, 2), field(k_elf_phentsize, 2), k_elf_phdr_size},
        {"section", field(k_elf_shoff, 8), field(k_elf_shnum, 2), field(k_elf_shentsize, 2), k_elf_shdr_size},
    };
    const ElfTable& segments = tables[0];
    const ElfTable& sections = tables[1];
    std::uint64_t elf_end = k_elf_header_size;
    for (const ElfTable& table : tables) {
        if (table.count == 0) continue;
        if (table.entry_size < table.least_entry_size)
            return damaged(fmt::format("its {} header table is malformed", table.what));
        // Both counts and sizes are 16 bits: their product fits.
        const auto end = end_within(table.offset, table.count * table.entry_size, size);
        if (!end) return damaged(fmt::format("its {} header table lies outside the file", table.what));
        if (table.offset < k_elf_header_size)
            return damaged(fmt::format("its {} header table overlaps the ELF header", table.what));
        elf_end = std::max(elf_end, *end);
    }
    if (segments.count > 0 && sections.count > 0 && segments.offset < sections.end() &&
        sections.offset < segments.end())
        return damaged("its program and section header tables overlap");

    for (std::uint64_t i = 0; i < segments.count; ++i) {
        const std::size_t at = segments.offset + i * segments.entry_size;
        const auto end = end_within(field(at + k_elf_phdr_offset, 8), field(at + k_elf_phdr_filesz, 8), size);
        if (!end) return damaged("a segment lies outside the file");
        elf_end = std::max(elf_end, *end);
    }
    for (std::uint64_t i = 0; i < sections.count; ++i) {
        const std::size_t at = sections.offset + i * sections.entry_size;
        if (field(at + k_elf_shdr_type, 4) == k_elf_section_nobits) continue; // no bytes in the file
        const auto end =
            end_within(field(at + k_elf_shdr_offset, 8), field(at + k_elf_shdr_size_field, 8), size);
        if (!end) return damaged("a section lies outside the file");
        elf_end = std::max(elf_end, *end);
    }

    if (size - elf_end < k_squashfs_magic.size() ||
        std::memcmp(image.data() + elf_end, k_squashfs_magic.data(), k_squashfs_magic.size()) != 0)
        return damaged("no squashfs image follows its ELF program");
    if (size - elf_end < k_squashfs_superblock_size) return damaged("its squashfs image is cut short");
    const std::uint64_t bytes_used = field(elf_end + k_squashfs_bytes_used, 8);
    if (bytes_used < k_squashfs_superblock_size) return damaged("its squashfs superblock is malformed");
    if (!end_within(elf_end, bytes_used, size)) return damaged("its squashfs image is cut short");
    return {};
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> unpack_appimage(std::span<const std::uint8_t> bytes) {
    auto unpacked = gunzip(bytes);
    if (!unpacked) return std::unexpected(unpacked.error());
    auto image = appimage_of(std::move(*unpacked));
    if (!image) return std::unexpected(image.error());
    if (auto whole = check_appimage(*image); !whole) return std::unexpected(whole.error());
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

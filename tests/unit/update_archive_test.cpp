// What a release server sends, read before anything is written: hostile
// archives, compressed streams and AppImages end in an error, never in a
// hang or a crash.
#include "webshell/update/update_archive.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "fake_appimage.hpp"

namespace {

using testing_support::fake_appimage;
using testing_support::FakeAppImage;
using testing_support::put_le;
using Unpacked = std::expected<std::vector<std::uint8_t>, std::string>;

// Every refusal below is this prefix followed by the specific reason, so the tables compare whole
// strings.
constexpr std::string_view k_damaged = "the update is damaged: ";

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The error, so that a table of refused inputs reports every case.
std::string error_of(const Unpacked& unpacked) {
    // A success maps to the word taken, so an input that is wrongly accepted still shows up as a
    // readable string mismatch.
    return unpacked ? "taken" : unpacked.error();
}

// unpack_appimage on a thread of its own, given ten seconds: a reader that
// loops forever or throws fails its case instead of the whole run.
Unpacked unpack(std::string bytes) {
    // The promise is shared with the detached thread so that it outlives this function if the wait
    // times out. The thread then sets a value that nobody reads.
    auto answer = std::make_shared<std::promise<Unpacked>>();
    auto answered = answer->get_future();
    // The bytes are moved into the thread, which owns them while unpack_appimage reads a span over
    // them.
    std::thread([answer, bytes = std::move(bytes)] {
        try {
            answer->set_value(webshell::update::unpack_appimage(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
        } catch (const std::exception& e) {
            // An exception becomes an error value starting with threw:, so it fails only the case
            // that raised it.
            answer->set_value(std::unexpected(fmt::format("threw: {}", e.what())));
        }
    }).detach();
    // A thread that never finishes is left running, and only its case is failed.
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return std::unexpected(std::string("no answer within ten seconds"));
    return answered.get();
}

// One gzip member of `text`, as gzip writes it.
std::string gzip(std::string_view text) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
    // The buffer is the input size plus 1% plus 1 KiB, which is 102,024 bytes for 100,000 bytes of
    // input. It is sized so that one call can finish the member, and the EXPECT below checks that
    // the call did.
    std::string out(text.size() + text.size() / 100 + 1024, '\0');
    gsize read = 0, written = 0;
    const GConverterResult result =
        g_converter_convert(G_CONVERTER(compressor), text.data(), text.size(), out.data(), out.size(),
                            G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(compressor);
    EXPECT_EQ(result, G_CONVERTER_FINISHED);
    out.resize(written);
    return out;
}

// One entry of a ustar archive; the fields left empty are filled in as tar does.
struct TarEntry {
    std::string name;
    std::string data;
    char type = '0';
    std::optional<std::string> size = {};     // the size field as written (12 bytes at most)
    std::optional<std::string> checksum = {}; // likewise (8 bytes at most)
    // Added to the computed sum before it is written, to produce a checksum that is wrong by a
    // known amount.
    int checksum_off_by = 0;
    bool signed_checksum = false; // as some old tars summed the header
};

// Builds a ustar archive in memory. Each entry is a 512-byte header followed by its data padded to
// a 512-byte boundary, and two zero blocks close the archive.
std::string tar(const std::vector<TarEntry>& entries) {
    constexpr std::size_t k_block = 512;
    std::string archive;
    for (const TarEntry& entry : entries) {
        std::string header(k_block, '\0');
        const auto put = [&](std::size_t at, std::string_view field) {
            header.replace(at, field.size(), field);
        };
        put(0, entry.name);
        put(100, "0000644");
        put(108, "0000000");
        put(116, "0000000");
        // Unless overridden, the size is 11 octal digits with the field's twelfth byte left NUL.
        // For example, 8 bytes of data give 00000000010.
        put(124, entry.size.value_or(fmt::format("{:011o}", entry.data.size())));
        put(136, "00000000000");
        header[156] = entry.type;
        put(257, "ustar"); // then a NUL
        put(263, "00");
        // The checksum is computed with its own 8-byte field set to spaces. The field is then
        // cleared and rewritten as six octal digits, a NUL and a space, which makes 8 bytes.
        put(148, "        ");
        long sum = 0;
        for (char c : header)
            sum += entry.signed_checksum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
        put(148, std::string(8, '\0'));
        put(148, entry.checksum.value_or(fmt::format("{:06o}", sum + entry.checksum_off_by) +
                                         std::string("\0 ", 2)));
        archive += header + entry.data;
        // Pads to the next block: 8 bytes of data add 504 zeros. A multiple of 512 adds none,
        // because the outer modulo turns 512 into 0.
        archive.append((k_block - entry.data.size() % k_block) % k_block, '\0');
    }
    return archive + std::string(2 * k_block, '\0');
}

const std::string k_appimage = fake_appimage("the files of the new release").bytes;
const TarEntry k_readme{"README", "read me\n"};
const TarEntry k_release{"Palavero_0.2.0.AppImage", k_appimage};

TEST(UpdateArchive, TheFirstRegularAppImageOfATarArchiveIsTaken) {
    // leading_spaces right-aligns the octal size in 11 characters and ends it with a space.
    // signed_sum gets a name with bytes above 127, so its signed and unsigned sums differ.
    TarEntry leading_spaces = k_release, signed_sum = k_release;
    leading_spaces.size = fmt::format("{:>11o} ", k_appimage.size());
    signed_sum.name = "Palavero \xe9t\xe9.AppImage";
    signed_sum.signed_checksum = true;
    const std::pair<const char*, std::vector<TarEntry>> cases[] = {
        {"after a README", {k_readme, k_release}},
        {"after a directory and an extended header of the same name",
         {{"Palavero/", "", '5'},
          {"PaxHeaders/Palavero_0.2.0.AppImage", "30 path=Palavero_0.2.0.AppImage\n", 'x'},
          k_release}},
        {"before another", {k_release, {"Other.AppImage", "not this"}}},
        {"with a size padded by spaces", {leading_spaces}},
        {"with a header summed as signed bytes", {signed_sum}},
    };
    // Directory and extended-header entries are passed over, and once the first AppImage is taken
    // a later one is ignored. In every case the AppImage's bytes must come back unchanged.
    for (const auto& [what, entries] : cases) {
        auto unpacked = unpack(tar(entries));
        ASSERT_TRUE(unpacked) << what << ": " << unpacked.error();
        EXPECT_EQ(text_of(*unpacked), k_appimage) << what;
    }
}

TEST(UpdateArchive, AHostileTarArchiveIsDamaged) {
    const auto sized = [](TarEntry entry, std::string size) {
        entry.size = std::move(size);
        return entry;
    };
    const TarEntry other{"notes.txt", "x"};
    const std::string not_octal = "a size in its archive is not an octal number";
    const std::string past_end = "an entry of its archive runs past the end of the archive";
    const std::string checksum = "a header of its archive fails its checksum";
    // One byte more than all that follows the AppImage's header.
    const std::size_t beyond = tar({k_release}).size() - 512 + 1;
    // wrong_sum is written one above its true checksum, and blank_sum's checksum field holds
    // nothing but spaces.
    TarEntry wrong_sum = k_release, blank_sum = k_release;
    wrong_sum.checksum_off_by = 1;
    blank_sum.checksum = "        ";

    // The size field has to be plain octal digits: a sign, a digit 8 or 9, a letter, a base-256
    // marker, all NULs and all spaces are each refused as not octal. Large values that are valid
    // octal, including twelve digits that leave no terminator, are refused only because they run
    // past the end of the archive.
    const struct {
        const char* what;
        std::string archive;
        std::string error;
    } cases[] = {
        {"a size of -1000 once 1,000 bytes are read", tar({k_readme, sized(other, "-1000"), k_release}),
         not_octal},
        {"a size of -1 on the AppImage", tar({sized(k_release, "-1")}), not_octal},
        {"a size with a plus sign", tar({sized(k_readme, "+10"), k_release}), not_octal},
        {"a size with digits 8 and 9", tar({sized(k_release, "00000000089")}), not_octal},
        {"a size with letters", tar({sized(k_release, "0000000x100")}), not_octal},
        {"a size in base 256", tar({sized(k_release, std::string("\x80\0\0\0\0\0\0\0\0\0\x04\0", 12))}),
         not_octal},
        {"a size field of zero bytes", tar({sized(k_release, std::string(12, '\0'))}), not_octal},
        {"a size field of spaces", tar({sized(k_release, std::string(12, ' '))}), not_octal},
        {"a size of 8 GiB", tar({sized(k_release, "77777777777")}), past_end},
        {"a size of twelve digits", tar({sized(k_release, "777777777777")}), past_end},
        {"a size one byte past the end", tar({sized(k_release, fmt::format("{:011o}", beyond))}), past_end},
        {"an AppImage whose last block is cut off", tar({k_release}).substr(0, 512 + k_appimage.size()),
         past_end},
        {"a checksum one too high", tar({k_readme, wrong_sum}), checksum},
        {"a checksum of spaces", tar({blank_sum}), checksum},
        {"an archive that ends inside a header", tar({k_readme, k_release}).substr(0, 1024 + 300),
         "its archive ends inside a header"},
    };
    for (const auto& [what, archive, error] : cases)
        EXPECT_EQ(error_of(unpack(archive)), fmt::format("{}{}", k_damaged, error)) << what;
}

// What `cat a.gz b.gz` makes is one gzip file, read whole as zcat reads it.
TEST(UpdateArchive, EveryGzipMemberIsInflated) {
    // 200,000 bytes that do not shrink to nothing, sent as two members of 100,000.
    std::string payload(200'000 - fake_appimage("").bytes.size(), '\0');
    // The payload is filled with a scramble of its index, so it does not compress to almost
    // nothing and each half needs real deflate output.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 2654435761u >> 13);
    const std::string whole = fake_appimage(payload).bytes;
    ASSERT_EQ(whole.size(), 200'000u);
    // Neither half holds the whole file, so the AppImage is recovered only if every member is
    // inflated and the results are joined.
    const std::string first = whole.substr(0, 100'000), second = whole.substr(100'000);
    const std::string archive = tar({k_readme, k_release});
    const std::pair<const char*, std::string> cases[] = {
        {"an AppImage in two members", gzip(first) + gzip(second)},
        {"an AppImage in one member", gzip(whole)},
        {"an AppImage in members of one, some and no bytes",
         gzip(whole.substr(0, 1)) + gzip(whole.substr(1, 99'999)) + gzip("") + gzip(second)},
    };
    for (const auto& [what, bytes] : cases) {
        auto unpacked = unpack(bytes);
        ASSERT_TRUE(unpacked) << what << ": " << unpacked.error();
        EXPECT_EQ(unpacked->size(), whole.size()) << what;
        EXPECT_TRUE(text_of(*unpacked) == whole) << what;
    }
    // The tar archive is split at byte 700, which lies in the README's padding block between 520
    // and 1024. Both the gzip and the tar reading have to carry on across a member boundary.
    auto from_tar = unpack(gzip(archive.substr(0, 700)) + gzip(archive.substr(700)));
    ASSERT_TRUE(from_tar) << from_tar.error();
    EXPECT_EQ(text_of(*from_tar), k_appimage) << "a tar archive in two members";
}

TEST(UpdateArchive, ACutOrCorruptGzipMemberIsDamaged) {
    // The first member covers the first 200 bytes and the second covers the rest, so each
    // corruption below lands in a member that follows a good one.
    const std::string first = gzip(k_appimage.substr(0, 200)), second = gzip(k_appimage.substr(200));
    const std::string cut_short = "its compressed data is cut short";
    const std::string corrupt = "its compressed data is corrupt";
    // A member's trailer is its CRC-32 followed by its input length, four little-endian bytes
    // each. Six bytes from the end is the CRC's third byte, and the last byte is the length's high
    // byte.
    std::string wrong_check = first + second;
    wrong_check[wrong_check.size() - 6] ^= 1; // in the CRC-32 of the second member
    std::string wrong_length = first + second;
    wrong_length[wrong_length.size() - 1] ^= 1; // in the length the second member gives itself
    // A member missing its last byte, or cut inside any member, is cut short. A wrong CRC or
    // length is corrupt. Bytes after the last member that do not start another gzip member, even a
    // single zero, are refused rather than ignored.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"the only member without its last byte", gzip(k_appimage).substr(0, gzip(k_appimage).size() - 1),
         cut_short},
        {"the only member cut in its middle", gzip(k_appimage).substr(0, 40), cut_short},
        {"the second member cut in its middle", first + second.substr(0, second.size() / 2), cut_short},
        {"the second member cut in its header", first + second.substr(0, 5), cut_short},
        {"the second member's CRC wrong", wrong_check, corrupt},
        {"the second member's length wrong", wrong_length, corrupt},
        {"bytes that are not gzip after the last member", first + second + "trailer",
         "something that is not gzip follows its compressed data"},
        {"a zero byte after the last member", first + second + std::string(1, '\0'),
         "something that is not gzip follows its compressed data"},
    };
    for (const auto& [what, bytes, error] : cases)
        EXPECT_EQ(error_of(unpack(bytes)), fmt::format("{}{}", k_damaged, error)) << what;
}

// A type-2 AppImage is an ELF program with a squashfs image right after
// its last byte; the places in it that tests spoil.
constexpr std::size_t k_elf_class = 4, k_elf_data = 5, k_phoff = 32, k_shoff = 40, k_phentsize = 54,
                      k_shentsize = 58, k_shnum = 60;
// Offsets of p_offset and p_filesz in the first 64-bit program header, 8 bytes each.
constexpr std::size_t k_segment_offset = FakeAppImage::k_program_headers + 8,
                      k_segment_size = FakeAppImage::k_program_headers + 32;
// The offsets of sh_type, sh_offset and sh_size within a 64-bit section header.
constexpr std::size_t k_section_type = 4, k_section_offset = 24, k_section_size = 32; // in its header
// The offset of bytes_used, the image's length, within the squashfs superblock.
constexpr std::size_t k_bytes_used = 40;                                              // in the superblock
constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

TEST(UpdateArchive, AWholeAppImageIsTakenAsItIs) {
    const FakeAppImage image = fake_appimage("the files of the new release");
    // The section header after the first entry of the table is the one these cases alter.
    const std::size_t text_section = image.section_headers + FakeAppImage::k_section_header_size;
    std::string without_contents = image.bytes; // as .bss is: no bytes in the file, wherever it says
    // Type 8 is SHT_NOBITS, which takes no bytes in the file. Its offset and size of 2^64-1
    // therefore have to be ignored rather than range-checked.
    put_le(without_contents, text_section + k_section_type, 8, 4);
    put_le(without_contents, text_section + k_section_offset, k_max, 8);
    put_le(without_contents, text_section + k_section_size, k_max, 8);
    const std::pair<const char*, std::string> cases[] = {
        {"as built", image.bytes},
        {"padded after its image, as mksquashfs pads", image.bytes + std::string(4096, '\0')},
        {"with a section that has no contents in the file", without_contents},
    };
    for (const auto& [what, bytes] : cases) {
        auto unpacked = unpack(bytes);
        ASSERT_TRUE(unpacked) << what << ": " << unpacked.error();
        // A whole AppImage comes back unchanged, including any padding after its squashfs image.
        EXPECT_EQ(text_of(*unpacked), bytes) << what;
    }
}

TEST(UpdateArchive, AnAppImageIsCheckedWhole) {
    const FakeAppImage image = fake_appimage("the files of the new release");
    const std::string& whole = image.bytes;
    const std::size_t size = whole.size(), squashfs = image.squashfs;
    const std::size_t text_section = image.section_headers + FakeAppImage::k_section_header_size;
    // Each case is the whole file with one little-endian field of the given width overwritten.
    const auto with = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        std::string bytes = whole;
        put_le(bytes, at, value, width);
        return bytes;
    };
    const std::string not_elf64 = "it is not a 64-bit little-endian ELF file";
    const std::string program_outside = "its program header table lies outside the file";
    const std::string section_outside = "its section header table lies outside the file";
    const std::string no_squashfs = "no squashfs image follows its ELF program";
    // A bytes_used of 95 is one byte less than the 96-byte squashfs superblock.
    const std::string cut_short = "its squashfs image is cut short";
    // Each header table must have the right entry size, must not overlap the ELF header or the
    // other table, and must lie within the file. Every segment and every section must lie within
    // the file too. An offset such as 2^64-9, whose end wraps around 64 bits, must still be caught
    // as outside. The squashfs image is looked for after the ELF program's last byte, so a segment
    // that reaches into it leaves no image to find.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"a 32-bit ELF file", with(k_elf_class, 1, 1), not_elf64},
        {"a big-endian ELF file", with(k_elf_data, 2, 1), not_elf64},
        {"program headers of 8 bytes", with(k_phentsize, 8, 2), "its program header table is malformed"},
        {"section headers of 8 bytes", with(k_shentsize, 8, 2), "its section header table is malformed"},
        {"program headers over the ELF header", with(k_phoff, 0, 8),
         "its program header table overlaps the ELF header"},
        {"section headers over the ELF header", with(k_shoff, 16, 8),
         "its section header table overlaps the ELF header"},
        {"section headers over the program headers", with(k_shoff, FakeAppImage::k_program_headers, 8),
         "its program and section header tables overlap"},
        {"program headers past the end", with(k_phoff, size - 10, 8), program_outside},
        {"program headers at an offset that overflows", with(k_phoff, k_max - 8, 8), program_outside},
        {"section headers at an offset that overflows", with(k_shoff, k_max - 64, 8), section_outside},
        {"65,535 section headers", with(k_shnum, 0xffff, 2), section_outside},
        {"a segment past the end", with(k_segment_size, size + 1, 8), "a segment lies outside the file"},
        {"a segment whose end overflows", with(k_segment_offset, k_max, 8),
         "a segment lies outside the file"},
        {"a section past the end", with(text_section + k_section_offset, size, 8),
         "a section lies outside the file"},
        {"a section whose end overflows", with(text_section + k_section_size, k_max, 8),
         "a section lies outside the file"},
        {"a segment reaching into the squashfs image", with(k_segment_size, squashfs + 10, 8), no_squashfs},
        {"a big-endian squashfs image", with(squashfs, 0x68737173, 4), no_squashfs},
        {"a squashfs image one byte longer than the file",
         with(squashfs + k_bytes_used, size - squashfs + 1, 8), cut_short},
        {"a squashfs image whose length overflows", with(squashfs + k_bytes_used, k_max, 8), cut_short},
        {"a squashfs image shorter than its superblock", with(squashfs + k_bytes_used, 95, 8),
         "its squashfs superblock is malformed"},
        {"cut in its program headers", whole.substr(0, 100), program_outside},
        {"cut in its section headers", whole.substr(0, image.section_headers + 10), section_outside},
        {"cut where its ELF program ends", whole.substr(0, squashfs), no_squashfs},
        {"cut in its squashfs superblock", whole.substr(0, squashfs + 50), cut_short},
        {"without its last byte", whole.substr(0, size - 1), cut_short},
    };
    for (const auto& [what, bytes, error] : cases)
        EXPECT_EQ(error_of(unpack(bytes)), fmt::format("{}{}", k_damaged, error)) << what;

    // Cut anywhere after the ELF header, it is never taken.
    std::vector<std::string> otherwise;
    // Every cut length from 64, the size of the 64-bit ELF header, up to one byte short of the
    // file must end in a damaged error. Failures are collected so that one run lists them all.
    for (std::size_t cut = 64; cut < size; ++cut)
        if (const std::string error = error_of(unpack(whole.substr(0, cut))); !error.starts_with(k_damaged))
            otherwise.push_back(fmt::format("cut to {} bytes: {}", cut, error));
    // gtest streams this message only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(otherwise.empty()) << otherwise.size() << " cuts not damaged, the first "
                                   << otherwise.front();
}

TEST(UpdateArchive, APackageIsKnownByItsLeadingBytes) {
    // A deb starts with the ar magic and a first member named debian-binary. Cut at 67 bytes, the
    // data ends inside that member's 60-byte header, which starts after the 8-byte magic. A first
    // member of another name is not a deb either.
    const std::string deb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
    // The leading bytes the rpm cases use; cut to three bytes, they are refused.
    const std::string rpm = "\xed\xab\xee\xdb\x03\x00";
    const struct {
        const char* what;
        std::string bytes;
        const char* kind;
        bool is;
    } cases[] = {
        {"a deb", deb, "deb", true},
        {"a deb cut inside its first member's header", deb.substr(0, 67), "deb", false},
        {"an ar archive of something else", "!<arch>\nREADME          " + deb.substr(24), "deb", false},
        {"an rpm", rpm, "rpm", true},
        {"an rpm's mark cut short", rpm.substr(0, 3), "rpm", false},
        {"a deb as an rpm", deb, "rpm", false},
        {"an rpm as a deb", rpm, "deb", false},
        {"an rpm as a kind that is no package", rpm, "appimage", false},
        {"nothing", "", "deb", false},
    };
    // The kind must match the bytes, and appimage is no package kind, so even rpm bytes are
    // refused for it.
    for (const auto& [what, bytes, kind, is] : cases)
        EXPECT_EQ(webshell::update::is_package(
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kind),
                  is)
            << what;
}

} // namespace

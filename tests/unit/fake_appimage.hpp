#pragma once
// The smallest whole type-2 AppImage, built in code for the updater's
// tests: an ELF header, one segment over the header and a runtime, a
// section header table (a null section and one over the runtime), then a
// squashfs superblock whose image holds a payload.

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

// Writes `value` little-endian into the `width` bytes at `at`.
inline void put_le(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

struct FakeAppImage {
    // Fixed places in every one, for tests that spoil a field.
    static constexpr std::size_t k_program_headers = 64, k_program_header_size = 56;
    static constexpr std::size_t k_runtime = k_program_headers + k_program_header_size;
    static constexpr std::size_t k_section_header_size = 64, k_superblock_size = 96;

    std::string bytes;
    std::size_t section_headers = 0; // offset of the section header table
    std::size_t squashfs = 0;        // where the ELF program ends and the image starts
};

inline FakeAppImage fake_appimage(std::string_view payload, std::string_view runtime = "runtime") {
    using F = FakeAppImage;
    FakeAppImage image;
    std::string& b = image.bytes;
    b.assign(F::k_runtime, '\0');
    b.replace(0, 4, "\177ELF");
    b[4] = 2; // 64-bit
    b[5] = 1; // little-endian
    b[6] = 1; // ELF version
    b.replace(8, 3, "AI\x02");
    put_le(b, 16, 2, 2);  // an executable
    put_le(b, 18, 62, 2); // for x86-64
    put_le(b, 20, 1, 4);
    put_le(b, 32, F::k_program_headers, 8);
    put_le(b, 52, 64, 2);
    put_le(b, 54, F::k_program_header_size, 2);
    put_le(b, 56, 1, 2);
    put_le(b, F::k_program_headers, 1, 4);                                  // a loadable segment
    put_le(b, F::k_program_headers + 32, F::k_runtime + runtime.size(), 8); // from offset 0
    b += runtime;

    image.section_headers = b.size();
    put_le(b, 40, image.section_headers, 8);
    put_le(b, 58, F::k_section_header_size, 2);
    put_le(b, 60, 2, 2);
    b.append(2 * F::k_section_header_size, '\0');
    const std::size_t text = image.section_headers + F::k_section_header_size;
    put_le(b, text + 4, 1, 4); // program data
    put_le(b, text + 24, F::k_runtime, 8);
    put_le(b, text + 32, runtime.size(), 8);

    image.squashfs = b.size();
    b.append(F::k_superblock_size, '\0');
    b.replace(image.squashfs, 4, "hsqs");
    put_le(b, image.squashfs + 40, F::k_superblock_size + payload.size(), 8); // bytes_used
    b += payload;
    return image;
}

} // namespace testing_support

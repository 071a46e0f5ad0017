#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime.h"

// A 64-bit little-endian ELF header, as the System V ABI lays it out.
enum {
    k_elf_header_size = 64,
    k_elf_class = 4,
    k_elf_data = 5,
    k_elf_phoff = 32,
    k_elf_shoff = 40,
    k_elf_phentsize = 54,
    k_elf_phnum = 56,
    k_elf_shentsize = 58,
    k_elf_shnum = 60,
    k_phdr_offset = 8,
    k_phdr_filesz = 32,
    k_phdr_size = 56,
    k_shdr_type = 4,
    k_shdr_offset = 24,
    k_shdr_size = 32,
    k_shdr_entry_size = 64,
    k_section_nobits = 8,
};
// A squashfs 4 superblock: its magic, and the bytes the image takes.
enum { k_squashfs_superblock_size = 96, k_squashfs_bytes_used = 40 };

int fail(struct failure* failure, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(failure->text, sizeof failure->text, format, args);
    va_end(args);
    return -1;
}

static uint64_t little_endian(const unsigned char* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

static int read_at(int fd, void* buffer, size_t size, uint64_t at) {
    return pread(fd, buffer, size, (off_t)at) == (ssize_t)size ? 0 : -1;
}

// Moves `end` to the end of [offset, offset + length); false when that
// does not lie within the file.
static bool extend(uint64_t* end, uint64_t offset, uint64_t length, uint64_t file_size) {
    if (offset > file_size || length > file_size - offset) return false;
    if (offset + length > *end) *end = offset + length;
    return true;
}

// The same rule as the updater's check of a downloaded AppImage: the
// furthest of the header tables, the segments and the sections that have
// bytes in the file. Whatever follows is the image.
uint64_t elf_end(int fd, uint64_t file_size) {
    unsigned char header[k_elf_header_size];
    if (read_at(fd, header, sizeof header, 0) != 0 || memcmp(header, "\177ELF", 4) != 0 ||
        header[k_elf_class] != 2 || header[k_elf_data] != 1)
        return 0;
    const uint64_t phoff = little_endian(header + k_elf_phoff, 8),
                   shoff = little_endian(header + k_elf_shoff, 8);
    const uint64_t phnum = little_endian(header + k_elf_phnum, 2),
                   shnum = little_endian(header + k_elf_shnum, 2);
    const uint64_t phentsize = little_endian(header + k_elf_phentsize, 2);
    const uint64_t shentsize = little_endian(header + k_elf_shentsize, 2);
    if ((phnum > 0 && phentsize < k_phdr_size) || (shnum > 0 && shentsize < k_shdr_entry_size)) return 0;
    uint64_t end = k_elf_header_size;
    if (!extend(&end, phoff, phnum * phentsize, file_size) ||
        !extend(&end, shoff, shnum * shentsize, file_size))
        return 0;
    for (uint64_t i = 0; i < phnum; ++i) {
        unsigned char entry[k_phdr_size];
        if (read_at(fd, entry, sizeof entry, phoff + i * phentsize) != 0) return 0;
        if (!extend(&end, little_endian(entry + k_phdr_offset, 8), little_endian(entry + k_phdr_filesz, 8),
                    file_size))
            return 0;
    }
    for (uint64_t i = 0; i < shnum; ++i) {
        unsigned char entry[k_shdr_entry_size];
        if (read_at(fd, entry, sizeof entry, shoff + i * shentsize) != 0) return 0;
        if (little_endian(entry + k_shdr_type, 4) == k_section_nobits) continue;
        if (!extend(&end, little_endian(entry + k_shdr_offset, 8), little_endian(entry + k_shdr_size, 8),
                    file_size))
            return 0;
    }
    return end;
}

int image_open(struct image* image, struct failure* failure) {
    // Opened once: a file renamed or replaced (an update) while we run is
    // still the one we were started from.
    image->fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (image->fd < 0) return fail(failure, "cannot open this program's file: %s", strerror(errno));
    const ssize_t length = readlink("/proc/self/exe", image->path, sizeof image->path - 1);
    if (length <= 0 || length >= (ssize_t)sizeof image->path - 1)
        return fail(failure, "cannot read this program's path");
    image->path[length] = '\0';
    struct stat file;
    if (fstat(image->fd, &file) != 0)
        return fail(failure, "cannot read %s: %s", image->path, strerror(errno));
    image->offset = elf_end(image->fd, (uint64_t)file.st_size);
    if (image->offset == 0) return fail(failure, "%s is not a 64-bit ELF program", image->path);
    unsigned char superblock[k_squashfs_superblock_size];
    if (read_at(image->fd, superblock, sizeof superblock, image->offset) != 0 ||
        memcmp(superblock, "hsqs", 4) != 0)
        return fail(failure, "%s holds no squashfs image after its program (at byte %llu)", image->path,
                    (unsigned long long)image->offset);
    image->size = little_endian(superblock + k_squashfs_bytes_used, 8);
    uint64_t end = 0;
    if (image->size < sizeof superblock || !extend(&end, image->offset, image->size, (uint64_t)file.st_size))
        return fail(failure, "the squashfs image in %s is cut short", image->path);
    return 0;
}

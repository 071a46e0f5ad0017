#pragma once
// Where a download lands: the file-name rule, and a place in a folder that
// never takes another file's name.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace webshell {

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t k_max_file_name = 255;

// A suggested name made fit for a file of its own in a folder: valid UTF-8;
// no '/' or '\', control or text-direction characters (each becomes '_');
// no leading dots or white space, no trailing white space; "download" when
// nothing is left; at most 255 bytes, cut in the stem so the extension stays.
std::string safe_file_name(std::string_view suggested);

// The n-th name to try for a safe name: the name itself for 0, then
// "notes (1).bin", "notes (2).bin"; a ".tar" before the last extension stays
// with it ("archive (1).tar.gz"). Never longer than 255 bytes.
std::string numbered_name(std::string_view name, std::uint32_t n);

// A download's place in a folder. The final name is held from the start by
// an empty placeholder created with O_EXCL, so two downloads of one name,
// or a file appearing meanwhile, never share it; the bytes go to a hidden
// temporary file beside it and move into place at the end. Until then,
// dropping it removes both files; a file that replaced the placeholder is
// left alone. A hidden record beside them (".download-<id>.name": the
// placeholder's identity and name), locked while the download is under
// way, lets a later run remove what a run that ended meanwhile could not.
// Removes what downloads of runs that have ended left in `folder`: their
// temporary files, and placeholders still empty and still the ones they
// made. Anything else, and the files of a download still under way (its
// record is locked), stay.
void remove_leftover_downloads(const std::filesystem::path& folder);

class DownloadFile {
public:
    // Reserves the first free numbered name of `name` (a safe name) in
    // `folder`, which must exist.
    static std::expected<DownloadFile, std::string> reserve(const std::filesystem::path& folder,
                                                            std::string_view name);

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    // The reserved final path, and where the bytes are to be written (not
    // created here: the writer creates it, and must refuse to overwrite).
    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& temporary() const { return m_temporary; }

    // Moves the temporary file into the reserved name, or, when another
    // file took that name meanwhile, into the next free one; the path it
    // got. No temporary file means an empty download: the placeholder is it.
    std::expected<std::filesystem::path, std::string> commit();
    // Removes the temporary file and the placeholder.
    void discard();

private:
    DownloadFile(std::string name, std::filesystem::path path, std::filesystem::path temporary, dev_t device,
                 ino_t inode, int record);
    bool is_placeholder(const std::filesystem::path& path) const;
    // Neither committed nor discarded any more: the record goes.
    void close();
    std::expected<std::filesystem::path, std::string> move_to_free_name();

    std::string m_name; // the safe name asked for, before numbering
    std::filesystem::path m_path;
    std::filesystem::path m_temporary;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    int m_record = -1; // the record, held open and locked
    bool m_open = false; // neither committed nor discarded
};

} // namespace webshell

/*
 * Tests download naming and file handling. safe_file_name turns a suggested name into one plain
 * file name of at most k_max_file_name bytes, and numbered_name adds a counter before the
 * extension. DownloadFile reserves an empty visible placeholder under a free name, with a hidden
 * temporary file and a hidden record beside it. commit moves the bytes to the reserved name, or to
 * the next free numbered name if another file took it; discard or destruction removes only the
 * download's own files. remove_leftover_downloads clears what an ended run left, but keeps files
 * whose record is locked or that it cannot match to a record.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "webshell/web/download_file.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using webshell::DownloadFile;
namespace fs = std::filesystem;

// Lists one folder without recursing, hidden files included, so the tests can compare its whole
// contents.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The hidden record beside a download's temporary file.
std::string record_name(const DownloadFile& file) {
    // The record has the temporary file's stem with .name; replace_extension swaps only the last
    // extension, so a temporary ending in .part gives the same stem ending in .name.
    return fs::path(file.temporary()).replace_extension(".name").filename().string();
}

// Unwraps a reservation the test expects to succeed; a failure throws with its error text instead
// of using an empty result.
DownloadFile reserve(const fs::path& folder, std::string_view name) {
    auto file = DownloadFile::reserve(folder, name);
    if (!file) throw std::runtime_error(file.error());
    return std::move(*file);
}

// Slashes and backslashes become underscores, as do control and format characters, and invalid
// UTF-8 becomes the replacement character. Leading dots and white space are cut, trailing white
// space is dropped, and a name left empty becomes download. For example ../../etc/passwd turns
// into .._.._etc_passwd, and losing its leading dots leaves _.._etc_passwd.
TEST(SafeFileName, HostileAndOrdinaryNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"notes.bin", "notes.bin"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"a/b\\c.txt", "a_b_c.txt"},
        {"/", "_"},
        {"..", "download"},
        {".", "download"},
        {"....", "download"},
        {". . .", "download"},
        {"", "download"},
        {"   ", "download"},
        {".bashrc", "bashrc"},
        {"..hidden.txt", "hidden.txt"},
        {" .notes.txt", "notes.txt"},
        {"notes.txt \t\n", "notes.txt"},
        {"report .txt", "report .txt"},
        {"line\nbreak.txt", "line_break.txt"},
        {"bell\x07\x7f.bin", "bell__.bin"},
        {std::string("nul\0x.bin", 9), "nul_x.bin"},
        {"next\xC2\x85line.txt", "next_line.txt"},         // U+0085, a C1 control
        {"invoice\xE2\x80\xAEgpj.exe", "invoice_gpj.exe"}, // right-to-left override
        {"bad\xFF.bin", "bad\xEF\xBF\xBD.bin"},            // invalid UTF-8 becomes U+FFFD
        {"Prüfung – Ergebnis.pdf", "Prüfung – Ergebnis.pdf"},
        {"Запись урока.mp4", "Запись урока.mp4"},
        {"日本語のメモ.txt", "日本語のメモ.txt"},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.png",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.png"},
    };
    for (const auto& [suggested, safe] : cases)
        EXPECT_EQ(webshell::safe_file_name(suggested), safe) << suggested;
}

// White space of any kind before a name would hide where it starts; cut to
// the limit, a name of it and one last letter would end in it.
TEST(SafeFileName, NoWhiteSpaceOfAnyKindLeadsANameOrIsAllThatIsLeft) {
    std::string wide_spaces; // U+3000, 270 bytes
    for (int i = 0; i < 90; ++i) wide_spaces += "\xE3\x80\x80";
    // The 270 bytes of wide spaces lead, so they go whole and only x is left; inside a name, as in
    // the last case, a wide space stays.
    const std::pair<std::string, std::string> cases[] = {
        {wide_spaces + "x", "x"},
        {"\xE3\x80\x80\xC2\xA0notes.txt", "notes.txt"},
        {"\xE2\x80\x83.\xE3\x80\x80.hidden", "hidden"},
        {"\xC2\xA0\xC2\xA0", "download"},
        {"a\xE3\x80\x80" "b.txt", "a\xE3\x80\x80" "b.txt"},
    };
    for (const auto& [suggested, safe] : cases)
        EXPECT_EQ(webshell::safe_file_name(suggested), safe) << suggested;
}

// Cuts come out of the stem, so the extension survives; the cases put k_max_file_name at 255,
// since 300 a's plus .pdf keep 251 a's and 251 + 4 = 255. A double extension such as .tar.gz is
// kept whole, leaving 248 a's.
TEST(SafeFileName, LongNamesAreCutInTheStemToTheLimit) {
    const std::string e_acute = "\xC3\xA9";
    std::string many_e;
    for (int i = 0; i < 300; ++i) many_e += e_acute;
    std::string kept_e; // 125 of them: 250 bytes, and the 126th would not fit whole
    for (int i = 0; i < 125; ++i) kept_e += e_acute;
    const std::pair<std::string, std::string> cases[] = {
        {std::string(300, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        {std::string(300, 'a') + ".tar.gz", std::string(248, 'a') + ".tar.gz"},
        {many_e + ".txt", kept_e + ".txt"},
        {std::string(300, 'a'), std::string(255, 'a')},
        // Too long to be an extension: cut like the rest.
        {"a." + std::string(300, 'b'), "a." + std::string(253, 'b')},
        {std::string(251, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
    };
    for (const auto& [suggested, safe] : cases) {
        const std::string name = webshell::safe_file_name(suggested);
        EXPECT_EQ(name, safe) << suggested.size() << " bytes";
        EXPECT_LE(name.size(), webshell::k_max_file_name);
    }
}

// Number 0 leaves the name as it is; otherwise " (n)" goes before the extension, .tar.gz and
// .tar.xz in any case stay whole, and a tail with a space such as .2 final is not an extension.
// The stem shrinks to fit: 251 a's with .pdf and " (1)" keep 247, since 247 + 4 + 4 = 255.
TEST(NumberedName, NumberGoesBeforeTheExtension) {
    struct Case {
        std::string name;
        std::uint32_t n;
        std::string numbered;
    };
    const Case cases[] = {
        {"notes.bin", 0, "notes.bin"},
        {"notes.bin", 1, "notes (1).bin"},
        {"notes.bin", 12, "notes (12).bin"},
        {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"ARCHIVE.TAR.XZ", 2, "ARCHIVE (2).TAR.XZ"},
        {"my.tar", 1, "my (1).tar"},
        {"notes.v2.bin", 1, "notes.v2 (1).bin"},
        {"README", 1, "README (1)"},
        {"version 1.2 final", 1, "version 1.2 final (1)"},
        {"Запись.mp4", 3, "Запись (3).mp4"},
        {std::string(251, 'a') + ".pdf", 1, std::string(247, 'a') + " (1).pdf"},
        {std::string(255, 'a'), 10, std::string(250, 'a') + " (10)"},
    };
    for (const auto& [name, n, numbered] : cases) {
        EXPECT_EQ(webshell::numbered_name(name, n), numbered) << name << " #" << n;
        EXPECT_LE(webshell::numbered_name(name, n).size(), webshell::k_max_file_name);
    }
}

// Each reservation creates its placeholder at once, so the second sees notes.bin taken and gets
// notes (1).bin. The order of the commits does not matter, and afterwards only the two names
// remain, with every hidden file gone.
TEST(DownloadFile, TwoDownloadsOfOneNameGetTwoFilesWithTheirOwnBytes) {
    TempDir dir;
    DownloadFile first = reserve(dir.path(), "notes.bin");
    DownloadFile second = reserve(dir.path(), "notes.bin");
    EXPECT_EQ(first.path(), dir.path() / "notes.bin");
    EXPECT_EQ(second.path(), dir.path() / "notes (1).bin");
    // The names are held from the start; the bytes go to hidden files beside them.
    EXPECT_TRUE(fs::exists(first.path()));
    EXPECT_TRUE(fs::exists(second.path()));
    for (const DownloadFile* file : {&first, &second}) {
        EXPECT_EQ(file->temporary().parent_path(), dir.path());
        // The temporary file sits in the download folder itself and its name starts with a dot.
        EXPECT_EQ(file->temporary().filename().string().front(), '.');
    }
    EXPECT_NE(first.temporary(), second.temporary());

    write_file(second.temporary(), "second");
    write_file(first.temporary(), "first");
    EXPECT_EQ(second.commit(), dir.path() / "notes (1).bin");
    EXPECT_EQ(first.commit(), dir.path() / "notes.bin");
    EXPECT_EQ(read_file(dir.path() / "notes.bin"), "first");
    EXPECT_EQ(read_file(dir.path() / "notes (1).bin"), "second");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"notes.bin", "notes (1).bin"}));
}

// Any existing file counts as taken, an empty one too, so the search moves on to (2) and both
// files keep their bytes.
TEST(DownloadFile, AnExistingFileIsNeverReplaced) {
    TempDir dir;
    write_file(dir.path() / "notes.bin", "mine");
    write_file(dir.path() / "notes (1).bin", "");
    DownloadFile file = reserve(dir.path(), "notes.bin");
    EXPECT_EQ(file.path(), dir.path() / "notes (2).bin");
    write_file(file.temporary(), "downloaded");
    EXPECT_EQ(file.commit(), dir.path() / "notes (2).bin");
    EXPECT_EQ(read_file(dir.path() / "notes.bin"), "mine");
    EXPECT_EQ(read_file(dir.path() / "notes (1).bin"), "");
    EXPECT_EQ(read_file(dir.path() / "notes (2).bin"), "downloaded");
}

// After the reservation, another file replaces the placeholder by rename, by writing into it, or
// by a symlink. commit must then leave that file and use the next free name. In every case the
// temporary file is gone afterwards.
TEST(DownloadFile, AFileThatTakesTheNameMeanwhileIsKept) {
    struct Case {
        const char* how;
        // A lambda without captures converts to this plain function pointer.
        void (*take)(const fs::path& folder);
    };
    const Case cases[] = {
        {"renamed over it",
         [](const fs::path& folder) {
             write_file(folder / "theirs", "theirs");
             fs::rename(folder / "theirs", folder / "notes.bin");
         }},
        {"written into it", [](const fs::path& folder) { write_file(folder / "notes.bin", "theirs"); }},
        {"a link put in its place",
         [](const fs::path& folder) {
             write_file(folder / "target", "theirs");
             fs::remove(folder / "notes.bin");
             fs::create_symlink("target", folder / "notes.bin");
         }},
    };
    for (const auto& [how, take] : cases) {
        TempDir dir;
        DownloadFile file = reserve(dir.path(), "notes.bin");
        write_file(file.temporary(), "downloaded");
        take(dir.path());
        EXPECT_EQ(file.commit(), dir.path() / "notes (1).bin") << how;
        EXPECT_EQ(read_file(dir.path() / "notes.bin"), "theirs") << how;
        EXPECT_EQ(read_file(dir.path() / "notes (1).bin"), "downloaded") << how;
        EXPECT_FALSE(fs::exists(file.temporary())) << how;
    }
}

// Once the placeholder is gone its name is free again, and commit moves the bytes there instead of
// numbering.
TEST(DownloadFile, APlaceholderRemovedMeanwhileStillGivesTheName) {
    TempDir dir;
    DownloadFile file = reserve(dir.path(), "notes.bin");
    write_file(file.temporary(), "downloaded");
    fs::remove(dir.path() / "notes.bin");
    EXPECT_EQ(file.commit(), dir.path() / "notes.bin");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"notes.bin"});
    EXPECT_EQ(read_file(dir.path() / "notes.bin"), "downloaded");
}

// Nothing was written to a temporary file, so commit keeps the empty placeholder as the result and
// leaves no hidden file.
TEST(DownloadFile, AnEmptyDownloadIsThePlaceholder) {
    TempDir dir;
    DownloadFile file = reserve(dir.path(), "empty.txt");
    EXPECT_EQ(file.commit(), dir.path() / "empty.txt");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"empty.txt"});
}

// dropped goes out of scope without commit or discard, while discarded is cleaned up at once,
// including the engine's .wkdownload file beside its temporary. Inside the block only dropped's
// placeholder, temporary file and record remain; when the block ends its destructor removes them
// too.
TEST(DownloadFile, AFailedDownloadLeavesNothingOfItsOwn) {
    TempDir dir;
    write_file(dir.path() / "other.txt", "other");
    {
        DownloadFile dropped = reserve(dir.path(), "notes.bin");
        write_file(dropped.temporary(), "half");
        DownloadFile discarded = reserve(dir.path(), "notes.bin");
        write_file(discarded.temporary().string() + ".wkdownload", "half");
        discarded.discard();
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"other.txt", "notes.bin",
                                                                dropped.temporary().filename().string(),
                                                                record_name(dropped)}));
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"other.txt"});

    // A file that took the reserved name is not the download's to remove.
    DownloadFile file = reserve(dir.path(), "notes.bin");
    write_file(file.temporary(), "half");
    write_file(dir.path() / "notes.bin", "theirs");
    // discard keeps the placeholder name once it holds someone else's bytes, so notes.bin stays
    // with "theirs".
    file.discard();
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"other.txt", "notes.bin"}));
    EXPECT_EQ(read_file(dir.path() / "notes.bin"), "theirs");
}

// In each of 32 rounds, 8 threads are released together by a latch to reserve one name. Every call
// must succeed with a different path, 256 in all.
TEST(DownloadFile, ReservationsRacingForOneNameEachGetTheirOwn) {
    TempDir dir;
    constexpr int k_rounds = 32, k_threads = 8;
    std::vector<DownloadFile> reserved;
    std::mutex mutex;
    for (int round = 0; round < k_rounds; ++round) {
        const std::string name = "notes " + std::to_string(round) + ".bin";
        // All of a round's threads ask for the same name at the same moment.
        std::latch go(k_threads);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_threads; ++t)
            threads.emplace_back([&] {
                go.arrive_and_wait();
                auto file = DownloadFile::reserve(dir.path(), name);
                // The mutex guards only the shared vector; reserve runs unlocked, so the threads
                // really race.
                std::lock_guard lock(mutex);
                if (file) reserved.push_back(std::move(*file));
            });
        for (auto& thread : threads) thread.join();
    }
    std::set<fs::path> paths;
    for (const auto& file : reserved) paths.insert(file.path());
    EXPECT_EQ(reserved.size(), std::size_t{k_rounds * k_threads});
    EXPECT_EQ(paths.size(), std::size_t{k_rounds * k_threads});
    // A placeholder and a hidden record each.
    const auto names = names_in(dir.path());
    // Visible names count the placeholders. The 512 names in all leave 256 hidden ones, one record
    // each, and no temporary file, since nothing was written.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.front() != '.'; }),
              k_rounds * k_threads);
    EXPECT_EQ(names.size(), std::size_t{2 * k_rounds * k_threads});
}

TEST(DownloadFile, AFolderThatCannotTakeFilesIsAnError) {
    TempDir dir;
    // A folder that does not exist cannot hold a placeholder, and the error names the requested
    // file.
    auto file = DownloadFile::reserve(dir.path() / "missing", "notes.bin");
    ASSERT_FALSE(file.has_value());
    EXPECT_NE(file.error().find("notes.bin"), std::string::npos) << file.error();
}

} // namespace

// A killed run leaves placeholders, records and engine files behind. The sweep removes them unless
// the user changed the placeholder, and keeps files with no record, files of a download still
// under way, and user files whose names look alike.
TEST(DownloadFile, WhatAnEndedRunLeftGoesAtTheNextStartAndNothingElse) {
    TempDir dir;
    const fs::path folder = dir.path();
    // The user's files, some named like ours at a glance.
    const std::set<std::string> users = {"user.bin", ".download-notes.part", ".download-0123456789ABCDEF.part"};
    for (const auto& name : users) write_file(folder / name, "");
    // Files like ours without a record: nothing says their download has ended.
    write_file(folder / ".download-00000000000000aa.part", "a temporary file with no record");
    write_file(folder / ".download-00000000000000bb.part.wkdownload", "the engine's file of one");
    const std::set<std::string> unknown = {".download-00000000000000aa.part",
                                           ".download-00000000000000bb.part.wkdownload"};

    // A run that is killed mid-download: its files stay where they were.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const char* name : {"killed.bin", "filled.bin", "replaced.bin"}) {
            auto file = DownloadFile::reserve(folder, name);
            if (!file) ::_exit(1);
            // The web engine writes under a name of its own until the end.
            write_file(file->temporary().string() + ".wkdownload", "half");
            // Leaking the moved reservation with new keeps its destructor from ever running.
            new DownloadFile(std::move(*file)); // never dropped: the process just ends
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only a normal exit with 0 shows that all three reservations succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Meanwhile the user wrote into one placeholder and put a file of their own in place of another.
    write_file(folder / "filled.bin", "mine now");
    write_file(folder / "replaced.new", "");
    fs::rename(folder / "replaced.new", folder / "replaced.bin");

    // A download still under way (its record is locked) keeps its files.
    DownloadFile going = reserve(folder, "going.bin");
    write_file(going.temporary(), "half");

    webshell::remove_leftover_downloads(folder);
    std::set<std::string> expected = users;
    expected.insert(unknown.begin(), unknown.end());
    // killed.bin goes with every hidden file of the three ended downloads, while the unrecorded
    // files and the user's files stay.
    expected.insert({"filled.bin", "replaced.bin", "going.bin", going.temporary().filename().string(),
                     record_name(going)});
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(read_file(folder / "filled.bin"), "mine now");

    // The sweep leaves a live reservation able to commit, and a missing folder must be handled
    // without throwing.
    EXPECT_EQ(going.commit(), folder / "going.bin");
    webshell::remove_leftover_downloads(folder / "no such folder");
}

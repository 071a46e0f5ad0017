/*
 * Tests how the program registers itself as the handler of its URL scheme on a freedesktop
 * desktop. launch_command writes an Exec value, scheme_links picks links out of command-line
 * arguments, and merged_entry decides whether a desktop entry needs rewriting. The
 * SchemeRegistration fixture then runs register_scheme against a throwaway data and config home
 * with the real xdg-mime, desktop-file-validate and xdg-open. It checks the written file, that a
 * repeat start leaves it alone, the symlink used for awkward paths, and the errors when tools or
 * the directory are missing.
 */
#include "webshell/deep_link/desktop_entry.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(LaunchCommand, BareWhenItCanBeQuotedAndEscapedWhenItMust) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Palavero/palavero", "/opt/Palavero/palavero %u"},
        {"/usr/lib/palavero/palavero", "/usr/lib/palavero/palavero %u"},
        {"/tmp/100%u/p", "/tmp/100%%u/p %u"},
        {"/tmp/caf\xc3\xa9/p-1.2_x+y=z,w@v", "/tmp/caf\xc3\xa9/p-1.2_x+y=z,w@v %u"},
        // The name a browser gives a second download of the same file.
        {"/home/u/Downloads/Palavero(1).AppImage", R"("/home/u/Downloads/Palavero(1).AppImage" %u)"},
        {"/home/a b/palavero", R"("/home/a b/palavero" %u)"},
        {"/home/a\tb/palavero", "\"/home/a\tb/palavero\" %u"},
        {R"(/tmp/say "hi"/p)", R"("/tmp/say \"hi\"/p" %u)"},
        {"/tmp/$HOME/`id`/p", R"("/tmp/\$HOME/\`id\`/p" %u)"},
        {R"(/tmp/back\slash/p)", R"("/tmp/back\\slash/p" %u)"},
        {"/tmp/a;b/p", R"("/tmp/a;b/p" %u)"},
        {"/tmp/~user/p", R"("/tmp/~user/p" %u)"},
        {"/tmp/it's/p", R"("/tmp/it's/p" %u)"},
        {"/tmp/a&b|c<d>e*f?g#h/p", R"("/tmp/a&b|c<d>e*f?g#h/p" %u)"},
        {"/tmp/100%/a b", R"("/tmp/100%%/a b" %u)"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(webshell::launch_command(path), expected) << path;
}

// Scheme matching ignores case, and the upper-case scheme of the last argument comes back
// lower-cased; flags, other schemes and text that is not a URL are dropped, and an empty scheme
// list matches nothing.
TEST(SchemeLinks, EachMatchingArgumentInOrderOthersSkipped) {
    const std::vector<std::string> schemes = {"palavero"};
    const std::vector<std::string> arguments = {
        "/usr/bin/palavero", "--flag", "palavero://first", "https://example.com/", "not a url", "PALAVERO:second?x=1",
    };
    EXPECT_EQ(webshell::scheme_links(arguments, schemes),
              (std::vector<std::string>{"palavero://first", "palavero:second?x=1"}));
    EXPECT_TRUE(webshell::scheme_links(arguments, std::vector<std::string>{}).empty());
}

// merged_entry returns nullopt when nothing needs writing and the new text otherwise. No file
// gives a fresh entry, a matching file gives nothing, and text that is not a key file gives the
// same fresh entry. A key file without the [Desktop Entry] group gives nothing, so it is left
// alone. A changed Exec yields new text, and that text is then stable.
TEST(MergedEntry, AnEntryIsWrittenOnlyWhenItWouldChange) {
    const std::string exec = "/opt/Palavero/palavero %u", mime = "x-scheme-handler/palavero";
    const auto fresh = webshell::merged_entry(std::nullopt, "Palavero", exec, mime);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(webshell::merged_entry(*fresh, "Palavero", exec, mime), std::nullopt);
    EXPECT_EQ(webshell::merged_entry("not a key file\n", "Palavero", exec, mime), fresh);
    EXPECT_EQ(webshell::merged_entry("[Something Else]\nKey=1\n", "Palavero", exec, mime), std::nullopt);

    const auto moved = webshell::merged_entry(*fresh, "Palavero", "/new/place/palavero %u", mime);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->find("\nExec=/new/place/palavero %u\n"), std::string::npos) << *moved;
    EXPECT_EQ(webshell::merged_entry(*moved, "Palavero", "/new/place/palavero %u", mime), std::nullopt);
}

// A clean account: its own data and config directories, and the real
// desktop tools on the search path unless a test takes them away.
class SchemeRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // PATH is saved although SetUp leaves it alone, because
        // MissingDesktopToolsFailTheRegistration replaces it; a null value records that the
        // variable was unset.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_DATA_HOME", (m_home.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home.path() / "config").c_str(), 1);
        // xdg-mime reads the data directories too; keep the system's out of the answer.
        setenv("XDG_DATA_DIRS", (m_home.path() / "none").c_str(), 1);
    }
    // Puts each saved variable back, unsetting those that were absent when SetUp ran.
    void TearDown() override {
        for (const auto& [name, value] : m_saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        unsetenv("XDG_DATA_DIRS");
    }

    // The installed path stays fixed while the program path varies; the last field is the link
    // directory, which AnAwkwardPathMakesAValidEntryThatStartsThatPath clears to test quoting
    // without a link.
    webshell::SchemeRegistration registration(const fs::path& program = "/opt/Palavero/palavero") const {
        return {"palavero", "Palavero", "/opt/Palavero/palavero", program, m_home.path() / "data", link_dir()};
    }
    fs::path link_dir() const { return m_home.path() / "data/com.palavero.desktop"; }
    fs::path link() const { return link_dir() / "palavero-handler"; }
    fs::path entry() const { return m_home.path() / "data/applications/palavero-handler.desktop"; }

    // Runs a command line synchronously through GLib and returns its standard output, or an empty
    // string if none was captured; only the spawn itself is checked, not the exit status.
    static std::string run(const std::string& command) {
        gchar* out = nullptr;
        gint status = 0;
        EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr)) << command;
        std::string text = out != nullptr ? out : "";
        g_free(out);
        return text;
    }
    // Returns the inode number, or 0 if stat fails because info starts zeroed; an equal number
    // before and after a call shows the file was not replaced.
    static ino_t inode(const fs::path& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_ino;
    }

    // Temporary home removed with the fixture; the data, config and empty system data directories
    // all live under it.
    TempDir m_home;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Expects exactly seven lines in a new entry, then asks xdg-mime for the scheme's default, which
// sees only this home because SetUp pointed XDG_DATA_DIRS at an empty place.
TEST_F(SchemeRegistration, FirstStartWritesTheSevenLinesAndBecomesTheDefault) {
    ASSERT_TRUE(webshell::register_scheme(registration()));
    EXPECT_EQ(read_file(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Palavero\n"
              "Exec=/opt/Palavero/palavero %u\n"
              "Terminal=false\n"
              "MimeType=x-scheme-handler/palavero\n"
              "NoDisplay=true\n");
    EXPECT_EQ(run("xdg-mime query default x-scheme-handler/palavero"), "palavero-handler.desktop\n");

    // The same start again changes nothing on disk.
    const ino_t before = inode(entry());
    // A second identical registration must keep the same inode, so the file was neither rewritten
    // nor replaced.
    ASSERT_TRUE(webshell::register_scheme(registration()));
    EXPECT_EQ(inode(entry()), before);
}

// Only Exec and MimeType change: the old Exec is replaced and the scheme type is put in front of
// the existing text/plain list. The comment, the translated name, the custom key and the other
// group are kept.
TEST_F(SchemeRegistration, AnExistingEntryGetsOnlyItsExecAndMimeTypeMended) {
    fs::create_directories(entry().parent_path());
    write_file(entry(),
               "# kept\n[Desktop Entry]\nType=Application\nName=Palavero\nName[ru]=Палаверо\n"
               "Exec=\"/old/place/palavero\" %u\nMimeType=text/plain;\nX-Custom=yes\n\n[Other]\nKey=1\n");
    ASSERT_TRUE(webshell::register_scheme(registration("/new/place/Palavero.AppImage")));
    EXPECT_EQ(read_file(entry()),
              // (GKeyFile sets the leading comment apart with a blank line.)
              "# kept\n\n[Desktop Entry]\nType=Application\nName=Palavero\nName[ru]=Палаверо\n"
              "Exec=/new/place/Palavero.AppImage %u\nMimeType=x-scheme-handler/palavero;text/plain;\n"
              "X-Custom=yes\n\n[Other]\nKey=1\n");
}

// A key file without the [Desktop Entry] group is left byte for byte, while text that is not a key
// file at all is overwritten with a fresh entry.
TEST_F(SchemeRegistration, AFileWithoutTheEntryGroupIsLeftAndAnUnreadableOneReplaced) {
    fs::create_directories(entry().parent_path());
    write_file(entry(), "[Something Else]\nKey=1\n");
    ASSERT_TRUE(webshell::register_scheme(registration()));
    EXPECT_EQ(read_file(entry()), "[Something Else]\nKey=1\n");

    write_file(entry(), "this is not a key file\n");
    ASSERT_TRUE(webshell::register_scheme(registration()));
    EXPECT_NE(read_file(entry()).find("Exec=/opt/Palavero/palavero %u\n"), std::string::npos);
}

TEST_F(SchemeRegistration, AnAwkwardPathMakesAValidEntryThatStartsThatPath) {
    const std::string path = "/tmp/a b/say \"hi\"/$HOME/`id`/back\\slash/100%/(1)/palavero";
    // Through the program's plain link, and quoted where there is no link.
    for (const bool linked : {true, false}) {
        auto r = registration(path);
        // With no link directory, the registration has to write the quoted path into Exec instead
        // of linking to it.
        if (!linked) r.link_dir.clear();
        ASSERT_TRUE(webshell::register_scheme(r));
        // desktop-file-validate prints nothing for a valid file, so empty output means the entry
        // passed.
        EXPECT_EQ(run("desktop-file-validate " + entry().string()), "");

        // Read back as a desktop would: the key file's own unescaping, the
        // field codes, then the quoting rules (those of a shell's double quotes).
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        g_key_file_free(file);
        std::string command = exec;
        g_free(exec);
        ASSERT_TRUE(command.ends_with(" %u"));
        // Drops the trailing %u field code, then undoes the %% doubling before the shell-style
        // parse.
        command.resize(command.size() - 3);
        // Stepping past each remaining % keeps it from pairing again: %%%% becomes %%, not %.
        for (std::size_t at = 0; (at = command.find("%%", at)) != std::string::npos; ++at) command.erase(at, 1);
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr));
        // With a link the single word is the link, otherwise the whole awkward path; a null
        // argv[1] shows the path parsed as one argument.
        EXPECT_EQ(argv[0], linked ? link().string() : path);
        EXPECT_EQ(argv[1], nullptr);
        g_strfreev(argv);
        if (linked) {
            EXPECT_EQ(fs::read_symlink(link()), path);
        }
    }
}

// xdg-open outside GNOME, KDE or Xfce (openbox, i3; what browsers call for
// external links) takes the first word of `Exec` as the program.
TEST_F(SchemeRegistration, XdgOpenWithoutAKnownDesktopStartsTheProgramWithTheLink) {
    // The script below writes here, and each round waits for this file to appear.
    const fs::path ran = m_home.path() / "ran";
    // Folders whose names `Exec` cannot hold as they are, then a plain one: the link comes and goes.
    for (const char* folder : {"Apps (1)", "100%", "bin"}) {
        const fs::path program = m_home.path() / folder / "palavero";
        fs::create_directories(program.parent_path());
        // The script prints $0 and each argument on its own line into ran.part, then renames it to
        // ran, so the poll never reads half a file.
        write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + ran.string() + ".part && mv " +
                                ran.string() + ".part " + ran.string() + "\n");
        // owner_all gives the owner read, write and execute, which xdg-open needs to run the
        // script.
        fs::permissions(program, fs::perms::owner_all);
        // Removes the previous round's output so the poll below waits for this round's run.
        fs::remove(ran);
        ASSERT_TRUE(webshell::register_scheme(registration(program)));
        EXPECT_EQ(run("desktop-file-validate " + entry().string()), "") << folder;
        // Only the two awkward folders get a symlink; for the plain bin folder the link left by
        // the previous round must be gone.
        EXPECT_EQ(fs::is_symlink(link()), std::string_view(folder) != "bin") << folder;

        // Strips every variable that could name a desktop, a Wayland session or a browser, so
        // xdg-open takes its generic path.
        gchar** envp = g_get_environ();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "BROWSER"})
            envp = g_environ_unsetenv(envp, name);
        // It looks for a handler only with a display; none is opened here.
        envp = g_environ_setenv(envp, "DISPLAY", ":65000", TRUE);
        const gchar* argv[] = {"xdg-open", "palavero://lesson/9", nullptr};
        gint status = -1;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                 nullptr, nullptr, &status, &error))
            << error->message;
        g_strfreev(envp);
        // A failing wait status means xdg-open found no handler or could not start it.
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr))
            << folder << ": xdg-open failed with wait status " << status;
        // The program may still be running when xdg-open returns, so the test polls up to 100
        // times at 50 ms, five seconds in all.
        for (int i = 0; i < 100 && !fs::exists(ran); ++i) g_usleep(50'000);
        // In bin, $0 is the program's own path; elsewhere it is the link, which shows that Exec
        // named the link.
        const std::string started = std::string_view(folder) == "bin" ? program.string() : link().string();
        EXPECT_EQ(read_file(ran), started + "\npalavero://lesson/9\n") << folder;
    }
}

TEST_F(SchemeRegistration, MissingDesktopToolsFailTheRegistration) {
    // A PATH holding only the empty home hides every desktop tool, so update-desktop-database
    // cannot be found and its name must appear in the error.
    setenv("PATH", m_home.path().c_str(), 1);
    auto registered = webshell::register_scheme(registration());
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().find("update-desktop-database"), std::string::npos) << registered.error();
    // The entry itself was still written first.
    EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(SchemeRegistration, AnUnwritableApplicationsDirectoryIsAnError) {
    // A regular file named data blocks creating the applications directory under it.
    write_file(m_home.path() / "data", "a file where the directory should be");
    auto registered = webshell::register_scheme(registration());
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().starts_with("cannot create ")) << registered.error();
}

} // namespace

#pragma once
// Registration of a URL scheme with the Linux desktop: a hidden desktop
// entry that starts the program with the link, made the default handler of
// the scheme's MIME type.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// "{path} %u" with `%` doubled. A path with a space, a character the
// desktop-entry format reserves or a control character is quoted instead,
// "\"{path}\" %u", where `"`, `` ` ``, `$` and `\` take a backslash.
std::string launch_command(std::string_view path);
// True when `launch_command` has to quote the path.
bool needs_quoting(std::string_view path);

// "{executable's file name}-handler.desktop".
std::string handler_file_name(const std::filesystem::path& executable);

// "x-scheme-handler/{scheme}".
std::string scheme_mime_type(std::string_view scheme);

// The handler entry to write, given the bytes its file holds now (nullopt:
// no file): a new entry when there is none or GLib cannot read it; else the
// same entry with `mime` put in front of its MIME types and `Exec` set to
// `exec`, everything else kept. nullopt when nothing is to be written: the
// entry already says what it should, or the file has no "Desktop Entry"
// group (it is somebody else's).
std::optional<std::string> merged_entry(std::optional<std::string_view> existing,
                                        std::string_view product_name, std::string_view exec,
                                        std::string_view mime);

struct SchemeRegistration {
    std::string scheme;
    std::string product_name;          // the entry's Name
    std::filesystem::path executable;  // names the entry's file
    std::filesystem::path program;     // what the entry starts: the AppImage file or the executable
    std::filesystem::path data_dir;    // the entry goes to its "applications"
    // Where the program's own link "{scheme}-handler" is kept (empty: none).
    // Simple readers of entries (xdg-open without a known desktop) take the
    // first word of `Exec`, quotes and all, as the program: a program whose
    // path must be quoted is started through this link when its path is plain.
    std::filesystem::path link_dir;
};

// Writes or merges the entry (nothing is written when it already says
// what it should), then runs `update-desktop-database <dir>` and
// `xdg-mime default <file> <type>` from the search path and waits for them.
// Their exit statuses are not looked at; not being able to start either is
// an error, as is a directory or file that cannot be written.
std::expected<void, std::string> register_scheme(const SchemeRegistration& registration);

// Of the arguments that parse as URLs with one of `schemes`, each in turn;
// the last one is the link the program was started with.
std::vector<std::string> scheme_links(std::span<const std::string> arguments,
                                      std::span<const std::string> schemes);

} // namespace webshell

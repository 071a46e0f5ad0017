#include "webshell/deep_link/desktop_entry.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <memory>

#include "base/gerror.hpp"
#include "process/run_and_wait.hpp"
#include "webshell/log/log.hpp"

namespace webshell {
namespace {

constexpr const char* k_group = "Desktop Entry";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string string_or_empty(GKeyFile* file, const char* key) {
    gchar* value = g_key_file_get_string(file, k_group, key, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

bool lists(std::string_view entries, std::string_view wanted) {
    std::size_t start = 0;
    while (start <= entries.size()) {
        std::size_t end = std::min(entries.find(';', start), entries.size());
        if (entries.substr(start, end - start) == wanted) return true;
        start = end + 1;
    }
    return false;
}

std::string key_file_text(GKeyFile* file) {
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    std::string text(data, length);
    g_free(data);
    return text;
}

// The seven lines of a new entry; GKeyFile escapes the values as the
// format wants (a backslash doubled).
std::string new_entry(const std::string& product_name, const std::string& exec, const std::string& mime) {
    KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), k_group, "Type", "Application");
    g_key_file_set_string(file.get(), k_group, "Name", product_name.c_str());
    g_key_file_set_string(file.get(), k_group, "Exec", exec.c_str());
    g_key_file_set_string(file.get(), k_group, "Terminal", "false");
    g_key_file_set_string(file.get(), k_group, "MimeType", mime.c_str());
    g_key_file_set_string(file.get(), k_group, "NoDisplay", "true");
    return key_file_text(file.get());
}

// Adds the MIME type in front and points `Exec` at this program, keeping
// everything else; nullopt when nothing changed.
std::optional<std::string> merged(GKeyFile* file, const std::string& exec, const std::string& mime) {
    bool changed = false;
    const std::string types = string_or_empty(file, "MimeType");
    if (!lists(types, mime)) {
        g_key_file_set_string(file, k_group, "MimeType", fmt::format("{};{}", mime, types).c_str());
        changed = true;
    }
    if (string_or_empty(file, "Exec") != exec) {
        g_key_file_set_string(file, k_group, "Exec", exec.c_str());
        changed = true;
    }
    if (!changed) return std::nullopt;
    return key_file_text(file);
}

// The file's bytes; nullopt when there is none, or it is no regular file
// (GKeyFile reads only those).
std::optional<std::string> read_entry(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    gchar* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return std::nullopt;
    std::string text(data, length);
    g_free(data);
    return text;
}

// Written aside and renamed: a failed write never leaves half an entry.
std::expected<void, std::string> save(const std::filesystem::path& path, const std::string& text) {
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error))
        return std::unexpected(take_message(error));
    return {};
}

// True when `Exec`'s first word is the path itself, for readers that take
// it as it stands: nothing quoted, no `%` doubled.
bool read_as_written(std::string_view path) {
    return !needs_quoting(path) && path.find('%') == std::string_view::npos;
}

// What `Exec` names: the program, or the link to it when only the link's
// path is plain. The link is pointed anew at each start (the program may
// have moved); one no longer needed goes. A link that cannot be made
// leaves the quoted path, which desktops that follow the format still run.
std::filesystem::path launch_target(const SchemeRegistration& r) {
    namespace fs = std::filesystem;
    if (r.link_dir.empty()) return r.program;
    const fs::path link = r.link_dir / fmt::format("{}-handler", r.scheme);
    std::error_code error;
    if (read_as_written(r.program.string()) || !read_as_written(link.string())) {
        if (fs::is_symlink(fs::symlink_status(link, error))) fs::remove(link, error);
        return r.program;
    }
    if (fs::read_symlink(link, error) == r.program) return link;
    const fs::path made = link.string() + ".new";
    fs::create_directories(r.link_dir, error);
    fs::remove(made, error);
    fs::create_symlink(r.program, made, error);
    if (!error) fs::rename(made, link, error);
    if (error) {
        log::write(log::Level::Warn, log::k_shell_target, "[deep-link] cannot link {} to {}: {}", link.string(),
                   r.program.string(), error.message());
        fs::remove(made, error);
        return r.program;
    }
    return link;
}

// Runs a desktop tool and waits; only a failure to start it counts.
std::expected<void, std::string> run_tool(const std::vector<std::string>& argv) {
    Finished finished = run_and_wait(argv);
    if (!finished.started) return std::unexpected(finished.error);
    for (std::string_view text : {finished.out, finished.error}) {
        while (text.ends_with('\n')) text.remove_suffix(1);
        if (!text.empty()) log::write(log::Level::Debug, log::k_shell_target, "[deep-link] {}: {}", argv[0], text);
    }
    return {};
}

} // namespace

bool needs_quoting(std::string_view path) {
    // The characters the desktop-entry format reserves in `Exec`.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    return path.empty() || path.find_first_of(reserved) != std::string_view::npos ||
           std::any_of(path.begin(), path.end(), [](char c) { return c >= 0 && c < ' '; });
}

std::string launch_command(std::string_view path) {
    const bool quoted = needs_quoting(path);
    std::string command = quoted ? "\"" : "";
    for (char c : path) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) command += '\\';
        if (c == '%') command += '%';
        command += c;
    }
    return command + (quoted ? "\" %u" : " %u");
}

std::optional<std::string> merged_entry(std::optional<std::string_view> existing,
                                        std::string_view product_name, std::string_view exec,
                                        std::string_view mime) {
    KeyFile file(g_key_file_new());
    if (!existing ||
        !g_key_file_load_from_data(
            file.get(), existing->data(), existing->size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr))
        return new_entry(std::string(product_name), std::string(exec), std::string(mime));
    // A file without the group is somebody else's: left as it is.
    if (!g_key_file_has_group(file.get(), k_group)) return std::nullopt;
    return merged(file.get(), std::string(exec), std::string(mime));
}

std::string handler_file_name(const std::filesystem::path& executable) {
    return executable.filename().string() + "-handler.desktop";
}

std::string scheme_mime_type(std::string_view scheme) {
    return fmt::format("x-scheme-handler/{}", scheme);
}

std::expected<void, std::string> register_scheme(const SchemeRegistration& r) {
    const std::string file_name = handler_file_name(r.executable);
    const std::string exec = launch_command(launch_target(r).string());
    const std::filesystem::path dir = r.data_dir / "applications";
    if (g_mkdir_with_parents(dir.c_str(), 0777) != 0)
        return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), g_strerror(errno)));
    const std::string mime = scheme_mime_type(r.scheme);
    const std::filesystem::path path = dir / file_name;

    if (auto text = merged_entry(read_entry(path), r.product_name, exec, mime))
        if (auto saved = save(path, *text); !saved)
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), saved.error()));

    if (auto ran = run_tool({"update-desktop-database", dir.string()}); !ran) return ran;
    return run_tool({"xdg-mime", "default", file_name, mime});
}

std::vector<std::string> scheme_links(std::span<const std::string> arguments, std::span<const std::string> schemes) {
    std::vector<std::string> links;
    for (const auto& argument : arguments) {
        GUri* uri = g_uri_parse(argument.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (uri == nullptr) continue;
        for (const auto& scheme : schemes) {
            if (g_ascii_strcasecmp(g_uri_get_scheme(uri), scheme.c_str()) != 0) continue;
            gchar* text = g_uri_to_string(uri);
            links.emplace_back(text);
            g_free(text);
            break;
        }
        g_uri_unref(uri);
    }
    return links;
}

} // namespace webshell

// The handler entry that a start finds in the user's applications folder
// (left by an earlier start, another version, or anyone), merged with the
// lines this program needs there.

#include "webshell/deep_link/desktop_entry.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "property.hpp"
#include "shell/config.hpp"

namespace {

using fuzz::check;

constexpr const char* k_group = "Desktop Entry";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// As the desktop and the next start read it; null when they cannot.
KeyFile parsed(std::string_view text) {
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_data(
            file.get(), text.data(), text.size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr))
        return nullptr;
    return file;
}

std::string string_of(GKeyFile* file, const char* group, const char* key, bool raw = false) {
    gchar* value = raw ? g_key_file_get_value(file, group, key, nullptr)
                       : g_key_file_get_string(file, group, key, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

std::vector<std::string> types_of(GKeyFile* file) {
    std::vector<std::string> types;
    gchar** list = g_strsplit(string_of(file, k_group, "MimeType").c_str(), ";", -1);
    for (gchar** type = list; *type != nullptr; ++type)
        if (**type != '\0') types.emplace_back(*type);
    g_strfreev(list);
    return types;
}

bool has(const std::vector<std::string>& types, std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// GLib drops the '\r' that ends a last line without '\n' when it writes
// the file again.
bool kept(const std::vector<std::string>& types, std::string type) {
    if (has(types, type)) return true;
    if (type.ends_with('\r')) type.pop_back();
    return type.empty() || has(types, type);
}

// Every value the file had, other than the two lines this program owns,
// as GLib keeps them when it writes the file again.
void check_kept(GKeyFile* existing, GKeyFile* after) {
    gsize length = 0;
    gchar* text = g_key_file_to_data(existing, &length, nullptr);
    const KeyFile rewritten = parsed(std::string_view(text, length));
    g_free(text);
    check(rewritten != nullptr, "GLib reads what it writes");
    GKeyFile* before = rewritten.get();
    gchar** groups = g_key_file_get_groups(before, nullptr);
    for (gchar** group = groups; *group != nullptr; ++group) {
        gchar** keys = g_key_file_get_keys(before, *group, nullptr, nullptr);
        for (gchar** key = keys; keys != nullptr && *key != nullptr; ++key) {
            const std::string_view name = *key;
            if (std::string_view(*group) == k_group && (name == "Exec" || name == "MimeType")) continue;
            check(g_key_file_has_key(after, *group, *key, nullptr) &&
                      string_of(before, *group, *key, true) == string_of(after, *group, *key, true),
                  "every other value is kept");
        }
        g_strfreev(keys);
    }
    g_strfreev(groups);
    for (const auto& type : types_of(existing)) check(kept(types_of(after), type), "every MIME type is kept");
}

void merge(std::string_view existing, const std::string& program) {
    const std::string exec = webshell::launch_command(program);
    const std::string mime = webshell::scheme_mime_type(palavero::k_url_scheme);
    const auto merged = webshell::merged_entry(existing, palavero::k_product_name, exec, mime);
    const KeyFile before = parsed(existing);
    const bool ours = before && g_key_file_has_group(before.get(), k_group);
    if (!merged) {
        check(before != nullptr, "a file that cannot be read is replaced");
        if (ours)
            check(string_of(before.get(), k_group, "Exec") == exec && has(types_of(before.get()), mime),
                  "an entry is left only when it already says what it should");
        return;
    }
    check(!before || ours, "somebody else's file is left alone");

    const KeyFile after = parsed(*merged);
    check(after != nullptr, "the entry written can be read");
    check(string_of(after.get(), k_group, "Exec") == exec, "the entry starts this program");
    check(has(types_of(after.get()), mime), "the entry handles the scheme");
    check(!webshell::merged_entry(*merged, palavero::k_product_name, exec, mime),
          "the next start writes nothing");
    if (ours)
        check_kept(before.get(), after.get());
    else
        check(string_of(after.get(), k_group, "Name") == palavero::k_product_name,
              "a new entry has the program's name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view existing = fuzz::text_of(data, size);
    merge(existing, "/usr/lib/palavero/palavero");
    // A path that must be quoted and escaped (an AppImage anywhere).
    merge(existing, "/home/a b/say \"hi\"/$HOME/back\\slash/100%/Palavero.AppImage");
    return 0;
}

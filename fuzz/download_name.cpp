// The name a page suggests for a download (its Content-Disposition or the
// last part of its address), made into the name of a file of its own in
// the download folder, numbered when that name is taken.

#include <glib.h>

#include <cstdint>
#include <set>
#include <string>

#include "property.hpp"
#include "webshell/web/download_file.hpp"

namespace {

using fuzz::check;

// Shows as something other than what it is, or breaks the line it is on.
bool is_control_or_direction(gunichar c) {
    return g_unichar_iscntrl(c) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

void check_file_name(std::string_view name) {
    check(!name.empty() && name != "." && name != "..", "a name names a file");
    check(name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos,
          "a name is one part of a path");
    check(name.find('\\') == std::string_view::npos, "a name has no backslash");
    check(name.size() <= webshell::k_max_file_name, "a name fits a file system's limit");
    check(fuzz::valid_utf8(name), "a name is UTF-8");
    check(!name.starts_with('.') && !name.starts_with(' '), "a name is not hidden");
    for (const char* at = name.data(); at < name.data() + name.size(); at = g_utf8_next_char(at))
        check(!is_control_or_direction(g_utf8_get_char(at)), "a name shows as what it is");
    const gunichar last = g_utf8_get_char(g_utf8_find_prev_char(name.data(), name.data() + name.size()));
    check(!g_unichar_isspace(last), "a name does not end in white space");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string safe = webshell::safe_file_name(fuzz::text_of(data, size));
    check_file_name(safe);
    check(webshell::safe_file_name(safe) == safe, "a safe name stays as it is");

    check(webshell::numbered_name(safe, 0) == safe, "the first name tried is the name itself");
    // A name that already ends in " (2)" may come again as the second
    // numbered one; the numbered ones differ from each other.
    std::set<std::string> numbered;
    for (const std::uint32_t n : {1u, 2u, 9u, 10u, 99u, 100u, 9999u, 4294967295u}) {
        const std::string name = webshell::numbered_name(safe, n);
        check_file_name(name);
        check(numbered.insert(name).second, "each number gives another name");
    }
    return 0;
}

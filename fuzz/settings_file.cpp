// The per-user settings file as the program finds it at a start (its own,
// an older version's, or one edited by hand): read, the lesson window's
// zoom taken from it, a new level kept and the file written back.

#include "webshell/web/settings_file.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "property.hpp"
#include "shell/config.hpp"
#include "webshell/web/zoom_steps.hpp"

namespace {

using fuzz::check;
using nlohmann::json;
namespace fs = std::filesystem;

// A folder of this run's own, removed at its end; in memory where there is
// such a file system, as GLib's writes wait for the disk.
class Folder {
public:
    Folder() {
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/palavero-fuzz-XXXXXX";
        check(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        m_path = pattern;
    }
    ~Folder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

const fs::path& settings_file() {
    static const Folder folder;
    static const fs::path file = webshell::settings_path(folder.path(), palavero::k_identifier);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& file = settings_file();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    const std::string label(palavero::k_main_window);

    const auto settings = webshell::read_settings(file);
    std::optional<double> kept;
    if (settings) {
        check(settings->is_object(), "settings are an object");
        if (const auto zoom = webshell::kept_zoom(*settings, label); zoom && *zoom) {
            kept = **zoom;
            check(webshell::valid_zoom(*kept), "a kept level is one the zoom keys could leave");
        }
    }

    // As the zoom keys leave it: a step up from what was kept.
    const double level = webshell::zoomed(kept.value_or(1.0), webshell::ZoomChange::In);
    const json before = settings.value_or(json::object());
    const json written = webshell::with_zoom(before, label, level);
    check(webshell::write_settings(file, written).has_value(), "the settings can be written");

    const auto again = webshell::read_settings(file);
    check(again.has_value() && *again == written, "the settings read back as written");
    const auto zoom = webshell::kept_zoom(*again, label);
    check(zoom && *zoom == level, "the new level is kept");
    for (const auto& [key, value] : before.items()) {
        if (key != "zoom") check(again->contains(key) && again->at(key) == value, "other settings are kept");
    }
    if (const auto old = before.find("zoom"); old != before.end() && old->is_object())
        for (const auto& [other, value] : old->items())
            if (other != label)
                check(again->at("zoom").contains(other) && again->at("zoom").at(other) == value,
                      "other windows' levels are kept");
    return 0;
}

/*
 * Reads and writes a program's JSON settings file, which holds each window's kept zoom level.
 * read_settings turns a missing file into an empty object and every other problem into a message.
 * write_settings creates the directory and writes the whole text. kept_zoom reads the level under
 * "zoom" and the label, and with_zoom sets it, so a caller reads, changes the level and writes
 * back.
 */
#include "webshell/web/settings_file.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/gerror.hpp"
#include "webshell/bridge/bridge_message.hpp"
#include "webshell/web/zoom_steps.hpp"

namespace webshell {
namespace {

// Ours holds a few numbers; anything much larger is not ours.
constexpr std::uintmax_t k_max_bytes = 64 * 1024;
// Counted by nested_deeper_than on the raw text, before any parsing.
constexpr std::size_t k_max_depth = 16;

} // namespace

std::filesystem::path settings_path(const std::filesystem::path& data_dir, std::string_view identifier) {
    return data_dir / identifier / "settings.json";
}

std::expected<nlohmann::json, std::string> read_settings(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // Having no file yet is not an error: it reads as an empty object, so the first start has no
    // kept levels.
    if (error == std::errc::no_such_file_or_directory) return nlohmann::json::object();
    if (error) return std::unexpected(error.message());
    // The size on disk is checked before anything is read, so an oversized file is never loaded
    // into memory.
    if (size > k_max_bytes) return std::unexpected(fmt::format("larger than {} bytes", k_max_bytes));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("it cannot be opened");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = std::move(text).str();
    // Depth is checked on the raw text, so a deeply nested file is turned away before the parser
    // sees it.
    if (nested_deeper_than(content, k_max_depth))
        return std::unexpected(fmt::format("nested more than {} levels deep", k_max_depth));
    // With exceptions off, bad JSON gives a discarded value instead of throwing; the next line
    // turns it into a message.
    auto settings = nlohmann::json::parse(content, nullptr, false);
    if (settings.is_discarded()) return std::unexpected("not JSON");
    if (!settings.is_object()) return std::unexpected("not a JSON object");
    return settings;
}

std::expected<void, std::string> write_settings(const std::filesystem::path& file,
                                                const nlohmann::json& settings) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(
            fmt::format("cannot make {}: {}", file.parent_path().string(), error.message()));
    // The whole object is dumped on one line, with a final newline.
    const std::string text = settings.dump() + "\n";
    GError* gerror = nullptr;
    // GLib writes it under a name of its own beside the file, then renames it over.
    if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), &gerror))
        return std::unexpected(take_message(gerror));
    return {};
}

std::expected<std::optional<double>, std::string> kept_zoom(const nlohmann::json& settings,
                                                            std::string_view label) {
    auto zoom = settings.find("zoom");
    // A missing "zoom" object or a missing label means no kept level, not an error; only a value
    // that is present but wrong is reported.
    if (zoom == settings.end()) return std::nullopt;
    if (!zoom->is_object()) return std::unexpected("\"zoom\" is not an object");
    auto level = zoom->find(label);
    if (level == zoom->end()) return std::nullopt;
    // The level must be a number within the first and last zoom steps; get<double> is only reached
    // once is_number holds.
    if (!level->is_number() || !valid_zoom(level->get<double>()))
        return std::unexpected(fmt::format("the zoom of {} is not a level from {} to {}: {}", label,
                                           k_zoom_steps.front(), k_zoom_steps.back(), level->dump()));
    return level->get<double>();
}

nlohmann::json with_zoom(nlohmann::json settings, std::string_view label, double level) {
    // Anything that is not an object is dropped, both at the top level and under "zoom", so the
    // result is always an object holding the new level.
    if (!settings.is_object()) settings = nlohmann::json::object();
    auto& zoom = settings["zoom"];
    if (!zoom.is_object()) zoom = nlohmann::json::object();
    zoom[std::string(label)] = level;
    return settings;
}

} // namespace webshell

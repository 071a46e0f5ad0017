#pragma once
// The shell's small per-user settings file, a JSON object such as
// {"zoom": {"main": 1.1}}. Keys it does not know are kept as they are.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

// "settings.json" in the program's own per-user data folder.
std::filesystem::path settings_path(const std::filesystem::path& data_dir, std::string_view identifier);

// A missing file holds no settings; one that cannot be read, or is not a
// JSON object, gives the reason.
std::expected<nlohmann::json, std::string> read_settings(const std::filesystem::path& file);

// Written beside the file under a name of its own and renamed over it, so
// a reader, or another instance writing at the same time, sees one whole
// file or the other, never a part. Makes the folder if need be.
std::expected<void, std::string> write_settings(const std::filesystem::path& file,
                                                const nlohmann::json& settings);

// The zoom level kept for a window: nullopt when none is, the reason when
// what is kept is not a level.
std::expected<std::optional<double>, std::string> kept_zoom(const nlohmann::json& settings,
                                                            std::string_view label);
// The settings with this window's level kept (over whatever was there).
nlohmann::json with_zoom(nlohmann::json settings, std::string_view label, double level);

} // namespace webshell

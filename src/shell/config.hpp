#pragma once
// The program's static configuration: identity, the window list, bundle
// settings, the services' sections and the grants.

#include <span>
#include <string_view>

#include "webshell/app/config.hpp"
#include "webshell/bridge/assets.hpp"

namespace palavero {

inline constexpr std::string_view k_product_name = "Palavero";
inline constexpr std::string_view k_identifier = "com.palavero.desktop";
inline constexpr std::string_view k_version = "0.1.7";
inline constexpr std::string_view k_main_window = "main";
// Links "palavero:..." start the program.
inline constexpr std::string_view k_url_scheme = "palavero";
inline constexpr std::string_view k_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/618.3.7 (KHTML, like Gecko) "
    "Version/17.4 Safari/618.3.7 PalaveroDesktop/1.0";
inline constexpr std::string_view k_update_manifest_path = "/palavero-releases/desktop/updater.json";
// A lesson page with its video and whiteboard stays well under a tenth of
// this; a page past it is running away and is ended before it takes the
// memory of an ordinary 8 GiB desktop.
inline constexpr unsigned k_web_process_memory_limit_mb = 2048;

webshell::Config make_config();

// The splash page, compressed when the program is built.
std::span<const webshell::Asset> embedded_assets();

} // namespace palavero

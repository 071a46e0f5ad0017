/*
 * Builds the program's log settings: a product-named file in a logs folder under the user data
 * directory, capped at 40000 bytes, recording every level.
 */
#include "integrations/log_settings.hpp"

#include "shell/config.hpp"
#include "webshell/base/paths.hpp"

namespace palavero {

webshell::LogSettings log_settings() {
    webshell::LogSettings settings;
    settings.directory = webshell::user_data_dir() / k_identifier / "logs";
    settings.file_name = std::string(k_product_name) + ".log";
    settings.max_file_bytes = 40000;
    settings.max_level = webshell::log::Level::Trace;
    return settings;
}

} // namespace palavero

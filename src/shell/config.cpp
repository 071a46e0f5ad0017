/*
 * Builds the program's fixed configuration for the webshell library: identity, a single main
 * window, bundle files, the settings sections of the deep-link and updater services, per-window
 * grants and web view options. make_config assembles it from the header's constants and the build
 * information, and the helpers below supply the window and the grant list.
 */
#include "shell/config.hpp"

#include <fmt/format.h>

#include "build_info.hpp"
#include "commands/overlay_geometry.hpp"

namespace palavero {
namespace {

using webshell::Grant;

// Loopback pages on either name with the wildcard port: the same two hosts that the media policy
// accepts for camera access.
const std::vector<std::string> k_remote_origins = {"http://127.0.0.1:*", "http://localhost:*"};

// Three grants. The main window gets one with no remote origins, whose list adds spawner-execute,
// updater and deep-link, and a shorter one for the loopback origins; the three annotation windows
// share one for the loopback origins.
std::vector<Grant> grants() {
    const std::vector<std::string> annotation_windows = {"annotate", "annotate-bar", "annotate-tools"};
    const std::string main(k_main_window);
    return {
        {{main},
         true,
         {},
         {"default", "event", "main-window", "spawner-open", "spawner-execute", "updater", "deep-link"}},
        {{main}, false, k_remote_origins, {"default", "event", "main-window", "spawner-open"}},
        {annotation_windows, true, k_remote_origins, {"default", "event", "annotation-window"}},
    };
}

webshell::WindowConfig main_window() {
    webshell::WindowConfig window;
    window.label = k_main_window;
    window.url = "/";
    window.title = k_product_name;
    window.user_agent = std::string(k_user_agent);
    window.size = {1280, 800};
    window.min_size = webshell::Size{1024, 640};
    return window; // everything else: the shell's defaults
}

} // namespace

webshell::Config make_config() {
    webshell::Config config;
    config.identity = {std::string(k_product_name), std::string(k_identifier), std::string(k_version)};
    config.windows = {main_window()};
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.bundle.external_bins = {"binaries/node"};
    config.bundle.dev_url = "http://localhost:3000/";
    config.bundle.page_dir = "../dist";
    // The updater endpoint is https, then the release host, then the manifest path from the
    // header.
    config.services = {
        {"deep-link", {{"desktop", {{"schemes", {std::string(k_url_scheme)}}}}, {"mobile", nlohmann::json::array()}}},
        {"updater",
         {{"endpoints", {fmt::format("https://{}{}", build_info::k_release_host, k_update_manifest_path)}},
          {"pubkey", build_info::k_updater_pubkey},
          {"installer", build_info::k_update_installer}}},
    };
    config.grants = grants();
    config.open_web = {
        .scoped_navigation = true,
        .downloads = true,
        .crashed_page = "/#stopped",
        .zoom_keys = true,
        .remembered_zoom = {main_window().label},
        .spell_checking = true,
        // Students type in both languages of their lessons.
        .spelling_languages = {"en_US", "ru_RU"},
    };
    // The lesson, then the overlay's bar and tools strip; never the canvas.
    config.pane_cycle = {std::string(k_main_window), std::string(commands::k_bar_label),
                         std::string(commands::k_tools_label)};
    config.web_process = {.sandbox = true, .memory_limit_mb = k_web_process_memory_limit_mb};
    return config;
}

} // namespace palavero

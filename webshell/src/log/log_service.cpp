/*
 * Wraps logger setup as the service named "log": its init installs a logger built from the stored
 * settings, then routes GLib's log records into it, and returns the install error unchanged if
 * that first step fails.
 */
#include "webshell/log/log_service.hpp"

namespace webshell {
namespace {

class LogService final : public Service {
public:
    explicit LogService(LogSettings settings) : m_settings(std::move(settings)) {}
    std::string_view name() const override { return "log"; }
    std::expected<void, std::string> init(const AppHandle&, const nlohmann::json*) override {
        if (auto installed = install_logger(m_settings); !installed) return installed;
        route_glib_log();
        return {};
    }

private:
    LogSettings m_settings;
};

} // namespace

std::unique_ptr<Service> make_log_service(LogSettings settings) {
    return std::make_unique<LogService>(std::move(settings));
}

} // namespace webshell

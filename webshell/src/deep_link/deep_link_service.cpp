/*
 * Reads the desktop link schemes from a config section, picks out the launch arguments that are
 * links in those schemes, and answers the pages' request for the latest one. The service's init
 * parses the section, hands a shared DeepLinks record to the app, and records and emits each
 * matching argument; the get_current command reads that record under its mutex.
 * register_deep_link_schemes later finds the same record through app.state and registers each
 * scheme with the desktop, doing nothing when no record was handed over.
 */
#include "webshell/deep_link/deep_link_service.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <vector>

#include "webshell/base/paths.hpp"
#include "webshell/deep_link/desktop_entry.hpp"

namespace webshell {
namespace {

using nlohmann::json;

constexpr std::string_view k_new_url_event = "deep-link://new-url";
constexpr std::string_view k_get_current = "deep-link|get_current";

struct DeepLinks {
    std::vector<std::string> schemes;
    std::mutex mutex;
    std::optional<std::vector<std::string>> current; // set at start only
};

// A missing "desktop" key yields an empty list rather than an error; otherwise the first
// non-string entry fails the whole section. For example, {"desktop":{"schemes":["myapp"]}} gives
// ["myapp"] and {} gives [].
std::expected<std::vector<std::string>, std::string> desktop_schemes(const json& section) {
    if (!section.is_object()) return std::unexpected(std::string("the section is not an object"));
    auto desktop = section.find("desktop");
    if (desktop == section.end()) return std::vector<std::string>{};
    auto schemes = desktop->find("schemes");
    if (!desktop->is_object() || schemes == desktop->end() || !schemes->is_array())
        return std::unexpected(std::string("\"desktop\" needs a list \"schemes\""));
    std::vector<std::string> names;
    for (const auto& scheme : *schemes) {
        if (!scheme.is_string()) return std::unexpected(std::string("a scheme is not a text"));
        names.push_back(scheme.get<std::string>());
    }
    return names;
}

class DeepLinkService final : public Service {
public:
    std::string_view name() const override { return "deep-link"; }

    std::expected<void, std::string> init(const AppHandle& app, const json* section) override {
        // With no section the record is never handed to the app, so register_deep_link_schemes
        // finds nothing and get_current answers null.
        if (section == nullptr) return {};
        auto schemes = desktop_schemes(*section);
        if (!schemes) return std::unexpected(schemes.error());
        m_links->schemes = std::move(*schemes);
        app.manage(m_links);
        // Before any page exists: the event reaches nobody, the link stays readable.
        for (auto& link : scheme_links(app.launch().arguments, m_links->schemes)) {
            std::vector<std::string> current{std::move(link)};
            {
                std::lock_guard lock(m_links->mutex);
                m_links->current = current;
            }
            // Emitted after the lock is released.
            app.emit(std::string(k_new_url_event), json(current));
        }
        return {};
    }

    std::vector<CommandSet> command_sets() const override { return {{"deep-link", {std::string(k_get_current)}}}; }

    std::vector<ShellCommand> commands() const override {
        // The lambda holds its own shared_ptr, so the record outlives the service object if the
        // command does.
        auto links = m_links;
        return {{std::string(k_get_current), [links](const AppHandle&, const Invocation&) -> Reply {
                     std::lock_guard lock(links->mutex);
                     return links->current ? json(*links->current) : json(nullptr);
                 }}};
    }

private:
    // Created with the service, so commands() always has a record to capture, even when init
    // returns early.
    std::shared_ptr<DeepLinks> m_links = std::make_shared<DeepLinks>();
};

} // namespace

std::unique_ptr<Service> make_deep_link_service() {
    return std::make_unique<DeepLinkService>();
}

std::expected<void, std::string> register_deep_link_schemes(const AppHandle& app) {
    auto links = app.state<DeepLinks>();
    if (!links) return {};
    // An empty product name falls back to the executable's file name.
    const std::string product = app.config().identity.product_name;
    for (const auto& scheme : links->schemes) {
        SchemeRegistration registration{scheme,
                                        product.empty() ? app.launch().executable.filename().string() : product,
                                        app.launch().executable, app.launch().program, user_data_dir(),
                                        user_data_dir() / app.config().identity.identifier};
        // Stops at the first scheme that fails; schemes registered before it stay registered.
        if (auto registered = register_scheme(registration); !registered) return registered;
    }
    return {};
}

} // namespace webshell

// Spell checking in editable fields, in the languages the machine has
// dictionaries for. WebKit checks through Enchant, so Enchant is asked.
// The dictionaries cost about 25 MiB and 200 ms to load (Russian most of
// it), so they are loaded when the user first presses a key in one of the
// windows, not at start: a lesson without typing never needs them.

#include "web/spelling.hpp"

#include <enchant.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>
#include <vector>

#include "base/gobject.hpp"
#include "webshell/log/log.hpp"
#include "webshell/web/spelling_languages.hpp"

namespace webshell {
namespace {

void load_spelling(const Spelling& spelling) {
    std::vector<std::string> locale_names;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name)
        locale_names.emplace_back(*name);
    EnchantBroker* broker = enchant_broker_init();
    // A language without a dictionary is left out: WebKit would only warn.
    const auto languages = spelling_languages(locale_names, spelling.languages, [&](const std::string& tag) {
        return broker != nullptr && enchant_broker_dict_exists(broker, tag.c_str()) != 0;
    });
    if (broker != nullptr) enchant_broker_free(broker);
    if (languages.empty()) {
        log::write(
            log::Level::Info, log::k_shell_target,
            "[spelling] no dictionary installed for the user's languages nor for {}: no spell checking",
            fmt::join(spelling.languages, ", "));
        return;
    }
    std::vector<const char*> tags;
    for (const auto& tag : languages) tags.push_back(tag.c_str());
    tags.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(spelling.context, tags.data());
    webkit_web_context_set_spell_checking_enabled(spelling.context, TRUE);
    log::write(log::Level::Info, log::k_shell_target, "[spelling] checking {}", fmt::join(languages, ", "));
}

// Before WebKit sees the key, so the key that asks is checked too.
gboolean on_first_key(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto& spelling = *static_cast<Spelling*>(data);
    if (std::exchange(spelling.loaded, true)) return FALSE;
    try {
        load_spelling(spelling);
    } catch (const std::exception& e) {
        log::write(log::Level::Error, log::k_shell_target, "[spelling] could not be set up: {}", e.what());
    }
    return FALSE;
}

} // namespace

void attach_spelling(Spelling& spelling, Window& window) {
    if (!spelling.loaded)
        window.keep(connect(window.gtk(), "key-press-event", G_CALLBACK(on_first_key), &spelling));
}

} // namespace webshell

/*
 * Picks the languages to spell-check in. It takes the locale names, cut down to tags, followed by
 * the extra languages in that order. It keeps each tag that has a dictionary.
 */
#include "webshell/web/spelling_languages.hpp"

#include <algorithm>

namespace webshell {
namespace {

// "de_DE.UTF-8@euro" -> "de_DE".
std::string tag_of(std::string_view locale) {
    return std::string(locale.substr(0, locale.find_first_of(".@")));
}

std::string_view language_of(std::string_view tag) {
    // Splits at the first underscore or hyphen: "de_DE" and "de-DE" give "de", and "de" stays
    // "de".
    return tag.substr(0, tag.find_first_of("_-"));
}

} // namespace

std::vector<std::string> spelling_languages(std::span<const std::string> locale_names,
                                            std::span<const std::string> extra,
                                            const std::function<bool(const std::string&)>& has_dictionary) {
    std::vector<std::string> wanted;
    for (const auto& name : locale_names) wanted.push_back(tag_of(name));
    wanted.insert(wanted.end(), extra.begin(), extra.end());

    std::vector<std::string> kept;
    std::vector<std::string> tried;
    for (const auto& tag : wanted) {
        // Empty, C and POSIX tags name no language, and a tag seen before is not asked about
        // twice.
        if (tag.empty() || tag == "C" || tag == "POSIX" || std::ranges::find(tried, tag) != tried.end())
            continue;
        tried.push_back(tag);
        const bool bare = language_of(tag).size() == tag.size();
        // A bare language is skipped when a regional one for it is already kept: with "de_DE"
        // kept, "de" is left out, but "de" followed by "de_DE" keeps both.
        if (bare && std::ranges::any_of(kept, [&](const auto& other) { return language_of(other) == tag; }))
            continue;
        if (has_dictionary(tag)) kept.push_back(tag);
    }
    return kept;
}

} // namespace webshell

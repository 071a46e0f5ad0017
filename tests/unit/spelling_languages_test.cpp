/*
 * Checks webshell::spelling_languages against a table of locale name lists. Each case gives the
 * names, the dictionaries reported as installed, the tags expected back and, when not empty, the
 * exact tags the installed-check callback must be asked for, in order. The callback records every
 * tag it is handed and answers from the case's set, so the test sees both the result and the order
 * of the lookups.
 */
#include "webshell/web/spelling_languages.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using Tags = std::vector<std::string>;

TEST(SpellingLanguages, TheUsersLanguagesThenTheExtraOnesWhereADictionaryIsInstalled) {
    const Tags extra = {"en_US", "ru_RU"};
    const std::set<std::string> most = {"en_US", "ru_RU", "de_DE", "fr", "pt_BR"};
    struct Case {
        Tags locale_names; // as GLib gives them for LANG, LANGUAGE and so on
        std::set<std::string> installed;
        Tags expected;
        Tags asked;
    };
    // A region's dictionary is asked for first, and the bare language only when the region's is
    // missing. So de_DE stops at de_DE, while de_AT goes on to de, which the most set lacks,
    // leaving only the extras. A tag already kept, such as ru_RU for a Russian locale, is not
    // asked for again, and C or POSIX adds nothing but the extras.
    const Case cases[] = {
        {{"C.UTF-8", "C"}, most, {"en_US", "ru_RU"}, {"en_US", "ru_RU"}},
        {{"POSIX"}, most, {"en_US", "ru_RU"}, {"en_US", "ru_RU"}},
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C.UTF-8", "C"},
         most,
         {"de_DE", "en_US", "ru_RU"},
         {"de_DE", "en_US", "ru_RU"}},
        {{"de_DE.ISO-8859-15@euro", "de_DE@euro", "de_DE", "de", "C"}, most, {"de_DE", "en_US", "ru_RU"}, {}},
        // No dictionary for the region: the language's own, if any.
        {{"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"},
         most,
         {"en_US", "ru_RU"},
         {"de_AT", "de", "en_US", "ru_RU"}},
        {{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, most, {"fr", "en_US", "ru_RU"}, {}},
        // The user's language first, and once.
        {{"ru_RU.UTF-8", "ru_RU", "ru.UTF-8", "ru", "C"}, most, {"ru_RU", "en_US"}, {"ru_RU", "en_US"}},
        {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, most, {"en_US", "ru_RU"}, {"en_US", "ru_RU"}},
        // LANGUAGE lists several.
        {{"pt_BR", "pt", "de", "C"}, most, {"pt_BR", "en_US", "ru_RU"}, {"pt_BR", "de", "en_US", "ru_RU"}},
        // What is installed decides.
        {{"C.UTF-8", "C"}, {"ru_RU"}, {"ru_RU"}, {}},
        {{"de_DE.UTF-8", "de_DE", "de", "C"}, {"de_DE"}, {"de_DE"}, {}},
        {{"de_DE.UTF-8", "de_DE", "de", "C"}, {}, {}, {}},
        {{}, {}, {}, {"en_US", "ru_RU"}},
    };
    for (const Case& c : cases) {
        Tags asked;
        const auto kept = webshell::spelling_languages(c.locale_names, extra, [&](const std::string& tag) {
            asked.push_back(tag);
            return c.installed.contains(tag);
        });
        const std::string locale = c.locale_names.empty() ? "<none>" : c.locale_names.front();
        EXPECT_EQ(kept, c.expected) << locale;
        // An empty asked list means the order of lookups is not checked for that case. The last
        // case has no locale names and still expects exactly the two extras to be asked for.
        if (!c.asked.empty()) {
            EXPECT_EQ(asked, c.asked) << locale;
        }
    }
}

} // namespace

#pragma once
// Which languages to check the spelling of.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// The user's languages, from the locale names GLib gives (most wanted
// first, such as "de_DE.UTF-8", "de_DE", "de", "C"), then `extra`, each
// as a dictionary tag ("de_DE"), kept only where `has_dictionary` says one
// is installed. A bare language ("de") counts only when no tag of that
// language was kept before it. "C" and "POSIX" name no language.
std::vector<std::string> spelling_languages(std::span<const std::string> locale_names,
                                            std::span<const std::string> extra,
                                            const std::function<bool(const std::string&)>& has_dictionary);

} // namespace webshell

#pragma once
// Grants: which windows, for pages of which origins, may call which of the
// shell's and the services' command sets.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

struct CommandSet {
    std::string name;
    std::vector<std::string> commands;
};

struct Grant {
    std::vector<std::string> windows; // labels, matched exactly
    bool local = false;               // pages served from the internal scheme
    std::vector<std::string> remote;  // URL patterns such as "http://127.0.0.1:*"
    std::vector<std::string> sets;    // names of command sets
};

// `pattern` is "scheme://host" with an optional ":port" or ":*"; the URL's
// path, query and user information play no part.
bool url_matches(std::string_view url, std::string_view pattern);

// The internal page scheme; its pages, on this one host, are the local
// origin of the grants.
inline constexpr std::string_view k_local_scheme = "app";
inline constexpr std::string_view k_local_host = "localhost";

// A page of the internal scheme on its one host, without a port.
bool is_local_page(std::string_view url);

bool is_allowed(std::span<const Grant> grants, std::span<const CommandSet> sets, std::string_view command,
                std::string_view window, std::string_view page_url);

// Who may call the product's own commands, which act on the desktop: a
// window's committed top-level document (`page_url` empty otherwise) whose
// origin some grant of that window names, the internal pages included.
bool may_command_desktop(std::span<const Grant> grants, std::string_view window, std::string_view page_url);

} // namespace webshell

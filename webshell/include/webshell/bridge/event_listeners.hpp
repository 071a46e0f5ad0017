#pragma once
// Which events each window's page listens for.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace webshell {

// By window label; a page's listeners go with its document. GTK thread only.
class EventListeners {
public:
    void add(std::string_view label, std::string event, long long id);
    void remove(std::string_view label, const std::string& event, long long id);
    // The window's document is gone (replaced, or the window closed).
    void erase(std::string_view label);
    bool listens(std::string_view label, std::string_view event) const;

private:
    std::map<std::string, std::set<std::pair<std::string, long long>>, std::less<>> m_listeners;
};

} // namespace webshell

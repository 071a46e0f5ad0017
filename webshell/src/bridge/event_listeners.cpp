/*
 * Records, for each window label, the events its page listens for and under which ids. Listeners
 * are added and removed singly by event and id, and erase drops all of them for a window at once.
 * listens answers whether any id remains for an event.
 */
#include "webshell/bridge/event_listeners.hpp"

namespace webshell {

void EventListeners::add(std::string_view label, std::string event, long long id) {
    auto found = m_listeners.find(label);
    if (found == m_listeners.end())
        found = m_listeners.emplace(std::string(label), decltype(found->second){}).first;
    found->second.emplace(std::move(event), id);
}

void EventListeners::remove(std::string_view label, const std::string& event, long long id) {
    auto found = m_listeners.find(label);
    if (found != m_listeners.end()) found->second.erase({event, id});
}

void EventListeners::erase(std::string_view label) {
    auto found = m_listeners.find(label);
    if (found != m_listeners.end()) m_listeners.erase(found);
}

bool EventListeners::listens(std::string_view label, std::string_view event) const {
    auto found = m_listeners.find(label);
    if (found == m_listeners.end()) return false;
    // Linear scan over the window's entries.
    for (const auto& entry : found->second)
        if (entry.first == event) return true;
    return false;
}

} // namespace webshell

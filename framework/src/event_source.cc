#include "framework/event_source.h"

void CEventSourceBase::Advise(ISink* sink, std::int32_t cookie) {
    if (sink == nullptr) return;
    // Through the interface, so that a class overriding Unadvise sees the replacement too.
    static_cast<IEventSource*>(this)->Unadvise(sink);
    m_listeners.emplace(sink, cookie);
}

std::int32_t CEventSourceBase::Unadvise(ISink* sink) {
    if (sink == nullptr) return 0;
    return m_listeners.erase(sink) != 0 ? 1 : 0;
}

std::vector<ISink*> CEventSourceBase::Snapshot() const {
    std::vector<ISink*> sinks;
    sinks.reserve(m_listeners.size());
    for (const auto& entry : m_listeners) sinks.push_back(entry.first);
    return sinks;
}

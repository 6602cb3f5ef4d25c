/*
 * Keeps one process-wide record of the factory module's services: a bounded, numbered log of
 * observations and the lists of live log and configuration-store instances, all behind one mutex.
 * Components report through Record, AddLive, RemoveLive and SetLastInitialized, and the control
 * interface reads through the count, get and match calls. ConfigKeyMatches calls the last
 * initialised store under that mutex, and RemoveLive clears it under the same mutex, which keeps
 * the call off a store that has left the list.
 */
#include "service_observer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "config_store_component.h"
#include "plat/ids.h"

CServiceObserver& CServiceObserver::Instance() {
    alignas(CServiceObserver) static unsigned char storage[sizeof(CServiceObserver)];
    // Placement new into the static buffer. No destructor ever runs for it, so it is still there
    // while other statics end at unload.
    static CServiceObserver* const instance = new (storage) CServiceObserver();
    return *instance;
}

VabFactServiceObservation CServiceObserver::NewObservation(VabFactServiceEvent event) {
    VabFactServiceObservation observation;
    // Zeroing the whole record, padding included, leaves sequence at 0 until Record numbers it.
    std::memset(&observation, 0, sizeof(observation));
    observation.event = event;
    observation.threadId = plat::GetCurrentThreadId();
    return observation;
}

void CServiceObserver::Record(const VabFactServiceObservation& observation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    VabFactServiceObservation kept = observation;
    // Numbered under the lock, so numbers rise in log order from 1. ClearObservations does not
    // reset them.
    kept.sequence = m_nextSequence++;
    m_log.Push(kept);
}

std::int32_t CServiceObserver::GetObservationCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::int32_t>(m_log.Size());
}

std::int32_t CServiceObserver::GetObservation(std::int32_t index,
                                              VabFactServiceObservation* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative index is refused before the cast, which would turn it into a huge unsigned one.
    return index >= 0 && m_log.Get(static_cast<std::size_t>(index), out) ? 1 : 0;
}

void CServiceObserver::ClearObservations() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.Clear();
}

// Any id other than CID_LOG lands in the store list.
void CServiceObserver::AddLive(ComponentId id, IComponent* component) {
    std::lock_guard<std::mutex> lock(m_mutex);
    (id == CID_LOG ? m_liveLogs : m_liveStores).push_back(component);
}

void CServiceObserver::RemoveLive(ComponentId id, IComponent* component) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<IComponent*>& live = id == CID_LOG ? m_liveLogs : m_liveStores;
    // Erase-remove drops every copy of the pointer, not just the first.
    live.erase(std::remove(live.begin(), live.end(), component), live.end());
    // Converting through IConfigStore yields the IComponent pointer the store is known by, so the
    // leaving store is recognised and ConfigKeyMatches can no longer reach it.
    if (id == CID_CONFIG_STORE &&
        static_cast<IComponent*>(static_cast<IConfigStore*>(m_pLastInitialized)) == component) {
        m_pLastInitialized = nullptr;
    }
}

std::int32_t CServiceObserver::GetLiveCount(ComponentId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any other id counts 0.
    if (id == CID_LOG) return static_cast<std::int32_t>(m_liveLogs.size());
    if (id == CID_CONFIG_STORE) return static_cast<std::int32_t>(m_liveStores.size());
    return 0;
}

void CServiceObserver::SetLastInitialized(CConfigStore* store) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pLastInitialized = store;
}

std::int32_t CServiceObserver::ConfigKeyMatches(const char* key, std::int32_t length) {
    // The store cannot end meanwhile: its release waits here to leave the live list.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pLastInitialized == nullptr) return 0;
    return m_pLastInitialized->KeyEquals(key, length) ? 1 : 0;
}

void CServiceObserver::ShutDown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.Free();
    // Swapping with an empty vector releases the storage, which clear would keep.
    std::vector<IComponent*>().swap(m_liveLogs);
    std::vector<IComponent*>().swap(m_liveStores);
    m_pLastInitialized = nullptr;
}

// Capacity must be at least 1, since the terminator is always written. With capacity 4, "hello"
// becomes "hel".
void CopyObservedText(char16_t* field, int capacity, const char16_t* text) {
    int i = 0;
    if (text != nullptr) {
        for (; i < capacity - 1 && text[i] != u'\0'; ++i) field[i] = text[i];
    }
    field[i] = u'\0';
}

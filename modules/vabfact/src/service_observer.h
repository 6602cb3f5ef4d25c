// CServiceObserver: the observation log and the live-instance lists behind the control
// interface of the factory module's services (vabfact/services.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/component.h"
#include "framework/ring_log.h"
#include "vabfact/services.h"

class CConfigStore;

class CServiceObserver {
public:
    // The module's observer: built on first use in static storage and never destroyed, so
    // components that end late still find it.
    static CServiceObserver& Instance();

    // A record of `event` with its sequence number, the calling thread and every other
    // field zero.
    static VabFactServiceObservation NewObservation(VabFactServiceEvent event);

    // Appends to the log, dropping the oldest record once kServiceLogCapacity are kept.
    void Record(const VabFactServiceObservation& observation);

    std::int32_t GetObservationCount();
    std::int32_t GetObservation(std::int32_t index, VabFactServiceObservation* out);
    void ClearObservations();

    // Live instances, for GetLiveCount and ConfigKeyMatches.
    void AddLive(ComponentId id, IComponent* component);
    void RemoveLive(ComponentId id, IComponent* component);
    std::int32_t GetLiveCount(ComponentId id);

    // The store that was initialised most recently (while it lives).
    void SetLastInitialized(CConfigStore* store);
    std::int32_t ConfigKeyMatches(const char* key, std::int32_t length);

    // At the module's unload: frees the log and the lists without calling any component.
    void ShutDown();

private:
    CServiceObserver() = default;

    std::mutex m_mutex;
    std::int32_t m_nextSequence = 1;
    TRingLog<VabFactServiceObservation> m_log{static_cast<std::size_t>(kServiceLogCapacity)};
    std::vector<IComponent*> m_liveLogs;
    std::vector<IComponent*> m_liveStores;
    CConfigStore* m_pLastInitialized = nullptr;
};

// Copies text into a fixed record field, cut to capacity - 1 characters; null gives "".
void CopyObservedText(char16_t* field, int capacity, const char16_t* text);

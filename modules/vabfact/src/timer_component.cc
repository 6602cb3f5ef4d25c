// The timer components 50, 51 and 795 over the platform's thread timers, the module-wide table
// that leads a thread timer's expiry back to its component, and the control interface.

#include "timer_component.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/ring_log.h"
#include "framework/timer_service.h"
#include "plat/clock.h"
#include "plat/ids.h"
#include "plat/timer.h"
#include "vabfact/timers.h"

namespace {

// What a thread timer's expiry is handed to.
class ITimerTarget {
public:
    virtual void OnExpiry(plat::UINT_PTR timerId) = 0;

protected:
    ~ITimerTarget() = default;
};

VabFactTimerObservation NewObservation(VabFactTimerEvent event, ComponentId id,
                                       const IComponent* component) {
    VabFactTimerObservation observation;
    std::memset(&observation, 0, sizeof(observation));
    observation.event = event;
    observation.componentId = id;
    observation.threadId = plat::GetCurrentThreadId();
    observation.tickCount = plat::GetTickCount();
    observation.component = reinterpret_cast<std::uintptr_t>(component);
    return observation;
}

// The running thread timers with their components, the live instances, the observation
// log and the injected failures. Built on first use in static storage and never destroyed,
// so components that end late still find it.
class CTimerRegistry {
public:
    static CTimerRegistry& Instance() {
        alignas(CTimerRegistry) static unsigned char storage[sizeof(CTimerRegistry)];
        static CTimerRegistry* const instance = new (storage) CTimerRegistry();
        return *instance;
    }

    void Register(plat::UINT_PTR timerId, ITimerTarget* target, ComponentId id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running[timerId] = Running{target, id};
    }
    void Unregister(plat::UINT_PTR timerId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.erase(timerId);
    }
    ITimerTarget* Find(plat::UINT_PTR timerId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_running.find(timerId);
        return it != m_running.end() ? it->second.target : nullptr;
    }
    std::int32_t RunningCount(ComponentId id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::int32_t>(std::count_if(
            m_running.begin(), m_running.end(),
            [id](const auto& entry) { return entry.second.id == id; }));
    }

    void AddLive(ComponentId id, IComponent* component) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.emplace_back(id, component);
    }
    void RemoveLive(ComponentId id, IComponent* component) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_live.begin(), m_live.end(), std::make_pair(id, component));
        if (it != m_live.end()) m_live.erase(it);
    }
    std::int32_t LiveCount(ComponentId id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::int32_t>(std::count_if(
            m_live.begin(), m_live.end(), [id](const auto& entry) { return entry.first == id; }));
    }

    void FailStarts(ComponentId id, std::int32_t times) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (times <= 0) {
            m_failStarts.erase(id);
        } else {
            m_failStarts[id] = times;
        }
    }
    // True when this start of a component of `id` is to be refused (and counts it).
    bool TakeStartFailure(ComponentId id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_failStarts.find(id);
        if (it == m_failStarts.end()) return false;
        if (--it->second <= 0) m_failStarts.erase(it);
        return true;
    }

    void Record(const VabFactTimerObservation& observation) {
        std::lock_guard<std::mutex> lock(m_mutex);
        VabFactTimerObservation kept = observation;
        kept.sequence = m_nextSequence++;
        m_log.Push(kept);
    }
    std::int32_t ObservationCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::int32_t>(m_log.Size());
    }
    std::int32_t Observation(std::int32_t index, VabFactTimerObservation* out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index >= 0 && m_log.Get(static_cast<std::size_t>(index), out) ? 1 : 0;
    }
    void ClearObservations() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.Clear();
    }

    // At the module's unload: the callbacks are about to go away, so every thread timer
    // still running is stopped (those of this thread; others cannot be reached) and
    // everything is freed without calling any component.
    void ShutDown() {
        std::map<plat::UINT_PTR, Running> running;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            running.swap(m_running);
            m_log.Free();
            std::vector<std::pair<ComponentId, IComponent*>>().swap(m_live);
            m_failStarts.clear();
        }
        for (const auto& entry : running) plat::KillTimer(0, entry.first);
    }

private:
    struct Running {
        ITimerTarget* target;
        ComponentId id;
    };

    CTimerRegistry() = default;

    std::mutex m_mutex;
    std::map<plat::UINT_PTR, Running> m_running;
    std::vector<std::pair<ComponentId, IComponent*>> m_live;
    std::map<ComponentId, std::int32_t> m_failStarts;
    TRingLog<VabFactTimerObservation> m_log{static_cast<std::size_t>(kTimerLogCapacity)};
    std::int32_t m_nextSequence = 1;
};

// Every thread timer of the module expires here, on the thread that set it.
void OnThreadTimer(plat::HWND, std::uint32_t, plat::UINT_PTR timerId, std::uint32_t) {
    ITimerTarget* target = CTimerRegistry::Instance().Find(timerId);
    if (target != nullptr) {
        target->OnExpiry(timerId);
        return;
    }
    // Its component was released on another thread, which could not stop it.
    plat::KillTimer(0, timerId);
    VabFactTimerObservation observation = NewObservation(kTimerStrayExpiry, 0, nullptr);
    observation.timerId = timerId;
    CTimerRegistry::Instance().Record(observation);
}

template <class TInterface, ComponentId kId, class TSink = ITimerSink>
class TTimerComponent : public TComponentImpl<TInterface, kId>, public ITimerTarget {
public:
    TTimerComponent() {
        CTimerRegistry::Instance().AddLive(kId, Self());
        CTimerRegistry::Instance().Record(NewObservation(kTimerCreated, kId, Self()));
    }

    ~TTimerComponent() override { Kill(); }

    std::int32_t Uninitialize() override {
        VabFactTimerObservation observation = NewObservation(kTimerReleased, kId, Self());
        observation.result = Kill() ? 1 : 0;
        m_pSink = nullptr;
        CTimerRegistry::Instance().RemoveLive(kId, Self());
        CTimerRegistry::Instance().Record(observation);
        return 0;
    }

    void OnExpiry(plat::UINT_PTR timerId) override {
        if (this->m_nInitialized == 0 || timerId != m_timerId || m_pSink == nullptr) return;
        // A release from inside the tick waits for the tick to return.
        CCallGuard guard(&this->m_nLockCount, &this->m_nInitialized, Self());
        TSink* const sink = m_pSink;
        const std::int32_t param = m_param;
        if constexpr (kId == CID_TIMER_OBJECT) Kill();  // it ticks once
        VabFactTimerObservation observation = NewObservation(kTimerTick, kId, Self());
        observation.param = param;
        observation.sink = reinterpret_cast<std::uintptr_t>(sink);
        observation.timerId = timerId;
        CTimerRegistry::Instance().Record(observation);
        sink->OnTimer(param);
        // Nothing of the sink, and nothing of this object but the guard, from here on.
    }

protected:
    std::int32_t Stop() {
        VABEL_GUARDED_CALL(0);
        const std::int32_t result = Kill() ? 1 : 0;
        VabFactTimerObservation observation = NewObservation(kTimerStop, kId, Self());
        observation.result = result;
        CTimerRegistry::Instance().Record(observation);
        return result;
    }

    std::int32_t Start(std::int32_t intervalMs, TSink* sink, std::int32_t param,
                       std::int32_t reserved1, std::int32_t reserved2) {
        VABEL_GUARDED_CALL(0);
        VabFactTimerObservation observation = NewObservation(kTimerStart, kId, Self());
        observation.interval = intervalMs;
        observation.param = param;
        observation.reserved1 = reserved1;
        observation.reserved2 = reserved2;
        observation.sink = reinterpret_cast<std::uintptr_t>(sink);
        if (sink != nullptr && intervalMs >= 0 &&
            !CTimerRegistry::Instance().TakeStartFailure(kId)) {
            // A fresh thread timer for every start: nothing of the earlier one can arrive.
            Kill();
            const plat::UINT_PTR timerId =
                plat::SetTimer(0, 0, static_cast<std::uint32_t>(intervalMs), &OnThreadTimer);
            if (timerId != 0) {
                m_timerId = timerId;
                m_pSink = sink;
                m_param = param;
                CTimerRegistry::Instance().Register(timerId, this, kId);
                observation.result = 1;
                observation.timerId = timerId;
            }
        }
        CTimerRegistry::Instance().Record(observation);
        return observation.result;
    }

private:
    IComponent* Self() { return static_cast<IComponent*>(this); }

    // Stops and forgets the running thread timer; true when there was one.
    bool Kill() {
        if (m_timerId == 0) return false;
        CTimerRegistry::Instance().Unregister(m_timerId);
        plat::KillTimer(0, m_timerId);  // fails on another thread: the expiry stops it then
        m_timerId = 0;
        return true;
    }

    plat::UINT_PTR m_timerId = 0;  // the running thread timer, 0 when stopped
    TSink* m_pSink = nullptr;
    std::int32_t m_param = 0;
};

class CTimerComponent final : public TTimerComponent<ITimerService, CID_TIMER> {
public:
    std::int32_t StartTimer(std::int32_t intervalMs, ITimerSink* sink, std::int32_t param,
                            std::int32_t reserved1, std::int32_t reserved2) override {
        return Start(intervalMs, sink, param, reserved1, reserved2);
    }
    std::int32_t StopTimer() override { return Stop(); }
};

class CTimerObjectComponent final
    : public TTimerComponent<ITimerObjectService, CID_TIMER_OBJECT> {
public:
    std::int32_t StartTimer(std::int32_t intervalMs, ITimerSink* sink, std::int32_t param,
                            std::int32_t reserved) override {
        return Start(intervalMs, sink, param, reserved, 0);
    }
    std::int32_t StopTimer() override { return Stop(); }
};

// The id given to SetTimer travels as the param of the others.
class CIntervalTimerComponent final
    : public TTimerComponent<IWatchTimer, CID_INTERVAL_TIMER, IIntervalTimerSink> {
public:
    std::int32_t WatchTimerSlot8() override { return 0; }
    std::int32_t SetTimer(std::int32_t intervalMs, std::int32_t id,
                          IIntervalTimerSink* sink) override {
        return Start(intervalMs, sink, id, 0, 0);
    }
    std::int32_t WatchTimerSlot10() override { return 0; }
    std::int32_t KillTimer() override { return Stop(); }
};

class CVabFactTimerControl final : public IVabFactTimerControl {
public:
    std::int32_t GetObservationCount() override {
        return CTimerRegistry::Instance().ObservationCount();
    }
    std::int32_t GetObservation(std::int32_t index, VabFactTimerObservation* out) override {
        return CTimerRegistry::Instance().Observation(index, out);
    }
    void ClearObservations() override { CTimerRegistry::Instance().ClearObservations(); }
    std::int32_t GetLiveCount(ComponentId id) override {
        return CTimerRegistry::Instance().LiveCount(id);
    }
    std::int32_t GetRunningCount(ComponentId id) override {
        return CTimerRegistry::Instance().RunningCount(id);
    }
    void FailStarts(ComponentId id, std::int32_t times) override {
        CTimerRegistry::Instance().FailStarts(id, times);
    }
};

// No state of its own, so it stays usable for the whole life of the module.
CVabFactTimerControl g_timerControl;

__attribute__((destructor)) void OnTimersUnload() {
    CTimerRegistry::Instance().ShutDown();
}

}  // namespace

IComponent* CreateTimerComponent() {
    return CreateComponentInstance<CTimerComponent>();
}

IComponent* CreateTimerObjectComponent() {
    return CreateComponentInstance<CTimerObjectComponent>();
}

IComponent* CreateIntervalTimerComponent() {
    return CreateComponentInstance<CIntervalTimerComponent>();
}

VABEL_EXPORT IVabFactTimerControl* VabFactTimerControl() {
    return &g_timerControl;
}

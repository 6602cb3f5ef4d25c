#include "framework/window_timer.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// System timer id -> the manager whose timer it is. Stands in for a per-manager procedure
// stub: the platform hands the callback only the system id.
struct RunningTimers {
    std::mutex mutex;
    std::map<plat::UINT_PTR, CTimerThunk*> owners;
};

RunningTimers& Running() {
    static RunningTimers* running = new RunningTimers;  // never destroyed: timers may outlive statics
    return *running;
}

void Enter(plat::UINT_PTR systemId, CTimerThunk* manager) {
    RunningTimers& running = Running();
    std::lock_guard<std::mutex> lock(running.mutex);
    running.owners[systemId] = manager;
}

void Leave(plat::UINT_PTR systemId) {
    RunningTimers& running = Running();
    std::lock_guard<std::mutex> lock(running.mutex);
    running.owners.erase(systemId);
}

CTimerThunk* Lookup(plat::UINT_PTR systemId) {
    RunningTimers& running = Running();
    std::lock_guard<std::mutex> lock(running.mutex);
    auto it = running.owners.find(systemId);
    return it == running.owners.end() ? nullptr : it->second;
}

}  // namespace

CTimerThunk::~CTimerThunk() {
    for (TimerRecord& record : m_records) Stop(record);
}

std::int32_t CTimerThunk::StartTimer(std::int32_t id, std::uint32_t elapse, Callback callback) {
    TimerRecord& record = FindOrCreate(id);
    Stop(record);
    plat::UINT_PTR systemId = plat::SetTimer(0, 0, elapse, &CTimerThunk::TimerProc);
    if (systemId == 0) return 0;
    record.systemId = systemId;
    record.callback = std::move(callback);
    Enter(systemId, this);
    return 1;
}

std::int32_t CTimerThunk::KillTimer(std::int32_t id) {
    Stop(FindOrCreate(id));
    return 0;
}

plat::UINT_PTR CTimerThunk::GetSystemTimerId(std::int32_t id) const {
    for (const TimerRecord& record : m_records) {
        if (record.id == id) return record.systemId;
    }
    return 0;
}

CTimerThunk::TimerRecord& CTimerThunk::FindOrCreate(std::int32_t id) {
    for (TimerRecord& record : m_records) {
        if (record.id == id) return record;
    }
    TimerRecord& record = m_records.emplace_back();
    record.id = id;
    return record;
}

void CTimerThunk::Stop(TimerRecord& record) {
    if (!record.callback) return;
    plat::KillTimer(0, record.systemId);
    Leave(record.systemId);
    record.systemId = 0;
    record.callback = nullptr;
}

void CTimerThunk::TimerProc(plat::HWND, std::uint32_t message, plat::UINT_PTR systemId,
                            std::uint32_t time) {
    if (CTimerThunk* manager = Lookup(systemId)) manager->Dispatch(message, systemId, time);
}

void CTimerThunk::Dispatch(std::uint32_t, plat::UINT_PTR systemId, std::uint32_t time) {
    for (const TimerRecord& record : m_records) {
        if (record.systemId != systemId) continue;
        // The callback may kill or restart timers (its own too) or end the owner: work on a
        // copy and touch nothing of the manager afterwards.
        TimerRecord copy = record;
        if (copy.callback) copy.callback(*this, copy.id, time);
        return;
    }
}

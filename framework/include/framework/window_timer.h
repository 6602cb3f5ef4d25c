// CTimerThunk: the window-timer manager. A class that wants periodic timers of its own,
// each known by a small id of its choosing and each calling one of its member functions,
// takes the manager as a base (a mixin, like the helper objects):
//
//   class CUpdate : public ..., public CTimerThunk {
//       void StopPreDownloader() {
//           KillTimer(1);
//           SetTimer(1, 3000, &CUpdate::OnPreVersionpassDownload);
//       }
//       void OnPreVersionpassDownload(std::int32_t id, std::uint32_t time) { KillTimer(id); ... }
//   };
//
// The timers are thread timers without a window (plat::SetTimer with no window), so they
// fire through the message loop of the thread that set them; on the platform's clock, so a
// virtual clock drives them in tests. A timer keeps firing every `elapse` until it is killed.
//
// From the plain timer callback back to the manager: every running timer's system id is
// entered in this module's table of running timers (system timer ids are never reused in a
// process), and the one static timer procedure finds the manager there. A message already
// queued for a timer that was killed meanwhile finds nothing and is ignored.
//
// Records: one per timer id, made the first time an id is set or killed and kept until the
// manager is destroyed; a stopped record is reused by the next SetTimer with the same id, so
// one id never has two system timers.
//
// Threads: a manager is used on one thread (the UI thread): the thread that sets its timers
// also kills them, receives their callbacks and destroys the manager. The table of running
// timers is shared by every manager of the module and locked inside.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "plat/message.h"
#include "plat/timer.h"

class CTimerThunk {
public:
    CTimerThunk() = default;

    // Stops every timer of the manager; none fires afterwards.
    virtual ~CTimerThunk();

    CTimerThunk(const CTimerThunk&) = delete;
    CTimerThunk& operator=(const CTimerThunk&) = delete;

    // Starts or restarts the timer `id`: a running timer with that id is killed first, then a
    // new system timer of `elapse` milliseconds calls `callback` on the owner with (id, the
    // tick count of the timer message) each time it fires. The callback is a member function
    // of the owner (the class that has this manager as a base) taking (int32 id, uint32
    // time) or (int32 id). Returns 1; 0 when the callback is null (nothing is created or
    // changed) or the system timer could not be made (the record stays, stopped).
    template <class TOwner>
    std::int32_t SetTimer(std::int32_t id, std::uint32_t elapse,
                          void (TOwner::*callback)(std::int32_t, std::uint32_t)) {
        static_assert(std::is_base_of_v<CTimerThunk, TOwner>,
                      "the owner carries its timer manager as a base");
        if (callback == nullptr) return 0;
        return StartTimer(id, elapse,
                          [callback](CTimerThunk& self, std::int32_t timerId, std::uint32_t time) {
                              (static_cast<TOwner&>(self).*callback)(timerId, time);
                          });
    }

    template <class TOwner>
    std::int32_t SetTimer(std::int32_t id, std::uint32_t elapse,
                          void (TOwner::*callback)(std::int32_t)) {
        static_assert(std::is_base_of_v<CTimerThunk, TOwner>,
                      "the owner carries its timer manager as a base");
        if (callback == nullptr) return 0;
        return StartTimer(id, elapse,
                          [callback](CTimerThunk& self, std::int32_t timerId, std::uint32_t) {
                              (static_cast<TOwner&>(self).*callback)(timerId);
                          });
    }

    // Stops the timer `id` when it runs. Always 0. An id never set leaves a stopped record
    // behind, which does nothing.
    std::int32_t KillTimer(std::int32_t id);

    // The system timer id of timer `id` (0 when it does not run or was never set), and the
    // number of records: what the manager holds, for diagnostics and tests.
    plat::UINT_PTR GetSystemTimerId(std::int32_t id) const;
    std::size_t GetRecordCount() const { return m_records.size(); }

    // The system timer callback of every manager: finds the manager of `systemId` in the
    // table of running timers and has it dispatch; a timer id that no manager holds is
    // ignored.
    static void TimerProc(plat::HWND hwnd, std::uint32_t message, plat::UINT_PTR systemId,
                          std::uint32_t time);

private:
    using Callback = std::function<void(CTimerThunk&, std::int32_t, std::uint32_t)>;

    struct TimerRecord {
        std::int32_t id = 0;
        plat::UINT_PTR systemId = 0;  // 0 when no timer runs
        Callback callback;            // empty when no timer runs
    };

    std::int32_t StartTimer(std::int32_t id, std::uint32_t elapse, Callback callback);
    TimerRecord& FindOrCreate(std::int32_t id);
    void Stop(TimerRecord& record);
    void Dispatch(std::uint32_t message, plat::UINT_PTR systemId, std::uint32_t time);

    std::vector<TimerRecord> m_records;
};

// Timer components of the factory module "VabFact.dll" (interfaces in
// framework/timer_service.h) and the control interface that tests use to watch them
// (export kVabFactTimerControlExport).
//
// ---- CID_TIMER (50, ITimerService): repeating; CID_TIMER_OBJECT (51, ITimerObjectService):
//      one-shot; CID_INTERVAL_TIMER (795, IWatchTimer): repeating ----------------------------
//
// Real timers over the platform's thread timers (plat/timer.h): StartTimer sets a thread
// timer of the calling thread, so ticks come from that thread's message loop and follow the
// platform clock (a virtual clock in tests). Each tick calls sink->OnTimer(param) with the
// values of the latest start. Component 51 is stopped just before its one tick is delivered.
//
// - 795's SetTimer(interval, id, sink) and KillTimer are StartTimer(interval, sink, id, 0, 0)
//   and StopTimer in everything below, observations included (param = id); its slots 8 and
//   10 answer 0.
// - StartTimer on a running timer restarts it with the new interval, sink and param; a tick
//   of the earlier start is never delivered after that. Every start takes a thread timer id
//   never used before, so a late tick cannot be taken for a later start's.
// - Refused (answer 0, timer left as it was): a null sink, a negative interval, or a start
//   that the control made fail. An interval below 10 ms runs as 10 ms.
// - StopTimer answers 1 when the timer was running; a stopped timer may be started again.
// - Release ends the timer at once (no tick after it). A timer released from inside its own
//   tick stays alive until the tick returns; after the sink's call returns the timer touches
//   neither the sink nor the param again. The sink is never released or kept beyond the
//   timer's run.
// - StartTimer, StopTimer and Release belong on the thread that started the timer. A timer
//   released on another thread is forgotten at once; its thread timer stops itself at its
//   next expiry without calling anything.
//
// ---- Control -------------------------------------------------------------------------------
#pragma once

#include <cstdint>

#include "framework/component.h"

// What happened, in VabFactTimerObservation::event.
enum VabFactTimerEvent : std::int32_t {
    // A timer component was created / released (result: 1 when it was running).
    kTimerCreated = 1,
    kTimerReleased = 2,
    // StartTimer: interval, param, reserved1, reserved2 (51: reserved2 0), sink, result.
    kTimerStart = 3,
    // StopTimer: result.
    kTimerStop = 4,
    // A tick handed to the sink: param, sink, tickCount (platform clock at the tick).
    kTimerTick = 5,
    // An expiry of a thread timer that no live timer component owns any more; it was
    // stopped and nothing was called (timerId set, componentId 0).
    kTimerStrayExpiry = 6,
};

// The observation log keeps this many of the newest observations.
inline constexpr int kTimerLogCapacity = 4096;

#pragma pack(push, 1)
// One observation. Fields an event does not use are 0.
struct VabFactTimerObservation {
    std::int32_t sequence;  // 1, 2, ... in the order the calls arrived
    std::int32_t event;     // VabFactTimerEvent
    std::int32_t componentId;
    std::int32_t interval;
    std::int32_t param;
    std::int32_t reserved1;
    std::int32_t reserved2;
    std::int32_t result;
    std::uint32_t threadId;
    std::uint32_t tickCount;
    std::uint64_t component;  // address of the timer component (as IComponent*)
    std::uint64_t sink;       // address of the sink given
    std::uint64_t timerId;    // the platform thread timer id
};
#pragma pack(pop)
static_assert(sizeof(VabFactTimerObservation) == 10 * 4 + 3 * 8);

// The control interface, in slot order without a virtual destructor; it lives as long as
// the factory module. Safe from several threads.
struct IVabFactTimerControl {
    // Slot 0. Number of observations kept (at most kTimerLogCapacity).
    virtual std::int32_t GetObservationCount() = 0;

    // Slot 1. Copies observation `index` (0 the oldest kept) into *out. 1, or 0 when index
    // is out of range or out is null.
    virtual std::int32_t GetObservation(std::int32_t index, VabFactTimerObservation* out) = 0;

    // Slot 2. Forgets every observation kept (sequence numbers go on).
    virtual void ClearObservations() = 0;

    // Slot 3. Live instances of CID_TIMER, CID_TIMER_OBJECT or CID_INTERVAL_TIMER; 0 for
    // other identifiers.
    virtual std::int32_t GetLiveCount(ComponentId id) = 0;

    // Slot 4. Instances of that identifier whose timer is running now.
    virtual std::int32_t GetRunningCount(ComponentId id) = 0;

    // Slot 5. The next `times` StartTimer calls on components of `id` are refused (answer
    // 0, observed with result 0); times <= 0 ends it.
    virtual void FailStarts(ComponentId id, std::int32_t times) = 0;

protected:
    ~IVabFactTimerControl() = default;
};

// The export that gives the control interface (never null).
inline constexpr char kVabFactTimerControlExport[] = "VabFactTimerControl";
using PFN_VabFactTimerControl = IVabFactTimerControl* (*)();

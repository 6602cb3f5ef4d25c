// The timer components of another module and their callback interface.
//
//   CID_TIMER (50), ITimerService:              ticks every interval until stopped.
//   CID_TIMER_OBJECT (51), ITimerObjectService: ticks once, the interval after its start.
//   CID_INTERVAL_TIMER (795), IWatchTimer:       ticks every interval until killed.
//
// 50 and 51 call back ITimerSink::OnTimer with the param given at the start, 795 calls
// IIntervalTimerSink::OnTimer with the id given to SetTimer; always on the thread that
// started them, from that thread's message loop. Release (IComponent slot 2) ends a timer:
// no tick reaches its sink after that. A timer component never takes ownership of its sink.
//
// Other modules call these by position, so the declaration order is part of the binary
// contract.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/sink.h"

// Receiver of a timer component's ticks.
struct ITimerSink : ISink {
    // Slot 1: one tick; param is the value given to the start.
    virtual void OnTimer(std::int32_t param) = 0;

protected:
    ~ITimerSink() = default;
};

// Timer component 50: a repeating timer.
struct ITimerService : IComponent {
    static constexpr ComponentId kComponentId = CID_TIMER;

    // Slot 8. Starts (or restarts, with the new values) the timer: sink->OnTimer(param) every
    // intervalMs milliseconds until StopTimer or Release. reserved1 and reserved2 are passed
    // as 0. 1 when started; 0 when refused (null sink, negative interval), the timer then
    // left as it was.
    virtual std::int32_t StartTimer(std::int32_t intervalMs, ITimerSink* sink, std::int32_t param,
                                    std::int32_t reserved1, std::int32_t reserved2) = 0;

    // Slot 9. Stops the timer; it may be started again. 1 when it was running, else 0.
    virtual std::int32_t StopTimer() = 0;

protected:
    ~ITimerService() = default;
};

// Timer component 51: a one-shot timer.
struct ITimerObjectService : IComponent {
    static constexpr ComponentId kComponentId = CID_TIMER_OBJECT;

    // Slot 8. Starts (or restarts) the timer: one sink->OnTimer(param) intervalMs
    // milliseconds from now. reserved is passed as 0. Results as ITimerService::StartTimer.
    virtual std::int32_t StartTimer(std::int32_t intervalMs, ITimerSink* sink, std::int32_t param,
                                    std::int32_t reserved) = 0;

    // Slot 9. Stops the timer before its tick. 1 when it was still waiting, else 0.
    virtual std::int32_t StopTimer() = 0;

protected:
    ~ITimerObjectService() = default;
};

// Receiver of the interval timer's ticks.
struct IIntervalTimerSink : ISink {
    // Slot 1: one tick; id is the value given to SetTimer.
    virtual void OnTimer(std::int32_t id) = 0;

protected:
    ~IIntervalTimerSink() = default;
};

// Timer component 795: a repeating timer that windows use to watch something.
struct IWatchTimer : IComponent {
    static constexpr ComponentId kComponentId = CID_INTERVAL_TIMER;

    // Slot 8. No operation of ours; answers 0.
    virtual std::int32_t WatchTimerSlot8() = 0;

    // Slot 9. Starts (or restarts, with the new values) the timer: sink->OnTimer(id) every
    // intervalMs milliseconds until KillTimer or Release. 1 when started; 0 when refused
    // (null sink, negative interval), the timer then left as it was. The sink may kill or
    // restart the timer from inside its tick.
    virtual std::int32_t SetTimer(std::int32_t intervalMs, std::int32_t id,
                                  IIntervalTimerSink* sink) = 0;

    // Slot 10. No operation of ours; answers 0.
    virtual std::int32_t WatchTimerSlot10() = 0;

    // Slot 11. Stops the timer; it may be set again. 1 when it was running, else 0.
    virtual std::int32_t KillTimer() = 0;

protected:
    ~IWatchTimer() = default;
};

inline constexpr int kTimerSlotStart = 8;
inline constexpr int kTimerSlotStop = 9;
inline constexpr int kWatchTimerSlotSet = 9;
inline constexpr int kWatchTimerSlotKill = 11;

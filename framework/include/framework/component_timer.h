// CTimerHelper: timer events for a class from the timer components of another module.
//
//   class CMainFrameUI : public TComponentImpl<IMainFrame, ...>,
//                        public CTimerHelper<CMainFrameUI> {
//       void OnTimer(std::int32_t param) override;   // channel B's ticks
//   };
//   StartTimer(500, 1, nullptr);  ...  StopTimer();
//
// Two independent channels, each with its own sink, timer object and handler (a member
// function of the owner, called with the start's param on every tick):
//   channel B: StartTimer, StopTimer, OnTimer;  component CID_TIMER (50), repeating;
//   channel A: StartTimer2, OnTimer2;           component CID_TIMER_OBJECT (51), one-shot.
// An owner may override OnTimer / OnTimer2 instead of passing a handler.
//
// Every start creates a fresh timer object; the previous one is stopped and retired, not
// released, so a handler may restart its own channel from inside its tick. Retired objects
// are released at their channel's next start (so restarts do not pile them up), or with
// ReleaseTimers. Timer objects are the owner's children, created and released through the
// owner's CComponentHolder: the owner derives from CComponentHolder (directly or through
// TComponentImpl) before it derives from CTimerHelper, so the holder outlives the timers.
//
// Used on the owner's UI thread only; the timers call back on the thread that started them.
#pragma once

#include <cstdint>
#include <list>

#include "framework/component_holder.h"
#include "framework/timer_service.h"

// The channels' state and operations, independent of the owner class.
class CTimerHelperBase {
public:
    CTimerHelperBase(const CTimerHelperBase&) = delete;
    CTimerHelperBase& operator=(const CTimerHelperBase&) = delete;

    // ReleaseTimers.
    virtual ~CTimerHelperBase();

    // Channel B: stops timer B when there is one (it stays, stopped). Nothing else changes.
    void StopTimer();

    // The channels' ticks (slot 1 of sink B and sink A). The owner may override them.
    virtual void OnTimer(std::int32_t param) = 0;
    virtual void OnTimer2(std::int32_t param) = 0;

    // Releases timer A, then timer B, then the retired timers in the order they were
    // retired, through the owner's CComponentHolder, without stopping them first (their
    // release ends them). Afterwards no tick reaches this object.
    void ReleaseTimers();
    void ReleaseRetiredTimers();

    // The sinks, for owners that start timer components they hold themselves.
    ITimerSink* GetTimerSink() { return &m_sinkB; }
    ITimerSink* GetTimerSink2() { return &m_sinkA; }

    // Timer objects retired and not yet released.
    std::size_t GetRetiredTimerCount() const { return m_retired.size(); }

protected:
    CTimerHelperBase();

    // Timer B / A, created through `holder` when there is none yet; null when the creation
    // failed.
    ITimerService* GetTimerFrom(CComponentHolder* holder);
    ITimerObjectService* GetTimer2From(CComponentHolder* holder);

    // Starts steps 1, 3 and 4 of a channel (the handler is the caller's): retires the
    // current timer, creates a fresh one and starts it. 1 when started, else 0.
    std::int32_t StartChannelB(CComponentHolder* holder, std::int32_t intervalMs,
                               std::int32_t param);
    std::int32_t StartChannelA(CComponentHolder* holder, std::int32_t intervalMs,
                               std::int32_t param);

private:
    // One channel's ITimerSink: forwards slot 1 to the helper's channel operation.
    class CChannelSink final : public ITimerSink {
    public:
        CChannelSink(CTimerHelperBase* helper, bool channelA)
            : m_pHelper(helper), m_bChannelA(channelA) {}
        std::int32_t GetVersion() override { return 1; }
        void OnTimer(std::int32_t param) override;

    private:
        CTimerHelperBase* m_pHelper;
        bool m_bChannelA;
    };

    // Stops the channel's timer and moves it to the retired list, after releasing the
    // channel's timers retired earlier.
    void RetireTimerA();
    void RetireTimerB();
    void ReleaseRetiredOf(ComponentId id);

    CChannelSink m_sinkA;
    CChannelSink m_sinkB;
    ITimerObjectService* m_pTimerA = nullptr;
    ITimerService* m_pTimerB = nullptr;
    std::list<IComponent*> m_retired;
    // The owner's holder, remembered when a timer is first created: the destructor cannot
    // reach the owner any more.
    CComponentHolder* m_pHolder = nullptr;
};

template <class TOwner>
class CTimerHelper : public CTimerHelperBase {
public:
    // A tick handler: a member function of the owner (or of one of its bases).
    using Handler = void (TOwner::*)(std::int32_t param);

    CTimerHelper() = default;

    // Channel B: stores `handler` (even when the start fails), retires the running timer,
    // creates a CID_TIMER component and starts it with (intervalMs, sink B, param, 0, 0).
    // 1 when a timer object was obtained and started, else 0.
    std::int32_t StartTimer(std::int32_t intervalMs, std::int32_t param, Handler handler) {
        m_handlerB = handler;
        return StartChannelB(Holder(), intervalMs, param);
    }

    // Channel A: the same with CID_TIMER_OBJECT and (intervalMs, sink A, param, 0).
    std::int32_t StartTimer2(std::int32_t intervalMs, std::int32_t param, Handler handler) {
        m_handlerA = handler;
        return StartChannelA(Holder(), intervalMs, param);
    }

    // Timer B / timer A, created on first use; null when the creation failed.
    ITimerService* GetTimer() { return GetTimerFrom(Holder()); }
    ITimerObjectService* GetTimer2() { return GetTimer2From(Holder()); }

    // Calls handler B (A) on the owner with param; nothing without a handler.
    void OnTimer(std::int32_t param) override { Call(m_handlerB, param); }
    void OnTimer2(std::int32_t param) override { Call(m_handlerA, param); }

private:
    TOwner* Owner() { return static_cast<TOwner*>(this); }
    CComponentHolder* Holder() { return static_cast<CComponentHolder*>(Owner()); }

    void Call(Handler handler, std::int32_t param) {
        if (handler != nullptr) (Owner()->*handler)(param);
    }

    Handler m_handlerA = nullptr;
    Handler m_handlerB = nullptr;
};

// The factory module's timer components 50 (repeating), 51 (one-shot) and 795 (repeating,
// with its own sink) on their own:
// slots, ticks on the virtual clock, restarts, refusals, and ends that leave no tick behind.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "framework/component_holder.h"
#include "framework/vabel_ptr.h"
#include "framework_fixture.h"
#include "timer_fixture.h"

namespace component_timer_test {
namespace {

// Each tick's param is recorded before the `after` hook runs. That lets a test act from inside a
// tick (kill, release) and still see that tick counted.
class RecordingSink final : public ITimerSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnTimer(std::int32_t param) override {
        params.push_back(param);
        if (after) after(param);
    }
    std::vector<std::int32_t> params;
    std::function<void(std::int32_t)> after;
};

// The same as RecordingSink for the interval timer's sink, which receives the id given to SetTimer
// rather than a start param.
class RecordingIntervalSink final : public IIntervalTimerSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnTimer(std::int32_t id) override {
        ids.push_back(id);
        if (after) after(id);
    }
    std::vector<std::int32_t> ids;
    std::function<void(std::int32_t)> after;
};

using TimerComponent = TimerTest;

// Each method is pinned to a fixed slot. A declaration moved within an interface would make these
// calls reach a different entry.
TEST_F(TimerComponent, InterfacesKeepTheirSlots) {
    EXPECT_EQ(SlotOf(&ITimerSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&ITimerSink::OnTimer), 1);
    EXPECT_EQ(SlotOf(&ITimerService::StartTimer), kTimerSlotStart);
    EXPECT_EQ(SlotOf(&ITimerService::StopTimer), kTimerSlotStop);
    EXPECT_EQ(SlotOf(&ITimerObjectService::StartTimer), kTimerSlotStart);
    EXPECT_EQ(SlotOf(&ITimerObjectService::StopTimer), kTimerSlotStop);
    EXPECT_EQ(SlotOf(&IIntervalTimerSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IIntervalTimerSink::OnTimer), 1);
    EXPECT_EQ(SlotOf(&IWatchTimer::WatchTimerSlot8), 8);
    EXPECT_EQ(SlotOf(&IWatchTimer::SetTimer), kWatchTimerSlotSet);
    EXPECT_EQ(SlotOf(&IWatchTimer::WatchTimerSlot10), 10);
    EXPECT_EQ(SlotOf(&IWatchTimer::KillTimer), kWatchTimerSlotKill);
}

// The interval timer repeats with the id it was set with, is killed from inside its own
// tick (a window's watch ending), and can be set again; its refusals match the others'.
TEST_F(TimerComponent, IntervalTimerRepeatsUntilKilledEvenFromItsOwnTick) {
    // Constructed in place and held in an optional so that `held.reset()` further down can release
    // the interval timer while it is still running.
    std::optional<TVabelPtr<IWatchTimer>> held(std::in_place);
    IWatchTimer* const timer = held->Get();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetComponentID(), CID_INTERVAL_TIMER);
    EXPECT_EQ(timer->WatchTimerSlot8(), 0);
    EXPECT_EQ(timer->WatchTimerSlot10(), 0);
    RecordingIntervalSink sink;
    // A null sink and a negative interval are both refused with 0, the same as the refusals of the
    // repeating timer further down.
    EXPECT_EQ(timer->SetTimer(500, 0, nullptr), 0);
    EXPECT_EQ(timer->SetTimer(-1, 0, &sink), 0);
    ASSERT_EQ(timer->SetTimer(1000, 0, &sink), 1);
    EXPECT_EQ(m_timers->GetRunningCount(CID_INTERVAL_TIMER), 1);
    // With the interval at 1000, nothing ticks at 999. The last 1 ms reaches the first due time,
    // and the next 1000 ms gives the second tick, so the ids are {0, 0}.
    Advance(999);
    EXPECT_TRUE(sink.ids.empty());
    Advance(1);
    Advance(1000);
    EXPECT_EQ(sink.ids, (std::vector<std::int32_t>{0, 0}));

    // Reset with a new interval and id: the earlier setting never ticks again.
    ASSERT_EQ(timer->SetTimer(500, 4, &sink), 1);
    // The id is pushed before this hook runs, so size 4 means the second tick at the new setting.
    // The kill happens inside that tick, and the following 5000 ms add nothing.
    sink.after = [&](std::int32_t) {
        if (sink.ids.size() == 4) {
            EXPECT_EQ(timer->KillTimer(), 1);
        }
    };
    Advance(500);
    Advance(500);
    Advance(5000);
    EXPECT_EQ(sink.ids, (std::vector<std::int32_t>{0, 0, 4, 4}));
    EXPECT_EQ(m_timers->GetRunningCount(CID_INTERVAL_TIMER), 0);
    // Killing a timer that is no longer running answers 0, unlike the 1 from the kill inside the
    // tick.
    EXPECT_EQ(timer->KillTimer(), 0);

    sink.after = nullptr;
    // Only the next start fails. Id 5 is refused and id 6 is set.
    m_timers->FailStarts(CID_INTERVAL_TIMER, 1);
    EXPECT_EQ(timer->SetTimer(100, 5, &sink), 0);
    ASSERT_EQ(timer->SetTimer(100, 6, &sink), 1);
    Advance(100);
    EXPECT_EQ(sink.ids.back(), 6);
    // The tick observation records the interval timer's id in its param field.
    const auto ticks = TimerObserved(kTimerTick);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back().componentId, CID_INTERVAL_TIMER);
    EXPECT_EQ(ticks.back().param, 6);
    // Released while running: it ends at once, with no tick after.
    held.reset();
    // After the release, 1000 ms pass with no tick. The five ids stay {0, 0, 4, 4, 6}, and no
    // interval timer is left live.
    Advance(1000);
    EXPECT_EQ(sink.ids.size(), 5u);
    EXPECT_EQ(m_timers->GetLiveCount(CID_INTERVAL_TIMER), 0);
}

TEST_F(TimerComponent, RepeatingTimerTicksUntilStoppedAndStartsAgain) {
    CComponentHolder holder;
    ITimerService* timer = nullptr;
    // The child is created from the pointer's interface type alone. The next line checks that it
    // is the repeating timer.
    ASSERT_EQ(holder.CreateChildComponent(&timer, nullptr), 1);
    EXPECT_EQ(timer->GetComponentID(), CID_TIMER);
    RecordingSink sink;
    // Same trace as the interval timer: 99 ms gives nothing, and the 1 ms plus two more 100 ms
    // steps give three ticks of param 7.
    ASSERT_EQ(timer->StartTimer(100, &sink, 7, 0, 0), 1);
    EXPECT_EQ(m_timers->GetRunningCount(CID_TIMER), 1);
    Advance(99);
    EXPECT_TRUE(sink.params.empty());
    Advance(1);
    Advance(100);
    Advance(100);
    EXPECT_EQ(sink.params, (std::vector<std::int32_t>{7, 7, 7}));
    // The first stop answers 1 because the timer was running. The second answers 0 because it is
    // already stopped.
    EXPECT_EQ(timer->StopTimer(), 1);
    EXPECT_EQ(timer->StopTimer(), 0);
    EXPECT_EQ(m_timers->GetRunningCount(CID_TIMER), 0);
    Advance(1000);
    EXPECT_EQ(sink.params.size(), 3u);
    // The same object starts again after a stop. Releasing it while running leaves the count at
    // four: three 7s and one 8.
    ASSERT_EQ(timer->StartTimer(50, &sink, 8, 0, 0), 1);
    Advance(50);
    EXPECT_EQ(sink.params.back(), 8);
    holder.ReleaseChildComponent(&timer);
    Advance(1000);
    EXPECT_EQ(sink.params.size(), 4u);
    const auto released = TimerObserved(kTimerReleased);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].result, 1);  // it was running
}

TEST_F(TimerComponent, OneShotTicksOnceAndCanBeStartedAgain) {
    CComponentHolder holder;
    ITimerObjectService* timer = nullptr;
    ASSERT_EQ(holder.CreateChildComponent(&timer, nullptr), 1);
    EXPECT_EQ(timer->GetComponentID(), CID_TIMER_OBJECT);
    RecordingSink sink;
    // A one-shot that has fired is no longer running, even without a stop.
    ASSERT_EQ(timer->StartTimer(200, &sink, 1, 0), 1);
    Advance(200);
    EXPECT_EQ(m_timers->GetRunningCount(CID_TIMER_OBJECT), 0);
    Advance(2000);
    EXPECT_EQ(sink.params, (std::vector<std::int32_t>{1}));
    // Stopping after the single tick answers 0, as for any timer that is not running.
    EXPECT_EQ(timer->StopTimer(), 0);
    ASSERT_EQ(timer->StartTimer(10, &sink, 2, 0), 1);
    // Param 2 is stopped before its due time, so it never ticks. Param 3 then ticks alone, giving
    // {1, 3}.
    EXPECT_EQ(timer->StopTimer(), 1);  // before its tick
    Advance(100);
    ASSERT_EQ(timer->StartTimer(10, &sink, 3, 0), 1);
    Advance(10);
    EXPECT_EQ(sink.params, (std::vector<std::int32_t>{1, 3}));
    holder.ReleaseChildComponent(&timer);
}

// A start on a running timer replaces it: only the new values tick, each start on its own
// thread timer id.
TEST_F(TimerComponent, RestartReplacesIntervalSinkAndParam) {
    CComponentHolder holder;
    ITimerService* timer = nullptr;
    ASSERT_EQ(holder.CreateChildComponent(&timer, nullptr), 1);
    RecordingSink first;
    RecordingSink second;
    // Trace: the first start is due at 100. The restart at 90 with 300 moves the due time to 390.
    // At 100 nothing reaches `first`, and at 390 `second` ticks once.
    ASSERT_EQ(timer->StartTimer(100, &first, 1, 0, 0), 1);
    Advance(90);
    ASSERT_EQ(timer->StartTimer(300, &second, 2, 0, 0), 1);
    Advance(10);  // the first start's due time
    Advance(290);
    EXPECT_TRUE(first.params.empty());
    EXPECT_EQ(second.params, (std::vector<std::int32_t>{2}));
    const auto starts = TimerObserved(kTimerStart);
    ASSERT_EQ(starts.size(), 2u);
    // Each start takes a new thread timer id rather than reusing the previous one.
    EXPECT_NE(starts[0].timerId, starts[1].timerId);
    EXPECT_EQ(m_timers->GetRunningCount(CID_TIMER), 1);
    holder.ReleaseChildComponent(&timer);
}

TEST_F(TimerComponent, RefusedStartsLeaveTheTimerAsItWas) {
    CComponentHolder holder;
    ITimerService* timer = nullptr;
    ASSERT_EQ(holder.CreateChildComponent(&timer, nullptr), 1);
    RecordingSink sink;
    // Refused starts are logged as start observations too. The order is: 1 succeeds, null sink 0,
    // interval -1 0, forced failure 0, then 5 succeeds, giving results {1, 0, 0, 0, 1}.
    ASSERT_EQ(timer->StartTimer(100, &sink, 1, 0, 0), 1);
    EXPECT_EQ(timer->StartTimer(100, nullptr, 2, 0, 0), 0);
    EXPECT_EQ(timer->StartTimer(-1, &sink, 3, 0, 0), 0);
    m_timers->FailStarts(CID_TIMER, 1);
    EXPECT_EQ(timer->StartTimer(100, &sink, 4, 0, 0), 0);
    Advance(100);
    EXPECT_EQ(sink.params, (std::vector<std::int32_t>{1}));
    ASSERT_EQ(timer->StartTimer(100, &sink, 5, 0, 0), 1);  // the failure was used up
    Advance(100);
    EXPECT_EQ(sink.params, (std::vector<std::int32_t>{1, 5}));
    std::vector<std::int32_t> results;
    for (const auto& o : TimerObserved(kTimerStart)) results.push_back(o.result);
    EXPECT_EQ(results, (std::vector<std::int32_t>{1, 0, 0, 0, 1}));
    holder.ReleaseChildComponent(&timer);
}

// Released from inside its own tick: the tick returns into a live object, which ends then.
TEST_F(TimerComponent, ReleasedFromItsOwnTickEndsAfterTheTick) {
    // One pass per timer kind. A sink of each kind shares the same hook, so only the sink matching
    // the kind ever ticks.
    for (ComponentId id : {CID_TIMER, CID_TIMER_OBJECT, CID_INTERVAL_TIMER}) {
        SCOPED_TRACE(id);
        CComponentHolder holder;
        IComponent* timer = nullptr;
        ASSERT_EQ(holder.CreateChildComponentById<IComponent>(&timer, id, nullptr), 1);
        RecordingSink sink;
        RecordingIntervalSink intervalSink;
        // The release happens inside the tick, and the live count is already 0 before the tick
        // returns.
        sink.after = intervalSink.after = [&](std::int32_t) {
            holder.ReleaseChildComponent(&timer);
            EXPECT_EQ(m_timers->GetLiveCount(id), 0);
        };
        if (id == CID_TIMER) {
            ASSERT_EQ(static_cast<ITimerService*>(timer)->StartTimer(10, &sink, 1, 0, 0), 1);
        } else if (id == CID_TIMER_OBJECT) {
            ASSERT_EQ(static_cast<ITimerObjectService*>(timer)->StartTimer(10, &sink, 1, 0), 1);
        } else {
            ASSERT_EQ(static_cast<IWatchTimer*>(timer)->SetTimer(10, 1, &intervalSink), 1);
        }
        Advance(10);
        Advance(100);
        // The interval sink's ids are merged into `params`, so one expectation covers all three
        // kinds.
        sink.params.insert(sink.params.end(), intervalSink.ids.begin(), intervalSink.ids.end());
        EXPECT_EQ(sink.params, (std::vector<std::int32_t>{1}));
        // ReleaseChildComponent also set the holder's pointer to null.
        EXPECT_EQ(timer, nullptr);
        // Each kind starts its pass with an empty observation log.
        m_timers->ClearObservations();
    }
}

// Released on another thread, which cannot stop the thread timer: its next expiry on the
// owning thread stops it and calls nothing.
TEST_F(TimerComponent, ReleasedOnAnotherThreadNeverTicksAgain) {
    CComponentHolder holder;
    ITimerService* timer = nullptr;
    ASSERT_EQ(holder.CreateChildComponent(&timer, nullptr), 1);
    RecordingSink sink;
    ASSERT_EQ(timer->StartTimer(100, &sink, 1, 0, 0), 1);
    // The thread is joined before the clock moves, so the release is finished before the first
    // expiry.
    std::thread([&] { timer->Release(0); }).join();
    Advance(100);
    Advance(100);
    EXPECT_TRUE(sink.params.empty());
    const auto stray = TimerObserved(kTimerStrayExpiry);
    // Exactly one stray expiry is seen over two intervals, and it carries the timer id of the
    // original start.
    ASSERT_EQ(stray.size(), 1u);  // stopped at the first expiry
    EXPECT_EQ(stray[0].timerId, TimerObserved(kTimerStart)[0].timerId);
}

}  // namespace
}  // namespace component_timer_test

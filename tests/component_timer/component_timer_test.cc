// CTimerHelper over the factory module's timer components: both channels, handlers and
// overrides, restarts and stops from a tick, retired timers, owners ending with timers
// running, and timer components that cannot be created.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/component_holder.h"
#include "framework/component_impl.h"
#include "framework/component_timer.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "timer_fixture.h"

namespace component_timer_test {
namespace {

struct Tick {
    std::string what;
    std::int32_t param;
    bool operator==(const Tick&) const = default;
};

std::vector<Tick>& Ticks() {
    static std::vector<Tick> ticks;
    return ticks;
}

class OwnerBase {
public:
    void OnBaseTick(std::int32_t param) { Ticks().push_back({"base", param}); }
};

// An owner as the game launcher is built: its own child-component holder, then the timers.
class Owner : public OwnerBase, public CComponentHolder, public CTimerHelper<Owner> {
public:
    explicit Owner(std::string name = "o") : m_name(std::move(name)) {}

    void OnA(std::int32_t param) {
        Ticks().push_back({m_name + ".A", param});
        if (m_after) m_after(*this, param);
    }
    void OnB(std::int32_t param) {
        Ticks().push_back({m_name + ".B", param});
        if (m_after) m_after(*this, param);
    }

    std::function<void(Owner&, std::int32_t)> m_after;

private:
    std::string m_name;
};

// An owner as the main frame is built: it takes channel B's ticks itself.
class OverridingOwner : public CComponentHolder, public CTimerHelper<OverridingOwner> {
public:
    void OnTimer(std::int32_t param) override { Ticks().push_back({"override", param}); }
};

// An owner as the step windows are built: a component, its holder the component base's.
inline constexpr ComponentId kTimedComponentId = 0x7F31;

struct ITimedComponent : IComponent {
protected:
    ~ITimedComponent() = default;
};

class CTimedComponent final : public TComponentImpl<ITimedComponent, kTimedComponentId>,
                              public CTimerHelper<CTimedComponent> {
public:
    void OnTick(std::int32_t param) {
        Ticks().push_back({"component", param});
        if (m_bReleaseOnTick) Release(0);
    }
    std::int32_t Uninitialize() override { return 0; }

    bool m_bReleaseOnTick = false;
};

CTimedComponent* NewTimedComponent() {
    static const bool registered = [] {
        RegisterComponentCreator(kTimedComponentId, &CreateComponentInstance<CTimedComponent>);
        return true;
    }();
    (void)registered;
    return static_cast<CTimedComponent*>(
        static_cast<ITimedComponent*>(CreateComponent(kTimedComponentId, 0)));
}

class ComponentTimer : public TimerTest {
protected:
    void SetUp() override {
        TimerTest::SetUp();
        Ticks().clear();
    }
};

TEST_F(ComponentTimer, ChannelBTicksTheHandlerEveryIntervalUntilStopped) {
    Owner owner;
    ASSERT_EQ(owner.StartTimer(100, 1, &Owner::OnB), 1);
    ITimerService* timer = owner.GetTimer();
    ASSERT_NE(timer, nullptr);
    const auto starts = TimerObserved(kTimerStart, timer);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].componentId, CID_TIMER);
    EXPECT_EQ(starts[0].interval, 100);
    EXPECT_EQ(starts[0].param, 1);
    EXPECT_EQ(starts[0].reserved1, 0);
    EXPECT_EQ(starts[0].reserved2, 0);
    EXPECT_EQ(starts[0].sink, AddressOf(owner.GetTimerSink()));
    Advance(99);
    EXPECT_TRUE(Ticks().empty());
    Advance(1);
    Advance(100);
    Advance(100);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.B", 1}, {"o.B", 1}, {"o.B", 1}}));
    owner.StopTimer();
    EXPECT_EQ(owner.GetTimer(), timer);  // stopped, kept
    Advance(1000);
    EXPECT_EQ(Ticks().size(), 3u);
    EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER), 1);
}

TEST_F(ComponentTimer, ChannelATicksTheHandlerOnce) {
    Owner owner;
    ASSERT_EQ(owner.StartTimer2(50, 0, &Owner::OnA), 1);
    ITimerObjectService* timer = owner.GetTimer2();
    ASSERT_NE(timer, nullptr);
    const auto starts = TimerObserved(kTimerStart, timer);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].componentId, CID_TIMER_OBJECT);
    EXPECT_EQ(starts[0].interval, 50);
    EXPECT_EQ(starts[0].reserved1, 0);
    EXPECT_EQ(starts[0].sink, AddressOf(owner.GetTimerSink2()));
    Advance(50);
    Advance(500);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.A", 0}}));
}

// The param of a start is what every tick carries, on both channels.
TEST_F(ComponentTimer, TicksCarryTheParamOfTheirStart) {
    for (std::int32_t param : {0, 1, -5, 0x7FFFFFFF}) {
        SCOPED_TRACE(param);
        Ticks().clear();
        Owner owner;
        ASSERT_EQ(owner.StartTimer(30, param, &Owner::OnB), 1);
        ASSERT_EQ(owner.StartTimer2(30, param, &Owner::OnA), 1);
        Advance(30);
        EXPECT_EQ(Ticks().size(), 2u);
        for (const Tick& tick : Ticks()) EXPECT_EQ(tick.param, param);
    }
}

TEST_F(ComponentTimer, SeveralTimersOfSeveralOwnersTickOnTheirOwnIntervals) {
    Owner first("1");
    Owner second("2");
    ASSERT_EQ(first.StartTimer(100, 1, &Owner::OnB), 1);
    ASSERT_EQ(first.StartTimer2(250, 2, &Owner::OnA), 1);
    ASSERT_EQ(second.StartTimer(150, 3, &Owner::OnB), 1);
    for (int i = 0; i < 6; ++i) Advance(50);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"1.B", 1},
                                          {"2.B", 3},
                                          {"1.B", 1},
                                          {"1.A", 2},
                                          {"1.B", 1},
                                          {"2.B", 3}}));
    EXPECT_EQ(m_timers->GetRunningCount(CID_TIMER), 2);
    EXPECT_EQ(m_timers->GetRunningCount(CID_TIMER_OBJECT), 0);
}

TEST_F(ComponentTimer, HandlersOfABaseAndOverridesAndNoHandler) {
    Owner owner;
    ASSERT_EQ(owner.StartTimer(10, 4, &OwnerBase::OnBaseTick), 1);
    OverridingOwner overriding;
    ASSERT_EQ(overriding.StartTimer(10, 5, nullptr), 1);
    Owner silent("s");
    ASSERT_EQ(silent.StartTimer(10, 6, nullptr), 1);
    ASSERT_EQ(silent.StartTimer2(10, 7, nullptr), 1);
    Advance(10);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"base", 4}, {"override", 5}}));
    EXPECT_EQ(TimerObserved(kTimerTick).size(), 4u);  // the silent ones ticked into nothing
}

// Starting twice: two objects, the first stopped once and retired; at the end the current
// one is released first, then the retired one, neither stopped again.
TEST_F(ComponentTimer, StartingTwiceRetiresTheFirstTimer) {
    std::vector<std::uint64_t> created;
    {
        Owner owner;
        ASSERT_EQ(owner.StartTimer(100, 1, &Owner::OnB), 1);
        ASSERT_EQ(owner.StartTimer(100, 2, &Owner::OnB), 1);
        created = Created();
        ASSERT_EQ(created.size(), 2u);
        EXPECT_EQ(AddressOf(owner.GetTimer()), created[1]);
        EXPECT_EQ(owner.GetRetiredTimerCount(), 1u);
        const auto stops = TimerObserved(kTimerStop);
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].component, created[0]);
        EXPECT_EQ(stops[0].result, 1);
        Advance(100);
        EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.B", 2}}));
        EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER), 2);
    }
    EXPECT_EQ(Released(), (std::vector<std::uint64_t>{created[1], created[0]}));
    EXPECT_EQ(TimerObserved(kTimerStop).size(), 1u);
}

// A stopped timer gets a second stop when the next start retires it.
TEST_F(ComponentTimer, StopThenStartStopsTheOldTimerAgain) {
    Owner owner;
    ASSERT_EQ(owner.StartTimer(100, 1, &Owner::OnB), 1);
    ITimerService* first = owner.GetTimer();
    owner.StopTimer();
    ASSERT_EQ(owner.StartTimer(100, 2, &Owner::OnB), 1);
    const auto stops = TimerObserved(kTimerStop, first);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].result, 1);
    EXPECT_EQ(stops[1].result, 0);
    EXPECT_NE(owner.GetTimer(), first);
    EXPECT_EQ(owner.GetRetiredTimerCount(), 1u);
}

TEST_F(ComponentTimer, StopWithoutATimerDoesNothing) {
    Owner owner;
    owner.StopTimer();
    EXPECT_EQ(m_timers->GetObservationCount(), 0);
}

TEST_F(ComponentTimer, StopFromTheTick) {
    Owner owner;
    owner.m_after = [](Owner& o, std::int32_t) { o.StopTimer(); };
    ASSERT_EQ(owner.StartTimer(100, 1, &Owner::OnB), 1);
    Advance(100);
    Advance(1000);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.B", 1}}));
}

// Restarting a channel from its own tick: the calling timer stays alive, only the new start
// ticks, and repeated restarts do not pile up timer objects.
TEST_F(ComponentTimer, RestartFromTheTickOnBothChannels) {
    Owner owner;
    owner.m_after = [](Owner& o, std::int32_t param) {
        if (param >= 10) {
            o.StopTimer();
            return;
        }
        o.StartTimer(100, param + 1, &Owner::OnB);
        o.StartTimer2(50, param + 1, &Owner::OnA);
    };
    ASSERT_EQ(owner.StartTimer(100, 1, &Owner::OnB), 1);
    for (int i = 0; i < 40; ++i) {
        Advance(50);
        EXPECT_LE(owner.GetRetiredTimerCount(), 2u);
        EXPECT_LE(m_timers->GetLiveCount(CID_TIMER) + m_timers->GetLiveCount(CID_TIMER_OBJECT),
                  4);
    }
    // Every tick started both channels afresh; A ticks first (50 ms), then restarts both.
    ASSERT_FALSE(Ticks().empty());
    std::int32_t expected = 1;
    for (const Tick& tick : Ticks()) {
        EXPECT_EQ(tick.param, expected);
        ++expected;
    }
    EXPECT_EQ(Ticks().back().param, 10);
    EXPECT_EQ(TimerObserved(kTimerStrayExpiry).size(), 0u);
}

// The owner ends with both channels running: each timer is released (not stopped) and
// nothing ticks into the ended owner.
TEST_F(ComponentTimer, OwnerDestroyedWithTimersRunning) {
    auto* owner = new Owner;
    ASSERT_EQ(owner->StartTimer(100, 1, &Owner::OnB), 1);
    ASSERT_EQ(owner->StartTimer2(100, 2, &Owner::OnA), 1);
    ASSERT_EQ(owner->StartTimer(100, 3, &Owner::OnB), 1);  // one retired as well
    Advance(50);
    const std::size_t stopsBefore = TimerObserved(kTimerStop).size();
    delete owner;
    EXPECT_EQ(TimerObserved(kTimerStop).size(), stopsBefore);
    const auto released = TimerObserved(kTimerReleased);
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released[0].componentId, CID_TIMER_OBJECT);  // A, B, then the retired one
    EXPECT_EQ(released[0].result, 1);
    EXPECT_EQ(released[1].result, 1);
    EXPECT_EQ(released[2].result, 0);
    EXPECT_EQ(m_timers->GetRunningCount(CID_TIMER), 0);
    Advance(1000);
    EXPECT_TRUE(Ticks().empty());
}

// The owner ends inside its own tick (a window closing on a timer): the calling timer
// returns into a live object and ends after the tick.
TEST_F(ComponentTimer, OwnerDestroyedFromItsOwnTick) {
    auto* owner = new Owner;
    owner->m_after = [](Owner& o, std::int32_t) { delete &o; };
    ASSERT_EQ(owner->StartTimer(100, 1, &Owner::OnB), 1);
    ASSERT_EQ(owner->StartTimer2(300, 2, &Owner::OnA), 1);
    Advance(100);
    EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER), 0);
    EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER_OBJECT), 0);
    Advance(1000);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.B", 1}}));
}

// The same for an owner component, released from outside and from its own tick.
TEST_F(ComponentTimer, OwnerComponentReleasedWithTimersRunning) {
    for (bool fromTick : {false, true}) {
        SCOPED_TRACE(fromTick);
        Ticks().clear();
        const std::int32_t liveBefore = LiveComponentCount();
        CTimedComponent* owner = NewTimedComponent();
        ASSERT_NE(owner, nullptr);
        owner->m_bReleaseOnTick = fromTick;
        ASSERT_EQ(owner->StartTimer(100, 1, &CTimedComponent::OnTick), 1);
        ASSERT_EQ(owner->StartTimer2(150, 2, &CTimedComponent::OnTick), 1);
        Advance(100);
        if (!fromTick) owner->Release(0);
        EXPECT_EQ(LiveComponentCount(), liveBefore);
        EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER), 0);
        EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER_OBJECT), 0);
        Advance(1000);
        EXPECT_EQ(Ticks(), (std::vector<Tick>{{"component", 1}}));
    }
}

TEST_F(ComponentTimer, ReleaseTimersTwiceReleasesEachTimerOnce) {
    Owner owner;
    ASSERT_EQ(owner.StartTimer(100, 1, &Owner::OnB), 1);
    ASSERT_EQ(owner.StartTimer(100, 2, &Owner::OnB), 1);
    ASSERT_EQ(owner.StartTimer2(100, 3, &Owner::OnA), 1);
    owner.ReleaseTimers();
    owner.ReleaseTimers();
    EXPECT_EQ(Released().size(), 3u);
    EXPECT_EQ(owner.GetRetiredTimerCount(), 0u);
    Advance(1000);
    EXPECT_TRUE(Ticks().empty());
    // The channels work again afterwards.
    ASSERT_EQ(owner.StartTimer(10, 4, &Owner::OnB), 1);
    Advance(10);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.B", 4}}));
}

// A timer component that cannot be created: the start answers 0, the handler is kept, and
// the next start creates one.
TEST_F(ComponentTimer, CreationFailureLeavesTheChannelWithoutATimer) {
    Owner owner;
    m_control->FailCreation(CID_TIMER, 1);
    EXPECT_EQ(owner.StartTimer(100, 1, &Owner::OnB), 0);
    EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER), 0);
    owner.StopTimer();  // nothing to stop
    owner.OnTimer(9);   // the new handler was kept
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.B", 9}}));
    m_control->FailCreation(CID_TIMER_OBJECT, 2);
    EXPECT_EQ(owner.StartTimer2(100, 2, &Owner::OnA), 0);
    EXPECT_EQ(owner.GetTimer2(), nullptr);
    EXPECT_NE(owner.GetTimer2(), nullptr);  // created once the failures are used up
    Ticks().clear();
    ASSERT_EQ(owner.StartTimer(100, 3, &Owner::OnB), 1);
    Advance(100);
    EXPECT_EQ(Ticks(), (std::vector<Tick>{{"o.B", 3}}));
}

}  // namespace
}  // namespace component_timer_test

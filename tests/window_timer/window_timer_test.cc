// The window-timer manager: timers of owners that carry the manager as a base, fired by the
// message loop on the virtual clock; restarts, kills from the callback, several owners, and
// the end of an owner with timers running.
#include "framework/window_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "message_pump.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/timer.h"

namespace {

using plat::GetTickCount;

struct Call {
    std::string owner;
    std::string callback;
    std::int32_t id;
    std::uint32_t time;
    bool operator==(const Call&) const = default;
};

std::vector<Call>& Calls() {
    static std::vector<Call> calls;
    return calls;
}

// A base before the manager, so that the manager does not sit at the owner's start and the
// owner has to be found from the manager's place in it.
struct OtherBase {
    virtual ~OtherBase() = default;
    std::int64_t padding[3] = {1, 2, 3};
};

class Owner : public OtherBase, public CTimerThunk {
public:
    explicit Owner(std::string name) : m_name(std::move(name)) {}

    void OnTimerA(std::int32_t id, std::uint32_t time) {
        EXPECT_EQ(padding[2], 3);  // really this object
        Calls().push_back({m_name, "A", id, time});
        if (m_after) m_after(*this, id);
    }
    void OnTimerB(std::int32_t id, std::uint32_t time) {
        Calls().push_back({m_name, "B", id, time});
        if (m_after) m_after(*this, id);
    }
    void OnTimerIdOnly(std::int32_t id) { Calls().push_back({m_name, "I", id, 0}); }

    // Runs after each A or B call is recorded.
    std::function<void(Owner&, std::int32_t)> m_after;

private:
    std::string m_name;
};

using kdrm_test::Pump;

class WindowTimer : public ::testing::Test {
protected:
    void SetUp() override {
        Pump();
        Calls().clear();
    }
    void TearDown() override { Pump(); }

    // Moves the clock by `ms` and runs what became due.
    void Advance(std::uint64_t ms) {
        m_clock.Advance(ms);
        Pump();
    }

    plat::VirtualClock m_clock;
    plat::ScopedClock m_use{&m_clock};
};

TEST_F(WindowTimer, FiresEveryElapseOnItsOwnerWithIdAndTickCount) {
    Owner owner("o");
    ASSERT_EQ(owner.SetTimer(7, 1000, &Owner::OnTimerA), 1);
    EXPECT_NE(owner.GetSystemTimerId(7), 0u);
    Advance(999);
    EXPECT_TRUE(Calls().empty());
    Advance(1);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0], (Call{"o", "A", 7, GetTickCount()}));
    Advance(1000);
    Advance(1000);
    ASSERT_EQ(Calls().size(), 3u);
    EXPECT_EQ(Calls()[2], (Call{"o", "A", 7, GetTickCount()}));
    EXPECT_EQ(owner.KillTimer(7), 0);
    EXPECT_EQ(owner.GetSystemTimerId(7), 0u);
    Advance(5000);
    EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(WindowTimer, CallbackTakingOnlyTheId) {
    Owner owner("o");
    ASSERT_EQ(owner.SetTimer(3, 50, &Owner::OnTimerIdOnly), 1);
    Advance(50);
    EXPECT_EQ(Calls(), (std::vector<Call>{{"o", "I", 3, 0}}));
}

TEST_F(WindowTimer, SettingAnIdAgainLeavesOneSystemTimerWithTheSecondElapseAndCallback) {
    Owner owner("o");
    ASSERT_EQ(owner.SetTimer(1, 1000, &Owner::OnTimerA), 1);
    plat::UINT_PTR first = owner.GetSystemTimerId(1);
    ASSERT_EQ(owner.SetTimer(1, 300, &Owner::OnTimerB), 1);
    plat::UINT_PTR second = owner.GetSystemTimerId(1);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(plat::KillTimer(0, first));  // the first one is gone, not merely unused
    EXPECT_EQ(owner.GetRecordCount(), 1u);
    Advance(300);
    Advance(300);
    Advance(300);
    Advance(100);  // the first timer's due time passes unnoticed
    EXPECT_EQ(Calls(), (std::vector<Call>{{"o", "B", 1, 10300},
                                          {"o", "B", 1, 10600},
                                          {"o", "B", 1, 10900}}));
}

TEST_F(WindowTimer, NullCallbackStartsNothing) {
    Owner owner("o");
    void (Owner::*none)(std::int32_t, std::uint32_t) = nullptr;
    EXPECT_EQ(owner.SetTimer(1, 100, none), 0);
    EXPECT_EQ(owner.GetRecordCount(), 0u);
    ASSERT_EQ(owner.SetTimer(2, 100, &Owner::OnTimerA), 1);
    EXPECT_EQ(owner.SetTimer(2, 100, none), 0);  // a null callback changes nothing
    Advance(100);
    EXPECT_EQ(Calls(), (std::vector<Call>{{"o", "A", 2, GetTickCount()}}));
}

TEST_F(WindowTimer, KillingAnIdNeverSetDoesNothingVisible) {
    Owner owner("o");
    ASSERT_EQ(owner.SetTimer(1, 100, &Owner::OnTimerA), 1);
    EXPECT_EQ(owner.KillTimer(42), 0);
    EXPECT_EQ(owner.GetSystemTimerId(42), 0u);
    Advance(100);
    EXPECT_EQ(Calls().size(), 1u);
}

// What a callback does with its own timer, and what follows.
struct SelfCase {
    const char* name;
    std::function<void(Owner&, std::int32_t)> action;
    std::vector<std::uint32_t> expectedTicks;  // of the calls over 1000 ms after the start
};

void PrintTo(const SelfCase& c, std::ostream* os) { *os << c.name; }

class WindowTimerFromCallback : public WindowTimer,
                                public ::testing::WithParamInterface<SelfCase> {};

TEST_P(WindowTimerFromCallback, ActsOnItsOwnTimer) {
    Owner owner("o");
    owner.m_after = GetParam().action;
    ASSERT_EQ(owner.SetTimer(1, 100, &Owner::OnTimerA), 1);
    for (int i = 0; i < 10; ++i) Advance(100);
    std::vector<std::uint32_t> ticks;
    for (const Call& c : Calls()) ticks.push_back(c.time - 10000);
    EXPECT_EQ(ticks, GetParam().expectedTicks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowTimerFromCallback,
    ::testing::Values(
        SelfCase{"KillsItself", [](Owner& o, std::int32_t id) { o.KillTimer(id); }, {100}},
        SelfCase{"RestartsItselfSlower",
                 [](Owner& o, std::int32_t id) {
                     if (Calls().size() == 1) o.SetTimer(id, 400, &Owner::OnTimerA);
                 },
                 {100, 500, 900}},
        SelfCase{"KillsAndRestartsItself",
                 [](Owner& o, std::int32_t id) {
                     o.KillTimer(id);
                     if (Calls().size() < 3) o.SetTimer(id, 200, &Owner::OnTimerA);
                 },
                 {100, 300, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTimer, KilledFromItsCallbackThenStartedAgainOnTheSameRecord) {
    Owner owner("o");
    owner.m_after = [](Owner& o, std::int32_t id) { o.KillTimer(id); };
    ASSERT_EQ(owner.SetTimer(1, 100, &Owner::OnTimerA), 1);
    Advance(100);
    Advance(1000);
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(owner.GetSystemTimerId(1), 0u);
    owner.m_after = nullptr;
    ASSERT_EQ(owner.SetTimer(1, 100, &Owner::OnTimerB), 1);
    EXPECT_EQ(owner.GetRecordCount(), 1u);
    Advance(100);
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1], (Call{"o", "B", 1, GetTickCount()}));
}

TEST_F(WindowTimer, SeveralOwnersWithTheSameIdsEachGetTheirOwnCalls) {
    Owner a("a");
    Owner b("b");
    ASSERT_EQ(a.SetTimer(1, 100, &Owner::OnTimerA), 1);
    ASSERT_EQ(a.SetTimer(2, 250, &Owner::OnTimerB), 1);
    ASSERT_EQ(b.SetTimer(1, 150, &Owner::OnTimerB), 1);
    ASSERT_EQ(b.SetTimer(2, 250, &Owner::OnTimerA), 1);
    for (int i = 0; i < 3; ++i) Advance(100);
    a.KillTimer(1);  // b's timer 1 goes on
    for (int i = 0; i < 3; ++i) Advance(100);
    std::vector<std::string> seen;
    for (const Call& c : Calls()) {
        seen.push_back(c.owner + c.callback + std::to_string(c.id) + "@" +
                       std::to_string(c.time - 10000));
    }
    // Timers due at the same tick may come in any order: compare as sets.
    std::vector<std::string> expected = {"aA1@100", "aA1@200", "bB1@200", "aA1@300",
                                         "aB2@300", "bA2@300", "bB1@400", "aB2@600",
                                         "bA2@600", "bB1@600"};
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowTimer, DestroyingTheOwnerStopsEveryTimerEvenOneAlreadyRetrieved) {
    auto owner = std::make_unique<Owner>("o");
    ASSERT_EQ(owner->SetTimer(1, 100, &Owner::OnTimerA), 1);
    ASSERT_EQ(owner->SetTimer(2, 100, &Owner::OnTimerB), 1);
    plat::UINT_PTR one = owner->GetSystemTimerId(1);
    m_clock.Advance(100);
    plat::MSG retrieved;
    ASSERT_TRUE(plat::PeekMessage(&retrieved, 0, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(retrieved.message, plat::WM_TIMER);
    owner.reset();
    plat::DispatchMessage(&retrieved);
    // Even a call that reaches the procedure for a dead timer finds no manager.
    CTimerThunk::TimerProc(0, plat::WM_TIMER, one, GetTickCount());
    Advance(1000);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(plat::KillTimer(0, one));
}

TEST_F(WindowTimer, OwnerMayEndItselfFromItsCallback) {
    Owner* owner = new Owner("o");
    owner->m_after = [](Owner& o, std::int32_t) { delete &o; };
    ASSERT_EQ(owner->SetTimer(1, 100, &Owner::OnTimerA), 1);
    ASSERT_EQ(owner->SetTimer(2, 100, &Owner::OnTimerA), 1);
    Advance(100);  // the first call deletes the owner; the other timer dies with it
    Advance(1000);
    EXPECT_EQ(Calls().size(), 1u);
}

}  // namespace

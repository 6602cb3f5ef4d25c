// A client directory holding the factory module, loaded and handed to this program's
// framework, a virtual clock and a message pump: timers created by identifier are the
// factory module's real ones, and their ticks come when the test moves the clock. No timer
// component may be left at the end.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "factory_fixture.h"
#include "framework/timer_service.h"
#include "message_pump.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "vabfact/timers.h"
#include "vabfact/vabfact.h"

namespace component_timer_test {

using kdrm_test::Pump;

class TimerTest : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        Pump();
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        m_factoryModule = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_factoryModule, nullptr);
        SetFactoryHandle(m_factoryModule);
        m_control = Control(m_factoryModule);
        ASSERT_NE(m_control, nullptr);
        auto get = reinterpret_cast<PFN_VabFactTimerControl>(
            plat::GetProcAddress(m_factoryModule, kVabFactTimerControlExport));
        ASSERT_NE(get, nullptr);
        m_timers = get();
        ASSERT_NE(m_timers, nullptr);
        m_timers->ClearObservations();
    }

    void TearDown() override {
        Pump();
        for (const std::u16string& line : DebugLines()) {
            EXPECT_EQ(line.find(u"Error"), std::u16string::npos) << Utf8(line);
        }
        if (m_timers != nullptr) {
            EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER), 0) << "a timer component was left";
            EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER_OBJECT), 0) << "a timer object was left";
            EXPECT_EQ(m_timers->GetLiveCount(CID_INTERVAL_TIMER), 0)
                << "an interval timer was left";
            m_timers->FailStarts(CID_TIMER, 0);
            m_timers->FailStarts(CID_TIMER_OBJECT, 0);
            m_timers->FailStarts(CID_INTERVAL_TIMER, 0);
        }
        if (m_control != nullptr) {
            m_control->FailCreation(CID_TIMER, 0);
            m_control->FailCreation(CID_TIMER_OBJECT, 0);
            m_control->FailCreation(CID_INTERVAL_TIMER, 0);
        }
        ClientDirTest::TearDown();
    }

    // Moves the clock by `ms` and runs what became due.
    void Advance(std::uint64_t ms) {
        m_clock.Advance(ms);
        Pump();
    }

    std::vector<VabFactTimerObservation> TimerObserved(VabFactTimerEvent event) const {
        std::vector<VabFactTimerObservation> found;
        const std::int32_t n = m_timers->GetObservationCount();
        for (std::int32_t i = 0; i < n; ++i) {
            VabFactTimerObservation o{};
            if (m_timers->GetObservation(i, &o) && o.event == event) found.push_back(o);
        }
        return found;
    }

    // Observations of `event` concerning one component.
    std::vector<VabFactTimerObservation> TimerObserved(VabFactTimerEvent event,
                                                       const void* component) const {
        std::vector<VabFactTimerObservation> found;
        for (const auto& o : TimerObserved(event)) {
            if (o.component == AddressOf(component)) found.push_back(o);
        }
        return found;
    }

    // Addresses of the components created, in creation order.
    std::vector<std::uint64_t> Created() const {
        std::vector<std::uint64_t> found;
        for (const auto& o : TimerObserved(kTimerCreated)) found.push_back(o.component);
        return found;
    }
    std::vector<std::uint64_t> Released() const {
        std::vector<std::uint64_t> found;
        for (const auto& o : TimerObserved(kTimerReleased)) found.push_back(o.component);
        return found;
    }

    plat::VirtualClock m_clock;
    plat::ScopedClock m_use{&m_clock};
    plat::HMODULE m_factoryModule = nullptr;
    IVabFactControl* m_control = nullptr;
    IVabFactTimerControl* m_timers = nullptr;
};

}  // namespace component_timer_test

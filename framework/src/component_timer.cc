#include "framework/component_timer.h"

#include <iterator>

CTimerHelperBase::CTimerHelperBase() : m_sinkA(this, true), m_sinkB(this, false) {}

CTimerHelperBase::~CTimerHelperBase() {
    ReleaseTimers();
}

void CTimerHelperBase::CChannelSink::OnTimer(std::int32_t param) {
    if (m_bChannelA) {
        m_pHelper->OnTimer2(param);
    } else {
        m_pHelper->OnTimer(param);
    }
}

void CTimerHelperBase::StopTimer() {
    if (m_pTimerB != nullptr) m_pTimerB->StopTimer();
}

ITimerService* CTimerHelperBase::GetTimerFrom(CComponentHolder* holder) {
    if (m_pTimerB == nullptr) {
        m_pHolder = holder;
        holder->CreateChildComponentById<ITimerService>(&m_pTimerB, CID_TIMER, nullptr);
    }
    return m_pTimerB;
}

ITimerObjectService* CTimerHelperBase::GetTimer2From(CComponentHolder* holder) {
    if (m_pTimerA == nullptr) {
        m_pHolder = holder;
        holder->CreateChildComponentById<ITimerObjectService>(&m_pTimerA, CID_TIMER_OBJECT,
                                                              nullptr);
    }
    return m_pTimerA;
}

std::int32_t CTimerHelperBase::StartChannelB(CComponentHolder* holder, std::int32_t intervalMs,
                                             std::int32_t param) {
    RetireTimerB();
    ITimerService* timer = GetTimerFrom(holder);
    if (timer == nullptr) return 0;
    // A timer that refuses to start never ticks: the caller is told.
    return timer->StartTimer(intervalMs, &m_sinkB, param, 0, 0) != 0 ? 1 : 0;
}

std::int32_t CTimerHelperBase::StartChannelA(CComponentHolder* holder, std::int32_t intervalMs,
                                             std::int32_t param) {
    RetireTimerA();
    ITimerObjectService* timer = GetTimer2From(holder);
    if (timer == nullptr) return 0;
    return timer->StartTimer(intervalMs, &m_sinkA, param, 0) != 0 ? 1 : 0;
}

// Timers retired by an earlier start of the same channel are stopped and no longer call
// back, except one whose tick may still be running further up the stack (a nested loop);
// the timer components keep themselves alive until such a tick returns, so releasing them
// here is safe. The timer being retired now is kept: it may be the one calling back at this
// moment, and so are the other channel's, which may be calling back too.
void CTimerHelperBase::RetireTimerA() {
    if (m_pTimerA == nullptr) return;
    ReleaseRetiredOf(CID_TIMER_OBJECT);
    m_pTimerA->StopTimer();
    m_retired.push_back(m_pTimerA);
    m_pTimerA = nullptr;
}

void CTimerHelperBase::RetireTimerB() {
    if (m_pTimerB == nullptr) return;
    ReleaseRetiredOf(CID_TIMER);
    m_pTimerB->StopTimer();
    m_retired.push_back(m_pTimerB);
    m_pTimerB = nullptr;
}

void CTimerHelperBase::ReleaseTimers() {
    if (m_pHolder == nullptr) return;  // no timer was ever created
    m_pHolder->ReleaseChildComponent(&m_pTimerA);
    m_pHolder->ReleaseChildComponent(&m_pTimerB);
    ReleaseRetiredTimers();
}

void CTimerHelperBase::ReleaseRetiredTimers() {
    if (m_pHolder == nullptr) return;
    // Taken out first: a release may end up back here.
    std::list<IComponent*> retired;
    retired.swap(m_retired);
    for (IComponent* timer : retired) m_pHolder->ReleaseChildComponent(&timer);
}

void CTimerHelperBase::ReleaseRetiredOf(ComponentId id) {
    if (m_pHolder == nullptr) return;
    std::list<IComponent*> released;
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        auto next = std::next(it);
        if ((*it)->GetComponentID() == id) released.splice(released.end(), m_retired, it);
        it = next;
    }
    for (IComponent* timer : released) m_pHolder->ReleaseChildComponent(&timer);
}

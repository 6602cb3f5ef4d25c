// A virtual clock whose sleeps also wait (in real time, bounded) until a process has ended, so
// that a program asked to exit has done so before the next check, however slow the machine.
#pragma once

#include <cstdint>

#include "plat/clock.h"
#include "plat/handle.h"
#include "plat/wait.h"

namespace kdrm_test {

class WaitingClock : public plat::VirtualClock {
public:
    WaitingClock(plat::HANDLE process, std::uint32_t boundMs)
        : m_process(process), m_boundMs(boundMs) {}
    void Sleep(std::uint32_t millis) override {
        plat::WaitForSingleObject(m_process, m_boundMs);
        plat::VirtualClock::Sleep(millis);
    }

private:
    plat::HANDLE m_process;
    std::uint32_t m_boundMs;
};

}  // namespace kdrm_test

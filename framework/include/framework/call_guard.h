// CCallGuard: keeps a component alive while one of its operations or event handlers runs.
//
// A handler may cause its own component's release (a window closing itself, a sink that
// drops its source). Release then runs the clean-up at once but leaves the object standing
// while a guard is open; the last guard to close finishes the job by calling Release(0).
// Deleting therefore happens exactly once, inside Release or when the last guard closes.
//
// Guards protect against re-entrance on one thread, not against other threads: components
// are used on the launcher's UI thread.
#pragma once

#include <cstdint>

#include "framework/component.h"

class CCallGuard {
public:
    // Keeps the three pointers and adds 1 to *lockCount when lockCount is not null.
    CCallGuard(std::int32_t* lockCount, std::int32_t* initialized, IComponent* owner)
        : m_pInitialized(initialized), m_pLockCount(lockCount), m_pOwner(owner) {
        if (m_pLockCount != nullptr) ++*m_pLockCount;
    }

    // When both flag pointers are set: subtracts 1 from the lock count; when that leaves 0
    // and the component has been uninitialised in the meantime, calls owner->Release(0),
    // which destroys it. Nothing of the component is touched after that call.
    ~CCallGuard() {
        if (m_pInitialized == nullptr || m_pLockCount == nullptr) return;
        --*m_pLockCount;
        if (*m_pLockCount == 0 && *m_pInitialized == 0 && m_pOwner != nullptr) {
            m_pOwner->Release(0);
        }
    }

    CCallGuard(const CCallGuard&) = delete;
    CCallGuard& operator=(const CCallGuard&) = delete;

private:
    std::int32_t* m_pInitialized;
    std::int32_t* m_pLockCount;
    IComponent* m_pOwner;
};

// A re-entrant lock in the shape of a Windows CRITICAL_SECTION: the thread that holds it may
// enter it again, and must leave it as many times as it entered.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Blocks until the calling thread holds the lock (at once when it already does).
    void Enter();

    // Takes the lock when that needs no waiting; returns whether the caller now holds it.
    bool TryEnter();

    // Gives up one entry. Only the holding thread may call it.
    void Leave();

    // Whether the calling thread holds the lock (for assertions).
    bool IsHeldByCurrentThread() const;

    // BasicLockable / Lockable, so std::lock_guard and std::unique_lock work too.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::uint32_t> owner_{0};  // thread id of the holder, 0 when free
    std::uint32_t depth_ = 0;              // entries of the holder; guarded by mutex_
};

// Holds a CriticalSection for the scope it lives in.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionLock() { cs_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& cs_;
};

}  // namespace plat

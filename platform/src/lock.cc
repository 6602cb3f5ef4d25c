/*
 * Wraps a mutex, counting nested entries in depth_ and recording the owner thread only while the
 * count is non-zero, so IsHeldByCurrentThread can answer without taking the lock.
 */
#include "plat/lock.h"

#include "plat/ids.h"

namespace plat {

void CriticalSection::Enter() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

bool CriticalSection::TryEnter() {
    if (!mutex_.try_lock()) return false;
    if (depth_++ == 0) owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
    return true;
}

void CriticalSection::Leave() {
    // The owner is cleared before unlocking, so no other thread can take the mutex while this
    // thread's id is still recorded.
    if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
}

bool CriticalSection::IsHeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

}  // namespace plat

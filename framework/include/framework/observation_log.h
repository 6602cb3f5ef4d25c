// A module's log of what it observed, read by its control interface: the last `capacity`
// records, each numbered (its `sequence`, from 1) in the order they came. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "framework/ring_log.h"

template <class T>
class TObservationLog {
public:
    explicit TObservationLog(std::size_t capacity) : m_log(capacity) {}

    // Numbers the record and keeps it (dropping the oldest when full).
    void Push(T record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        record.sequence = m_nextSequence++;
        m_log.Push(record);
    }
    std::int32_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::int32_t>(m_log.Size());
    }
    // 1 and the record `index` (0 the oldest kept) in *out; 0 when there is none.
    std::int32_t Get(std::int32_t index, T* out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index >= 0 && m_log.Get(static_cast<std::size_t>(index), out) ? 1 : 0;
    }
    // Numbering goes on after a clear.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.Clear();
    }
    // Clears and gives the memory back: a module's log must not outlive its unload.
    void Free() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.Free();
    }

private:
    std::mutex m_mutex;
    std::int32_t m_nextSequence = 1;
    TRingLog<T> m_log;
};

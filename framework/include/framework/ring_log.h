// The last `capacity` records in the order they came (index 0 the oldest): a full log drops
// its oldest record for a new one. Not locked: the owner holds its own lock around each call.
#pragma once

#include <cstddef>
#include <vector>

template <class T>
class TRingLog {
public:
    explicit TRingLog(std::size_t capacity) : m_capacity(capacity) {}

    void Push(const T& record) {
        if (m_capacity == 0) return;
        if (m_records.size() < m_capacity) {
            m_records.push_back(record);
        } else {
            m_records[m_start] = record;
            m_start = (m_start + 1) % m_records.size();
        }
    }
    std::size_t Size() const { return m_records.size(); }
    // False when there is no record `index`.
    bool Get(std::size_t index, T* out) const {
        if (out == nullptr || index >= m_records.size()) return false;
        *out = m_records[(m_start + index) % m_records.size()];
        return true;
    }
    void Clear() {
        m_records.clear();
        m_start = 0;
    }
    // Clears and gives the memory back (a module's log must not outlive its unload).
    void Free() {
        std::vector<T>().swap(m_records);
        m_start = 0;
    }

private:
    std::size_t m_capacity;
    std::vector<T> m_records;
    std::size_t m_start = 0;
};

// The last `capacity` records in the order they came (index 0 the oldest): a full log drops
// its oldest record for a new one. Not locked: the owner holds its own lock around each call.
//
// Records live in blocks of about 64 KiB that are added as the log grows and never moved: a
// record is written once where it stays, and a log that keeps a few records of a few KiB each
// (the factory module's observations) touches only the memory those take, instead of copying
// all of them at each doubling of one array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

template <class T>
class TRingLog {
public:
    explicit TRingLog(std::size_t capacity)
        : m_capacity(capacity),
          m_perBlock(std::max<std::size_t>(1, std::min(capacity, (64u << 10) / sizeof(T)))) {}

    // False when the record could not be kept (no memory for a new block).
    bool Push(const T& record) {
        if (m_capacity == 0) return false;
        if (m_size < m_capacity) {
            if (m_size == m_blocks.size() * m_perBlock) {
                // Uninitialised: each record is written whole before it is read.
                std::unique_ptr<T[]> block(new (std::nothrow) T[m_perBlock]);
                if (block == nullptr) return false;
                try {
                    m_blocks.push_back(std::move(block));
                } catch (...) {
                    return false;
                }
            }
            At(m_size++) = record;
        } else {
            At(m_start) = record;
            m_start = (m_start + 1) % m_size;
        }
        return true;
    }
    std::size_t Size() const { return m_size; }
    // False when there is no record `index`.
    bool Get(std::size_t index, T* out) const {
        if (out == nullptr || index >= m_size) return false;
        *out = At((m_start + index) % m_size);
        return true;
    }
    // Keeps the blocks for the records to come.
    void Clear() {
        m_size = 0;
        m_start = 0;
    }
    // Clears and gives the memory back (a module's log must not outlive its unload).
    void Free() {
        std::vector<std::unique_ptr<T[]>>().swap(m_blocks);
        Clear();
    }

private:
    T& At(std::size_t i) { return m_blocks[i / m_perBlock][i % m_perBlock]; }
    const T& At(std::size_t i) const { return m_blocks[i / m_perBlock][i % m_perBlock]; }

    std::size_t m_capacity;
    std::size_t m_perBlock;  // records a block holds
    std::vector<std::unique_ptr<T[]>> m_blocks;
    std::size_t m_size = 0;
    std::size_t m_start = 0;
};

#include "speed_floor.h"

#include <algorithm>

SpeedFloor::SpeedFloor(std::uint64_t bytesPerSecond, long windowMs)
    : m_floor(bytesPerSecond), m_window(std::chrono::milliseconds(std::max(windowMs, 1L))) {}

bool SpeedFloor::Keep(Clock::time_point now, std::uint64_t bytes) {
    if (m_floor == 0) return true;
    if (!m_samples.empty() && bytes < m_samples.back().second) m_samples.clear();
    if (m_samples.empty() || now - m_samples.back().first >= m_window / 32) {
        m_samples.emplace_back(now, bytes);
    }
    // Keep one sample at or before the window's start: it is where the window's bytes count from.
    while (m_samples.size() > 1 && now - m_samples[1].first >= m_window) m_samples.pop_front();
    const auto& [since, from] = m_samples.front();
    if (now - since < m_window) return true;
    const auto spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    // bytes * 1000 >= floor * span, in integers: the average over the span reaches the floor.
    return (bytes - from) * 1000 >= m_floor * static_cast<std::uint64_t>(spanMs);
}

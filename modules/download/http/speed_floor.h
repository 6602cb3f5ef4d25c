// A floor on a transfer's average speed over a sliding window: a server that sends a byte now
// and then never trips a "no byte for so long" timer, and would hold the transfer for ever.
// One per transfer, fed from that transfer's own callbacks; not safe from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

class SpeedFloor {
public:
    using Clock = std::chrono::steady_clock;

    // bytesPerSecond 0 turns the floor off; windowMs is clamped to at least 1.
    SpeedFloor(std::uint64_t bytesPerSecond, long windowMs);

    // Records that the transfer holds `bytes` at `now` (bytes only grow, but a restarted
    // transfer may start again from fewer: the window then starts again too). True while the
    // transfer keeps the floor: before a whole window has passed since the first call it
    // always does; after, the bytes of the last window must reach bytesPerSecond * window.
    bool Keep(Clock::time_point now, std::uint64_t bytes);

private:
    std::uint64_t m_floor;
    Clock::duration m_window;
    // (time, bytes) samples, at most about 32 a window; the oldest one is at or before the
    // window's start once a whole window has passed.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_samples;
};

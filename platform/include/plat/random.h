// The Microsoft C run time's rand/srand: the same sequence for the same seed, which the
// system's choices (server picks, retry spread) depend on.
//
//   state = state * 214013 + 2531011  (mod 2^32);  rand() = (state >> 16) & 0x7FFF
//
// The state is per thread, as in the multithreaded run time: each thread starts as if
// seeded with 1 and is unaffected by other threads' calls.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr int kRandMax = 0x7FFF;  // RAND_MAX

// The next number of the calling thread's sequence, 0 to kRandMax.
int Rand();

// Starts the calling thread's sequence again from `seed`.
void SRand(std::uint32_t seed);

}  // namespace plat

// The runtime's 32-bit text hash.
#pragma once

#include <cstddef>
#include <cstdint>

// h = h * 33 + byte over the |length| bytes (unsigned), starting from 0, modulo
// 2^32. "abc" hashes to 108966. 0 for null. Reentrant.
uint32_t VdrHash(const void* bytes, size_t length);

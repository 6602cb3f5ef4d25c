// The runtime's 32-bit text hash.
#include "vdr/hash.h"

// h = h * 33 + byte, wrapping modulo 2^32; "ab" gives 97 * 33 + 98 = 3299.
uint32_t VdrHash(const void* bytes, size_t length) {
    if (bytes == nullptr) return 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) h = h * 33u + p[i];
    return h;
}

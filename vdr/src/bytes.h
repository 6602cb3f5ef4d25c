// Little-endian field access by memcpy, for image fields read in place.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vdr::internal {

// Byte view, so that offsets count in bytes whatever type the pointer has.
inline const unsigned char* Bytes(const void* p) {
    return static_cast<const unsigned char*>(p);
}

// Image fields are little-endian: memcpy reads them at any alignment, and the swap on big-endian
// hosts gives the same value everywhere, so bytes 34 12 read as 0x1234.
inline uint16_t LoadU16(const void* p, uint32_t off = 0) {
    uint16_t v;
    std::memcpy(&v, Bytes(p) + off, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return v;
}

inline uint32_t LoadU32(const void* p, uint32_t off = 0) {
    uint32_t v;
    std::memcpy(&v, Bytes(p) + off, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline int32_t LoadI32(const void* p, uint32_t off = 0) {
    return static_cast<int32_t>(LoadU32(p, off));
}

// Swaps before the copy, so the stored bytes are little-endian on every host.
inline void StoreU32(void* p, uint32_t off, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(static_cast<unsigned char*>(p) + off, &v, sizeof v);
}

}  // namespace vdr::internal

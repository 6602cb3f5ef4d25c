// Element codecs shared by the record walk (pack.cc) and the single-member
// functions (pack_entry.cc): numbers, strings and wide strings, size fields.
//
// Every position is a 64-bit offset into one of two buffers, so no count, length
// or offset from the host record or the network data can wrap.
#pragma once

#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "vdr/errors.h"
#include "vdr/image_layout.h"
#include "vdr/metalib.h"
#include "vdr/types.h"

namespace vdr::pack_internal {

// The host record and the network buffer of one call.
struct Buffers {
    uint8_t* host;
    uint64_t host_size;  // the host limit
    uint8_t* net;
    uint64_t net_size;  // capacity (pack) or length of the data (unpack)
    uint64_t pos;       // network position
};

// What an element codec needs of an entry.
struct Member {
    int32_t type_code;
    uint32_t host_unit;
    uint32_t net_unit;
    uint32_t declared;      // strings: room of one element; 0 = rest of the host space
    uint32_t prefix_width;  // strings: width of the length prefix
};

inline Member ReadMember(const unsigned char* entry) {
    namespace E = vdr::layout::entry;
    using vdr::internal::LoadI32;
    using vdr::internal::LoadU32;
    return Member{LoadI32(entry, E::kTypeCode), LoadU32(entry, E::kHostUnitSize),
                  LoadU32(entry, E::kNetworkUnitSize), LoadU32(entry, E::kDeclaredSize),
                  LoadU32(entry, E::kSizeWidth)};
}

inline bool IsRecordType(int32_t code) {
    return code == kVdrTypeStruct || code == kVdrTypeUnion;
}

inline bool IsStringType(int32_t code) {
    return code == kVdrTypeString || code == kVdrTypeWString;
}

// Largest value a size field or length prefix of |width| bytes holds (widths
// other than 2, 4 and 8 are one byte).
inline uint64_t MaxOfWidth(uint32_t width) {
    switch (width) {
        case 2:
            return 0xFFFFu;
        case 4:
            return 0xFFFFFFFFu;
        case 8:
            return ~uint64_t{0};
        default:
            return 0xFFu;
    }
}

// Stored width of a size field or prefix of nominal |width|.
inline uint32_t StoredWidth(uint32_t width) {
    return width == 2 || width == 4 || width == 8 ? width : 1;
}

inline void StoreBE(uint8_t* p, uint32_t width, uint64_t value) {
    switch (width) {
        case 2: {
            const uint16_t v = __builtin_bswap16(static_cast<uint16_t>(value));
            std::memcpy(p, &v, 2);
            return;
        }
        case 4: {
            const uint32_t v = __builtin_bswap32(static_cast<uint32_t>(value));
            std::memcpy(p, &v, 4);
            return;
        }
        case 8: {
            const uint64_t v = __builtin_bswap64(value);
            std::memcpy(p, &v, 8);
            return;
        }
        default:
            p[0] = static_cast<uint8_t>(value);
            return;
    }
}

inline uint64_t LoadBE(const uint8_t* p, uint32_t width) {
    switch (width) {
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return __builtin_bswap16(v);
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return __builtin_bswap32(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return __builtin_bswap64(v);
        }
        default:
            return p[0];
    }
}

}  // namespace vdr::pack_internal

// Reads a count or selector of a host field (ReadHostInt), writes a version field
// (WriteHostVersion), and the element codecs.
#include "pack_codec.h"

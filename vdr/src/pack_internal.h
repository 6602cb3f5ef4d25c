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
    const uint32_t n = StoredWidth(width);
    for (uint32_t i = 0; i < n; ++i) p[n - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t LoadBE(const uint8_t* p, uint32_t width) {
    const uint32_t n = StoredWidth(width);
    uint64_t value = 0;
    for (uint32_t i = 0; i < n; ++i) value = (value << 8) | p[i];
    return value;
}

// Reads a count or selector of |width| bytes from the host record: 1 and 2 bytes
// unsigned, 4 bytes signed, 8 bytes signed but only when it is the sign extension
// of its low 32 bits (else kVdrErrBadRefer). kVdrErrHostBufferShort when the field
// does not lie inside the host buffer.
int ReadHostInt(const Buffers& b, uint64_t at, uint32_t width, int64_t* value);

// Writes |version| into a host field of |width| bytes in host order (8 bytes
// sign-extended); kVdrErrHostBufferShort when the field does not fit.
int WriteHostVersion(const Buffers& b, uint64_t at, uint32_t width, int32_t version);

// |count| numbers at host offset |at|: host room count x host unit, network room
// count x network unit, each element byte-reversed by its width.
int PackNumbers(Buffers& b, const Member& m, uint64_t at, uint64_t count);
int UnpackNumbers(Buffers& b, const Member& m, uint64_t at, uint64_t count);

// |count| strings (or wide strings) at host offset |at|, each one room apart. On
// success *end is the host offset just past the last element's room.
int PackStrings(Buffers& b, const Member& m, uint64_t at, uint64_t count, uint64_t* end);
int UnpackStrings(Buffers& b, const Member& m, uint64_t at, uint64_t count, uint64_t* end);

}  // namespace vdr::pack_internal

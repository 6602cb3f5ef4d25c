// Numbers, strings and wide strings between host and network form: inline, so that both
// walks of pack.cc and pack_plan.cc call them without a jump per member.
#pragma once

#include <cstring>

namespace vdr::pack_internal {

namespace codec_detail {

// Host element room of a string: its declared size, or the rest of the host space.
inline int StringRoom(const Buffers& b, const Member& m, uint64_t elem, uint64_t* room) {
    if (m.declared != 0) {
        if (elem > b.host_size || b.host_size - elem < m.declared) return kVdrErrHostBufferShort;
        *room = m.declared;
    } else {
        if (elem > b.host_size) return kVdrErrHostBufferShort;
        *room = b.host_size - elem;
    }
    return kVdrOk;
}

// Copies |count| units of |unit| bytes from |src| to |dst|, each reversed (one-byte
// units are copied as they are).
inline void CopySwapped(uint8_t* dst, const uint8_t* src, uint64_t count, uint32_t unit) {
    switch (unit) {
        case 1:
            std::memcpy(dst, src, count);
            return;
        case 2:
            for (uint64_t i = 0; i < count; ++i, src += 2, dst += 2) {
                uint16_t v;
                std::memcpy(&v, src, 2);
                v = __builtin_bswap16(v);
                std::memcpy(dst, &v, 2);
            }
            return;
        case 4:
            for (uint64_t i = 0; i < count; ++i, src += 4, dst += 4) {
                uint32_t v;
                std::memcpy(&v, src, 4);
                v = __builtin_bswap32(v);
                std::memcpy(dst, &v, 4);
            }
            return;
        default:
            for (uint64_t i = 0; i < count; ++i, src += 8, dst += 8) {
                uint64_t v;
                std::memcpy(&v, src, 8);
                v = __builtin_bswap64(v);
                std::memcpy(dst, &v, 8);
            }
            return;
    }
}

// Network width of a number unit: 1, 2 and 4 as they are, anything else 8.
inline uint32_t SwapWidth(uint32_t unit) {
    return unit == 1 || unit == 2 || unit == 4 ? unit : 8;
}

inline int CheckNumbers(const Buffers& b, const Member& m, uint64_t at, uint64_t count) {
    // Validated images give numbers one unit size on both sides.
    if (m.host_unit != m.net_unit || SwapWidth(m.net_unit) != m.net_unit) return kVdrErrBadType;
    const uint64_t bytes = count * m.host_unit;
    if (at > b.host_size || b.host_size - at < bytes) return kVdrErrHostBufferShort;
    if (b.pos > b.net_size || b.net_size - b.pos < bytes) return kVdrErrNetBufferShort;
    return kVdrOk;
}

}  // namespace codec_detail

// Reads a count or selector of |width| bytes from the host record: 1 and 2 bytes
// unsigned, 4 bytes signed, 8 bytes signed but only when it is the sign extension
// of its low 32 bits (else kVdrErrBadRefer). kVdrErrHostBufferShort when the field
// does not lie inside the host buffer.
inline int ReadHostInt(const Buffers& b, uint64_t at, uint32_t width, int64_t* value) {
    if (at > b.host_size || b.host_size - at < width) return kVdrErrHostBufferShort;
    const uint8_t* p = b.host + at;
    switch (width) {
        case 1:
            *value = p[0];
            return kVdrOk;
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            *value = v;
            return kVdrOk;
        }
        case 4: {
            int32_t v;
            std::memcpy(&v, p, 4);
            *value = v;
            return kVdrOk;
        }
        case 8: {
            int64_t v;
            std::memcpy(&v, p, 8);
            if (v != static_cast<int32_t>(v)) return kVdrErrBadRefer;
            *value = v;
            return kVdrOk;
        }
        default:
            return kVdrErrBadRefer;
    }
}

// Writes |version| into a host field of |width| bytes in host order (8 bytes
// sign-extended); kVdrErrHostBufferShort when the field does not fit.
inline int WriteHostVersion(const Buffers& b, uint64_t at, uint32_t width, int32_t version) {
    if (at > b.host_size || b.host_size - at < width) return kVdrErrHostBufferShort;
    uint8_t* p = b.host + at;
    switch (width) {
        case 1:
            p[0] = static_cast<uint8_t>(version);
            break;
        case 2: {
            const uint16_t v = static_cast<uint16_t>(version);
            std::memcpy(p, &v, 2);
            break;
        }
        case 4:
            std::memcpy(p, &version, 4);
            break;
        case 8: {
            const int64_t v = version;
            std::memcpy(p, &v, 8);
            break;
        }
        default:
            break;
    }
    return kVdrOk;
}

// |count| numbers at host offset |at|: host room count x host unit, network room
// count x network unit, each element byte-reversed by its width.
inline int PackNumbers(Buffers& b, const Member& m, uint64_t at, uint64_t count) {
    const int rc = codec_detail::CheckNumbers(b, m, at, count);
    if (rc != kVdrOk) return rc;
    codec_detail::CopySwapped(b.net + b.pos, b.host + at, count, m.net_unit);
    b.pos += count * m.net_unit;
    return kVdrOk;
}

inline int UnpackNumbers(Buffers& b, const Member& m, uint64_t at, uint64_t count) {
    const int rc = codec_detail::CheckNumbers(b, m, at, count);
    if (rc != kVdrOk) return rc;
    codec_detail::CopySwapped(b.host + at, b.net + b.pos, count, m.net_unit);
    b.pos += count * m.net_unit;
    return kVdrOk;
}

// |count| strings (or wide strings) at host offset |at|, each one room apart. On
// success *end is the host offset just past the last element's room.
inline int PackStrings(Buffers& b, const Member& m, uint64_t at, uint64_t count, uint64_t* end) {
    const bool wide = m.type_code == kVdrTypeWString;
    const uint32_t width = StoredWidth(m.prefix_width);
    uint64_t elem = at;
    if (!wide && m.declared != 0) {
        // Narrow strings in rooms of a declared size, the usual case: the checks of the loop
        // below in the same order, without its branches for the other cases.
        const uint64_t room = m.declared;
        const uint64_t most = MaxOfWidth(width);
        for (uint64_t i = 0; i < count; ++i, elem += room) {
            if (elem > b.host_size || b.host_size - elem < room) return kVdrErrHostBufferShort;
            const uint8_t* text = b.host + elem;
            const void* nul = std::memchr(text, 0, room);
            if (nul == nullptr) return kVdrErrStringTooLong;
            const uint64_t bytes = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - text) + 1;
            if (bytes > most) return kVdrErrNetBufferShort;
            if (b.pos > b.net_size || b.net_size - b.pos < width + bytes) {
                return kVdrErrNetBufferShort;
            }
            StoreBE(b.net + b.pos, width, bytes);
            std::memcpy(b.net + b.pos + width, text, bytes);
            b.pos += width + bytes;
        }
        *end = elem;
        return kVdrOk;
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t room = 0;
        int rc = codec_detail::StringRoom(b, m, elem, &room);
        if (rc != kVdrOk) return rc;
        const uint8_t* text = b.host + elem;
        uint64_t bytes = 0;  // with the terminator
        if (wide) {
            const uint64_t units_max = room / 2;
            uint64_t units = 0;
            while (units < units_max && (text[2 * units] | text[2 * units + 1]) != 0) ++units;
            bytes = 2 * units + 2;
            if (bytes > room) return kVdrErrStringTooLong;
        } else {
            const void* nul = std::memchr(text, 0, room);
            if (nul == nullptr) return kVdrErrStringTooLong;
            bytes = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - text) + 1;
        }
        // A length its prefix cannot hold is refused rather than written cut.
        if (bytes > MaxOfWidth(width)) return kVdrErrNetBufferShort;
        if (b.pos > b.net_size || b.net_size - b.pos < width + bytes) {
            return kVdrErrNetBufferShort;
        }
        StoreBE(b.net + b.pos, width, bytes);
        std::memcpy(b.net + b.pos + width, text, bytes);
        b.pos += width + bytes;
        elem += room;
    }
    *end = elem;
    return kVdrOk;
}

namespace codec_detail {

// UnpackStrings for narrow strings in rooms of a declared size, the usual case, with a
// prefix of Width bytes: the checks of its general loop in the same order, without its
// branches for the other cases.
template <uint32_t Width>
int UnpackNarrowRooms(Buffers& b, uint64_t room, uint64_t at, uint64_t count, uint64_t* end) {
    uint64_t elem = at;
    for (uint64_t i = 0; i < count; ++i, elem += room) {
        if (elem > b.host_size || b.host_size - elem < room) return kVdrErrHostBufferShort;
        if (b.pos > b.net_size || b.net_size - b.pos <= Width) return kVdrErrNetBufferShort;
        const uint64_t bytes = LoadBE(b.net + b.pos, Width);
        const uint64_t left = b.net_size - b.pos - Width;
        if (bytes < 1 || bytes > left) return kVdrErrNetBufferShort;
        if (bytes > room) return kVdrErrStringTooLong;
        const uint8_t* text = b.net + b.pos + Width;
        if (text[bytes - 1] != 0) return kVdrErrStringTooLong;
        std::memcpy(b.host + elem, text, bytes);
        b.pos += Width + bytes;
    }
    *end = elem;
    return kVdrOk;
}

}  // namespace codec_detail

inline int UnpackStrings(Buffers& b, const Member& m, uint64_t at, uint64_t count, uint64_t* end) {
    const bool wide = m.type_code == kVdrTypeWString;
    const uint32_t width = StoredWidth(m.prefix_width);
    if (!wide && m.declared != 0) {
        switch (width) {
            case 2:
                return codec_detail::UnpackNarrowRooms<2>(b, m.declared, at, count, end);
            case 4:
                return codec_detail::UnpackNarrowRooms<4>(b, m.declared, at, count, end);
            case 8:
                return codec_detail::UnpackNarrowRooms<8>(b, m.declared, at, count, end);
            default:
                return codec_detail::UnpackNarrowRooms<1>(b, m.declared, at, count, end);
        }
    }
    const uint64_t least = wide ? 2 : 1;
    uint64_t elem = at;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t room = 0;
        int rc = codec_detail::StringRoom(b, m, elem, &room);
        if (rc != kVdrOk) return rc;
        // The prefix and at least one byte after it.
        if (b.pos > b.net_size || b.net_size - b.pos <= width) return kVdrErrNetBufferShort;
        const uint64_t bytes = LoadBE(b.net + b.pos, width);
        const uint64_t left = b.net_size - b.pos - width;
        if (bytes < least || bytes > left) return kVdrErrNetBufferShort;
        if (bytes > room) return kVdrErrStringTooLong;
        const uint8_t* text = b.net + b.pos + width;
        if (wide) {
            // Whole units only, the last one zero: the host text ends inside its room.
            if (bytes % 2 != 0 || text[bytes - 1] != 0 || text[bytes - 2] != 0) {
                return kVdrErrStringTooLong;
            }
        } else if (text[bytes - 1] != 0) {
            return kVdrErrStringTooLong;
        }
        std::memcpy(b.host + elem, text, bytes);
        b.pos += width + bytes;
        elem += room;
    }
    *end = elem;
    return kVdrOk;
}

}  // namespace vdr::pack_internal

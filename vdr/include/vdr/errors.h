// Result codes of the data representation runtime.
//
// Every failure is a negative 32-bit value whose upper half is 0x8201; 0 (and any
// non-negative value) means success.
#pragma once

#include <cstdint>

inline constexpr int32_t VdrCode(uint32_t raw) {
    return static_cast<int32_t>(raw);
}

inline constexpr int32_t kVdrOk = 0;
// Cut version below the base version or below the lowest cut version.
inline constexpr int32_t kVdrErrCutVersion = VdrCode(0x82010401u);
// Network buffer too short, or a stored size running past the data.
inline constexpr int32_t kVdrErrNetBufferShort = VdrCode(0x82010402u);
// Refer (count) value negative or above the member's count.
inline constexpr int32_t kVdrErrBadRefer = VdrCode(0x82010403u);
// Records nested deeper than 32 levels.
inline constexpr int32_t kVdrErrTooDeep = VdrCode(0x82010404u);
// Unsupported meta kind.
inline constexpr int32_t kVdrErrBadMetaKind = VdrCode(0x82010405u);
// String longer than its member's room.
inline constexpr int32_t kVdrErrStringTooLong = VdrCode(0x82010406u);
// Host buffer too short.
inline constexpr int32_t kVdrErrHostBufferShort = VdrCode(0x82010407u);
// Checksum of an image does not match.
inline constexpr int32_t kVdrErrChecksum = VdrCode(0x82010414u);
// Unsupported data type (type code or type index).
inline constexpr int32_t kVdrErrBadType = VdrCode(0x82010417u);
// Macro name not defined.
inline constexpr int32_t kVdrErrNoSuchMacro = VdrCode(0x8201041Du);
// A value text that is not a number of the member's type (text left after it).
inline constexpr int32_t kVdrErrBadValueText = VdrCode(0x8201042Cu);
// Not a datetime, date, time or IPv4 address (text or value).
inline constexpr int32_t kVdrErrBadDateTime = VdrCode(0x8201042Eu);
inline constexpr int32_t kVdrErrBadDate = VdrCode(0x8201042Fu);
inline constexpr int32_t kVdrErrBadTime = VdrCode(0x82010430u);
inline constexpr int32_t kVdrErrBadIp = VdrCode(0x82010431u);
// Bad sort key path.
inline constexpr int32_t kVdrErrBadSortKey = VdrCode(0x82010425u);
// Bad sizetype/sizeinfo text.
inline constexpr int32_t kVdrErrBadSizeInfo = VdrCode(0x82010436u);
// A member path does not match the meta.
inline constexpr int32_t kVdrErrBadPath = VdrCode(0x8201043Eu);
// An offset does not start a member.
inline constexpr int32_t kVdrErrBadOffset = VdrCode(0x8201043Fu);
// Output buffer too small for the text.
inline constexpr int32_t kVdrErrOutputShort = VdrCode(0x82010440u);
// Print sink of an unknown kind.
inline constexpr int32_t kVdrErrBadSink = VdrCode(0x82010444u);
// A stream sink reported a write error.
inline constexpr int32_t kVdrErrWriteFailed = VdrCode(0x82010445u);
// Binary metadata image not valid (bounds, counts, order or references).
inline constexpr int32_t kVdrErrBadImage = VdrCode(0x82010447u);
// Members before a sizeinfo member must have fixed storage.
inline constexpr int32_t kVdrErrSizeInfoNotFixed = VdrCode(0x8201044Au);
// 8-bit (GBK) text not convertible to wide text, or the wide buffer too small.
inline constexpr int32_t kVdrErrWideConversion = VdrCode(0x8201044Bu);
// Image header does not match this runtime (magic, build or platform word).
inline constexpr int32_t kVdrErrHeaderMismatch = VdrCode(0x82010459u);
// A value outside the range of its member's type.
inline constexpr int32_t kVdrErrValueRange = VdrCode(0x82010460u);
// Bad argument (null pointer, zero size, wrong kind).
inline constexpr int32_t kVdrErrBadArgument = VdrCode(0x82010468u);
// The image was built for another word width (a member holds a host address).
inline constexpr int32_t kVdrErrPlatformMismatch = VdrCode(0x8201046Eu);
// Version field in received data out of range.
inline constexpr int32_t kVdrErrBadVersionField = VdrCode(0x82010470u);

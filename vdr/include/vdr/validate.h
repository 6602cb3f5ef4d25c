// Validation of metadata library images.
//
// The accessors of metalib.h trust the image they read. VdrValidateMetaLib checks
// everything they (and pack, unpack and member paths) rely on, so that a validated
// image can be walked without any read outside it and without endless loops:
//
//  - header: length, magic, build, platform word, size, data-end words, name;
//  - tables: every table lies inside the data area, with its count;
//  - metas: inside the data area, not overlapping, header consistent with the
//    meta list (length, own offset, index), kind, entry count, entry positions;
//  - indexes: the name index strictly ascending in byte order, the identifier
//    index ascending as signed values (only -1 may repeat), each naming every
//    meta exactly once with its own name and identifier;
//  - references: texts NUL-terminated inside the data area; nested metas, linked
//    and selector entries, macro groups and macro indices pointing at real
//    records; record members of the right kind; no meta nested in itself;
//  - type codes and type indexes known and consistent with each other;
//  - layout: widths of 0, 1, 2, 4 or 8; members, refer counts, selectors, size
//    and version fields inside their record; number units of their type's size;
//    defaults inside the data area and within one element; union members of
//    16 or more in ascending identifier ranges; macro groups' lists sorted.
//
// The checksum is checked only when asked for (the program never checks it on use).
#pragma once

#include <cstddef>
#include <cstdint>

// What a validation found wrong first.
enum class VdrImageFault : int32_t {
    kNone = 0,
    kTruncated,      // shorter than its header or than its size word
    kHeader,         // magic, build or platform word
    kSize,           // size or data-end words inconsistent
    kOutOfBounds,    // a table, meta, group or text lies outside the data area
    kMetaHeader,     // meta length, own offset, index, kind or entry layout
    kUnsortedIndex,  // name or identifier index (or a group list) out of order
    kIndexMismatch,  // an index misses, repeats or misnames a meta
    kBadReference,   // an offset that should name a meta, entry, group or macro
    kUnknownType,    // type code or type index
    kBadCount,       // negative count or a count that does not fit
    kBadLayout,      // a member, width, size or version field that does not fit
    kCycle,          // a meta nested in itself
    kChecksum,       // stored checksum does not match (kVdrValidateChecksum)
};

// Flags of VdrValidateMetaLib.
inline constexpr unsigned kVdrValidateChecksum = 1u;

struct VdrValidateReport {
    VdrImageFault fault;  // kNone on success
    uint32_t offset;      // image offset of the faulty field or record (0 if none)
    const char* what;     // static English text naming the check
};

// Checks the |length| bytes at |image|. The image's size word may be smaller than
// |length| (the rest is ignored) but not larger. Returns 0 when the image is
// sound; otherwise kVdrErrHeaderMismatch (magic, build, platform), kVdrErrBadType
// (type code or index), kVdrErrChecksum, or kVdrErrBadImage, and fills |report|
// (which may be null) with the first fault found. kVdrErrBadArgument for a null
// image of non-zero length (an empty one is truncated). Reads only inside [image, image + length);
// allocates working memory in proportion to the meta count; safe on any thread; leaves the
// last-error word alone.
int VdrValidateMetaLib(const void* image, size_t length, unsigned flags, VdrValidateReport* report);

// Short English name of a fault, for messages ("truncated", "header", ...).
const char* VdrImageFaultName(VdrImageFault fault);

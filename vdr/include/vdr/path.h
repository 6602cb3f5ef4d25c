// Member paths: members of a record named by dotted paths, and offsets turned
// back into paths.
//
// A path is member names joined by "." ("Head.Cmd": the member Cmd of the member
// Head). Each component is at most kVdrPathComponentMax characters and is
// trimmed of blanks (space, tab, CR, LF) before use. Names compare exactly
// (case-sensitive), in entry order, first match. A member whose flags hold 0x02
// (not packed) or 0x04 (pointer) cannot be passed through: a path may end at it
// but not continue into its nested record. Paths name no array elements: a
// member inside an array of records is reached through the array's first
// element.
//
// Where a function takes |this_index|, -1 means that a leading component "this"
// (any case) stands for the record itself and is skipped; any other value leaves
// "this" an ordinary name. On output (VdrGetPathOf*Offset) the top-level member
// at |this_index| is written as "this".
//
// Offsets are summed along the path: host offsets of the host record, network
// offsets of the largest network layout (the entries' own network offsets, with
// no length prefixes added).
//
// Metas are trusted as for every accessor of metalib.h: an image from outside
// must pass VdrValidateMetaLib first.
//
// Threads: everything here is reentrant except VdrGetHostOffsetPath, whose
// result lives in a buffer of the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdr/errors.h"
#include "vdr/metalib.h"

// Longest path component, in characters.
inline constexpr size_t kVdrPathComponentMax = 127;

// Size of the buffer behind VdrGetHostOffsetPath, terminator included.
inline constexpr size_t kVdrHostOffsetPathSize = 4128;

// Copies the first component of |path|, trimmed of blanks, into |component|
// (|capacity| bytes, terminated) and returns the rest of the path after its ".",
// or null when the component was the last. A component of |capacity| characters
// or more (counted before trimming) leaves |component| empty and returns null.
// A null |path| gives an empty component and null; a null |component| or a zero
// |capacity| writes nothing and returns null.
const char* VdrSplitPath(char* component, size_t capacity, const char* path);

// The member named by |path| in |meta| and the sum of the host offsets along it.
// A leading "this" is not skipped. On success 0, *entry and *host_offset set.
// kVdrErrBadPath when a component is not found (or is too long), a member that
// must be passed through has flag 0x02 or 0x04 or no nested record, or the path
// names no member. kVdrErrBadArgument for a null argument. On failure *entry is
// null and *host_offset 0 (when they are not null).
int VdrGetEntryByPath(const VdrMeta* meta, const VdrMetaEntry** entry, uint32_t* host_offset,
                      const char* path);

// What VdrGetEntryInfoByPath finds.
struct VdrEntryPathInfo {
    uint32_t net_unit_size;  // network unit size of the member
    uint32_t host_offset;    // host offsets summed along the path
    uint32_t entry_offset;   // of the member's entry, from the data base (image + 0x114)
};

// The form behind VdrGetEntryByPath, with "this" handling by |this_index| (see
// above). Same results; |info| is zeroed first.
int VdrGetEntryInfoByPath(const VdrMeta* meta, VdrEntryPathInfo* info, int32_t this_index,
                          const char* path);

// The member named by |path| (a leading "this" skipped), or null.
const VdrMetaEntry* VdrFindEntryByPath(const VdrMeta* meta, const char* path);

// What VdrResolveSortKey finds.
struct VdrSortKeyInfo {
    int32_t index;         // of the last member in its record
    uint32_t host_offset;  // host offsets summed along the path
    uint32_t meta_offset;  // own (data-relative) offset of the record holding the member
};

// Resolves a sortkey path. 0 on success. kVdrErrBadSortKey when a component is
// missing, a member cannot be passed through, the path names no member, or the
// path is null. kVdrErrBadArgument for a null |key| or |meta|. |key| is zeroed
// first (index -1).
int VdrResolveSortKey(VdrSortKeyInfo* key, const VdrMeta* meta, const char* path);

// A size field as an image stores it (see the size field words of metas and
// entries in image_layout.h).
struct VdrSizeFieldInfo {
    int32_t form;          // type index of a length prefix, or -1 for a member
    uint32_t width;        // bytes: 1, 2 or 4
    uint32_t net_offset;   // member form: network offsets summed along the path
    uint32_t host_offset;  // member form: host offsets summed along the path
};

// Resolves sizeinfo text in |meta|. A type name (ignoring case, blanks trimmed)
// of type code 2..8 gives form = its type index and width = its unit size.
// Otherwise the text is a path (|this_index| as above) whose members passed
// through all have fixed storage (flag 0x20) and whose target is a single
// integer member (count 1, no refer) of type code 2..8; form is -1, and width
// and offsets are the target's. 0 on success. kVdrErrBadSizeInfo when the text
// is a type name of another code or resolves to no member; kVdrErrSizeInfoNotFixed
// when the fixed-storage or the target rule fails; kVdrErrBadArgument for a null
// argument. |info| is zeroed first (form -1).
int VdrResolveSizeInfo(VdrSizeFieldInfo* info, const VdrMeta* meta, int32_t this_index,
                       const char* text);

// Writes into |buffer| (|size| bytes, always terminated) the dotted path of the
// member that starts at |host_offset| in a host record of |meta|: at each level
// the first member whose first element covers the offset, descending into nested
// records that can be passed through; an offset at the start of a nested record
// continues down its first members ("Head.Magic" for offset 0 of a record whose
// first member Head starts with Magic). 0 on success. kVdrErrBadOffset when the
// offset lies inside a member, beyond the record or in a later array element;
// kVdrErrOutputShort when a name does not fit (the names written before it stay,
// terminated); kVdrErrBadArgument for a null meta or buffer or a zero size.
int VdrGetPathOfHostOffset(const VdrMeta* meta, int32_t this_index, int32_t host_offset,
                           char* buffer, size_t size);

// The same over network offsets and network unit sizes.
int VdrGetPathOfNetOffset(const VdrMeta* meta, int32_t this_index, int32_t net_offset, char* buffer,
                          size_t size);

// The path of |host_offset| in |meta| (no "this"), for messages. "Unknow" for a
// null meta or a negative offset, "UnKnow" when no path can be formed (or it is
// longer than kVdrHostOffsetPathSize - 1). The text lives in a buffer of the
// calling thread, valid until that thread's next call.
const char* VdrGetHostOffsetPath(const VdrMeta* meta, int32_t host_offset);

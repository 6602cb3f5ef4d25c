// Metadata library images: lookups and accessors.
//
// A metadata library (meta library) describes network records: metas (record
// descriptions), each with its entries (members), macros (named integer
// constants), macro groups and a text area. Its binary image (see image_layout.h)
// is constant data that the program carries; it is read in place, never copied,
// patched or freed.
//
// Handles. VdrMetaLib, VdrMeta, VdrMetaEntry, VdrMacro and VdrMacroGroup are
// incomplete types: a pointer to one is the address of that record's first byte
// inside an image. Every field is read with memcpy, so an image needs no alignment.
//
// Trust. Only VdrCheckLibHeader-style header checks happen here; offsets and
// counts are not checked against the image size. An image that did not come from
// this program's own build must pass VdrValidateMetaLib (validate.h) first; every
// accessor is then memory-safe on it. Handles passed in must come from the same
// image.
//
// Null arguments. Unless a comment says otherwise, a null argument gives the
// operation's empty result: null, -1, 0 or the empty text "".
//
// Texts are NUL-terminated 8-bit strings (GBK) pointing into the image; they live
// as long as the image.
//
// Threads. Lookups and accessors only read the image and may run on any thread at
// once. The last-error word is per thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdr/errors.h"

struct VdrMetaLib;
struct VdrMeta;
struct VdrMetaEntry;
struct VdrMacro;
struct VdrMacroGroup;

// The image header, decoded (VdrReadLibHeader). Field names follow image_layout.h.
struct VdrMetaLibHeader {
    uint16_t magic;
    uint16_t build;
    uint32_t platform_bits;
    uint32_t size;
    uint32_t checksum;
    uint32_t meta_capacity;
    uint32_t meta_count;
    uint32_t macro_capacity;
    uint32_t macro_count;
    uint32_t group_capacity;
    uint32_t group_count;
    uint32_t lib_version;
    uint32_t macro_table;  // data-relative offsets from here on
    uint32_t id_index;
    uint32_t name_index;
    uint32_t meta_list;
    uint32_t meta_area;
    uint32_t text_area;
    uint32_t text_area2;
    uint32_t data_end;
    uint32_t group_list;
    uint32_t data_end2;
    char name[128];  // always NUL-terminated here, even if the image's is not
};

// A meta header, decoded (VdrReadMetaFields). Offsets are data-relative; -1 = none.
struct VdrMetaFields {
    uint32_t flags;
    int32_t id;
    int32_t base_version;
    int32_t current_version;
    int32_t kind;  // 1 struct, 0 union
    uint32_t length;
    uint32_t network_size;
    uint32_t host_size;
    uint32_t declared_size;
    int32_t largest_id;
    int32_t entry_count;
    uint32_t own_offset;
    uint32_t index;
    int32_t lowest_cut_version;
    uint32_t size_net_offset;  // the record's own size field (sizeinfo/sizetype)
    uint32_t size_host_offset;
    uint32_t size_width;          // 0 none; 1, 2, 4, 8
    int32_t size_form;            // -1 member form; else type index of a prefix
    uint32_t version_net_offset;  // versionindicator
    uint32_t version_host_offset;
    uint32_t version_width;  // 0 none
    uint32_t name_offset;
    int32_t desc_offset;
};

// An entry, decoded (VdrReadEntryFields). Offsets of entries, metas and groups
// are data-relative; -1 = none.
struct VdrEntryFields {
    int32_t id;
    int32_t version;
    int32_t type_code;
    uint32_t name_offset;
    uint32_t host_size;
    uint32_t network_size;
    uint32_t host_unit_size;
    uint32_t network_unit_size;
    uint32_t declared_size;
    int32_t count;
    uint32_t network_offset;
    uint32_t host_offset;
    int32_t id_macro;
    int32_t count_macro;
    int32_t type_index;
    uint32_t flags;
    uint32_t size_net_offset;
    uint32_t size_host_offset;
    uint32_t size_width;
    int32_t size_form;
    uint32_t refer_width;
    uint32_t refer_host_offset;
    int32_t linked_entry;
    uint32_t selector_width;
    uint32_t selector_host_offset;
    int32_t selector_entry;
    int32_t nested_meta;
    int32_t largest_id;
    int32_t smallest_id;
    uint32_t default_length;
    int32_t desc_offset;
    int32_t label_offset;
    int32_t default_offset;
    int32_t macro_group;
    int32_t extra_offset;
    uint32_t position;
};

// ---------------------------------------------------------------------------
// Handles and raw fields

// The image at |image| as a library handle (no check).
inline const VdrMetaLib* VdrAsMetaLib(const void* image) {
    return static_cast<const VdrMetaLib*>(image);
}

// 0 when the header carries magic 0x02D6, build 11 and platform word 32. Otherwise
// sets this thread's last-error word to kVdrErrHeaderMismatch and returns it.
// kVdrErrBadArgument for a null lib (last error untouched).
int VdrCheckLibHeader(const VdrMetaLib* lib);

// Copies the header into |out|; 0, or kVdrErrBadArgument for a null argument.
// No header check.
int VdrReadLibHeader(const VdrMetaLib* lib, VdrMetaLibHeader* out);

// Copy every field of a meta header or an entry into |out|; 0, or
// kVdrErrBadArgument for a null argument.
int VdrReadMetaFields(const VdrMeta* meta, VdrMetaFields* out);
int VdrReadEntryFields(const VdrMetaEntry* entry, VdrEntryFields* out);

// The meta, entry or macro group at a data-relative offset as found in another
// field; null for a null lib or a negative offset.
const VdrMeta* VdrGetMetaAt(const VdrMetaLib* lib, int32_t offset);
const VdrMetaEntry* VdrGetEntryAt(const VdrMetaLib* lib, int32_t offset);
const VdrMacroGroup* VdrGetMacroGroupAt(const VdrMetaLib* lib, int32_t offset);

// Text at a data-relative offset; "" for a null lib or a negative offset.
const char* VdrGetLibText(const VdrMetaLib* lib, int32_t offset);

// ---------------------------------------------------------------------------
// Lookups

// Binary search of the name index (names in unsigned byte order). The meta, or
// null when absent. Checks the header first (null on mismatch, last error set).
const VdrMeta* VdrGetMetaByName(const VdrMetaLib* lib, const char* name);

// Binary search of the identifier index (signed order). Null for identifier -1
// (no search) or when absent. Checks the header.
const VdrMeta* VdrGetMetaById(const VdrMetaLib* lib, int32_t id);

// Linear scan of the meta list, exact name, first match; no header check.
const VdrMeta* VdrFindMetaByName(const VdrMetaLib* lib, const char* name);

// Number of metas (meta count), and the i-th meta of the meta list (declaration
// order), null outside 0..count-1. No header check.
int32_t VdrGetMetaCount(const VdrMetaLib* lib);
const VdrMeta* VdrGetMetaByIndex(const VdrMetaLib* lib, int32_t index);

// First entry named |name| (linear scan). On success 0 and *index set. -1 and
// *index = -1 when absent. kVdrErrBadArgument for a null argument or a meta with
// no entries (*index = -1 when |index| is not null).
int VdrGetEntryIndexByName(int32_t* index, const VdrMeta* meta, const char* name);

// First entry named |name|, or null.
const VdrMetaEntry* VdrGetEntryByName(const VdrMeta* meta, const char* name);

// Entry by identifier. In a struct: the first entry with flag 0x08 whose identifier
// equals |id|. In a union: VdrSelectUnionMember. 0 and *index set when found; -1
// and *index = -1 otherwise. kVdrErrBadArgument for a null argument.
int VdrGetEntryIndexById(int32_t* index, const VdrMeta* meta, int32_t id);

// Member selection of a union meta by a selector value, as pack and unpack use it:
// the default is member 0 when member 0 has no identifier range, else none; a
// direct probe at (value - member 0's smallest id) wins when that member's range
// starts at the value; otherwise a linear search (under 16 members) or a binary
// search (16 or more, ranges ascending) for the member whose range holds it.
// Returns the index or -1 (also for a null or empty meta).
int32_t VdrSelectUnionMember(const VdrMeta* meta, int32_t value);

// Index of the first macro named |name| (linear scan), or -1.
int32_t VdrFindMacroIndex(const VdrMetaLib* lib, const char* name);

// Value of the first macro named |name|: 0 and *value set; kVdrErrNoSuchMacro when
// absent; kVdrErrBadArgument for a null argument.
int VdrGetMacroValueByName(int32_t* value, const VdrMetaLib* lib, const char* name);

// A text that begins with a digit, "+" or "-" is read as a number (decimal, "0x"
// hexadecimal, leading "0" octal; kept to its low 32 bits) and *macro_index = -1;
// otherwise it names a macro, and its value and index are stored. 0 on success,
// kVdrErrNoSuchMacro for an unknown name, kVdrErrBadArgument for a null argument.
int VdrResolveValueText(int32_t* value, int32_t* macro_index, const VdrMetaLib* lib,
                        const char* text);

// The macro of |entry|'s bound macro group with that value (binary search of the
// value-ordered list) or name (binary search of the name-ordered list); null when
// the entry has no group or no member matches.
const VdrMacro* VdrGetGroupMacroByValue(const VdrMetaLib* lib, const VdrMetaEntry* entry,
                                        int32_t value);
const VdrMacro* VdrGetGroupMacroByName(const VdrMetaLib* lib, const VdrMetaEntry* entry,
                                       const char* name);

// The first macro group whose member list holds |macro|, or null. Null also when
// |macro| does not lie on a record of the macro table.
const VdrMacroGroup* VdrGetGroupOfMacro(const VdrMetaLib* lib, const VdrMacro* macro);

// Sub-records of a meta: |count| records of 44 bytes at |list|; word 0 is the
// record's own data-relative offset (which locates the data base) and word 1 the
// data-relative offset of its name. Index of the first record named |name|, or -1.
// The caller vouches for the records: no image validated here carries any.
int32_t VdrFindSubRecordIndex(const void* list, int32_t count, const char* name);

// ---------------------------------------------------------------------------
// Library accessors

// Library name; "" after a failed header check (last error set).
const char* VdrGetLibName(const VdrMetaLib* lib);
// Library version; -1 after a failed header check.
int32_t VdrGetLibVersion(const VdrMetaLib* lib);
// Build word as signed 16-bit; -1 for null. No header check.
int32_t VdrGetLibBuild(const VdrMetaLib* lib);
// Image start of the library a meta belongs to (meta - own offset - 0x114).
const VdrMetaLib* VdrGetLibOfMeta(const VdrMeta* meta);

// ---------------------------------------------------------------------------
// Meta accessors

const char* VdrGetMetaName(const VdrMeta* meta);
const char* VdrGetMetaDesc(const VdrMeta* meta);  // "" when none
int32_t VdrGetMetaBaseVersion(const VdrMeta* meta);
int32_t VdrGetMetaCurrentVersion(const VdrMeta* meta);
int32_t VdrGetMetaKind(const VdrMeta* meta);  // 1 struct, 0 union
int32_t VdrGetMetaEntryCount(const VdrMeta* meta);
// Declared size when non-zero, else host size; 0 for null.
uint32_t VdrGetMetaSize(const VdrMeta* meta);
// Largest member identifier (unions); -1 for null.
int32_t VdrGetMetaLargestId(const VdrMeta* meta);
// Own data-relative offset; 0 for null.
uint32_t VdrGetMetaOffset(const VdrMeta* meta);
// Flags AND 0x20; 0 for null.
uint32_t VdrGetMetaFlag20(const VdrMeta* meta);

// ---------------------------------------------------------------------------
// Entry accessors

// Entry |index| of |meta|, null outside 0..count-1 (or for a null meta).
const VdrMetaEntry* VdrGetEntryByIndex(const VdrMeta* meta, int32_t index);
// Identifier when flag 0x08 is set, else -1.
int32_t VdrGetEntryId(const VdrMetaEntry* entry);
int32_t VdrGetEntryTypeCode(const VdrMetaEntry* entry);  // -1 for null
int32_t VdrGetEntryCount(const VdrMetaEntry* entry);     // 1 for null
// Declared size when non-zero, else host unit size; 0 for null.
uint32_t VdrGetEntryUnitSize(const VdrMetaEntry* entry);
const char* VdrGetEntryName(const VdrMetaEntry* entry);
const char* VdrGetEntryDesc(const VdrMetaEntry* entry);   // "" when none
const char* VdrGetEntryLabel(const VdrMetaEntry* entry);  // second text, "" when none
// Third text, or null when none ("" for a null argument).
const char* VdrGetEntryExtraText(const VdrMetaLib* lib, const VdrMetaEntry* entry);
// Nested meta of a struct or union member, or null. Checks the header.
const VdrMeta* VdrGetEntryMeta(const VdrMetaLib* lib, const VdrMetaEntry* entry);
// Refer (count holder) member when the refer width is non-zero and the link is
// set, else null.
const VdrMetaEntry* VdrGetEntryRefer(const VdrMetaEntry* entry);
// Selecting member of a union-typed member; null for other types or when unset.
const VdrMetaEntry* VdrGetEntrySelector(const VdrMetaEntry* entry);
// Bound macro group (bindmacrosgroup), or null.
const VdrMacroGroup* VdrGetEntryMacroGroup(const VdrMetaEntry* entry);
// Name of the macro that names the identifier when its index lies in the macro
// table, else "". Checks the header.
const char* VdrGetEntryIdMacroName(const VdrMetaLib* lib, const VdrMetaEntry* entry);

// ---------------------------------------------------------------------------
// Macros and macro groups

// Macro count; 0 for null.
int32_t VdrGetMacroCount(const VdrMetaLib* lib);
// Macro |index|, null outside 0..count-1.
const VdrMacro* VdrGetMacroByIndex(const VdrMetaLib* lib, int32_t index);
const char* VdrGetMacroName(const VdrMetaLib* lib, const VdrMacro* macro);
const char* VdrGetMacroDesc(const VdrMetaLib* lib, const VdrMacro* macro);  // "" when none
// Value; -1 for null (a macro may of course hold -1 too).
int32_t VdrGetMacroValue(const VdrMacro* macro);
// Stores the value in *value and returns 0; -1 for a null argument.
int VdrGetMacroValue(int32_t* value, const VdrMacro* macro);

// Group |index| of the group list, null outside 0..group count-1.
const VdrMacroGroup* VdrGetMacroGroupByIndex(const VdrMetaLib* lib, int32_t index);
// Member count of a group; 0 for null.
int32_t VdrGetMacroGroupCount(const VdrMacroGroup* group);
const char* VdrGetMacroGroupName(const VdrMacroGroup* group);
// The i-th member in value order, null outside 0..count-1.
const VdrMacro* VdrGetMacroGroupMember(const VdrMetaLib* lib, const VdrMacroGroup* group,
                                       int32_t i);

// ---------------------------------------------------------------------------
// Checksum

// XOR of the image's whole little-endian 32-bit words (size / 4 of them, size from
// the header) with the checksum word taken as 0; stores it in the checksum word
// and returns it. 0 for null. The image must be writable.
uint32_t VdrSetChecksum(void* lib);

// XOR of the whole words as stored: 0 for an intact image. 0 for null.
uint32_t VdrComputeChecksum(const VdrMetaLib* lib);

// ---------------------------------------------------------------------------
// Last error

// This thread's last-error word: 0 until a header check fails (see above).
int32_t VdrGetLastError();
void VdrSetLastError(int32_t code);

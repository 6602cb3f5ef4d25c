// Lookups and accessors over metadata library images read in place.
#include "vdr/metalib.h"

#include <cstring>

#include "bytes.h"
#include "vdr/image_layout.h"
#include "vdr/types.h"

namespace L = vdr::layout;
using vdr::internal::Bytes;
using vdr::internal::LoadI32;
using vdr::internal::LoadU16;
using vdr::internal::LoadU32;

namespace {

constexpr char kEmptyText[] = "";

thread_local int32_t t_last_error = 0;

// Every offset stored in the image counts from the first byte after the fixed-size header, not
// from the start of the image. This holds for meta, entry, group, text and table offsets.
const unsigned char* DataBase(const VdrMetaLib* lib) {
    return Bytes(lib) + L::kHeaderSize;
}

// Turns a data-area offset into a typed handle that points into the image itself. Nothing is
// copied, and the offset is not checked against the image size.
template <typename T>
const T* HandleAt(const VdrMetaLib* lib, uint32_t offset) {
    return reinterpret_cast<const T*>(DataBase(lib) + offset);
}

// Callers test for null first. A mismatch also records kVdrErrHeaderMismatch as the thread's last
// error, through VdrCheckLibHeader.
bool HeaderOk(const VdrMetaLib* lib) {
    return VdrCheckLibHeader(lib) == 0;
}

// A negative offset marks a missing string and yields the empty text. Any other value is read as
// the data-area offset of a NUL-terminated string.
const char* TextAt(const VdrMetaLib* lib, int32_t offset) {
    if (offset < 0) return kEmptyText;
    return reinterpret_cast<const char*>(DataBase(lib) + static_cast<uint32_t>(offset));
}

// Entries sit inline in their meta from kEntries onward, each kEntrySize bytes long, so entry i
// starts at kEntries + i * kEntrySize. Callers bound i by the entry count.
const unsigned char* EntryBytes(const VdrMeta* meta, uint32_t index) {
    return Bytes(meta) + L::meta::kEntries + static_cast<size_t>(index) * L::kEntrySize;
}

// The library an entry belongs to: entry -> its meta (position field) -> the meta's
// own offset.
const VdrMetaLib* LibOfEntry(const VdrMetaEntry* entry) {
    // Position is the byte distance from the owning meta to this entry, so subtracting it lands on
    // the meta. VdrGetLibOfMeta then walks back by the meta's own offset to reach the image.
    const uint32_t position = LoadU32(entry, L::entry::kPosition);
    const auto* meta = reinterpret_cast<const VdrMeta*>(Bytes(entry) - position);
    return VdrGetLibOfMeta(meta);
}

// The macro table is an array of kMacroSize records, and the header holds its data-area offset.
// The index is not bound-checked here; callers do that against the macro count.
const VdrMacro* MacroAt(const VdrMetaLib* lib, int32_t index) {
    const uint32_t table = LoadU32(lib, L::hdr::kMacroTable);
    return HandleAt<VdrMacro>(lib, table + static_cast<uint32_t>(index) * L::kMacroSize);
}

// Reads a number as a macro value may be written: optional sign, then "0x"
// hexadecimal, leading "0" octal, or decimal; kept to its low 32 bits.
int32_t ReadNumber(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = (*text == '-');
        ++text;
    }
    // A "0x" or "0X" prefix switches to hexadecimal and is skipped. A leading "0" alone selects
    // octal and is itself read as a zero digit, so "017" gives 15 and "0x1f" gives 31.
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    // Reading stops without error at the first character that is not a digit of the chosen base.
    // For example, "09" stops at '9' in octal and gives 0, and "12ab" gives 12.
    for (;; ++text) {
        const char c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) break;
        // Overflow wraps modulo 2^64 rather than stopping the read; only the low 32 bits survive
        // the final cast anyway.
        value = value * base + digit;
    }
    // Negation is done in unsigned arithmetic before the value is cut to 32 bits. For example,
    // "-0x10" gives -16 and "0xFFFFFFFF" gives -1.
    if (negative) value = 0 - value;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// These two fields give a union member's selector range: the member is chosen for values in
// [smallest, largest]. A member whose smallest exceeds its largest has an empty range.
int32_t SmallestId(const unsigned char* entry) {
    return LoadI32(entry, L::entry::kSmallestId);
}
int32_t LargestId(const unsigned char* entry) {
    return LoadI32(entry, L::entry::kLargestId);
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles and raw fields

int VdrCheckLibHeader(const VdrMetaLib* lib) {
    // Null yields kVdrErrBadArgument without touching the last error. Only a mismatch in magic,
    // build or platform width is recorded, and success leaves any earlier code in place.
    if (lib == nullptr) return kVdrErrBadArgument;
    if (LoadU16(lib, L::hdr::kMagic) != L::kMagicValue ||
        LoadU16(lib, L::hdr::kBuild) != L::kBuildValue ||
        LoadU32(lib, L::hdr::kPlatformBits) != L::kPlatformBitsValue) {
        t_last_error = kVdrErrHeaderMismatch;
        return kVdrErrHeaderMismatch;
    }
    return 0;
}

int VdrReadLibHeader(const VdrMetaLib* lib, VdrMetaLibHeader* out) {
    // Copies the raw header fields without validating the header, so an image that fails
    // VdrCheckLibHeader can still be inspected.
    if (lib == nullptr || out == nullptr) return kVdrErrBadArgument;
    namespace H = L::hdr;
    out->magic = LoadU16(lib, H::kMagic);
    out->build = LoadU16(lib, H::kBuild);
    out->platform_bits = LoadU32(lib, H::kPlatformBits);
    out->size = LoadU32(lib, H::kSize);
    out->checksum = LoadU32(lib, H::kChecksum);
    out->meta_capacity = LoadU32(lib, H::kMetaCapacity);
    out->meta_count = LoadU32(lib, H::kMetaCount);
    out->macro_capacity = LoadU32(lib, H::kMacroCapacity);
    out->macro_count = LoadU32(lib, H::kMacroCount);
    out->group_capacity = LoadU32(lib, H::kGroupCapacity);
    out->group_count = LoadU32(lib, H::kGroupCount);
    out->lib_version = LoadU32(lib, H::kLibVersion);
    out->macro_table = LoadU32(lib, H::kMacroTable);
    out->id_index = LoadU32(lib, H::kIdIndex);
    out->name_index = LoadU32(lib, H::kNameIndex);
    out->meta_list = LoadU32(lib, H::kMetaList);
    out->meta_area = LoadU32(lib, H::kMetaArea);
    out->text_area = LoadU32(lib, H::kTextArea);
    out->text_area2 = LoadU32(lib, H::kTextArea2);
    out->data_end = LoadU32(lib, H::kDataEnd);
    out->group_list = LoadU32(lib, H::kGroupList);
    out->data_end2 = LoadU32(lib, H::kDataEnd2);
    // The stored name may fill its whole field with no terminator. The copy's last byte is
    // therefore forced to NUL, which drops the final character of a full-length name.
    std::memcpy(out->name, Bytes(lib) + H::kName, sizeof out->name);
    out->name[sizeof out->name - 1] = '\0';
    return 0;
}

// Takes a raw snapshot of the meta's fields. Offsets stay as stored: data-area relative, with a
// negative desc offset meaning none. Nothing is validated.
int VdrReadMetaFields(const VdrMeta* meta, VdrMetaFields* out) {
    if (meta == nullptr || out == nullptr) return kVdrErrBadArgument;
    namespace M = L::meta;
    out->flags = LoadU32(meta, M::kFlags);
    out->id = LoadI32(meta, M::kId);
    out->base_version = LoadI32(meta, M::kBaseVersion);
    out->current_version = LoadI32(meta, M::kCurrentVersion);
    out->kind = LoadI32(meta, M::kKind);
    out->length = LoadU32(meta, M::kLength);
    out->network_size = LoadU32(meta, M::kNetworkSize);
    out->host_size = LoadU32(meta, M::kHostSize);
    out->declared_size = LoadU32(meta, M::kDeclaredSize);
    out->largest_id = LoadI32(meta, M::kLargestId);
    out->entry_count = LoadI32(meta, M::kEntryCount);
    out->own_offset = LoadU32(meta, M::kOwnOffset);
    out->index = LoadU32(meta, M::kIndex);
    out->lowest_cut_version = LoadI32(meta, M::kLowestCutVersion);
    out->size_net_offset = LoadU32(meta, M::kSizeNetOffset);
    out->size_host_offset = LoadU32(meta, M::kSizeHostOffset);
    out->size_width = LoadU32(meta, M::kSizeWidth);
    out->size_form = LoadI32(meta, M::kSizeForm);
    out->version_net_offset = LoadU32(meta, M::kVersionNetOffset);
    out->version_host_offset = LoadU32(meta, M::kVersionHostOffset);
    out->version_width = LoadU32(meta, M::kVersionWidth);
    out->name_offset = LoadU32(meta, M::kNameOffset);
    out->desc_offset = LoadI32(meta, M::kDescOffset);
    return 0;
}

// Takes a raw snapshot of every entry field, with offsets, macro indices and entry links left
// exactly as stored. Nothing is checked against the library.
int VdrReadEntryFields(const VdrMetaEntry* entry, VdrEntryFields* out) {
    if (entry == nullptr || out == nullptr) return kVdrErrBadArgument;
    namespace E = L::entry;
    out->id = LoadI32(entry, E::kId);
    out->version = LoadI32(entry, E::kVersion);
    out->type_code = LoadI32(entry, E::kTypeCode);
    out->name_offset = LoadU32(entry, E::kNameOffset);
    out->host_size = LoadU32(entry, E::kHostSize);
    out->network_size = LoadU32(entry, E::kNetworkSize);
    out->host_unit_size = LoadU32(entry, E::kHostUnitSize);
    out->network_unit_size = LoadU32(entry, E::kNetworkUnitSize);
    out->declared_size = LoadU32(entry, E::kDeclaredSize);
    out->count = LoadI32(entry, E::kCount);
    out->network_offset = LoadU32(entry, E::kNetworkOffset);
    out->host_offset = LoadU32(entry, E::kHostOffset);
    out->id_macro = LoadI32(entry, E::kIdMacro);
    out->count_macro = LoadI32(entry, E::kCountMacro);
    out->type_index = LoadI32(entry, E::kTypeIndex);
    out->flags = LoadU32(entry, E::kFlags);
    out->size_net_offset = LoadU32(entry, E::kSizeNetOffset);
    out->size_host_offset = LoadU32(entry, E::kSizeHostOffset);
    out->size_width = LoadU32(entry, E::kSizeWidth);
    out->size_form = LoadI32(entry, E::kSizeForm);
    out->refer_width = LoadU32(entry, E::kReferWidth);
    out->refer_host_offset = LoadU32(entry, E::kReferHostOffset);
    out->linked_entry = LoadI32(entry, E::kLinkedEntry);
    out->selector_width = LoadU32(entry, E::kSelectorWidth);
    out->selector_host_offset = LoadU32(entry, E::kSelectorHostOffset);
    out->selector_entry = LoadI32(entry, E::kSelectorEntry);
    out->nested_meta = LoadI32(entry, E::kNestedMeta);
    out->largest_id = LoadI32(entry, E::kLargestId);
    out->smallest_id = LoadI32(entry, E::kSmallestId);
    out->default_length = LoadU32(entry, E::kDefaultLength);
    out->desc_offset = LoadI32(entry, E::kDescOffset);
    out->label_offset = LoadI32(entry, E::kLabelOffset);
    out->default_offset = LoadI32(entry, E::kDefaultOffset);
    out->macro_group = LoadI32(entry, E::kMacroGroup);
    out->extra_offset = LoadI32(entry, E::kExtraOffset);
    out->position = LoadU32(entry, E::kPosition);
    return 0;
}

const VdrMeta* VdrGetMetaAt(const VdrMetaLib* lib, int32_t offset) {
    // A negative offset means the referenced item is absent, so the result is nullptr.
    // Non-negative offsets are not range-checked.
    if (lib == nullptr || offset < 0) return nullptr;
    return HandleAt<VdrMeta>(lib, static_cast<uint32_t>(offset));
}

const VdrMetaEntry* VdrGetEntryAt(const VdrMetaLib* lib, int32_t offset) {
    if (lib == nullptr || offset < 0) return nullptr;
    return HandleAt<VdrMetaEntry>(lib, static_cast<uint32_t>(offset));
}

const VdrMacroGroup* VdrGetMacroGroupAt(const VdrMetaLib* lib, int32_t offset) {
    if (lib == nullptr || offset < 0) return nullptr;
    return HandleAt<VdrMacroGroup>(lib, static_cast<uint32_t>(offset));
}

const char* VdrGetLibText(const VdrMetaLib* lib, int32_t offset) {
    // A null library gives the empty text instead of null, matching how TextAt treats negative
    // offsets.
    if (lib == nullptr) return kEmptyText;
    return TextAt(lib, offset);
}

// ---------------------------------------------------------------------------
// Lookups

const VdrMeta* VdrGetMetaByName(const VdrMetaLib* lib, const char* name) {
    if (lib == nullptr || name == nullptr) return nullptr;
    // The lookup fails unless the header checks out.
    if (!HeaderOk(lib)) return nullptr;
    const uint32_t count = LoadU32(lib, L::hdr::kMetaCount);
    // The name index is an array of kIndexPairSize pairs: a name text offset at byte 0 and a meta
    // offset at byte 4. It must be sorted in strcmp order for this binary search to work.
    const unsigned char* index = DataBase(lib) + LoadU32(lib, L::hdr::kNameIndex);
    int64_t low = 0;
    // Signed 64-bit bounds mean an empty index gives high = -1, so the loop never runs. They also
    // keep middle - 1 from wrapping below zero.
    int64_t high = static_cast<int64_t>(count) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const unsigned char* pair = index + middle * L::kIndexPairSize;
        const char* candidate = reinterpret_cast<const char*>(DataBase(lib) + LoadU32(pair, 0));
        const int order = std::strcmp(name, candidate);  // unsigned byte order
        if (order > 0) {
            low = middle + 1;
        } else if (order < 0) {
            high = middle - 1;
        } else {
            return HandleAt<VdrMeta>(lib, LoadU32(pair, 4));
        }
    }
    return nullptr;
}

const VdrMeta* VdrGetMetaById(const VdrMetaLib* lib, int32_t id) {
    // An id of -1 is refused outright, so it can never match an index pair.
    if (lib == nullptr || id == -1) return nullptr;
    if (!HeaderOk(lib)) return nullptr;
    const uint32_t count = LoadU32(lib, L::hdr::kMetaCount);
    // The id index holds pairs of a signed id at byte 0 and a meta offset at byte 4, sorted
    // ascending by id. With ids 3, 7 and 12, a search for 7 hits middle 1 on the first probe.
    const unsigned char* index = DataBase(lib) + LoadU32(lib, L::hdr::kIdIndex);
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(count) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const unsigned char* pair = index + middle * L::kIndexPairSize;
        const int32_t candidate = LoadI32(pair, 0);
        if (id > candidate) {
            low = middle + 1;
        } else if (id < candidate) {
            high = middle - 1;
        } else {
            return HandleAt<VdrMeta>(lib, LoadU32(pair, 4));
        }
    }
    return nullptr;
}

const VdrMeta* VdrFindMetaByName(const VdrMetaLib* lib, const char* name) {
    if (lib == nullptr || name == nullptr) return nullptr;
    // This is a linear walk over the meta list, not the sorted name index. It therefore does not
    // depend on index order and skips the header check, and its cost grows with the meta count.
    const int32_t count = VdrGetMetaCount(lib);
    for (int32_t i = 0; i < count; ++i) {
        const VdrMeta* meta = VdrGetMetaByIndex(lib, i);
        if (std::strcmp(VdrGetMetaName(meta), name) == 0) return meta;
    }
    return nullptr;
}

int32_t VdrGetMetaCount(const VdrMetaLib* lib) {
    if (lib == nullptr) return 0;
    return static_cast<int32_t>(LoadU32(lib, L::hdr::kMetaCount));
}

const VdrMeta* VdrGetMetaByIndex(const VdrMetaLib* lib, int32_t index) {
    if (lib == nullptr || index < 0 || index >= VdrGetMetaCount(lib)) return nullptr;
    const unsigned char* list = DataBase(lib) + LoadU32(lib, L::hdr::kMetaList);
    // The meta list uses a kIndexPairSize stride. Only the first word of each slot, the meta's
    // data-area offset, is read here.
    return HandleAt<VdrMeta>(lib, LoadU32(list, static_cast<uint32_t>(index) * L::kIndexPairSize));
}

int VdrGetEntryIndexByName(int32_t* index, const VdrMeta* meta, const char* name) {
    // The out-index is set to -1 before any check, so a caller sees -1 on every failure path.
    if (index != nullptr) *index = -1;
    if (index == nullptr || meta == nullptr || name == nullptr) return kVdrErrBadArgument;
    const int32_t count = VdrGetMetaEntryCount(meta);
    // A meta with no entries is reported as kVdrErrBadArgument, while a name that is simply absent
    // returns -1. Callers can therefore tell the two apart.
    if (count <= 0) return kVdrErrBadArgument;
    for (int32_t i = 0; i < count; ++i) {
        const char* entry_name =
            TextAt(VdrGetLibOfMeta(meta), LoadI32(EntryBytes(meta, i), L::entry::kNameOffset));
        if (std::strcmp(entry_name, name) == 0) {
            *index = i;
            return 0;
        }
    }
    return -1;
}

const VdrMetaEntry* VdrGetEntryByName(const VdrMeta* meta, const char* name) {
    int32_t index = -1;
    // Any nonzero status, whether bad argument or not found, becomes nullptr. A found index is
    // always within the entry count, so the by-index call that follows returns an entry.
    if (VdrGetEntryIndexByName(&index, meta, name) != 0) return nullptr;
    return VdrGetEntryByIndex(meta, index);
}

int32_t VdrSelectUnionMember(const VdrMeta* meta, int32_t value) {
    if (meta == nullptr) return -1;
    const int32_t count = VdrGetMetaEntryCount(meta);
    if (count <= 0) return -1;
    const unsigned char* first = EntryBytes(meta, 0);
    // If member 0 has an empty range, it serves as the fallback for values that no range covers.
    // Otherwise an unmatched value yields -1.
    const int32_t chosen_default = SmallestId(first) > LargestId(first) ? 0 : -1;

    // Direct probe: members usually hold consecutive identifiers from member 0's.
    const int64_t probe = static_cast<int64_t>(value) - SmallestId(first);
    if (probe >= 0 && probe < count) {
        const unsigned char* member = EntryBytes(meta, static_cast<uint32_t>(probe));
        if (SmallestId(member) == value && SmallestId(member) <= LargestId(member)) {
            return static_cast<int32_t>(probe);
        }
    }
    // With fewer than 16 members, a linear scan is used. The first member whose range holds the
    // value wins, and no ordering is assumed.
    if (count < 16) {
        for (int32_t i = 0; i < count; ++i) {
            const unsigned char* member = EntryBytes(meta, i);
            if (SmallestId(member) <= value && value <= LargestId(member)) return i;
        }
        return chosen_default;
    }
    // Larger unions are binary-searched, which needs members ordered by range. An empty-range
    // member compares as below every value, so the search moves right past it.
    int64_t low = 0;
    int64_t high = count - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const unsigned char* member = EntryBytes(meta, static_cast<uint32_t>(middle));
        const int32_t smallest = SmallestId(member);
        const int32_t largest = LargestId(member);
        if (smallest > largest || largest < value) {
            low = middle + 1;
        } else if (smallest > value) {
            high = middle - 1;
        } else {
            return static_cast<int32_t>(middle);
        }
    }
    return chosen_default;
}

int VdrGetEntryIndexById(int32_t* index, const VdrMeta* meta, int32_t id) {
    if (index != nullptr) *index = -1;
    if (index == nullptr || meta == nullptr) return kVdrErrBadArgument;
    int32_t found = -1;
    const int32_t kind = VdrGetMetaKind(meta);
    if (kind == L::meta::kKindStruct) {
        const int32_t count = VdrGetMetaEntryCount(meta);
        for (int32_t i = 0; i < count; ++i) {
            const unsigned char* entry = EntryBytes(meta, i);
            // In a struct, the match is the first entry that is flagged as having an identifier
            // and whose stored id equals id. Entries without the flag are skipped even if their
            // stored id matches.
            if ((LoadU32(entry, L::entry::kFlags) & L::entry::kFlagHasId) != 0 &&
                LoadI32(entry, L::entry::kId) == id) {
                found = i;
                break;
            }
        }
    } else if (kind == L::meta::kKindUnion) {
        // In a union, the id is treated as a selector value and mapped through
        // VdrSelectUnionMember, which may return fallback member 0. Any other kind leaves the
        // result at -1.
        found = VdrSelectUnionMember(meta, id);
    }
    *index = found;
    // Unlike the by-name lookup, an empty meta is not a bad argument here; it just yields -1.
    return found >= 0 ? 0 : -1;
}

int32_t VdrFindMacroIndex(const VdrMetaLib* lib, const char* name) {
    if (lib == nullptr || name == nullptr) return -1;
    const int32_t count = VdrGetMacroCount(lib);
    // Linear scan of the whole macro table by name; if names repeat, the lowest index wins.
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(VdrGetMacroName(lib, MacroAt(lib, i)), name) == 0) return i;
    }
    return -1;
}

int VdrGetMacroValueByName(int32_t* value, const VdrMetaLib* lib, const char* name) {
    if (value == nullptr || lib == nullptr || name == nullptr) return kVdrErrBadArgument;
    const int32_t index = VdrFindMacroIndex(lib, name);
    // kVdrErrNoSuchMacro separates an unknown name from bad arguments. *value is left untouched on
    // every failure.
    if (index < 0) return kVdrErrNoSuchMacro;
    *value = VdrGetMacroValue(MacroAt(lib, index));
    return 0;
}

int VdrResolveValueText(int32_t* value, int32_t* macro_index, const VdrMetaLib* lib,
                        const char* text) {
    if (value == nullptr || macro_index == nullptr || lib == nullptr || text == nullptr) {
        return kVdrErrBadArgument;
    }
    // Text starting with a digit or sign is read as a number literal, and anything else as a macro
    // name. For example, "-5" gives -5 with macro index -1, while a known macro name gives its
    // value and table index.
    if ((text[0] >= '0' && text[0] <= '9') || text[0] == '+' || text[0] == '-') {
        *value = ReadNumber(text);
        *macro_index = -1;
        return 0;
    }
    const int32_t index = VdrFindMacroIndex(lib, text);
    if (index < 0) return kVdrErrNoSuchMacro;
    *value = VdrGetMacroValue(MacroAt(lib, index));
    *macro_index = index;
    return 0;
}

const VdrMacro* VdrGetGroupMacroByValue(const VdrMetaLib* lib, const VdrMetaEntry* entry,
                                        int32_t value) {
    if (lib == nullptr || entry == nullptr) return nullptr;
    const VdrMacroGroup* group = VdrGetEntryMacroGroup(entry);
    if (group == nullptr) return nullptr;
    // The group lists its macros as 4-byte indices into the library's macro table, sorted by macro
    // value. The list's offset counts from the group record itself, not from the data area.
    const unsigned char* list = Bytes(group) + LoadU32(group, L::group::kByValueList);
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(VdrGetMacroGroupCount(group)) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        // Each probe follows an index through the library table to read the macro's value, so the
        // list must hold valid table indices.
        const VdrMacro* macro = MacroAt(lib, LoadI32(list, static_cast<uint32_t>(middle) * 4));
        const int32_t candidate = VdrGetMacroValue(macro);
        if (value > candidate) {
            low = middle + 1;
        } else if (value < candidate) {
            high = middle - 1;
        } else {
            return macro;
        }
    }
    return nullptr;
}

const VdrMacro* VdrGetGroupMacroByName(const VdrMetaLib* lib, const VdrMetaEntry* entry,
                                       const char* name) {
    if (lib == nullptr || entry == nullptr || name == nullptr) return nullptr;
    const VdrMacroGroup* group = VdrGetEntryMacroGroup(entry);
    if (group == nullptr) return nullptr;
    // This uses the same layout as the by-value list, but ordered by macro name in strcmp order
    // for the binary search below.
    const unsigned char* list = Bytes(group) + LoadU32(group, L::group::kByNameList);
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(VdrGetMacroGroupCount(group)) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const VdrMacro* macro = MacroAt(lib, LoadI32(list, static_cast<uint32_t>(middle) * 4));
        const int order = std::strcmp(name, VdrGetMacroName(lib, macro));
        if (order > 0) {
            low = middle + 1;
        } else if (order < 0) {
            high = middle - 1;
        } else {
            return macro;
        }
    }
    return nullptr;
}

const VdrMacroGroup* VdrGetGroupOfMacro(const VdrMetaLib* lib, const VdrMacro* macro) {
    if (lib == nullptr || macro == nullptr) return nullptr;
    const auto table =
        reinterpret_cast<uintptr_t>(DataBase(lib) + LoadU32(lib, L::hdr::kMacroTable));
    const auto where = reinterpret_cast<uintptr_t>(macro);
    // The product is computed in 64 bits so a large macro count cannot wrap the bound.
    const uint64_t table_bytes = static_cast<uint64_t>(VdrGetMacroCount(lib)) * L::kMacroSize;
    // The pointer must fall inside the macro table. A macro at table + 3 * kMacroSize maps to
    // index 3, and anything before or past the table gives nullptr.
    if (where < table || where - table >= table_bytes) return nullptr;
    const int32_t index = static_cast<int32_t>((where - table) / L::kMacroSize);
    const uint32_t group_count = LoadU32(lib, L::hdr::kGroupCount);
    // Each group's by-value list is scanned linearly for that index. The first group that contains
    // it is returned, so a macro listed in several groups reports the lowest-numbered one.
    for (uint32_t g = 0; g < group_count; ++g) {
        const VdrMacroGroup* group = VdrGetMacroGroupByIndex(lib, static_cast<int32_t>(g));
        const unsigned char* list = Bytes(group) + LoadU32(group, L::group::kByValueList);
        const uint32_t members = LoadU32(group, L::group::kMemberCount);
        for (uint32_t i = 0; i < members; ++i) {
            if (LoadI32(list, i * 4) == index) return group;
        }
    }
    return nullptr;
}

int32_t VdrFindSubRecordIndex(const void* list, int32_t count, const char* name) {
    if (list == nullptr || name == nullptr) return -1;
    // Records are a fixed 44 bytes. Word 0 is the record's own offset and word 4 the name's
    // offset, both counted from the same base.
    constexpr size_t kSubRecordSize = 44;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* record = Bytes(list) + static_cast<size_t>(i) * kSubRecordSize;
        const uint32_t own = LoadU32(record, 0);
        const uint32_t name_offset = LoadU32(record, 4);
        // The name lies name_offset - own bytes from the record. For example, own 100 and name 160
        // put it 60 bytes past the record start.
        const char* text = reinterpret_cast<const char*>(
            record + (static_cast<ptrdiff_t>(name_offset) - static_cast<ptrdiff_t>(own)));
        if (std::strcmp(text, name) == 0) return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Library accessors

const char* VdrGetLibName(const VdrMetaLib* lib) {
    if (lib == nullptr || !HeaderOk(lib)) return kEmptyText;
    // Returns a pointer to the header field in place; unlike VdrReadLibHeader, nothing forces a
    // terminator.
    return reinterpret_cast<const char*>(Bytes(lib) + L::hdr::kName);
}

int32_t VdrGetLibVersion(const VdrMetaLib* lib) {
    if (lib == nullptr || !HeaderOk(lib)) return -1;
    return static_cast<int32_t>(LoadU32(lib, L::hdr::kLibVersion));
}

int32_t VdrGetLibBuild(const VdrMetaLib* lib) {
    if (lib == nullptr) return -1;
    // The build is read as a signed 16-bit value, so 0xFFFF reads as -1. No header check is done
    // here.
    return static_cast<int16_t>(LoadU16(lib, L::hdr::kBuild));
}

const VdrMetaLib* VdrGetLibOfMeta(const VdrMeta* meta) {
    if (meta == nullptr) return nullptr;
    const uint32_t own = LoadU32(meta, L::meta::kOwnOffset);
    // The own offset is the meta's data-area offset, so stepping back by it and by the header size
    // reaches the image start. For example, own 0x200 puts the image 0x200 + kHeaderSize bytes
    // before the meta.
    return reinterpret_cast<const VdrMetaLib*>(Bytes(meta) - own - L::kHeaderSize);
}

// ---------------------------------------------------------------------------
// Meta accessors

const char* VdrGetMetaName(const VdrMeta* meta) {
    if (meta == nullptr) return kEmptyText;
    return TextAt(VdrGetLibOfMeta(meta), LoadI32(meta, L::meta::kNameOffset));
}

const char* VdrGetMetaDesc(const VdrMeta* meta) {
    if (meta == nullptr) return kEmptyText;
    return TextAt(VdrGetLibOfMeta(meta), LoadI32(meta, L::meta::kDescOffset));
}

int32_t VdrGetMetaBaseVersion(const VdrMeta* meta) {
    return meta == nullptr ? -1 : LoadI32(meta, L::meta::kBaseVersion);
}

int32_t VdrGetMetaCurrentVersion(const VdrMeta* meta) {
    return meta == nullptr ? -1 : LoadI32(meta, L::meta::kCurrentVersion);
}

int32_t VdrGetMetaKind(const VdrMeta* meta) {
    return meta == nullptr ? -1 : LoadI32(meta, L::meta::kKind);
}

int32_t VdrGetMetaEntryCount(const VdrMeta* meta) {
    return meta == nullptr ? -1 : LoadI32(meta, L::meta::kEntryCount);
}

uint32_t VdrGetMetaSize(const VdrMeta* meta) {
    if (meta == nullptr) return 0;
    const uint32_t declared = LoadU32(meta, L::meta::kDeclaredSize);
    // A nonzero declared size overrides the host size; only a declared size of 0 falls back to it.
    return declared != 0 ? declared : LoadU32(meta, L::meta::kHostSize);
}

int32_t VdrGetMetaLargestId(const VdrMeta* meta) {
    return meta == nullptr ? -1 : LoadI32(meta, L::meta::kLargestId);
}

uint32_t VdrGetMetaOffset(const VdrMeta* meta) {
    return meta == nullptr ? 0 : LoadU32(meta, L::meta::kOwnOffset);
}

uint32_t VdrGetMetaFlag20(const VdrMeta* meta) {
    // Returns the masked bit itself, not a 0 or 1.
    return meta == nullptr ? 0 : (LoadU32(meta, L::meta::kFlags) & L::meta::kFlag20);
}

// ---------------------------------------------------------------------------
// Entry accessors

const VdrMetaEntry* VdrGetEntryByIndex(const VdrMeta* meta, int32_t index) {
    // Bounds are checked against the meta's own entry count, so a zero or negative count makes
    // every index fail.
    if (meta == nullptr || index < 0 || index >= VdrGetMetaEntryCount(meta)) return nullptr;
    return reinterpret_cast<const VdrMetaEntry*>(EntryBytes(meta, static_cast<uint32_t>(index)));
}

int32_t VdrGetEntryId(const VdrMetaEntry* entry) {
    if (entry == nullptr) return -1;
    // Without the has-id flag the result is -1, which cannot be told apart from a stored id of -1.
    if ((LoadU32(entry, L::entry::kFlags) & L::entry::kFlagHasId) == 0) return -1;
    return LoadI32(entry, L::entry::kId);
}

int32_t VdrGetEntryTypeCode(const VdrMetaEntry* entry) {
    return entry == nullptr ? -1 : LoadI32(entry, L::entry::kTypeCode);
}

int32_t VdrGetEntryCount(const VdrMetaEntry* entry) {
    // Null reads as a single element rather than as an error value.
    return entry == nullptr ? 1 : LoadI32(entry, L::entry::kCount);
}

uint32_t VdrGetEntryUnitSize(const VdrMetaEntry* entry) {
    if (entry == nullptr) return 0;
    const uint32_t declared = LoadU32(entry, L::entry::kDeclaredSize);
    return declared != 0 ? declared : LoadU32(entry, L::entry::kHostUnitSize);
}

const char* VdrGetEntryName(const VdrMetaEntry* entry) {
    if (entry == nullptr) return kEmptyText;
    return TextAt(LibOfEntry(entry), LoadI32(entry, L::entry::kNameOffset));
}

const char* VdrGetEntryDesc(const VdrMetaEntry* entry) {
    if (entry == nullptr) return kEmptyText;
    return TextAt(LibOfEntry(entry), LoadI32(entry, L::entry::kDescOffset));
}

const char* VdrGetEntryLabel(const VdrMetaEntry* entry) {
    if (entry == nullptr) return kEmptyText;
    return TextAt(LibOfEntry(entry), LoadI32(entry, L::entry::kLabelOffset));
}

const char* VdrGetEntryExtraText(const VdrMetaLib* lib, const VdrMetaEntry* entry) {
    if (lib == nullptr || entry == nullptr) return kEmptyText;
    const int32_t offset = LoadI32(entry, L::entry::kExtraOffset);
    // An offset of exactly -1 yields nullptr, unlike the empty text returned for null arguments.
    // Other negative offsets still become the empty text through TextAt.
    if (offset == -1) return nullptr;
    return TextAt(lib, offset);
}

const VdrMeta* VdrGetEntryMeta(const VdrMetaLib* lib, const VdrMetaEntry* entry) {
    if (lib == nullptr || entry == nullptr || !HeaderOk(lib)) return nullptr;
    // The nested meta offset is resolved in the given library after a header check; a negative
    // offset means there is no nested meta.
    return VdrGetMetaAt(lib, LoadI32(entry, L::entry::kNestedMeta));
}

const VdrMetaEntry* VdrGetEntryRefer(const VdrMetaEntry* entry) {
    // Only entries with a nonzero refer width have a linked entry. It is resolved in the entry's
    // own library, reached through LibOfEntry.
    if (entry == nullptr || LoadU32(entry, L::entry::kReferWidth) == 0) return nullptr;
    return VdrGetEntryAt(LibOfEntry(entry), LoadI32(entry, L::entry::kLinkedEntry));
}

const VdrMetaEntry* VdrGetEntrySelector(const VdrMetaEntry* entry) {
    // Only union-typed entries have a selector entry; for every other type code the result is
    // nullptr.
    if (entry == nullptr || LoadI32(entry, L::entry::kTypeCode) != kVdrTypeUnion) return nullptr;
    return VdrGetEntryAt(LibOfEntry(entry), LoadI32(entry, L::entry::kSelectorEntry));
}

const VdrMacroGroup* VdrGetEntryMacroGroup(const VdrMetaEntry* entry) {
    if (entry == nullptr) return nullptr;
    return VdrGetMacroGroupAt(LibOfEntry(entry), LoadI32(entry, L::entry::kMacroGroup));
}

const char* VdrGetEntryIdMacroName(const VdrMetaLib* lib, const VdrMetaEntry* entry) {
    if (lib == nullptr || entry == nullptr || !HeaderOk(lib)) return kEmptyText;
    const int32_t index = LoadI32(entry, L::entry::kIdMacro);
    // The stored macro index is bound-checked against the macro count, so -1 or any out-of-range
    // index yields the empty text.
    if (index < 0 || index >= VdrGetMacroCount(lib)) return kEmptyText;
    return VdrGetMacroName(lib, MacroAt(lib, index));
}

// ---------------------------------------------------------------------------
// Macros and macro groups

int32_t VdrGetMacroCount(const VdrMetaLib* lib) {
    if (lib == nullptr) return 0;
    return static_cast<int32_t>(LoadU32(lib, L::hdr::kMacroCount));
}

const VdrMacro* VdrGetMacroByIndex(const VdrMetaLib* lib, int32_t index) {
    if (lib == nullptr || index < 0 || index >= VdrGetMacroCount(lib)) return nullptr;
    return MacroAt(lib, index);
}

const char* VdrGetMacroName(const VdrMetaLib* lib, const VdrMacro* macro) {
    if (lib == nullptr || macro == nullptr) return kEmptyText;
    return TextAt(lib, LoadI32(macro, L::macro::kNameOffset));
}

const char* VdrGetMacroDesc(const VdrMetaLib* lib, const VdrMacro* macro) {
    if (lib == nullptr || macro == nullptr) return kEmptyText;
    return TextAt(lib, LoadI32(macro, L::macro::kDescOffset));
}

int32_t VdrGetMacroValue(const VdrMacro* macro) {
    // Null gives -1, which cannot be told from a macro whose value is -1. The overload below
    // reports status separately from the value.
    return macro == nullptr ? -1 : LoadI32(macro, L::macro::kValue);
}

int VdrGetMacroValue(int32_t* value, const VdrMacro* macro) {
    if (value == nullptr || macro == nullptr) return -1;
    *value = LoadI32(macro, L::macro::kValue);
    return 0;
}

const VdrMacroGroup* VdrGetMacroGroupByIndex(const VdrMetaLib* lib, int32_t index) {
    if (lib == nullptr || index < 0) return nullptr;
    // The group list uses the same kIndexPairSize stride as the meta list; the first word of each
    // slot is the group's data-area offset.
    if (static_cast<uint32_t>(index) >= LoadU32(lib, L::hdr::kGroupCount)) return nullptr;
    const unsigned char* list = DataBase(lib) + LoadU32(lib, L::hdr::kGroupList);
    return HandleAt<VdrMacroGroup>(lib,
                                   LoadU32(list, static_cast<uint32_t>(index) * L::kIndexPairSize));
}

int32_t VdrGetMacroGroupCount(const VdrMacroGroup* group) {
    return group == nullptr ? 0 : static_cast<int32_t>(LoadU32(group, L::group::kMemberCount));
}

const char* VdrGetMacroGroupName(const VdrMacroGroup* group) {
    if (group == nullptr) return kEmptyText;
    // The group name is stored inline in the group record at kName, not reached through a text
    // offset.
    return reinterpret_cast<const char*>(Bytes(group) + L::group::kName);
}

const VdrMacro* VdrGetMacroGroupMember(const VdrMetaLib* lib, const VdrMacroGroup* group,
                                       int32_t i) {
    if (lib == nullptr || group == nullptr || i < 0 || i >= VdrGetMacroGroupCount(group)) {
        return nullptr;
    }
    const unsigned char* list = Bytes(group) + LoadU32(group, L::group::kByValueList);
    // Members are returned in by-value order, so i = 0 is the macro with the smallest value.
    return MacroAt(lib, LoadI32(list, static_cast<uint32_t>(i) * 4));
}

// ---------------------------------------------------------------------------
// Checksum

namespace {

uint32_t XorWords(const void* image, bool skip_checksum_word) {
    // Only whole 32-bit words within the first kSize bytes are folded. For example, a size of 10
    // covers two words, and the last 2 bytes are ignored.
    const uint32_t words = LoadU32(image, L::hdr::kSize) / 4;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i) {
        // Skipping the checksum slot keeps the stored checksum from folding into itself.
        if (skip_checksum_word && i * 4 == L::hdr::kChecksum) continue;
        sum ^= LoadU32(image, i * 4);
    }
    return sum;
}

}  // namespace

uint32_t VdrSetChecksum(void* lib) {
    if (lib == nullptr) return 0;
    const uint32_t sum = XorWords(lib, true);
    // The sum is stored only when the size covers the checksum word. Because XOR cancels, once the
    // sum sits in the skipped slot, VdrComputeChecksum over all words returns 0 for that image.
    if (LoadU32(lib, L::hdr::kSize) >= L::hdr::kChecksum + 4) {
        vdr::internal::StoreU32(lib, L::hdr::kChecksum, sum);
    }
    return sum;
}

uint32_t VdrComputeChecksum(const VdrMetaLib* lib) {
    if (lib == nullptr) return 0;
    // Folds every word, including the stored checksum, unlike VdrSetChecksum.
    return XorWords(lib, false);
}

// ---------------------------------------------------------------------------
// Last error

int32_t VdrGetLastError() {
    // The code is thread-local, so each thread sees only codes set on that thread.
    return t_last_error;
}

void VdrSetLastError(int32_t code) {
    t_last_error = code;
}

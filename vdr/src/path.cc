// Member paths: dotted paths to members, and offsets back to paths.
#include "vdr/path.h"

#include <cstring>

#include "blank.h"
#include "bytes.h"
#include "vdr/image_layout.h"
#include "vdr/textutil.h"
#include "vdr/types.h"

namespace L = vdr::layout;
using vdr::internal::Bytes;
using vdr::internal::IsBlank;
using vdr::internal::LoadI32;
using vdr::internal::LoadU32;

namespace {

// Room for kVdrPathComponentMax characters plus the terminator; a component whose untrimmed text
// is longer is rejected as too long.
constexpr size_t kComponentSize = kVdrPathComponentMax + 1;

// kLast means no dot followed; kMore means rest points past the dot; kTooLong means the raw text
// before the dot did not fit, and rest stays null.
enum class Split { kLast, kMore, kTooLong };

// Copies the first component of |path| (trimmed) into |out| and points |rest| at
// what follows its ".". |capacity| is at least 1.
Split SplitComponent(char* out, size_t capacity, const char* path, const char** rest) {
    *rest = nullptr;
    // Cleared first so |out| is an empty string even when the component is rejected.
    out[0] = '\0';
    const char* dot = std::strchr(path, '.');
    // The length is measured before trimming, so surrounding blanks count against |capacity|: with
    // capacity 8, " ab  .c" has raw length 5, fits, and gives "ab".
    const size_t raw = dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path);
    // A length equal to capacity would leave no byte for the terminator.
    if (raw >= capacity) return Split::kTooLong;
    const char* first = path;
    const char* last = path + raw;
    while (first < last && IsBlank(*first)) ++first;
    while (last > first && IsBlank(last[-1])) --last;
    // An all-blank component leaves first equal to last and copies nothing, giving an empty name.
    std::memcpy(out, first, static_cast<size_t>(last - first));
    out[last - first] = '\0';
    // A missing dot leaves |rest| null, which is what ends the loop in WalkPath.
    if (dot == nullptr) return Split::kLast;
    *rest = dot + 1;
    return Split::kMore;
}

// Matches "this" in any letter case and nothing longer: "This" matches, "thisx" fails at name[4].
// A shorter name stops at its terminator, which never equals a letter of kThis.
bool IsThis(const char* name) {
    static constexpr char kThis[] = "this";
    for (size_t i = 0; i < 4; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kThis[i]) return false;
    }
    return name[4] == '\0';
}

uint32_t Field(const VdrMetaEntry* entry, uint32_t offset) {
    return LoadU32(entry, offset);
}

// The entry's kPosition word is its distance from the start of its record, so subtracting it gives
// the record and, through it, the library that owns both.
const VdrMetaLib* LibOf(const VdrMetaEntry* entry) {
    return VdrGetLibOfMeta(
        reinterpret_cast<const VdrMeta*>(Bytes(entry) - Field(entry, L::entry::kPosition)));
}

// The nested record a path may continue into, or null for a member that has none
// or cannot be passed through (flags 0x02 and 0x04).
const VdrMeta* PassThrough(const VdrMetaEntry* entry) {
    // These are the same flags WalkPath reports as kBlocked; here they simply give null.
    if ((Field(entry, L::entry::kFlags) & (L::entry::kFlagNotPacked | L::entry::kFlagPointer)) !=
        0) {
        return nullptr;
    }
    return VdrGetMetaAt(LibOf(entry), LoadI32(entry, L::entry::kNestedMeta));
}

// Where a path leads.
struct Target {
    const VdrMeta* meta = nullptr;  // record holding the member
    const VdrMetaEntry* entry = nullptr;
    // Index of |entry| within |meta|; -1 until a member is found.
    int32_t index = -1;
    // Sums of the host and network offsets of every member on the path, measured from the record
    // the walk began in.
    uint64_t host = 0;
    uint64_t net = 0;
    bool through_fixed = true;  // every member passed through has fixed storage
};

// kMissing: a component is too long, unknown, or has no record to enter; kBlocked: a component
// follows a member flagged not packed or pointer; kNoMember: the path named nothing, as with a
// lone skipped "this".
enum class Walk { kOk, kMissing, kBlocked, kNoMember };

// Walks |path| from |meta|; with |skip_this| a leading "this" is skipped.
Walk WalkPath(const VdrMeta* meta, bool skip_this, const char* path, Target* target) {
    char name[kComponentSize];
    const char* rest = path;
    bool first = true;
    const VdrMeta* current = meta;
    while (rest != nullptr) {
        const char* component = rest;
        if (SplitComponent(name, sizeof name, component, &rest) == Split::kTooLong) {
            return Walk::kMissing;
        }
        // Only the first component may be skipped, so in "a.this" the second part is looked up as
        // a member name.
        if (first && skip_this && IsThis(name)) {
            first = false;
            continue;
        }
        first = false;
        // From the second named member on, the name is searched inside the record of the member
        // found before it: for "a.b", b is looked up in a's nested record.
        if (target->entry != nullptr) {
            const uint32_t flags = Field(target->entry, L::entry::kFlags);
            // Checked here, before PassThrough, so a blocked member gives kBlocked rather than
            // kMissing.
            if ((flags & (L::entry::kFlagNotPacked | L::entry::kFlagPointer)) != 0) {
                return Walk::kBlocked;
            }
            current = PassThrough(target->entry);
            if (current == nullptr) return Walk::kMissing;
            // Only members passed through are checked; the flags of the final member never clear
            // through_fixed.
            if ((flags & L::entry::kFlagFixedStorage) == 0) target->through_fixed = false;
        }
        int32_t index = -1;
        if (VdrGetEntryIndexByName(&index, current, name) != 0) return Walk::kMissing;
        const VdrMetaEntry* entry = VdrGetEntryByIndex(current, index);
        target->meta = current;
        target->entry = entry;
        target->index = index;
        // Offsets add up along the path: a at host offset 8 and b at 4 inside a's record give host
        // 12.
        target->host += Field(entry, L::entry::kHostOffset);
        target->net += Field(entry, L::entry::kNetworkOffset);
    }
    return target->entry != nullptr ? Walk::kOk : Walk::kNoMember;
}

// Byte distance of the entry from the end of the library header; VdrGetEntryByPath turns it back
// into an entry with VdrGetEntryAt.
uint32_t DataOffsetOf(const VdrMetaEntry* entry) {
    return static_cast<uint32_t>(Bytes(entry) - (Bytes(LibOf(entry)) + L::kHeaderSize));
}

// Accepts the codes from kVdrTypeInt8 through kVdrTypeUInt32 except code 4.
bool IsSizeCode(int32_t code) {
    return code >= kVdrTypeInt8 && code <= kVdrTypeUInt32 && code != 4;
}

// Appends "%s" (first) or ".%s" to a terminated buffer, whole or not at all.
class PathWriter {
public:
    // The buffer is terminated at once, so it holds an empty string if the first Append fails;
    // |size| must be at least 1.
    PathWriter(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

    bool Append(const char* name) {
        const size_t dot = written_ ? 1 : 0;
        const size_t name_length = std::strlen(name);
        // Needs room for the dot, the name and the terminator: with size 8 and "ab" written,
        // "cdef" needs 2 + 1 + 4 + 1 = 8 and fits, while "cdefg" does not and leaves "ab".
        if (length_ + dot + name_length + 1 > size_) return false;
        if (dot != 0) buffer_[length_] = '.';
        // Copies the name's terminator too, so the buffer is a string after each append.
        std::memcpy(buffer_ + length_ + dot, name, name_length + 1);
        length_ += dot + name_length;
        written_ = true;
        return true;
    }

private:
    char* buffer_;
    size_t size_;
    size_t length_ = 0;
    bool written_ = false;
};

// VdrGetPathOfHostOffset and VdrGetPathOfNetOffset: |offset_field| and
// |unit_field| pick the host or the network words of the entries.
int PathOfOffset(const VdrMeta* meta, int32_t this_index, int32_t wanted, char* buffer, size_t size,
                 uint32_t offset_field, uint32_t unit_field) {
    if (meta == nullptr || buffer == nullptr || size == 0) return kVdrErrBadArgument;
    PathWriter writer(buffer, size);
    const VdrMeta* current = meta;  // the record being searched, null once at a leaf
    // Offset of the record being searched from the start of |meta|.
    int64_t base = 0;
    bool top = true;
    // Stops once base reaches |wanted|, that is at the start of the member just named or of its
    // nested record. A negative |wanted| skips the loop and fails the base check below.
    while (current != nullptr && base < wanted) {
        const int32_t count = VdrGetMetaEntryCount(current);
        const VdrMetaEntry* found = nullptr;
        int32_t found_index = -1;
        // Takes the first entry whose span [start, start + unit) holds |wanted|. Example: b at 4
        // with unit 8 and nested members x at 0 and y at 4, each unit 4; wanted 8 picks b (base
        // 4), then y (base 8), giving "b.y".
        for (int32_t i = 0; i < count; ++i) {
            const VdrMetaEntry* entry = VdrGetEntryByIndex(current, i);
            const int64_t start = base + Field(entry, offset_field);
            if (start <= wanted && wanted < start + Field(entry, unit_field)) {
                found = entry;
                found_index = i;
                break;
            }
        }
        if (found == nullptr) return kVdrErrBadOffset;
        // Only a top-level member can be written as "this"; a this_index of -1 never matches,
        // since indices start at 0.
        const bool as_this = top && found_index == this_index;
        if (!writer.Append(as_this ? "this" : VdrGetEntryName(found))) return kVdrErrOutputShort;
        top = false;
        base += Field(found, offset_field);
        current = PassThrough(found);
    }
    // An offset inside a leaf rather than at its start: with the record above, wanted 10 ends on y
    // with base 8 and is rejected.
    if (base != wanted) return kVdrErrBadOffset;
    // At the start of a nested record: name its first members down to a leaf.
    while (current != nullptr) {
        // With wanted 4 the first loop stops after b, at the start of its record, and this loop
        // adds x, giving "b.x". With wanted 0 the whole path comes from here.
        const VdrMetaEntry* first = VdrGetEntryByIndex(current, 0);
        // A record with no entries ends the path at the member that holds it.
        if (first == nullptr) break;
        // top is still true here only when the first loop never ran, which is the case for wanted
        // 0.
        const bool as_this = top && this_index == 0;
        if (!writer.Append(as_this ? "this" : VdrGetEntryName(first))) return kVdrErrOutputShort;
        top = false;
        current = PassThrough(first);
    }
    return 0;
}

}  // namespace

const char* VdrSplitPath(char* component, size_t capacity, const char* path) {
    if (component == nullptr || capacity == 0) return nullptr;
    if (path == nullptr) {
        component[0] = '\0';
        return nullptr;
    }
    const char* rest = nullptr;
    // A too-long component also returns null with an empty component, so it reads like a blank
    // last component.
    SplitComponent(component, capacity, path, &rest);
    return rest;
}

int VdrGetEntryInfoByPath(const VdrMeta* meta, VdrEntryPathInfo* info, int32_t this_index,
                          const char* path) {
    // Zeroed first so every failure leaves the info empty.
    if (info != nullptr) *info = VdrEntryPathInfo{};
    if (meta == nullptr || info == nullptr || path == nullptr) return kVdrErrBadArgument;
    Target target;
    // A leading "this" is skipped only when this_index is -1; any walk failure becomes
    // kVdrErrBadPath.
    if (WalkPath(meta, this_index == -1, path, &target) != Walk::kOk) return kVdrErrBadPath;
    info->net_unit_size = Field(target.entry, L::entry::kNetworkUnitSize);
    info->host_offset = static_cast<uint32_t>(target.host);
    info->entry_offset = DataOffsetOf(target.entry);
    return 0;
}

int VdrGetEntryByPath(const VdrMeta* meta, const VdrMetaEntry** entry, uint32_t* host_offset,
                      const char* path) {
    // Outputs are cleared before the checks so a failed call leaves null and zero.
    if (entry != nullptr) *entry = nullptr;
    if (host_offset != nullptr) *host_offset = 0;
    if (meta == nullptr || entry == nullptr || host_offset == nullptr || path == nullptr) {
        return kVdrErrBadArgument;
    }
    VdrEntryPathInfo info;
    // No "this" handling here: any index other than -1 leaves "this" a plain name.
    const int result = VdrGetEntryInfoByPath(meta, &info, 0, path);
    if (result != 0) return result;
    *entry = VdrGetEntryAt(VdrGetLibOfMeta(meta), static_cast<int32_t>(info.entry_offset));
    *host_offset = info.host_offset;
    return 0;
}

const VdrMetaEntry* VdrFindEntryByPath(const VdrMeta* meta, const char* path) {
    if (meta == nullptr || path == nullptr) return nullptr;
    Target target;
    // This lookup always skips a leading "this".
    if (WalkPath(meta, /*skip_this=*/true, path, &target) != Walk::kOk) return nullptr;
    return target.entry;
}

int VdrResolveSortKey(VdrSortKeyInfo* key, const VdrMeta* meta, const char* path) {
    if (key != nullptr) *key = VdrSortKeyInfo{-1, 0, 0};
    if (key == nullptr || meta == nullptr) return kVdrErrBadArgument;
    // A null path counts as a bad sort key, not a bad argument.
    if (path == nullptr) return kVdrErrBadSortKey;
    Target target;
    // No skipping here: a leading "this" must be a real member name.
    if (WalkPath(meta, /*skip_this=*/false, path, &target) != Walk::kOk) return kVdrErrBadSortKey;
    key->index = target.index;
    key->host_offset = static_cast<uint32_t>(target.host);
    // The record holding the member and its index there, rather than |meta|.
    key->meta_offset = VdrGetMetaOffset(target.meta);
    return 0;
}

int VdrResolveSizeInfo(VdrSizeFieldInfo* info, const VdrMeta* meta, int32_t this_index,
                       const char* text) {
    // form -1 marks a member-based length; only the type form sets it to a type row.
    if (info != nullptr) *info = VdrSizeFieldInfo{-1, 0, 0, 0};
    if (info == nullptr || meta == nullptr || text == nullptr) return kVdrErrBadArgument;

    // A type name: a length prefix of that type.
    char trimmed[kComponentSize];
    // Only text that fits a component buffer after trimming is tried as a type name; longer text
    // goes straight to the member lookup.
    if (VdrTrimCopy(trimmed, sizeof trimmed, text) < sizeof trimmed) {
        const int row = VdrGetTypeIndexByName(trimmed);
        if (row >= 0) {
            const VdrTypeInfo* type = VdrGetTypeInfo(row);
            // A known type name that is not an integer size code fails here instead of being tried
            // as a member path.
            if (!IsSizeCode(type->code)) return kVdrErrBadSizeInfo;
            // The offsets stay 0 in this form.
            info->form = row;
            info->width = static_cast<uint32_t>(type->size);
            return 0;
        }
    }

    // Otherwise a member of the record that holds the length.
    Target target;
    if (WalkPath(meta, this_index == -1, text, &target) != Walk::kOk) return kVdrErrBadSizeInfo;
    // A length reached through a member without fixed storage is rejected even when the member
    // itself qualifies.
    if (!target.through_fixed) return kVdrErrSizeInfoNotFixed;
    const VdrMetaEntry* entry = target.entry;
    // The length member must be a single value of a size code type with a zero kReferWidth word.
    if (!IsSizeCode(LoadI32(entry, L::entry::kTypeCode)) || LoadI32(entry, L::entry::kCount) != 1 ||
        Field(entry, L::entry::kReferWidth) != 0) {
        return kVdrErrSizeInfoNotFixed;
    }
    info->width = Field(entry, L::entry::kHostUnitSize);
    info->net_offset = static_cast<uint32_t>(target.net);
    info->host_offset = static_cast<uint32_t>(target.host);
    return 0;
}

int VdrGetPathOfHostOffset(const VdrMeta* meta, int32_t this_index, int32_t host_offset,
                           char* buffer, size_t size) {
    return PathOfOffset(meta, this_index, host_offset, buffer, size, L::entry::kHostOffset,
                        L::entry::kHostUnitSize);
}

int VdrGetPathOfNetOffset(const VdrMeta* meta, int32_t this_index, int32_t net_offset, char* buffer,
                          size_t size) {
    return PathOfOffset(meta, this_index, net_offset, buffer, size, L::entry::kNetworkOffset,
                        L::entry::kNetworkUnitSize);
}

const char* VdrGetHostOffsetPath(const VdrMeta* meta, int32_t host_offset) {
    // Fixed texts stand for failure; a negative offset is rejected before any search.
    if (meta == nullptr || host_offset < 0) return "Unknow";
    // One buffer per thread: the returned text stays valid until the next call on the same thread.
    thread_local char buffer[kVdrHostOffsetPathSize];
    // this_index -1 means no member is ever written as "this".
    if (VdrGetPathOfHostOffset(meta, -1, host_offset, buffer, sizeof buffer) != 0) return "UnKnow";
    return buffer;
}

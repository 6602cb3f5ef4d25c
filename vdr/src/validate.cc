// Structural validation of metadata library images.
#include "vdr/validate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "vdr/errors.h"
#include "vdr/image_layout.h"
#include "vdr/metalib.h"
#include "vdr/types.h"

namespace L = vdr::layout;
using vdr::internal::LoadI32;
using vdr::internal::LoadU16;
using vdr::internal::LoadU32;

namespace {

// A copy of a meta's list entry and header words, taken once in CheckMetaList so that later checks
// can search and compare without rereading the image. list_index is the meta's position in the
// image's meta list, which the meta's own index word must repeat.
struct MetaRecord {
    uint32_t offset;  // data-relative
    uint32_t length;
    uint32_t list_index;
    int32_t kind;
    int32_t entry_count;
    uint32_t host_size;
    uint32_t network_size;
};

// Width of a size, version, count or selector field in bytes. 0 means the field is absent, and any
// value other than 0, 1, 2, 4 or 8 makes the layout invalid.
bool IsWidth(uint32_t width) {
    return width == 0 || width == 1 || width == 2 || width == 4 || width == 8;
}

bool IsRecordType(int32_t code) {
    return code == kVdrTypeUnion || code == kVdrTypeStruct;
}

bool IsStringType(int32_t code) {
    return code == kVdrTypeString || code == kVdrTypeWString;
}

// Checks one image in a fixed order, with each stage stopping at the first problem. It keeps the
// data-area bounds, the header counts, and sorted lists of metas and groups that later stages
// search; VdrValidateMetaLib builds a fresh one for each call.
class Checker {
public:
    Checker(const unsigned char* image, size_t length, VdrValidateReport* report)
        : image_(image), length_(length), report_(report) {}

    // The order is required. CheckHeader sets data_ and the counts, CheckTables bounds the tables
    // every later stage reads, and CheckMetaList fills metas_ for FindMeta and IsEntry.
    // CheckGroups fills groups_ for IsGroup in CheckEntry, and CheckNoCycle relies on CheckEntry
    // having proven that every record member names a meta. Returns 0 or the code of the first
    // failure.
    int Run(unsigned flags) {
        if (!CheckHeader()) return code_;
        if (!CheckTables()) return code_;
        if (!CheckMacros()) return code_;
        if (!CheckMetaList()) return code_;
        if (!CheckGroups()) return code_;
        if (!CheckNameIndex()) return code_;
        if (!CheckIdIndex()) return code_;
        for (const MetaRecord& meta : metas_) {
            if (!CheckMeta(meta)) return code_;
        }
        if (!CheckNoCycle()) return code_;
        // The checksum is computed only when the flag asks for it and only after the structure has
        // passed; any nonzero result from VdrComputeChecksum counts as a mismatch.
        if ((flags & kVdrValidateChecksum) != 0 && VdrComputeChecksum(VdrAsMetaLib(image_)) != 0) {
            return Fail(VdrImageFault::kChecksum, L::hdr::kChecksum, "checksum does not match",
                        kVdrErrChecksum);
        }
        return 0;
    }

private:
    // --- reporting -----------------------------------------------------------

    int Fail(VdrImageFault fault, uint64_t image_offset, const char* what,
             int code = kVdrErrBadImage) {
        // Every stage returns right after its first Fail, so the report and code_ describe the
        // first problem found. The offset is cut to 32 bits.
        code_ = code;
        if (report_ != nullptr) {
            report_->fault = fault;
            report_->offset = static_cast<uint32_t>(image_offset);
            report_->what = what;
        }
        return code;
    }
    // Same, for a data-relative offset; returns false for "check failed".
    bool Reject(VdrImageFault fault, uint64_t data_offset, const char* what,
                int code = kVdrErrBadImage) {
        // Most stages work in data-relative offsets. Adding the header size turns them into image
        // offsets for the report, so data offset 16 is reported as kHeaderSize + 16.
        Fail(fault, data_offset + L::kHeaderSize, what, code);
        return false;
    }

    // --- data area ------------------------------------------------------------

    bool InData(uint64_t offset, uint64_t bytes) const {
        // Written as a subtraction so that offset + bytes can't wrap; the first test keeps
        // data_len_ - offset from wrapping. With data_len_ 100, offset 96 passes with 4 bytes and
        // fails with 5, and offset 100 passes with 0 bytes.
        return offset <= data_len_ && bytes <= data_len_ - offset;
    }
    // A NUL-terminated text starting inside the data area.
    bool IsText(int64_t offset) const {
        // offset <= last_nul_ means a NUL lies at or after offset inside the data area, so string
        // reads stop within the image. With no NUL at all, last_nul_ stays -1 and every text is
        // refused.
        return offset >= 0 && offset < static_cast<int64_t>(data_len_) && offset <= last_nul_;
    }
    // -1 marks an absent text; any other negative value fails IsText.
    bool IsOptionalText(int32_t offset) const { return offset == -1 || IsText(offset); }

    // Callers pass offsets already shown to lie in the data area, by InData or by the table
    // checks; the narrowing cast relies on that.
    uint32_t U32(uint64_t data_offset) const {
        return LoadU32(data_, static_cast<uint32_t>(data_offset));
    }
    int32_t I32(uint64_t data_offset) const {
        return LoadI32(data_, static_cast<uint32_t>(data_offset));
    }
    const char* Text(uint32_t data_offset) const {
        return reinterpret_cast<const char*>(data_ + data_offset);
    }

    // Index into metas_ (sorted by offset) of the meta starting at |offset|, or -1.
    int64_t FindMeta(int64_t offset) const {
        if (offset < 0) return -1;
        auto it = std::lower_bound(metas_.begin(), metas_.end(), offset,
                                   [](const MetaRecord& m, int64_t o) { return m.offset < o; });
        if (it == metas_.end() || it->offset != offset) return -1;
        return it - metas_.begin();
    }

    // upper_bound followed by one step back gives the last meta starting at or before offset, and
    // the offset must then land on an entry boundary past that meta's header. With header size H
    // and entry size E, meta.offset + H + 2E names entry 2 and passes only when entry_count is at
    // least 3.
    bool IsEntry(int64_t offset) const {
        if (offset < 0) return false;
        auto it = std::upper_bound(metas_.begin(), metas_.end(), offset,
                                   [](int64_t o, const MetaRecord& m) { return o < m.offset; });
        if (it == metas_.begin()) return false;
        --it;
        const int64_t inside = offset - it->offset - L::kMetaHeaderSize;
        return inside >= 0 && inside % L::kEntrySize == 0 &&
               inside / L::kEntrySize < it->entry_count;
    }

    // groups_ is sorted at the end of CheckGroups, which binary_search needs; only group start
    // offsets match.
    bool IsGroup(int64_t offset) const {
        return offset >= 0 &&
               std::binary_search(groups_.begin(), groups_.end(), static_cast<uint32_t>(offset));
    }

    // --- header ---------------------------------------------------------------

    bool CheckHeader() {
        // Must come first, before any LoadU16 or LoadU32 reads a header field from the image.
        if (length_ < L::kHeaderSize) {
            Fail(VdrImageFault::kTruncated, length_, "image shorter than its header");
            return false;
        }
        if (LoadU16(image_, L::hdr::kMagic) != L::kMagicValue) {
            Fail(VdrImageFault::kHeader, L::hdr::kMagic, "bad magic", kVdrErrHeaderMismatch);
            return false;
        }
        if (LoadU16(image_, L::hdr::kBuild) != L::kBuildValue) {
            Fail(VdrImageFault::kHeader, L::hdr::kBuild, "unsupported build",
                 kVdrErrHeaderMismatch);
            return false;
        }
        if (LoadU32(image_, L::hdr::kPlatformBits) != L::kPlatformBitsValue) {
            Fail(VdrImageFault::kHeader, L::hdr::kPlatformBits, "unsupported platform word",
                 kVdrErrHeaderMismatch);
            return false;
        }
        // The size word, not length_, sets the data area, so bytes past it are ignored. It must
        // lie between the header size and the buffer length.
        const uint32_t size = LoadU32(image_, L::hdr::kSize);
        if (size < L::kHeaderSize) {
            Fail(VdrImageFault::kSize, L::hdr::kSize, "size smaller than the header");
            return false;
        }
        if (size > length_) {
            Fail(VdrImageFault::kTruncated, length_, "image shorter than its size word");
            return false;
        }
        data_ = image_ + L::kHeaderSize;
        data_len_ = size - L::kHeaderSize;
        if (LoadU32(image_, L::hdr::kDataEnd) != data_len_ ||
            LoadU32(image_, L::hdr::kDataEnd2) != data_len_) {
            Fail(VdrImageFault::kSize, L::hdr::kDataEnd, "data end does not match the size");
            return false;
        }
        // The name field has a fixed size; without a NUL inside it, reading the field as a string
        // would run past it.
        if (std::memchr(image_ + L::hdr::kName, '\0', L::kLibNameSize) == nullptr) {
            Fail(VdrImageFault::kOutOfBounds, L::hdr::kName, "library name not terminated");
            return false;
        }
        // Any text that starts at or before the last NUL of the data area ends inside it.
        for (int64_t i = static_cast<int64_t>(data_len_) - 1; i >= 0; --i) {
            if (data_[i] == '\0') {
                last_nul_ = i;
                break;
            }
        }
        // These counts are not yet trusted; CheckTables bounds every table they size before any
        // stage walks it.
        meta_count_ = LoadU32(image_, L::hdr::kMetaCount);
        macro_count_ = LoadU32(image_, L::hdr::kMacroCount);
        group_count_ = LoadU32(image_, L::hdr::kGroupCount);
        return true;
    }

    bool CheckTables() {
        struct Table {
            uint32_t header_field;
            uint64_t bytes;
            const char* what;
        };
        // Byte sizes are computed in 64 bits so a huge count can't wrap into a small size. The
        // meta list and both indexes hold meta_count_ pairs each.
        const Table tables[] = {
            {L::hdr::kMacroTable, uint64_t{macro_count_} * L::kMacroSize,
             "macro table out of bounds"},
            {L::hdr::kIdIndex, uint64_t{meta_count_} * L::kIndexPairSize,
             "identifier index out of bounds"},
            {L::hdr::kNameIndex, uint64_t{meta_count_} * L::kIndexPairSize,
             "name index out of bounds"},
            {L::hdr::kMetaList, uint64_t{meta_count_} * L::kIndexPairSize,
             "meta list out of bounds"},
            {L::hdr::kGroupList, uint64_t{group_count_} * L::kIndexPairSize,
             "macro group list out of bounds"},
        };
        for (const Table& table : tables) {
            if (!InData(LoadU32(image_, table.header_field), table.bytes)) {
                Fail(VdrImageFault::kOutOfBounds, table.header_field, table.what);
                return false;
            }
        }
        // Stored only after the macro table has passed its bounds check, since MacroName and
        // MacroValue index from it.
        macro_table_ = LoadU32(image_, L::hdr::kMacroTable);
        return true;
    }

    // --- macros -----------------------------------------------------------------

    bool CheckMacros() {
        // Each macro row needs a name inside the data area; its description is optional.
        for (uint32_t i = 0; i < macro_count_; ++i) {
            const uint64_t at = macro_table_ + uint64_t{i} * L::kMacroSize;
            if (!IsText(U32(at + L::macro::kNameOffset))) {
                return Reject(VdrImageFault::kOutOfBounds, at, "macro name out of bounds");
            }
            if (!IsOptionalText(I32(at + L::macro::kDescOffset))) {
                return Reject(VdrImageFault::kOutOfBounds, at, "macro description out of bounds");
            }
        }
        return true;
    }

    // Callers pass an index already checked against macro_count_, so the row read stays within the
    // bounded macro table.
    int32_t MacroValue(int32_t index) const {
        return I32(macro_table_ + uint64_t(uint32_t(index)) * L::kMacroSize + L::macro::kValue);
    }
    const char* MacroName(int32_t index) const {
        return Text(
            U32(macro_table_ + uint64_t(uint32_t(index)) * L::kMacroSize + L::macro::kNameOffset));
    }

    // --- metas ------------------------------------------------------------------

    bool CheckMetaList() {
        const uint32_t list = LoadU32(image_, L::hdr::kMetaList);
        metas_.reserve(meta_count_);
        for (uint32_t i = 0; i < meta_count_; ++i) {
            const uint64_t pair = list + uint64_t{i} * L::kIndexPairSize;
            const uint32_t offset = U32(pair);
            const uint32_t length = U32(pair + 4);
            // Each meta must at least hold its header and lie in the data area; a length below
            // kMetaHeaderSize fails even when in bounds.
            if (length < L::kMetaHeaderSize || !InData(offset, length)) {
                return Reject(VdrImageFault::kOutOfBounds, pair, "meta out of bounds");
            }
            MetaRecord meta{};
            meta.offset = offset;
            meta.length = length;
            meta.list_index = i;
            meta.kind = I32(offset + L::meta::kKind);
            meta.entry_count = I32(offset + L::meta::kEntryCount);
            meta.host_size = U32(offset + L::meta::kHostSize);
            meta.network_size = U32(offset + L::meta::kNetworkSize);
            metas_.push_back(meta);
        }
        // Sorting by offset lets FindMeta search and lets overlap be tested between neighbours
        // only: a meta at 0 with length 64 followed by one at 60 fails.
        std::sort(metas_.begin(), metas_.end(),
                  [](const MetaRecord& a, const MetaRecord& b) { return a.offset < b.offset; });
        for (size_t i = 1; i < metas_.size(); ++i) {
            if (uint64_t{metas_[i - 1].offset} + metas_[i - 1].length > metas_[i].offset) {
                return Reject(VdrImageFault::kMetaHeader, metas_[i].offset, "metas overlap");
            }
        }
        for (const MetaRecord& meta : metas_) {
            const uint32_t at = meta.offset;
            // The meta's own offset and index words must repeat its list entry, so a list pair
            // pointing at the wrong meta is caught.
            if (U32(at + L::meta::kOwnOffset) != at) {
                return Reject(VdrImageFault::kMetaHeader, at + L::meta::kOwnOffset,
                              "meta own offset does not match the meta list");
            }
            if (U32(at + L::meta::kIndex) != meta.list_index) {
                return Reject(VdrImageFault::kMetaHeader, at + L::meta::kIndex,
                              "meta index does not match the meta list");
            }
            // Negative counts fail before the cast. Otherwise the length must be exactly the
            // header plus the entries, so 3 entries need kMetaHeaderSize + 3 * kEntrySize bytes,
            // which also ties IsEntry's bound on entry_count to real data.
            if (meta.entry_count < 0 ||
                uint64_t{L::kMetaHeaderSize} + uint64_t(meta.entry_count) * L::kEntrySize !=
                    meta.length) {
                return Reject(VdrImageFault::kBadCount, at + L::meta::kEntryCount,
                              "entry count does not match the meta length");
            }
            if (U32(at + L::meta::kLength) != meta.length ||
                U32(at + L::meta::kLength2) != meta.length) {
                return Reject(VdrImageFault::kMetaHeader, at + L::meta::kLength,
                              "meta length does not match the meta list");
            }
            if (meta.kind != L::meta::kKindStruct && meta.kind != L::meta::kKindUnion) {
                return Reject(VdrImageFault::kMetaHeader, at + L::meta::kKind, "unknown meta kind");
            }
            if (!IsText(U32(at + L::meta::kNameOffset)) ||
                !IsOptionalText(I32(at + L::meta::kDescOffset))) {
                return Reject(VdrImageFault::kOutOfBounds, at + L::meta::kNameOffset,
                              "meta text out of bounds");
            }
        }
        return true;
    }

    // --- macro groups -------------------------------------------------------------

    bool CheckGroups() {
        // Group list pairs use only their first word, the group's start. The by-name and by-value
        // lists are located relative to that start and hold members 32-bit macro indexes each.
        const uint32_t list = LoadU32(image_, L::hdr::kGroupList);
        groups_.reserve(group_count_);
        for (uint32_t g = 0; g < group_count_; ++g) {
            const uint64_t pair = list + uint64_t{g} * L::kIndexPairSize;
            const uint32_t at = U32(pair);
            if (!InData(at, L::kGroupHeaderSize) || !IsText(int64_t{at} + L::group::kName)) {
                return Reject(VdrImageFault::kOutOfBounds, pair, "macro group out of bounds");
            }
            const uint32_t members = U32(at + L::group::kMemberCount);
            const uint64_t by_name = uint64_t{at} + U32(at + L::group::kByNameList);
            const uint64_t by_value = uint64_t{at} + U32(at + L::group::kByValueList);
            if (!InData(by_name, uint64_t{members} * 4) ||
                !InData(by_value, uint64_t{members} * 4)) {
                return Reject(VdrImageFault::kOutOfBounds, at, "macro group list out of bounds");
            }
            for (uint32_t i = 0; i < members; ++i) {
                const int32_t a = I32(by_name + uint64_t{i} * 4);
                const int32_t b = I32(by_value + uint64_t{i} * 4);
                // Both indexes are checked before MacroName or MacroValue uses them. The previous
                // pair was checked in the prior iteration, which is why index 0 is only validated.
                if (a < 0 || uint32_t(a) >= macro_count_ || b < 0 || uint32_t(b) >= macro_count_) {
                    return Reject(VdrImageFault::kBadReference, at, "macro group names no macro");
                }
                if (i == 0) continue;
                const int32_t prev_a = I32(by_name + uint64_t{i - 1} * 4);
                const int32_t prev_b = I32(by_value + uint64_t{i - 1} * 4);
                // Both lists must be non-decreasing: equal names or values side by side pass, but
                // "B" before "A", or value 5 before 3, fails.
                if (std::strcmp(MacroName(prev_a), MacroName(a)) > 0 ||
                    MacroValue(prev_b) > MacroValue(b)) {
                    return Reject(VdrImageFault::kUnsortedIndex, at,
                                  "macro group list out of order");
                }
            }
            groups_.push_back(at);
        }
        std::sort(groups_.begin(), groups_.end());
        return true;
    }

    // --- indexes ------------------------------------------------------------------

    bool CheckNameIndex() {
        // Each pair names a text and a meta, and seen stops one meta from appearing twice. Since
        // there are meta_count_ pairs and meta_count_ metas, passing means each meta is listed
        // exactly once. Names must be strictly ascending, so no two metas share a name.
        const uint32_t index = LoadU32(image_, L::hdr::kNameIndex);
        std::vector<bool> seen(metas_.size(), false);
        const char* previous = nullptr;
        for (uint32_t i = 0; i < meta_count_; ++i) {
            const uint64_t pair = index + uint64_t{i} * L::kIndexPairSize;
            const uint32_t name = U32(pair);
            const int64_t meta = FindMeta(U32(pair + 4));
            if (!IsText(name)) {
                return Reject(VdrImageFault::kOutOfBounds, pair, "name index text out of bounds");
            }
            if (meta < 0) {
                return Reject(VdrImageFault::kBadReference, pair + 4, "name index names no meta");
            }
            // The meta's own name offset was proven to be text in CheckMetaList, so strcmp stays
            // inside the data.
            if (seen[meta] ||
                std::strcmp(Text(name), Text(U32(metas_[meta].offset + L::meta::kNameOffset))) !=
                    0) {
                return Reject(VdrImageFault::kIndexMismatch, pair,
                              "name index does not match its meta");
            }
            seen[meta] = true;
            if (previous != nullptr && std::strcmp(previous, Text(name)) >= 0) {
                return Reject(VdrImageFault::kUnsortedIndex, pair, "name index out of order");
            }
            previous = Text(name);
        }
        return true;
    }

    // The same one-pair-per-meta rule as the name index, matched against each meta's own
    // identifier word.
    bool CheckIdIndex() {
        const uint32_t index = LoadU32(image_, L::hdr::kIdIndex);
        std::vector<bool> seen(metas_.size(), false);
        for (uint32_t i = 0; i < meta_count_; ++i) {
            const uint64_t pair = index + uint64_t{i} * L::kIndexPairSize;
            const int32_t id = I32(pair);
            const int64_t meta = FindMeta(U32(pair + 4));
            if (meta < 0) {
                return Reject(VdrImageFault::kBadReference, pair + 4,
                              "identifier index names no meta");
            }
            if (seen[meta] || I32(metas_[meta].offset + L::meta::kId) != id) {
                return Reject(VdrImageFault::kIndexMismatch, pair,
                              "identifier index does not match its meta");
            }
            seen[meta] = true;
            if (i > 0) {
                const int32_t previous = I32(pair - L::kIndexPairSize);
                // Identifiers ascend, and only -1 may repeat: -1, -1, 5, 7 passes, while 5, 5
                // fails and 7, 5 fails.
                if (previous > id || (previous == id && id != -1)) {
                    return Reject(VdrImageFault::kUnsortedIndex, pair,
                                  "identifier index out of order");
                }
            }
        }
        return true;
    }

    // --- one meta and its entries --------------------------------------------------

    bool CheckMeta(const MetaRecord& meta) {
        // Header fields come from VdrReadMetaFields. size_form must be -1 or a type index, and the
        // size field's offsets are checked only when it has a width and size_form is -1.
        const uint32_t at = meta.offset;
        VdrMetaFields m{};
        VdrReadMetaFields(reinterpret_cast<const VdrMeta*>(data_ + at), &m);
        if (m.base_version > m.current_version) {
            return Reject(VdrImageFault::kMetaHeader, at + L::meta::kBaseVersion,
                          "base version above the current version");
        }
        if (!IsWidth(m.size_width) || m.size_form < -1 || m.size_form >= VdrGetTypeCount() ||
            (m.size_width != 0 && m.size_form == -1 &&
             (!Fits(m.size_net_offset, m.size_width, m.network_size) ||
              !Fits(m.size_host_offset, m.size_width, m.host_size)))) {
            return Reject(VdrImageFault::kBadLayout, at + L::meta::kSizeNetOffset,
                          "record size field does not fit");
        }
        // A nonzero version width needs its field to fit inside both the network and the host
        // record sizes.
        if (!IsWidth(m.version_width) ||
            (m.version_width != 0 &&
             (!Fits(m.version_net_offset, m.version_width, m.network_size) ||
              !Fits(m.version_host_offset, m.version_width, m.host_size)))) {
            return Reject(VdrImageFault::kBadLayout, at + L::meta::kVersionNetOffset,
                          "version field does not fit");
        }
        for (int32_t i = 0; i < meta.entry_count; ++i) {
            if (!CheckEntry(meta, m, i)) return false;
        }
        // Only unions with at least 16 entries get the range-order check; shorter ones are
        // accepted whatever their ranges.
        if (meta.kind == L::meta::kKindUnion && meta.entry_count >= 16 && !CheckUnionOrder(meta)) {
            return false;
        }
        return true;
    }

    // The inputs widen to 64 bits, so offset + width can't wrap.
    static bool Fits(uint64_t offset, uint64_t width, uint64_t size) {
        return offset + width <= size;
    }

    bool CheckEntry(const MetaRecord& meta, const VdrMetaFields& m, int32_t i) {
        // Entry i must record its own distance from the meta start, kMetaHeaderSize + i *
        // kEntrySize.
        const uint32_t position = L::kMetaHeaderSize + uint32_t(i) * L::kEntrySize;
        const uint32_t at = meta.offset + position;
        VdrEntryFields e{};
        VdrReadEntryFields(reinterpret_cast<const VdrMetaEntry*>(data_ + at), &e);
        namespace E = L::entry;

        if (e.position != position) {
            return Reject(VdrImageFault::kMetaHeader, at + E::kPosition,
                          "entry position does not match its place");
        }
        if (!VdrIsKnownTypeCode(e.type_code)) {
            return Reject(VdrImageFault::kUnknownType, at + E::kTypeCode, "unknown type code",
                          kVdrErrBadType);
        }
        // Aliases share a code, so any row with the entry's code passes: "tinyint" (index 2) and
        // "int8" (index 10) both carry kVdrTypeInt8. VdrGetTypeInfo returns null for an index
        // outside the table.
        const VdrTypeInfo* row = VdrGetTypeInfo(e.type_index);
        if (row == nullptr || row->code != e.type_code) {
            return Reject(VdrImageFault::kUnknownType, at + E::kTypeIndex,
                          "type index does not match the type code", kVdrErrBadType);
        }
        if (!IsText(e.name_offset) || !IsOptionalText(e.desc_offset) ||
            !IsOptionalText(e.label_offset) || !IsOptionalText(e.extra_offset)) {
            return Reject(VdrImageFault::kOutOfBounds, at + E::kNameOffset,
                          "entry text out of bounds");
        }
        if (e.count < 0) {
            return Reject(VdrImageFault::kBadCount, at + E::kCount, "negative count");
        }
        if (!IsMacroRef(e.id_macro) || !IsMacroRef(e.count_macro)) {
            return Reject(VdrImageFault::kBadReference, at + E::kIdMacro, "entry names no macro");
        }
        // FindMeta runs only for a real reference. Record types must have one, so nested is
        // non-negative whenever metas_[nested] is read below.
        const int64_t nested = e.nested_meta == -1 ? -1 : FindMeta(e.nested_meta);
        if ((e.nested_meta != -1 && nested < 0) || (IsRecordType(e.type_code) && nested < 0)) {
            return Reject(VdrImageFault::kBadReference, at + E::kNestedMeta,
                          "nested meta names no meta");
        }
        // A union member must nest a union meta, and a struct member a struct meta.
        if (IsRecordType(e.type_code) &&
            metas_[nested].kind !=
                (e.type_code == kVdrTypeUnion ? L::meta::kKindUnion : L::meta::kKindStruct)) {
            return Reject(VdrImageFault::kBadReference, at + E::kNestedMeta,
                          "nested meta of the wrong kind");
        }
        // Linked and selector entries must point at an entry boundary of some meta, as IsEntry
        // decides.
        if ((e.linked_entry != -1 && !IsEntry(e.linked_entry)) ||
            (e.selector_entry != -1 && !IsEntry(e.selector_entry))) {
            return Reject(VdrImageFault::kBadReference, at + E::kLinkedEntry,
                          "linked or selector entry names no entry");
        }
        if (e.macro_group != -1 && !IsGroup(e.macro_group)) {
            return Reject(VdrImageFault::kBadReference, at + E::kMacroGroup,
                          "macro group names no group");
        }
        if (!IsWidth(e.size_width) || !IsWidth(e.refer_width) || !IsWidth(e.selector_width) ||
            e.size_form < -1 || e.size_form >= VdrGetTypeCount()) {
            return Reject(VdrImageFault::kBadLayout, at + E::kSizeWidth, "bad field width");
        }
        // Strings need a length-prefix width and union members a selector width; a width of 0
        // means the field is missing.
        if (IsStringType(e.type_code) && e.size_width == 0) {
            return Reject(VdrImageFault::kBadLayout, at + E::kSizeWidth,
                          "string without a length prefix");
        }
        if (e.type_code == kVdrTypeUnion && e.selector_width == 0) {
            return Reject(VdrImageFault::kBadLayout, at + E::kSelectorWidth,
                          "union member without a selector");
        }
        // The member, its count holder, selector and size field lie in the record.
        if (!Fits(e.host_offset, e.host_size, m.host_size)) {
            return Reject(VdrImageFault::kBadLayout, at + E::kHostOffset,
                          "member does not fit its record");
        }
        // Count and selector fields are checked against the host record only. The size field, when
        // size_width is nonzero and size_form is -1, must fit both the network and the host record
        // sizes.
        if ((e.refer_width != 0 && !Fits(e.refer_host_offset, e.refer_width, m.host_size)) ||
            (e.selector_width != 0 &&
             !Fits(e.selector_host_offset, e.selector_width, m.host_size)) ||
            (e.size_width != 0 && e.size_form == -1 &&
             (!Fits(e.size_net_offset, e.size_width, m.network_size) ||
              !Fits(e.size_host_offset, e.size_width, m.host_size)))) {
            return Reject(VdrImageFault::kBadLayout, at + E::kReferWidth,
                          "count, selector or size field outside the record");
        }
        const bool pointer = (e.flags & E::kFlagPointer) != 0;
        // Pointer members are exempt. Otherwise the count's units must fit the member, so count 4
        // with host_unit_size 2 needs a host_size of at least 8; the product is computed in 64
        // bits.
        if (e.count > 0 && !pointer &&
            uint64_t(uint32_t(e.count)) * e.host_unit_size > e.host_size) {
            return Reject(VdrImageFault::kBadCount, at + E::kCount,
                          "count does not fit the member");
        }
        // Numeric members must use the table's element size in both forms: the "int" row has size
        // 4, so both units must be 4. A pointer skips only the host unit check.
        if (!IsRecordType(e.type_code) && !IsStringType(e.type_code)) {
            const uint32_t unit = static_cast<uint32_t>(row->size);
            if (e.network_unit_size != unit || (!pointer && e.host_unit_size != unit)) {
                return Reject(VdrImageFault::kBadLayout, at + E::kHostUnitSize,
                              "number unit does not match its type");
            }
        }
        // A nested record held inline must fit in one member unit.
        if (IsRecordType(e.type_code) && !pointer && metas_[nested].host_size > e.host_unit_size) {
            return Reject(VdrImageFault::kBadLayout, at + E::kHostUnitSize,
                          "nested record larger than its member");
        }
        // With default bytes, the offset must be non-negative and the bytes must lie in the data
        // area. Without them, the offset must be -1 or at most data_len_, because any other
        // negative offset cast to uint32_t becomes huge and fails InData.
        if (e.default_length != 0) {
            // A default may fill one element: declared_size when it is set, otherwise
            // host_unit_size, so declared_size 0 with host_unit_size 8 allows up to 8 bytes.
            const uint32_t room = e.declared_size != 0 ? e.declared_size : e.host_unit_size;
            if (e.default_offset < 0 || !InData(uint32_t(e.default_offset), e.default_length)) {
                return Reject(VdrImageFault::kOutOfBounds, at + E::kDefaultOffset,
                              "default value out of bounds");
            }
            if (e.default_length > room) {
                return Reject(VdrImageFault::kBadLayout, at + E::kDefaultLength,
                              "default value larger than one element");
            }
        } else if (e.default_offset != -1 && !InData(uint32_t(e.default_offset), 0)) {
            return Reject(VdrImageFault::kOutOfBounds, at + E::kDefaultOffset,
                          "default value out of bounds");
        }
        return true;
    }

    // -1 means no macro; otherwise the index must name a row of the macro table, 0 through
    // macro_count_ - 1.
    bool IsMacroRef(int32_t index) const {
        return index == -1 || (index >= 0 && uint32_t(index) < macro_count_);
    }

    // Union members searched by halving must hold ascending, disjoint identifier
    // ranges, after any members without a range.
    bool CheckUnionOrder(const MetaRecord& meta) {
        // smallest > largest marks a member without a range, and such members may only come first.
        // Ranges [1,3] then [4,9] pass, [1,3] then [3,5] fail, and a rangeless member after [1,3]
        // fails.
        bool have_range = false;
        int32_t previous_largest = 0;
        for (int32_t i = 0; i < meta.entry_count; ++i) {
            const uint64_t at =
                meta.offset + L::kMetaHeaderSize + uint64_t(uint32_t(i)) * L::kEntrySize;
            const int32_t smallest = I32(at + L::entry::kSmallestId);
            const int32_t largest = I32(at + L::entry::kLargestId);
            if (smallest > largest) {
                if (have_range) {
                    return Reject(VdrImageFault::kUnsortedIndex, at,
                                  "union member without a range after ranged members");
                }
                continue;
            }
            if (have_range && smallest <= previous_largest) {
                return Reject(VdrImageFault::kUnsortedIndex, at,
                              "union member ranges out of order");
            }
            have_range = true;
            previous_largest = largest;
        }
        return true;
    }

    // --- nesting --------------------------------------------------------------------

    bool CheckNoCycle() {
        // Iterative depth-first search over "meta A has a record member of meta B".
        enum : uint8_t { kWhite, kGrey, kBlack };
        // Grey means on the current path and black means fully explored, so reaching a grey meta
        // means a cycle. A nesting B nesting A fails at B's member, and a meta nesting itself
        // fails at once. Two metas sharing one nested meta pass, because it is black on the second
        // visit.
        std::vector<uint8_t> colour(metas_.size(), kWhite);
        struct Frame {
            size_t meta;
            int32_t next_entry;
        };
        std::vector<Frame> stack;
        for (size_t root = 0; root < metas_.size(); ++root) {
            if (colour[root] != kWhite) continue;
            colour[root] = kGrey;
            stack.push_back({root, 0});
            while (!stack.empty()) {
                Frame& frame = stack.back();
                const MetaRecord& meta = metas_[frame.meta];
                if (frame.next_entry >= meta.entry_count) {
                    colour[frame.meta] = kBlack;
                    stack.pop_back();
                    continue;
                }
                const uint64_t at = meta.offset + L::kMetaHeaderSize +
                                    uint64_t(uint32_t(frame.next_entry)) * L::kEntrySize;
                // Advancing before a possible push_back matters, because the push invalidates
                // frame.
                ++frame.next_entry;
                if (!IsRecordType(I32(at + L::entry::kTypeCode))) continue;
                // Never -1 here: CheckEntry has already rejected any record member whose nested
                // meta FindMeta can't find.
                const size_t child = static_cast<size_t>(FindMeta(I32(at + L::entry::kNestedMeta)));
                if (colour[child] == kGrey) {
                    return Reject(VdrImageFault::kCycle, at + L::entry::kNestedMeta,
                                  "meta nested in itself");
                }
                if (colour[child] == kWhite) {
                    colour[child] = kGrey;
                    stack.push_back({child, 0});  // invalidates |frame|
                }
            }
        }
        return true;
    }

    const unsigned char* image_;
    // May exceed the size word; only the size word bounds the data area.
    size_t length_;
    VdrValidateReport* report_;
    // The code of the first failure, returned by Run; 0 until then.
    int code_ = 0;

    const unsigned char* data_ = nullptr;
    // The size word minus the header size; every data-relative offset is checked against it.
    uint32_t data_len_ = 0;
    int64_t last_nul_ = -1;
    uint32_t meta_count_ = 0;
    uint32_t macro_count_ = 0;
    uint32_t group_count_ = 0;
    uint32_t macro_table_ = 0;
    std::vector<MetaRecord> metas_;  // sorted by offset
    std::vector<uint32_t> groups_;   // sorted
};

}  // namespace

int VdrValidateMetaLib(const void* image, size_t length, unsigned flags,
                       VdrValidateReport* report) {
    // Reset first, so a passing image leaves fault kNone, offset 0 and "ok".
    if (report != nullptr) *report = VdrValidateReport{VdrImageFault::kNone, 0, "ok"};
    // A null image with length 0 goes on to the Checker, whose first step compares the length with
    // the header size before reading anything. With a nonzero length, the report keeps fault kNone
    // and only its text changes.
    if (image == nullptr && length != 0) {
        if (report != nullptr) report->what = "null image";
        return kVdrErrBadArgument;
    }
    Checker checker(static_cast<const unsigned char*>(image), length, report);
    return checker.Run(flags);
}

const char* VdrImageFaultName(VdrImageFault fault) {
    switch (fault) {
        case VdrImageFault::kNone:
            return "none";
        case VdrImageFault::kTruncated:
            return "truncated";
        case VdrImageFault::kHeader:
            return "header";
        case VdrImageFault::kSize:
            return "size";
        case VdrImageFault::kOutOfBounds:
            return "out of bounds";
        case VdrImageFault::kMetaHeader:
            return "meta header";
        case VdrImageFault::kUnsortedIndex:
            return "unsorted index";
        case VdrImageFault::kIndexMismatch:
            return "index mismatch";
        case VdrImageFault::kBadReference:
            return "bad reference";
        case VdrImageFault::kUnknownType:
            return "unknown type";
        case VdrImageFault::kBadCount:
            return "bad count";
        case VdrImageFault::kBadLayout:
            return "bad layout";
        case VdrImageFault::kCycle:
            return "cycle";
        case VdrImageFault::kChecksum:
            return "checksum";
    }
    // Values outside the enumerators fall through the switch to "unknown".
    return "unknown";
}

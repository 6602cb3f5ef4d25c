// Pack and unpack of whole records: an iterative walk over the meta with a fixed
// stack of 32 levels, one level per nested record being walked.
#include "vdr/pack.h"

#include <cstring>

#include "pack_internal.h"

namespace {

namespace L = vdr::layout;
namespace E = vdr::layout::entry;
namespace M = vdr::layout::meta;
using vdr::internal::LoadI32;
using vdr::internal::LoadU32;
using vdr::pack_internal::Buffers;
using vdr::pack_internal::IsRecordType;
using vdr::pack_internal::IsStringType;
using vdr::pack_internal::LoadBE;
using vdr::pack_internal::MaxOfWidth;
using vdr::pack_internal::Member;
using vdr::pack_internal::ReadMember;
using vdr::pack_internal::StoreBE;
using vdr::pack_internal::StoredWidth;

constexpr int kMaxLevels = 32;

// Where a level's size field lies.
enum class SizeMode : uint8_t {
    kNone,
    kPrefix,     // in front of each element, not counted in its length
    kMember,     // a member of the element: element start + offset
    kEnclosing,  // a member of the enclosing element, at a fixed position
};

struct Level {
    const unsigned char* meta;
    uint64_t remaining;  // elements still to do, the current one included
    int32_t next;        // next entry of the current element
    int32_t begin;       // entries of one element: [begin, end)
    int32_t end;
    uint64_t host_base;  // host offset of the current element
    uint64_t stride;     // the meta's host size
    uint64_t net_start;  // network start of the current element
    uint64_t used;       // host length used so far, from host_base
    SizeMode size_mode;
    uint32_t size_width;
    uint64_t size_offset;  // kMember: from the element start; kEnclosing: absolute
    uint64_t size_pos;     // of the current element
    int32_t version;       // in force
};

const unsigned char* EntryAt(const unsigned char* meta, int32_t index) {
    return meta + L::kMetaHeaderSize + static_cast<uint64_t>(index) * L::kEntrySize;
}

// Version read from a network field of |width| bytes: 1 and 2 bytes unsigned, 4
// signed, 8 only when it is a 32-bit value. False when it cannot be a version.
bool NetVersion(const uint8_t* p, uint32_t width, int32_t* version) {
    const uint64_t raw = LoadBE(p, width);
    switch (StoredWidth(width)) {
        case 1:
        case 2:
            *version = static_cast<int32_t>(raw);
            return true;
        case 4:
            *version = static_cast<int32_t>(static_cast<uint32_t>(raw));
            return true;
        default: {
            const int64_t value = static_cast<int64_t>(raw);
            if (value != static_cast<int32_t>(value)) return false;
            *version = static_cast<int32_t>(value);
            return true;
        }
    }
}

template <bool kPack>
class Walker {
public:
    Walker(const unsigned char* top, Buffers buffers, int32_t version)
        : b_(buffers), version_(version) {
        data_base_ = top - LoadU32(top, M::kOwnOffset);  // image start + header
    }

    // Walks the top record. On return, *net_used and *host_used report progress.
    int Run(const unsigned char* top, uint64_t* net_used, uint64_t* host_used) {
        int rc = Start(top);
        if (rc == kVdrOk) rc = Walk();
        *net_used = b_.pos;
        *host_used = rc == kVdrOk ? levels_[0].used : Progress();
        return rc;
    }

    // True when the top record's own version field failed its range check (the
    // caller then reports both sizes as 0).
    bool bad_top_version() const { return bad_top_version_; }

private:
    int Start(const unsigned char* top) {
        Level& level = levels_[0];
        depth_ = 1;
        level = Level{};
        level.meta = top;
        level.remaining = 1;
        level.begin = 0;
        level.end = LoadI32(top, M::kEntryCount);
        level.stride = LoadU32(top, M::kHostSize);
        level.version = version_;
        const uint32_t width = LoadU32(top, M::kSizeWidth);
        if (width != 0) {
            level.size_width = width;
            if (LoadI32(top, M::kSizeForm) != -1) {
                level.size_mode = SizeMode::kPrefix;
            } else {
                level.size_mode = SizeMode::kMember;
                level.size_offset = LoadU32(top, M::kSizeNetOffset);
            }
        }
        return StartElement(level, nullptr);
    }

    // Places the size field of the element that starts at the current position,
    // and deals with its version field.
    int StartElement(Level& level, const Level* parent) {
        switch (level.size_mode) {
            case SizeMode::kPrefix: {
                const uint32_t width = StoredWidth(level.size_width);
                if (b_.pos > b_.net_size || b_.net_size - b_.pos < width) {
                    return kVdrErrNetBufferShort;
                }
                level.size_pos = b_.pos;
                b_.pos += width;
                level.net_start = b_.pos;
                break;
            }
            case SizeMode::kMember:
                level.net_start = b_.pos;
                level.size_pos = b_.pos + level.size_offset;
                break;
            case SizeMode::kEnclosing:
                level.net_start = b_.pos;
                level.size_pos = level.size_offset;
                break;
            case SizeMode::kNone:
                level.net_start = b_.pos;
                break;
        }
        level.next = level.begin;

        const unsigned char* meta = level.meta;
        const uint32_t width = LoadU32(meta, M::kVersionWidth);
        if constexpr (kPack) {
            // Every element carries the version it is packed at.
            if (width == 0) return kVdrOk;
            return vdr::pack_internal::WriteHostVersion(
                b_, level.host_base + LoadU32(meta, M::kVersionHostOffset), width, version_);
        } else {
            const int32_t inherited = parent != nullptr ? parent->version : version_;
            level.version = inherited;
            if (width != 0) {
                const uint64_t at = level.net_start + LoadU32(meta, M::kVersionNetOffset);
                const uint32_t stored = StoredWidth(width);
                if (at <= b_.net_size && b_.net_size - at >= stored) {
                    int32_t found = 0;
                    if (!NetVersion(b_.net + at, width, &found)) {
                        if (parent == nullptr) bad_top_version_ = true;
                        return parent == nullptr ? kVdrErrBadVersionField : kVdrErrCutVersion;
                    }
                    if (found != 0) level.version = found;
                }
            }
            const int32_t base = LoadI32(meta, M::kBaseVersion);
            const int32_t lowest = LoadI32(meta, M::kLowestCutVersion);
            if (parent == nullptr) {
                if (width != 0 &&
                    (level.version < base || level.version > LoadI32(meta, M::kCurrentVersion) ||
                     level.version < lowest)) {
                    bad_top_version_ = true;
                    return kVdrErrBadVersionField;
                }
            } else if (base > level.version || level.version < lowest) {
                return kVdrErrCutVersion;
            }
            return kVdrOk;
        }
    }

    // Completes the current element of the innermost level; moves to the next
    // element or pops the level.
    int EndElement() {
        Level& level = levels_[depth_ - 1];
        if (level.size_mode != SizeMode::kNone) {
            const uint32_t width = StoredWidth(level.size_width);
            if (level.size_pos > b_.net_size || b_.net_size - level.size_pos < width) {
                return kVdrErrNetBufferShort;
            }
            const uint64_t length = b_.pos - level.net_start;
            if constexpr (kPack) {
                // A length its field cannot hold is refused rather than written cut.
                if (length > MaxOfWidth(width)) return kVdrErrNetBufferShort;
                StoreBE(b_.net + level.size_pos, width, length);
            } else {
                // The stored length may skip what this side does not know, but never
                // moves the read position back over what was read.
                const uint64_t stored = LoadBE(b_.net + level.size_pos, width);
                if (stored < length || stored > b_.net_size - level.net_start) {
                    return kVdrErrNetBufferShort;
                }
                b_.pos = level.net_start + stored;
            }
        }
        --level.remaining;
        level.host_base += level.stride;
        if (depth_ > 1) levels_[depth_ - 2].used += level.stride;
        if (level.remaining > 0) {
            return StartElement(level, depth_ > 1 ? &levels_[depth_ - 2] : nullptr);
        }
        --depth_;
        if (depth_ > 0) {
            Level& parent = levels_[depth_ - 1];
            parent.used = level.host_base - parent.host_base;
            ++parent.next;
        }
        return kVdrOk;
    }

    int Walk() {
        while (depth_ > 0) {
            Level& level = levels_[depth_ - 1];
            if (level.next >= level.end) {
                const int rc = EndElement();
                if (rc != kVdrOk) return rc;
                continue;
            }
            const int rc = Visit(level, EntryAt(level.meta, level.next));
            if (rc != kVdrOk) return rc;
        }
        return kVdrOk;
    }

    // One member of the current element: packs or unpacks it, or descends.
    int Visit(Level& level, const unsigned char* entry) {
        const uint32_t flags = LoadU32(entry, E::kFlags);
        if ((flags & E::kFlagNotPacked) != 0) {
            ++level.next;
            return kVdrOk;
        }
        // The host field would hold a 32-bit address.
        if ((flags & E::kFlagPointer) != 0) return kVdrErrPlatformMismatch;
        const Member m = ReadMember(entry);
        const uint64_t at = level.host_base + LoadU32(entry, E::kHostOffset);
        if (LoadI32(entry, E::kVersion) > level.version) {
            if constexpr (!kPack) {
                const int rc = FillAbsent(level, entry, m, at);
                if (rc != kVdrOk) return rc;
            }
            ++level.next;
            return kVdrOk;
        }

        int64_t count = LoadI32(entry, E::kCount);
        const uint32_t refer_width = LoadU32(entry, E::kReferWidth);
        if (refer_width != 0) {
            const int64_t limit = count;
            const int rc = vdr::pack_internal::ReadHostInt(
                b_, level.host_base + LoadU32(entry, E::kReferHostOffset), refer_width, &count);
            if (rc != kVdrOk) return rc;
            if (count < 0 || (limit > 0 && count > limit)) return kVdrErrBadRefer;
        }
        if (count <= 0) {
            ++level.next;
            return kVdrOk;
        }
        const uint64_t n = static_cast<uint64_t>(count);

        if (IsRecordType(m.type_code)) return Descend(level, entry, at, n);
        int rc = kVdrOk;
        uint64_t end = 0;
        if (IsStringType(m.type_code)) {
            rc = kPack ? vdr::pack_internal::PackStrings(b_, m, at, n, &end)
                       : vdr::pack_internal::UnpackStrings(b_, m, at, n, &end);
        } else {
            rc = kPack ? vdr::pack_internal::PackNumbers(b_, m, at, n)
                       : vdr::pack_internal::UnpackNumbers(b_, m, at, n);
            end = at + n * m.host_unit;
        }
        if (rc != kVdrOk) return rc;
        level.used = end - level.host_base;
        ++level.next;
        return kVdrOk;
    }

    // Unpack: a member the data do not hold (added above the version in force)
    // gets its default in every element, or zeros.
    int FillAbsent(Level& level, const unsigned char* entry, const Member& m, uint64_t at) {
        const int32_t count = LoadI32(entry, E::kCount);
        if (count <= 0) return kVdrOk;
        const uint64_t unit = m.declared != 0 ? m.declared : m.host_unit;
        const uint64_t bytes = static_cast<uint64_t>(count) * unit;
        if (at > b_.host_size || b_.host_size - at < bytes) return kVdrErrHostBufferShort;
        const uint32_t default_length = LoadU32(entry, E::kDefaultLength);
        const int32_t default_offset = LoadI32(entry, E::kDefaultOffset);
        if (default_length != 0 && default_offset >= 0 && default_length <= unit) {
            const unsigned char* value = data_base_ + default_offset;
            for (uint64_t i = 0; i < static_cast<uint64_t>(count); ++i) {
                std::memcpy(b_.host + at + i * unit, value, default_length);
            }
        } else {
            std::memset(b_.host + at, 0, bytes);
        }
        level.used = at + bytes - level.host_base;
        return kVdrOk;
    }

    int Descend(Level& level, const unsigned char* entry, uint64_t at, uint64_t count) {
        if (depth_ >= kMaxLevels) return kVdrErrTooDeep;
        const unsigned char* nested = data_base_ + LoadU32(entry, E::kNestedMeta);
        int32_t begin = 0;
        int32_t end = LoadI32(nested, M::kEntryCount);
        if (LoadI32(entry, E::kTypeCode) == kVdrTypeUnion) {
            int64_t selector = 0;
            const int rc = vdr::pack_internal::ReadHostInt(
                b_, level.host_base + LoadU32(entry, E::kSelectorHostOffset),
                LoadU32(entry, E::kSelectorWidth), &selector);
            if (rc != kVdrOk) return rc;
            const int32_t chosen = VdrSelectUnionMember(reinterpret_cast<const VdrMeta*>(nested),
                                                        static_cast<int32_t>(selector));
            if (chosen < 0 || LoadI32(EntryAt(nested, chosen), E::kVersion) > level.version) {
                ++level.next;  // nothing chosen: the union produces no bytes
                return kVdrOk;
            }
            begin = chosen;
            end = chosen + 1;
        }
        if constexpr (kPack) {
            if (LoadI32(nested, M::kLowestCutVersion) > version_) return kVdrErrCutVersion;
        }

        Level& child = levels_[depth_];
        child = Level{};
        child.meta = nested;
        child.remaining = count;
        child.begin = begin;
        child.end = end;
        child.host_base = at;
        child.stride = LoadU32(nested, M::kHostSize);
        child.version = level.version;
        // The record's own size field takes precedence over its member's.
        const uint32_t own_width = LoadU32(nested, M::kSizeWidth);
        const uint32_t entry_width = LoadU32(entry, E::kSizeWidth);
        if (own_width != 0) {
            child.size_width = own_width;
            if (LoadI32(nested, M::kSizeForm) != -1) {
                child.size_mode = SizeMode::kPrefix;
            } else {
                child.size_mode = SizeMode::kMember;
                child.size_offset = LoadU32(nested, M::kSizeNetOffset);
            }
        } else if (entry_width != 0) {
            child.size_width = entry_width;
            const uint32_t size_offset = LoadU32(entry, E::kSizeNetOffset);
            const uint32_t member_offset = LoadU32(entry, E::kNetworkOffset);
            if (LoadI32(entry, E::kSizeForm) != -1) {
                child.size_mode = SizeMode::kPrefix;
            } else if (size_offset >= member_offset) {
                child.size_mode = SizeMode::kMember;
                child.size_offset = size_offset - member_offset;
            } else {
                // A member of the enclosing record that precedes this one.
                child.size_mode = SizeMode::kEnclosing;
                child.size_offset = level.net_start + size_offset;
            }
        }
        ++depth_;
        return StartElement(child, &level);
    }

    // Host length reported on failure: the used length of every level.
    uint64_t Progress() const {
        uint64_t total = 0;
        for (int i = 0; i < depth_; ++i) total += levels_[i].used;
        return total;
    }

    Buffers b_;
    const int32_t version_;  // the version packed at (unpack: the caller's)
    const unsigned char* data_base_ = nullptr;
    Level levels_[kMaxLevels];
    int depth_ = 0;
    bool bad_top_version_ = false;
};

bool BadArguments(const VdrMeta* meta, const VdrData* a, const VdrData* b) {
    return meta == nullptr || a == nullptr || b == nullptr || a->data == nullptr ||
           b->data == nullptr || a->size == 0 || b->size == 0 ||
           VdrGetMetaKind(meta) != M::kKindStruct;
}

// The version to walk at, or kVdrErrCutVersion.
int ChooseVersion(const unsigned char* meta, int32_t cut, int32_t* version) {
    const int32_t current = LoadI32(meta, M::kCurrentVersion);
    const int32_t v = cut == 0 || cut > current ? current : cut;
    if (v < LoadI32(meta, M::kBaseVersion)) return kVdrErrCutVersion;
    if (LoadU32(meta, M::kVersionWidth) != 0 && v < LoadI32(meta, M::kLowestCutVersion)) {
        return kVdrErrCutVersion;
    }
    *version = v;
    return kVdrOk;
}

template <bool kPack>
int Run(const VdrMeta* meta, VdrData* net, VdrData* host, int32_t cut) {
    const auto* top = reinterpret_cast<const unsigned char*>(meta);
    int32_t v = 0;
    if (ChooseVersion(top, cut, &v) != kVdrOk) {
        net->size = 0;
        host->size = 0;
        return kVdrErrCutVersion;
    }
    Buffers buffers{static_cast<uint8_t*>(host->data), host->size, static_cast<uint8_t*>(net->data),
                    net->size, 0};
    if constexpr (kPack) {
        // The record's version field holds the version before anything is packed.
        const uint32_t width = LoadU32(top, M::kVersionWidth);
        if (width != 0 && vdr::pack_internal::WriteHostVersion(
                              buffers, LoadU32(top, M::kVersionHostOffset), width, v) != kVdrOk) {
            net->size = 0;
            host->size = 0;
            return kVdrErrHostBufferShort;
        }
    }
    Walker<kPack> walker(top, buffers, v);
    uint64_t net_used = 0;
    uint64_t host_used = 0;
    const int rc = walker.Run(top, &net_used, &host_used);
    if (walker.bad_top_version()) {
        net_used = 0;
        host_used = 0;
    }
    net->size = static_cast<uint32_t>(net_used);
    host->size = static_cast<uint32_t>(host_used < host->size ? host_used : host->size);
    return rc;
}

}  // namespace

int VdrHton(const VdrMeta* meta, VdrData* net, VdrData* host, int32_t cut_version) {
    if (BadArguments(meta, net, host)) return kVdrErrBadArgument;
    return Run<true>(meta, net, host, cut_version);
}

int VdrNtoh(const VdrMeta* meta, VdrData* host, VdrData* net, int32_t cut_version) {
    if (BadArguments(meta, host, net)) return kVdrErrBadArgument;
    return Run<false>(meta, net, host, cut_version);
}

// The record walk of pack and unpack: an iterative walk over a record description with a
// fixed stack of 32 levels, one level per nested record being walked.
//
// The walk reads the description through a source: the image itself (pack.cc, VdrHton and
// VdrNtoh) or a plan compiled from it ahead (pack_plan.cc). Both give the walk the same
// values, so both paths produce the same bytes, the same codes and the same progress; the
// plan adds shortcuts taken only where they cannot fail (all room checked first), so that
// what they do is what the member-by-member walk would have done.
#pragma once

#include <cstring>

#include "pack_internal.h"
#include "vdr/pack.h"

namespace vdr::pack_internal {

inline constexpr int kMaxLevels = 32;

// Where a level's size field lies.
enum class SizeMode : uint8_t {
    kNone,
    kPrefix,     // in front of each element, not counted in its length
    kMember,     // a member of the element: element start + offset
    kEnclosing,  // a member of the enclosing element, at a fixed position
};

template <class MetaRef>
struct Level {
    MetaRef meta;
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

// Version read from a network field of |width| bytes: 1 and 2 bytes unsigned, 4
// signed, 8 only when it is a 32-bit value. False when it cannot be a version.
inline bool NetVersion(const uint8_t* p, uint32_t width, int32_t* version) {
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

// The version to walk at, or kVdrErrCutVersion.
inline int ChooseVersion(int32_t current, int32_t base, bool has_version_field, int32_t lowest,
                         int32_t cut, int32_t* version) {
    const int32_t v = cut == 0 || cut > current ? current : cut;
    if (v < base) return kVdrErrCutVersion;
    if (has_version_field && v < lowest) return kVdrErrCutVersion;
    *version = v;
    return kVdrOk;
}

template <bool kPack, class Source>
class Walker {
public:
    using MetaRef = typename Source::MetaRef;
    using EntryRef = typename Source::EntryRef;

    Walker(const Source& source, Buffers buffers, int32_t version)
        : src_(source), b_(buffers), version_(version) {}

    // Walks the top record. On return, *net_used and *host_used report progress.
    int Run(MetaRef top, uint64_t* net_used, uint64_t* host_used) {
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
    int Start(MetaRef top) {
        Level<MetaRef>& level = levels_[0];
        depth_ = 1;
        level = Level<MetaRef>{};
        level.meta = top;
        level.remaining = 1;
        level.begin = 0;
        level.end = src_.EntryCount(top);
        level.stride = src_.HostSize(top);
        level.version = version_;
        const uint32_t width = src_.SizeWidth(top);
        if (width != 0) {
            level.size_width = width;
            if (src_.SizeIsPrefix(top)) {
                level.size_mode = SizeMode::kPrefix;
            } else {
                level.size_mode = SizeMode::kMember;
                level.size_offset = src_.SizeNetOffset(top);
            }
        }
        return StartElement(level, nullptr);
    }

    // Places the size field of the element that starts at the current position,
    // and deals with its version field.
    int StartElement(Level<MetaRef>& level, const Level<MetaRef>* parent) {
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

        const MetaRef meta = level.meta;
        const uint32_t width = src_.VersionWidth(meta);
        if constexpr (kPack) {
            // Every element carries the version it is packed at.
            if (width == 0) return kVdrOk;
            return WriteHostVersion(b_, level.host_base + src_.VersionHostOffset(meta), width,
                                    version_);
        } else {
            const int32_t inherited = parent != nullptr ? parent->version : version_;
            level.version = inherited;
            if (width != 0) {
                const uint64_t at = level.net_start + src_.VersionNetOffset(meta);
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
            const int32_t base = src_.BaseVersion(meta);
            const int32_t lowest = src_.LowestCutVersion(meta);
            if (parent == nullptr) {
                if (width != 0 && (level.version < base ||
                                   level.version > src_.CurrentVersion(meta) ||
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
        Level<MetaRef>& level = levels_[depth_ - 1];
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
            Level<MetaRef>& parent = levels_[depth_ - 1];
            parent.used = level.host_base - parent.host_base;
            ++parent.next;
        }
        return kVdrOk;
    }

    int Walk() {
        while (depth_ > 0) {
            Level<MetaRef>& level = levels_[depth_ - 1];
            if (level.next >= level.end) {
                const int rc = EndElement();
                if (rc != kVdrOk) return rc;
                continue;
            }
            const int rc = Visit(level, src_.EntryAt(level.meta, level.next));
            if (rc != kVdrOk) return rc;
        }
        return kVdrOk;
    }

    // One member of the current element: packs or unpacks it, or descends.
    int Visit(Level<MetaRef>& level, EntryRef entry) {
        if constexpr (Source::kHasRuns) {
            if (src_.template TryRun<kPack>(b_, level, entry, depth_)) return kVdrOk;
        }
        const uint32_t flags = src_.Flags(entry);
        if ((flags & layout::entry::kFlagNotPacked) != 0) {
            ++level.next;
            return kVdrOk;
        }
        // The host field would hold a 32-bit address.
        if ((flags & layout::entry::kFlagPointer) != 0) return kVdrErrPlatformMismatch;
        const Member m = src_.GetMember(entry);
        const uint64_t at = level.host_base + src_.HostOffset(entry);
        if (src_.Version(entry) > level.version) {
            if constexpr (!kPack) {
                const int rc = FillAbsent(level, entry, m, at);
                if (rc != kVdrOk) return rc;
            }
            ++level.next;
            return kVdrOk;
        }

        int64_t count = src_.Count(entry);
        const uint32_t refer_width = src_.ReferWidth(entry);
        if (refer_width != 0) {
            const int64_t limit = count;
            const int rc = ReadHostInt(b_, level.host_base + src_.ReferHostOffset(entry),
                                       refer_width, &count);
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
            rc = kPack ? PackStrings(b_, m, at, n, &end) : UnpackStrings(b_, m, at, n, &end);
        } else {
            rc = kPack ? PackNumbers(b_, m, at, n) : UnpackNumbers(b_, m, at, n);
            end = at + n * m.host_unit;
        }
        if (rc != kVdrOk) return rc;
        level.used = end - level.host_base;
        ++level.next;
        return kVdrOk;
    }

    // Unpack: a member the data do not hold (added above the version in force)
    // gets its default in every element, or zeros.
    int FillAbsent(Level<MetaRef>& level, EntryRef entry, const Member& m, uint64_t at) {
        const int32_t count = src_.Count(entry);
        if (count <= 0) return kVdrOk;
        const uint64_t unit = m.declared != 0 ? m.declared : m.host_unit;
        const uint64_t bytes = static_cast<uint64_t>(count) * unit;
        if (at > b_.host_size || b_.host_size - at < bytes) return kVdrErrHostBufferShort;
        const uint32_t default_length = src_.DefaultLength(entry);
        const int32_t default_offset = src_.DefaultOffset(entry);
        if (default_length != 0 && default_offset >= 0 && default_length <= unit) {
            const unsigned char* value = src_.DataAt(default_offset);
            for (uint64_t i = 0; i < static_cast<uint64_t>(count); ++i) {
                std::memcpy(b_.host + at + i * unit, value, default_length);
            }
        } else {
            std::memset(b_.host + at, 0, bytes);
        }
        level.used = at + bytes - level.host_base;
        return kVdrOk;
    }

    int Descend(Level<MetaRef>& level, EntryRef entry, uint64_t at, uint64_t count) {
        if (depth_ >= kMaxLevels) return kVdrErrTooDeep;
        const MetaRef nested = src_.Nested(entry);
        int32_t begin = 0;
        int32_t end = src_.EntryCount(nested);
        if (src_.TypeCode(entry) == kVdrTypeUnion) {
            int64_t selector = 0;
            const int rc = ReadHostInt(b_, level.host_base + src_.SelectorHostOffset(entry),
                                       src_.SelectorWidth(entry), &selector);
            if (rc != kVdrOk) return rc;
            const int32_t chosen = src_.SelectUnionMember(nested, static_cast<int32_t>(selector));
            if (chosen < 0 || src_.Version(src_.EntryAt(nested, chosen)) > level.version) {
                ++level.next;  // nothing chosen: the union produces no bytes
                return kVdrOk;
            }
            begin = chosen;
            end = chosen + 1;
        }
        if constexpr (kPack) {
            if (src_.LowestCutVersion(nested) > version_) return kVdrErrCutVersion;
        }
        if constexpr (Source::kHasRuns) {
            if (src_.template TryFlatArray<kPack>(b_, level, entry, nested, at, count, depth_)) {
                return kVdrOk;
            }
        }

        Level<MetaRef>& child = levels_[depth_];
        child = Level<MetaRef>{};
        child.meta = nested;
        child.remaining = count;
        child.begin = begin;
        child.end = end;
        child.host_base = at;
        child.stride = src_.HostSize(nested);
        child.version = level.version;
        // The record's own size field takes precedence over its member's.
        const uint32_t own_width = src_.SizeWidth(nested);
        const uint32_t entry_width = src_.EntrySizeWidth(entry);
        if (own_width != 0) {
            child.size_width = own_width;
            if (src_.SizeIsPrefix(nested)) {
                child.size_mode = SizeMode::kPrefix;
            } else {
                child.size_mode = SizeMode::kMember;
                child.size_offset = src_.SizeNetOffset(nested);
            }
        } else if (entry_width != 0) {
            child.size_width = entry_width;
            const uint32_t size_offset = src_.EntrySizeNetOffset(entry);
            const uint32_t member_offset = src_.NetworkOffset(entry);
            if (src_.EntrySizeIsPrefix(entry)) {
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

    const Source& src_;
    Buffers b_;
    const int32_t version_;  // the version packed at (unpack: the caller's)
    Level<MetaRef> levels_[kMaxLevels];
    int depth_ = 0;
    bool bad_top_version_ = false;
};

inline bool BadArguments(const VdrData* a, const VdrData* b) {
    return a == nullptr || b == nullptr || a->data == nullptr || b->data == nullptr ||
           a->size == 0 || b->size == 0;
}

// One whole call: the version, the top record's version field, the walk, the sizes.
template <bool kPack, class Source>
int RunWalk(const Source& src, typename Source::MetaRef top, VdrData* net, VdrData* host,
            int32_t cut) {
    int32_t v = 0;
    if (ChooseVersion(src.CurrentVersion(top), src.BaseVersion(top), src.VersionWidth(top) != 0,
                      src.LowestCutVersion(top), cut, &v) != kVdrOk) {
        net->size = 0;
        host->size = 0;
        return kVdrErrCutVersion;
    }
    Buffers buffers{static_cast<uint8_t*>(host->data), host->size, static_cast<uint8_t*>(net->data),
                    net->size, 0};
    if constexpr (kPack) {
        // The record's version field holds the version before anything is packed.
        const uint32_t width = src.VersionWidth(top);
        if (width != 0 &&
            WriteHostVersion(buffers, src.VersionHostOffset(top), width, v) != kVdrOk) {
            net->size = 0;
            host->size = 0;
            return kVdrErrHostBufferShort;
        }
    }
    Walker<kPack, Source> walker(src, buffers, v);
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

}  // namespace vdr::pack_internal

// Pack plans: the record walk of pack_walk.h over a description decoded ahead, with one
// shortcut: a run of members (numbers, strings, and arrays of records made only of such
// members) done in one pass, which leaves the run to the member-by-member walk as soon as any
// check of that walk would fail.
#include "vdr/pack_plan.h"

#include <climits>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "pack_walk.h"

namespace vdr {

namespace {

namespace L = vdr::layout;
namespace E = vdr::layout::entry;
namespace M = vdr::layout::meta;
using vdr::internal::LoadI32;
using vdr::internal::LoadU32;
using pack_internal::Buffers;
using pack_internal::Member;

struct PlanMeta;

enum class OpKind : uint8_t { kNumbers, kStrings, kRecords };

// One member of a run (or several numbers of one unit lying back to back in the host): its
// host offset from the element, its fixed count (or the limit of its refer count), what the
// element codecs need, and for records the flat struct of each element.
struct Op {
    OpKind kind;
    Member member;
    uint32_t host_offset;
    int32_t count;
    uint32_t refer_width;  // 0: the count is fixed
    uint32_t refer_host_offset;
    const PlanMeta* nested;
};

// A stretch of members that are numbers, strings, flat records or not packed: no union, no
// record with a size or version field, no address. The walk handles it member by member; a
// plan does it in one pass, and when any check fails leaves it all to that walk, which
// writes the same bytes again and stops where it must.
struct Run {
    int32_t end = 0;         // entry index just past the run; 0: no run starts here
    uint32_t ops_begin = 0;  // into Compiled::ops
    uint32_t ops_end = 0;
    int32_t max_version = INT32_MIN;  // of the packed members
};

struct PlanStep {
    uint32_t flags;
    Member member;
    uint32_t host_offset;
    int32_t version;
    int32_t count;
    uint32_t refer_width;
    uint32_t refer_host_offset;
    uint32_t selector_width;
    uint32_t selector_host_offset;
    uint32_t size_width;
    bool size_prefix;
    uint32_t size_net_offset;
    uint32_t network_offset;
    uint32_t default_length;
    int32_t default_offset;
    const PlanMeta* nested;
    Run run;
    // A union member (one element, no own size or version field in the union) whose chosen
    // member, when it is one flat record, the plan does in one go (TryUnion).
    bool union_shortcut = false;
};

struct PlanMeta {
    const unsigned char* image;  // the meta in the image, for choosing union members
    int32_t entry_count;
    uint32_t host_size;
    uint32_t size_width;
    bool size_prefix;
    uint32_t size_net_offset;
    uint32_t version_width;
    uint32_t version_host_offset;
    uint32_t version_net_offset;
    int32_t base_version;
    int32_t current_version;
    int32_t lowest_cut_version;
    bool is_struct;
    std::vector<PlanStep> steps;
    // A struct whose members all go in a run, without a version field: an array of it is one
    // run per element, with the element's own size field (when it has one) placed and
    // checked around it as the walk does.
    bool flat = false;
    uint8_t flat_state = 0;  // while compiling: 0 not known, 1 being decided, 2 known
    Run whole;               // the run of all its members, when flat
    bool single_op = false;  // flat, unsized, and that run is one block of numbers filling it
};

}  // namespace

struct PackPlan::Compiled {
    const unsigned char* data_base;  // image start + header
    std::deque<PlanMeta> metas;      // metas[0] is the top record; addresses stay put
    std::vector<Op> ops;

    explicit Compiled(const unsigned char* top) : data_base(top - LoadU32(top, M::kOwnOffset)) {
        std::unordered_map<const unsigned char*, PlanMeta*> known;
        std::vector<PlanMeta*> todo;
        auto add = [&](const unsigned char* image) {
            auto found = known.find(image);
            if (found != known.end()) return found->second;
            PlanMeta& meta = metas.emplace_back();
            meta.image = image;
            known.emplace(image, &meta);
            todo.push_back(&meta);
            return &meta;
        };
        add(top);
        while (!todo.empty()) {
            PlanMeta* meta = todo.back();
            todo.pop_back();
            Fill(*meta, add);
        }
        for (PlanMeta& meta : metas) Flat(meta);
        for (PlanMeta& meta : metas) MakeRuns(meta);
        for (PlanMeta& meta : metas) {
            for (PlanStep& s : meta.steps) s.union_shortcut = UnionShortcut(s);
        }
    }

    static bool UnionShortcut(const PlanStep& s) {
        const PlanMeta* u = s.nested;
        return s.member.type_code == kVdrTypeUnion &&
               (s.flags & (E::kFlagNotPacked | E::kFlagPointer)) == 0 && s.count == 1 &&
               s.refer_width == 0 && u != nullptr && !u->is_struct && u->size_width == 0 &&
               u->version_width == 0;
    }

    template <class Add>
    void Fill(PlanMeta& p, Add& add) {
        const unsigned char* m = p.image;
        p.entry_count = LoadI32(m, M::kEntryCount);
        p.host_size = LoadU32(m, M::kHostSize);
        p.size_width = LoadU32(m, M::kSizeWidth);
        p.size_prefix = LoadI32(m, M::kSizeForm) != -1;
        p.size_net_offset = LoadU32(m, M::kSizeNetOffset);
        p.version_width = LoadU32(m, M::kVersionWidth);
        p.version_host_offset = LoadU32(m, M::kVersionHostOffset);
        p.version_net_offset = LoadU32(m, M::kVersionNetOffset);
        p.base_version = LoadI32(m, M::kBaseVersion);
        p.current_version = LoadI32(m, M::kCurrentVersion);
        p.lowest_cut_version = LoadI32(m, M::kLowestCutVersion);
        p.is_struct = LoadI32(m, M::kKind) == M::kKindStruct;
        const int32_t count = p.entry_count > 0 ? p.entry_count : 0;
        p.steps.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const unsigned char* e =
                m + L::kMetaHeaderSize + static_cast<uint64_t>(i) * L::kEntrySize;
            PlanStep& s = p.steps[static_cast<size_t>(i)];
            s.flags = LoadU32(e, E::kFlags);
            s.member = pack_internal::ReadMember(e);
            s.host_offset = LoadU32(e, E::kHostOffset);
            s.version = LoadI32(e, E::kVersion);
            s.count = LoadI32(e, E::kCount);
            s.refer_width = LoadU32(e, E::kReferWidth);
            s.refer_host_offset = LoadU32(e, E::kReferHostOffset);
            s.selector_width = LoadU32(e, E::kSelectorWidth);
            s.selector_host_offset = LoadU32(e, E::kSelectorHostOffset);
            s.size_width = LoadU32(e, E::kSizeWidth);
            s.size_prefix = LoadI32(e, E::kSizeForm) != -1;
            s.size_net_offset = LoadU32(e, E::kSizeNetOffset);
            s.network_offset = LoadU32(e, E::kNetworkOffset);
            s.default_length = LoadU32(e, E::kDefaultLength);
            s.default_offset = LoadI32(e, E::kDefaultOffset);
            s.nested = nullptr;
            if (pack_internal::IsRecordType(s.member.type_code)) {
                s.nested = add(data_base + LoadU32(e, E::kNestedMeta));
            }
        }
    }

    // Whether a member can go in a run: numbers, strings, a struct member without a size
    // field of its own whose struct is flat, or a member not packed.
    bool RunMember(const PlanStep& s) {
        if ((s.flags & E::kFlagNotPacked) != 0) return true;
        if ((s.flags & E::kFlagPointer) != 0) return false;
        if (s.member.type_code == kVdrTypeUnion) return false;
        if (s.member.type_code == kVdrTypeStruct) {
            return s.size_width == 0 && Flat(*const_cast<PlanMeta*>(s.nested));
        }
        return true;
    }

    // A struct is flat when it has no version field and every member can go in a run. A
    // struct that (through others) holds itself is not.
    bool Flat(PlanMeta& p) {
        if (p.flat_state == 2) return p.flat;
        if (p.flat_state == 1) return false;
        p.flat_state = 1;
        bool flat = p.is_struct && p.version_width == 0;
        for (const PlanStep& s : p.steps) {
            if (!flat) break;
            flat = RunMember(s);
        }
        p.flat = flat;
        p.flat_state = 2;
        return flat;
    }

    void MakeRuns(PlanMeta& p) {
        // A union walks one chosen member, never a stretch of them.
        if (!p.is_struct) return;
        const int32_t count = static_cast<int32_t>(p.steps.size());
        for (int32_t i = 0; i < count;) {
            if (!RunMember(p.steps[static_cast<size_t>(i)])) {
                ++i;
                continue;
            }
            int32_t end = i + 1;
            while (end < count && RunMember(p.steps[static_cast<size_t>(end)])) ++end;
            p.steps[static_cast<size_t>(i)].run = MakeRun(p, i, end);
            i = end;
        }
        if (!p.flat) return;
        if (count > 0) p.whole = p.steps[0].run;
        if (count == 0) p.whole.ops_begin = p.whole.ops_end = static_cast<uint32_t>(ops.size());
        if (p.whole.ops_end - p.whole.ops_begin == 1 && p.size_width == 0) {
            const Op& only = ops[p.whole.ops_begin];
            p.single_op = Mergeable(only) && only.host_offset == 0 &&
                          uint64_t{only.member.host_unit} * static_cast<uint64_t>(only.count) ==
                              p.host_size;
        }
    }

    Run MakeRun(const PlanMeta& p, int32_t begin, int32_t end) {
        Run run;
        run.end = end;
        run.ops_begin = static_cast<uint32_t>(ops.size());
        for (int32_t i = begin; i < end; ++i) {
            const PlanStep& s = p.steps[static_cast<size_t>(i)];
            if ((s.flags & E::kFlagNotPacked) != 0) continue;
            if (s.version > run.max_version) run.max_version = s.version;
            const OpKind kind = s.member.type_code == kVdrTypeStruct ? OpKind::kRecords
                                : pack_internal::IsStringType(s.member.type_code)
                                    ? OpKind::kStrings
                                    : OpKind::kNumbers;
            const Op op{kind,         s.member,          s.host_offset, s.count,
                        s.refer_width, s.refer_host_offset, s.nested};
            // Numbers of one unit and a fixed count lying back to back in the host go as one.
            if (ops.size() > run.ops_begin && Mergeable(ops.back()) && Mergeable(op)) {
                Op& last = ops.back();
                const uint64_t unit = last.member.host_unit;
                if (op.member.host_unit == unit &&
                    last.host_offset + unit * static_cast<uint64_t>(last.count) == op.host_offset &&
                    static_cast<int64_t>(last.count) + op.count <= INT32_MAX) {
                    last.count += op.count;
                    continue;
                }
            }
            ops.push_back(op);
        }
        run.ops_end = static_cast<uint32_t>(ops.size());
        return run;
    }

    static bool Mergeable(const Op& op) {
        const Member& m = op.member;
        return op.kind == OpKind::kNumbers && op.refer_width == 0 && op.count > 0 &&
               m.host_unit == m.net_unit &&
               (m.net_unit == 1 || m.net_unit == 2 || m.net_unit == 4 || m.net_unit == 8);
    }
};

namespace {

// The walk's source reading the compiled plan.
class PlanSource {
public:
    using MetaRef = const PlanMeta*;
    using EntryRef = const PlanStep*;
    static constexpr bool kHasRuns = true;

    explicit PlanSource(const PackPlan::Compiled& plan) : plan_(plan) {}

    static int32_t EntryCount(MetaRef m) { return m->entry_count; }
    static uint32_t HostSize(MetaRef m) { return m->host_size; }
    static uint32_t SizeWidth(MetaRef m) { return m->size_width; }
    static bool SizeIsPrefix(MetaRef m) { return m->size_prefix; }
    static uint32_t SizeNetOffset(MetaRef m) { return m->size_net_offset; }
    static uint32_t VersionWidth(MetaRef m) { return m->version_width; }
    static uint32_t VersionHostOffset(MetaRef m) { return m->version_host_offset; }
    static uint32_t VersionNetOffset(MetaRef m) { return m->version_net_offset; }
    static int32_t BaseVersion(MetaRef m) { return m->base_version; }
    static int32_t CurrentVersion(MetaRef m) { return m->current_version; }
    static int32_t LowestCutVersion(MetaRef m) { return m->lowest_cut_version; }
    static EntryRef EntryAt(MetaRef m, int32_t index) {
        return m->steps.data() + index;
    }
    static int32_t SelectUnionMember(MetaRef m, int32_t selector) {
        return VdrSelectUnionMember(reinterpret_cast<const VdrMeta*>(m->image), selector);
    }

    static uint32_t Flags(EntryRef e) { return e->flags; }
    static int32_t TypeCode(EntryRef e) { return e->member.type_code; }
    static Member GetMember(EntryRef e) { return e->member; }
    static uint32_t HostOffset(EntryRef e) { return e->host_offset; }
    static int32_t Version(EntryRef e) { return e->version; }
    static int32_t Count(EntryRef e) { return e->count; }
    static uint32_t ReferWidth(EntryRef e) { return e->refer_width; }
    static uint32_t ReferHostOffset(EntryRef e) { return e->refer_host_offset; }
    static uint32_t SelectorWidth(EntryRef e) { return e->selector_width; }
    static uint32_t SelectorHostOffset(EntryRef e) { return e->selector_host_offset; }
    static uint32_t EntrySizeWidth(EntryRef e) { return e->size_width; }
    static bool EntrySizeIsPrefix(EntryRef e) { return e->size_prefix; }
    static uint32_t EntrySizeNetOffset(EntryRef e) { return e->size_net_offset; }
    static uint32_t NetworkOffset(EntryRef e) { return e->network_offset; }
    static uint32_t DefaultLength(EntryRef e) { return e->default_length; }
    static int32_t DefaultOffset(EntryRef e) { return e->default_offset; }
    static MetaRef Nested(EntryRef e) { return e->nested; }
    const unsigned char* DataAt(int32_t offset) const { return plan_.data_base + offset; }

    // The run starting at the level's next member, when every member of it is in the version
    // walked and none of the checks the walk would make fails; false leaves it to the walk.
    // |depth|: the levels the walk holds.
    template <bool kPack, class Level>
    bool TryRun(Buffers& b, Level& level, EntryRef e, int depth) const {
        const Run& run = e->run;
        if (run.end == 0) return e->union_shortcut && TryUnion<kPack>(b, level, e, depth);
        if (run.max_version > level.version) return false;
        Buffers c = b;
        uint64_t used = level.used;
        if (!Apply<kPack>(run, c, level.host_base, level.version, depth, &used)) return false;
        b.pos = c.pos;
        level.used = used;
        level.next = run.end;
        return true;
    }

    // A whole array of a flat struct, met outside a run (a union's member), on the same terms.
    template <bool kPack, class Level>
    bool TryFlatArray(Buffers& b, Level& level, EntryRef e, MetaRef nested, uint64_t at,
                      uint64_t count, int depth) const {
        if (!nested->flat || e->member.type_code != kVdrTypeStruct || e->size_width != 0) {
            return false;
        }
        Buffers c = b;
        if (!Records<kPack>(nested, c, at, count, level.version, depth)) return false;
        b.pos = c.pos;
        level.used = at + count * nested->host_size - level.host_base;
        ++level.next;
        return true;
    }

private:
    // A union member whose chosen member is one flat record: what the walk does on descending
    // into the union (the selector, the choice, the versions, the size field the union's
    // entry gives it) and into that record, then on leaving both, without pushing levels.
    // False, with nothing changed, wherever the walk would do anything else.
    template <bool kPack, class Level>
    bool TryUnion(Buffers& b, Level& level, EntryRef e, int depth) const {
        namespace P = pack_internal;
        const PlanMeta* u = e->nested;
        const int32_t v = level.version;
        if (e->version > v || depth + 1 >= P::kMaxLevels) return false;
        int64_t selector = 0;
        if (P::ReadHostInt(b, level.host_base + e->selector_host_offset, e->selector_width,
                           &selector) != kVdrOk) {
            return false;
        }
        const int32_t chosen = SelectUnionMember(u, static_cast<int32_t>(selector));
        if (chosen < 0 || chosen >= static_cast<int32_t>(u->steps.size())) return false;
        const PlanStep& c_step = u->steps[static_cast<size_t>(chosen)];
        const PlanMeta* record = c_step.nested;
        if (c_step.version > v || c_step.member.type_code != kVdrTypeStruct ||
            (c_step.flags & (E::kFlagNotPacked | E::kFlagPointer)) != 0 || c_step.count != 1 ||
            c_step.refer_width != 0 || c_step.size_width != 0 || record == nullptr ||
            !record->flat) {
            return false;
        }
        // Entering the union: its versions, then the size field its entry gives it.
        if (kPack ? u->lowest_cut_version > v
                  : (u->base_version > v || v < u->lowest_cut_version)) {
            return false;
        }
        if (kPack && record->lowest_cut_version > v) return false;
        Buffers c = b;
        const uint32_t width = e->size_width != 0 ? P::StoredWidth(e->size_width) : 0;
        uint64_t size_pos = 0;
        uint64_t net_start = c.pos;
        if (width != 0) {
            if (e->size_prefix) {
                if (c.pos > c.net_size || c.net_size - c.pos < width) return false;
                size_pos = c.pos;
                c.pos += width;
                net_start = c.pos;
            } else if (e->size_net_offset >= e->network_offset) {
                size_pos = c.pos + (e->size_net_offset - e->network_offset);
            } else {
                size_pos = level.net_start + e->size_net_offset;
            }
        }
        const uint64_t at = level.host_base + e->host_offset;
        if (!Records<kPack>(record, c, at + c_step.host_offset, 1, v, depth + 1)) return false;
        // Leaving the union: its size field.
        if (width != 0 && !EndSized<kPack>(c, size_pos, net_start, width)) return false;
        b.pos = c.pos;
        level.used = at + u->host_size - level.host_base;
        ++level.next;
        return true;
    }

    // The members of a run for the element at host offset |base|, at version |v|, as the walk
    // does them; *used follows the walk's host length used. False at the first check that
    // fails.
    template <bool kPack>
    bool Apply(const Run& run, Buffers& c, uint64_t base, int32_t v, int depth,
               uint64_t* used) const {
        for (uint32_t i = run.ops_begin; i < run.ops_end; ++i) {
            const Op& op = plan_.ops[i];
            int64_t count = op.count;
            if (op.refer_width != 0) {
                if (pack_internal::ReadHostInt(c, base + op.refer_host_offset, op.refer_width,
                                               &count) != kVdrOk ||
                    count < 0 || (op.count > 0 && count > op.count)) {
                    return false;
                }
            }
            if (count <= 0) continue;
            const uint64_t at = base + op.host_offset;
            const uint64_t n = static_cast<uint64_t>(count);
            uint64_t end = 0;
            switch (op.kind) {
                case OpKind::kNumbers: {
                    const int rc = kPack ? pack_internal::PackNumbers(c, op.member, at, n)
                                         : pack_internal::UnpackNumbers(c, op.member, at, n);
                    if (rc != kVdrOk) return false;
                    end = at + n * op.member.host_unit;
                    break;
                }
                case OpKind::kStrings: {
                    const int rc = kPack ? pack_internal::PackStrings(c, op.member, at, n, &end)
                                         : pack_internal::UnpackStrings(c, op.member, at, n, &end);
                    if (rc != kVdrOk) return false;
                    break;
                }
                case OpKind::kRecords:
                    if (!Records<kPack>(op.nested, c, at, n, v, depth)) return false;
                    end = at + n * op.nested->host_size;
                    break;
            }
            *used = end - base;
        }
        return true;
    }

    // |count| elements of the flat struct |m| from host offset |at|, pushed by the walk as
    // level |depth| + 1: the walk's checks on entering it (depth, versions), then each
    // element's run.
    template <bool kPack>
    bool Records(const PlanMeta* m, Buffers& c, uint64_t at, uint64_t count, int32_t v,
                 int depth) const {
        if (depth >= pack_internal::kMaxLevels) return false;
        if (kPack ? m->lowest_cut_version > v
                  : (m->base_version > v || v < m->lowest_cut_version)) {
            return false;
        }
        const Run& run = m->whole;
        if (run.max_version > v) return false;
        if (m->single_op) {
            // One block of numbers filling the element: the whole array at once.
            const Op& op = plan_.ops[run.ops_begin];
            const uint64_t n = count * static_cast<uint64_t>(op.count);
            return (kPack ? pack_internal::PackNumbers(c, op.member, at, n)
                          : pack_internal::UnpackNumbers(c, op.member, at, n)) == kVdrOk;
        }
        const uint64_t stride = m->host_size;
        uint64_t used = 0;
        if (m->size_width == 0) {
            for (uint64_t i = 0; i < count; ++i) {
                if (!Apply<kPack>(run, c, at + i * stride, v, depth + 1, &used)) return false;
            }
            return true;
        }
        // Each element's own size field, as the walk's StartElement and EndElement place,
        // check and write or follow it.
        const uint32_t width = pack_internal::StoredWidth(m->size_width);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t size_pos = 0;
            uint64_t net_start = 0;
            if (m->size_prefix) {
                if (c.pos > c.net_size || c.net_size - c.pos < width) return false;
                size_pos = c.pos;
                c.pos += width;
                net_start = c.pos;
            } else {
                net_start = c.pos;
                size_pos = c.pos + m->size_net_offset;
            }
            if (!Apply<kPack>(run, c, at + i * stride, v, depth + 1, &used)) return false;
            if (!EndSized<kPack>(c, size_pos, net_start, width)) return false;
        }
        return true;
    }

    // The end of an element with a size field of |width| stored bytes at |size_pos|, as the
    // walk's EndElement: pack writes the element's length there, unpack follows the stored
    // length (never back over what was read). False where the walk would fail.
    template <bool kPack>
    static bool EndSized(Buffers& c, uint64_t size_pos, uint64_t net_start, uint32_t width) {
        if (size_pos > c.net_size || c.net_size - size_pos < width) return false;
        const uint64_t length = c.pos - net_start;
        if constexpr (kPack) {
            if (length > pack_internal::MaxOfWidth(width)) return false;
            pack_internal::StoreBE(c.net + size_pos, width, length);
        } else {
            const uint64_t stored = pack_internal::LoadBE(c.net + size_pos, width);
            if (stored < length || stored > c.net_size - net_start) return false;
            c.pos = net_start + stored;
        }
        return true;
    }

    const PackPlan::Compiled& plan_;
};

}  // namespace

PackPlan::PackPlan(const VdrMeta* meta) : meta_(meta) {
    if (meta != nullptr && VdrGetMetaKind(meta) == M::kKindStruct) {
        compiled_ = std::make_unique<Compiled>(reinterpret_cast<const unsigned char*>(meta));
    }
}

PackPlan::~PackPlan() = default;

int PackPlan::Hton(VdrData* net, VdrData* host, int32_t cut_version) const {
    if (!compiled_ || pack_internal::BadArguments(net, host)) return kVdrErrBadArgument;
    const PlanSource source(*compiled_);
    return pack_internal::RunWalk<true>(source, &compiled_->metas.front(), net, host, cut_version);
}

int PackPlan::Ntoh(VdrData* host, VdrData* net, int32_t cut_version) const {
    if (!compiled_ || pack_internal::BadArguments(host, net)) return kVdrErrBadArgument;
    const PlanSource source(*compiled_);
    return pack_internal::RunWalk<false>(source, &compiled_->metas.front(), net, host, cut_version);
}

}  // namespace vdr

// Pack and unpack of whole records, walking the image's description as it lies.
#include "vdr/pack.h"

#include "pack_walk.h"

namespace {

namespace L = vdr::layout;
namespace E = vdr::layout::entry;
namespace M = vdr::layout::meta;
using vdr::internal::LoadI32;
using vdr::internal::LoadU32;

// The walk's source reading the image in place, field by field as the walk asks.
class ImageSource {
public:
    using MetaRef = const unsigned char*;
    using EntryRef = const unsigned char*;
    static constexpr bool kHasRuns = false;

    // The meta stores its own distance from the data base at kOwnOffset, so subtracting it gives
    // the base against which Nested and DataAt resolve their offsets; for example, a meta 0x200
    // bytes past the base with an own offset of 0x200 gives that base.
    explicit ImageSource(MetaRef top) : data_base_(top - LoadU32(top, M::kOwnOffset)) {}

    static int32_t EntryCount(MetaRef m) { return LoadI32(m, M::kEntryCount); }
    static uint32_t HostSize(MetaRef m) { return LoadU32(m, M::kHostSize); }
    static uint32_t SizeWidth(MetaRef m) { return LoadU32(m, M::kSizeWidth); }
    // A size form of -1 marks a size field at a fixed network offset (SizeNetOffset); any other
    // value marks a prefix written before the data.
    static bool SizeIsPrefix(MetaRef m) { return LoadI32(m, M::kSizeForm) != -1; }
    static uint32_t SizeNetOffset(MetaRef m) { return LoadU32(m, M::kSizeNetOffset); }
    static uint32_t VersionWidth(MetaRef m) { return LoadU32(m, M::kVersionWidth); }
    static uint32_t VersionHostOffset(MetaRef m) { return LoadU32(m, M::kVersionHostOffset); }
    static uint32_t VersionNetOffset(MetaRef m) { return LoadU32(m, M::kVersionNetOffset); }
    static int32_t BaseVersion(MetaRef m) { return LoadI32(m, M::kBaseVersion); }
    static int32_t CurrentVersion(MetaRef m) { return LoadI32(m, M::kCurrentVersion); }
    static int32_t LowestCutVersion(MetaRef m) { return LoadI32(m, M::kLowestCutVersion); }
    // Entries follow the meta header back to back, each kEntrySize bytes; the index is widened to
    // 64 bits before multiplying so a large index cannot wrap.
    static EntryRef EntryAt(MetaRef m, int32_t index) {
        return m + L::kMetaHeaderSize + static_cast<uint64_t>(index) * L::kEntrySize;
    }
    // The choice is made by the library on the image's own meta, the same call the plan's source
    // makes.
    static int32_t SelectUnionMember(MetaRef m, int32_t selector) {
        return VdrSelectUnionMember(reinterpret_cast<const VdrMeta*>(m), selector);
    }

    static uint32_t Flags(EntryRef e) { return LoadU32(e, E::kFlags); }
    static int32_t TypeCode(EntryRef e) { return LoadI32(e, E::kTypeCode); }
    static vdr::pack_internal::Member GetMember(EntryRef e) {
        return vdr::pack_internal::ReadMember(e);
    }
    static uint32_t HostOffset(EntryRef e) { return LoadU32(e, E::kHostOffset); }
    static int32_t Version(EntryRef e) { return LoadI32(e, E::kVersion); }
    static int32_t Count(EntryRef e) { return LoadI32(e, E::kCount); }
    static uint32_t ReferWidth(EntryRef e) { return LoadU32(e, E::kReferWidth); }
    static uint32_t ReferHostOffset(EntryRef e) { return LoadU32(e, E::kReferHostOffset); }
    static uint32_t SelectorWidth(EntryRef e) { return LoadU32(e, E::kSelectorWidth); }
    static uint32_t SelectorHostOffset(EntryRef e) { return LoadU32(e, E::kSelectorHostOffset); }
    static uint32_t EntrySizeWidth(EntryRef e) { return LoadU32(e, E::kSizeWidth); }
    static bool EntrySizeIsPrefix(EntryRef e) { return LoadI32(e, E::kSizeForm) != -1; }
    static uint32_t EntrySizeNetOffset(EntryRef e) { return LoadU32(e, E::kSizeNetOffset); }
    static uint32_t NetworkOffset(EntryRef e) { return LoadU32(e, E::kNetworkOffset); }
    static uint32_t DefaultLength(EntryRef e) { return LoadU32(e, E::kDefaultLength); }
    static int32_t DefaultOffset(EntryRef e) { return LoadI32(e, E::kDefaultOffset); }
    // Not static because the entry holds only an offset from the data base, which the instance
    // keeps.
    MetaRef Nested(EntryRef e) const { return data_base_ + LoadU32(e, E::kNestedMeta); }
    // Resolves an image offset against the same base as Nested.
    const unsigned char* DataAt(int32_t offset) const { return data_base_ + offset; }

private:
    const unsigned char* data_base_;  // image start + header
};

// Both directions take the buffers in the order net, host, so VdrNtoh swaps its own argument order
// when calling in.
template <bool kPack>
int Run(const VdrMeta* meta, VdrData* net, VdrData* host, int32_t cut) {
    const auto* top = reinterpret_cast<const unsigned char*>(meta);
    // The top meta serves twice: it anchors the source's data base and is the level the walk
    // starts from.
    const ImageSource source(top);
    return vdr::pack_internal::RunWalk<kPack>(source, top, net, host, cut);
}

// The null check comes first so VdrGetMetaKind never sees a null meta; only a struct meta may head
// a whole record, and any other kind gets kVdrErrBadArgument.
bool BadArguments(const VdrMeta* meta, const VdrData* a, const VdrData* b) {
    return meta == nullptr || vdr::pack_internal::BadArguments(a, b) ||
           VdrGetMetaKind(meta) != M::kKindStruct;
}

}  // namespace

int VdrHton(const VdrMeta* meta, VdrData* net, VdrData* host, int32_t cut_version) {
    if (BadArguments(meta, net, host)) return kVdrErrBadArgument;
    return Run<true>(meta, net, host, cut_version);
}

// The shared check takes the buffers as (host, net) here, the same order PackPlan::Ntoh uses.
int VdrNtoh(const VdrMeta* meta, VdrData* host, VdrData* net, int32_t cut_version) {
    if (BadArguments(meta, host, net)) return kVdrErrBadArgument;
    return Run<false>(meta, net, host, cut_version);
}

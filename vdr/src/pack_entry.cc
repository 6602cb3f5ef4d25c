// Pack and unpack of a single member, given its own host data.
#include "pack_internal.h"
#include "vdr/pack.h"

namespace {

namespace E = vdr::layout::entry;
using vdr::internal::LoadI32;
using vdr::internal::LoadU32;
using vdr::pack_internal::Buffers;
using vdr::pack_internal::IsStringType;
using vdr::pack_internal::Member;

template <bool kPack>
int RunEntry(const VdrMeta* meta, int32_t entry_index, VdrData* net, VdrData* host,
             int32_t cut_version) {
    // Unlike the record entry points, empty buffers are refused here before any entry lookup.
    if (meta == nullptr || net == nullptr || host == nullptr || net->data == nullptr ||
        host->data == nullptr || net->size == 0 || host->size == 0) {
        return kVdrErrBadArgument;
    }
    const auto* entry =
        reinterpret_cast<const unsigned char*>(VdrGetEntryByIndex(meta, entry_index));
    // An index that VdrGetEntryByIndex cannot resolve is reported as a bad argument.
    if (entry == nullptr) return kVdrErrBadArgument;

    // The host buffer holds only this member's data, so every element offset starts at 0, not at
    // the entry's host offset.
    Buffers b{static_cast<uint8_t*>(host->data), host->size, static_cast<uint8_t*>(net->data),
              net->size, 0};
    const uint32_t flags = LoadU32(entry, E::kFlags);
    const Member m = vdr::pack_internal::ReadMember(entry);
    // Only the entry's fixed count is used; no refer field is read.
    const int32_t count = LoadI32(entry, E::kCount);
    uint64_t host_used = 0;
    int rc = kVdrOk;
    // Nothing moves, so both sizes come back as 0.
    if ((flags & E::kFlagNotPacked) != 0 || count <= 0) {
        rc = kVdrOk;
    } else if ((flags & E::kFlagPointer) != 0) {
        rc = kVdrErrPlatformMismatch;
    } else if (m.type_code == kVdrTypeUnion) {
        rc = kVdrErrBadMetaKind;  // its selector lies outside the member
    } else if (m.type_code == kVdrTypeStruct) {
        // The nested struct is found by index in the meta's library, and its elements lie
        // host_unit bytes apart.
        const VdrMeta* nested = VdrGetMetaAt(VdrGetLibOfMeta(meta), LoadI32(entry, E::kNestedMeta));
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t at = static_cast<uint64_t>(i) * m.host_unit;
            // Each element needs at least one byte of host and network space before the nested
            // call is made.
            if (at >= b.host_size) {
                rc = kVdrErrHostBufferShort;
                break;
            }
            if (b.pos >= b.net_size) {
                rc = kVdrErrNetBufferShort;
                break;
            }
            // The nested call gets the rest of both buffers; afterwards their sizes are read as
            // what that element used.
            VdrData sub_host{b.host + at, static_cast<uint32_t>(b.host_size - at)};
            VdrData sub_net{b.net + b.pos, static_cast<uint32_t>(b.net_size - b.pos)};
            rc = kPack ? VdrHton(nested, &sub_net, &sub_host, cut_version)
                       : VdrNtoh(nested, &sub_host, &sub_net, cut_version);
            // Progress is added before the error check, so a failing element's partial bytes are
            // still counted.
            b.pos += sub_net.size;
            host_used = at + sub_host.size;
            if (rc != kVdrOk) break;
        }
    } else if (IsStringType(m.type_code)) {
        rc = kPack ? vdr::pack_internal::PackStrings(b, m, 0, uint64_t(count), &host_used)
                   : vdr::pack_internal::UnpackStrings(b, m, 0, uint64_t(count), &host_used);
    } else {
        rc = kPack ? vdr::pack_internal::PackNumbers(b, m, 0, uint64_t(count))
                   : vdr::pack_internal::UnpackNumbers(b, m, 0, uint64_t(count));
        // If the numbers fail, host_used stays 0, and b.pos does too, because the codecs advance
        // it only on success.
        if (rc == kVdrOk) host_used = uint64_t(count) * m.host_unit;
    }
    // Both sizes are overwritten with what was used; for example, three 4-byte numbers report 12
    // host and 12 network bytes.
    net->size = static_cast<uint32_t>(b.pos);
    host->size = static_cast<uint32_t>(host_used);
    return rc;
}

}  // namespace

int VdrHtonEntry(const VdrMeta* meta, int32_t entry_index, VdrData* net, VdrData* host,
                 int32_t cut_version) {
    return RunEntry<true>(meta, entry_index, net, host, cut_version);
}

int VdrNtohEntry(const VdrMeta* meta, int32_t entry_index, VdrData* host, VdrData* net,
                 int32_t cut_version) {
    return RunEntry<false>(meta, entry_index, net, host, cut_version);
}

// Walks every lookup and accessor over a validated image and checks that the
// answers agree with each other. Shared by the image fuzzer and the tests.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "vdr/metalib.h"
#include "vdr/types.h"

namespace vdr_walk {

// Calls |fail|(what) for each disagreement; returns a digest of what it read so
// that nothing is optimised away.
template <typename Fail>
uint64_t WalkImage(const VdrMetaLib* lib, Fail&& fail) {
    // Each read value is folded into the digest by multiplying and adding, so both the values and
    // the order they are read in change the result.
    uint64_t digest = 0;
    auto mix = [&digest](uint64_t v) { digest = digest * 1099511628211ull + v; };
    // Only the length of a string is mixed in, and a null result is skipped, so accessors that may
    // return null pass without a fault.
    auto text = [&mix](const char* s) {
        if (s != nullptr) mix(std::strlen(s));
    };

    text(VdrGetLibName(lib));
    mix(static_cast<uint32_t>(VdrGetLibVersion(lib)));
    mix(static_cast<uint32_t>(VdrGetLibBuild(lib)));
    mix(VdrComputeChecksum(lib));

    // Macro names may repeat. The lookup passes when it returns this index or an earlier one, for
    // example index 0 for the second of two macros both named at positions 0 and 3.
    const int32_t macros = VdrGetMacroCount(lib);
    for (int32_t i = 0; i < macros; ++i) {
        const VdrMacro* macro = VdrGetMacroByIndex(lib, i);
        const char* name = VdrGetMacroName(lib, macro);
        text(VdrGetMacroDesc(lib, macro));
        mix(static_cast<uint32_t>(VdrGetMacroValue(macro)));
        const int32_t first = VdrFindMacroIndex(lib, name);
        if (first < 0 || first > i) fail("macro not found by its name");
        int32_t value = 0;
        int32_t index = 0;
        // Every macro name must also be accepted as value text. The resolved value and index are
        // not compared.
        if (VdrResolveValueText(&value, &index, lib, name) != 0) fail("macro name not resolved");
        mix(VdrGetGroupOfMacro(lib, macro) != nullptr);
    }

    // Groups have no count accessor, so indices are tried upward until the first null ends the
    // walk.
    for (int32_t g = 0;; ++g) {
        const VdrMacroGroup* group = VdrGetMacroGroupByIndex(lib, g);
        if (group == nullptr) break;
        text(VdrGetMacroGroupName(group));
        const int32_t members = VdrGetMacroGroupCount(group);
        for (int32_t i = 0; i < members; ++i) {
            const VdrMacro* macro = VdrGetMacroGroupMember(lib, group, i);
            if (macro == nullptr) fail("group member missing");
            mix(static_cast<uint32_t>(VdrGetMacroValue(macro)));
        }
        // Asking for the index equal to the member count must give null, one step past the last
        // valid member.
        if (VdrGetMacroGroupMember(lib, group, members) != nullptr)
            fail("group member past the end");
    }

    const int32_t metas = VdrGetMetaCount(lib);
    for (int32_t m = 0; m < metas; ++m) {
        const VdrMeta* meta = VdrGetMetaByIndex(lib, m);
        const char* name = VdrGetMetaName(meta);
        // Lookup by name must return the same pointer as the index lookup, and so must the
        // scanning lookup. Two metas sharing a name would therefore be reported.
        if (VdrGetMetaByName(lib, name) != meta) fail("meta not found by its name");
        if (VdrFindMetaByName(lib, name) != meta) fail("meta not found by scanning");
        if (VdrGetLibOfMeta(meta) != lib) fail("meta does not lead back to its library");
        VdrMetaFields fields{};
        VdrReadMetaFields(meta, &fields);
        // An identifier of -1 is taken to mean the meta has none, and no lookup is made for it.
        if (fields.id != -1 && VdrGetMetaById(lib, fields.id) == nullptr) {
            fail("meta not found by its identifier");
        }
        text(VdrGetMetaDesc(meta));
        mix(VdrGetMetaSize(meta));
        mix(static_cast<uint32_t>(VdrGetMetaBaseVersion(meta)));
        mix(static_cast<uint32_t>(VdrGetMetaCurrentVersion(meta)));
        mix(static_cast<uint32_t>(VdrGetMetaLargestId(meta)));
        mix(VdrGetMetaOffset(meta));
        mix(VdrGetMetaFlag20(meta));

        const int32_t entries = VdrGetMetaEntryCount(meta);
        for (int32_t i = 0; i < entries; ++i) {
            const VdrMetaEntry* entry = VdrGetEntryByIndex(meta, i);
            const char* entry_name = VdrGetEntryName(entry);
            int32_t index = -1;
            // As with macros, a repeated entry name may resolve to an earlier index but never to a
            // later one.
            if (VdrGetEntryIndexByName(&index, meta, entry_name) != 0 || index > i) {
                fail("entry not found by its name");
            }
            if (VdrGetEntryByName(meta, entry_name) == nullptr) fail("entry not found by name");
            mix(static_cast<uint32_t>(VdrGetEntryId(entry)));
            mix(static_cast<uint32_t>(VdrGetEntryTypeCode(entry)));
            mix(static_cast<uint32_t>(VdrGetEntryCount(entry)));
            mix(VdrGetEntryUnitSize(entry));
            text(VdrGetEntryDesc(entry));
            text(VdrGetEntryLabel(entry));
            text(VdrGetEntryExtraText(lib, entry));
            text(VdrGetEntryIdMacroName(lib, entry));
            const VdrMeta* nested = VdrGetEntryMeta(lib, entry);
            if (nested != nullptr) text(VdrGetMetaName(nested));
            const VdrMetaEntry* refer = VdrGetEntryRefer(entry);
            if (refer != nullptr) text(VdrGetEntryName(refer));
            const VdrMetaEntry* selector = VdrGetEntrySelector(entry);
            if (selector != nullptr) text(VdrGetEntryName(selector));
            // Group lookups are only mixed, not checked, because a value or name may legitimately
            // match nothing. Each macro of the library is tried against this entry's group.
            if (VdrGetEntryMacroGroup(entry) != nullptr) {
                VdrEntryFields e{};
                VdrReadEntryFields(entry, &e);
                mix(VdrGetGroupMacroByValue(lib, entry, e.id) != nullptr);
                mix(VdrGetGroupMacroByName(lib, entry, entry_name) != nullptr);
                for (int32_t k = 0; k < macros; ++k) {
                    const VdrMacro* macro = VdrGetMacroByIndex(lib, k);
                    mix(VdrGetGroupMacroByValue(lib, entry, VdrGetMacroValue(macro)) != nullptr);
                    mix(VdrGetGroupMacroByName(lib, entry, VdrGetMacroName(lib, macro)) != nullptr);
                }
            }
            // Each of the three lookups may or may not write by_id. Only what is left after the
            // last one is range-checked, and the initial -1 passes.
            VdrEntryFields e{};
            VdrReadEntryFields(entry, &e);
            int32_t by_id = -1;
            mix(static_cast<uint32_t>(VdrGetEntryIndexById(&by_id, meta, e.id)));
            mix(static_cast<uint32_t>(VdrGetEntryIndexById(&by_id, meta, e.smallest_id)));
            mix(static_cast<uint32_t>(VdrGetEntryIndexById(&by_id, meta, e.largest_id)));
            if (by_id >= entries) fail("entry index by identifier out of range");
        }
        // The index equal to the entry count must give null.
        if (VdrGetEntryByIndex(meta, entries) != nullptr) fail("entry past the end");
        int32_t index = 0;
        // The extreme identifiers and selector 0 only have to be handled without a fault. Their
        // results are mixed, not checked.
        mix(static_cast<uint32_t>(VdrGetEntryIndexById(&index, meta, INT32_MIN)));
        mix(static_cast<uint32_t>(VdrGetEntryIndexById(&index, meta, INT32_MAX)));
        mix(static_cast<uint32_t>(VdrSelectUnionMember(meta, 0)));
    }
    // Library-wide lookups with the smallest identifier and the empty name are exercised the same
    // way.
    mix(VdrGetMetaById(lib, INT32_MIN) != nullptr);
    mix(VdrGetMetaByName(lib, "") != nullptr);
    return digest;
}

}  // namespace vdr_walk

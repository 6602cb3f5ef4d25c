// Binary layout of a metadata library image.
//
// An image is read in place and never holds a machine address: every position
// inside it is a 32-bit byte offset counted from the data base (image start +
// kHeaderSize). All multi-byte fields are little-endian. Fields are read with
// memcpy (see metalib.h); nothing here is meant to be overlaid by a C++ struct.
#pragma once

#include <cstdint>

namespace vdr::layout {

inline constexpr uint16_t kMagicValue = 0x02D6;
inline constexpr uint16_t kBuildValue = 11;
inline constexpr uint32_t kPlatformBitsValue = 32;

inline constexpr uint32_t kHeaderSize = 0x114;
inline constexpr uint32_t kLibNameSize = 128;
inline constexpr uint32_t kMetaHeaderSize = 0xB8;  // 184
inline constexpr uint32_t kEntrySize = 180;
inline constexpr uint32_t kMacroSize = 16;
inline constexpr uint32_t kIndexPairSize = 8;  // id index, name index, meta list, group list
inline constexpr uint32_t kGroupHeaderSize = 0x14;

// Header words, offsets from the image start.
namespace hdr {
inline constexpr uint32_t kMagic = 0x000;         // u16
inline constexpr uint32_t kBuild = 0x002;         // u16
inline constexpr uint32_t kPlatformBits = 0x004;  // u32
inline constexpr uint32_t kSize = 0x008;          // u32, whole image
inline constexpr uint32_t kChecksum = 0x00C;      // u32
inline constexpr uint32_t kReserved10 = 0x010;    // 3 x u32, 0
inline constexpr uint32_t kReserved1C = 0x01C;    // i32, -1
inline constexpr uint32_t kReserved20 = 0x020;    // u32, 1
inline constexpr uint32_t kReserved24 = 0x024;    // u32, 0
inline constexpr uint32_t kMetaCapacity = 0x028;
inline constexpr uint32_t kMetaCount = 0x02C;
inline constexpr uint32_t kMacroCapacity = 0x030;
inline constexpr uint32_t kMacroCount = 0x034;
inline constexpr uint32_t kGroupCapacity = 0x038;
inline constexpr uint32_t kGroupCount = 0x03C;
inline constexpr uint32_t kReserved40 = 0x040;  // 2 x u32, 0
inline constexpr uint32_t kLibVersion = 0x048;
inline constexpr uint32_t kMacroTable = 0x04C;
inline constexpr uint32_t kIdIndex = 0x050;
inline constexpr uint32_t kNameIndex = 0x054;
inline constexpr uint32_t kMetaList = 0x058;
inline constexpr uint32_t kMetaArea = 0x05C;
inline constexpr uint32_t kTextArea = 0x060;
inline constexpr uint32_t kReserved64 = 0x064;  // u32, 0
inline constexpr uint32_t kTextArea2 = 0x068;
inline constexpr uint32_t kDataEnd = 0x06C;  // size - kHeaderSize
inline constexpr uint32_t kGroupList = 0x070;
inline constexpr uint32_t kDataEnd2 = 0x074;
inline constexpr uint32_t kReserved78 = 0x078;  // u32, 0
inline constexpr uint32_t kReserved7C = 0x07C;  // 2 x i32, -1
inline constexpr uint32_t kReserved84 = 0x084;  // u32, 0
inline constexpr uint32_t kReserved88 = 0x088;  // 3 x i32, -1
inline constexpr uint32_t kName = 0x094;        // char[128]
}  // namespace hdr

// Macro record (VdrMacro), offsets from its start.
namespace macro {
inline constexpr uint32_t kNameOffset = 0x0;  // u32
inline constexpr uint32_t kValue = 0x4;       // i32
inline constexpr uint32_t kDescOffset = 0x8;  // i32, -1 none
inline constexpr uint32_t kReserved = 0xC;    // u32, 0
}  // namespace macro

// Macro group (VdrMacroGroup), offsets from its start.
namespace group {
inline constexpr uint32_t kMemberCount = 0x00;
inline constexpr uint32_t kReserved04 = 0x04;   // 2 x u32
inline constexpr uint32_t kByNameList = 0x0C;   // from the group's start
inline constexpr uint32_t kByValueList = 0x10;  // from the group's start
inline constexpr uint32_t kName = 0x14;         // NUL-terminated
}  // namespace group

// Meta header (VdrMeta), offsets from the meta's start.
namespace meta {
inline constexpr uint32_t kFlags = 0x00;
inline constexpr uint32_t kId = 0x04;
inline constexpr uint32_t kBaseVersion = 0x08;
inline constexpr uint32_t kCurrentVersion = 0x0C;
inline constexpr uint32_t kKind = 0x10;  // 1 struct, 0 union
inline constexpr uint32_t kLength = 0x14;
inline constexpr uint32_t kNetworkSize = 0x18;
inline constexpr uint32_t kHostSize = 0x1C;
inline constexpr uint32_t kDeclaredSize = 0x20;
inline constexpr uint32_t kReserved24 = 0x24;  // i32, -1
inline constexpr uint32_t kLargestId = 0x28;
inline constexpr uint32_t kEntryCount = 0x2C;
inline constexpr uint32_t kReserved30 = 0x30;  // u32, 0
inline constexpr uint32_t kReserved34 = 0x34;  // 2 x i32, -1
inline constexpr uint32_t kOwnOffset = 0x3C;
inline constexpr uint32_t kIndex = 0x40;
inline constexpr uint32_t kReserved44 = 0x44;  // i32, -1
inline constexpr uint32_t kReserved48 = 0x48;  // u32, 1 struct / 0 union
inline constexpr uint32_t kReserved4C = 0x4C;  // i32, -1
inline constexpr uint32_t kReserved50 = 0x50;  // 2 x u32, 1
inline constexpr uint32_t kLowestCutVersion = 0x58;
inline constexpr uint32_t kSizeNetOffset = 0x5C;
inline constexpr uint32_t kSizeHostOffset = 0x60;
inline constexpr uint32_t kSizeWidth = 0x64;
inline constexpr uint32_t kSizeForm = 0x68;  // -1 member form, else type index of a prefix
inline constexpr uint32_t kVersionNetOffset = 0x6C;
inline constexpr uint32_t kVersionHostOffset = 0x70;
inline constexpr uint32_t kVersionWidth = 0x74;
inline constexpr uint32_t kReserved78 = 0x78;  // 3 x i32, -1
inline constexpr uint32_t kNameOffset = 0x84;
inline constexpr uint32_t kDescOffset = 0x88;
inline constexpr uint32_t kReserved8C = 0x8C;  // i32, -1
inline constexpr uint32_t kReserved90 = 0x90;  // 2 x u32, 0
inline constexpr uint32_t kReserved98 = 0x98;  // 3 x i32, -1
inline constexpr uint32_t kLength2 = 0xA4;
inline constexpr uint32_t kReservedA8 = 0xA8;  // 4 x i32, -1
inline constexpr uint32_t kEntries = 0xB8;

inline constexpr uint32_t kFlag20 = 0x20;
inline constexpr int32_t kKindUnion = 0;
inline constexpr int32_t kKindStruct = 1;
}  // namespace meta

// Entry (VdrMetaEntry), offsets from the entry's start.
namespace entry {
inline constexpr uint32_t kId = 0x00;
inline constexpr uint32_t kVersion = 0x04;
inline constexpr uint32_t kTypeCode = 0x08;
inline constexpr uint32_t kNameOffset = 0x0C;
inline constexpr uint32_t kHostSize = 0x10;
inline constexpr uint32_t kNetworkSize = 0x14;
inline constexpr uint32_t kHostUnitSize = 0x18;
inline constexpr uint32_t kNetworkUnitSize = 0x1C;
inline constexpr uint32_t kDeclaredSize = 0x20;
inline constexpr uint32_t kCount = 0x24;
inline constexpr uint32_t kNetworkOffset = 0x28;
inline constexpr uint32_t kHostOffset = 0x2C;
inline constexpr uint32_t kIdMacro = 0x30;
inline constexpr uint32_t kReserved34 = 0x34;  // i32, -1
inline constexpr uint32_t kCountMacro = 0x38;
inline constexpr uint32_t kTypeIndex = 0x3C;
inline constexpr uint32_t kReserved40 = 0x40;  // i32, -1
inline constexpr uint32_t kFlags = 0x44;
inline constexpr uint32_t kSizeNetOffset = 0x48;
inline constexpr uint32_t kSizeHostOffset = 0x4C;
inline constexpr uint32_t kSizeWidth = 0x50;
inline constexpr uint32_t kSizeForm = 0x54;
inline constexpr uint32_t kReferWidth = 0x58;
inline constexpr uint32_t kReferHostOffset = 0x5C;
inline constexpr uint32_t kLinkedEntry = 0x60;
inline constexpr uint32_t kSelectorWidth = 0x64;
inline constexpr uint32_t kSelectorHostOffset = 0x68;
inline constexpr uint32_t kSelectorEntry = 0x6C;
inline constexpr uint32_t kReserved70 = 0x70;  // u32, 0
inline constexpr uint32_t kReserved74 = 0x74;  // i32, -1
inline constexpr uint32_t kNestedMeta = 0x78;
inline constexpr uint32_t kLargestId = 0x7C;
inline constexpr uint32_t kSmallestId = 0x80;
inline constexpr uint32_t kReserved84 = 0x84;  // 2 x i32, -1
inline constexpr uint32_t kDefaultLength = 0x8C;
inline constexpr uint32_t kDescOffset = 0x90;
inline constexpr uint32_t kLabelOffset = 0x94;
inline constexpr uint32_t kDefaultOffset = 0x98;
inline constexpr uint32_t kMacroGroup = 0x9C;
inline constexpr uint32_t kExtraOffset = 0xA0;
inline constexpr uint32_t kPosition = 0xA4;
inline constexpr uint32_t kReservedA8 = 0xA8;  // 3 x i32, -1

// Flag bits of kFlags.
inline constexpr uint32_t kFlagNotPacked = 0x02;
inline constexpr uint32_t kFlagPointer = 0x04;
inline constexpr uint32_t kFlagHasId = 0x08;
inline constexpr uint32_t kFlagFixedStorage = 0x20;
inline constexpr uint32_t kFlagIsRefer = 0x40;
}  // namespace entry

}  // namespace vdr::layout

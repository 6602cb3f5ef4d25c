// Sample libraries covering every shape the image format allows, shared by the
// tests of the runtime and by the generator of fuzz seeds.
#pragma once

#include "vdr/builder/builder.h"

namespace vdr::builder::samples {

// "shapes": nested structs, arrays with refer counts, unions chosen by a selector
// in an earlier member (with and without a default member, and by id ranges),
// strings and wide strings, a record size field in a member and as a prefix,
// member size fields, a version indicator, members added in later versions,
// defaults, macros with and without descriptions, macro groups bound to members,
// identifiers, texts, a meta without entries, and names whose byte order differs
// from their case-insensitive order.
LibTable Shapes();

// A union of |members| members (16 or more are searched by halving): member 0
// has no identifier range, member k (k >= 1) takes the ids 100 + 10k .. 104 + 10k.
// Wrapped in a struct "Holder" { int Sel; <union> U select Sel; }.
LibTable WideUnion(int members);

// |levels| nested structs: "Level0" holds "Level1" ... down to a leaf with one int.
LibTable DeepNesting(int levels);

}  // namespace vdr::builder::samples

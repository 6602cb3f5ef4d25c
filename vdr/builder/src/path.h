// Member paths over builder layouts ("Head.Cmd", "List[2].Id").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vdr/builder/builder.h"

namespace vdr::builder::internal {

struct PathTarget {
    int meta = -1;             // layout holding the last member
    int field = -1;            // its index there
    uint32_t host_offset = 0;  // from the start of the outer record, elements included
    uint32_t net_offset = 0;   // largest layout, first elements only
};

// Walks |path| from layout |meta|. Components are trimmed of blanks. With
// |allow_index| a component may carry "[i]" (0 <= i < count; any i for an
// unbounded array). Passing through a member needs a struct or union type without
// the pointer flag. False with |error| set when the path names nothing.
bool WalkPath(const std::vector<MetaLayout>& layouts, int meta, std::string_view path,
              bool allow_index, PathTarget* target, std::string* error);

}  // namespace vdr::builder::internal

/*
 * Resolves a dotted member path against builder layouts one component at a time. Each component is
 * trimmed, may carry an index, and is looked up in the current layout, and its offsets are added
 * before the walk descends into that member's nested layout. The host offset counts array elements
 * and nested starts. The net offset counts member offsets and the prefixes crossed when
 * descending, never the index.
 */
#include "path.h"

#include <cstdlib>

#include "vdr/image_layout.h"

namespace vdr::builder::internal {

namespace {

// Returns an empty view when |text| is empty or all blanks.
std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

bool WalkPath(const std::vector<MetaLayout>& layouts, int meta, std::string_view path,
              bool allow_index, PathTarget* target, std::string* error) {
    *target = PathTarget{};
    int current = meta;
    std::string_view rest = path;
    uint32_t host = 0, net = 0;
    while (true) {
        const size_t dot = rest.find('.');
        std::string_view component = Trim(rest.substr(0, dot));
        uint32_t index = 0;
        const size_t bracket = component.find('[');
        if (bracket != std::string_view::npos) {
            if (!allow_index || component.back() != ']') {
                *error = "bad path component '" + std::string(component) + "'";
                return false;
            }
            // The digits lie between '[' and the final ']': for "List[2]" they are "2" and the
            // component becomes "List".
            const std::string digits(component.substr(bracket + 1, component.size() - bracket - 2));
            char* end = nullptr;
            const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
            if (digits.empty() || *end != '\0' || value > 0xFFFFFFFFul) {
                *error = "bad index in '" + std::string(component) + "'";
                return false;
            }
            index = static_cast<uint32_t>(value);
            component = Trim(component.substr(0, bracket));
        }
        const MetaLayout& layout = layouts[current];
        const FieldLayout* field = layout.Field(component);
        if (field == nullptr) {
            *error = "no member '" + std::string(component) + "' in " + layout.name;
            return false;
        }
        // A count of 0 or less bounds nothing, so any index passes.
        if (field->count > 0 && index >= static_cast<uint32_t>(field->count)) {
            *error = "index beyond the count of '" + std::string(component) + "'";
            return false;
        }
        // Element i adds i host units: a member at 8 with unit 12 and index 2 lands at 32.
        host += field->host_offset + index * field->host_unit;
        net += field->net_offset;
        target->meta = current;
        target->field = static_cast<int>(field - layout.fields.data());
        if (dot == std::string_view::npos) break;
        // Only the last component may be a member without a nested layout or one with the pointer
        // flag.
        if (field->nested < 0 || (field->flags & layout::entry::kFlagPointer) != 0) {
            *error = "cannot pass through '" + std::string(component) + "'";
            return false;
        }
        current = field->nested;
        net += field->net_prefix + layouts[current].net_prefix;
        rest = rest.substr(dot + 1);
    }
    target->host_offset = host;
    target->net_offset = net;
    return true;
}

}  // namespace vdr::builder::internal

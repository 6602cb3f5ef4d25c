// Builds metadata images and host layouts from one table.
#include "vdr/builder/builder.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "path.h"
#include "vdr/image_layout.h"
#include "vdr/types.h"
#include "vdr/validate.h"

namespace vdr::builder {

namespace L = vdr::layout;

namespace {

[[noreturn]] void Bad(const std::string& message) {
    throw std::invalid_argument(message);
}

// Rounds up to the next multiple of align, which must be nonzero but need not be a power of two.
// For example, value 5 with align 4 gives (5+3)/4*4 = 8, and 8 stays 8.
uint32_t AlignUp(uint32_t value, uint32_t align) {
    return (value + align - 1) / align * align;
}

// Integer targets for refer, select and version-indicator paths. This relies on
// kVdrTypeInt16..kVdrTypeUInt64 being one contiguous run of codes; the two 8-bit codes are checked
// separately.
bool IsIntegerCode(int32_t code) {
    return code == kVdrTypeInt8 || code == kVdrTypeUInt8 ||
           (code >= kVdrTypeInt16 && code <= kVdrTypeUInt64);
}

// Length prefixes and member size fields accept only the codes from kVdrTypeInt8 through
// kVdrTypeUInt32 in code order. Callers report anything else as wider than 4 bytes.
bool IsSizeTypeCode(int32_t code) {
    return code >= kVdrTypeInt8 && code <= kVdrTypeUInt32;
}

bool IsStringCode(int32_t code) {
    return code == kVdrTypeString || code == kVdrTypeWString;
}

bool IsRecordCode(int32_t code) {
    return code == kVdrTypeUnion || code == kVdrTypeStruct;
}

// The first character alone decides number versus macro name. A leading digit, '+' or '-' sends
// the text to the number parser, so such a text is never looked up as a macro.
bool LooksNumeric(const std::string& text) {
    return !text.empty() &&
           ((text[0] >= '0' && text[0] <= '9') || text[0] == '+' || text[0] == '-');
}

// Parses a whole number in C notation (decimal, 0x hexadecimal, 0 octal, sign).
bool ParseInteger(const std::string& text, int64_t* value) {
    if (!LooksNumeric(text)) return false;
    // strtoll and strtoull report overflow only through errno (ERANGE), so errno is cleared before
    // the call.
    errno = 0;
    char* end = nullptr;
    // Text starting with '-' goes through the signed parser; all other text goes through the
    // unsigned one. A value such as "0xFFFFFFFF" therefore parses to 4294967295, and callers
    // range-check or narrow the result.
    if (text[0] == '-') {
        const long long v = std::strtoll(text.c_str(), &end, 0);
        *value = v;
    } else {
        const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        *value = static_cast<int64_t>(v);
    }
    // Succeeds only when nothing overflowed and the whole text was consumed. Leftovers such as
    // "12abc" make it fail, and Resolve then reports the text as an unknown macro or bad number.
    return errno == 0 && end != nullptr && *end == '\0';
}

// Decodes 1- to 4-byte sequences by the lead byte's bit pattern. Any other lead byte, or a
// continuation byte not of the form 10xxxxxx, throws through Bad.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else {
            Bad("invalid UTF-8 text");
        }
        // Throws when the continuation bytes that the lead byte announces would run past the end
        // of the text. For example, a lone C3 as the last byte gives i + 1 >= size.
        if (i + extra >= text.size()) Bad("truncated UTF-8 text");
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) Bad("invalid UTF-8 text");
            // Each continuation byte adds 6 bits. For C3 A9 the lead gives 0x03, then (0x03 << 6)
            // | 0x29 = 0xE9.
            code = (code << 6) | (d & 0x3F);
        }
        i += extra + 1;
        // Code points above the 16-bit range become a surrogate pair. For U+1F600, subtracting
        // 0x10000 leaves 0xF600, giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 =
        // 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Little-endian whatever the host order, with the low byte first. The vector is indexed without
// checks, so callers keep offsets inside the image.
void Put16(std::vector<uint8_t>& image, size_t offset, uint16_t value) {
    image[offset] = static_cast<uint8_t>(value);
    image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Little-endian: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Signed values go in as two's complement, so the -1 used throughout for "none" becomes FF FF FF
// FF.
void PutI32(std::vector<uint8_t>& image, size_t offset, int32_t value) {
    Put32(image, offset, static_cast<uint32_t>(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry and Meta

Entry::Entry(std::string name, std::string type) : name_(std::move(name)), type_(std::move(type)) {}
// The count is kept as text and resolved only at build time, so it may name a macro. The int
// overload converts to decimal text so both forms go through the same Resolve.
Entry& Entry::Count(std::string count) {
    count_ = std::move(count);
    return *this;
}
Entry& Entry::Count(int32_t count) {
    count_ = std::to_string(count);
    return *this;
}
Entry& Entry::Refer(std::string path) {
    refer_ = std::move(path);
    return *this;
}
Entry& Entry::Select(std::string path) {
    select_ = std::move(path);
    return *this;
}
// Id and IdRange exclude each other: each clears the other's flag, so the last call wins.
Entry& Entry::Id(std::string id) {
    id_ = std::move(id);
    has_id_ = true;
    has_range_ = false;
    return *this;
}
Entry& Entry::Id(int32_t id) {
    return Id(std::to_string(id));
}
Entry& Entry::IdRange(std::string smallest, std::string largest) {
    id_min_ = std::move(smallest);
    id_max_ = std::move(largest);
    has_range_ = true;
    has_id_ = false;
    return *this;
}
Entry& Entry::Version(int32_t version) {
    version_ = version;
    return *this;
}
// has_size_ records that Size() was called at all. LayOut rejects a string member without it, even
// when the text given is "0".
Entry& Entry::Size(std::string size) {
    size_ = std::move(size);
    has_size_ = true;
    return *this;
}
Entry& Entry::Size(int32_t size) {
    return Size(std::to_string(size));
}
Entry& Entry::SizeInfo(std::string text) {
    size_info_ = std::move(text);
    return *this;
}
// Default and DefaultBytes overwrite each other. default_raw_ tells DefaultBytes() at build time
// which of the two stored values to encode.
Entry& Entry::Default(std::string text) {
    default_text_ = std::move(text);
    has_default_ = true;
    default_raw_ = false;
    return *this;
}
Entry& Entry::DefaultBytes(std::vector<uint8_t> bytes) {
    default_bytes_ = std::move(bytes);
    has_default_ = true;
    default_raw_ = true;
    return *this;
}
Entry& Entry::Desc(std::string text) {
    desc_ = std::move(text);
    return *this;
}
// Label and Extra carry a flag, so an empty text is still placed as a lone NUL. An empty Desc, by
// contrast, means no description.
Entry& Entry::Label(std::string text) {
    label_ = std::move(text);
    has_label_ = true;
    return *this;
}
Entry& Entry::Extra(std::string text) {
    extra_ = std::move(text);
    has_extra_ = true;
    return *this;
}
Entry& Entry::BindMacrosGroup(std::string group) {
    group_ = std::move(group);
    return *this;
}
Entry& Entry::NotPacked() {
    not_packed_ = true;
    return *this;
}
Entry& Entry::Pointer() {
    pointer_ = true;
    return *this;
}

// All other settings come from the member initializers: versions 1 and 1, id -1, flags 4, not
// packed, lowest cut unset.
Meta Meta::Struct(std::string name) {
    Meta meta;
    meta.name_ = std::move(name);
    return meta;
}
Meta Meta::Union(std::string name) {
    Meta meta;
    meta.name_ = std::move(name);
    meta.is_union_ = true;
    return meta;
}
Meta& Meta::Version(int32_t base, int32_t current) {
    base_ = base;
    current_ = current;
    return *this;
}
Meta& Meta::Id(int32_t id) {
    id_ = id;
    return *this;
}
Meta& Meta::Desc(std::string text) {
    desc_ = std::move(text);
    has_desc_ = true;
    return *this;
}
Meta& Meta::SizeInfo(std::string text) {
    size_info_ = std::move(text);
    return *this;
}
Meta& Meta::VersionIndicator(std::string path) {
    version_indicator_ = std::move(path);
    return *this;
}
Meta& Meta::LowestCutVersion(int32_t version) {
    lowest_cut_ = version;
    return *this;
}
Meta& Meta::DeclaredSize(uint32_t size) {
    declared_size_ = size;
    return *this;
}
Meta& Meta::Flags(uint32_t flags) {
    flags_ = flags;
    return *this;
}
Meta& Meta::Packed() {
    packed_ = true;
    return *this;
}
Meta& Meta::Add(Entry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}
// initializer_list elements are const, so each Entry is copied rather than moved.
Meta& Meta::Entries(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) entries_.push_back(entry);
    return *this;
}

// Linear search by exact name that returns the first match or nullptr. A built layout never holds
// duplicate names, because LayOut rejects them.
const FieldLayout* MetaLayout::Field(std::string_view name) const {
    for (const FieldLayout& field : fields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// LibBuilder

class LibBuilder {
public:
    // Keeps a reference to the table; Build runs the whole builder inside one call, so the table
    // outlives it.
    explicit LibBuilder(const LibTable& table) : table_(table) {}

    // The passes run in dependency order. Every layout comes before record placement. Placement
    // comes before path resolution, which needs entry offsets. Path resolution comes before texts,
    // which include defaults encoded there. Groups follow the text blob, and only then is the
    // image sized, zero-filled and written.
    Lib Run() {
        IndexNames();
        layouts_.resize(table_.metas.size());
        entries_.resize(table_.metas.size());
        metas_.resize(table_.metas.size());
        // Per-meta visit state for LayOut's cycle check: 0 not started, 1 in progress, 2 done.
        state_.assign(table_.metas.size(), 0);
        // LayOut recurses into member metas, so a meta already reached as a member returns at once
        // here.
        for (size_t m = 0; m < table_.metas.size(); ++m) LayOut(static_cast<int>(m));
        PlaceRecords();
        for (size_t m = 0; m < table_.metas.size(); ++m) ResolvePaths(static_cast<int>(m));
        PlaceTexts();
        PlaceGroups();
        Lib lib;
        lib.image_.assign(image_size_, 0);
        WriteHeader(lib.image_);
        WriteTables(lib.image_);
        for (size_t m = 0; m < table_.metas.size(); ++m) WriteMeta(lib.image_, static_cast<int>(m));
        WriteTexts(lib.image_);
        WriteGroups(lib.image_);
        // The checksum is written after every other byte, because any later write would make it
        // stale.
        VdrSetChecksum(lib.image_.data());

        VdrValidateReport report{};
        // The table errors have all been thrown by this point. A validation failure means the
        // writer produced an inconsistent image, so it is a logic_error rather than
        // invalid_argument.
        if (VdrValidateMetaLib(lib.image_.data(), lib.image_.size(), kVdrValidateChecksum,
                               &report) != 0) {
            throw std::logic_error(std::string("built image fails validation: ") + report.what);
        }
        for (size_t m = 0; m < layouts_.size(); ++m) {
            // metas_ offsets are data-relative, counted from the end of the header. The public
            // image offsets add kHeaderSize so they index image() directly.
            layouts_[m].image_offset = L::kHeaderSize + metas_[m].offset;
            for (size_t e = 0; e < layouts_[m].fields.size(); ++e) {
                layouts_[m].fields[e].image_offset = L::kHeaderSize + EntryOffset(int(m), int(e));
            }
        }
        lib.layouts_ = layouts_;
        for (size_t m = 0; m < layouts_.size(); ++m) lib.by_name_[layouts_[m].name] = int(m);
        return lib;
    }

private:
    // What the layout pass works out for an entry beyond FieldLayout.
    struct EntryExtra {
        // smallest 1 with largest 0 is the "no range" marker: every smallest <= largest test fails
        // for it.
        int32_t id = -1, id_macro = -1, count_macro = -1;
        int32_t smallest = 1, largest = 0;  // no range
        uint32_t declared = 0;
        uint32_t size_net = 0, size_host = 0, size_width = 0;
        // The type-table row of a length prefix, or -1 when the size goes into a member or there
        // is no size field.
        int32_t size_form = -1;
        std::string size_path;  // member-form size field, resolved later
        uint32_t refer_width = 0, refer_host = 0;
        // For an array, the data-relative offset of the entry holding its count. For that holder,
        // the offset of the first array naming it. -1 when unlinked.
        int32_t linked = -1;  // data-relative entry offset
        uint32_t selector_width = 0, selector_host = 0;
        int32_t selector_entry = -1;
        int group = -1;
        std::vector<uint8_t> default_bytes;
        uint32_t name_text = 0;
        int32_t desc_text = -1, label_text = -1, extra_text = -1, default_text = -1;
    };
    struct MetaExtra {
        uint32_t offset = 0;  // data-relative
        uint32_t length = 0;
        // Stays true only while every member is fixed storage. An enclosing struct reads it to
        // decide whether a member of this type is fixed too.
        bool all_fixed = true;
        int32_t largest_id = -1;
        int32_t lowest_cut = 0;
        uint32_t size_net = 0, size_host = 0, size_width = 0;
        int32_t size_form = -1;
        uint32_t version_net = 0, version_host = 0, version_width = 0;
        uint32_t name_text = 0;
        int32_t desc_text = -1;
    };

    std::string Where(int m, const Entry* e = nullptr) const {
        std::string where = "meta " + table_.metas[m].name_;
        if (e != nullptr) where += ", entry " + e->name_;
        return where;
    }

    // Meta and group names must be unique. Macro names may repeat, and emplace keeps the first, so
    // Resolve and group lists see the earliest definition.
    void IndexNames() {
        for (size_t i = 0; i < table_.metas.size(); ++i) {
            if (!meta_index_.emplace(table_.metas[i].name_, int(i)).second) {
                Bad("duplicate meta name " + table_.metas[i].name_);
            }
        }
        for (size_t i = 0; i < table_.macros.size(); ++i) {
            macro_index_.emplace(table_.macros[i].name, int(i));  // first of a name wins
        }
        for (size_t i = 0; i < table_.groups.size(); ++i) {
            if (!group_index_.emplace(table_.groups[i].name, int(i)).second) {
                Bad("duplicate macro group " + table_.groups[i].name);
            }
        }
        // The name may be at most kLibNameSize - 1 bytes. Because the image is zero-filled, at
        // least one zero byte then follows it in the header field.
        if (table_.name.size() >= L::kLibNameSize) Bad("library name too long");
    }

    // A number or a macro name; |macro| receives the macro index or -1.
    int64_t Resolve(const std::string& text, int32_t* macro, const std::string& where) const {
        // A number is tried before a macro, so a text that parses as a number is never looked up.
        // *macro is set only on a name lookup, which lets count and id entries record the macro
        // they came from.
        int64_t value = 0;
        if (macro != nullptr) *macro = -1;
        if (ParseInteger(text, &value)) return value;
        auto it = macro_index_.find(text);
        if (it == macro_index_.end()) Bad(where + ": unknown macro or bad number '" + text + "'");
        if (macro != nullptr) *macro = it->second;
        return table_.macros[it->second].value;
    }

    // Depth-first: a member's meta is laid out before its size and alignment are read. Meeting
    // state 1 again means a cycle, e.g. A holds B and B holds A.
    void LayOut(int m) {
        if (state_[m] == 2) return;
        if (state_[m] == 1) Bad(Where(m) + ": meta nested in itself");
        state_[m] = 1;
        const Meta& def = table_.metas[m];
        MetaLayout& layout = layouts_[m];
        MetaExtra& extra = metas_[m];
        layout.name = def.name_;
        layout.is_union = def.is_union_;
        entries_[m].resize(def.entries_.size());
        layout.fields.resize(def.entries_.size());
        uint32_t host = 0, net = 0, align = 1, union_host = 0, union_net = 0;
        std::map<std::string, int> names;

        for (size_t i = 0; i < def.entries_.size(); ++i) {
            const Entry& e = def.entries_[i];
            const std::string where = Where(m, &e);
            if (!names.emplace(e.name_, int(i)).second) Bad(where + ": duplicate member name");
            FieldLayout& f = layout.fields[i];
            EntryExtra& x = entries_[m][i];
            f.name = e.name_;
            // A version of -1 means Version() was never called; the member then takes the meta's
            // base version.
            f.version = e.version_ >= 0 ? e.version_ : def.base_;

            // Type.
            auto nested = meta_index_.find(e.type_);
            // A type name matching a meta of the table takes precedence over the type table.
            if (nested != meta_index_.end()) {
                LayOut(nested->second);
                f.nested = nested->second;
                f.type_code = table_.metas[f.nested].is_union_ ? kVdrTypeUnion : kVdrTypeStruct;
                f.type_index = f.type_code;  // rows 0 and 1
            } else {
                f.type_index = VdrGetTypeIndexByName(e.type_.c_str());
                // Records are reachable only through metas. A type-table row whose code is struct
                // or union is rejected like an unknown name.
                if (f.type_index < 0 || IsRecordCode(VdrGetTypeInfo(f.type_index)->code)) {
                    Bad(where + ": unknown type '" + e.type_ + "'");
                }
                f.type_code = VdrGetTypeInfo(f.type_index)->code;
            }
            if (f.type_code == kVdrTypeUnion && e.select_.empty()) {
                Bad(where + ": a union member needs Select()");
            }
            if (!e.select_.empty() && f.type_code != kVdrTypeUnion) {
                Bad(where + ": Select() on a member that is not a union");
            }

            // Count.
            const int64_t count = Resolve(e.count_, &x.count_macro, where);
            // Resolve returns 64 bits, so out-of-range counts are caught here. For example,
            // "0xFFFFFFFF" gives 4294967295 and is rejected.
            if (count < 0 || count > INT32_MAX) Bad(where + ": bad count");
            f.count = static_cast<int32_t>(count);
            if (f.count == 0 && e.refer_.empty()) Bad(where + ": count 0 needs Refer()");

            // Identifier.
            if (e.has_id_) {
                x.id = static_cast<int32_t>(Resolve(e.id_, &x.id_macro, where));
                // In a union, a single id becomes a one-value range, so Id(3) gives smallest =
                // largest = 3. In a struct the id is written, but the range keeps its "none"
                // marker.
                if (def.is_union_) x.smallest = x.largest = x.id;
            } else if (e.has_range_) {
                x.smallest = static_cast<int32_t>(Resolve(e.id_min_, nullptr, where));
                x.largest = static_cast<int32_t>(Resolve(e.id_max_, nullptr, where));
                if (x.smallest > x.largest) Bad(where + ": empty identifier range");
                // A range member's written id is the smallest value of its range.
                x.id = x.smallest;
            }
            // Only union members with a range raise largest_id; a union whose members have none
            // writes -1.
            if (def.is_union_ && x.smallest <= x.largest) {
                extra.largest_id = std::max(extra.largest_id, x.largest);
            }

            // Flags.
            f.flags = 0;
            if (e.not_packed_) f.flags |= L::entry::kFlagNotPacked;
            if (e.pointer_) f.flags |= L::entry::kFlagPointer;
            if (e.has_id_ || e.has_range_) f.flags |= L::entry::kFlagHasId;

            // Host unit and alignment.
            uint32_t unit_align = 1;
            if (IsStringCode(f.type_code)) {
                if (!e.has_size_) Bad(where + ": a string needs Size()");
                const int64_t room = Resolve(e.size_, nullptr, where);
                if (room < 0 || room > 0x10000000) Bad(where + ": bad size");
                const uint32_t width = f.type_code == kVdrTypeWString ? 2 : 1;
                // Room is given in characters and stored in bytes. A "wstring" of Size(10) takes
                // 20 bytes with alignment 2. The 0x10000000 limit keeps room * 2 inside 32 bits.
                x.declared = static_cast<uint32_t>(room) * width;
                f.room = x.declared;
                f.host_unit = x.declared;
                unit_align = width;
                if (x.declared == 0 && i + 1 != def.entries_.size()) {
                    Bad(where + ": a string of size 0 must be the last member");
                }
            } else if (IsRecordCode(f.type_code)) {
                f.host_unit = layouts_[f.nested].host_size;
                unit_align = layouts_[f.nested].align;
            } else {
                f.host_unit = static_cast<uint32_t>(VdrGetTypeInfo(f.type_index)->size);
                // Dates and times are records of 16-bit and 8-bit fields.
                const bool date_like = f.type_code == kVdrTypeDate || f.type_code == kVdrTypeTime ||
                                       f.type_code == kVdrTypeDateTime;
                // Other numbers align to their own size: a double to 8, an int16 to 2.
                unit_align = date_like ? 2 : f.host_unit;
            }
            // Pointer() overrides whatever the type gave. A string of room 64 takes 4 host bytes,
            // while its net unit below still counts prefix plus 64.
            if (e.pointer_) {
                f.host_unit = 4;
                unit_align = 4;
            }
            // Packed is applied last, so it also cancels the 4-byte alignment of pointer members.
            if (def.packed_) unit_align = 1;
            if (f.count == 0 && i + 1 != def.entries_.size()) {
                Bad(where + ": an unbounded array must be the last member");
            }

            // Size field of the member.
            std::string size_info = e.size_info_;
            // Every string gets a prefix: "int" when none is named. A member path for a string is
            // rejected below, so strings never use the member form.
            if (size_info.empty() && IsStringCode(f.type_code)) size_info = "int";
            uint32_t prefix = 0;
            if (!size_info.empty()) {
                // A name the type table knows is a prefix type. Anything else is kept as a member
                // path and resolved in ResolvePaths, after every layout exists.
                const int row = VdrGetTypeIndexByName(size_info.c_str());
                if (row >= 0) {
                    if (!IsSizeTypeCode(VdrGetTypeInfo(row)->code)) {
                        Bad(where + ": sizeinfo type must be an integer of at most 4 bytes");
                    }
                    x.size_width = static_cast<uint32_t>(VdrGetTypeInfo(row)->size);
                    x.size_form = row;
                    prefix = x.size_width;
                } else {
                    if (IsStringCode(f.type_code))
                        Bad(where + ": a string's length is a prefix type");
                    x.size_path = size_info;
                }
            }

            // Network unit.
            if (IsStringCode(f.type_code)) {
                // Network unit of a string: its prefix plus its full room. For example, a 2-byte
                // prefix and Size(32) give 34 bytes per element.
                f.net_prefix = prefix;
                f.net_unit = prefix + x.declared;
            } else if (IsRecordCode(f.type_code)) {
                // A record's own size field takes precedence over its member's.
                const bool own = !table_.metas[f.nested].size_info_.empty();
                // A nested meta with its own sizeinfo already counts its own prefix in net_size,
                // so the member's prefix is dropped to avoid counting two.
                f.net_prefix = own ? 0 : prefix;
                f.net_unit = layouts_[f.nested].net_size + f.net_prefix;
            } else {
                f.net_unit = static_cast<uint32_t>(VdrGetTypeInfo(f.type_index)->size);
            }

            // Placement.
            f.host_size = f.host_unit * static_cast<uint32_t>(f.count);
            // A not-packed member takes no network bytes, so the next member's network offset does
            // not advance past it.
            f.net_size = e.not_packed_ ? 0 : f.net_unit * static_cast<uint32_t>(f.count);
            if (def.is_union_) {
                f.host_offset = 0;
                f.net_offset = 0;
                union_host = std::max(union_host, f.host_size);
                union_net = std::max(union_net, f.net_size);
            } else {
                // Host offsets are aligned; network offsets are not. An int8 followed by an int32
                // gives host offsets 0 and 4, but network offsets 0 and 1.
                f.host_offset = AlignUp(host, unit_align);
                f.net_offset = net;
                host = f.host_offset + f.host_size;
                net += f.net_size;
            }
            align = std::max(align, unit_align);

            // Fixed storage: numbers and structs of numbers with a fixed count.
            const bool fixed = e.refer_.empty() && !e.pointer_ && f.count > 0 &&
                               ((!IsStringCode(f.type_code) && !IsRecordCode(f.type_code)) ||
                                (f.type_code == kVdrTypeStruct && metas_[f.nested].all_fixed));
            if (fixed) f.flags |= L::entry::kFlagFixedStorage;
            if (!fixed) extra.all_fixed = false;
        }
        // A union is never fixed storage. Its sizes are those of its largest member, since every
        // member starts at 0.
        if (def.is_union_) {
            extra.all_fixed = false;
            host = union_host;
            net = union_net;
        }
        layout.align = def.packed_ ? 1 : align;
        // The struct size is rounded to its alignment. For example, {int32, int8} ends at 5 and
        // gets host size 8.
        layout.host_size = AlignUp(host, layout.align);

        // The record's own size field.
        if (!def.size_info_.empty()) {
            const int row = VdrGetTypeIndexByName(def.size_info_.c_str());
            // A prefix form adds its width to the record's network size here. The member-path form
            // leaves size_width at 0, which ResolvePaths later takes as the cue to resolve it.
            if (row >= 0) {
                if (!IsSizeTypeCode(VdrGetTypeInfo(row)->code)) {
                    Bad(Where(m) + ": sizeinfo type must be an integer of at most 4 bytes");
                }
                extra.size_width = static_cast<uint32_t>(VdrGetTypeInfo(row)->size);
                extra.size_form = row;
                layout.net_prefix = extra.size_width;
                net += extra.size_width;
            }
        }
        layout.net_size = net;
        // INT32_MIN is the "unset" marker. The default is then 0 for unions and the base version
        // for structs.
        if (def.lowest_cut_ != INT32_MIN) {
            extra.lowest_cut = def.lowest_cut_;
        } else {
            extra.lowest_cut = def.is_union_ ? 0 : def.base_;
        }
        if (def.base_ > def.current_) Bad(Where(m) + ": base version above current version");
        state_[m] = 2;
    }

    // Data-relative layout: the macro table, then three tables of one pair per meta (id index,
    // name index, meta list), then the meta records back to back. Each meta record is a header
    // plus one fixed-size entry per member, and texts start right after the last meta.
    void PlaceRecords() {
        const uint32_t metas = static_cast<uint32_t>(table_.metas.size());
        macro_table_ = 0;
        id_index_ = macro_table_ + static_cast<uint32_t>(table_.macros.size()) * L::kMacroSize;
        name_index_ = id_index_ + metas * L::kIndexPairSize;
        meta_list_ = name_index_ + metas * L::kIndexPairSize;
        meta_area_ = meta_list_ + metas * L::kIndexPairSize;
        uint32_t at = meta_area_;
        for (size_t m = 0; m < table_.metas.size(); ++m) {
            metas_[m].offset = at;
            metas_[m].length =
                L::kMetaHeaderSize +
                static_cast<uint32_t>(table_.metas[m].entries_.size()) * L::kEntrySize;
            at += metas_[m].length;
        }
        text_area_ = at;
    }

    // Valid only after PlaceRecords has set each meta's offset. For example, entry 2 lies at
    // kMetaHeaderSize + 2 * kEntrySize past its meta.
    uint32_t EntryOffset(int m, int e) const {
        return metas_[m].offset + L::kMetaHeaderSize + static_cast<uint32_t>(e) * L::kEntrySize;
    }

    // Resolves a member path inside meta |m|; the target must be a single integer.
    internal::PathTarget Target(int m, const std::string& path, const std::string& where,
                                bool size_type_only) const {
        internal::PathTarget target;
        std::string error;
        // Table paths may not index arrays, so "List[2].Id" fails here even though HostOffset
        // accepts it.
        if (!internal::WalkPath(layouts_, m, path, /*allow_index=*/false, &target, &error)) {
            Bad(where + ": " + error);
        }
        const FieldLayout& f = layouts_[target.meta].fields[target.field];
        const bool ok = size_type_only ? IsSizeTypeCode(f.type_code) : IsIntegerCode(f.type_code);
        // The count, selector, size or version must come from one fixed spot. The target must
        // therefore be a single integer that holds its value in place, not a pointer.
        if (!ok || f.count != 1 || (f.flags & L::entry::kFlagPointer) != 0) {
            Bad(where + ": '" + path + "' is not a single integer member");
        }
        return target;
    }

    // This runs only after every meta is laid out, so paths can reach into nested metas. It also
    // sets kFlagIsRefer on the holder fields it finds, possibly in other metas.
    void ResolvePaths(int m) {
        const Meta& def = table_.metas[m];
        MetaExtra& extra = metas_[m];
        for (size_t i = 0; i < def.entries_.size(); ++i) {
            const Entry& e = def.entries_[i];
            EntryExtra& x = entries_[m][i];
            const std::string where = Where(m, &e);
            if (!e.refer_.empty()) {
                const auto t = Target(m, e.refer_, where, false);
                FieldLayout& holder = layouts_[t.meta].fields[t.field];
                x.refer_width = holder.host_unit;
                x.refer_host = t.host_offset;
                x.linked = static_cast<int32_t>(EntryOffset(t.meta, t.field));
                holder.flags |= L::entry::kFlagIsRefer;
                EntryExtra& hx = entries_[t.meta][t.field];
                // The holder links back to the first array that names it. Later arrays sharing
                // that holder keep their own forward link but do not change the back link.
                if (hx.linked == -1) hx.linked = static_cast<int32_t>(EntryOffset(m, int(i)));
            }
            if (!e.select_.empty()) {
                const auto t = Target(m, e.select_, where, false);
                x.selector_width = layouts_[t.meta].fields[t.field].host_unit;
                x.selector_host = t.host_offset;
                x.selector_entry = static_cast<int32_t>(EntryOffset(t.meta, t.field));
            }
            // The member form of a size field is marked by size_form -1, with the member's own
            // width and offsets taking the prefix's place.
            if (!x.size_path.empty()) {
                const auto t = Target(m, x.size_path, where, true);
                x.size_width = layouts_[t.meta].fields[t.field].host_unit;
                x.size_net = t.net_offset;
                x.size_host = t.host_offset;
                x.size_form = -1;
            }
            if (!e.group_.empty()) {
                auto it = group_index_.find(e.group_);
                if (it == group_index_.end()) Bad(where + ": unknown macro group " + e.group_);
                x.group = it->second;
            }
            // Defaults are encoded here because they need the member's final unit and room.
            if (e.has_default_) x.default_bytes = DefaultBytes(m, int(i));
        }
        // size_width still 0 means the record's sizeinfo was not a type name, so it is resolved as
        // a member path.
        if (!def.size_info_.empty() && extra.size_width == 0) {
            const auto t = Target(m, def.size_info_, Where(m), true);
            extra.size_width = layouts_[t.meta].fields[t.field].host_unit;
            extra.size_net = t.net_offset;
            extra.size_host = t.host_offset;
            extra.size_form = -1;
        }
        if (!def.version_indicator_.empty()) {
            const auto t = Target(m, def.version_indicator_, Where(m), false);
            extra.version_width = layouts_[t.meta].fields[t.field].host_unit;
            extra.version_net = t.net_offset;
            extra.version_host = t.host_offset;
        }
    }

    // Encodes one element's default in host form. An "int" default of "0x10" with a 4-byte unit
    // gives 10 00 00 00, and a string default "ab" gives 61 62 00.
    std::vector<uint8_t> DefaultBytes(int m, int i) const {
        const Entry& e = table_.metas[m].entries_[i];
        const FieldLayout& f = layouts_[m].fields[i];
        const std::string where = Where(m, &e);
        std::vector<uint8_t> bytes;
        if (e.default_raw_) {
            bytes = e.default_bytes_;
        } else if (f.type_code == kVdrTypeString) {
            bytes.assign(e.default_text_.begin(), e.default_text_.end());
            bytes.push_back(0);
        } else if (f.type_code == kVdrTypeWString) {
            for (char16_t unit : Utf8ToUtf16(e.default_text_)) {
                bytes.push_back(static_cast<uint8_t>(unit));
                bytes.push_back(static_cast<uint8_t>(unit >> 8));
            }
            bytes.push_back(0);
            bytes.push_back(0);
        } else if (IsRecordCode(f.type_code)) {
            Bad(where + ": a record member takes DefaultBytes() only");
        } else if (f.type_code == kVdrTypeFloat || f.type_code == kVdrTypeDouble) {
            char* end = nullptr;
            const double value = std::strtod(e.default_text_.c_str(), &end);
            // The whole text must be a number. An empty text or trailing characters leave end
            // short of the NUL and throw.
            if (end == e.default_text_.c_str() || *end != '\0') Bad(where + ": bad default");
            bytes.resize(f.host_unit);
            if (f.type_code == kVdrTypeFloat) {
                const float narrow = static_cast<float>(value);
                std::memcpy(bytes.data(), &narrow, 4);
            } else {
                std::memcpy(bytes.data(), &value, 8);
            }
        } else {
            // Integers are cut to the unit's width, low byte first. For example, -1 in a 2-byte
            // member gives FF FF.
            const uint64_t value = static_cast<uint64_t>(Resolve(e.default_text_, nullptr, where));
            for (uint32_t k = 0; k < f.host_unit; ++k) {
                bytes.push_back(static_cast<uint8_t>(value >> (8 * k)));
            }
        }
        const uint32_t room = f.room != 0 ? f.room : f.host_unit;
        // A string of room 0 is exempt, since its room is whatever remains of the host record. Any
        // other default must fit one element.
        if (bytes.size() > room && !(IsStringCode(f.type_code) && f.room == 0)) {
            Bad(where + ": default larger than one element");
        }
        return bytes;
    }

    // --- texts -------------------------------------------------------------------

    // Each use gets its own copy, even of bytes written before: the tool that makes the
    // shipped images does so, and their sizes (and every offset after the texts) follow.
    uint32_t Place(const std::string& bytes) {
        // Appends without looking for equal bytes already placed, and returns the copy's
        // data-relative offset.
        const uint32_t at = text_area_ + static_cast<uint32_t>(text_blob_.size());
        text_blob_.insert(text_blob_.end(), bytes.begin(), bytes.end());
        return at;
    }
    uint32_t PlaceText(const std::string& text) { return Place(text + '\0'); }

    // Text order: each macro's name then desc, then each meta's name and desc, followed by its
    // entries' name, desc, label, extra and default. Reordering these shifts every text offset,
    // the group area and the image size.
    void PlaceTexts() {
        for (const Macro& macro : table_.macros) {
            macro_name_text_.push_back(PlaceText(macro.name));
            macro_desc_text_.push_back(macro.desc.empty() ? -1 : int32_t(PlaceText(macro.desc)));
        }
        for (size_t m = 0; m < table_.metas.size(); ++m) {
            const Meta& def = table_.metas[m];
            metas_[m].name_text = PlaceText(def.name_);
            if (def.has_desc_) metas_[m].desc_text = int32_t(PlaceText(def.desc_));
            for (size_t i = 0; i < def.entries_.size(); ++i) {
                const Entry& e = def.entries_[i];
                EntryExtra& x = entries_[m][i];
                x.name_text = PlaceText(e.name_);
                if (!e.desc_.empty()) x.desc_text = int32_t(PlaceText(e.desc_));
                if (e.has_label_) x.label_text = int32_t(PlaceText(e.label_));
                if (e.has_extra_) x.extra_text = int32_t(PlaceText(e.extra_));
                // Default bytes are placed as they are, with no added NUL; string defaults already
                // carry their terminator from DefaultBytes().
                if (!x.default_bytes.empty()) {
                    x.default_text = int32_t(
                        Place(std::string(x.default_bytes.begin(), x.default_bytes.end())));
                }
            }
        }
    }

    void PlaceGroups() {
        // Groups start at the next 4-byte boundary after the texts. Each group takes its header
        // and NUL-terminated name rounded to 4, then two lists of 4-byte macro indexes: by name
        // and by value.
        uint32_t at = AlignUp(text_area_ + static_cast<uint32_t>(text_blob_.size()), 4);
        if (table_.groups.empty()) {
            // With no groups, the group list and data end both sit right after the last text byte,
            // unaligned.
            group_list_ = text_area_ + static_cast<uint32_t>(text_blob_.size());
            data_end_ = group_list_;
        } else {
            group_list_ = at;
            at += static_cast<uint32_t>(table_.groups.size()) * L::kIndexPairSize;
            for (const MacroGroup& group : table_.groups) {
                group_offsets_.push_back(at);
                const uint32_t name =
                    L::kGroupHeaderSize + static_cast<uint32_t>(group.name.size()) + 1;
                // For example, a group named "Color" with 3 members takes AlignUp(kGroupHeaderSize
                // + 6, 4) + 24 bytes.
                at += AlignUp(name, 4) + 2 * 4 * static_cast<uint32_t>(group.members.size());
            }
            data_end_ = at;
        }
        uint32_t size = L::kHeaderSize + data_end_;
        // Padding moves data_end_ with the size, and an empty group list follows it. For example,
        // a 1001-byte image becomes 1004.
        if (table_.pad_to_word) {
            size = AlignUp(size, 4);
            data_end_ = size - L::kHeaderSize;
            if (table_.groups.empty()) group_list_ = data_end_;
        }
        // image_size_ counts the header as well as the data.
        image_size_ = size;
    }

    // --- writing -----------------------------------------------------------------

    void WriteHeader(std::vector<uint8_t>& img) const {
        namespace H = L::hdr;
        // Capacities equal counts, so the tables are written with no spare slots.
        const uint32_t metas = static_cast<uint32_t>(table_.metas.size());
        const uint32_t macros = static_cast<uint32_t>(table_.macros.size());
        const uint32_t groups = static_cast<uint32_t>(table_.groups.size());
        Put16(img, H::kMagic, L::kMagicValue);
        Put16(img, H::kBuild, L::kBuildValue);
        Put32(img, H::kPlatformBits, L::kPlatformBitsValue);
        Put32(img, H::kSize, image_size_);
        PutI32(img, H::kReserved1C, -1);
        Put32(img, H::kReserved20, 1);
        Put32(img, H::kMetaCapacity, metas);
        Put32(img, H::kMetaCount, metas);
        Put32(img, H::kMacroCapacity, macros);
        Put32(img, H::kMacroCount, macros);
        Put32(img, H::kGroupCapacity, groups);
        Put32(img, H::kGroupCount, groups);
        Put32(img, H::kLibVersion, static_cast<uint32_t>(table_.version));
        Put32(img, H::kMacroTable, macro_table_);
        Put32(img, H::kIdIndex, id_index_);
        Put32(img, H::kNameIndex, name_index_);
        Put32(img, H::kMetaList, meta_list_);
        Put32(img, H::kMetaArea, meta_area_);
        Put32(img, H::kTextArea, text_area_);
        Put32(img, H::kTextArea2, text_area_);
        Put32(img, H::kDataEnd, data_end_);
        Put32(img, H::kGroupList, group_list_);
        Put32(img, H::kDataEnd2, data_end_);
        PutI32(img, H::kReserved7C, -1);
        PutI32(img, H::kReserved7C + 4, -1);
        for (uint32_t k = 0; k < 3; ++k) PutI32(img, H::kReserved88 + 4 * k, -1);
        // The name is copied without its NUL. The zero-filled image and the length check in
        // IndexNames supply a zero after it.
        std::memcpy(img.data() + H::kName, table_.name.data(), table_.name.size());
    }

    void WriteTables(std::vector<uint8_t>& img) const {
        const size_t base = L::kHeaderSize;
        for (size_t i = 0; i < table_.macros.size(); ++i) {
            const size_t at = base + macro_table_ + i * L::kMacroSize;
            Put32(img, at + L::macro::kNameOffset, macro_name_text_[i]);
            PutI32(img, at + L::macro::kValue, table_.macros[i].value);
            PutI32(img, at + L::macro::kDescOffset, macro_desc_text_[i]);
        }
        std::vector<int> order(table_.metas.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);

        std::vector<int> by_id = order;
        // Stable sort by id: metas without an id (-1) come first in table order and may repeat.
        // Two metas sharing any other id throw.
        std::stable_sort(by_id.begin(), by_id.end(),
                         [&](int a, int b) { return table_.metas[a].id_ < table_.metas[b].id_; });
        for (size_t i = 0; i < by_id.size(); ++i) {
            const int m = by_id[i];
            if (i > 0 && table_.metas[m].id_ != -1 &&
                table_.metas[m].id_ == table_.metas[by_id[i - 1]].id_) {
                Bad(Where(m) + ": duplicate meta identifier");
            }
            const size_t at = base + id_index_ + i * L::kIndexPairSize;
            PutI32(img, at, table_.metas[m].id_);
            Put32(img, at + 4, metas_[m].offset);
        }
        std::vector<int> by_name = order;
        // The name index uses strcmp byte order, not a case-insensitive one. "Zeta" sorts before
        // "alpha", since 'Z' is 0x5A and 'a' is 0x61.
        std::sort(by_name.begin(), by_name.end(), [&](int a, int b) {
            return std::strcmp(table_.metas[a].name_.c_str(), table_.metas[b].name_.c_str()) < 0;
        });
        for (size_t i = 0; i < by_name.size(); ++i) {
            const int m = by_name[i];
            const size_t at = base + name_index_ + i * L::kIndexPairSize;
            Put32(img, at, metas_[m].name_text);
            Put32(img, at + 4, metas_[m].offset);
        }
        // The meta list is in table order and gives each meta record's offset and length.
        for (size_t m = 0; m < table_.metas.size(); ++m) {
            const size_t at = base + meta_list_ + m * L::kIndexPairSize;
            Put32(img, at, metas_[m].offset);
            Put32(img, at + 4, metas_[m].length);
        }
    }

    void WriteMeta(std::vector<uint8_t>& img, int m) const {
        namespace M = L::meta;
        const Meta& def = table_.metas[m];
        const MetaExtra& x = metas_[m];
        const MetaLayout& layout = layouts_[m];
        const size_t at = L::kHeaderSize + x.offset;
        Put32(img, at + M::kFlags, def.flags_);
        PutI32(img, at + M::kId, def.id_);
        PutI32(img, at + M::kBaseVersion, def.base_);
        PutI32(img, at + M::kCurrentVersion, def.current_);
        PutI32(img, at + M::kKind, def.is_union_ ? M::kKindUnion : M::kKindStruct);
        Put32(img, at + M::kLength, x.length);
        Put32(img, at + M::kNetworkSize, layout.net_size);
        Put32(img, at + M::kHostSize, layout.host_size);
        Put32(img, at + M::kDeclaredSize, def.declared_size_);
        PutI32(img, at + M::kReserved24, -1);
        // Only unions carry a largest selector id; structs always write -1.
        PutI32(img, at + M::kLargestId, def.is_union_ ? x.largest_id : -1);
        PutI32(img, at + M::kEntryCount, static_cast<int32_t>(def.entries_.size()));
        PutI32(img, at + M::kReserved34, -1);
        PutI32(img, at + M::kReserved34 + 4, -1);
        Put32(img, at + M::kOwnOffset, x.offset);
        // The meta's position in the table, which is also its row in the meta list.
        Put32(img, at + M::kIndex, static_cast<uint32_t>(m));
        PutI32(img, at + M::kReserved44, -1);
        Put32(img, at + M::kReserved48, def.is_union_ ? 0 : 1);
        PutI32(img, at + M::kReserved4C, -1);
        Put32(img, at + M::kReserved50, 1);
        Put32(img, at + M::kReserved50 + 4, 1);
        PutI32(img, at + M::kLowestCutVersion, x.lowest_cut);
        Put32(img, at + M::kSizeNetOffset, x.size_net);
        Put32(img, at + M::kSizeHostOffset, x.size_host);
        Put32(img, at + M::kSizeWidth, x.size_width);
        PutI32(img, at + M::kSizeForm, x.size_form);
        Put32(img, at + M::kVersionNetOffset, x.version_net);
        Put32(img, at + M::kVersionHostOffset, x.version_host);
        Put32(img, at + M::kVersionWidth, x.version_width);
        for (uint32_t k = 0; k < 3; ++k) PutI32(img, at + M::kReserved78 + 4 * k, -1);
        Put32(img, at + M::kNameOffset, x.name_text);
        PutI32(img, at + M::kDescOffset, x.desc_text);
        PutI32(img, at + M::kReserved8C, -1);
        for (uint32_t k = 0; k < 3; ++k) PutI32(img, at + M::kReserved98 + 4 * k, -1);
        Put32(img, at + M::kLength2, x.length);
        for (uint32_t k = 0; k < 4; ++k) PutI32(img, at + M::kReservedA8 + 4 * k, -1);
        for (size_t i = 0; i < def.entries_.size(); ++i) WriteEntry(img, m, int(i));
    }

    void WriteEntry(std::vector<uint8_t>& img, int m, int i) const {
        namespace E = L::entry;
        const FieldLayout& f = layouts_[m].fields[i];
        const EntryExtra& x = entries_[m][i];
        const size_t at = L::kHeaderSize + EntryOffset(m, i);
        PutI32(img, at + E::kId, x.id);
        PutI32(img, at + E::kVersion, f.version);
        PutI32(img, at + E::kTypeCode, f.type_code);
        Put32(img, at + E::kNameOffset, x.name_text);
        Put32(img, at + E::kHostSize, f.host_size);
        Put32(img, at + E::kNetworkSize, f.net_size);
        Put32(img, at + E::kHostUnitSize, f.host_unit);
        Put32(img, at + E::kNetworkUnitSize, f.net_unit);
        Put32(img, at + E::kDeclaredSize, x.declared);
        PutI32(img, at + E::kCount, f.count);
        Put32(img, at + E::kNetworkOffset, f.net_offset);
        Put32(img, at + E::kHostOffset, f.host_offset);
        PutI32(img, at + E::kIdMacro, x.id_macro);
        PutI32(img, at + E::kReserved34, -1);
        PutI32(img, at + E::kCountMacro, x.count_macro);
        PutI32(img, at + E::kTypeIndex, f.type_index);
        PutI32(img, at + E::kReserved40, -1);
        Put32(img, at + E::kFlags, f.flags);
        Put32(img, at + E::kSizeNetOffset, x.size_net);
        Put32(img, at + E::kSizeHostOffset, x.size_host);
        Put32(img, at + E::kSizeWidth, x.size_width);
        PutI32(img, at + E::kSizeForm, x.size_form);
        Put32(img, at + E::kReferWidth, x.refer_width);
        Put32(img, at + E::kReferHostOffset, x.refer_host);
        PutI32(img, at + E::kLinkedEntry, x.linked);
        Put32(img, at + E::kSelectorWidth, x.selector_width);
        Put32(img, at + E::kSelectorHostOffset, x.selector_host);
        PutI32(img, at + E::kSelectorEntry, x.selector_entry);
        PutI32(img, at + E::kReserved74, -1);
        PutI32(img, at + E::kNestedMeta,
               f.nested >= 0 ? static_cast<int32_t>(metas_[f.nested].offset) : -1);
        PutI32(img, at + E::kLargestId, x.largest);
        PutI32(img, at + E::kSmallestId, x.smallest);
        PutI32(img, at + E::kReserved84, -1);
        PutI32(img, at + E::kReserved84 + 4, -1);
        Put32(img, at + E::kDefaultLength, static_cast<uint32_t>(x.default_bytes.size()));
        PutI32(img, at + E::kDescOffset, x.desc_text);
        PutI32(img, at + E::kLabelOffset, x.label_text);
        PutI32(img, at + E::kDefaultOffset, x.default_text);
        PutI32(img, at + E::kMacroGroup,
               x.group >= 0 ? static_cast<int32_t>(group_offsets_[x.group]) : -1);
        PutI32(img, at + E::kExtraOffset, x.extra_text);
        // The entry's offset within its own meta record, e.g. kMetaHeaderSize + 2 * kEntrySize for
        // the third entry.
        Put32(img, at + E::kPosition,
              L::kMetaHeaderSize + static_cast<uint32_t>(i) * L::kEntrySize);
        for (uint32_t k = 0; k < 3; ++k) PutI32(img, at + E::kReservedA8 + 4 * k, -1);
    }

    void WriteTexts(std::vector<uint8_t>& img) const {
        // Copies the blob at header plus text_area_, the same base Place() used, so every recorded
        // text offset points into it.
        std::copy(text_blob_.begin(), text_blob_.end(), img.begin() + L::kHeaderSize + text_area_);
    }

    void WriteGroups(std::vector<uint8_t>& img) const {
        const size_t base = L::kHeaderSize;
        // Group member names are looked up only here, so an unknown macro in a group throws during
        // writing, after all other checks.
        for (size_t g = 0; g < table_.groups.size(); ++g) {
            const MacroGroup& group = table_.groups[g];
            Put32(img, base + group_list_ + g * L::kIndexPairSize, group_offsets_[g]);
            std::vector<int32_t> members;
            for (const std::string& name : group.members) {
                auto it = macro_index_.find(name);
                if (it == macro_index_.end())
                    Bad("macro group " + group.name + ": unknown macro " + name);
                members.push_back(it->second);
            }
            // Both sorts are stable. Macros with equal values keep their listed order in the
            // by-value list, and the by-name list uses strcmp byte order.
            std::vector<int32_t> by_name = members, by_value = members;
            std::stable_sort(by_name.begin(), by_name.end(), [&](int32_t a, int32_t b) {
                return std::strcmp(table_.macros[a].name.c_str(), table_.macros[b].name.c_str()) < 0;
            });
            std::stable_sort(by_value.begin(), by_value.end(), [&](int32_t a, int32_t b) {
                return table_.macros[a].value < table_.macros[b].value;
            });
            const size_t at = base + group_offsets_[g];
            // List offsets are relative to the group record. The by-value list starts 4 * n bytes
            // after the by-name list; for n = 3, that is 12 bytes later.
            const uint32_t lists =
                AlignUp(L::kGroupHeaderSize + uint32_t(group.name.size()) + 1, 4);
            const uint32_t n = static_cast<uint32_t>(members.size());
            Put32(img, at + L::group::kMemberCount, n);
            Put32(img, at + L::group::kByNameList, lists);
            Put32(img, at + L::group::kByValueList, lists + 4 * n);
            // The name goes in without its NUL. The zero-filled image supplies it, in the byte
            // reserved by the + 1 in the size.
            std::memcpy(img.data() + at + L::group::kName, group.name.data(), group.name.size());
            for (uint32_t k = 0; k < n; ++k) {
                PutI32(img, at + lists + 4 * k, by_name[k]);
                PutI32(img, at + lists + 4 * n + 4 * k, by_value[k]);
            }
        }
    }

    const LibTable& table_;
    std::map<std::string, int> meta_index_, macro_index_, group_index_;
    std::vector<MetaLayout> layouts_;
    std::vector<std::vector<EntryExtra>> entries_;
    std::vector<MetaExtra> metas_;
    std::vector<int> state_;
    uint32_t macro_table_ = 0, id_index_ = 0, name_index_ = 0, meta_list_ = 0, meta_area_ = 0;
    uint32_t text_area_ = 0, group_list_ = 0, data_end_ = 0, image_size_ = 0;
    std::vector<uint8_t> text_blob_;
    std::vector<uint32_t> macro_name_text_;
    std::vector<int32_t> macro_desc_text_;
    std::vector<uint32_t> group_offsets_;
};

// ---------------------------------------------------------------------------
// Lib

const VdrMeta* Lib::meta(std::string_view name) const {
    // Goes through the runtime's name lookup on the built image rather than by_name_, so it finds
    // metas the way the runtime does.
    const VdrMeta* found = VdrGetMetaByName(lib(), std::string(name).c_str());
    if (found == nullptr) throw std::out_of_range("no meta " + std::string(name));
    return found;
}

const MetaLayout& Lib::layout(std::string_view name) const {
    // by_name_ uses std::less<>, so a string_view is looked up without building a std::string.
    auto it = by_name_.find(name);
    if (it == by_name_.end()) throw std::out_of_range("no meta " + std::string(name));
    return layouts_[it->second];
}

uint32_t Lib::MetaImageOffset(std::string_view meta) const {
    return layout(meta).image_offset;
}

uint32_t Lib::EntryImageOffset(std::string_view meta, std::string_view entry) const {
    const FieldLayout* field = layout(meta).Field(entry);
    if (field == nullptr) throw std::out_of_range("no entry " + std::string(entry));
    return field->image_offset;
}

uint32_t Lib::TableImageOffset(uint32_t header_field, uint32_t i) const {
    // The header field holds the table's data-relative offset. Macro records have their own size
    // and every other table uses pairs, so record i of the id index is at kHeaderSize + offset + i
    // * kIndexPairSize.
    const uint32_t record = header_field == L::hdr::kMacroTable ? L::kMacroSize : L::kIndexPairSize;
    return L::kHeaderSize + PeekU32(image_, header_field) + i * record;
}

uint32_t Lib::HostOffset(std::string_view meta, std::string_view path) const {
    auto it = by_name_.find(meta);
    if (it == by_name_.end()) throw std::out_of_range("no meta " + std::string(meta));
    internal::PathTarget target;
    std::string error;
    // Unlike the table paths checked during building, indexes are allowed here, so "List[2].Id"
    // lands on the third element.
    if (!internal::WalkPath(layouts_, it->second, path, /*allow_index=*/true, &target, &error)) {
        throw std::out_of_range(error);
    }
    return target.host_offset;
}

Lib Build(const LibTable& table) {
    // Each call gets its own LibBuilder, so separate builds share no state.
    return LibBuilder(table).Run();
}

// ---------------------------------------------------------------------------
// Helpers

void PokeU32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value) {
    // The sum is computed in 64 bits, so an offset near UINT32_MAX cannot wrap around and pass the
    // bounds check.
    if (offset + 4ull > image.size()) throw std::out_of_range("poke outside the image");
    Put32(image, offset, value);
}

void PokeU16(std::vector<uint8_t>& image, uint32_t offset, uint16_t value) {
    if (offset + 2ull > image.size()) throw std::out_of_range("poke outside the image");
    Put16(image, offset, value);
}

uint32_t PeekU32(const std::vector<uint8_t>& image, uint32_t offset) {
    if (offset + 4ull > image.size()) throw std::out_of_range("peek outside the image");
    uint32_t value = 0;
    // Reads little-endian from the highest byte down, the mirror of Put32.
    for (int i = 3; i >= 0; --i) value = (value << 8) | image[offset + i];
    return value;
}

std::string ToGbk(std::string_view utf8) {
    // A missing converter is a runtime_error, while text GBK cannot hold is an invalid_argument
    // through Bad.
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GBK converter");
    std::string in(utf8);
    // GBK takes one or two bytes per character, never more than that character's UTF-8 form, so
    // the buffer cannot fill during one iconv call.
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) Bad("text not representable in GBK");
    // Trims the output to the bytes iconv actually wrote.
    out.resize(out.size() - dst_left);
    return out;
}

std::string ToCArray(const std::vector<uint8_t>& image, std::string_view symbol) {
    std::ostringstream out;
    // alignas(4) puts the array on a 4-byte boundary. extern gives the const definitions external
    // linkage, which a const at namespace scope would otherwise lack.
    out << "alignas(4) extern const unsigned char " << symbol << "[] = {";
    for (size_t i = 0; i < image.size(); ++i) {
        // Bytes are written in decimal, 16 per line, each followed by a comma.
        if (i % 16 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(image[i]) << ',';
    }
    out << "\n};\nextern const unsigned int " << symbol << "_size = " << image.size() << ";\n";
    return out.str();
}

}  // namespace vdr::builder

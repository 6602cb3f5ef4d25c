// Metadata image builder, for tests, fuzz seeds and embedded images.
//
// One table describes a meta library the way its textual description would:
// macros, macro groups and metas whose entries name their type ("int",
// "smalluint", "string", ... or another meta), count, refer, select, id,
// version, size, sizeinfo, default and texts. Build() turns the table into
//   - the binary image, in the runtime's format, with its checksum set, and
//     checked by VdrValidateMetaLib before it is handed out; and
//   - the host layout of every meta (natural alignment, unions overlaid), which
//     HostRecord uses to fill and read host records by member path.
// Both come from the same computed layout, so no test writes image bytes or host
// offsets by hand.
//
// Layout rules: a number aligns to its size (date, time and datetime, records of
// 16-bit and 8-bit fields, to 2); a string to 1 and a wide string to 2;
// a nested record to its own alignment; a member holding a pointer (Pointer())
// takes 4 bytes aligned to 4, as in the 32-bit records the images describe. A
// struct's size is rounded up to its alignment; a union's members all start at 0.
// Packed() sets alignment 1 for a meta. Network offsets and sizes are those of the
// largest layout: strings take their prefix plus their room, arrays their full
// count, unions their largest member.
//
// Texts (names, descriptions, labels, defaults) are written one copy per use, in
// table order (macros, then each meta and its entries), never shared between uses
// of the same bytes: so does the tool that makes the shipped images, whose sizes
// depend on it.
//
// Errors in a table (unknown type, macro or path, duplicate names, a cycle) throw
// std::invalid_argument naming the meta and member. Not thread-safe per object;
// separate builds may run on separate threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vdr/metalib.h"

namespace vdr::builder {

// One member of a meta.
class Entry {
public:
    // |type| is a type-table name ("int", "string", ...) or the name of a meta of
    // the same library (a struct or union member).
    Entry(std::string name, std::string type);

    // Array length: a number or a macro name. 1 by default. 0 means unbounded (the
    // member takes no host space of its own and must have a Refer()).
    Entry& Count(std::string count);
    Entry& Count(int32_t count);
    // Member (path within the enclosing record, e.g. "N" or "Head.Num") holding the
    // actual count. The member is marked as the refer of this array.
    Entry& Refer(std::string path);
    // For a union-typed member: the member (path) whose value selects the union's
    // member.
    Entry& Select(std::string path);
    // Identifier (union members: the selector value that picks this member), a
    // number or macro name; IdRange gives a range of selector values.
    Entry& Id(std::string id);
    Entry& Id(int32_t id);
    Entry& IdRange(std::string smallest, std::string largest);
    // Version at which the member was added; the meta's base version by default.
    Entry& Version(int32_t version);
    // Strings and wide strings: room of one string in characters (bytes for
    // "string", 16-bit units for "wstring"), a number or macro name. 0 means "up to
    // the end of the host space" (last member only).
    Entry& Size(std::string size);
    Entry& Size(int32_t size);
    // Size field of this member: a type name of an integer type (2..8) gives a
    // length prefix of that width in front of the member (sizetype); anything else
    // is a path to an integer member of the enclosing record that receives the
    // length (sizeinfo). Strings default to an "int" prefix.
    Entry& SizeInfo(std::string text);
    // Default value of one element: a number or macro name for numbers, the text
    // for strings (stored with its NUL), UTF-8 text for wide strings (stored as
    // UTF-16LE with its terminator). DefaultBytes stores raw host bytes.
    Entry& Default(std::string text);
    Entry& DefaultBytes(std::vector<uint8_t> bytes);
    Entry& Desc(std::string text);
    Entry& Label(std::string text);  // second text
    Entry& Extra(std::string text);  // third text
    // Name of a macro group bound to the member's values.
    Entry& BindMacrosGroup(std::string group);
    // Flag 0x02: the member is skipped by pack and unpack.
    Entry& NotPacked();
    // Flag 0x04: the host field holds the address of the member's data.
    Entry& Pointer();

    const std::string& name() const { return name_; }

private:
    friend class LibBuilder;
    std::string name_, type_;
    std::string count_ = "1", refer_, select_, id_, id_min_, id_max_, size_, size_info_;
    std::string default_text_, desc_, label_, extra_, group_;
    std::vector<uint8_t> default_bytes_;
    bool has_default_ = false, default_raw_ = false, has_id_ = false, has_range_ = false;
    bool not_packed_ = false, pointer_ = false, has_size_ = false, has_extra_ = false;
    bool has_label_ = false;
    int32_t version_ = -1;
};

// A meta: a struct (members in sequence) or a union (one member by selector).
class Meta {
public:
    static Meta Struct(std::string name);
    static Meta Union(std::string name);

    // Base and current version; 1 and 1 by default.
    Meta& Version(int32_t base, int32_t current);
    // Identifier in the identifier index; -1 (none) by default.
    Meta& Id(int32_t id);
    Meta& Desc(std::string text);
    // The record's own size field (see Entry::SizeInfo).
    Meta& SizeInfo(std::string text);
    // Member (path) that carries the version the record was packed at.
    Meta& VersionIndicator(std::string path);
    // Lowest cut version; base version for structs and 0 for unions by default.
    Meta& LowestCutVersion(int32_t version);
    // Declared size (reported by VdrGetMetaSize instead of the host size).
    Meta& DeclaredSize(uint32_t size);
    // Meta flags word; 4 by default.
    Meta& Flags(uint32_t flags);
    // Alignment 1 for this record's members and size.
    Meta& Packed();
    Meta& Add(Entry entry);
    Meta& Entries(std::initializer_list<Entry> entries);

    const std::string& name() const { return name_; }

private:
    friend class LibBuilder;
    std::string name_;
    bool is_union_ = false;
    int32_t base_ = 1, current_ = 1, id_ = -1, lowest_cut_ = INT32_MIN;
    uint32_t declared_size_ = 0, flags_ = 4;
    bool packed_ = false;
    std::string desc_, size_info_, version_indicator_;
    bool has_desc_ = false;
    std::vector<Entry> entries_;
};

struct Macro {
    std::string name;
    int32_t value = 0;
    std::string desc;  // empty = none
};

struct MacroGroup {
    std::string name;
    std::vector<std::string> members;  // macro names
};

struct LibTable {
    std::string name;
    int32_t version = 1;
    std::vector<Macro> macros;
    std::vector<MacroGroup> groups;
    std::vector<Meta> metas;
    // Round the image size up to whole 32-bit words (the format does not need it).
    bool pad_to_word = false;
};

// One member as laid out.
struct FieldLayout {
    std::string name;
    int32_t type_code = 0;
    int32_t type_index = 0;
    int32_t count = 1;         // 0 = unbounded
    uint32_t host_offset = 0;  // within the enclosing record
    uint32_t host_unit = 0;    // one element
    uint32_t host_size = 0;    // unit x count
    uint32_t room = 0;         // strings: bytes of one string (0 = rest of the record)
    uint32_t net_offset = 0;   // largest layout
    uint32_t net_unit = 0;
    uint32_t net_size = 0;
    uint32_t net_prefix = 0;  // length prefix in front of each element (strings, records)
    uint32_t flags = 0;       // entry flags as written
    int32_t version = 0;
    int nested = -1;            // index into Lib::metas() of a struct or union member
    uint32_t image_offset = 0;  // of the entry, from the image start
};

// One meta as laid out.
struct MetaLayout {
    std::string name;
    bool is_union = false;
    uint32_t host_size = 0;
    uint32_t align = 1;
    uint32_t net_size = 0;      // own length prefix included
    uint32_t net_prefix = 0;    // the record's own length prefix (sizetype), if any
    uint32_t image_offset = 0;  // of the meta, from the image start
    std::vector<FieldLayout> fields;

    const FieldLayout* Field(std::string_view name) const;
};

// A built library: the image and the layouts it was made from.
class Lib {
public:
    const std::vector<uint8_t>& image() const { return image_; }
    const VdrMetaLib* lib() const { return VdrAsMetaLib(image_.data()); }
    // The meta as the runtime finds it by name (VdrGetMetaByName); throws
    // std::out_of_range when absent.
    const VdrMeta* meta(std::string_view name) const;
    const std::vector<MetaLayout>& metas() const { return layouts_; }
    // Layout of a meta by name; throws std::out_of_range when absent.
    const MetaLayout& layout(std::string_view name) const;

    // Image offsets, for tests that damage a copy of the image on purpose.
    uint32_t MetaImageOffset(std::string_view meta) const;
    uint32_t EntryImageOffset(std::string_view meta, std::string_view entry) const;
    // Image offset of record |i| of a table named by its header field
    // (layout::hdr::kMacroTable, kIdIndex, kNameIndex, kMetaList, kGroupList).
    uint32_t TableImageOffset(uint32_t header_field, uint32_t i) const;

    // Host offset of a member path ("Head.Cmd", "List[2].Id") within a meta.
    uint32_t HostOffset(std::string_view meta, std::string_view path) const;

private:
    friend class LibBuilder;
    std::vector<uint8_t> image_;
    std::vector<MetaLayout> layouts_;
    std::map<std::string, int, std::less<>> by_name_;
};

// Builds the library of |table|. Throws std::invalid_argument for a bad table and
// std::logic_error if the result fails validation (a builder fault).
Lib Build(const LibTable& table);

// ---------------------------------------------------------------------------
// Helpers for tests that damage images and for embedding images.

void PokeU32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value);
void PokeU16(std::vector<uint8_t>& image, uint32_t offset, uint16_t value);
uint32_t PeekU32(const std::vector<uint8_t>& image, uint32_t offset);

// UTF-8 to GBK (the 8-bit code page of image texts); throws std::invalid_argument
// for text GBK cannot hold.
std::string ToGbk(std::string_view utf8);

// C++ source defining the image as constant data:
//   alignas(4) extern const unsigned char <symbol>[] = {...};
//   extern const unsigned int <symbol>_size = N;
std::string ToCArray(const std::vector<uint8_t>& image, std::string_view symbol);

}  // namespace vdr::builder

// Host records filled and read by member path.
#include "vdr/builder/host_record.h"

#include <cstring>
#include <stdexcept>

#include "path.h"
#include "vdr/types.h"

namespace vdr::builder {

namespace {

// Type codes whose values GetInt sign-extends; every other integer-like code comes back
// zero-extended.
bool IsSignedCode(int32_t code) {
    return code == kVdrTypeInt8 || code == kVdrTypeInt16 || code == kVdrTypeInt32 ||
           code == kVdrTypeLong || code == kVdrTypeInt64 || code == kVdrTypeMoney;
}

// Anything not listed here, including codes not named in this file, counts as an integer and is
// stored as host_unit little-endian bytes by SetInt and GetUInt.
bool IsIntegerLike(const FieldLayout& field) {
    switch (field.type_code) {
        case kVdrTypeUnion:
        case kVdrTypeStruct:
        case kVdrTypeFloat:
        case kVdrTypeDouble:
        case kVdrTypeString:
        case kVdrTypeWString:
            return false;
        default:
            return true;
    }
}

}  // namespace

// meta_ becomes the layout's position in lib.metas(), found by pointer difference, so layout()
// must return an element of that same vector. The buffer is zeroed to host_size plus |extra|
// bytes, and Locate bounds members by this total rather than by host_size.
HostRecord::HostRecord(const Lib& lib, std::string_view meta, size_t extra)
    : lib_(&lib), meta_(-1) {
    const MetaLayout& layout = lib.layout(meta);
    meta_ = static_cast<int>(&layout - lib.metas().data());
    bytes_.assign(layout.host_size + extra, 0);
}

// Resolves |path| with indexes allowed and turns a walk failure into out_of_range carrying
// WalkPath's message.
HostRecord::Location HostRecord::Locate(std::string_view path) const {
    internal::PathTarget target;
    std::string error;
    if (!internal::WalkPath(lib_->metas(), meta_, path, /*allow_index=*/true, &target, &error)) {
        throw std::out_of_range(error);
    }
    Location location;
    location.offset = target.host_offset;
    location.field = &lib_->metas()[target.meta].fields[target.field];
    // Room is the member's declared room, or one unit when that is 0. It is then clipped to the
    // bytes left, so room 16 at offset 40 of a 48-byte record becomes 8, and an offset equal to
    // the size gets room 0.
    location.room = location.field->room != 0 ? location.field->room : location.field->host_unit;
    if (location.offset > bytes_.size()) throw std::out_of_range("member beyond the record");
    if (location.room == 0 || location.offset + uint64_t{location.room} > bytes_.size()) {
        location.room = static_cast<uint32_t>(bytes_.size() - location.offset);
    }
    return location;
}

// Writes the low host_unit bytes of |value|, least significant first, and drops the rest: -2 into
// a 2-byte member stores FE FF, and 0x12345 stores 45 23.
void HostRecord::SetInt(std::string_view path, int64_t value) {
    const Location at = Locate(path);
    if (!IsIntegerLike(*at.field)) throw std::invalid_argument("not an integer member");
    const uint32_t width = at.field->host_unit;
    if (at.offset + uint64_t{width} > bytes_.size()) throw std::out_of_range("beyond the record");
    for (uint32_t i = 0; i < width; ++i) {
        bytes_[at.offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
}

uint64_t HostRecord::GetUInt(std::string_view path) const {
    const Location at = Locate(path);
    if (!IsIntegerLike(*at.field)) throw std::invalid_argument("not an integer member");
    const uint32_t width = at.field->host_unit;
    if (width > 8 || at.offset + uint64_t{width} > bytes_.size()) {
        throw std::out_of_range("beyond the record");
    }
    uint64_t value = 0;
    // Assembles from the highest byte down, so stored bytes 34 12 read as 0x1234; a width of 0
    // gives 0.
    for (uint32_t i = width; i > 0; --i) value = (value << 8) | bytes_[at.offset + i - 1];
    return value;
}

int64_t HostRecord::GetInt(std::string_view path) const {
    const Location at = Locate(path);
    uint64_t value = GetUInt(path);
    const uint32_t width = at.field->host_unit;
    // For a signed code narrower than 8 bytes whose top bit is set, every bit above the width is
    // filled: a 2-byte 0xFFFE becomes -2, while an unsigned 2-byte 0xFFFE stays 65534.
    if (IsSignedCode(at.field->type_code) && width < 8 && (value >> (8 * width - 1)) != 0) {
        value |= ~uint64_t{0} << (8 * width);
    }
    return static_cast<int64_t>(value);
}

void HostRecord::SetDouble(std::string_view path, double value) {
    const Location at = Locate(path);
    if (at.offset + uint64_t{at.field->host_unit} > bytes_.size()) {
        throw std::out_of_range("beyond the record");
    }
    // Float and double are copied in host byte order with memcpy, unlike the explicit
    // little-endian integers; a float member stores |value| narrowed to float.
    if (at.field->type_code == kVdrTypeFloat) {
        const float narrow = static_cast<float>(value);
        std::memcpy(bytes_.data() + at.offset, &narrow, sizeof narrow);
    } else if (at.field->type_code == kVdrTypeDouble) {
        std::memcpy(bytes_.data() + at.offset, &value, sizeof value);
    } else {
        throw std::invalid_argument("not a float or double member");
    }
}

double HostRecord::GetDouble(std::string_view path) const {
    const Location at = Locate(path);
    if (at.offset + uint64_t{at.field->host_unit} > bytes_.size()) {
        throw std::out_of_range("beyond the record");
    }
    if (at.field->type_code == kVdrTypeFloat) {
        float narrow;
        std::memcpy(&narrow, bytes_.data() + at.offset, sizeof narrow);
        return narrow;
    }
    if (at.field->type_code == kVdrTypeDouble) {
        double value;
        std::memcpy(&value, bytes_.data() + at.offset, sizeof value);
        return value;
    }
    throw std::invalid_argument("not a float or double member");
}

void HostRecord::SetString(std::string_view path, std::string_view text) {
    const Location at = Locate(path);
    if (at.field->type_code != kVdrTypeString) throw std::invalid_argument("not a string member");
    // The text needs room for its terminator, so a 16-byte room takes at most 15 characters; bytes
    // after the terminator are left unchanged.
    if (text.size() + 1 > at.room) throw std::out_of_range("text does not fit the member");
    std::memcpy(bytes_.data() + at.offset, text.data(), text.size());
    bytes_[at.offset + text.size()] = 0;
}

std::string HostRecord::GetString(std::string_view path) const {
    const Location at = Locate(path);
    if (at.field->type_code != kVdrTypeString) throw std::invalid_argument("not a string member");
    const char* start = reinterpret_cast<const char*>(bytes_.data() + at.offset);
    // Reading stops at the first NUL within the room; with none, all room bytes are returned.
    const void* nul = std::memchr(start, '\0', at.room);
    return std::string(start, nul != nullptr ? static_cast<const char*>(nul) - start : at.room);
}

void HostRecord::SetWString(std::string_view path, std::u16string_view text) {
    const Location at = Locate(path);
    if (at.field->type_code != kVdrTypeWString) throw std::invalid_argument("not a wstring member");
    // Each UTF-16 unit takes two little-endian bytes and the terminator two more, so an 8-byte
    // room holds at most 3 units.
    if ((text.size() + 1) * 2 > at.room) throw std::out_of_range("text does not fit the member");
    for (size_t i = 0; i <= text.size(); ++i) {
        const char16_t unit = i < text.size() ? text[i] : u'\0';
        bytes_[at.offset + 2 * i] = static_cast<uint8_t>(unit);
        bytes_[at.offset + 2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    }
}

std::u16string HostRecord::GetWString(std::string_view path) const {
    const Location at = Locate(path);
    if (at.field->type_code != kVdrTypeWString) throw std::invalid_argument("not a wstring member");
    std::u16string text;
    // Reads whole byte pairs only and stops at a zero unit; an odd last byte of the room is
    // ignored.
    for (uint32_t i = 0; i + 1 < at.room; i += 2) {
        const auto unit =
            static_cast<char16_t>(bytes_[at.offset + i] | (bytes_[at.offset + i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// Copies raw bytes with no type check, bounded only by room; a zero length skips memcpy, so
// |bytes| may then be null.
void HostRecord::SetBytes(std::string_view path, const void* bytes, size_t length) {
    const Location at = Locate(path);
    if (length > at.room) throw std::out_of_range("bytes do not fit the member");
    if (length != 0) std::memcpy(bytes_.data() + at.offset, bytes, length);
}

}  // namespace vdr::builder

// The platform's records as plain values, and their serialized form (the layout and limits
// are in account/sso_platform.h). Shared by "SSOPlatform.dll" and its test server, so both
// sides read and write one form. No threads or I/O here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sso {

enum class Type : std::uint8_t {
    kBool = 1,
    kU8 = 2,
    kU16 = 3,
    kU32 = 4,
    kI32 = 5,
    kString = 6,
    kBuffer = 7,
    kRecord = 8,
    kArray = 9,
};

inline constexpr std::size_t kMaxEncodedBytes = std::size_t{1} << 20;
inline constexpr int kMaxDepth = 16;
inline constexpr std::size_t kMaxEntries = 1024;
inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::size_t kMaxStringLength = 65536;

struct Value;
struct Entry;

// Named values in the order they were first put.
struct Record {
    std::vector<Entry> entries;

    const Value* Find(std::u16string_view name) const;
    Value* Find(std::u16string_view name);
    // Replaces or appends. False, nothing changed, when the name is empty or too long, the
    // record is full, or the value would nest too deep.
    bool Put(std::u16string_view name, Value value);
    bool Remove(std::u16string_view name);
};

struct Value {
    Type type = Type::kU32;
    std::uint32_t number = 0;  // bool, u8, u16, u32 and int32 (as its bits)
    std::u16string text;       // string
    std::string bytes;         // buffer
    Record record;             // record
    std::vector<Value> items;  // array

    static Value Bool(bool v);
    static Value U8(std::uint8_t v);
    static Value U16(std::uint16_t v);
    static Value U32(std::uint32_t v);
    static Value I32(std::int32_t v);
    static Value String(std::u16string v);
    static Value Buffer(std::string v);
    static Value Of(Record v);
    static Value Array(std::vector<Value> v);

    // Levels of records and arrays: 0 for a plain value, 1 for a flat record.
    int Depth() const;
};

struct Entry {
    std::u16string name;
    Value value;
};

// Reads of typed values; false (out unchanged) when missing or of another type.
bool GetU32(const Record& record, std::u16string_view name, std::uint32_t* out);
bool GetU8(const Record& record, std::u16string_view name, std::uint8_t* out);
bool GetBool(const Record& record, std::u16string_view name, bool* out);
bool GetString(const Record& record, std::u16string_view name, std::u16string* out);
bool GetBuffer(const Record& record, std::u16string_view name, std::string* out);
const Record* GetRecord(const Record& record, std::u16string_view name);
const std::vector<Value>* GetArray(const Record& record, std::u16string_view name);

// The serialized form of `record`; false when it breaks the size limit.
bool Encode(const Record& record, std::string* out);
// All or nothing: *out changes only on success. `error` (optional) says why it failed.
bool Decode(std::string_view bytes, Record* out, std::string* error = nullptr);

// Frames between the platform and its server: a u32 little-endian body length, then the body
// (a record in the serialized form, at most kMaxEncodedBytes).
inline constexpr std::size_t kFrameHeaderBytes = 4;
// The header of a body of `length` bytes.
std::string FrameHeader(std::uint32_t length);
// The body length a header announces, into *length; false when it passes kMaxEncodedBytes.
bool FrameBodyLength(const unsigned char (&header)[kFrameHeaderBytes], std::uint32_t* length);

// One line describing the record for logs: names, types and numbers; strings and buffers
// show only their length, and never their contents when their name marks a secret.
std::string Describe(const Record& record);

// UTF-8 <-> UTF-16 for names and texts in logs and settings (invalid input: U+FFFD).
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace sso

/*
 * Builds, serializes, parses and prints typed records. A Record is an ordered list of named
 * Values, and a Value holds a bool, an integer, a UTF-16 string, a byte buffer, a nested record or
 * an array. Encode writes the magic and then the record through Writer in little-endian order;
 * Decode checks size and magic, then Reader parses with limits on depth, entry counts, name and
 * string lengths, refusing duplicate names and trailing bytes. Describe prints a record for logs,
 * hiding strings and buffers whose entry names look secret.
 */
#include "sso_value.h"

#include "plat/codepage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sso {

namespace {

// A record counts one level above its deepest value: an empty record has depth 1, and a record
// holding a record of scalars has depth 2.
int RecordDepth(const Record& record) {
    int deepest = 0;
    for (const Entry& e : record.entries) deepest = std::max(deepest, e.value.Depth());
    return deepest + 1;
}

// ---- writing ------------------------------------------------------------------------------

class Writer {
public:
    // Writes little-endian: U16(0x1234) appends 0x34 then 0x12, and U32 appends its low half
    // first.
    void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    // Strings go out as raw UTF-16 code units, two bytes each, with no terminator; the callers
    // write the lengths.
    void Units(std::u16string_view text) {
        for (char16_t c : text) U16(c);
    }
    void Bytes(std::string_view bytes) { out_.append(bytes); }

    void RecordBody(const Record& record) {
        // The entry count is a 16-bit field and each name length an 8-bit one, each followed by
        // the name's units and the value.
        U16(static_cast<std::uint16_t>(record.entries.size()));
        for (const Entry& e : record.entries) {
            U8(static_cast<std::uint8_t>(e.name.size()));
            Units(e.name);
            Item(e.value);
        }
    }
    void Item(const Value& v) {
        // Every value begins with its type byte; the payload that follows depends on it.
        U8(static_cast<std::uint8_t>(v.type));
        switch (v.type) {
        case Type::kBool:
        // Bool and U8 share a one-byte payload; U32 and I32 share four bytes, I32 stored as its
        // two's-complement bits.
        case Type::kU8: U8(static_cast<std::uint8_t>(v.number)); break;
        case Type::kU16: U16(static_cast<std::uint16_t>(v.number)); break;
        case Type::kU32:
        case Type::kI32: U32(v.number); break;
        case Type::kString:
            // Strings carry a count of UTF-16 units, not bytes: u"ab" writes 2 and then four
            // bytes.
            U32(static_cast<std::uint32_t>(v.text.size()));
            Units(v.text);
            break;
        case Type::kBuffer:
            U32(static_cast<std::uint32_t>(v.bytes.size()));
            Bytes(v.bytes);
            break;
        case Type::kRecord: RecordBody(v.record); break;
        case Type::kArray:
            // An array holds a 16-bit count followed by its items, each with its own type byte.
            U16(static_cast<std::uint16_t>(v.items.size()));
            for (const Value& item : v.items) Item(item);
            break;
        }
    }
    std::string& out() { return out_; }

private:
    std::string out_;
};

// ---- reading ------------------------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    // Keeps only the first reason, so a failure deep inside nested calls is reported by its own
    // message, not by the callers that unwind.
    bool Fail(const char* why) {
        if (error_.empty()) error_ = why;
        return false;
    }
    bool Take(std::size_t n, const char** at) {
        // Compared as remaining < n so that a large n cannot overflow pos_ + n; pos_ stays within
        // in_.size().
        if (in_.size() - pos_ < n) return Fail("ends early");
        *at = in_.data() + pos_;
        pos_ += n;
        return true;
    }
    bool U8(std::uint8_t* v) {
        const char* at;
        if (!Take(1, &at)) return false;
        *v = static_cast<std::uint8_t>(*at);
        return true;
    }
    bool U16(std::uint16_t* v) {
        const char* at;
        if (!Take(2, &at)) return false;
        *v = static_cast<std::uint16_t>(static_cast<std::uint8_t>(at[0]) |
                                        static_cast<std::uint8_t>(at[1]) << 8);
        return true;
    }
    bool U32(std::uint32_t* v) {
        std::uint16_t lo, hi;
        if (!U16(&lo) || !U16(&hi)) return false;
        *v = lo | static_cast<std::uint32_t>(hi) << 16;
        return true;
    }
    bool Units(std::size_t n, std::u16string* text) {
        // The whole length is checked before resize, so a huge count from the input cannot
        // allocate more than the remaining bytes could fill.
        if (n > (in_.size() - pos_) / 2) return Fail("ends early");
        text->resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t c = 0;
            if (!U16(&c)) return false;
            (*text)[i] = static_cast<char16_t>(c);
        }
        return true;
    }

    bool RecordBody(int depth, Record* record) {
        // depth counts the record being read: Decode starts the top record at 1, so the limit
        // matches the Depth() values Record::Put allows.
        if (depth > kMaxDepth) return Fail("nested too deep");
        std::uint16_t count;
        if (!U16(&count)) return false;
        // The count is checked before reserve, so a forged count cannot cause a large allocation.
        if (count > kMaxEntries) return Fail("too many entries");
        record->entries.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint8_t length;
            if (!U8(&length)) return false;
            // Names are 1 to kMaxNameLength units, the same bounds Record::Put enforces.
            if (length == 0 || length > kMaxNameLength) return Fail("bad name length");
            Entry entry;
            if (!Units(length, &entry.name)) return false;
            // Duplicate names are refused because Find returns only the first match.
            for (const Entry& seen : record->entries) {
                if (seen.name == entry.name) return Fail("a name occurs twice");
            }
            if (!Item(depth, &entry.value)) return false;
            record->entries.push_back(std::move(entry));
        }
        return true;
    }
    bool Item(int depth, Value* v) {
        std::uint8_t type;
        if (!U8(&type)) return false;
        // Any byte is cast; one that matches no case reaches the "unknown type" failure after the
        // switch.
        v->type = static_cast<Type>(type);
        switch (v->type) {
        case Type::kBool: {
            std::uint8_t b;
            if (!U8(&b)) return false;
            // Only 0 and 1 are accepted, so encoding the decoded value gives the same byte back.
            if (b > 1) return Fail("bad bool");
            v->number = b;
            return true;
        }
        case Type::kU8: {
            std::uint8_t b;
            if (!U8(&b)) return false;
            v->number = b;
            return true;
        }
        case Type::kU16: {
            std::uint16_t w;
            if (!U16(&w)) return false;
            v->number = w;
            return true;
        }
        case Type::kU32:
        case Type::kI32: return U32(&v->number);
        case Type::kString: {
            std::uint32_t n;
            if (!U32(&n)) return false;
            // Strings are capped here; buffers have no such cap, but Take bounds them by the bytes
            // left.
            if (n > kMaxStringLength) return Fail("string too long");
            return Units(n, &v->text);
        }
        case Type::kBuffer: {
            std::uint32_t n;
            const char* at;
            // Take checks n against the remaining input before assign copies it.
            if (!U32(&n) || !Take(n, &at)) return false;
            v->bytes.assign(at, n);
            return true;
        }
        // A nested record goes one level deeper; RecordBody checks the limit on entry.
        case Type::kRecord: return RecordBody(depth + 1, &v->record);
        case Type::kArray: {
            // Arrays check depth here, having no RecordBody of their own; an array in the top
            // record sits at depth 2.
            if (depth + 1 > kMaxDepth) return Fail("nested too deep");
            std::uint16_t count;
            if (!U16(&count)) return false;
            if (count > kMaxEntries) return Fail("too many entries");
            // resize follows the count limit, so at most kMaxEntries default values are made
            // before the items are read.
            v->items.resize(count);
            for (Value& item : v->items) {
                if (!Item(depth + 1, &item)) return false;
            }
            return true;
        }
        }
        return Fail("unknown type");
    }
    // Bytes after the top record are a failure, so a valid prefix followed by anything else is
    // refused.
    bool AtEnd() { return pos_ == in_.size() || Fail("bytes after the record"); }
    const std::string& error() const { return error_; }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
    std::string error_;
};

constexpr char kMagic[4] = {'S', 'S', 'O', '1'};

// ASCII is lower-cased and other units become '?', then the marks are matched as substrings
// anywhere: "UserPwd" becomes "userpwd" and matches "pwd", and "monkey" matches "key".
bool IsSecretName(std::u16string_view name) {
    std::string lower;
    for (char16_t c : name) lower.push_back(static_cast<char>(c < 0x80 ? std::tolower(c) : '?'));
    for (const char* mark : {"password", "pwd", "key", "ticket", "sig", "s2sc", "psc", "code",
                             "answer", "randstr", "credential", "tgt", "digest", "grant"}) {
        if (lower.find(mark) != std::string::npos) return true;
    }
    return false;
}

// Declared ahead because DescribeRecord and DescribeValue call each other.
void DescribeValue(const Value& v, bool secret, std::string* out);

void DescribeRecord(const Record& record, std::string* out) {
    out->push_back('{');
    bool first = true;
    for (const Entry& e : record.entries) {
        if (!first) out->push_back(',');
        first = false;
        out->append(ToUtf8(e.name));
        out->push_back(':');
        // Secrecy is decided by each entry's name; an array passes its entry's flag to all its
        // items, while a nested record decides anew by its own names.
        DescribeValue(e.value, IsSecretName(e.name), out);
    }
    out->push_back('}');
}

void DescribeValue(const Value& v, bool secret, std::string* out) {
    switch (v.type) {
    case Type::kBool: out->append("bool=" + std::to_string(v.number)); break;
    case Type::kU8: out->append("u8=" + std::to_string(v.number)); break;
    case Type::kU16: out->append("u16=" + std::to_string(v.number)); break;
    case Type::kU32: out->append("u32=" + std::to_string(v.number)); break;
    // The stored bits are read as signed, so I32(-1) prints as i32=-1, not 4294967295.
    case Type::kI32:
        out->append("i32=" + std::to_string(static_cast<std::int32_t>(v.number)));
        break;
    case Type::kString:
        // The length in UTF-16 units is always shown; for secret names only the text is hidden.
        out->append("string(" + std::to_string(v.text.size()) + ")");
        if (secret) {
            out->append("=***");
        } else {
            out->append("=\"" + ToUtf8(v.text) + "\"");
        }
        break;
    case Type::kBuffer:
        out->append("buffer(" + std::to_string(v.bytes.size()) + ")");
        // Buffer contents are never printed; a secret non-empty buffer only gets the =*** mark,
        // while an empty one shows as buffer(0).
        if (secret && !v.bytes.empty()) out->append("=***");
        break;
    case Type::kRecord:
        out->append("record");
        DescribeRecord(v.record, out);
        break;
    case Type::kArray:
        out->append("array[");
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) out->push_back(',');
            DescribeValue(v.items[i], secret, out);
        }
        out->push_back(']');
        break;
    }
}

}  // namespace

// ---- Record and Value ---------------------------------------------------------------------

const Value* Record::Find(std::u16string_view name) const {
    // Returns the first entry of that name; Put and Decode both keep names unique.
    for (const Entry& e : entries) {
        if (e.name == name) return &e.value;
    }
    return nullptr;
}

Value* Record::Find(std::u16string_view name) {
    for (Entry& e : entries) {
        if (e.name == name) return &e.value;
    }
    return nullptr;
}

bool Record::Put(std::u16string_view name, Value value) {
    // An empty name or one longer than kMaxNameLength is refused, matching what Reader accepts.
    if (name.empty() || name.size() > kMaxNameLength) return false;
    // This record sits at depth 1 at least, so its values may hold kMaxDepth - 1 levels.
    if (value.Depth() > kMaxDepth - 1) return false;
    // An existing name is overwritten in place, keeping its position; the entry limit applies only
    // to new names.
    if (Value* existing = Find(name)) {
        *existing = std::move(value);
        return true;
    }
    if (entries.size() >= kMaxEntries) return false;
    entries.push_back(Entry{std::u16string(name), std::move(value)});
    return true;
}

// Erases the first match only; the remaining entries keep their order.
bool Record::Remove(std::u16string_view name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->name == name) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

Value Value::Bool(bool v) {
    Value r;
    r.type = Type::kBool;
    r.number = v ? 1 : 0;
    return r;
}
Value Value::U8(std::uint8_t v) {
    Value r;
    r.type = Type::kU8;
    r.number = v;
    return r;
}
Value Value::U16(std::uint16_t v) {
    Value r;
    r.type = Type::kU16;
    r.number = v;
    return r;
}
Value Value::U32(std::uint32_t v) {
    Value r;
    r.type = Type::kU32;
    r.number = v;
    return r;
}
Value Value::I32(std::int32_t v) {
    Value r;
    r.type = Type::kI32;
    // The two's-complement bits go into the unsigned number: I32(-1) holds 0xFFFFFFFF.
    r.number = static_cast<std::uint32_t>(v);
    return r;
}
Value Value::String(std::u16string v) {
    Value r;
    r.type = Type::kString;
    r.text = std::move(v);
    return r;
}
Value Value::Buffer(std::string v) {
    Value r;
    r.type = Type::kBuffer;
    r.bytes = std::move(v);
    return r;
}
Value Value::Of(Record v) {
    Value r;
    r.type = Type::kRecord;
    r.record = std::move(v);
    return r;
}
Value Value::Array(std::vector<Value> v) {
    Value r;
    r.type = Type::kArray;
    r.items = std::move(v);
    return r;
}

// Scalars have depth 0 and an array one above its deepest item: an array of two empty records has
// depth 2.
int Value::Depth() const {
    if (type == Type::kRecord) return RecordDepth(record);
    if (type == Type::kArray) {
        int deepest = 0;
        for (const Value& item : items) deepest = std::max(deepest, item.Depth());
        return deepest + 1;
    }
    return 0;
}

// ---- typed reads --------------------------------------------------------------------------

bool GetU32(const Record& record, std::u16string_view name, std::uint32_t* out) {
    // Each typed getter fails when the name is absent or the stored type differs; a U8 value does
    // not satisfy GetU32, for example.
    const Value* v = record.Find(name);
    if (v == nullptr || v->type != Type::kU32) return false;
    *out = v->number;
    return true;
}

bool GetU8(const Record& record, std::u16string_view name, std::uint8_t* out) {
    const Value* v = record.Find(name);
    if (v == nullptr || v->type != Type::kU8) return false;
    *out = static_cast<std::uint8_t>(v->number);
    return true;
}

bool GetBool(const Record& record, std::u16string_view name, bool* out) {
    const Value* v = record.Find(name);
    if (v == nullptr || v->type != Type::kBool) return false;
    *out = v->number != 0;
    return true;
}

bool GetString(const Record& record, std::u16string_view name, std::u16string* out) {
    const Value* v = record.Find(name);
    if (v == nullptr || v->type != Type::kString) return false;
    *out = v->text;
    return true;
}

bool GetBuffer(const Record& record, std::u16string_view name, std::string* out) {
    const Value* v = record.Find(name);
    if (v == nullptr || v->type != Type::kBuffer) return false;
    *out = v->bytes;
    return true;
}

// The pointer points into `record` and is valid until that record's entries change or it is
// destroyed.
const Record* GetRecord(const Record& record, std::u16string_view name) {
    const Value* v = record.Find(name);
    return v != nullptr && v->type == Type::kRecord ? &v->record : nullptr;
}

const std::vector<Value>* GetArray(const Record& record, std::u16string_view name) {
    const Value* v = record.Find(name);
    return v != nullptr && v->type == Type::kArray ? &v->items : nullptr;
}

// ---- serialized form ----------------------------------------------------------------------

bool Encode(const Record& record, std::string* out) {
    Writer writer;
    writer.Bytes(std::string_view(kMagic, sizeof kMagic));
    writer.RecordBody(record);
    // The size limit is checked after everything is written; an oversized record leaves *out
    // unchanged.
    if (writer.out().size() > kMaxEncodedBytes) return false;
    *out = std::move(writer.out());
    return true;
}

bool Decode(std::string_view bytes, Record* out, std::string* error) {
    std::string why;
    Record record;
    // Size is checked first, so an oversized input is refused without parsing.
    if (bytes.size() > kMaxEncodedBytes) {
        why = "too large";
    } else if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        why = "not a record";
    } else {
        Reader reader(bytes.substr(sizeof kMagic));
        // The top record starts at depth 1, and parsing must consume every byte after the magic.
        if (reader.RecordBody(1, &record) && reader.AtEnd()) {
            *out = std::move(record);
            return true;
        }
        why = reader.error();
    }
    // `error` may be null; the reason is then dropped.
    if (error != nullptr) *error = why;
    return false;
}

std::string FrameHeader(std::uint32_t length) {
    // Four-byte little-endian length: 0x01020304 becomes the bytes 04 03 02 01.
    return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
            static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24)};
}

bool FrameBodyLength(const unsigned char (&header)[kFrameHeaderBytes], std::uint32_t* length) {
    // The last byte is widened to unsigned before its shift, so a high byte of 0x80 or more does
    // not reach the sign bit of int.
    const std::uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    *length = n;
    return n <= kMaxEncodedBytes;
}

std::string Describe(const Record& record) {
    std::string out;
    DescribeRecord(record, &out);
    return out;
}

// ---- UTF-8 --------------------------------------------------------------------------------

std::string ToUtf8(std::u16string_view text) {
    // Units that cannot be converted are substituted; when the conversion yields no value, an
    // empty string is returned.
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or("");
}

std::u16string FromUtf8(std::string_view text) {
    return plat::Utf8ToUtf16(text, plat::ConvertMode::kSubstitute).value_or(u"");
}

}  // namespace sso

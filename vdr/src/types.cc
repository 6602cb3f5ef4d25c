// The built-in type table.
#include "vdr/types.h"

#include <cstring>

#include "vdr/errors.h"

namespace {

// Must equal the number of rows below, 39. A row's position is the type index stored in entries
// and returned by VdrGetTypeIndexByName. Several rows are aliases sharing one code, such as
// "tinyint", "int8" and "char" with kVdrTypeInt8, yet each row keeps its own prefixes.
constexpr int kTypeCount = 39;
// The longest prefix SetPrefix accepts, not counting the NUL, so it copies at most 32 bytes into a
// row.
constexpr int kPrefixMax = 31;

// Prefixes are writable (VdrSetTypePrefix); the rest of a row never changes.
VdrTypeInfo g_types[kTypeCount] = {
    {"union", "union", "", "st", "ast", kVdrTypeUnion, 0, 0},
    {"struct", "struct", "", "st", "ast", kVdrTypeStruct, 0, 0},
    {"tinyint", "int8_t", "TINYINT", "ch", "sz", kVdrTypeInt8, 1, 0},
    {"tinyuint", "uint8_t", "TINYINT UNSIGNED", "b", "sz", kVdrTypeUInt8, 1, 0},
    {"smallint", "int16_t", "SMALLINT", "n", "", kVdrTypeInt16, 2, 1},
    {"smalluint", "uint16_t", "SMALLINT UNSIGNED", "w", "", kVdrTypeUInt16, 2, 1},
    {"int", "int32_t", "INT", "i", "", kVdrTypeInt32, 4, 1},
    {"uint", "uint32_t", "INT UNSIGNED", "dw", "", kVdrTypeUInt32, 4, 1},
    {"bigint", "int64_t", "BIGINT", "ll", "", kVdrTypeInt64, 8, 1},
    {"biguint", "uint64_t", "BIGINT UNSIGNED", "ull", "", kVdrTypeUInt64, 8, 1},
    {"int8", "int8_t", "TINYINT", "ch", "sz", kVdrTypeInt8, 1, 0},
    {"uint8", "uint8_t", "TINYINT UNSIGNED", "b", "sz", kVdrTypeUInt8, 1, 0},
    {"int16", "int16_t", "SMALLINT", "n", "", kVdrTypeInt16, 2, 1},
    {"uint16", "uint16_t", "SMALLINT UNSIGNED", "w", "", kVdrTypeUInt16, 2, 1},
    {"int32", "int32_t", "INT", "i", "", kVdrTypeInt32, 4, 1},
    {"uint32", "uint32_t", "INT UNSIGNED", "dw", "", kVdrTypeUInt32, 4, 1},
    {"int64", "int64_t", "BIGINT", "ll", "", kVdrTypeInt64, 8, 1},
    {"uint64", "uint64_t", "BIGINT UNSIGNED", "ull", "", kVdrTypeUInt64, 8, 1},
    {"float", "float", "FLOAT", "f", "", kVdrTypeFloat, 4, 1},
    {"double", "double", "DOUBLE", "d", "", kVdrTypeDouble, 8, 1},
    {"decimal", "float", "FLOAT", "f", "", kVdrTypeFloat, 4, 1},
    {"date", "vdr_date_t", "DATE", "t", "", kVdrTypeDate, 4, 1},
    {"time", "vdr_time_t", "TIME", "t", "", kVdrTypeTime, 4, 1},
    {"datetime", "vdr_datetime_t", "DATETIME", "t", "", kVdrTypeDateTime, 8, 1},
    {"string", "char", "VARCHAR", "sz", "asz", kVdrTypeString, 1, 0},
    {"byte", "uint8_t", "TINYINT UNSIGNED", "b", "sz", kVdrTypeUInt8, 1, 0},
    {"ip", "vdr_ip_t", "INT UNSIGNED", "ul", "", kVdrTypeIp, 4, 1},
    {"wchar", "vdr_wchar_t", "SMALLINT UNSIGNED", "w", "", kVdrTypeWChar, 2, 1},
    {"wstring", "vdr_wchar_t", "VARCHAR", "sz", "asz", kVdrTypeWString, 2, 0},
    {"void", "void", "VOID", "", "", kVdrTypeVoid, 1, 0},
    {"char", "char", "TINYINT", "ch", "sz", kVdrTypeInt8, 1, 0},
    {"uchar", "unsigned char", "TINYINT UNSIGNED", "b", "sz", kVdrTypeUInt8, 1, 0},
    {"short", "int16_t", "SMALLINT", "n", "", kVdrTypeInt16, 2, 1},
    {"ushort", "uint16_t", "SMALLINT UNSIGNED", "w", "", kVdrTypeUInt16, 2, 1},
    {"long", "int32_t", "INT", "l", "", kVdrTypeLong, 4, 1},
    {"ulong", "uint32_t", "INT UNSIGNED", "ul", "", kVdrTypeULong, 4, 1},
    {"longlong", "int64_t", "BIGINT", "ll", "", kVdrTypeInt64, 8, 1},
    {"ulonglong", "uint64_t", "BIGINT UNSIGNED", "ull", "", kVdrTypeUInt64, 8, 1},
    {"money", "int32_t", "INT", "m", "", kVdrTypeMoney, 4, 1},
};

// GBK: "error: 类型<%s>不存在\n"
constexpr char kUnknownTypeMessage[] = "error: \xC0\xE0\xD0\xCD<%s>\xB2\xBB\xB4\xE6\xD4\xDA\n";
// GBK: "error: 指定的前缀字符串长度<%d>超过最大允许长度<%d>\n"
constexpr char kPrefixTooLongMessage[] =
    "error: \xD6\xB8\xB6\xA8\xB5\xC4\xC7\xB0\xD7\xBA\xD7\xD6\xB7\xFB\xB4\xAE\xB3\xA4\xB6\xC8<%d>"
    "\xB3\xAC\xB9\xFD\xD7\xEE\xB4\xF3\xD4\xCA\xD0\xED\xB3\xA4\xB6\xC8<%d>\n";
constexpr char kIndexOutOfRangeMessage[] = "error: a_iIndex<%d> is out of range[0 - %d]\n";

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal only if both strings end at the same point: "int" against "int8" stops at the end of "int"
// and fails the final test.
bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
    }
    return *a == *b;
}

// A null stream returns null with no message. An index outside 0 through 38 prints the range to
// the stream and returns null.
const VdrTypeInfo* RowForStream(int index, FILE* file) {
    if (file == nullptr) return nullptr;
    if (index < 0 || index >= kTypeCount) {
        std::fprintf(file, kIndexOutOfRangeMessage, index, kTypeCount - 1);
        return nullptr;
    }
    return &g_types[index];
}

// Null arguments return kVdrErrBadArgument without printing; an unknown name or an over-long
// prefix prints to the stream and returns -1. Only the named row changes, so setting "int8" leaves
// the prefix of "tinyint" as it was.
int SetPrefix(const char* type_name, const char* prefix, FILE* file, bool array) {
    if (type_name == nullptr || prefix == nullptr || file == nullptr) return kVdrErrBadArgument;
    const int index = VdrGetTypeIndexByName(type_name);
    if (index < 0) {
        std::fprintf(file, kUnknownTypeMessage, type_name);
        return -1;
    }
    const size_t length = std::strlen(prefix);
    if (length > static_cast<size_t>(kPrefixMax)) {
        // A 32-character prefix is rejected here; the message gives its length and kPrefixMax + 1.
        std::fprintf(file, kPrefixTooLongMessage, static_cast<int>(length), kPrefixMax + 1);
        return -1;
    }
    char* target = array ? g_types[index].array_prefix : g_types[index].prefix;
    // Copying length + 1 bytes takes the NUL too, so the old prefix is replaced whole.
    std::memcpy(target, prefix, length + 1);
    return 0;
}

}  // namespace

// Tests the number alone: any code from kVdrTypeUnion through kVdrTypeVoid except 4 passes,
// whether or not a table row carries it.
bool VdrIsKnownTypeCode(int32_t code) {
    return code >= kVdrTypeUnion && code <= kVdrTypeVoid && code != 4;
}

int VdrGetTypeCount() {
    return kTypeCount;
}

int VdrGetTypePrefixMax() {
    return kPrefixMax;
}

// A linear, case-insensitive scan that returns the first matching row: "INT" finds "int" at 6, and
// an unknown or null name gives -1.
int VdrGetTypeIndexByName(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kTypeCount; ++i) {
        if (EqualsIgnoringCase(name, g_types[i].name)) return i;
    }
    return -1;
}

// Silent counterpart of the stream getters below, used by validation; it prints nothing on a bad
// index.
const VdrTypeInfo* VdrGetTypeInfo(int index) {
    if (index < 0 || index >= kTypeCount) return nullptr;
    return &g_types[index];
}

// The three getters share RowForStream, so each prints only on a bad index and returns null when
// the stream is null, even for a good index.
const char* VdrGetTypeName(int index, FILE* file) {
    const VdrTypeInfo* row = RowForStream(index, file);
    return row != nullptr ? row->name : nullptr;
}

const char* VdrGetTypePrefix(int index, FILE* file) {
    const VdrTypeInfo* row = RowForStream(index, file);
    return row != nullptr ? row->prefix : nullptr;
}

const char* VdrGetTypeArrayPrefix(int index, FILE* file) {
    const VdrTypeInfo* row = RowForStream(index, file);
    return row != nullptr ? row->array_prefix : nullptr;
}

int VdrSetTypePrefix(const char* type_name, const char* prefix, FILE* file) {
    return SetPrefix(type_name, prefix, file, false);
}

int VdrSetTypeArrayPrefix(const char* type_name, const char* prefix, FILE* file) {
    return SetPrefix(type_name, prefix, file, true);
}

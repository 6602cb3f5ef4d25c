// The table of built-in data types of the data representation runtime.
//
// 39 rows in a fixed order; the row index is what an entry's type index names and
// the type code is what its type code field holds. Names are matched ignoring case
// (ASCII). Diagnostics written to a stream are 8-bit text in the GBK code page, as
// every 8-bit text of the runtime.
#pragma once

#include <cstdint>
#include <cstdio>

// Type codes (an entry's type code field). Code 4 is not used.
enum VdrTypeCode : int32_t {
    kVdrTypeUnion = 0,
    kVdrTypeStruct = 1,
    kVdrTypeInt8 = 2,
    kVdrTypeUInt8 = 3,
    kVdrTypeInt16 = 5,
    kVdrTypeUInt16 = 6,
    kVdrTypeInt32 = 7,
    kVdrTypeUInt32 = 8,
    kVdrTypeLong = 9,
    kVdrTypeULong = 10,
    kVdrTypeInt64 = 11,
    kVdrTypeUInt64 = 12,
    kVdrTypeDate = 13,
    kVdrTypeTime = 14,
    kVdrTypeDateTime = 15,
    kVdrTypeMoney = 16,
    kVdrTypeFloat = 17,
    kVdrTypeDouble = 18,
    kVdrTypeIp = 19,
    kVdrTypeWChar = 20,
    kVdrTypeString = 21,
    kVdrTypeWString = 22,
    kVdrTypeVoid = 23,
};

// One row of the type table. Rows live in program data; the prefixes are the only
// writable part (see VdrSetTypePrefix).
struct VdrTypeInfo {
    const char* name;         // "int", "smalluint", ...
    const char* native_name;  // type name used in generated declarations
    const char* sql_name;     // SQL column type
    char prefix[32];          // member-name prefix, NUL-terminated
    char array_prefix[32];    // array-name prefix, NUL-terminated
    int32_t code;             // VdrTypeCode
    int32_t size;             // unit size in bytes (0 for union and struct)
    int32_t swapped;          // 1: multi-byte scalar whose network form is byte-reversed
};

// True for the type codes an image may carry (0..23 except 4).
bool VdrIsKnownTypeCode(int32_t code);

// Number of rows: 39.
int VdrGetTypeCount();

// Longest prefix a row holds, in characters: 31.
int VdrGetTypePrefixMax();

// Index of the first row whose name equals |name| ignoring ASCII case, or -1 (also
// for a null name).
int VdrGetTypeIndexByName(const char* name);

// The row at |index|, or null when |index| lies outside 0..38. The pointer stays
// valid for the life of the program.
const VdrTypeInfo* VdrGetTypeInfo(int index);

// Name, member prefix or array prefix of row |index|. For an index outside 0..38
// the message "error: a_iIndex<%d> is out of range[0 - %d]\n" (index, 38) is
// written to |file| and the result is null. A null |file| gives null and no
// message, whatever the index.
const char* VdrGetTypeName(int index, FILE* file);
const char* VdrGetTypePrefix(int index, FILE* file);
const char* VdrGetTypeArrayPrefix(int index, FILE* file);

// Replaces the member prefix (or array prefix) of the row named |type_name|.
// Returns 0 on success. An unknown type name writes "error: 类型<%s>不存在\n" to
// |file| and returns -1; a prefix of 32 characters or more writes
// "error: 指定的前缀字符串长度<%d>超过最大允许长度<%d>\n" (its length, 32) and
// returns -1. Any null argument gives kVdrErrBadArgument and writes nothing.
// Not thread-safe: the prefixes are shared program data, and a pointer returned by
// VdrGetTypePrefix sees the change. Set prefixes before other threads read them.
int VdrSetTypePrefix(const char* type_name, const char* prefix, FILE* file);
int VdrSetTypeArrayPrefix(const char* type_name, const char* prefix, FILE* file);

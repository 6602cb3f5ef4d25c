// The built-in type table.
#include "vdr/types.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vdr/errors.h"

namespace {

// Everything written to a stream by one call.
class Capture {
public:
    // open_memstream gives a FILE* that writes into a heap buffer it grows itself, and it reports
    // that buffer through buffer_ and size_.
    Capture() : file_(open_memstream(&buffer_, &size_)) {}
    // The stream is closed before the buffer is freed, because the stream keeps writing into
    // buffer_ until fclose. The caller owns the buffer afterwards.
    ~Capture() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buffer_);
    }
    FILE* file() { return file_; }
    // fflush updates buffer_ and size_ to cover everything written so far; without it Text could
    // return stale or partial output.
    std::string Text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    // buffer_ and size_ are declared before file_, so their initializers run before open_memstream
    // gets their addresses. If the order were swapped, those initializers would overwrite what the
    // stream recorded.
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// Converts a UTF-8 literal to GBK with iconv, so an expected message can be compared byte for byte
// with GBK text written by the library.
std::string Gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string in = utf8;
    // GBK needs at most two bytes for a character that takes at least one byte in UTF-8, so twice
    // the input size is always enough room.
    std::string out(in.size() * 2, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t src_left = in.size();
    size_t dst_left = out.size();
    // iconv moves src and dst forward and lowers src_left and dst_left by the bytes it consumed
    // and produced.
    iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    // Trims the unused tail: whatever is left in dst_left was never written.
    out.resize(out.size() - dst_left);
    return out;
}

// Spot-checks 15 of the 39 rows (indices 0 to 38) against every column. The prefix maximum of 31
// matches SetPrefixes, where a 31-character prefix is accepted and 32 is refused.
TEST(TypeTable, Rows) {
    EXPECT_EQ(VdrGetTypeCount(), 39);
    EXPECT_EQ(VdrGetTypePrefixMax(), 31);
    const struct {
        int index;
        const char* name;
        const char* native;
        const char* sql;
        const char* prefix;
        const char* array_prefix;
        int32_t code;
        int32_t size;
        int32_t swapped;
    } rows[] = {
        {0, "union", "union", "", "st", "ast", 0, 0, 0},
        {1, "struct", "struct", "", "st", "ast", 1, 0, 0},
        {3, "tinyuint", "uint8_t", "TINYINT UNSIGNED", "b", "sz", 3, 1, 0},
        {5, "smalluint", "uint16_t", "SMALLINT UNSIGNED", "w", "", 6, 2, 1},
        {6, "int", "int32_t", "INT", "i", "", 7, 4, 1},
        {9, "biguint", "uint64_t", "BIGINT UNSIGNED", "ull", "", 12, 8, 1},
        {20, "decimal", "float", "FLOAT", "f", "", 17, 4, 1},
        {23, "datetime", "vdr_datetime_t", "DATETIME", "t", "", 15, 8, 1},
        {24, "string", "char", "VARCHAR", "sz", "asz", 21, 1, 0},
        {26, "ip", "vdr_ip_t", "INT UNSIGNED", "ul", "", 19, 4, 1},
        {28, "wstring", "vdr_wchar_t", "VARCHAR", "sz", "asz", 22, 2, 0},
        {29, "void", "void", "VOID", "", "", 23, 1, 0},
        {34, "long", "int32_t", "INT", "l", "", 9, 4, 1},
        {35, "ulong", "uint32_t", "INT UNSIGNED", "ul", "", 10, 4, 1},
        {38, "money", "int32_t", "INT", "m", "", 16, 4, 1},
    };
    // SCOPED_TRACE tags each failure with the row's name. The last check requires the name lookup
    // to lead back to the same index, so each listed name must not also appear on an earlier row.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const VdrTypeInfo* info = VdrGetTypeInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, r.name);
        EXPECT_STREQ(info->native_name, r.native);
        EXPECT_STREQ(info->sql_name, r.sql);
        EXPECT_STREQ(info->prefix, r.prefix);
        EXPECT_STREQ(info->array_prefix, r.array_prefix);
        EXPECT_EQ(info->code, r.code);
        EXPECT_EQ(info->size, r.size);
        EXPECT_EQ(info->swapped, r.swapped);
        EXPECT_EQ(VdrGetTypeIndexByName(r.name), r.index);
    }
}

// Every row's code must be known. A row counts as scalar when its code is above kVdrTypeStruct and
// it is neither string nor wstring, and swapped must be 1 exactly for scalars wider than one byte.
// From the rows above: int (size 4) gives 1, tinyuint (size 1) gives 0, string is excluded and
// gives 0, and void (size 1) gives 0.
TEST(TypeTable, EveryRowHasAKnownCodeAndMultiByteScalarsAreSwapped) {
    for (int i = 0; i < VdrGetTypeCount(); ++i) {
        const VdrTypeInfo* info = VdrGetTypeInfo(i);
        EXPECT_TRUE(VdrIsKnownTypeCode(info->code)) << info->name;
        const bool scalar = info->code != kVdrTypeString && info->code != kVdrTypeWString &&
                            info->code > kVdrTypeStruct;
        EXPECT_EQ(info->swapped, scalar && info->size > 1 ? 1 : 0) << info->name;
    }
    // 4 and 24 are unknown codes that sit next to known ones (3 and 23 in the table above); -1 and
    // 100 lie outside the range.
    for (int32_t code : {-1, 4, 24, 100}) EXPECT_FALSE(VdrIsKnownTypeCode(code)) << code;
    // Valid indices run from 0 to count minus one, so -1 and 39 both give null.
    EXPECT_EQ(VdrGetTypeInfo(-1), nullptr);
    EXPECT_EQ(VdrGetTypeInfo(39), nullptr);
}

// Matching ignores case but must cover the whole string: "in" (a prefix of a name) and "int "
// (trailing space) both fail. The empty string and null give -1.
TEST(TypeTable, NamesMatchIgnoringCaseFirstRowWins) {
    const struct {
        const char* name;
        int index;
    } cases[] = {{"INT", 6},   {"SmallUint", 5}, {"int8", 10}, {"char", 30},
                 {"Byte", 25}, {"in", -1},       {"int ", -1}, {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(VdrGetTypeIndexByName(c.name), c.index) << c.name;
    EXPECT_EQ(VdrGetTypeIndexByName(nullptr), -1);
}

TEST(TypeTable, NamesAndPrefixesByIndex) {
    Capture out;
    // Index 6 gives the name "int" and index 7 the prefix "dw". A lookup that succeeds writes
    // nothing to the stream.
    EXPECT_STREQ(VdrGetTypeName(6, out.file()), "int");
    EXPECT_STREQ(VdrGetTypePrefix(7, out.file()), "dw");
    EXPECT_STREQ(VdrGetTypeArrayPrefix(24, out.file()), "asz");
    EXPECT_EQ(out.Text(), "");
}

// An out-of-range index makes each getter return null and write one line naming the valid range 0
// to 38. Three getters are called, so the message appears three times.
TEST(TypeTable, OutOfRangeIndexWritesAMessage) {
    const struct {
        int index;
        const char* message;
    } cases[] = {{39, "error: a_iIndex<39> is out of range[0 - 38]\n"},
                 {-1, "error: a_iIndex<-1> is out of range[0 - 38]\n"}};
    for (const auto& c : cases) {
        Capture out;
        EXPECT_EQ(VdrGetTypeName(c.index, out.file()), nullptr);
        EXPECT_EQ(VdrGetTypePrefix(c.index, out.file()), nullptr);
        EXPECT_EQ(VdrGetTypeArrayPrefix(c.index, out.file()), nullptr);
        EXPECT_EQ(out.Text(), std::string(c.message) + c.message + c.message);
    }
    // With a null stream the getter returns null even for the valid index 6, so callers must
    // always pass a stream.
    EXPECT_EQ(VdrGetTypeName(39, nullptr), nullptr);
    EXPECT_EQ(VdrGetTypeName(6, nullptr), nullptr);
}

// The type is found by name without regard to case ("Int" finds row 6), and only that row changes.
// A prefix of 31 characters, the reported maximum, is accepted.
TEST(TypeTable, SetPrefixes) {
    Capture out;
    EXPECT_EQ(VdrSetTypePrefix("Int", "n32", out.file()), 0);
    EXPECT_STREQ(VdrGetTypeInfo(6)->prefix, "n32");
    EXPECT_STREQ(VdrGetTypeInfo(14)->prefix, "i");  // "int32" is another row
    const std::string longest(31, 'p');
    EXPECT_EQ(VdrSetTypeArrayPrefix("string", longest.c_str(), out.file()), 0);
    EXPECT_EQ(VdrGetTypeInfo(24)->array_prefix, longest);
    EXPECT_EQ(out.Text(), "");

    // The type table is process-wide state shared by every test in this binary. Putting back "i"
    // and "asz" keeps Rows and NamesAndPrefixesByIndex correct whatever order the tests run in.
    EXPECT_EQ(VdrSetTypePrefix("int", "i", out.file()), 0);
    EXPECT_EQ(VdrSetTypeArrayPrefix("string", "asz", out.file()), 0);
}

// An unknown name or a prefix that is too long returns -1 and writes a message. A refused set
// leaves the old value in place, so int's array prefix stays "".
TEST(TypeTable, SetPrefixRefusals) {
    {
        Capture out;
        EXPECT_EQ(VdrSetTypePrefix("integer", "x", out.file()), -1);
        // The library writes this message in GBK, so the UTF-8 literal is converted before the
        // bytes are compared.
        EXPECT_EQ(out.Text(), Gbk("error: 类型<integer>不存在\n"));
    }
    {
        Capture out;
        const std::string too_long(32, 'q');
        EXPECT_EQ(VdrSetTypeArrayPrefix("int", too_long.c_str(), out.file()), -1);
        EXPECT_EQ(out.Text(), Gbk("error: 指定的前缀字符串长度<32>超过最大允许长度<32>\n"));
        EXPECT_STREQ(VdrGetTypeInfo(6)->array_prefix, "");
    }
    Capture out;
    // A null name, null prefix or null stream returns kVdrErrBadArgument and writes nothing.
    EXPECT_EQ(VdrSetTypePrefix(nullptr, "x", out.file()), kVdrErrBadArgument);
    EXPECT_EQ(VdrSetTypePrefix("int", nullptr, out.file()), kVdrErrBadArgument);
    EXPECT_EQ(VdrSetTypeArrayPrefix("int", "x", nullptr), kVdrErrBadArgument);
    EXPECT_EQ(out.Text(), "");
}

}  // namespace

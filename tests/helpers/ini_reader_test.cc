// The ini reader helper: values, defaults, case-insensitive names, encodings (UTF-16LE with
// a byte-order mark, GBK), names relative to the executable's directory, and cuts.

#include "framework/ini_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "temp_client_test.h"

namespace {

using kdrm_test::TempClientTest;

// UTF-16LE bytes of `text`, after a byte-order mark.
std::string Utf16LeWithBom(std::u16string_view text) {
    // The byte-order mark comes first, then each code unit is written low byte first, so U+6D4B
    // becomes the bytes 0x4B then 0x6D.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// Fixture that writes two ini files below C:\client\config before each test: prompt.ini in GBK and
// Service.ini in UTF-16LE. Every test here reads from these.
class IniReader : public TempClientTest {
protected:
    void SetUp() override {
        // The base setup runs before any file is written, so both files land in this test's
        // temporary client directory.
        TempClientTest::SetUp();
        // GBK, the default ANSI code page: "中文提示" and "错误".
        WriteHost("client/config/prompt.ini",
                  "[1001]\r\ntext=\xD6\xD0\xCE\xC4\xCC\xE1\xCA\xBE\r\n"
                  "[1002]\r\nText = \xB4\xED\xCE\xF3 \r\n"
                  "[1003]\r\ntext=\r\n"
                  "[Numbers]\r\nport=8080\r\nneg=-5\r\nhex=0x10\r\nempty=\r\nword=abc\r\n");
        WriteHost("client/config/Service.ini",
                  Utf16LeWithBom(u"[TestServer]\r\nip=10.0.0.\u0031\r\n"
                                 u"name=\u6d4b\u8bd5\u670d\r\n"));
    }

    using Out = std::array<char16_t, 520>;
    // Fills all 520 units with '#' and writes no terminator. A call that writes nothing therefore
    // leaves out[0] as '#'.
    static Out Fresh() {
        Out out;
        out.fill(u'#');
        return out;
    }
};

// Each row is one GetIniString call with a 520-unit buffer. It returns 1 with the value converted
// to UTF-16. It returns 0 with the buffer emptied when the value is empty, the key or section is
// missing, or the file is absent.
TEST_F(IniReader, ValuesDefaultsAndNames) {
    struct Row {
        const char16_t* file;
        const char16_t* section;
        const char16_t* key;
        int result;
        const char16_t* after;
    };
    const Row rows[] = {
        {u"config\\prompt.ini", u"1001", u"text", 1, u"\u4e2d\u6587\u63d0\u793a"},
        {u"config\\prompt.ini", u"1002", u"TEXT", 1, u"\u9519\u8bef"},  // any case, trimmed
        {u"CONFIG\\PROMPT.INI", u"1001", u"Text", 1, u"\u4e2d\u6587\u63d0\u793a"},
        {u"C:\\client\\config\\prompt.ini", u"1001", u"text", 1, u"\u4e2d\u6587\u63d0\u793a"},
        {u"config\\prompt.ini", u"1003", u"text", 0, u""},  // empty value
        {u"config\\prompt.ini", u"1001", u"missing", 0, u""},
        {u"config\\prompt.ini", u"9999", u"text", 0, u""},
        {u"config\\nothere.ini", u"1001", u"text", 0, u""},
        {u"config\\Service.ini", u"testserver", u"IP", 1, u"10.0.0.1"},  // UTF-16LE
        {u"config\\Service.ini", u"TestServer", u"name", 1, u"\u6d4b\u8bd5\u670d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        Out out = Fresh();
        EXPECT_EQ(GetIniString(row.file, row.section, row.key, out.data(), 520), row.result);
        // Building a u16string here also shows a terminator was written, because Fresh leaves
        // none.
        EXPECT_EQ(std::u16string(out.data()), row.after);
    }
}

// The current directory is moved to one holding its own prompt.ini with another value. The
// relative name must still resolve under C:\client\config.
TEST_F(IniReader, RelativeToTheExecutablesDirectoryOnly) {
    // A prompt file in the current directory is never the one read.
    WriteHost("elsewhere/config/prompt.ini", "[1001]\r\ntext=wrong\r\n");
    ASSERT_EQ(chdir(Host("elsewhere").c_str()), 0);
    Out out = Fresh();
    EXPECT_EQ(GetIniString(u"config\\prompt.ini", u"1001", u"text", out.data(), 520), 1);
    EXPECT_EQ(std::u16string(out.data()), u"\u4e2d\u6587\u63d0\u793a");
}

TEST_F(IniReader, CutsAndRefusals) {
    // The 600-unit value is longer than the 520-unit buffer. The read still returns 1, with the
    // first 519 units and a terminator in the last slot.
    WriteHost("client/long.ini", "[s]\r\nk=" + std::string(600, 'v') + "\r\n");
    Out out = Fresh();
    EXPECT_EQ(GetIniString(u"long.ini", u"s", u"k", out.data(), 520), 1);
    EXPECT_EQ(std::u16string(out.data()), std::u16string(519, u'v'));

    // Refused: out untouched.
    const std::u16string longName = std::u16string(250, u'n') + u".ini";  // joined > 259
    struct Row {
        const char16_t* file;
        const char16_t* section;
        const char16_t* key;
        bool nullOut;
        int size;
    };
    // A zero or negative size, a null out buffer, any null name, or an over-long joined name each
    // return 0, and out[0] stays '#'.
    const Row rows[] = {
        {u"long.ini", u"s", u"k", false, 0},
        {u"long.ini", u"s", u"k", false, -1},
        {u"long.ini", u"s", u"k", true, 520},
        {nullptr, u"s", u"k", false, 520},
        {u"long.ini", nullptr, u"k", false, 520},
        {u"long.ini", u"s", nullptr, false, 520},
        {longName.c_str(), u"s", u"k", false, 520},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        Out fresh = Fresh();
        EXPECT_EQ(GetIniString(row.file, row.section, row.key, row.nullOut ? nullptr : fresh.data(),
                               row.size),
                  0);
        EXPECT_EQ(fresh[0], u'#');
    }
}

// Decimal, negative and 0x-prefixed values all parse, and letters alone give 1 with 0. An empty or
// missing value returns 0 and leaves value at 77.
TEST_F(IniReader, Integers) {
    struct Row {
        const char16_t* key;
        int result;
        int value;  // 77: unchanged
    };
    const Row rows[] = {
        {u"port", 1, 8080}, {u"PORT", 1, 8080}, {u"neg", 1, -5},    {u"hex", 1, 16},
        {u"word", 1, 0},  // text without digits reads as 0 with either default
        {u"empty", 0, 77}, {u"missing", 0, 77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        int value = 77;
        EXPECT_EQ(GetIniInt(u"config\\prompt.ini", u"Numbers", row.key, &value), row.result);
        EXPECT_EQ(value, row.value);
    }
    int value = 77;
    // A missing file and a null output both return 0. value is checked after both calls to show
    // the first left it unchanged.
    EXPECT_EQ(GetIniInt(u"config\\nothere.ini", u"Numbers", u"port", &value), 0);
    EXPECT_EQ(GetIniInt(u"config\\prompt.ini", u"Numbers", u"port", nullptr), 0);
    EXPECT_EQ(value, 77);
}

// CIniHelper offers the same reads as members, so a default-constructed object on the stack serves
// directly. Here the lower-case key "ip" finds the ip entry with a 128-unit buffer.
TEST_F(IniReader, HelperObjectOnTheStack) {
    CIniHelper helper;
    Out out = Fresh();
    EXPECT_EQ(helper.GetIniString(u"config\\Service.ini", u"TestServer", u"ip", out.data(), 128),
              1);
    EXPECT_EQ(std::u16string(out.data()), u"10.0.0.1");
    int port = 0;
    EXPECT_EQ(helper.GetIniInt(u"config\\prompt.ini", u"Numbers", u"port", &port), 1);
    EXPECT_EQ(port, 8080);
    // The same object carries the string and path helpers.
    EXPECT_EQ(helper.IsPathExist(u"config\\Service.ini"), 1);
    EXPECT_EQ(helper.IsBlankText(u"  "), 1);
}

}  // namespace

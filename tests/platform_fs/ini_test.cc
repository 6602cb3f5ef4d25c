// Ini profile functions: reading semantics as a table against files in each encoding,
// in-place writes that keep every other byte, refusals, atomic replacement, bad files.
#include "plat/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs_fixture.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/file.h"

namespace fs_test {
namespace {

using plat::GetLastError;
using plat::IniEncoding;

// Turns UTF-16 text into the exact bytes of a file in the given encoding: ANSI through
// plat::Utf16ToAnsi with no mark, UTF-8 behind the EF BB BF mark, UTF-16LE behind FF FE. A failed
// conversion is recorded as a test failure by EXPECT_TRUE, which does not stop the function.
std::string Encode(std::u16string_view text, IniEncoding encoding) {
    switch (encoding) {
        case IniEncoding::kAnsi: {
            auto r = plat::Utf16ToAnsi(text);
            EXPECT_TRUE(r.ok());
            return r.value();
        }
        case IniEncoding::kUtf8Bom: {
            auto r = plat::Utf16ToUtf8(text);
            EXPECT_TRUE(r.ok());
            return "\xEF\xBB\xBF" + r.value();
        }
        case IniEncoding::kUtf16LeBom: {
            std::string out = "\xFF\xFE";
            for (char16_t c : text) {
                // Each unit is written low byte first, so u'[' (0x005B) becomes the bytes 5B 00,
                // as in the raw UTF-16 files further down.
                out.push_back(static_cast<char>(c & 0xFF));
                out.push_back(static_cast<char>(c >> 8));
            }
            return out;
        }
    }
    // Reached only by a value outside the three handled enumerators; it gives an empty file.
    return {};
}

// Label for SCOPED_TRACE; any value that is neither ANSI nor UTF-8 is reported as UTF-16LE.
const char* Name(IniEncoding e) {
    return e == IniEncoding::kAnsi ? "ANSI" : e == IniEncoding::kUtf8Bom ? "UTF-8" : "UTF-16LE";
}

// Every table-driven test below repeats its cases once per entry here, rewriting the same file
// each time.
constexpr IniEncoding kEncodings[] = {IniEncoding::kAnsi, IniEncoding::kUtf8Bom,
                                      IniEncoding::kUtf16LeBom};

// Shared sample: CRLF lines with one bare LF (after "k=v") and one bare CR (after "[main]"), a key
// before any section, a second [main] that differs from [Main] only in case, text after a closing
// bracket, and a last line with no break.
const char16_t kSample[] =
    u"; leading comment\r\n"
    u"orphan=before any section\r\n"
    u"[Main]\r\n"
    u"  Name  =  Value with  inner  blanks  \r\n"
    u"Quoted=\"  spaced  \"\r\n"
    u"Single='x'\r\n"
    u"Mismatch=\"abc'\r\n"
    u"Lone=\"\r\n"
    u"Empty=\r\n"
    u"Bare\r\n"
    u"Eq=a=b=c\r\n"
    u";Commented=1\r\n"
    u"Chinese=中文值\r\n"
    u"Dup=first\r\n"
    u"DUP=second\r\n"
    u"\tTabbed\t=\ttab\t\r\n"
    u"\r\n"
    u"[ Spaced Section ] trailing text\r\n"
    u"k=v\n"
    u"[main]\r"
    u"Name=shadowed\r\n"
    u"Only=in second\r\n"
    u"[Empty Section]\r\n"
    u"[数据]\r\n"
    u"键=值\r\n"
    u"[Numbers]\r\n"
    u"dec=42\r\n"
    u"neg= -7\r\n"
    u"hex=0x1A\r\n"
    u"oct=0o17\r\n"
    u"bin=0b101\r\n"
    u"junk=12abc\r\n"
    u"word=abc\r\n"
    u"blank=   \r\n"
    u"quoted=\"5\"\r\n"
    u"big=4294967297\r\n"
    u"plus=+8\r\n"
    u"last=no line break";

// Adds WriteIni, which encodes the text and hands the bytes to WriteHost from the fixture's base.
class FsIniTest : public FsTest {
protected:
    void WriteIni(std::string_view rel, std::u16string_view text, IniEncoding e) {
        WriteHost(rel, Encode(text, e));
    }
};

TEST_F(FsIniTest, ReadsValuesInEveryEncoding) {
    // size is the buffer size in units passed in, result the count the call must return, and text
    // what the buffer must hold up to its first 0.
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* def;
        uint32_t size;
        uint32_t result;
        const char16_t* text;
    } cases[] = {
        {u"main", u"NAME", u"d", 64, 25, u"Value with  inner  blanks"},
        {u"MAIN", u"quoted", u"d", 64, 10, u"  spaced  "},
        {u"Main", u"single", u"d", 64, 1, u"x"},
        {u"Main", u"mismatch", u"d", 64, 5, u"\"abc'"},
        {u"Main", u"lone", u"d", 64, 1, u"\""},
        {u"Main", u"empty", u"d", 64, 0, u""},
        {u"Main", u"bare", u"d", 64, 0, u""},
        {u"Main", u"eq", u"d", 64, 5, u"a=b=c"},
        {u"Main", u";Commented", u"d", 64, 1, u"d"},
        {u"Main", u"chinese", u"d", 64, 3, u"中文值"},
        {u"Main", u"dup", u"d", 64, 5, u"first"},
        {u"Main", u"tabbed", u"d", 64, 3, u"tab"},
        {u"Main", u" Name ", u"d", 64, 25, u"Value with  inner  blanks"},
        {u"spaced section", u"K", u"d", 64, 1, u"v"},
        {u"  Spaced Section\t", u"k", u"d", 64, 1, u"v"},
        {u"main", u"only", u"d", 64, 1, u"d"},  // the second [main] is never read
        {u"数据", u"键", u"d", 64, 1, u"值"},
        {u"Numbers", u"last", u"d", 64, 13, u"no line break"},
        {u"", u"orphan", u"d", 64, 1, u"d"},
        // Defaults: trailing spaces go, leading ones stay, null is "".
        {u"nosection", u"k", u"def   ", 64, 3, u"def"},
        {u"Main", u"nokey", u" lead ", 64, 5, u" lead"},
        {u"Main", u"nokey", nullptr, 64, 0, u""},
        // Cut to the buffer.
        {u"main", u"name", u"d", 6, 5, u"Value"},
        {u"main", u"name", u"d", 1, 0, u""},
        {u"nosection", u"k", u"default", 4, 3, u"def"},
    };
    // The cases show that section and key names match without regard to case or outer blanks, that
    // blanks around values go and inner ones stay, that one pair of matching quotes is removed,
    // that a value is split at its first '=', and that the first of two duplicates wins.
    for (IniEncoding e : kEncodings) {
        SCOPED_TRACE(Name(e));
        WriteIni("client/sample.ini", kSample, e);
        for (const Case& c : cases) {
            char16_t buf[80];
            // Filling with '#' makes any unit written past the buffer size visible.
            std::fill(std::begin(buf), std::end(buf), u'#');
            uint32_t n =
                plat::GetPrivateProfileString(c.section, c.key, c.def, buf, c.size, u"sample.ini");
            EXPECT_EQ(n, c.result) << "key size " << std::u16string(c.key).size();
            EXPECT_EQ(std::u16string(buf), c.text);
            // buf[c.size] is the unit just past the buffer; for size 64 it still lies inside the
            // 80-unit array.
            EXPECT_EQ(buf[c.size], u'#');  // nothing written past the buffer
        }
        char16_t buf[8];
        // Last error is cleared only once, so the second call must itself set success rather than
        // keep an earlier value.
        plat::SetLastError(0);
        plat::GetPrivateProfileString(u"Main", u"nokey", u"d", buf, 8, u"sample.ini");
        // A key missing from a file that exists still reports ERROR_FILE_NOT_FOUND, while the
        // default is returned.
        EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);
        plat::GetPrivateProfileString(u"Main", u"single", u"d", buf, 8, u"sample.ini");
        EXPECT_EQ(GetLastError(), plat::ERROR_SUCCESS);
    }
    char16_t buf[8];
    plat::SetLastError(0);
    // A missing file returns the one-unit default "d" and reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(plat::GetPrivateProfileString(u"Main", u"k", u"d", buf, 8, u"none.ini"), 1u);
    EXPECT_EQ(GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

// The returned count leaves out only the final 0, so n + 1 units take the whole list: 45 returned
// for the section names gives their 46 units.
std::u16string AsList(const char16_t* buf, uint32_t n) {
    return std::u16string(buf, n + 1);
}

// The double-null list of `names`.
std::u16string List(std::initializer_list<std::u16string_view> names) {
    std::u16string out;
    for (std::u16string_view n : names) {
        out += n;
        out += u'\0';
    }
    // The extra 0 ends the list; an empty list is this single 0.
    out += u'\0';
    return out;
}

TEST_F(FsIniTest, ListsAreDoubleNullTerminated) {
    for (IniEncoding e : kEncodings) {
        SCOPED_TRACE(Name(e));
        WriteIni("client/sample.ini", kSample, e);
        char16_t buf[256];
        // Null section and null key return the section names: Main (5 with its 0) + Spaced Section
        // (15) + Empty Section (14) + 数据 (3) + Numbers (8) = 45 units, the final 0 not counted.
        uint32_t n = plat::GetPrivateProfileString(nullptr, nullptr, u"x", buf, 256, u"sample.ini");
        const std::u16string sections =
            List({u"Main", u"Spaced Section", u"Empty Section", u"数据", u"Numbers"});
        EXPECT_EQ(AsList(buf, n), sections);
        EXPECT_EQ(n, 45u);
        n = plat::GetPrivateProfileSectionNames(buf, 256, u"sample.ini");
        EXPECT_EQ(AsList(buf, n), sections);

        // Key names come from the first [Main] in file order and spelling; DUP is dropped as a
        // duplicate of Dup, the commented key is absent and the bare key is listed.
        n = plat::GetPrivateProfileString(u"MAIN", nullptr, u"x", buf, 256, u"sample.ini");
        EXPECT_EQ(AsList(buf, n), List({u"Name", u"Quoted", u"Single", u"Mismatch", u"Lone",
                                        u"Empty", u"Bare", u"Eq", u"Chinese", u"Dup", u"Tabbed"}));

        // A section without keys, or none at all, gives the default.
        n = plat::GetPrivateProfileString(u"Empty Section", nullptr, u"dflt", buf, 256,
                                          u"sample.ini");
        // A section with no keys does not give an empty list but the default, counted as 4 units.
        EXPECT_EQ(n, 4u);
        EXPECT_EQ(std::u16string(buf), u"dflt");

        // A list that does not fit is cut inside its last name and still ends in two 0s.
        std::fill(std::begin(buf), std::end(buf), u'#');
        // With 10 units, "Main" and its 0 take 5, "Spa" fills up to size - 2, and two 0s end it: 8
        // is returned and unit 10 stays '#'.
        n = plat::GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 10, u"sample.ini");
        EXPECT_EQ(n, 8u);
        EXPECT_EQ(std::u16string(buf, 11), std::u16string(u"Main\0Spa\0\0#", 11));
        // With 2 units nothing fits, so both units are 0 and 0 is returned.
        n = plat::GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 2, u"sample.ini");
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(buf[1], 0);
        // Exactly fitting.
        n = plat::GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 46, u"sample.ini");
        EXPECT_EQ(n, 45u);
        EXPECT_EQ(AsList(buf, n), sections);
        // One unit short, the list is cut inside its last name: "Number" plus two 0s fills all 45
        // units and 43, which is size - 2, is returned.
        n = plat::GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 45, u"sample.ini");
        EXPECT_EQ(n, 43u);
        EXPECT_EQ(std::u16string(buf, 45),
                  List({u"Main", u"Spaced Section", u"Empty Section", u"数据", u"Number"}));

        // The section form returns each line of the first [main] as written, outer blanks trimmed
        // around name and value but quotes kept, both Dup and DUP kept, the bare key without '=',
        // and the comment line left out.
        n = plat::GetPrivateProfileSection(u"main", buf, 256, u"sample.ini");
        EXPECT_EQ(AsList(buf, n),
                  List({u"Name=Value with  inner  blanks", u"Quoted=\"  spaced  \"", u"Single='x'",
                        u"Mismatch=\"abc'", u"Lone=\"", u"Empty=", u"Bare", u"Eq=a=b=c",
                        u"Chinese=中文值", u"Dup=first", u"DUP=second", u"Tabbed=tab"}));
        // A section that is not there gives 0 and a single 0 in the buffer.
        n = plat::GetPrivateProfileSection(u"none", buf, 256, u"sample.ini");
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(buf[0], 0);
    }
    // A missing file has no sections.
    char16_t buf[8] = {u'#', u'#'};
    // A missing file writes one 0 over the first '#' and returns 0.
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf, 8, u"none.ini"), 0u);
    EXPECT_EQ(buf[0], 0);
    // A null buffer and a zero size both return 0.
    EXPECT_EQ(plat::GetPrivateProfileString(u"s", u"k", u"d", nullptr, 8, u"none.ini"), 0u);
    EXPECT_EQ(plat::GetPrivateProfileString(u"s", u"k", u"d", buf, 0, u"none.ini"), 0u);
}

// Every list form at every buffer size around its result: a list that fits whole, one cut
// inside its last name, and one whose earlier names fill exactly size - 1 units before
// another follows. Nothing may be written past the buffer.
TEST_F(FsIniTest, ListsFitEveryBufferSize) {
    // [ab] has two keys with values and a bare key z, [c] and [defgh] are empty, and [i] has one
    // key, giving lists with names of several lengths.
    WriteIni("client/list.ini",
             u"[ab]\r\nk=1\r\nlonger=2\r\nz\r\n[c]\r\n[defgh]\r\n[i]\r\nx=y\r\n",
             IniEncoding::kAnsi);
    struct Form {
        const char* name;
        // get wraps one call on list.ini with the buffer and size under test.
        std::u16string full;  // the whole list, final 0 included
        uint32_t (*get)(char16_t* buffer, uint32_t size);
    } forms[] = {
        {"section names", List({u"ab", u"c", u"defgh", u"i"}),
         [](char16_t* b, uint32_t n) { return plat::GetPrivateProfileSectionNames(b, n, u"list.ini"); }},
        {"null section", List({u"ab", u"c", u"defgh", u"i"}),
         [](char16_t* b, uint32_t n) {
             return plat::GetPrivateProfileString(nullptr, nullptr, u"d", b, n, u"list.ini");
         }},
        {"key names", List({u"k", u"longer", u"z"}),
         [](char16_t* b, uint32_t n) {
             // "AB" matches [ab] without regard to case.
             return plat::GetPrivateProfileString(u"AB", nullptr, u"d", b, n, u"list.ini");
         }},
        {"section entries", List({u"k=1", u"longer=2", u"z"}),
         [](char16_t* b, uint32_t n) { return plat::GetPrivateProfileSection(u"ab", b, n, u"list.ini"); }},
        {"empty section", List({}),
         [](char16_t* b, uint32_t n) { return plat::GetPrivateProfileSection(u"c", b, n, u"list.ini"); }},
    };
    // Number of units past the buffer that must still hold '#' after each call.
    constexpr uint32_t kGuard = 8;
    for (const Form& form : forms) {
        const auto whole = static_cast<uint32_t>(form.full.size());  // result + 2 when it fits
        // Sizes 1 through whole + 3 cover every cut point, the exact fit and sizes with room to
        // spare.
        for (uint32_t size = 1; size <= whole + 3; ++size) {
            SCOPED_TRACE(std::string(form.name) + ", size " + std::to_string(size));
            std::vector<char16_t> buf(size + kGuard, u'#');
            const uint32_t n = form.get(buf.data(), size);
            std::u16string expected;
            uint32_t result = 0;
            // A single unit can hold only the closing 0, and 0 is returned.
            if (size == 1) {
                expected = std::u16string(1, u'\0');
            } else if (whole <= size) {
                expected = form.full;
                result = whole > 1 ? whole - 1 : 0;
                // The empty section's list is one 0, but two are expected and the result is 0.
                if (whole == 1) expected += u'\0';  // an empty list still ends in two 0s
            } else {
                // A list that does not fit keeps its first size - 2 units and gets two 0s: at size
                // 8 the section names become "ab\0c\0d\0\0" and 6 is returned.
                expected = form.full.substr(0, size - 2) + std::u16string(2, u'\0');
                result = size - 2;
            }
            EXPECT_EQ(n, result);
            // Only the expected prefix is compared; the units after it up to size are not checked.
            EXPECT_EQ(std::u16string(buf.data(), expected.size()), expected);
            // Every guard unit past the buffer must still be '#'.
            for (uint32_t i = size; i < size + kGuard; ++i) EXPECT_EQ(buf[i], u'#') << i;
        }
    }
}

TEST_F(FsIniTest, ReadsNumbers) {
    // value is the expected result read as unsigned, with 99 as the default in every call.
    struct Case {
        const char16_t* key;
        uint32_t value;
    } cases[] = {
        {u"dec", 42},   {u"neg", static_cast<uint32_t>(-7)},
        {u"hex", 26},   {u"oct", 15},
        {u"bin", 5},    {u"junk", 12},
        {u"word", 0},   {u"blank", 99},
        {u"quoted", 5}, {u"big", 1},
        {u"plus", 8},   {u"missing", 99},
    };
    // Cases show that a value of blanks counts as missing and gives the default, text with no
    // digits gives 0, parsing stops at the first non-digit (12abc gives 12), quotes around digits
    // are removed, and 4294967297 wraps modulo 2^32 to 1.
    for (IniEncoding e : kEncodings) {
        SCOPED_TRACE(Name(e));
        WriteIni("client/sample.ini", kSample, e);
        for (const Case& c : cases) {
            EXPECT_EQ(plat::GetPrivateProfileInt(u"numbers", c.key, 99, u"sample.ini"), c.value)
                << std::u16string(c.key).size();
        }
    }
    // A missing file returns the default -1, seen as 0xFFFFFFFF through the unsigned result.
    EXPECT_EQ(plat::GetPrivateProfileInt(u"numbers", u"dec", -1, u"none.ini"), 0xFFFFFFFFu);
}

// Reads keep the parsed document of a file that has not changed for a while. Every change
// is still seen: whatever keeps the name, the size or even the modification time.
TEST_F(FsIniTest, EveryChangeIsSeenWhenTheDocumentIsKept) {
    // Reads k from [S] of kept.ini, giving "none" when there is no such value.
    auto value = [] {
        char16_t buf[32];
        plat::GetPrivateProfileString(u"S", u"k", u"none", buf, 32, u"kept.ini");
        return std::u16string(buf);
    };
    // Rewritten at once, several times in a row, with the same size: the times may not move
    // between two writes, and no document may be kept for such a file.
    for (int i = 0; i < 20; ++i) {
        const std::string digit = std::to_string(i % 10);
        // Every write here has the same length, 10 bytes, so neither the name nor the size tells
        // the versions apart.
        WriteHost("client/kept.ini", "[S]\r\nk=" + digit + "\r\n");
        EXPECT_EQ(value(), u"" + plat::Utf8ToUtf16(digit).value()) << i;
    }
    // Settled: older than the two seconds in which a change might not show in its times.
    WriteHost("client/kept.ini", "[S]\r\nk=a\r\n");
    // Waits 2.1 s so that the file is past the two-second window and its document may be kept; the
    // second read may be served from the kept document.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(value(), u"a");
    EXPECT_EQ(value(), u"a");
    // The times taken here are put back after the next write, so that the modification time no
    // longer shows the change.
    struct stat before {};
    ASSERT_EQ(::stat(Host("client/kept.ini").c_str(), &before), 0);

    // In place, same size, the modification time put back: only the change time shows it.
    WriteHost("client/kept.ini", "[S]\r\nk=b\r\n");
    // utimensat sets the access and modification times to those saved; the change time still
    // moves, and only it differs.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Host("client/kept.ini").c_str(), times, 0), 0);
    EXPECT_EQ(value(), u"b");
    // Replaced by another file of the same size.
    WriteHost("client/other.ini", "[S]\r\nk=c\r\n");
    // rename puts a different file of the same size under the same name.
    ASSERT_EQ(::rename(Host("client/other.ini").c_str(), Host("client/kept.ini").c_str()), 0);
    EXPECT_EQ(value(), u"c");
    // Written through the profile functions.
    ASSERT_TRUE(plat::WritePrivateProfileString(u"S", u"k", u"d", u"kept.ini"));
    EXPECT_EQ(value(), u"d");
    // Gone.
    ASSERT_EQ(::unlink(Host("client/kept.ini").c_str()), 0);
    EXPECT_EQ(value(), u"none");
}

// The ';' after the value of x is not at the start of its line, so it stays part of the value; the
// blank lines after each section test where new lines go.
const char16_t kBase[] = u"; top\r\n[A]\r\nx = 1 ; not a comment\r\n\r\n[B]\r\ny=2\r\n\r\n";

// The cases show that a changed key is written as name=value in the file's spelling of the name
// with its blanks dropped, that a new key goes after the last key of its section and before the
// blank lines, that a new section goes at the end, that a null value deletes the key and a null
// key deletes the section with its trailing blank lines, and that deleting what is not there
// leaves the file as it was.
TEST_F(FsIniTest, WritesChangeOnlyTheirLines) {
    struct Case {
        const char16_t* base;
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        const char16_t* expected;
    } cases[] = {
        {kBase, u"a", u"X", u"new", u"; top\r\n[A]\r\nx=new\r\n\r\n[B]\r\ny=2\r\n\r\n"},
        {kBase, u"A", u"z", u"3",
         u"; top\r\n[A]\r\nx = 1 ; not a comment\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n"},
        {kBase, u"C", u"k", u" v ",
         u"; top\r\n[A]\r\nx = 1 ; not a comment\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nk= v \r\n"},
        {kBase, u"A", u"x", nullptr, u"; top\r\n[A]\r\n\r\n[B]\r\ny=2\r\n\r\n"},
        {kBase, u"b", nullptr, nullptr, u"; top\r\n[A]\r\nx = 1 ; not a comment\r\n\r\n"},
        {kBase, u"A", nullptr, u"ignored", u"; top\r\n[B]\r\ny=2\r\n\r\n"},
        {kBase, u"Missing", u"k", nullptr, kBase},
        {kBase, u"Missing", nullptr, nullptr, kBase},
        {kBase, u"A", u"x", u"中文", u"; top\r\n[A]\r\nx=中文\r\n\r\n[B]\r\ny=2\r\n\r\n"},
        // The file's own line breaks, and no break added at its end when it had none.
        {u"[A]\nx=1", u"A", u"y", u"2", u"[A]\nx=1\ny=2"},
        {u"[A]\nx=1", u"B", u"k", u"v", u"[A]\nx=1\n[B]\nk=v\n"},
        {u"[A]\rx=1\r", u"a", u"x", u"", u"[A]\rx=\r"},
        {u"[A]", u"A", u"k", u"v", u"[A]\r\nk=v"},
        // Duplicates: the first section and every copy of the key in it.
        {u"[S]\r\nk=1\r\nK=2\r\n[s]\r\nk=3\r\n", u"s", u"k", nullptr, u"[S]\r\n[s]\r\nk=3\r\n"},
        {u"[S]\r\nk=1\r\n[s]\r\nk=3\r\n[T]\r\n", u"S", nullptr, nullptr, u"[T]\r\n"},
        {u"[S]\r\nk=1\r\n[s]\r\nk=3\r\n", u"S", u"K", u"9", u"[S]\r\nk=9\r\n[s]\r\nk=3\r\n"},
        {u"", u"S", u"k", u"v", u"[S]\r\nk=v\r\n"},
        // End-of-file marks stay last: new lines go before them, and a value's own mark at
        // the end of the text gets a line break after it (else it would end the text).
        {u"[A]\r\nx=1\x1A", u"A", u"y", u"2", u"[A]\r\nx=1\r\ny=2\x1A"},
        {u"[A]\r\nx=1\r\n\x1A\x1A", u"B", u"k", u"v", u"[A]\r\nx=1\r\n[B]\r\nk=v\r\n\x1A\x1A"},
        {u"[A]\r\nx=1\x1A", u"B", u"k", u"v", u"[A]\r\nx=1\r\n[B]\r\nk=v\r\n\x1A"},
        {u"\x1A", u"S", u"k", u"v", u"[S]\r\nk=v\r\n\x1A"},
        {u"[A]\r\nx=1\x1A", u"A", u"x", u"2", u"[A]\r\nx=2\x1A"},
        {u"[A]\r\nx=1\x1A", u"A", u"x", u"v\x1A", u"[A]\r\nx=v\x1A\r\n\x1A"},
        {u"[A]\x1A", u"A", u"k", u"v\x1A", u"[A]\r\nk=v\x1A\r\n\x1A"},
        {u"[A]\r\nx=1\r\ny=2", u"A", u"y", u"\x1A", u"[A]\r\nx=1\r\ny=\x1A\r\n"},
        {u"[A]\r\nx=1\r\n\x1A", u"A", nullptr, nullptr, u"\x1A"},
        {u"[A]\r\nx=1\x1A", u"A", u"x", nullptr, u"[A]\r\n\x1A"},
    };
    // Each case rewrites w.ini from its base, so cases do not depend on one another.
    for (IniEncoding e : kEncodings) {
        SCOPED_TRACE(Name(e));
        for (const Case& c : cases) {
            WriteIni("client/w.ini", c.base, e);
            plat::SetLastError(0);
            // "W.INI" must find w.ini, as names are matched without regard to case.
            EXPECT_TRUE(plat::WritePrivateProfileString(c.section, c.key, c.value, u"W.INI"));
            // The whole file is compared byte for byte with the expected text in the same
            // encoding, so any change to other lines fails.
            EXPECT_EQ(ReadHost("client/w.ini"), Encode(c.expected, e))
                << "base size " << std::u16string(c.base).size() << " section "
                << std::u16string(c.section).size();
            // Only for writes that set a value containing 0x1A, which must survive its own
            // end-of-file handling when read back.
            if (c.key != nullptr && c.value != nullptr &&
                std::u16string_view(c.value).find(u'\x1A') != std::u16string_view::npos) {
                // A value with a mark reads back whole.
                char16_t buf[16];
                plat::GetPrivateProfileString(c.section, c.key, u"", buf, 16, u"w.ini");
                EXPECT_EQ(std::u16string(buf), std::u16string(c.value))
                    << "base size " << std::u16string(c.base).size();
            }
        }
    }
}

// Form feeds and vertical tabs are blanks wherever spaces and tabs are; end-of-file marks
// at the very end of the file end its text (one inside the text is a character of it).
TEST_F(FsIniTest, FormFeedsAreBlanksAndEndOfFileMarksEndTheText) {
    const struct Case {
        const char16_t* text;
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;  // null: not read
    } cases[] = {
        {u"\f[A]\r\nx=1\r\n", u"A", u"x", u"1"},
        {u"\v\f [A]\r\nx=1\r\n", u"A", u"x", u"1"},
        {u"[\fA\v]\r\nx=1\r\n", u"A", u"x", u"1"},
        {u"[A]\r\n\vx=1\r\n", u"A", u"x", u"1"},
        {u"[A]\r\nx\f=\f1\v\r\n", u"A", u"x", u"1"},
        {u"[A]\r\nx=\f\"1\"\r\n", u"A", u"x", u"1"},
        {u"[A]\r\n\f;x=1\r\n", u"A", u"x", nullptr},
        {u"[A]\r\nx=1;\x1A", u"A", u"x", u"1;"},
        {u"[A]\r\nx=1\x1A\x1A", u"A", u"x", u"1"},
        {u"[A]\r\nx=1\x1A\r\n", u"A", u"x", u"1\x1A"},
        {u"[A]\r\nx=1\x1A" u"2\x1A", u"A", u"x", u"1\x1A" u"2"},
        {u"[A]\x1A", u"A", u"x", nullptr},
    };
    // Cases show that "\x1A" marks are dropped only as a run at the very end of the file; one
    // followed by more text, even a line break, is kept as part of the value.
    for (IniEncoding e : kEncodings) {
        SCOPED_TRACE(Name(e));
        for (const Case& c : cases) {
            SCOPED_TRACE(plat::Utf16ToUtf8(c.text).value());
            WriteIni("client/blank.ini", c.text, e);
            char16_t buf[16];
            plat::GetPrivateProfileString(c.section, c.key, u"<none>", buf, 16, u"blank.ini");
            EXPECT_EQ(std::u16string(buf), c.value != nullptr ? c.value : u"<none>");
            // Null section and key list the section names; std::u16string stops at the first 0, so
            // only the first name, "A", is compared.
            plat::GetPrivateProfileString(nullptr, nullptr, u"", buf, 16, u"blank.ini");
            EXPECT_EQ(std::u16string(buf), u"A");
        }
    }
    // Numbers after leading form feeds.
    WriteIni("client/blank.ini", u"[A]\r\nn=\f\v 42\r\n", IniEncoding::kAnsi);
    EXPECT_EQ(plat::GetPrivateProfileInt(u"A", u"n", 0, u"blank.ini"), 42u);
}

TEST_F(FsIniTest, CreatesMissingFilesAsAnsi) {
    // A missing file is created with CRLF lines and no byte-order mark, so the value is written in
    // the ANSI code page.
    EXPECT_TRUE(plat::WritePrivateProfileString(u"S", u"k", u"值", u"new.ini"));
    EXPECT_EQ(ReadHost("client/new.ini"), Encode(u"[S]\r\nk=值\r\n", IniEncoding::kAnsi));
    // Deleting from a missing file succeeds and creates nothing.
    EXPECT_TRUE(plat::WritePrivateProfileString(u"S", u"k", nullptr, u"other.ini"));
    EXPECT_TRUE(plat::WritePrivateProfileString(u"S", nullptr, nullptr, u"other.ini"));
    EXPECT_FALSE(HostExists("client/other.ini"));
    // A relative name in a folder; the folder is found without regard to case.
    MakeHostDir("client/Config");
    EXPECT_TRUE(
        plat::WritePrivateProfileString(u"update", u"worldid", u"5", u"config\\LoginQ.dat"));
    EXPECT_EQ(plat::GetPrivateProfileInt(u"UPDATE", u"WorldId", 0, u"CONFIG\\loginq.DAT"), 5u);
    EXPECT_TRUE(HostExists("client/Config/LoginQ.dat"));
    // A missing folder is not created.
    EXPECT_FALSE(plat::WritePrivateProfileString(u"S", u"k", u"v", u"nodir\\x.ini"));
    EXPECT_EQ(GetLastError(), plat::ERROR_PATH_NOT_FOUND);
    // An empty byte-order-marked file keeps its encoding.
    WriteHost("client/bom.ini", "\xFF\xFE");
    EXPECT_TRUE(plat::WritePrivateProfileString(u"S", u"k", u"v", u"bom.ini"));
    EXPECT_EQ(ReadHost("client/bom.ini"), Encode(u"[S]\r\nk=v\r\n", IniEncoding::kUtf16LeBom));
    // Three nulls flush nothing and succeed; a null section alone is refused.
    EXPECT_TRUE(plat::WritePrivateProfileString(nullptr, nullptr, nullptr, u"new.ini"));
    EXPECT_FALSE(plat::WritePrivateProfileString(nullptr, u"k", u"v", u"new.ini"));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST_F(FsIniTest, LineBreaksInTextsAreRefusedAndTheOldValueStays) {
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } cases[] = {
        {u"A", u"x", u"evil\r\n[B]\r\ny=injected"},
        {u"A", u"x", u"a\rb"},
        {u"A", u"x", u"a\nb"},
        {u"A", u"x\n", u"v"},
        {u"A\r", u"x", u"v"},
        {u"A", u"x\r\ny", nullptr},
        {u"A\n", nullptr, nullptr},
    };
    for (IniEncoding e : kEncodings) {
        SCOPED_TRACE(Name(e));
        WriteIni("client/w.ini", kBase, e);
        const std::string before = ReadHost("client/w.ini");
        for (const Case& c : cases) {
            plat::SetLastError(0);
            EXPECT_FALSE(plat::WritePrivateProfileString(c.section, c.key, c.value, u"w.ini"));
            EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
            // The file must still match its bytes from before the first case, so no refused write
            // touches it.
            EXPECT_EQ(ReadHost("client/w.ini"), before);
        }
        char16_t buf[32];
        plat::GetPrivateProfileString(u"A", u"x", u"", buf, 32, u"w.ini");
        // The value of x is still the original one, its inline ';' included.
        EXPECT_EQ(std::u16string(buf), u"1 ; not a comment");
    }
    // A refused write does not create the file it names.
    EXPECT_FALSE(plat::WritePrivateProfileString(u"S", u"k", u"a\nb", u"fresh.ini"));
    EXPECT_FALSE(HostExists("client/fresh.ini"));
}

TEST_F(FsIniTest, TextsTheEncodingCannotHoldAreRefused) {
    // U+1F600 lies outside the BMP, so UTF-16 holds it as a surrogate pair.
    const char16_t* emoji = u"smile \U0001F600";
    WriteIni("client/ansi.ini", kBase, IniEncoding::kAnsi);
    const std::string before = ReadHost("client/ansi.ini");
    // The ANSI file cannot hold the emoji, so the write fails with ERROR_NO_UNICODE_TRANSLATION
    // and leaves the file unchanged.
    EXPECT_FALSE(plat::WritePrivateProfileString(u"A", u"x", emoji, u"ansi.ini"));
    EXPECT_EQ(GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(ReadHost("client/ansi.ini"), before);

    for (IniEncoding e : {IniEncoding::kUtf8Bom, IniEncoding::kUtf16LeBom}) {
        WriteIni("client/wide.ini", kBase, e);
        ASSERT_TRUE(plat::WritePrivateProfileString(u"A", u"x", emoji, u"wide.ini"));
        char16_t buf[32];
        // "smile " is 6 units and the surrogate pair 2 more, giving 8.
        EXPECT_EQ(plat::GetPrivateProfileString(u"A", u"x", u"", buf, 32, u"wide.ini"), 8u);
        EXPECT_EQ(std::u16string(buf), emoji);
    }
}

TEST_F(FsIniTest, BytesOutsideTheEncodingStayAsTheyAre) {
    // Invalid GBK and invalid UTF-8 bytes on other lines, and a stray odd byte in UTF-16.
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"\xFF\xFF junk\r\n[A]\r\nx=1\r\n", "\xFF\xFF junk\r\n[A]\r\nx=2\r\n"},
        {"\x81\r\n[A]\r\nx=1\r\n\xFE", "\x81\r\n[A]\r\nx=2\r\n\xFE"},
        {"\xEF\xBB\xBF\xC3(\r\n[A]\r\nx=1\r\n", "\xEF\xBB\xBF\xC3(\r\n[A]\r\nx=2\r\n"},
        {std::string("\xFF\xFE[\0A\0]\0\n\0x\0=\0"
                     "1\0!",
                     17),
         std::string("\xFF\xFE[\0A\0]\0\n\0x\0=\0"
                     "2\0!",
                     17)},
        {std::string("\xFF\xFE[\0A\0]\0!", 9), std::string("\xFF\xFE[\0A\0]\0\r\0\n\0x\0=\0"
                                                           "2\0!",
                                                           19)},
    };
    for (const Case& c : cases) {
        WriteHost("client/junk.ini", c.before);
        ASSERT_TRUE(plat::WritePrivateProfileString(u"A", u"x", u"2", u"junk.ini"));
        EXPECT_EQ(ReadHost("client/junk.ini"), c.after);
    }
    // Undecodable bytes read as U+FFFD, as Windows reads them.
    WriteHost("client/junk.ini", "\xEF\xBB\xBF[A]\r\nx=a\xC3(b\r\n");
    char16_t buf[16];
    EXPECT_EQ(plat::GetPrivateProfileString(u"A", u"x", u"", buf, 16, u"junk.ini"), 4u);
    EXPECT_EQ(std::u16string(buf), u"a\uFFFD(b");
}

TEST_F(FsIniTest, WritesReplaceTheFileAtomically) {
    WriteIni("client/w.ini", kBase, IniEncoding::kAnsi);
    // The mode is set so that the replacing file can be shown to keep it.
    chmod(Host("client/w.ini").c_str(), 0600);
    struct stat before {};
    stat(Host("client/w.ini").c_str(), &before);
    ASSERT_TRUE(plat::WritePrivateProfileString(u"A", u"x", u"2", u"w.ini"));
    struct stat after {};
    stat(Host("client/w.ini").c_str(), &after);
    // A new inode shows that the file was replaced by another rather than rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);

    // Writing the value it already has does not touch the file.
    ASSERT_TRUE(plat::WritePrivateProfileString(u"A", u"x", u"2", u"w.ini"));
    struct stat same {};
    stat(Host("client/w.ini").c_str(), &same);
    EXPECT_EQ(same.st_ino, after.st_ino);

    // A read-only file is refused whole.
    chmod(Host("client/w.ini").c_str(), 0400);
    const std::string kept = ReadHost("client/w.ini");
    EXPECT_FALSE(plat::WritePrivateProfileString(u"A", u"x", u"3", u"w.ini"));
    EXPECT_EQ(GetLastError(), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadHost("client/w.ini"), kept);

    plat::Win32FindData fd;
    // Lists the directory that holds w.ini; only ".", ".." and w.ini may be there, so no temporary
    // or lock file is left over from the writes.
    plat::HANDLE h = plat::FindFirstFile(u"*", &fd);
    std::vector<std::u16string> names;
    do {
        names.push_back(fd.cFileName);
    } while (plat::FindNextFile(h, &fd));
    plat::FindClose(h);
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"w.ini"}));
}

TEST_F(FsIniTest, ConcurrentWritersLoseNothing) {
    // Each of the three threads owns one key, so a lost update shows as a key without its last
    // value.
    WriteIni("client/w.ini", u"[S]\r\na=\r\nb=\r\nc=\r\n", IniEncoding::kAnsi);
    auto writer = [](const char16_t* key) {
        for (int i = 0; i < 40; ++i) {
            // i runs to 39, so the last value each thread writes is "v9".
            std::u16string value = std::u16string(u"v") + static_cast<char16_t>(u'0' + i % 10);
            ASSERT_TRUE(plat::WritePrivateProfileString(u"S", key, value.c_str(), u"w.ini"));
        }
    };
    std::thread a(writer, u"a"), b(writer, u"b"), c(writer, u"c");
    a.join();
    b.join();
    c.join();
    // All three keys end at v9, and their lines keep their order.
    EXPECT_EQ(ReadHost("client/w.ini"), "[S]\r\na=v9\r\nb=v9\r\nc=v9\r\n");
}

// Several processes writing distinct keys to one file: each read-modify-replace holds a
// lock that other processes see, so no process overwrites another's key.
TEST_F(FsIniTest, WritersInSeveralProcessesLoseNothing) {
    // Four processes each write 40 distinct keys named like "p0k0" to one section.
    constexpr int kProcesses = 4;
    constexpr int kKeys = 40;
    WriteIni("client/shared.ini", u"[S]\r\n", IniEncoding::kAnsi);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0; k < kKeys; ++k) {
                const std::u16string key = u"p" + plat::AnsiToUtf16(std::to_string(p)).value() +
                                           u"k" + plat::AnsiToUtf16(std::to_string(k)).value();
                // A failed write ends the child with status 1; _exit leaves it without running the
                // parent's exit handlers or destructors.
                if (!plat::WritePrivateProfileString(u"S", key.c_str(), u"v", u"shared.ini")) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int missing = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kKeys; ++k) {
            const std::u16string key = u"p" + plat::AnsiToUtf16(std::to_string(p)).value() + u"k" +
                                       plat::AnsiToUtf16(std::to_string(k)).value();
            char16_t buf[8];
            // Each key must read back as "v", one unit; any other count is counted as missing.
            if (plat::GetPrivateProfileString(u"S", key.c_str(), u"", buf, 8, u"shared.ini") != 1) {
                ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0) << "of " << kProcesses * kKeys;
    // The lock file goes with the last writer.
    EXPECT_FALSE(HostExists("client/.shared.ini.lock"));
}

// A FIFO planted at an ini file's name reads as a missing file and is never written
// through: the reader does not wait for a writer that never comes.
TEST_F(FsIniTest, PipesAreNotReadAsIniFiles) {
    // A FIFO opened for reading waits for a writer, so each check runs in a child that RunInChild
    // ends after 60 seconds; that gives -1, which fails the test.
    ASSERT_EQ(mkfifo(Host("client/fifo.ini").c_str(), 0600), 0);
    EXPECT_EQ(RunInChild([] {
                  char16_t buf[16];
                  uint32_t n = plat::GetPrivateProfileString(u"S", u"k", u"dflt", buf, 16,
                                                             u"fifo.ini");
                  // The string read must return the default, 4 units, as for a missing file.
                  return n == 4 && std::u16string(buf) == u"dflt" ? 0 : 1;
              }),
              0);
    EXPECT_EQ(RunInChild([] {
                  char16_t buf[16];
                  plat::GetPrivateProfileSectionNames(buf, 16, u"fifo.ini");
                  plat::GetPrivateProfileSection(u"S", buf, 16, u"fifo.ini");
                  // Section names and section reads must return; the number read must fall back to
                  // its default.
                  return plat::GetPrivateProfileInt(u"S", u"k", 7, u"fifo.ini") == 7 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(RunInChild([] {
                  // The write must fail; the child returns 1 if it succeeds.
                  return plat::WritePrivateProfileString(u"S", u"k", u"v", u"fifo.ini") ? 1 : 0;
              }),
              0);
    struct stat st {};
    ASSERT_EQ(lstat(Host("client/fifo.ini").c_str(), &st), 0);
    // lstat must still see a FIFO, so no write replaced it with a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FsIniTest, BadFilesNeverCrash) {
    // A fixed seed gives the same junk bytes on every run.
    std::mt19937 rng(1234);
    std::vector<std::string> files;
    std::string junk(1 << 16, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    files.push_back(junk);
    files.push_back("\xFF\xFE" + junk);
    files.push_back("\xEF\xBB\xBF" + junk);
    // A 2 MiB value, far more than the 1024-unit buffer, followed by a normal section.
    files.push_back("[A]\r\nx=" + std::string(2 << 20, 'v') + "\r\n[B]\r\ny=1\r\n");
    const char kNuls[] = "[A]\0\r\nx\0=\0\r\n[\0]\r\n[]\r\n=\r\n";
    // sizeof - 1 drops the literal's closing 0 and keeps the ones inside it, giving NULs in
    // section names, keys and values.
    files.push_back(std::string(kNuls, sizeof kNuls - 1) + "[B]\r\ny=1\r\n");
    // The UTF-16LE mark followed by one odd byte.
    files.push_back("\xFF\xFE\x00");
    files.push_back(std::string(100000, '\n') + "[B]\ny=1");
    for (const std::string& bytes : files) {
        WriteHost("client/bad.ini", bytes);
        char16_t buf[1024];
        plat::GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 1024, u"bad.ini");
        plat::GetPrivateProfileString(u"A", nullptr, nullptr, buf, 1024, u"bad.ini");
        plat::GetPrivateProfileSection(u"A", buf, 1024, u"bad.ini");
        uint32_t n = plat::GetPrivateProfileString(u"A", u"x", u"", buf, 1024, u"bad.ini");
        // However long the value, the count is at most the buffer size less its closing 0.
        EXPECT_LE(n, 1023u);
        if (bytes.find("[B]") != std::string::npos) {
            // Wherever "[B]" occurs in the bytes, its y must still read 1.
            EXPECT_EQ(plat::GetPrivateProfileInt(u"B", u"y", 0, u"bad.ini"), 1u);
        }
        // A write to any such file must succeed and read back at once.
        EXPECT_TRUE(plat::WritePrivateProfileString(u"A", u"x", u"1", u"bad.ini"));
        EXPECT_EQ(plat::GetPrivateProfileInt(u"A", u"x", 0, u"bad.ini"), 1u);
    }
    // The list form never ends early on a name holding a NUL.
    WriteHost("client/nul.ini", std::string("[a\0b]\r\n[c]\r\n", 12));
    char16_t buf[16];
    uint32_t n = plat::GetPrivateProfileSectionNames(buf, 16, u"nul.ini");
    // The name holding a NUL is left out, so the list is "c" alone and 2 is returned.
    EXPECT_EQ(AsList(buf, n), std::u16string(u"c\0\0", 3));
}

// Python's configparser as an outside reference, on a file where its rules and Windows'
// agree (full-line ";" comments, "=" separators, blanks around names and values, keys
// without regard to case; no quotes, no duplicates, no bare keys).
TEST_F(FsIniTest, AgreesWithPythonConfigparser) {
    // A missing python3, or one without configparser, skips the test rather than failing it.
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 not available";
    }
    // Holds outer blanks around names and values, a tab-padded key, Chinese section, key and value
    // names, an empty section, and a value holding '=' and '&'.
    const char16_t text[] =
        u"; comment\r\n[General]\r\nName = Client  \r\nPath=C:\\Game\\bin\r\nIndent\t=\t1\r\n"
        u"[网络]\r\n服务器 = 中文 "
        u"值\r\nport=8000\r\n[Empty]\r\n[Last]\r\nurl=http://x/?a=b&c=d\r\n";
    WriteIni("client/ref.ini", text, IniEncoding::kUtf8Bom);
    // Interpolation is off so '%' is not read specially, '=' is the only separator and utf-8-sig
    // removes the byte-order mark; each key prints as section, key and value joined by tabs on one
    // line.
    std::string cmd =
        "python3 -c \"import configparser,sys\n"
        "p=configparser.ConfigParser(interpolation=None, delimiters=('=',))\n"
        "p.read(sys.argv[1], encoding='utf-8-sig')\n"
        "for s in p.sections():\n"
        "  for k,v in p.items(s): sys.stdout.buffer.write((s+'\\t'+k+'\\t'+v+'\\n').encode())\n"
        "\" " +
        Host("client/ref.ini");
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string dump;
    char chunk[256];
    while (size_t got = fread(chunk, 1, sizeof chunk, out)) dump.append(chunk, got);
    ASSERT_EQ(pclose(out), 0);

    int checked = 0;
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t end = dump.find('\n', pos);
        // configparser gives keys in lower case by default; the lookup ignores case, so they still
        // match.
        std::u16string line = plat::Utf8ToUtf16(dump.substr(pos, end - pos)).value();
        pos = end + 1;
        size_t t1 = line.find(u'\t'), t2 = line.find(u'\t', t1 + 1);
        std::u16string section = line.substr(0, t1), key = line.substr(t1 + 1, t2 - t1 - 1),
                       value = line.substr(t2 + 1);
        char16_t buf[64];
        plat::GetPrivateProfileString(section.c_str(), key.c_str(), u"<missing>", buf, 64,
                                      u"ref.ini");
        // Each value configparser reports must come back the same from the profile function.
        EXPECT_EQ(std::u16string(buf), value);
        ++checked;
    }
    // Name, Path, Indent, 服务器, port and url are the six keys in the file; a smaller count means
    // configparser reported fewer.
    EXPECT_EQ(checked, 6);
}

}  // namespace
}  // namespace fs_test

// CTextFile: the UTF-16 line file and the whole-file 8-bit reader over real files in a
// temporary client directory.

#include "framework/text_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "plat/codepage.h"
#include "text_file_fixture.h"

namespace {

// Exercises the two independent halves of CTextFile against real files in the T: client root. The
// first half is a UTF-16 line file, opened for reading or writing, with line, seek and raw-read
// operations. The second is an 8-bit whole-file reader that converts the ANSI code page to UTF-16
// line by line. The parameterised cases feed one text to both line readers to show where their
// break and cutting rules agree and where they differ. Every test ends in the fixture's TearDown,
// which requires no live components and no extra open handles. No call here sets complete to
// kUntouched, so a refusal that leaves complete alone can be told from one that writes it.
constexpr std::int32_t kUntouched = 77;

// One result of ReadLine or ReadLoadedLine. complete is 1 when the whole line fit, even a last
// line with no break, and 0 when the line was cut to fit the buffer and continues on the next
// call.
struct Line {
    std::u16string text;
    std::int32_t complete;
    bool operator==(const Line&) const = default;
};

// Lets GoogleTest show a Line as its quoted text and flag in failure messages.
void PrintTo(const Line& line, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(line.text) << ", " << line.complete << "}";
}

// One text, written once as UTF-16 for ReadLine and once in the ANSI code page (GBK) for
// ReadLoadedLine, read back with buffers of `count` units.
struct LineCase {
    const char* name;
    std::u16string text;
    std::int32_t count;
    std::vector<Line> utf16;  // what ReadLine returns, call by call
    std::vector<Line> ansi;   // what ReadLoadedLine returns
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Each LineCase runs through both readers, each time with a fresh fixture, so the file and the
// component are new for every parameter.
class LineReaders : public TextFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineReaders, ReadLineReturnsEachLine) {
    const LineCase& c = GetParam();
    WriteHost("client/lines.txt", Utf16Bytes(c.text));
    ASSERT_EQ(m_file->OpenRead(u"lines.txt"), 1);
    // The buffer has one unit more than count, filled with '#', so a write past the stated count
    // shows in that last unit.
    std::vector<char16_t> buf(static_cast<size_t>(c.count) + 1, u'#');
    std::vector<Line> lines;
    std::int32_t complete = kUntouched;
    // At most 64 lines are read, so a reader that keeps returning 1 ends the loop instead of
    // hanging.
    while (lines.size() < 64 && m_file->ReadLine(buf.data(), c.count, &complete) == 1) {
        EXPECT_EQ(buf[static_cast<size_t>(c.count)], u'#') << "wrote past the buffer";
        lines.push_back({std::u16string(buf.data()), complete});
        complete = kUntouched;
    }
    EXPECT_EQ(lines, c.utf16);
    // complete is reset to kUntouched after each line, so these checks see the failing last call
    // itself: it empties the buffer and sets complete to 1. For the empty file that is the only
    // call.
    EXPECT_EQ(buf[0], u'\0') << "the end of the file leaves an empty buffer";
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(m_file->ReadLine(buf.data(), c.count, &complete), 0) << "the end stays the end";
}

TEST_P(LineReaders, ReadLoadedLineReturnsEachLine) {
    const LineCase& c = GetParam();
    auto ansi = plat::Utf16ToAnsi(c.text);
    ASSERT_TRUE(ansi.ok());
    WriteHost("client/lines.txt", ansi.value());
    // A file that converts to no bytes is refused by LoadWhole, so 0 is expected there, and the
    // reads that follow return nothing.
    EXPECT_EQ(m_file->LoadWhole(u"lines.txt"), ansi.value().empty() ? 0 : 1);
    std::vector<char16_t> buf(static_cast<size_t>(c.count) + 1, u'#');
    std::vector<Line> lines;
    std::int32_t complete = kUntouched;
    while (lines.size() < 64 && m_file->ReadLoadedLine(buf.data(), c.count, &complete) == 1) {
        EXPECT_EQ(buf[static_cast<size_t>(c.count)], u'#') << "wrote past the buffer";
        lines.push_back({std::u16string(buf.data()), complete});
        complete = kUntouched;
    }
    EXPECT_EQ(lines, c.ansi);
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(m_file->ReadLoadedLine(buf.data(), c.count, &complete), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaders,
    ::testing::Values(
        LineCase{"CR LF", u"a\r\nb", 8, {{u"a", 1}, {u"b", 1}}, {{u"a", 1}, {u"b", 1}}},
        LineCase{"LF", u"one\ntwo\n", 8, {{u"one", 1}, {u"two", 1}}, {{u"one", 1}, {u"two", 1}}},
        LineCase{"CR", u"one\rtwo\r", 8, {{u"one", 1}, {u"two", 1}}, {{u"one", 1}, {u"two", 1}}},
        // The UTF-16 reader takes one LF after any break into it; the 8-bit one only after CR.
        LineCase{"LF LF", u"a\n\nb", 8, {{u"a", 1}, {u"b", 1}},
                 {{u"a", 1}, {u"", 1}, {u"b", 1}}},
        LineCase{"CR CR", u"a\r\rb", 8, {{u"a", 1}, {u"", 1}, {u"b", 1}},
                 {{u"a", 1}, {u"", 1}, {u"b", 1}}},
        LineCase{"LF CR", u"a\n\rb", 8, {{u"a", 1}, {u"", 1}, {u"b", 1}},
                 {{u"a", 1}, {u"", 1}, {u"b", 1}}},
        LineCase{"missing final newline", u"one\r\ntwo", 8, {{u"one", 1}, {u"two", 1}},
                 {{u"one", 1}, {u"two", 1}}},
        LineCase{"empty file", u"", 8, {}, {}},
        LineCase{"only a line break", u"\r\n", 8, {{u"", 1}}, {{u"", 1}}},
        LineCase{"exactly at the buffer size", u"1234567\r\nx", 8,
                 {{u"1234567", 1}, {u"x", 1}}, {{u"1234567", 1}, {u"x", 1}}},
        LineCase{"exactly at the buffer size at the end", u"1234567", 8, {{u"1234567", 1}},
                 {{u"1234567", 1}}},
        LineCase{"one over the buffer size", u"12345678\r\nx", 8,
                 {{u"1234567", 0}, {u"8", 1}, {u"x", 1}},
                 {{u"1234567", 0}, {u"8", 1}, {u"x", 1}}},
        LineCase{"ten units in eight", u"abcdefghij", 8, {{u"abcdefg", 0}, {u"hij", 1}},
                 {{u"abcdefg", 0}, {u"hij", 1}}},
        LineCase{"cut twice", u"abcdefghijklmnop\nq", 8,
                 {{u"abcdefg", 0}, {u"hijklmn", 0}, {u"op", 1}, {u"q", 1}},
                 {{u"abcdefg", 0}, {u"hijklmn", 0}, {u"op", 1}, {u"q", 1}}},
        LineCase{"smallest buffer", u"ab\r\nc", 2, {{u"a", 0}, {u"b", 1}, {u"c", 1}},
                 {{u"a", 0}, {u"b", 1}, {u"c", 1}}},
        LineCase{"zero ends the text", std::u16string(u"ab\0cd\nx", 7), 8,
                 {{u"ab", 1}, {u"x", 1}}, {{u"ab", 1}, {u"x", 1}}},
        // GBK: two bytes for each of these characters, one UTF-16 unit.
        LineCase{"GBK text", u"中文\r\nab", 8, {{u"中文", 1}, {u"ab", 1}},
                 {{u"中文", 1}, {u"ab", 1}}},
        LineCase{"GBK cut keeps characters whole", u"中文字\nz", 4,
                 {{u"中文字", 1}, {u"z", 1}},
                 {{u"中", 0}, {u"文", 0}, {u"字", 1}, {u"z", 1}}},
        LineCase{"GBK cut after a single byte", u"a中文", 4, {{u"a中文", 1}},
                 {{u"a中", 0}, {u"文", 1}}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_': "CR LF" becomes "CR_LF".
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });
// clang-format on

using TextFile = TextFileTest;

// The euro sign is a single byte here and comes back as one UTF-16 unit; the CR LF between the two
// lines separates them.
TEST_F(TextFile, GbkBytesBecomeUtf16) {
    // "中文" in GBK, then a euro sign (0x80 in code page 936).
    WriteHost("client/gbk.txt", "\xD6\xD0\xCE\xC4\r\n\x80");
    ASSERT_EQ(m_file->LoadWhole(u"gbk.txt"), 1);
    char16_t buf[520];
    std::int32_t complete = 0;
    ASSERT_EQ(m_file->ReadLoadedLine(buf, 520, &complete), 1);
    EXPECT_EQ(std::u16string(buf), u"中文");
    ASSERT_EQ(m_file->ReadLoadedLine(buf, 520, &complete), 1);
    EXPECT_EQ(std::u16string(buf), u"€");
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 520, &complete), 0);
}

// The UTF-16 reader keeps a byte order mark: U+FEFF stays the first unit of the first line.
TEST_F(TextFile, ByteOrderMarkIsTheFirstUnit) {
    WriteHost("client/bom.txt", Utf16Bytes(u"\uFEFFab\r\ncd"));
    ASSERT_EQ(m_file->OpenRead(u"bom.txt"), 1);
    char16_t buf[16];
    std::int32_t complete = 0;
    ASSERT_EQ(m_file->ReadLine(buf, 16, &complete), 1);
    EXPECT_EQ(std::u16string(buf), u"\uFEFFab");
    ASSERT_EQ(m_file->ReadLine(buf, 16, &complete), 1);
    EXPECT_EQ(std::u16string(buf), u"cd");
}

// GetLineLength counts the units of the next line without its break and leaves the position as it
// was, so two calls in a row agree.
TEST_F(TextFile, LineLengthMeasuresWithoutMoving) {
    WriteHost("client/len.txt", Utf16Bytes(u"abc\r\nde\rxyz"));
    ASSERT_EQ(m_file->OpenRead(u"len.txt"), 1);
    char16_t buf[16];
    std::int32_t complete = 0;
    for (const std::u16string expected : {u"abc", u"de", u"xyz"}) {
        const std::int32_t length = m_file->GetLineLength();
        EXPECT_EQ(m_file->GetLineLength(), length) << "the position did not move";
        ASSERT_EQ(m_file->ReadLine(buf, 16, &complete), 1);
        EXPECT_EQ(std::u16string(buf), expected);
        EXPECT_EQ(length, static_cast<std::int32_t>(expected.size()));
    }
    // At the end the length is 0, and the position is the whole file: "abc\r\nde\rxyz" is 11
    // units, so 22 bytes.
    EXPECT_EQ(m_file->GetLineLength(), 0);
    EXPECT_EQ(m_file->Seek(0, 1), 22u);
}

// A refused call must change nothing: not the buffer, not complete, and not the read position, as
// the later successful read of "abc" shows.
TEST_F(TextFile, ReadLineRefusesBadArgumentsAndWriteHandles) {
    char16_t buf[8] = u"keep";
    std::int32_t complete = kUntouched;
    EXPECT_EQ(m_file->ReadLine(buf, 8, &complete), 0) << "no file open";
    EXPECT_EQ(m_file->GetLineLength(), 0);
    WriteHost("client/a.txt", Utf16Bytes(u"abc"));
    ASSERT_EQ(m_file->OpenRead(u"a.txt"), 1);
    EXPECT_EQ(m_file->ReadLine(nullptr, 8, &complete), 0);
    EXPECT_EQ(m_file->ReadLine(buf, 8, nullptr), 0);
    // A count of 1 leaves room only for the terminator, so it is refused as well, and the buffer
    // still holds "keep".
    EXPECT_EQ(m_file->ReadLine(buf, 1, &complete), 0);
    EXPECT_EQ(std::u16string(buf), u"keep");
    EXPECT_EQ(complete, kUntouched);
    EXPECT_EQ(m_file->ReadLine(buf, 8, &complete), 1) << "the refusals moved nothing";
    EXPECT_EQ(std::u16string(buf), u"abc");

    ASSERT_EQ(m_file->OpenWrite(u"w.txt", 0), 1);
    // A handle opened for writing makes ReadLine fail, but unlike the refusals above this failure
    // empties the buffer.
    EXPECT_EQ(m_file->ReadLine(buf, 8, &complete), 0) << "a write handle reads nothing";
    EXPECT_EQ(buf[0], u'\0');
}

// The odd last byte makes no whole unit, so the line is "ab" and the position ends at 4 bytes, the
// two whole units, not at the 5-byte size.
TEST_F(TextFile, AnOddLastByteIsNoUnit) {
    WriteHost("client/odd.txt", Utf16Bytes(u"ab") + "x");
    ASSERT_EQ(m_file->OpenRead(u"odd.txt"), 1);
    EXPECT_EQ(m_file->GetLineLength(), 2);
    char16_t buf[8];
    std::int32_t complete = 0;
    ASSERT_EQ(m_file->ReadLine(buf, 8, &complete), 1);
    EXPECT_EQ(std::u16string(buf), u"ab");
    EXPECT_EQ(m_file->ReadLine(buf, 8, &complete), 0);
    EXPECT_EQ(m_file->Seek(0, 1), 4u);
}

// ---- writing ------------------------------------------------------------------------------

TEST_F(TextFile, WriteLineEndsEachLineWithCrLf) {
    ASSERT_EQ(m_file->OpenWrite(u"out.txt", 0), 1);
    // Each line is written as UTF-16 units with CR LF appended; é is a single unit.
    EXPECT_EQ(m_file->WriteLine(u"héllo"), 1);
    EXPECT_EQ(m_file->WriteLine(u""), 1);
    EXPECT_EQ(m_file->WriteLine(nullptr), 0);
    // %s takes a UTF-16 string and %S an 8-bit one, as the output "k=42 n" shows.
    EXPECT_EQ(m_file->Printf(u"%s=%d %S", u"k", 42, "n"), 1);
    EXPECT_EQ(m_file->Close(), 1);
    EXPECT_EQ(m_file->Close(), 0) << "nothing left to close";
    EXPECT_EQ(ReadHost("client/out.txt"), Utf16Bytes(u"héllo\r\n\r\nk=42 n\r\n"));
    EXPECT_EQ(m_file->WriteLine(u"x"), 0) << "no file open";
}

// outputLength is the number of units the format would produce, the 'x' text plus '!'; written is
// how many of them reach the file before CR LF.
struct PrintfCase {
    int outputLength;
    int written;
};

class PrintfLimit : public TextFileTest, public ::testing::WithParamInterface<PrintfCase> {};

// With outputLength 1024 the text is 1023 'x' plus '!', and the cut at 1023 drops the '!'. With
// 1500 the output is also 1023 'x'. Printf still returns 1 when it cuts.
TEST_P(PrintfLimit, CutsAt1023Units) {
    const PrintfCase& c = GetParam();
    ASSERT_EQ(m_file->OpenWrite(u"p.txt", 0), 1);
    const std::u16string text(static_cast<size_t>(c.outputLength - 1), u'x');
    EXPECT_EQ(m_file->Printf(u"%s!", text.c_str()), 1);
    m_file->Close();
    std::u16string expected = text + u"!";
    expected.resize(static_cast<size_t>(c.written));
    EXPECT_EQ(ReadHost("client/p.txt"), Utf16Bytes(expected + u"\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, PrintfLimit,
                         ::testing::Values(PrintfCase{1022, 1022}, PrintfCase{1023, 1023},
                                           PrintfCase{1024, 1023}, PrintfCase{1500, 1023}),
                         [](const auto& info) {
                             return "output_" + std::to_string(info.param.outputLength);
                         });

TEST_F(TextFile, PrintfWithAnUnusableFormatWritesNothing) {
    ASSERT_EQ(m_file->OpenWrite(u"p.txt", 0), 1);
    EXPECT_EQ(m_file->Printf(nullptr), 0);
    // %q is a conversion the formatter cannot use, so the call returns 0 and the file stays at 0
    // bytes.
    EXPECT_EQ(m_file->Printf(u"%q"), 0);
    EXPECT_EQ(m_file->GetSize(), 0u);
}

TEST_F(TextFile, AppendAfterReopen) {
    // Append mode 1 creates the missing file. Reopening closes the open handle and starts at the
    // end: "one\r\n" is 5 units, 10 bytes.
    ASSERT_EQ(m_file->OpenWrite(u"log.txt", 1), 1) << "append creates a missing file";
    EXPECT_EQ(m_file->WriteLine(u"one"), 1);
    ASSERT_EQ(m_file->OpenWrite(u"log.txt", 1), 1) << "an open closes the file before";
    EXPECT_EQ(m_file->GetSize(), 10u);
    EXPECT_EQ(m_file->Seek(0, 1), 10u) << "appending starts at the end";
    EXPECT_EQ(m_file->WriteLine(u"two"), 1);
    m_file->Close();
    EXPECT_EQ(ReadHost("client/log.txt"), Utf16Bytes(u"one\r\ntwo\r\n"));

    // Mode 0 truncates the existing file even though it holds two lines.
    ASSERT_EQ(m_file->OpenWrite(u"log.txt", 0), 1);
    EXPECT_EQ(m_file->GetSize(), 0u) << "without append an existing file is emptied";
    m_file->Close();
    EXPECT_EQ(ReadHost("client/log.txt"), "");
}

// ---- positions and raw reads ----------------------------------------------------------------

TEST_F(TextFile, SeekAndSize) {
    // With no file open, Seek returns 0xFFFFFFFF and GetSize returns 0.
    EXPECT_EQ(m_file->Seek(0, 0), 0xFFFFFFFFu) << "no file open";
    EXPECT_EQ(m_file->GetSize(), 0u);
    WriteHost("client/s.txt", Utf16Bytes(u"abcd"));
    ASSERT_EQ(m_file->OpenRead(u"s.txt"), 1);
    EXPECT_EQ(m_file->GetSize(), 8u);
    // Origin 0 counts from the start, 1 from the current position and 2 from the end, all in
    // bytes. Position 2 is the second unit, so the next line read is "bcd".
    EXPECT_EQ(m_file->Seek(2, 0), 2u);
    char16_t buf[8];
    std::int32_t complete = 0;
    ASSERT_EQ(m_file->ReadLine(buf, 8, &complete), 1);
    EXPECT_EQ(std::u16string(buf), u"bcd");
    // From the end of the 8-byte file, -2 gives 6; then -2 from there gives 4. A negative result
    // or an unknown origin returns 0xFFFFFFFF, and the position stays at 4.
    EXPECT_EQ(m_file->Seek(-2, 2), 6u);
    EXPECT_EQ(m_file->Seek(-2, 1), 4u);
    EXPECT_EQ(m_file->Seek(-100, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m_file->Seek(0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(m_file->Seek(0, 1), 4u) << "a failed move leaves the position";
}

// With the last argument 1, count includes the terminator: count 3 reads the two units "wx" and
// count 1 reads none. With 0, count 6 asks for six units, only "yz" remain, the call still
// succeeds and the unit after them stays '#'.
TEST_F(TextFile, RawRead) {
    WriteHost("client/r.txt", Utf16Bytes(u"wxyz"));
    char16_t buf[8] = u"#######";
    EXPECT_EQ(m_file->Read(buf, 4, 0), 0) << "no file open";
    ASSERT_EQ(m_file->OpenRead(u"r.txt"), 1);
    EXPECT_EQ(m_file->Read(nullptr, 4, 0), 0);
    EXPECT_EQ(m_file->Read(buf, 0, 0), 0);

    EXPECT_EQ(m_file->Read(buf, 1, 1), 1) << "terminate with count 1 reads nothing";
    EXPECT_EQ(buf[0], u'\0');
    // The count-1 read consumed nothing, so the position is still at the start.
    EXPECT_EQ(m_file->Seek(0, 1), 0u);

    EXPECT_EQ(m_file->Read(buf, 3, 1), 1);
    EXPECT_EQ(std::u16string(buf), u"wx");
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(m_file->Read(buf, 6, 0), 1) << "a short read still succeeds";
    EXPECT_EQ(std::u16string(buf, 3), u"yz#");

    ASSERT_EQ(m_file->OpenWrite(u"w.txt", 0), 1);
    EXPECT_EQ(m_file->Read(buf, 4, 0), 0) << "only a file opened for reading";
}

// ---- names ----------------------------------------------------------------------------------

TEST_F(TextFile, NamesResolveAgainstTheExecutableDirectory) {
    // Names resolve as Windows paths against T:\client. A relative name goes below that directory,
    // a leading backslash goes to the root of the mapped folder, and "T:drive.txt", with no
    // backslash, reaches the file at that root here too.
    WriteHost("client/sub/f.txt", Utf16Bytes(u"sub"));
    WriteHost("root.txt", Utf16Bytes(u"root"));
    WriteHost("drive.txt", Utf16Bytes(u"drive"));
    char16_t buf[16];
    std::int32_t complete = 0;
    struct Name {
        const char16_t* name;
        const char16_t* line;
    };
    for (const Name& n : {Name{u"sub\\f.txt", u"sub"}, Name{u"T:\\client\\sub\\f.txt", u"sub"},
                          Name{u"\\root.txt", u"root"}, Name{u"T:drive.txt", u"drive"}}) {
        ASSERT_EQ(m_file->OpenRead(n.name), 1) << ::testing::PrintToString(n.name);
        ASSERT_EQ(m_file->ReadLine(buf, 16, &complete), 1);
        EXPECT_EQ(std::u16string(buf), n.line);
    }
    EXPECT_EQ(m_file->OpenRead(nullptr), 0);
    // The earlier open of sub\f.txt succeeded, yet nothing can be read after the failed open.
    EXPECT_EQ(m_file->ReadLine(buf, 16, &complete), 0) << "a failed open closes the file before";
    EXPECT_EQ(m_file->OpenRead(u"missing.txt"), 0);
    EXPECT_EQ(m_file->LoadWhole(nullptr), 0);
    EXPECT_EQ(m_file->LoadWhole(u"missing.txt"), 0);
}

// The full path is capped at 259 characters. fits is 120 + 1 + 120 + 1 + 7 = 249 units, plus the
// 10 of "T:\client\", so it opens. One more character makes every open fail instead of cutting the
// path, which would name the existing fffffff. No fffffffX is created, and an absolute name of the
// same length behaves the same.
TEST_F(TextFile, ANameTooLongForAFullPathFailsToOpen) {
    // "T:\client\" + relative: the full path takes 10 + relative's length characters.
    const std::u16string dir1(120, u'd');
    const std::u16string dir2(120, u'e');
    const std::u16string fits = dir1 + u"\\" + dir2 + u"\\" + std::u16string(7, u'f');  // 259
    const std::u16string over = fits + u"X";                                            // 260
    ASSERT_EQ(10 + fits.size(), 259u);
    const std::string hostDir = "client/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    WriteHost(hostDir + "/fffffff", Utf16Bytes(u"cut path"));

    EXPECT_EQ(m_file->OpenRead(fits.c_str()), 1);
    EXPECT_EQ(m_file->OpenRead(over.c_str()), 0) << "the path cut at 259 names another file";
    EXPECT_EQ(m_file->LoadWhole(over.c_str()), 0);
    EXPECT_EQ(m_file->OpenWrite(over.c_str(), 1), 0);
    EXPECT_FALSE(HostExists(hostDir + "/fffffffX"));
    EXPECT_EQ(ReadHost(hostDir + "/fffffff"), Utf16Bytes(u"cut path")) << "left alone";

    const std::u16string absolute = u"T:\\client\\" + fits;
    EXPECT_EQ(m_file->OpenRead(absolute.c_str()), 1);
    EXPECT_EQ(m_file->OpenRead((absolute + u"X").c_str()), 0);
}

// ---- whole-file reader ----------------------------------------------------------------------

TEST_F(TextFile, LoadedLinesRefuseBadArgumentsWithoutTouchingComplete) {
    char16_t buf[4] = u"abc";
    std::int32_t complete = kUntouched;
    // With nothing loaded, the call still empties the buffer but leaves complete alone.
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 4, &complete), 0) << "nothing loaded";
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(complete, kUntouched);

    WriteHost("client/l.txt", "xy\n");
    ASSERT_EQ(m_file->LoadWhole(u"l.txt"), 1);
    buf[0] = u'a';
    // Count 1 writes only the terminator and returns 0; counts 0 and -5 write nothing at all.
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 1, &complete), 0);
    EXPECT_EQ(buf[0], u'\0') << "count 1 still receives the empty string";
    buf[0] = u'a';
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 0, &complete), 0);
    EXPECT_EQ(m_file->ReadLoadedLine(buf, -5, &complete), 0);
    EXPECT_EQ(buf[0], u'a') << "no room, nothing written";
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 4, nullptr), 0);
    EXPECT_EQ(m_file->ReadLoadedLine(nullptr, 4, &complete), 0);
    EXPECT_EQ(complete, kUntouched);

    // The refusals consumed nothing: the first real call returns "xy" with complete 1, and the LF
    // is dropped.
    ASSERT_EQ(m_file->ReadLoadedLine(buf, 4, &complete), 1) << "the refusals took nothing";
    EXPECT_EQ(std::u16string(buf), u"xy");
    EXPECT_EQ(complete, 1);
}

// LoadWhole replaces the block and starts reading at its beginning, so after one.txt and then
// two.txt only "two" comes back. FreeLoaded drops the block. A refused load of an empty file also
// leaves nothing to read, not even the block loaded before it.
TEST_F(TextFile, LoadWholeReplacesAndFreeLoadedDrops) {
    WriteHost("client/one.txt", "one");
    WriteHost("client/two.txt", "two\r\n");
    WriteHost("client/empty.txt", "");
    char16_t buf[8];
    std::int32_t complete = 0;
    ASSERT_EQ(m_file->LoadWhole(u"one.txt"), 1);
    ASSERT_EQ(m_file->LoadWhole(u"two.txt"), 1);
    ASSERT_EQ(m_file->ReadLoadedLine(buf, 8, &complete), 1);
    EXPECT_EQ(std::u16string(buf), u"two");
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 8, &complete), 0);

    ASSERT_EQ(m_file->LoadWhole(u"one.txt"), 1);
    m_file->FreeLoaded();
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 8, &complete), 0);

    ASSERT_EQ(m_file->LoadWhole(u"one.txt"), 1);
    EXPECT_EQ(m_file->LoadWhole(u"empty.txt"), 0) << "an empty file loads nothing";
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 8, &complete), 0);
}

// Close affects only the line file and FreeLoaded only the loaded block, whatever order they come
// in.
TEST_F(TextFile, TheTwoHalvesShareNoState) {
    WriteHost("client/u.txt", Utf16Bytes(u"utf16"));
    WriteHost("client/a.txt", "ansi");
    char16_t buf[8];
    std::int32_t complete = 0;
    ASSERT_EQ(m_file->LoadWhole(u"a.txt"), 1);
    ASSERT_EQ(m_file->OpenRead(u"u.txt"), 1);
    EXPECT_EQ(m_file->Close(), 1);
    ASSERT_EQ(m_file->ReadLoadedLine(buf, 8, &complete), 1) << "Close keeps the loaded block";
    EXPECT_EQ(std::u16string(buf), u"ansi");
    ASSERT_EQ(m_file->OpenRead(u"u.txt"), 1);
    m_file->FreeLoaded();
    ASSERT_EQ(m_file->ReadLine(buf, 8, &complete), 1) << "FreeLoaded keeps the line file";
    EXPECT_EQ(std::u16string(buf), u"utf16");
}

// Calls TakeAnsiLine directly with every buffer size from 2 to 40. However the lines are cut, the
// joined pieces must equal the text without its CR and LF bytes, and pos must end at the text's
// length. So no byte is lost or taken twice, and the empty line between the two LFs adds nothing.
TEST(AnsiLineSplitter, EveryByteComesBackOnceWhateverTheBuffer) {
    const std::string text = "first line\r\nsecond\n\nthird line, rather longer\rlast";
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::string expected;
    for (char ch : text) {
        if (ch != '\r' && ch != '\n') expected.push_back(ch);
    }
    for (std::int32_t count = 2; count <= 40; ++count) {
        std::uint32_t pos = 0;
        std::u16string joined;
        std::vector<char16_t> buf(static_cast<size_t>(count));
        std::int32_t complete = 0;
        int calls = 0;
        while (TakeAnsiLine(data, static_cast<std::uint32_t>(text.size()), &pos, buf.data(), count,
                            &complete) == 1) {
            // 200 calls is far more than this text needs at any size here, so reaching it means
            // the calls keep returning 1 without finishing.
            ASSERT_LT(++calls, 200) << "no progress with count " << count;
            joined += buf.data();
        }
        EXPECT_EQ(pos, text.size());
        EXPECT_EQ(joined, std::u16string(expected.begin(), expected.end())) << count;
    }
}

// ---- release ------------------------------------------------------------------------------

TEST_F(TextFile, ReleaseClosesTheFileAndFreesTheBlock) {
    WriteHost("client/a.txt", "ansi");
    ASSERT_EQ(m_file->OpenWrite(u"w.txt", 0), 1);
    ASSERT_EQ(m_file->LoadWhole(u"a.txt"), 1);
    // The write handle is the one extra open handle; the loaded block adds none.
    EXPECT_EQ(plat::OpenHandleCount(), m_handlesBefore + 1);
    m_file->Release(0);
    // Cleared so that TearDown does not release the instance a second time.
    m_file = nullptr;
    EXPECT_EQ(plat::OpenHandleCount(), m_handlesBefore);
    // The block: the leak checker of the sanitizer build would report it.
}

// Each CreateComponent call returns a separate instance. This one is released here so that
// TearDown's live-component check sees zero.
TEST_F(TextFile, EachCreationIsANewInstance) {
    auto* other = static_cast<ITextFile*>(CreateComponent(CID_TEXT_FILE, 0));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, m_file);
    EXPECT_EQ(other->GetComponentID(), CID_TEXT_FILE);
    other->Release(0);
}

}  // namespace

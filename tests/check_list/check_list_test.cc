// CParseList over files in a temporary client directory mapped as drive K:, with the text
// file component created from this program's registry and a recording log service.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/component_ids.h"
#include "framework/log_client.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/window.h"
#include "recording_log.h"
#include "temp_client_test.h"
#include "update/check_list.h"

namespace {

using kdrm_test::RecordingLog;

// A well-formed digest: 32 lower-case hexadecimal digits, stored in the maps as it stands.
constexpr char kDigestA[] = "0123456789abcdef0123456789abcdef";
// A second valid digest, so that when an entry is replaced the map shows which line won.
constexpr char kDigestB[] = "fedcba9876543210fedcba9876543210";
// Valid but upper case: the parser lowers it, so the maps hold "abcdef0123456789abcdef0123456789".
constexpr char kDigestUpper[] = "ABCDEF0123456789ABCDEF0123456789";

// Converts a name to UTF-8 for failure messages only; text that does not convert prints as "<bad>"
// instead of stopping the test.
std::string U8(const std::u16string& s) { return plat::Utf16ToUtf8(s).value_or("<bad>"); }

// Each test gets a fresh temporary client directory mapped as drive K:, so paths such as
// K:\client\check.lst reach the files that Write makes.
class CheckListTest : public kdrm_test::TempClientTest {
protected:
    CheckListTest() : TempClientTest(u'K', "checklist") {}

    // Registers the text file class once per process. The static local's initializer runs only
    // once, even though CheckListFormat, derived from this fixture, runs this set-up again. The
    // module is attached with the program's own handle before the class is registered, so
    // CreateComponent in SetUp can make the text file from this program's registry.
    static void SetUpTestSuite() {
        static const bool registered = [] {
            static constexpr ComponentClass kClasses[] = {
                ComponentClassOf<CTextFile>(CID_TEXT_FILE)};
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            RegisterComponentClasses(kClasses, std::size(kClasses));
            return true;
        }();
        (void)registered;
    }

    // Returns early when the base could not make the directory, so no component is made for a
    // missing folder. The recording log then stands in as the log service, so every parse's lines
    // land in m_log.
    void SetUp() override {
        TempClientTest::SetUp();
        if (HasFatalFailure()) return;
        m_file = static_cast<ITextFile*>(CreateComponent(CID_TEXT_FILE, 0));
        ASSERT_NE(m_file, nullptr);
        ExchangeLogService(&m_log);
    }

    // The log service is taken back before the text file is released and before the base removes
    // the directory, so nothing logs into a finished test's recorder.
    void TearDown() override {
        ExchangeLogService(nullptr);
        if (m_file != nullptr) m_file->Release(0);
        TempClientTest::TearDown();
    }

    // Opened as binary and truncating, so "\r\n", a lone "\r", zero bytes and GBK bytes reach the
    // file exactly, and a second Write replaces the list instead of appending to it.
    void Write(const std::string& bytes, const std::string& name = "check.lst") {
        std::ofstream out(Host("client/" + name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    // Always parses K:\client\check.lst; by default it reads the check list section with status
    // value 0.
    int Parse(CParseList& parser, const char16_t* key = kCheckListSectionKey,
              std::int32_t value = 0) {
        return parser.ParseCheckList(u"K:\\client", u"check.lst", key, value);
    }

    // True when any recorded line contains part anywhere in it, so callers can match the start of
    // a longer line.
    bool Logged(const std::u16string& part) const {
        for (const auto& line : m_log.lines) {
            if (line.find(part) != std::u16string::npos) return true;
        }
        return false;
    }

    // Released in TearDown; stays null when SetUp stopped before making it.
    ITextFile* m_file = nullptr;
    // Collects the parser's log lines; Clear empties it between parses.
    RecordingLog m_log;
};

// ---- the format as a table ----------------------------------------------------------------

struct FormatCase {
    // Used as the test's name by the instantiation, so each one must be unique and a valid
    // identifier.
    const char* name;
    // The raw bytes written to check.lst, line breaks included.
    std::string bytes;
    // The section key handed to the parse.
    const char16_t* key;
    // The parse's return value: 1 when a later section header ended the wanted section, and 0 when
    // the file ran out first or the section never appeared. For example, GoodList ends at
    // [AutoCheck] and gives 1; LineBreaksOfEachKind runs to the file's end and gives 0.
    int result;
    // The check map expected afterwards, keyed by each name exactly as the file writes it.
    CheckFileMap expected;
    // The number of lines refused; each must also appear once in the log as an "ignored: " line.
    int refused;
};

// Keeps the case's bytes out of the test names.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// Builds one check list line: the quoted path, a blank, the digest, then rest. By default rest is
// a size of 100 plus one more field; passing "" leaves the digest last on the line.
std::string Entry(const std::string& path, const std::string& digest,
                  const std::string& rest = " 100 1") {
    return "\"" + path + "\" " + digest + rest + "\r\n";
}

// The digests as the parser stores them, in UTF-16.
const std::u16string kA = u"0123456789abcdef0123456789abcdef";
const std::u16string kB = u"fedcba9876543210fedcba9876543210";

// Each case is one whole file. head opens the check list section. tail adds an [AutoCheck] section
// with its own entry, which both ends the check list section (result 1) and gives the AutoCheck
// case something to read.
std::vector<FormatCase> FormatCases() {
    const std::string head = "[KDRM_CheckList]\r\n";
    const std::string tail = "[AutoCheck]\r\n" + Entry("auto.txt", kDigestB);
    // Worked refusals: OnePiece refuses both of its lines, giving 2. AbsoluteAndClimbingPaths
    // lists twelve names and only "ok\.\..x\x.." passes, since ".." counts only as a whole
    // component, giving 11. PathTooLong refuses the 260-character name and keeps the 259-character
    // one. HugeLineIsOneRefusal counts a 100000-byte line once and still reads the entry after it.
    // DigestWithPrefix accepts 0x or 0X only when all 32 digits follow.
    return {
        {"GoodList", "; header\r\n" + head + Entry("bin\\game.exe", kDigestA) +
                         Entry("Data\\Map.DAT", kDigestB) + tail,
         kCheckListSectionKey, 1, {{u"bin\\game.exe", kA}, {u"Data\\Map.DAT", kB}}, 0},
        {"LineBreaksOfEachKind",
         "[KDRM_CheckList]\n\"a\" " + std::string(kDigestA) + "\r\"b\" " + kDigestB +
             "\r\n\"c\" " + kDigestA,
         kCheckListSectionKey, 0, {{u"a", kA}, {u"b", kB}, {u"c", kA}}, 0},
        {"KeyCaseAndBlanks", "   [kdrm_checklist]  \r\n" + Entry("a", kDigestA) + tail,
         kCheckListSectionKey, 1, {{u"a", kA}}, 0},
        {"AutoCheckSection", head + Entry("x", kDigestA) + tail, kAutoCheckSectionKey, 0,
         {{u"auto.txt", kB}}, 0},
        {"SectionEndsAtOnce", head + tail, kCheckListSectionKey, 1, {}, 0},
        {"NoSuchSection", Entry("x", kDigestA), kCheckListSectionKey, 0, {}, 0},
        {"SecondDigestWins", head + Entry("a", kDigestA) + Entry("a", kDigestB),
         kCheckListSectionKey, 0, {{u"a", kB}}, 0},
        {"NamesOutOfOrderAndARepeat",
         head + Entry("b", kDigestA) + Entry("a", kDigestA) + Entry("c", kDigestA) +
             Entry("a", kDigestB) + Entry("d", kDigestA) + Entry("c", kDigestB),
         kCheckListSectionKey, 0, {{u"a", kB}, {u"b", kA}, {u"c", kB}, {u"d", kA}}, 0},
        {"DigestLowerPathKeepsCase", head + Entry("Bin\\Game.EXE", kDigestUpper),
         kCheckListSectionKey, 0, {{u"Bin\\Game.EXE", u"abcdef0123456789abcdef0123456789"}}, 0},
        {"BlanksAndBlankLines", head + "   \r\n\r\n   " + Entry("a b", kDigestA, "   ") + "  ",
         kCheckListSectionKey, 0, {{u"a b", kA}}, 0},
        {"ThreePiecesAndManyFields",
         head + "\"a\" " + kDigestA + " 1 2 3 4 5 6 7 8 9 10 11 12 13 \"note\"\r\n",
         kCheckListSectionKey, 0, {{u"a", kA}}, 0},
        {"DigestRightAfterQuote", head + "\"a\"" + kDigestA + "\r\n", kCheckListSectionKey, 0,
         {{u"a", kA}}, 0},
        {"MarkerInsideANameIsNoBlock",
         head + Entry("data\\x_VFSList.dat", kDigestA) + Entry("y_chunklist", kDigestB),
         kCheckListSectionKey, 0, {{u"data\\x_VFSList.dat", kA}, {u"y_chunklist", kB}}, 0},
        {"NotQuotedAtStart", head + "a\" " + std::string(kDigestA) + "\r\n", kCheckListSectionKey,
         0, {}, 1},
        {"OnePiece", head + "\"a\"\r\nplain text\r\n", kCheckListSectionKey, 0, {}, 2},
        {"FourPieces", head + "\"a\" \"b\" " + kDigestA + "\r\n", kCheckListSectionKey, 0, {},
         1},
        {"NoDigest", head + "\"a\"    \"c\"\r\n", kCheckListSectionKey, 0, {}, 1},
        {"DigestShort", head + Entry("a", std::string(kDigestA).substr(1)),
         kCheckListSectionKey, 0, {}, 1},
        {"DigestLong", head + Entry("a", std::string(kDigestA) + "0"), kCheckListSectionKey, 0,
         {}, 1},
        {"DigestNotHex", head + Entry("a", "0123456789abcdef0123456789abcdeg"),
         kCheckListSectionKey, 0, {}, 1},
        {"DigestWithPrefix",
         head + Entry("a", "0x0123456789abcdef0123456789abcdef") +
             Entry("b", "0XFEDCBA9876543210FEDCBA9876543210"),
         kCheckListSectionKey, 0, {{u"a", kA}, {u"b", kB}}, 0},
        {"DigestPrefixNeedsAll32Digits",
         head + Entry("a", "0x0123456789abcdef0123456789abcde") +
             Entry("b", "0x0x0123456789abcdef0123456789abcdef") +
             Entry("c", "x0123456789abcdef0123456789abcdef") + Entry("d", "0x"),
         kCheckListSectionKey, 0, {}, 4},
        {"KeyLongOnlyByItsBlanks",
         std::string(300, ' ') + "[KDRM_CheckList]" + std::string(700, ' ') + "\r\n" +
             Entry("a", kDigestA) + tail,
         kCheckListSectionKey, 1, {{u"a", kA}}, 0},
        {"EntryLongOnlyByItsBlanks",
         head + std::string(600, ' ') + Entry("a", kDigestA, std::string(600, ' ')) + tail,
         kCheckListSectionKey, 1, {{u"a", kA}}, 0},
        {"AbsoluteAndClimbingPaths",
         head + Entry("\\etc\\passwd", kDigestA) + Entry("/etc/passwd", kDigestA) +
             Entry("C:\\x", kDigestA) + Entry("a:stream", kDigestA) +
             Entry("..\\x", kDigestA) + Entry("a\\..\\..\\x", kDigestA) +
             Entry("a/../x", kDigestA) + Entry("a\\.. \\x", kDigestA) +
             Entry("a\\...\\x", kDigestA) + Entry("..", kDigestA) + Entry("   ", kDigestA) +
             Entry("ok\\.\\..x\\x..", kDigestA),
         kCheckListSectionKey, 0, {{u"ok\\.\\..x\\x..", kA}}, 11},
        {"PathTooLong", head + Entry(std::string(260, 'p'), kDigestA) +
                            Entry(std::string(259, 'q'), kDigestA),
         kCheckListSectionKey, 0, {{std::u16string(259, u'q'), kA}}, 1},
        {"GbkPath", head + Entry("\xD6\xD0\xCE\xC4\\\x80.txt", kDigestA), kCheckListSectionKey,
         0, {{u"中文\\€.txt", kA}}, 0},
        {"InvalidCodePageBytes", head + Entry("a\xFF\xFF.txt", kDigestA), kCheckListSectionKey,
         0, {}, 1},
        {"HugeLineIsOneRefusal",
         head + std::string(100000, 'a') + "\"evil.txt\" " + kDigestA + "\r\n" +
             Entry("good", kDigestB),
         kCheckListSectionKey, 0, {{u"good", kB}}, 1},
        {"HugeHeaderEndsTheSection",
         head + Entry("a", kDigestA) + "[" + std::string(5000, 'h') + "]\r\n" +
             Entry("b", kDigestB),
         kCheckListSectionKey, 1, {{u"a", kA}}, 0},
        {"ZeroByteEndsTheLine", head + "\"a\" " + kDigestA + std::string(1, '\0') + "junk\r\n",
         kCheckListSectionKey, 0, {{u"a", kA}}, 0},
        {"UnderscoreOrTextBeyondAsciiAfterTheDigest",
         head + Entry("a", kDigestA, " 100 x_y") + Entry("b", kDigestB, " 100 \xD6\xD0"),
         kCheckListSectionKey, 0, {{u"a", kA}, {u"b", kB}}, 0},
        {"TabAfterTheDigest", head + Entry("a", kDigestA, "\t100"), kCheckListSectionKey, 0, {},
         1},
        {"EmptyName", head + Entry("", kDigestA), kCheckListSectionKey, 0, {}, 1},
        {"LeadingBlanksAndNoFieldsAfterTheDigest",
         head + "    " + Entry("a", kDigestUpper, "") + "  " + Entry("b", kDigestB, "   "),
         kCheckListSectionKey, 0,
         {{u"a", u"abcdef0123456789abcdef0123456789"}, {u"b", kB}}, 0},
    };
}

// Runs each FormatCase twice: once through the loaded file and once read in blocks.
class CheckListFormat : public CheckListTest,
                        public ::testing::WithParamInterface<FormatCase> {};

// Parses through the text file component, which reads the whole list file at once.
TEST_P(CheckListFormat, MapsWhatTheFileSays) {
    const FormatCase& c = GetParam();
    Write(c.bytes);
    CParseList parser(m_file);
    EXPECT_EQ(Parse(parser, c.key), c.result);
    CheckFileMap map;
    parser.GetCheckFileMap(&map);
    EXPECT_EQ(map, c.expected);
    EXPECT_EQ(parser.GetRefusedLineCount(), c.refused);
    // Counts the "ignored: " lines. This matches c.refused only while a case refuses no more lines
    // than kCheckListLoggedRefusals; beyond that limit only a summary line is written.
    int refusals = 0;
    for (const auto& line : m_log.lines) {
        if (line.find(u"ignored: ") != std::u16string::npos) ++refusals;
    }
    EXPECT_EQ(refusals, c.refused) << "each refused line is logged";
    // No case holds a [..._VFSList] or [..._ChunkList] header, so both block maps stay empty.
    // MarkerInsideANameIsNoBlock relies on this to show that a marker inside a quoted name opens
    // no block.
    VFSFileMap vfs;
    ChunkFileMap chunks;
    // nullptr for the package map: no package values are asked for.
    parser.GetVFSFileMap(&vfs, nullptr);
    parser.GetChunkFileMap(&chunks);
    EXPECT_TRUE(vfs.empty());
    EXPECT_TRUE(chunks.empty());
}

// The bytes of `text` as a reader hands them out, at most `most` at a time.
CheckListBlocks::Reader ReaderOf(const std::string& text, std::size_t most) {
    // The position is shared, so every copy of the reader that std::function may make advances one
    // cursor.
    auto at = std::make_shared<std::size_t>(0);
    // text is captured by reference and must outlive the reader.
    return [&text, most, at](std::uint8_t* buffer, std::size_t capacity) -> std::int64_t {
        // Hands out the smallest of the room offered, most, and what is left. For example, 10
        // bytes read with most 3 and capacity 7 arrive as 3, 3, 3, 1, then 0 at the end.
        const std::size_t n = std::min({capacity, most, text.size() - *at});
        std::memcpy(buffer, text.data() + *at, n);
        *at += n;
        return static_cast<std::int64_t>(n);
    };
}

// The same file read in blocks (the file check's way) parses as the loaded file does, wherever
// the blocks end, and every byte reaches the block sink once, in order.
TEST_P(CheckListFormat, ParsesTheSameReadInBlocks) {
    const FormatCase& c = GetParam();
    Write(c.bytes);
    CParseList loaded(m_file);
    // The loaded parse's result, map, refused entries and log lines are the reference every block
    // size is compared against.
    const int result = Parse(loaded, c.key);
    CheckFileMap expected;
    loaded.GetCheckFileMap(&expected);
    std::vector<std::u16string> expectedRefused;
    loaded.GetRefusedEntries(&expectedRefused);
    const std::vector<std::u16string> expectedLog = m_log.lines;
    // Sizes from one byte up to the parser's own block size, so block boundaries fall inside
    // "\r\n" pairs, digests, quotes and two-byte GBK characters.
    const std::size_t blocks[] = {1, 2, 3, 7, 64, 521, CheckListBlocks::kBlockBytes};
    for (const std::size_t block : blocks) {
        // Each size is read both in full reads and one byte at a time, which also covers a reader
        // that hands out less than the room offered.
        for (const std::size_t most : {block, std::size_t{1}}) {
            SCOPED_TRACE("blocks of " + std::to_string(block) + ", reads of " +
                         std::to_string(most));
            std::string seen;
            // The sink appends each block it is given to seen and accepts it.
            CheckListBlocks blocks(ReaderOf(c.bytes, most),
                                   [&seen](const std::uint8_t* data, std::size_t size) {
                                       seen.append(reinterpret_cast<const char*>(data), size);
                                       return true;
                                   },
                                   block);
            // No text file here, so the lines come only from the blocks.
            CParseList parser(nullptr);
            // Cleared each round, so the log compares line for line with the loaded parse's, line
            // numbers included.
            m_log.Clear();
            EXPECT_EQ(parser.ParseCheckListLines(&blocks, c.key, 0), result);
            CheckFileMap map;
            parser.GetCheckFileMap(&map);
            EXPECT_EQ(map, expected);
            std::vector<std::u16string> refused;
            parser.GetRefusedEntries(&refused);
            EXPECT_EQ(refused, expectedRefused);
            EXPECT_EQ(parser.GetRefusedLineCount(), c.refused);
            EXPECT_EQ(m_log.lines, expectedLog) << "the same lines, numbered alike";
            // The parse may stop at a later header; Drain passes the unread rest to the sink, and
            // only after that does seen hold the whole file.
            EXPECT_TRUE(blocks.Drain());
            EXPECT_EQ(seen, c.bytes);
        }
    }
}

// Names each instance after its case, so a failure shows the file's shape rather than its bytes.
INSTANTIATE_TEST_SUITE_P(Files, CheckListFormat, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes are kept in the map's order of names, not in file order.
TEST_F(CheckListTest, EachEntryKeepsTheSizeItListsInTheMapsOrder) {
    // Out of order, a repeated name (the last line wins, size and all), no size, a size that
    // is no number, one past int32.
    Write("[KDRM_CheckList]\r\n" + Entry("c", kDigestA, " 30 1") + Entry("a", kDigestA, " 10") +
          Entry("b", kDigestB, "") + Entry("a", kDigestB, " 11 1") + Entry("d", kDigestA, " x1") +
          Entry("e", kDigestA, " 2147483648"));
    CParseList parser(m_file);
    Parse(parser);
    // Six lines but five names, because the second "a" replaces the first.
    ASSERT_EQ(parser.CheckFiles().size(), 5u);
    EXPECT_EQ(parser.CheckFiles().at(u"a"), kB);
    // In name order a, b, c, d, e: a is 11 from its later line; b lists no size; c is 30; d's "x1"
    // is not a number; and e's 2147483648 is one past INT32_MAX. So b, d and e each get -1.
    EXPECT_EQ(parser.CheckFileSizes(), (std::vector<std::int32_t>{11, -1, 30, -1, -1}));
    // Frees the map and the sizes together.
    parser.FreeCheckFiles();
    EXPECT_TRUE(parser.CheckFiles().empty());
    EXPECT_TRUE(parser.CheckFileSizes().empty());
    // The same parser is reused on a new file.
    Write("[KDRM_CheckList]\r\n" + Entry("z", kDigestA, " 7"));
    Parse(parser);
    EXPECT_EQ(parser.CheckFileSizes(), (std::vector<std::int32_t>{7}))
        << "each parse starts afresh";
}

// ---- files that cannot be read ------------------------------------------------------------

// A read that fails, or a block the sink refuses, ends the lines there and fails the drain:
// the file check then takes the list's digest for none.
TEST_F(CheckListTest, AFailedBlockEndsTheLinesAndTheDrainSaysSo) {
    // The header is 18 bytes, so the first 20-byte block ends two bytes into the first entry.
    const std::string text = "[KDRM_CheckList]\r\n" + Entry("a", kDigestA) + Entry("b", kDigestB);
    for (const bool readFails : {true, false}) {
        SCOPED_TRACE(readFails ? "the read fails" : "the sink refuses");
        std::size_t reads = 0;
        CheckListBlocks blocks(
            [&](std::uint8_t* buffer, std::size_t capacity) -> std::int64_t {
                // Counts reads; in the failing mode the second read returns -1.
                const std::size_t call = reads++;
                if (readFails && call == 1) return -1;
                // Each read hands out the next 20 bytes, matching the block size given to
                // CheckListBlocks.
                const std::size_t at = call * 20;
                const std::size_t n = std::min(capacity, text.size() - std::min(at, text.size()));
                std::memcpy(buffer, text.data() + at, n);
                return static_cast<std::int64_t>(n);
            },
            [&](const std::uint8_t*, std::size_t) { return readFails || reads < 2; }, 20);
        CParseList parser(nullptr);
        EXPECT_EQ(parser.ParseCheckListLines(&blocks, kCheckListSectionKey, 0), 0);
        // Only the header and two more bytes got through before the failure, so no entry was
        // complete.
        EXPECT_TRUE(parser.CheckFiles().empty()) << "no entry line was read whole";
        EXPECT_FALSE(blocks.Drain());
        EXPECT_EQ(reads, 2u) << "nothing is read after the failure";
    }
    CParseList parser(nullptr);
    // With no blocks at all, the parse gives 0 without reading anything.
    EXPECT_EQ(parser.ParseCheckListLines(nullptr, kCheckListSectionKey, 0), 0);
}

TEST_F(CheckListTest, MissingEmptyOrUnnamableFilesGiveEmptyMapsAndAnErrorLine) {
    CParseList parser(m_file);
    Write("[KDRM_CheckList]\r\n" + Entry("a", kDigestA));
    // 0 rather than 1: no section follows; the file just ends.
    ASSERT_EQ(Parse(parser), 0);
    CheckFileMap map;
    parser.GetCheckFileMap(&map);
    ASSERT_EQ(map.size(), 1u);

    // For a file that does not exist, the map from the previous parse is cleared, and the full
    // path (directory and name joined with a backslash) is logged.
    EXPECT_EQ(parser.ParseCheckList(u"K:\\client", u"none.lst", kCheckListSectionKey, 0), 0);
    parser.GetCheckFileMap(&map);
    EXPECT_TRUE(map.empty()) << "each parse starts from empty maps";
    EXPECT_TRUE(Logged(u"[CParseList::ParseCheckList]_Error to open file list K:\\client\\none.lst"));

    // An empty file is treated as one that cannot be opened.
    Write("", "empty.lst");
    m_log.Clear();
    EXPECT_EQ(parser.ParseCheckList(u"K:\\client", u"empty.lst", kCheckListSectionKey, 0), 0);
    EXPECT_TRUE(Logged(u"_Error to open file list"));

    m_log.Clear();
    // A 300-character name, a null directory and a null key each give 0; at least one of them logs
    // the unusable-name line.
    const std::u16string longName(300, u'n');
    EXPECT_EQ(parser.ParseCheckList(u"K:\\client", longName.c_str(), kCheckListSectionKey, 0), 0);
    EXPECT_EQ(parser.ParseCheckList(nullptr, u"check.lst", kCheckListSectionKey, 0), 0);
    EXPECT_EQ(parser.ParseCheckList(u"K:\\client", u"check.lst", nullptr, 0), 0);
    EXPECT_TRUE(Logged(u"_Error to open file list (unusable name)"));
}

// The closing "over to parse file" line is logged last even when loading fails, so the log shows
// every parse ending.
TEST_F(CheckListTest, AFileThatCannotBeLoadedStillClosesTheParseInTheLog) {
    CParseList parser(m_file);
    EXPECT_EQ(parser.ParseCheckList(u"K:\\client", u"none.lst", kCheckListSectionKey, 0), 0);
    ASSERT_FALSE(m_log.lines.empty());
    EXPECT_NE(m_log.lines.back().find(u"[CParseList::ParseCheckList] over to parse file"),
              std::u16string::npos);
}

TEST_F(CheckListTest, RefusedEntriesAreHandedOnInFileOrder) {
    Write("[KDRM_CheckList]\r\n" + Entry("good", kDigestA) + "junk line\r\n" +
          Entry("C:\\evil", kDigestA) + Entry("short", "0123") +
          "\"" + std::string(600, 'p') + "\" " + kDigestA + "\r\n" + Entry("   ", kDigestA) +
          "\"nodigest\"    \"x\"\r\n" + std::string(600, 'j') + "\r\n" +
          Entry("good2", kDigestB) + "[AutoCheck]\r\n" + Entry("..\\auto", kDigestA));
    CParseList parser(m_file);
    // 1, because [AutoCheck] ends the check list section.
    EXPECT_EQ(Parse(parser), 1);
    std::vector<std::u16string> refused;
    parser.GetRefusedEntries(&refused);
    EXPECT_EQ(refused, (std::vector<std::u16string>{u"C:\\evil", u"short",
                                                     u"check list line 6", u"check list line 7",
                                                     u"nodigest"}));
    CheckFileMap map;
    parser.GetCheckFileMap(&map);
    EXPECT_EQ(map, (CheckFileMap{{u"good", kA}, {u"good2", kB}}));

    // The AutoCheck section runs to the file's end, so 0; its climbing path is the one refusal.
    EXPECT_EQ(Parse(parser, kAutoCheckSectionKey, 1), 0);
    parser.GetRefusedEntries(&refused);
    EXPECT_EQ(refused, (std::vector<std::u16string>{u"..\\auto"})) << "each parse starts afresh";
}

// A sink that takes the first `room` entries (copies: the views last only for the call).
class TakingSink final : public ICheckEntrySink {
public:
    // room is how many entries the sink accepts before it starts refusing.
    explicit TakingSink(std::size_t room) : m_room(room) {}
    // Counts every offer, the refused ones too, and returns false once room entries have been
    // taken.
    bool OnCheckEntry(std::u16string_view path, std::u16string_view md5,
                      std::int32_t size) override {
        ++offered;
        if (taken.size() >= m_room) return false;
        taken.push_back({std::u16string(path), std::u16string(md5), size});
        return true;
    }
    // Counts the refused lines the parser reports while the sink is still in use.
    void OnRefusedEntry() override { ++refusals; }

    // One accepted entry, compared field by field through the defaulted ==.
    struct Taken {
        std::u16string path;
        std::u16string md5;
        std::int32_t size;
        bool operator==(const Taken&) const = default;
    };
    std::vector<Taken> taken;
    // Offers received, whether accepted or not.
    int offered = 0;
    // The number of OnRefusedEntry calls.
    int refusals = 0;

private:
    std::size_t m_room;
};

TEST_F(CheckListTest, ASinkTakesTheEntriesInFileOrderAndThenTheParserKeepsTheRest) {
    // A repeated name, a refused line and a digest in upper case on the way.
    Write("[KDRM_CheckList]\r\n" + Entry("c", kDigestA, " 30 1") + Entry("a", kDigestUpper) +
          Entry("C:\\evil", kDigestA) + Entry("c", kDigestB, " 7") + Entry("d", kDigestA, " x") +
          "[AutoCheck]\r\n" + Entry("e", kDigestA));
    const std::u16string upper = u"abcdef0123456789abcdef0123456789";
    struct Case {
        const char* name;
        std::size_t room;
        std::vector<TakingSink::Taken> taken;
        CheckFileMap kept;  // what the parser keeps itself
        int refusals;       // a dropped sink hears of none
    };
    // With room 10, the sink gets all four entries in file order: the repeated c twice, and d with
    // -1. The parser keeps none. With room 2, the sink takes c and a and refuses the second c,
    // which the parser keeps along with d. With room 0, the first c is refused and the sink is
    // dropped before C:\evil, so it hears of no refusal. The parser then keeps a, c (with its
    // later digest) and d.
    const std::vector<Case> cases = {
        {"room for all",
         10,
         {{u"c", kA, 30}, {u"a", upper, 100}, {u"c", kB, 7}, {u"d", kA, -1}},
         {},
         1},
        {"room for two", 2, {{u"c", kA, 30}, {u"a", upper, 100}}, {{u"c", kB}, {u"d", kA}}, 1},
        {"no room", 0, {}, {{u"a", upper}, {u"c", kB}, {u"d", kA}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CParseList parser(m_file);
        TakingSink sink(c.room);
        // Set before the parse, so each entry is offered to the sink first and the parser keeps it
        // only when the sink refuses.
        parser.SetEntrySink(&sink);
        EXPECT_EQ(Parse(parser), 1);
        EXPECT_EQ(sink.taken, c.taken);
        EXPECT_EQ(sink.refusals, c.refusals);
        // Entries the sink took are not also kept by the parser.
        EXPECT_EQ(parser.CheckFiles(), c.kept);
        std::vector<std::u16string> refused;
        parser.GetRefusedEntries(&refused);
        EXPECT_EQ(refused, (std::vector<std::u16string>{u"C:\\evil"}));

        // A sink that refused was dropped: the next parse keeps everything itself.
        if (c.room < 4) {
            // The offer count before the second parse; a dropped sink gets no offers after it.
            const int offered = sink.offered;
            EXPECT_EQ(Parse(parser), 1);
            EXPECT_EQ(sink.offered, offered);
            // Three names (a, c and d) once the parser keeps everything itself.
            EXPECT_EQ(parser.CheckFiles().size(), 3u);
        }
    }
}

// Without a text file the parse reads nothing and returns 0, but it still posts the end of
// progress: wParam 0 with lParam 1, and nothing else.
TEST_F(CheckListTest, WithoutTextFileNothingIsReadButTheEndIsPosted) {
    Write("[KDRM_CheckList]\r\n" + Entry("a", kDigestA));
    // The parser's posts arrive at a window made with the progress class and title, so the test
    // makes one to catch them.
    const plat::HWND wnd = plat::CreateWindowEx(0, kCheckListProgressClass,
                                                kCheckListProgressTitle, 0, 0, 0, 0, 0, 0,
                                                nullptr, nullptr, nullptr);
    ASSERT_NE(wnd, 0u);
    CParseList parser(nullptr);
    EXPECT_EQ(Parse(parser), 0);
    plat::MSG msg;
    ASSERT_TRUE(plat::PeekMessage(&msg, wnd, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, CHECKLIST_PROGRESS_MSG);
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 1);
    // Only the end message was posted.
    EXPECT_FALSE(plat::PeekMessage(&msg, wnd, 0, 0, plat::PM_REMOVE));
    plat::DestroyWindow(wnd);
}

// A parser built with no text file and no factory module in the client directory has nothing to
// read with, so the parse gives 0 and leaves the map empty.
TEST_F(CheckListTest, WithoutAFactoryTheOwnTextFileIsMissing) {
    // No framework ini and no factory module in the client directory.
    Write("[KDRM_CheckList]\r\n" + Entry("a", kDigestA));
    CParseList parser;
    EXPECT_EQ(Parse(parser), 0);
    CheckFileMap map;
    parser.GetCheckFileMap(&map);
    EXPECT_TRUE(map.empty());
}

// With kCheckListStatusError as the status value, every entry is read and logged with -1 and its
// name, and none is stored. The log keeps the spelling "PaseCheckList".
TEST_F(CheckListTest, StatusErrorStoresNothingAndLogsEachEntry) {
    Write("[KDRM_CheckList]\r\n" + Entry("a", kDigestA) + Entry("b", kDigestB));
    CParseList parser(m_file);
    // 0, because the file ends inside the section.
    EXPECT_EQ(Parse(parser, kCheckListSectionKey, kCheckListStatusError), 0);
    CheckFileMap map;
    parser.GetCheckFileMap(&map);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(Logged(u"[CParseList::PaseCheckList]status error -1 a"));
    EXPECT_TRUE(Logged(u"[CParseList::PaseCheckList]status error -1 b"));
}

TEST_F(CheckListTest, RefusalsBeyondTheLimitAreCountedInOneLine) {
    std::string bytes = "[KDRM_CheckList]\r\n";
    for (int i = 0; i < 50; ++i) bytes += "junk " + std::to_string(i) + "\r\n";
    Write(bytes);
    CParseList parser(m_file);
    Parse(parser);
    EXPECT_EQ(parser.GetRefusedLineCount(), 50);
    int refusals = 0;
    for (const auto& line : m_log.lines) {
        if (line.find(u"ignored: ") != std::u16string::npos) ++refusals;
    }
    EXPECT_EQ(refusals, kCheckListLoggedRefusals);
    EXPECT_TRUE(Logged(u"[CParseList::ParseCheckList]line 2 ignored: not an entry"));
    EXPECT_TRUE(Logged(u"[CParseList::ParseCheckList]50 lines ignored in all"));
}

// ---- VFS and chunk blocks -----------------------------------------------------------------

std::string VfsLine(const std::string& pkg, const std::string& path, const std::string& digest,
                    const std::string& size) {
    // A VFS line: the quoted package, the quoted path inside it, the digest and the size, in that
    // order.
    return "\"" + pkg + "\" \"" + path + "\" " + digest + " " + size + "\r\n";
}

// VFS lines key the map as "package:::path", with blanks around each quoted piece dropped. The
// refused lines are the three-piece line, the empty size, 2147483648, -1, "..\p" and "C:\q" (six),
// then chunk c5's "1-2-3" and c6's missing range (two), eight in all. c1's second record is
// dropped without counting as refused.
TEST_F(CheckListTest, BlocksFillTheirMapsAndFollowOneAnother) {
    Write("[KDRM_CheckList]\r\n" + Entry("a", kDigestA) +
          "[KDRM_VFSList]\r\n" + VfsLine(" data\\one.pak ", " maps\\m1 ", kDigestUpper, "4096") +
          VfsLine("data\\one.pak", "maps\\m1", kDigestB, "7 extra") +
          VfsLine("data\\two.pak", "x", kDigestA, "2147483647") +
          "\"data\\one.pak\"\"nothing between\" " + kDigestA + " 1\r\n" +  // 3 pieces
          VfsLine("p", "q", kDigestA, "") +                                // one field
          VfsLine("p", "q", kDigestA, "2147483648") + VfsLine("p", "q", kDigestA, "-1") +
          VfsLine("..\\p", "q", kDigestA, "1") + VfsLine("p", "C:\\q", kDigestA, "1") +
          "   [KDRM_ChunkList]\r\n" + "\"c1\" \"c1.dat\" " + kDigestA + " 10-20\r\n" +
          "\"c1\" \"other\" " + kDigestB + " 1-2\r\n" + "\"c2\" \"c2.dat\" " + kDigestB +
          " 5-\r\n" + "\"c3\" \"c3.dat\" " + kDigestB + " -7\r\n" + "\"c4\" \"c4.dat\" " +
          kDigestB + " 9\r\n" + "\"c5\" \"c5.dat\" " + kDigestB + " 1-2-3\r\n" +
          "\"c6\" \"c6.dat\" " + kDigestB + "\r\n" + "[AutoCheck]\r\n" + Entry("z", kDigestA));
    CParseList parser(m_file);
    // Status value 3 is passed so the package map below shows where it gets written; the result is
    // 1 because [AutoCheck] follows the chunk block.
    EXPECT_EQ(Parse(parser, kCheckListSectionKey, 3), 1);

    CheckFileMap map;
    parser.GetCheckFileMap(&map);
    EXPECT_EQ(map, (CheckFileMap{{u"a", kA}}));

    VFSFileMap vfs;
    // two.pak takes the status 3 because a VFS line names it. unknown.pak, named by no line, keeps
    // 9. one.pak, absent from this map, is not added.
    VFSPackageMap packages{{u"data\\two.pak", 0}, {u"unknown.pak", 9}};
    parser.GetVFSFileMap(&vfs, &packages);
    ASSERT_EQ(vfs.size(), 2u);
    // The key joins the trimmed package and path with ":::".
    const VFSFileInfo& one = vfs.at(u"data\\one.pak:::maps\\m1");
    EXPECT_EQ(one.package, u"data\\one.pak");
    EXPECT_EQ(one.md5, kB) << "a later line replaces an earlier one";
    // Only the first field after the digest is the size; "extra" is ignored.
    EXPECT_EQ(one.size, 7);
    // INT32_MAX is still accepted.
    EXPECT_EQ(vfs.at(u"data\\two.pak:::x").size, 2147483647);
    EXPECT_EQ(packages, (VFSPackageMap{{u"data\\two.pak", 3}, {u"unknown.pak", 9}}));

    ChunkFileMap chunks;
    parser.GetChunkFileMap(&chunks);
    // c1 to c4; c5's three-part range and c6's missing range are refused.
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks.at(u"c1").secondName, u"c1.dat") << "the first record of a name stays";
    EXPECT_EQ(chunks.at(u"c1").md5, kA);
    // A range "A-B" splits into first and second: "5-" gives 5 and 0, "-7" gives 0 and 7, and "9"
    // alone gives 9 and 0.
    EXPECT_EQ(chunks.at(u"c1").first, 10);
    EXPECT_EQ(chunks.at(u"c1").second, 20);
    EXPECT_EQ(chunks.at(u"c2").first, 5);
    EXPECT_EQ(chunks.at(u"c2").second, 0);
    EXPECT_EQ(chunks.at(u"c3").first, 0);
    EXPECT_EQ(chunks.at(u"c3").second, 7);
    EXPECT_EQ(chunks.at(u"c4").first, 9);
    EXPECT_EQ(chunks.at(u"c4").second, 0);
    EXPECT_EQ(chunks.at(u"c4").reserved, 0);

    // Six refused VFS lines plus two refused chunk lines.
    EXPECT_EQ(parser.GetRefusedLineCount(), 8);
    EXPECT_TRUE(Logged(u"[CParseList::GetVFSList]Add VFS TypeCheck data\\one.pak"));
    EXPECT_TRUE(Logged(u"[CParseList::ParseVFSList]out size=2"));
    EXPECT_TRUE(Logged(u"[CParseList::ParseChunkList]out size=4"));
}

// A second block of a kind in one section: the lines read before it stay, as if the first
// block ran on to the section's end (a later VFS line still replaces an earlier one, an
// earlier chunk record still stays).
TEST_F(CheckListTest, ASecondBlockOfAKindAddsToTheFirst) {
    // Short names used to build the rows' lines.
    const std::string a(kDigestA), b(kDigestB);
    // Each row's blocks follow one check list entry and are followed by [AutoCheck], so every
    // parse returns 1.
    struct Row {
        const char* what;
        std::string blocks;                                  // after the section key
        std::map<std::u16string, std::u16string> vfs;        // key -> digest
        std::map<std::u16string, std::u16string> chunks;     // name -> second name
        VFSPackageMap packages;                              // what the parse says of each
        int refused;
    };
    const std::string chunk1 = "\"c1\" \"c1.dat\" " + a + " 1-2\r\n";
    const std::string chunk1Again = "\"c1\" \"other\" " + b + " 3-4\r\n";
    const std::string chunk2 = "\"c2\" \"c2.dat\" " + b + " 5-6\r\n";
    // Row one: "second_VFSList" without brackets is a refused line, not a header, and the VFS line
    // after it still counts. Row two: the later p1:::a line replaces the first one across headers.
    // Row three: a chunk block between two VFS blocks leaves both kinds read. Row four: the second
    // chunk header keeps c1's first record and adds c2; with no VFS line, the package values stay
    // 0.
    const std::vector<Row> rows = {
        {"a marker line inside the block opens nothing",
         "[First_VFSList]\r\n" + VfsLine("p1", "a", a, "1") + "second_VFSList\r\n" +
             VfsLine("p2", "b", b, "2"),
         {{u"p1:::a", kA}, {u"p2:::b", kB}}, {}, {{u"p1", 5}, {u"p2", 5}}, 1},
        {"a second VFS header",
         "[First_VFSList]\r\n" + VfsLine("p1", "a", a, "1") + VfsLine("p1", "b", a, "1") +
             "[Second_VFSList]\r\n" + VfsLine("p2", "c", b, "2") + VfsLine("p1", "a", b, "3"),
         {{u"p1:::a", kB}, {u"p1:::b", kA}, {u"p2:::c", kB}}, {}, {{u"p1", 5}, {u"p2", 5}}, 0},
        {"a chunk block between two VFS blocks",
         "[First_VFSList]\r\n" + VfsLine("p1", "a", a, "1") + "[Chunks_ChunkList]\r\n" + chunk1 +
             "[Second_VFSList]\r\n" + VfsLine("p2", "b", b, "2"),
         {{u"p1:::a", kA}, {u"p2:::b", kB}}, {{u"c1", u"c1.dat"}}, {{u"p1", 5}, {u"p2", 5}}, 0},
        {"a second chunk header",
         "[First_ChunkList]\r\n" + chunk1 + "[Second_ChunkList]\r\n" + chunk1Again + chunk2,
         {}, {{u"c1", u"c1.dat"}, {u"c2", u"c2.dat"}}, {{u"p1", 0}, {u"p2", 0}}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Write("[KDRM_CheckList]\r\n" + Entry("e", kDigestA) + r.blocks + "[AutoCheck]\r\n" +
              Entry("z", kDigestB));
        CParseList parser(m_file);
        m_log.Clear();
        // Status 5 marks each package that a VFS line names.
        EXPECT_EQ(Parse(parser, kCheckListSectionKey, 5), 1);
        CheckFileMap map;
        parser.GetCheckFileMap(&map);
        EXPECT_EQ(map, (CheckFileMap{{u"e", kA}}));
        VFSFileMap vfs;
        // Both start at 0, so a 5 afterwards shows the package was named.
        VFSPackageMap packages{{u"p1", 0}, {u"p2", 0}};
        parser.GetVFSFileMap(&vfs, &packages);
        std::map<std::u16string, std::u16string> vfsDigests;
        for (const auto& [key, info] : vfs) vfsDigests[key] = info.md5;
        EXPECT_EQ(vfsDigests, r.vfs);
        EXPECT_EQ(packages, r.packages);
        ChunkFileMap chunks;
        parser.GetChunkFileMap(&chunks);
        std::map<std::u16string, std::u16string> chunkNames;
        for (const auto& [name, info] : chunks) chunkNames[name] = info.secondName;
        EXPECT_EQ(chunkNames, r.chunks);
        EXPECT_EQ(parser.GetRefusedLineCount(), r.refused);
    }
    // A block read on its own starts afresh.
    Write(VfsLine("p1", "a", a, "1") + "[AutoCheck]\r\n" + VfsLine("p2", "b", b, "2"));
    CParseList parser(m_file);
    // ParseVFSList reads from the text file's loaded contents, so the file is loaded first.
    ASSERT_TRUE(m_file->LoadWhole(u"K:\\client\\check.lst"));
    char16_t line[kCheckListLineCount] = {};
    // The first call reads the p1 line, stops at the header, copies the header into line and
    // returns 1. The second call reads the p2 line to the end and returns 0.
    EXPECT_EQ(parser.ParseVFSList(0, line, kCheckListLineCount), 1);
    EXPECT_EQ(std::u16string(line), u"[AutoCheck]");
    EXPECT_EQ(parser.ParseVFSList(0, line, kCheckListLineCount), 0);
    // The VFS map outlives the loaded file.
    m_file->FreeLoaded();
    VFSFileMap vfs;
    // Only p2:::b remains: each direct ParseVFSList call starts its map afresh, unlike a second
    // block within one parse.
    parser.GetVFSFileMap(&vfs, nullptr);
    ASSERT_EQ(vfs.size(), 1u);
    EXPECT_EQ(vfs.begin()->first, u"p2:::b");
}

// The VFS block runs to the end of the file, so the result is 0, yet its line is kept.
TEST_F(CheckListTest, ABlockAtTheEndOfTheFileGivesZero) {
    Write("[KDRM_CheckList]\r\n[X_VFSList]\r\n" + VfsLine("p", "q", kDigestA, "1"));
    CParseList parser(m_file);
    EXPECT_EQ(Parse(parser), 0);
    VFSFileMap vfs;
    parser.GetVFSFileMap(&vfs, nullptr);
    EXPECT_EQ(vfs.size(), 1u);
}

// A header of over 600 characters ends the section (1) but opens no chunk block, so the chunk line
// after it is not read; the VFS line before it stays.
TEST_F(CheckListTest, AnOverlongHeaderAfterABlockEndsTheSectionWithoutOpeningAnother) {
    Write("[KDRM_CheckList]\r\n[X_VFSList]\r\n" + VfsLine("p", "q", kDigestA, "1") + "[X_ChunkList" +
          std::string(600, 'h') + "]\r\n" + "\"c\" \"d\" " + kDigestA + " 1-2\r\n");
    CParseList parser(m_file);
    EXPECT_EQ(Parse(parser), 1);
    ChunkFileMap chunks;
    parser.GetChunkFileMap(&chunks);
    EXPECT_TRUE(chunks.empty());
    VFSFileMap vfs;
    parser.GetVFSFileMap(&vfs, nullptr);
    EXPECT_EQ(vfs.size(), 1u);
}

// A null buffer, or room for only one character, gives 0 at once.
TEST_F(CheckListTest, BlockCallsRefuseUnusableBuffers) {
    CParseList parser(m_file);
    EXPECT_EQ(parser.ParseVFSList(0, nullptr, 520), 0);
    char16_t line[4] = u"x";
    EXPECT_EQ(parser.ParseChunkList(line, 1), 0);
    // Nothing loaded: the end of the file at once.
    EXPECT_EQ(parser.ParseChunkList(line, 4), 0);
}

// ---- progress and the exit flag -----------------------------------------------------------

// Sleep(0) follows each progress post: record the text the post pointed at.
class RecordingClock : public plat::ClockWrapper {
public:
    // Wraps the real clock, so sleeps still pass real time.
    RecordingClock() : plat::ClockWrapper(plat::RealClock()) {}
    // Each Sleep(0) copies the progress text at that moment, because all the posts point at one
    // buffer in the parser, which later entries overwrite.
    void Sleep(std::uint32_t millis) override {
        if (millis == 0 && parser != nullptr) {
            char16_t text[kCheckListProgressCount];
            parser->CopyProgressText(text, kCheckListProgressCount);
            texts.emplace_back(text);
            // Sets the exit flag from inside the parse, right after the first progress post.
            if (stopAfterFirst) parser->SetExitFlag();
        }
        plat::ClockWrapper::Sleep(millis);
    }
    CParseList* parser = nullptr;
    bool stopAfterFirst = false;
    std::vector<std::u16string> texts;
};

// 25 entries: progress goes out at the 1st, 11th and 21st, each followed by Sleep(0), and then the
// end message is posted.
TEST_F(CheckListTest, ProgressEveryTenthEntryThenTheEnd) {
    std::string bytes = "[KDRM_CheckList]\r\n";
    for (int i = 1; i <= 25; ++i) bytes += Entry("file" + std::to_string(i), kDigestA);
    Write(bytes);
    const plat::HWND wnd = plat::CreateWindowEx(0, kCheckListProgressClass,
                                                kCheckListProgressTitle, 0, 0, 0, 0, 0, 0,
                                                nullptr, nullptr, nullptr);
    ASSERT_NE(wnd, 0u);
    CParseList parser(m_file);
    RecordingClock clock;
    clock.parser = &parser;
    {
        // The recording clock is in use only inside this block.
        plat::ScopedClock use(&clock);
        EXPECT_EQ(Parse(parser), 0);
    }
    EXPECT_EQ(clock.texts, (std::vector<std::u16string>{u"正在读取文件信息:file1",
                                                         u"正在读取文件信息:file11",
                                                         u"正在读取文件信息:file21"}));
    std::vector<plat::MSG> posted;
    plat::MSG msg;
    while (plat::PeekMessage(&msg, wnd, 0, 0, plat::PM_REMOVE)) posted.push_back(msg);
    // Three progress posts plus the end.
    ASSERT_EQ(posted.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(posted[i].message, CHECKLIST_PROGRESS_MSG);
        EXPECT_NE(posted[i].wParam, 0u);
        EXPECT_EQ(posted[i].lParam, 0);
        // Read after the parse, every progress post's pointer shows the last text, file21, because
        // the posts share one buffer.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(posted[i].wParam)),
                  u"正在读取文件信息:file21");
    }
    EXPECT_EQ(posted[3].message, CHECKLIST_PROGRESS_MSG);
    // The end post carries no text and has lParam 1.
    EXPECT_EQ(posted[3].wParam, 0u);
    EXPECT_EQ(posted[3].lParam, 1);
    plat::DestroyWindow(wnd);
}

// Five entries; the flag set at file1's progress stops the parse before file2.
TEST_F(CheckListTest, TheExitFlagStopsBeforeTheNextLine) {
    std::string bytes = "[KDRM_CheckList]\r\n";
    for (int i = 1; i <= 5; ++i) bytes += Entry("file" + std::to_string(i), kDigestA);
    Write(bytes);
    const plat::HWND wnd = plat::CreateWindowEx(0, kCheckListProgressClass,
                                                kCheckListProgressTitle, 0, 0, 0, 0, 0, 0,
                                                nullptr, nullptr, nullptr);
    ASSERT_NE(wnd, 0u);
    CParseList parser(m_file);
    RecordingClock clock;
    clock.parser = &parser;
    clock.stopAfterFirst = true;
    {
        plat::ScopedClock use(&clock);
        // Here 1 means the parse stopped with lines unread.
        EXPECT_EQ(Parse(parser), 1) << "stopped with lines left";
    }
    CheckFileMap map;
    parser.GetCheckFileMap(&map);
    EXPECT_EQ(map, (CheckFileMap{{u"file1", kA}}));
    EXPECT_TRUE(Logged(u"[CParseList::SetExitFlag]"));

    // The next parse clears the flag.
    clock.parser = nullptr;
    // The next parse clears the flag at its start, so all five entries are read and the file's end
    // gives 0.
    EXPECT_EQ(Parse(parser), 0);
    parser.GetCheckFileMap(&map);
    EXPECT_EQ(map.size(), 5u);
    plat::DestroyWindow(wnd);
}

// ---- the line rules -----------------------------------------------------------------------

TEST(CheckListRules, Names) {
    struct Case {
        std::u16string name;
        bool safe;
    };
    // Refused: empty or all-blank names; ".." as a whole component, including forms with blanks or
    // a third dot such as ". ." and " ..."; a leading "\" or "/"; a colon; U+FFFD; and 260
    // characters or more. Accepted: "." components, dots inside names, either slash between
    // components, and 259 characters.
    const Case cases[] = {
        {u"a.txt", true},         {u"dir\\sub/a", true},   {u".\\a", true},
        {u"a..b", true},          {u"..a\\b..", true},     {u" lead", true},
        {u"", false},             {u"   ", false},         {u"..", false},
        {u"a\\..", false},        {u"..\\a", false},       {u"a/../b", false},
        {u"a\\. .\\b", false},    {u"a\\ ...\\b", false},  {u"\\a", false},
        {u"/a", false},           {u"c:a", false},         {u"a\uFFFDb", false},
        {std::u16string(259, u'x'), true},                 {std::u16string(260, u'x'), false},
    };
    for (const Case& c : cases) {
        // Preset so the check sees the call write it: nullptr when the name passes, a reason text
        // when it does not.
        const char16_t* reason = u"unset";
        EXPECT_EQ(IsCheckListNameSafe(c.name.c_str(), &reason), c.safe ? 1 : 0) << U8(c.name);
        EXPECT_EQ(reason == nullptr, c.safe) << U8(c.name);
    }
    // A null name gives 0, and the reason pointer may itself be null.
    EXPECT_EQ(IsCheckListNameSafe(nullptr, nullptr), 0);
}

TEST(CheckListRules, NumbersAndDigests) {
    struct Case {
        std::u16string text;
        int emptyIsZero;
        int ok;
        std::int32_t value;
    };
    // Only plain decimal digits that fit an int32 are accepted: no sign, no blank, no trailing
    // letter, and 2147483648 or anything longer fails. An empty text passes as 0 only when
    // emptyIsZero is 1.
    const Case cases[] = {
        {u"0", 0, 1, 0},           {u"42", 0, 1, 42},        {u"2147483647", 0, 1, 2147483647},
        {u"2147483648", 0, 0, 0},  {u"99999999999999999999", 0, 0, 0},
        {u"", 0, 0, 0},            {u"", 1, 1, 0},           {u"-1", 0, 0, 0},
        {u"+1", 0, 0, 0},          {u"1a", 0, 0, 0},         {u" 1", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Preset to -5 and checked only on success.
        std::int32_t value = -5;
        EXPECT_EQ(ParseCheckListNumber(c.text.c_str(), c.emptyIsZero, &value), c.ok) << U8(c.text);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    std::u16string digest = u"ABCDEFabcdef0123456789ABCDEF0123";
    // Lowered in place; the result is 1 for exactly 32 hexadecimal digits.
    EXPECT_EQ(NormalizeCheckListDigest(digest.data()), 1);
    EXPECT_EQ(digest, u"abcdefabcdef0123456789abcdef0123");
    std::u16string bad = u"ABCDEFabcdef0123456789ABCDEF012";
    // 31 digits give 0, and the text is left as it was.
    EXPECT_EQ(NormalizeCheckListDigest(bad.data()), 0);
    EXPECT_EQ(bad, u"ABCDEFabcdef0123456789ABCDEF012");
    EXPECT_EQ(NormalizeCheckListDigest(nullptr), 0);
    std::u16string prefixed = u"0XABCDEFabcdef0123456789ABCDEF0123";
    EXPECT_EQ(NormalizeCheckListDigest(prefixed.data()), 1);
    // A 0X prefix is removed in place while the buffer keeps its length, so the text is read up to
    // the terminator written after the 32 digits.
    EXPECT_EQ(std::u16string(prefixed.c_str()), u"abcdefabcdef0123456789abcdef0123");
    std::u16string prefixedShort = u"0xABCDEFabcdef0123456789ABCDEF012";
    // With a prefix, 31 digits still fail and nothing is changed.
    EXPECT_EQ(NormalizeCheckListDigest(prefixedShort.data()), 0);
    EXPECT_EQ(prefixedShort, u"0xABCDEFabcdef0123456789ABCDEF012");

    // The marker is matched regardless of case, but only outside quotes and only where it starts
    // outside them; "_VFS\"x\"List", split by quotes, does not match.
    EXPECT_EQ(HasCheckListMarker(u"[KDRM_vfslist]", u"_VFSList"), 1);
    EXPECT_EQ(HasCheckListMarker(u"\"a_VFSList\" x", u"_VFSList"), 0);
    EXPECT_EQ(HasCheckListMarker(u"\"a\" _VFS\"x\"List", u"_VFSList"), 0);
    EXPECT_EQ(HasCheckListMarker(u"\"a\" b \"c\" _chunkList", u"_ChunkList"), 1);
    // The marker's first character inside quotes only, or outside but not starting it.
    EXPECT_EQ(HasCheckListMarker(u"\"a_b\" [x_VFSLIST]", u"_VFSList"), 1);
    EXPECT_EQ(HasCheckListMarker(u"\"a_b\" \"_VFSList\" 1", u"_VFSList"), 0);
    // "VFSList" without the underscore does not match.
    EXPECT_EQ(HasCheckListMarker(u"[x_y] VFSList", u"_VFSList"), 0);
    // Empty text never holds the marker.
    EXPECT_EQ(HasCheckListMarker(u"", u"_VFSList"), 0);
}

}  // namespace

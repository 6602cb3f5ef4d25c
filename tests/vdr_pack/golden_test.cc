// Pack against the bytes of an independent encoder (golden.py, output committed as
// golden.txt): every field kind, nested records, unions, refer arrays, size
// fields and a package packed at an older version.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pack_helpers.h"
#include "pack_samples.h"
#include "vdr/pack.h"

namespace {

using pack_samples::HostRecord;
using pack_samples::KindsLib;
using pack_test::Hex;

// Turns hex text into bytes two digits at a time; a trailing odd digit is ignored, and a pair that
// is not hex makes std::stoi throw.
std::vector<uint8_t> Unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// VDR_PACK_GOLDEN_DIR must be defined at build time as the directory holding golden.txt and
// golden.py.
std::string GoldenPath(const char* name) {
    return std::string(VDR_PACK_GOLDEN_DIR) + "/" + name;
}

// Reads whitespace-separated name and hex pairs; a repeated name keeps its last hex, and reading
// stops at the first incomplete pair.
std::map<std::string, std::string> ParseGolden(const std::string& text) {
    std::map<std::string, std::string> cases;
    std::istringstream in(text);
    std::string name, hex;
    while (in >> name >> hex) cases[name] = hex;
    return cases;
}

// A missing or unreadable file yields an empty string and so an empty case map, which the count
// checks then report.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parsed once on first use and shared by every test; initialisation of a function-local static is
// thread-safe.
const std::map<std::string, std::string>& Golden() {
    static const std::map<std::string, std::string> cases =
        ParseGolden(ReadFile(GoldenPath("golden.txt")));
    return cases;
}

// --- the records, with the values golden.py encodes --------------------------

void FillScalars(HostRecord& r, const std::string& at) {
    // The prefix at lets the same values fill the Scalars record itself ("") and the one nested in
    // Pkg ("Body.Scalars.").
    r.SetInt(at + "I8", -2);
    r.SetInt(at + "U8", 0xAB);
    r.SetInt(at + "I16", 0x1234);
    r.SetInt(at + "U16", 0xFEDC);
    r.SetInt(at + "I32", -123456789);
    r.SetInt(at + "U32", 0x89ABCDEF);
    r.SetInt(at + "L", -5);
    r.SetInt(at + "UL", 0xDEADBEEF);
    r.SetInt(at + "I64", -0x0123456789ABCDEF);
    // The unsigned constant's bit pattern is passed through int64_t; UN64 = -1 and ULL = INT64_MIN
    // below likewise set all bits and the top bit alone.
    r.SetInt(at + "U64", static_cast<int64_t>(0xFEDCBA9876543210u));
    r.SetDouble(at + "F", 1.5);
    r.SetDouble(at + "D", -2.25);
    r.SetDouble(at + "Dec", 3.75);
    // date {int16 year; uint8 month, day}, time {int16 hour; uint8 minute, second}
    const int64_t date = 2024 | (5 << 16) | (17 << 24);
    const int64_t time = 13 | (45 << 16) | (30 << 24);
    r.SetInt(at + "Dt", date);
    r.SetInt(at + "Tm", time);
    // The date-time member takes the date in its low 32 bits and the time in its high 32.
    r.SetInt(at + "DtTm", date | (time << 32));
    r.SetInt(at + "Mo", -1000);
    r.SetInt(at + "Ip", 0xC0A80101);
    r.SetInt(at + "Wc", u'中');
    r.SetInt(at + "By", 0x7F);
    r.SetInt(at + "Vo", 1);
    r.SetInt(at + "Ch", 'A');
    r.SetInt(at + "UCh", 0xFF);
    r.SetInt(at + "N8", -128);
    r.SetInt(at + "UN8", 200);
    r.SetInt(at + "N16", -300);
    r.SetInt(at + "UN16", 40000);
    r.SetInt(at + "N32", INT32_MAX);
    r.SetInt(at + "UN32", 4000000000);
    r.SetInt(at + "N64", INT64_MIN);
    r.SetInt(at + "UN64", -1);
    r.SetInt(at + "Sh", -1);
    r.SetInt(at + "USh", 1);
    r.SetInt(at + "LL", int64_t{1} << 40);
    r.SetInt(at + "ULL", INT64_MIN);
}

// Text values for FillTexts; the two lists also set their count members.
struct TextValues {
    std::string s, e, s1, s2;
    std::u16string w, wz;
    std::vector<std::u16string> wl;
    std::vector<std::string> sl;
};

void FillTexts(HostRecord& r, const std::string& at, const TextValues& v) {
    r.SetString(at + "S", v.s);
    r.SetString(at + "E", v.e);
    r.SetString(at + "S1", v.s1);
    r.SetString(at + "S2", v.s2);
    r.SetWString(at + "W", v.w);
    r.SetWString(at + "WZ", v.wz);
    // The count member is written from the list size, so the count and the number of filled
    // elements agree.
    r.SetInt(at + "WN", static_cast<int64_t>(v.wl.size()));
    for (size_t i = 0; i < v.wl.size(); ++i) {
        r.SetWString(at + "WL[" + std::to_string(i) + "]", v.wl[i]);
    }
    r.SetInt(at + "SN", static_cast<int64_t>(v.sl.size()));
    for (size_t i = 0; i < v.sl.size(); ++i) {
        r.SetString(at + "SL[" + std::to_string(i) + "]", v.sl[i]);
    }
}

// Fills an Item: its Id, its Tag and exactly three Vals.
void FillItem(HostRecord& r, const std::string& at, uint32_t id, const std::string& tag,
              std::array<int, 3> vals) {
    r.SetInt(at + "Id", id);
    r.SetString(at + "Tag", tag);
    for (int i = 0; i < 3; ++i) r.SetInt(at + "Vals[" + std::to_string(i) + "]", vals[i]);
}

void FillPair(HostRecord& r, const std::string& at, int x, int y) {
    r.SetInt(at + "X", x);
    r.SetInt(at + "Y", y);
}

// Only the magic and the command are filled; Head.Ver and the length fields come from pack, as the
// unpack test shows.
void FillHead(HostRecord& r, int cmd) {
    r.SetInt("Head.Magic", 0x5A5A);
    r.SetInt("Head.Cmd", cmd);
}

// One golden case: its key in golden.txt, the metadata to pack, the cut version given to VdrHton,
// and a function that fills the host record.
struct GoldenCase {
    const char* name;
    const char* meta;
    int32_t cut;
    void (*fill)(HostRecord&);
};

// A cut of 0 packs at the current version, which the unpack test treats as version 2; pkg_texts_v1
// packs at version 1.
const GoldenCase kCases[] = {
    {"scalars", "Scalars", 0, [](HostRecord& r) { FillScalars(r, ""); }},
    {"texts", "Texts", 0,
     [](HostRecord& r) {
         // The empty E and the 200-character S1 cover empty and long strings; WZ holds a character
         // beyond the BMP, stored in char16_t as a surrogate pair.
         FillTexts(r, "",
                   {"hello",
                    "",
                    std::string(200, 'x'),
                    "tag",
                    u"ab",
                    u"中\U0001F600",
                    {u"one", u""},
                    {"a", "bc", "def"}});
     }},
    {"pkg_item", "Pkg", 0,
     [](HostRecord& r) {
         FillHead(r, 1);
         FillItem(r, "Body.Item.", 0xCAFEBABE, "pen", {1, -1, 300});
         // N is the count for Items and matches the two items filled.
         r.SetInt("N", 2);
         FillItem(r, "Items[0].", 1, "a", {10, 20, 30});
         FillItem(r, "Items[1].", 2, "bb", {-10, -20, -30});
         // BlobLen is the number of Blob elements filled: five here, all sixteen in pkg_scalars.
         r.SetInt("BlobLen", 5);
         const int blob[] = {0, 1, 2, 0xFE, 0xFF};
         for (int i = 0; i < 5; ++i) r.SetInt("Blob[" + std::to_string(i) + "]", blob[i]);
         // Each case fills the Pick member that goes with its Kind.
         r.SetInt("Kind", 3);
         FillPair(r, "Pick.Pair.", -7, 9);
         FillPair(r, "Pairs[0].", 1, 2);
         FillPair(r, "Pairs[1].", -1, -2);
         r.SetInt("Later", 1234);
         r.SetWString("Note", u"hé");
     }},
    {"pkg_texts_v1", "Pkg", 1,
     [](HostRecord& r) {
         FillHead(r, 2);
         FillTexts(r, "Body.Texts.", {"v1", "", "", "", u"", u"z", {}, {"only"}});
         r.SetInt("Kind", 2);
         r.SetString("Pick.Word", "hi");
         // Not sent at version 1: the receiver fills the default and zeros.
         r.SetInt("Later", 77);
     }},
    {"pkg_scalars", "Pkg", 0,
     [](HostRecord& r) {
         FillHead(r, 3);
         FillScalars(r, "Body.Scalars.");
         r.SetInt("N", 4);
         for (int i = 0; i < 4; ++i) {
             FillItem(r, "Items[" + std::to_string(i) + "].", i, "t" + std::to_string(i),
                      {i, -i, i * 100});
         }
         r.SetInt("BlobLen", 16);
         for (int i = 0; i < 16; ++i) r.SetInt("Blob[" + std::to_string(i) + "]", i);
         r.SetInt("Kind", 1);
         r.SetInt("Pick.Num", 0x01020304);
         FillPair(r, "Pairs[0].", 100, -100);
         FillPair(r, "Pairs[1].", INT32_MAX, 127);
         r.SetInt("Later", -1);
     }},
    {"pkg_nothing", "Pkg", 0,
     [](HostRecord& r) {
         // Fills only the header, Kind, the Pairs and Note, leaving every other member zero.
         FillHead(r, 9);
         r.SetInt("Kind", 7);
         FillPair(r, "Pairs[0].", 5, 6);
         FillPair(r, "Pairs[1].", 7, 8);
         r.SetWString("Note", u"ok");
     }},
};

// Members whose host value pack does not send but computes (size fields).
const char* const kComputed[] = {"Head.HeadLen", "Head.BodyLen"};

// Lets gtest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class GoldenBytes : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenBytes, PackWritesTheReferenceBytes) {
    const GoldenCase& c = GetParam();
    ASSERT_EQ(Golden().count(c.name), 1u) << "golden.txt lacks " << c.name;
    HostRecord record(KindsLib(), c.meta);
    c.fill(record);
    // The 0xCC fill sets apart bytes pack does not write; only the first n.size bytes are
    // compared.
    std::vector<uint8_t> net(4096, 0xCC);
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    VdrData h{record.data(), static_cast<uint32_t>(record.size())};
    // On success n.size becomes the bytes written and h.size the host bytes read, which must be
    // nonzero and within the record.
    ASSERT_EQ(VdrHton(KindsLib().meta(c.meta), &n, &h, c.cut), 0);
    EXPECT_EQ(Hex(net.data(), n.size), Golden().at(c.name));
    EXPECT_GT(h.size, 0u);
    EXPECT_LE(h.size, record.size());
}

TEST_P(GoldenBytes, UnpackGivesTheRecordBack) {
    const GoldenCase& c = GetParam();
    HostRecord expected(KindsLib(), c.meta);
    c.fill(expected);
    if (std::string(c.meta) == "Pkg") {
        // Pack writes Head.Ver itself, taking the cut version or 2 for a cut of 0, so the expected
        // record needs that value before the comparison.
        expected.SetInt("Head.Ver", c.cut == 0 ? 2 : c.cut);  // pack writes it
    }
    std::vector<uint8_t> net = Unhex(Golden().at(c.name));
    HostRecord record(KindsLib(), c.meta);
    VdrData h{record.data(), static_cast<uint32_t>(record.size())};
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    // Unpacks with a cut of 0; the version comes from the bytes.
    ASSERT_EQ(VdrNtoh(KindsLib().meta(c.meta), &h, &n, 0), 0);
    EXPECT_EQ(n.size, net.size());
    if (std::string(c.meta) == "Pkg") {
        // HeadLen must come out as 14; both length fields are then copied from the result, since
        // pack computes them rather than sending the host values.
        EXPECT_EQ(record.GetInt("Head.HeadLen"), 14);
        for (const char* path : kComputed) expected.SetInt(path, record.GetInt(path));
    }
    // The whole host records, padding included, must match byte for byte.
    EXPECT_EQ(Hex(record.data(), record.size()), Hex(expected.data(), expected.size()));
}

TEST_P(GoldenBytes, InputCutAnywhereFailsAsTooShort) {
    const GoldenCase& c = GetParam();
    const std::vector<uint8_t> full = Unhex(Golden().at(c.name));
    for (size_t length = 1; length < full.size(); ++length) {
        // An exact-size copy, so a read past the cut is caught by the sanitizer.
        std::vector<uint8_t> net(full.begin(), full.begin() + static_cast<long>(length));
        HostRecord record(KindsLib(), c.meta);
        VdrData h{record.data(), static_cast<uint32_t>(record.size())};
        VdrData n{net.data(), static_cast<uint32_t>(net.size())};
        // ASSERT ends the loop at the first wrong length instead of repeating the failure for
        // every longer cut; after a failure n.size may not exceed the input.
        ASSERT_EQ(VdrNtoh(KindsLib().meta(c.meta), &h, &n, 0), kVdrErrNetBufferShort)
            << "cut at " << length;
        ASSERT_LE(n.size, length);
    }
}

TEST_P(GoldenBytes, PackIntoAnyShorterBufferFailsAsTooShort) {
    const GoldenCase& c = GetParam();
    // The golden hex has two characters per byte, so this is the packed length.
    const size_t full = Golden().at(c.name).size() / 2;
    for (size_t capacity = 1; capacity < full; ++capacity) {
        // Each capacity starts from a freshly filled record.
        HostRecord record(KindsLib(), c.meta);
        c.fill(record);
        std::vector<uint8_t> net(capacity);
        VdrData n{net.data(), static_cast<uint32_t>(net.size())};
        VdrData h{record.data(), static_cast<uint32_t>(record.size())};
        ASSERT_EQ(VdrHton(KindsLib().meta(c.meta), &n, &h, c.cut), kVdrErrNetBufferShort)
            << "capacity " << capacity;
        ASSERT_LE(n.size, capacity);
    }
}

// Instances are named after their cases, so case names must stay valid gtest names of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, GoldenBytes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GoldenFile, EveryCaseIsTested) {
    // Together with the per-case count check, equal sizes mean golden.txt has no entry without a
    // case.
    EXPECT_EQ(Golden().size(), std::size(kCases));
}

// The committed bytes are what the reference encoder writes today.
TEST(GoldenFile, ReferenceScriptStillAgrees) {
    // Skips rather than fails where python3 cannot be run.
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string command = "python3 '" + GoldenPath("golden.py") + "'";
    // popen runs the script through the shell and reads its standard output.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // A nonzero exit status from the script fails the test.
    ASSERT_EQ(pclose(pipe), 0);
    // Parsed maps are compared, so whitespace and line order in the output do not matter.
    EXPECT_EQ(ParseGolden(output), Golden());
}

}  // namespace

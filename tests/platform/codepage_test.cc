// Conversions between UTF-16, UTF-8 and the ANSI code page, checked against Python's codecs:
// data/codepage_vectors.txt is the output of data/gen_codepage_vectors.py, and the full-table
// test runs that script when python3 is present.
#include "plat/codepage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"

namespace {

using plat::ConvertMode;

// KDRM_TEST_SOURCE_DIR is fixed at build time, so the data files are found from the source tree
// whatever the working directory of the test run.
std::string SourceDir() { return KDRM_TEST_SOURCE_DIR; }

std::string DataPath(const std::string& name) {
    return SourceDir() + "/tests/platform/data/" + name;
}

// Turns each pair of hex digits into a byte, so "d6d0" gives 0xD6 0xD0. A lone "-" stands for an
// empty value, matching what Hex writes. A trailing odd digit is dropped because the loop needs
// two characters left.
std::string FromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Joins each pair of bytes low byte first, so "2d4e" gives the unit 0x4E2D. This is the same
// layout Hex writes for UTF-16. An odd last byte is dropped.
std::u16string Utf16FromHex(const std::string& hex) {
    std::string bytes = FromHex(hex);
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
}

// Writes two lowercase digits per byte and "-" for empty input, so an empty result compares equal
// to an empty field in the vector file.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out.empty() ? "-" : out;
}

// Lays out each unit low byte first before hexing, so u"中" (0x4E2D) prints "2d4e" and Utf16FromHex
// reads it back unchanged.
std::string Hex(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return Hex(std::string_view(bytes));
}

class PlatCodePageTest : public ::testing::Test {
protected:
    // The ANSI code page is process-wide, set through these calls. Every test starts from 936, and
    // TearDown restores the default so that a test which switches pages cannot change the page
    // seen by the tests after it.
    void SetUp() override { ASSERT_TRUE(plat::SetAnsiCodePage(936)); }
    void TearDown() override { plat::SetAnsiCodePage(plat::kDefaultAnsiCodePage); }
};

// One tab-separated line of the vector file. conversion is one of the four names the test
// dispatches on, and mode is "strict" or else means substitution. input is hex, and expected is
// hex or "error@N".
struct Vector {
    std::string name, conversion, mode, input, expected;
};

// A missing file yields no lines, so this returns an empty list rather than an error; the size
// check in the test catches that. Fields absent from a short line stay empty.
std::vector<Vector> LoadVectors() {
    std::ifstream in(DataPath("codepage_vectors.txt"));
    std::vector<Vector> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Vector v;
        std::getline(fields, v.name, '\t');
        std::getline(fields, v.conversion, '\t');
        std::getline(fields, v.mode, '\t');
        std::getline(fields, v.input, '\t');
        std::getline(fields, v.expected, '\t');
        out.push_back(v);
    }
    return out;
}

// What our conversion gives for a vector, in the vector's notation.
template <class R>
std::string Outcome(const R& r) {
    // A failure is written as its offset, so an error at input position 3 reads "error@3". Any
    // failure code other than ERROR_NO_UNICODE_TRANSLATION is also flagged here, even when the
    // offset matches.
    if (!r.ok()) {
        EXPECT_EQ(r.error(), plat::ERROR_NO_UNICODE_TRANSLATION);
        return "error@" + std::to_string(r.error_offset());
    }
    return Hex(r.value());
}

TEST_F(PlatCodePageTest, MatchesPythonCodecsOnEveryVector) {
    std::vector<Vector> vectors = LoadVectors();
    // Requiring more than 100 vectors keeps an absent or truncated file from passing with no
    // checks at all.
    ASSERT_GT(vectors.size(), 100u);
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name + " " + v.conversion + " " + v.mode);
        // Only the exact text "strict" selects strict mode; any other mode field means
        // substitution.
        ConvertMode mode = v.mode == "strict" ? ConvertMode::kStrict : ConvertMode::kSubstitute;
        std::string got;
        if (v.conversion == "gbk-decode") {
            got = Outcome(plat::AnsiToUtf16(FromHex(v.input), mode));
        } else if (v.conversion == "gbk-encode") {
            got = Outcome(plat::Utf16ToAnsi(Utf16FromHex(v.input), mode));
        } else if (v.conversion == "utf8-decode") {
            got = Outcome(plat::Utf8ToUtf16(FromHex(v.input), mode));
        } else if (v.conversion == "utf8-encode") {
            got = Outcome(plat::Utf16ToUtf8(Utf16FromHex(v.input), mode));
        } else {
            // FAIL returns from the test body, so the first unknown conversion name also ends the
            // loop.
            FAIL() << "unknown conversion";
        }
        EXPECT_EQ(got, v.expected);
    }
}

// Every BMP character and every one- and two-byte GBK sequence, against Python's codec.
TEST_F(PlatCodePageTest, WholeGbkTableMatchesPython) {
    // In table mode the script prints whitespace-separated triples of kind, key and expected
    // value. Its stderr is thrown away, so a missing interpreter shows only as a bad status or
    // empty output.
    std::string command =
        "python3 '" + DataPath("gen_codepage_vectors.py") + "' --table 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) GTEST_SKIP() << "cannot run python3";
    std::string text;
    char chunk[65536];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    int status = pclose(pipe);
    // popen can return a stream even when python3 is absent, so the exit status and the empty
    // output decide the skip.
    if (status != 0 || text.empty()) GTEST_SKIP() << "python3 is not available";

    std::istringstream lines(text);
    std::string kind, key, value;
    int encodes = 0, decodes = 0, mismatches = 0;
    // Each "E" line gives a BMP code unit in hex to encode; every other kind gives bytes in hex to
    // decode. A failed conversion is written "-", the same mark the expected values use for no
    // mapping.
    while (lines >> kind >> key >> value) {
        std::string got;
        if (kind == "E") {
            char16_t c = static_cast<char16_t>(std::stoi(key, nullptr, 16));
            // No mode is passed, so the default applies. SubstitutionCountsOneMarkPerBadSpot shows
            // that the default refuses bad input, so an unmappable unit gives "-" here.
            auto r = plat::Utf16ToAnsi(std::u16string(1, c));
            got = r.ok() ? Hex(r.value()) : "-";
            ++encodes;
        } else {
            auto r = plat::AnsiToUtf16(FromHex(key));
            got = r.ok() ? Hex(r.value()) : "-";
            ++decodes;
        }
        // Every mismatch is counted, but only the first 20 are reported, so a wholly broken table
        // does not flood the log.
        if (got != value && ++mismatches <= 20) {
            ADD_FAILURE() << kind << " " << key << ": python " << value << ", ours " << got;
        }
    }
    // 0x10000 - 0x800 = 63488, which is the 65536 BMP units less 2048, the size of the surrogate
    // range.
    EXPECT_EQ(encodes, 0x10000 - 0x800);
    // 0x80 + 0x7E * 0xC0 = 128 + 126 × 192 = 24320 decode lines: 128 one-byte keys and 126 × 192
    // two-byte keys.
    EXPECT_EQ(decodes, 0x80 + 0x7E * 0xC0);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(PlatCodePageTest, DefaultAnsiCodePageIsGbk) {
    EXPECT_EQ(plat::GetACP(), 936u);
    EXPECT_EQ(plat::CodePageName(plat::CP_ACP), "GBK");
    EXPECT_EQ(plat::AnsiToUtf16("\xd6\xd0\xce\xc4").value(), u"中文");
}

TEST_F(PlatCodePageTest, SetAnsiCodePageRefusesUnknownPages) {
    // Clearing the last error first means the error checked can only come from the refused call.
    plat::SetLastError(0);
    EXPECT_FALSE(plat::SetAnsiCodePage(12345));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    // CP_ACP is refused as a new page, and both failed calls leave 936 in place.
    EXPECT_FALSE(plat::SetAnsiCodePage(plat::CP_ACP));
    EXPECT_EQ(plat::GetACP(), 936u);
    EXPECT_FALSE(plat::IsValidCodePage(1200));
    EXPECT_TRUE(plat::IsValidCodePage(1252));
}

TEST_F(PlatCodePageTest, OtherAnsiCodePages) {
    // Under 1252, 0xE9 is é and 0x80 is €. 中 has no byte in this page, so it fails in the default
    // strict mode.
    ASSERT_TRUE(plat::SetAnsiCodePage(1252));
    EXPECT_EQ(plat::AnsiToUtf16("caf\xe9 \x80").value(), u"café €");
    EXPECT_EQ(plat::Utf16ToAnsi(u"café").value(), "caf\xe9");
    EXPECT_FALSE(plat::Utf16ToAnsi(u"中").ok());
    ASSERT_TRUE(plat::SetAnsiCodePage(plat::CP_UTF8));
    EXPECT_EQ(plat::AnsiToUtf16("\xe4\xb8\xad").value(), u"中");
    EXPECT_EQ(plat::AnsiToUtf8("\xe4\xb8\xad").value(), "\xe4\xb8\xad");
    // With CP_UTF8 as the ANSI page, a truncated three-byte sequence must still be refused.
    EXPECT_FALSE(plat::AnsiToUtf8("\xe4\xb8").ok());
    ASSERT_TRUE(plat::SetAnsiCodePage(54936));  // GB18030 reaches beyond the BMP
    // 😀 is a surrogate pair in UTF-16. GB18030 maps it to four bytes and decodes them back to the
    // same pair.
    auto bytes = plat::Utf16ToAnsi(u"😀");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(Hex(bytes.value()), "9439fc36");
    EXPECT_EQ(plat::AnsiToUtf16(bytes.value()).value(), u"😀");
}

// Code page 1258 converters hold a base character back until they know whether a combining
// mark follows: nothing may be lost at the end of the text or before a bad byte.
TEST_F(PlatCodePageTest, StatefulCodePageLosesNothing) {
    // Text that ends on a plain letter comes out whole, so the character held back is flushed at
    // the end.
    EXPECT_EQ(plat::CodePageToUtf16(1258, "caf\xe9 ab").value(), u"café ab");
    // The é held back before the bad byte 0x81 is emitted first, then U+FFFD, then z.
    EXPECT_EQ(plat::CodePageToUtf16(1258, "ca\xe9\x81z", ConvertMode::kSubstitute).value(),
              u"caé\uFFFDz");
    auto strict = plat::CodePageToUtf16(1258, "ab\x81");
    EXPECT_FALSE(strict.ok());
    // The offset is 2, the index of the bad byte, even though 'b' was still being held back.
    EXPECT_EQ(strict.error_offset(), 2u);
    EXPECT_EQ(plat::Utf16ToCodePage(1258, u"café ab").value(), "caf\xe9 ab");
    // 中 has no byte in 1258, so substitution writes '?' while é and b keep their bytes.
    EXPECT_EQ(plat::Utf16ToCodePage(1258, u"é中b", ConvertMode::kSubstitute).value(), "\xe9?b");
}

TEST_F(PlatCodePageTest, AnsiUtf8RoundTrip) {
    const std::string utf8 = "\xe6\xbe\x9c\xe5\xb8\x86 ok";  // "澜帆 ok"
    auto ansi = plat::Utf8ToAnsi(utf8);
    ASSERT_TRUE(ansi.ok());
    EXPECT_EQ(Hex(ansi.value()), "c0bdb7ab206f6b");
    EXPECT_EQ(plat::AnsiToUtf8(ansi.value()).value(), utf8);
    auto fail = plat::Utf8ToAnsi("a\xf0\x9f\x98\x80");  // valid UTF-8, not in GBK
    EXPECT_FALSE(fail.ok());
    EXPECT_EQ(fail.error_offset(), 1u);  // in the UTF-16 text
}

TEST_F(PlatCodePageTest, Validity) {
    EXPECT_TRUE(plat::IsValidUtf8("a\xc3\xa9\xf0\x9f\x98\x80"));
    // "\xc0\x80" is an overlong form of U+0000 and "\xed\xa0\x80" encodes the surrogate U+D800;
    // both are refused.
    EXPECT_FALSE(plat::IsValidUtf8("\xc0\x80"));
    EXPECT_FALSE(plat::IsValidUtf8("\xed\xa0\x80"));
    EXPECT_TRUE(plat::IsValidUtf16(u"a😀"));
    EXPECT_FALSE(plat::IsValidUtf16(std::u16string(1, u'\xDC00')));
}

TEST_F(PlatCodePageTest, MultiByteToWideCharShapes) {
    char16_t buf[8];
    plat::SetLastError(0);
    // -1: through the terminator, which is counted.
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_ACP, 0, "\xd6\xd0x", -1, nullptr, 0), 3);
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_ACP, 0, "\xd6\xd0x", -1, buf, 8), 3);
    EXPECT_EQ(std::u16string(buf), u"中x");
    // Explicit length: no terminator.
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, 0, "ab", 2, buf, 8), 2);
    // Too small.
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, 0, "abc", 3, buf, 2), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    // Bad input: replaced without the flag, refused with it.
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, 0, "a\xff", 2, buf, 8), 2);
    EXPECT_EQ(buf[1], u'\xFFFD');
    EXPECT_EQ(
        plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, "a\xff", 2, buf, 8),
        0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
    // Bad calls.
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, 0, nullptr, 2, buf, 8), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    // A zero length also returns 0; the last error is checked only for the null pointer, the
    // unknown page 777 and the unknown flag 0x1.
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, 0, "a", 0, buf, 8), 0);
    EXPECT_EQ(plat::MultiByteToWideChar(777, 0, "a", 1, buf, 8), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, 0x1, "a", 1, buf, 8), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_FLAGS);
}

TEST_F(PlatCodePageTest, WideCharToMultiByteShapes) {
    char buf[16];
    // used starts true, so the false below proves the call wrote it.
    bool used = true;
    // Four bytes: two for 中, one for x and one for the terminator.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, 0, u"中x", -1, buf, 16, nullptr, &used), 4);
    EXPECT_STREQ(buf, "\xd6\xd0x");
    EXPECT_FALSE(used);
    // Unmappable and lone surrogates take the default character.
    const char16_t text[] = {u'a', u'한', 0xD800, u'b', 0xD83D, 0xDE00};
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, 0, text, 6, buf, 16, "#", &used), 5);
    EXPECT_EQ(std::string(buf, 5), "a##b#");
    EXPECT_TRUE(used);
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, plat::WC_ERR_INVALID_CHARS, text, 6, buf, 16,
                                        nullptr, nullptr),
              0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
    // UTF-8: lone surrogates become U+FFFD; a default character is refused.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, 0, text, 3, buf, 16, nullptr, nullptr), 7);
    EXPECT_EQ(Hex(std::string_view(buf, 7)), "61ed959cefbfbd");
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, 0, text, 3, buf, 16, "?", nullptr), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    // Size query and a buffer too small.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, 0, u"中文", 2, nullptr, 0, nullptr, nullptr),
              4);
    // The size query gave 4 for 中文, so a 3-byte buffer is one byte short.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_ACP, 0, u"中文", 2, buf, 3, nullptr, nullptr), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(PlatCodePageTest, SubstitutionCountsOneMarkPerBadSpot) {
    // Ten bad bytes give ten marks; good text around them survives.
    std::string bad = "x" + std::string(10, '\xff') + "y";
    auto wide = plat::AnsiToUtf16(bad, ConvertMode::kSubstitute);
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide.value(), u"x" + std::u16string(10, u'\xFFFD') + u"y");
    auto strict = plat::AnsiToUtf16(bad);
    EXPECT_FALSE(strict.ok());
    // Strict mode stops at the first bad byte, index 1, and leaves the value empty.
    EXPECT_EQ(strict.error_offset(), 1u);
    EXPECT_TRUE(strict.value().empty());
}

TEST_F(PlatCodePageTest, LongTextKeepsItsLength) {
    std::u16string text;
    // i % 3 == 0 holds for 0, 3, …, 19998, which is 6667 times. Each 中 takes two GBK bytes and
    // each a takes one, so the ANSI text is 20000 + 6667 bytes.
    for (int i = 0; i < 20000; ++i) text += (i % 3 == 0) ? u"中" : u"a";
    auto ansi = plat::Utf16ToAnsi(text);
    ASSERT_TRUE(ansi.ok());
    EXPECT_EQ(ansi.value().size(), 20000u + 6667u);
    EXPECT_EQ(plat::AnsiToUtf16(ansi.value()).value(), text);
}

TEST_F(PlatCodePageTest, ConvertersAreSafeAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures, t] {
            std::u16string text = u"线程" + std::u16string(1, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < 300; ++i) {
                auto ansi = plat::Utf16ToAnsi(text);
                auto back = plat::AnsiToUtf16(ansi.value());
                // "\xd6" is a lone GBK lead byte, which strict mode must refuse on every thread.
                auto bad = plat::AnsiToUtf16("\xd6", ConvertMode::kStrict);
                // Failures go into an atomic and are checked once, after every thread has joined.
                if (!ansi.ok() || back.value() != text || bad.ok()) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

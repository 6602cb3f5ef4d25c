// The printf engine: one table of cases where Microsoft's rules and C's agree, checked
// against glibc's narrow snprintf through every front end (wide and narrow, va_list and
// typed) and cut at every buffer size around the output's length; then the cases where
// Microsoft's rules are their own.
#include "plat/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "plat/codepage.h"
#include "plat/error.h"

namespace {

using plat::FormatStatus;

// ---------------------------------------------------------------------------------------
// Front ends as C-style variadic functions, the way the system's wrappers call them.

int WideVa(char16_t* buf, std::size_t count, const char16_t* fmt, ...) {
    // Tests the printf engine through VFormat, VFormatEx, VFormatLength, VFormatString and the
    // typed Format, FormatEx and FormatToString. Apply passes each agreement case's star values
    // and then its value, both to glibc's snprintf, which gives the expected text, and to every
    // front end. Wide turns narrow strings into UTF-16 for the wide calls. The same table is then
    // cut at every buffer size to check truncation, termination and the -1 return. The fixture
    // tests set code page 936 and check rules of their own: string and character widths, null
    // strings, integer sizes, pointers, NaN spellings, bad formats and the FormatResult status
    // codes.
    va_list ap;
    va_start(ap, fmt);
    int r = plat::VFormat(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

plat::FormatResult WideVaEx(char16_t* buf, std::size_t count, const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // VFormatEx returns the whole FormatResult, with its status, length and ReturnValue, which the
    // status tests inspect.
    plat::FormatResult r = plat::VFormatEx(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

int NarrowVa(char* buf, std::size_t count, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = plat::VFormat(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

int WideLength(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // VFormatLength needs no buffer: it gives the length the text would have, or -1 for a bad or
    // overlong format.
    int r = plat::VFormatLength(fmt, ap);
    va_end(ap);
    return r;
}

std::u16string WideString(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::u16string r = plat::VFormatString(fmt, ap);
    va_end(ap);
    return r;
}

// The text a wide va_list call produces, or "<-1>" when it returns -1.
std::u16string W(const char16_t* fmt, ...) {
    char16_t buf[512];
    va_list ap;
    va_start(ap, fmt);
    int r = plat::VFormat(buf, 512, fmt, ap);
    va_end(ap);
    if (r < 0) return u"<-1>";
    // The return must equal the units before the first terminator, so a count that included the
    // terminator would fail here.
    EXPECT_EQ(static_cast<std::size_t>(r), std::char_traits<char16_t>::length(buf));
    return buf;
}

std::string N(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int r = plat::VFormat(buf, 512, fmt, ap);
    va_end(ap);
    if (r < 0) return "<-1>";
    return std::string(buf, static_cast<std::size_t>(r));
}

std::u16string Widen(const char* ascii) {
    std::u16string out;
    // Each byte is zero-extended through unsigned char, so a byte at or above 0x80 becomes the
    // code unit of the same value instead of a sign-extended one.
    for (const char* p = ascii; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

std::string Narrow(const std::u16string& text) {
    // Going back to UTF-8 lets wide results be compared with glibc's narrow expected text.
    auto r = plat::Utf16ToUtf8(text);
    EXPECT_TRUE(r.ok());
    return r.value();
}

// ---------------------------------------------------------------------------------------
// The agreement table.

struct Value {
    // kInt and kLongLong differ only in the C type passed: int for conversions without ll, and
    // long long for ll ones, matching what the engine reads from the va_list.
    enum Type { kNone, kInt, kLongLong, kDouble, kString } type = kNone;
    long long i = 0;
    double d = 0;
    const char* s = nullptr;
};
Value I(long long v) {
    return {Value::kInt, v, 0, nullptr};
}
Value LL(long long v) {
    return {Value::kLongLong, v, 0, nullptr};
}
Value D(double v) {
    return {Value::kDouble, 0, v, nullptr};
}
Value S(const char* v) {
    return {Value::kString, 0, 0, v};
}
Value None() {
    return {};
}

struct AgreeCase {
    AgreeCase(const char* f, Value v, std::vector<int> s = {})
        : fmt(f), value(v), stars(std::move(s)) {}
    const char* fmt;
    Value value;
    std::vector<int> stars;  // "*" arguments before the value
};

// kNaN has its sign bit clear: the table uses only the positive NaN, since the fixture tests show
// the negative one printing as -nan(ind).
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<AgreeCase>& AgreeCases() {
    // A static local, built on the first call and shared by both table-driven tests.
    static const std::vector<AgreeCase> cases = {
        {"plain text", None()},
        {"100%% sure", None()},
        {"", None()},
        // Signed integers.
        {"%d", I(0)},
        {"%d", I(42)},
        {"%d", I(-42)},
        {"%d", I(INT_MIN)},
        {"%d", I(INT_MAX)},
        {"%i", I(-7)},
        {"[%5d]", I(42)},
        {"[%-5d]", I(42)},
        {"[%05d]", I(-42)},
        {"[%+d]", I(42)},
        {"[% d]", I(42)},
        {"[%+ d]", I(42)},
        {"[% 05d]", I(42)},
        {"[%.3d]", I(7)},
        {"[%.3d]", I(-7)},
        {"[%.0d]", I(0)},
        {"[%5.0d]", I(0)},
        {"[%08.3d]", I(7)},
        {"[%-08d]", I(5)},
        {"[%1d]", I(12345)},
        // Unsigned, octal, hex.
        {"%u", I(-1)},
        {"%o", I(8)},
        {"%#o", I(8)},
        {"%#o", I(0)},
        {"[%#.0o]", I(0)},
        {"[%#5o]", I(8)},
        {"%x", I(255)},
        {"%X", I(255)},
        {"%#x", I(255)},
        {"%#x", I(0)},
        {"%#X", I(0xABC)},
        {"[%#010x]", I(255)},
        {"[%-#10x]", I(255)},
        {"[%.5x]", I(255)},
        {"%x", I(-1)},
        {"[%+u]", I(5)},
        // Sizes.
        {"%hd", I(70000)},
        {"%hu", I(-1)},
        {"%hhd", I(200)},
        {"%hhu", I(300)},
        {"%hx", I(0x12345)},
        {"%lld", LL(LLONG_MIN)},
        {"%lld", LL(LLONG_MAX)},
        {"%llu", LL(-1)},
        {"%llx", LL(0x123456789abcdef0LL)},
        {"%llX", LL(0x123456789abcdef0LL)},
        {"[%+20lld]", LL(5)},
        {"[%-#20llo]", LL(01234567012345670LL)},
        // Stars.
        {"[%*d]", I(42), {6}},
        {"[%-*d]", I(42), {6}},
        {"[%*d]", I(42), {-6}},
        {"[%.*d]", I(42), {4}},
        {"[%.*d]", I(42), {-1}},
        {"[%*.*d]", I(42), {8, 4}},
        {"[%*s]", S("ab"), {-5}},
        // Characters.
        {"%c", I('A')},
        {"[%5c]", I('x')},
        {"[%-3c]", I('y')},
        // Strings.
        {"%s", S("hello")},
        {"[%10s]", S("hi")},
        {"[%-10s]", S("hi")},
        {"[%.2s]", S("hello")},
        {"[%.*s]", S("hello"), {3}},
        {"[%.0s]", S("abc")},
        {"[%s]", S("")},
        {"[%.10s]", S("abc")},
        {"a%sb%%c", S("--")},
        // Floating point.
        {"%f", D(3.14159)},
        {"%f", D(-0.0)},
        {"%.0f", D(2.5)},
        {"%.0f", D(3.5)},
        {"%#.0f", D(3.0)},
        {"%e", D(12345.678)},
        {"%E", D(0.000123)},
        {"%.3e", D(1e300)},
        {"%e", D(0.0)},
        {"%g", D(0.0001)},
        {"%g", D(0.00001)},
        {"%g", D(123456789.0)},
        {"%G", D(1e-10)},
        {"%#g", D(1.0)},
        {"%g", D(100.0)},
        {"%.10g", D(1.0 / 3)},
        {"[%10.3f]", D(-3.14159)},
        {"[%-10.2f]", D(2.5)},
        {"[%010.3f]", D(-3.14159)},
        {"[%+.2e]", D(12.5)},
        {"[% f]", D(1.0)},
        {"%F", D(1.5)},
        {"%f", D(1e308)},
        {"%f", D(4.9406564584124654e-324)},
        {"%.2a", D(1.0)},
        {"%.13a", D(0.1)},
        {"%.3A", D(255.5)},
        {"[%015.3a]", D(-1.0)},
        {"%.20a", D(1.5)},
        {"[%*.*f]", D(1.25), {9, 1}},
        // Precisions beyond a double's digits (zeros filled in by the engine).
        {"%.1200e", D(1.0 / 3)},
        {"%.2000f", D(1e-300)},
        {"%#.1500g", D(0.1)},
        {"%.1500g", D(0.1)},
        {"%#.1500g", D(1e-20)},
        {"%.1300E", D(-2.0)},
        // Infinities and the positive NaN.
        {"%f", D(kInf)},
        {"%F", D(-kInf)},
        {"[%-6f]", D(-kInf)},
        {"%+e", D(kInf)},
        {"[%08f]", D(kInf)},
        {"%g", D(kNaN)},
        {"%E", D(kNaN)},
    };
    return cases;
}

// Calls f with the case's arguments: the "*" values first, then the value itself.
template <class F>
std::string Apply(const AgreeCase& c, F&& f) {
    // with puts zero, one or two star ints before the value; the default arm covers two, the most
    // any case has.
    auto with = [&](auto... value) -> std::string {
        switch (c.stars.size()) {
            case 0:
                return f(value...);
            case 1:
                return f(c.stars[0], value...);
            default:
                return f(c.stars[0], c.stars[1], value...);
        }
    };
    // The switch picks the C type the value travels as, so glibc and every front end receive the
    // same type.
    switch (c.value.type) {
        case Value::kNone:
            return with();
        case Value::kInt:
            return with(static_cast<int>(c.value.i));
        case Value::kLongLong:
            return with(c.value.i);
        case Value::kDouble:
            return with(c.value.d);
        case Value::kString:
            return with(c.value.s);
    }
    return {};
}

// The case's format goes to glibc as it is: that is the comparison.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Glibc(const AgreeCase& c) {
    return Apply(c, [&](auto... a) {
        // The first snprintf, with a null buffer and size 0, only measures: "%d" with 42 returns
        // 2. The second writes into n + 1 chars, and the resize then drops the terminator, leaving
        // "42".
        int n = std::snprintf(nullptr, 0, c.fmt, a...);
        std::string out(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(out.data(), out.size(), c.fmt, a...);
        out.resize(static_cast<std::size_t>(n));
        return out;
    });
}
#pragma GCC diagnostic pop

// Strings become UTF-16 for the wide front ends; everything else passes as it is.
struct Wide {
    // A deque never moves its elements on emplace_back, so each c_str pointer already handed out
    // stays valid while later arguments of the same call are converted.
    std::deque<std::u16string> keep;
    template <class T>
    T operator()(T v) {
        return v;
    }
    // As a non-template, this overload beats the template for a const char* argument; the
    // converted string lives in keep until the Wide object goes away.
    const char16_t* operator()(const char* s) { return keep.emplace_back(Widen(s)).c_str(); }
};

TEST(PlatFormatTest, AgreesWithGlibcThroughEveryFrontEnd) {
    for (const AgreeCase& c : AgreeCases()) {
        SCOPED_TRACE(c.fmt);
        const std::string expected = Glibc(c);
        const std::u16string wfmt = Widen(c.fmt);

        // The wide pointers refer into this object, so it must outlive both wide calls below.
        Wide wide;
        std::string got =
            Apply(c, [&](auto... a) { return Narrow(WideString(wfmt.c_str(), wide(a)...)); });
        EXPECT_EQ(got, expected) << "wide va_list";

        got = Apply(c, [&](auto... a) {
            // wfmt is not a literal, so RuntimeFormat moves the format check to run time.
            return Narrow(plat::FormatToString(plat::RuntimeFormat(wfmt.c_str()), wide(a)...));
        });
        EXPECT_EQ(got, expected) << "wide typed";

        got = Apply(c, [&](auto... a) {
            char buf[4096];
            int r = NarrowVa(buf, sizeof buf, c.fmt, a...);
            return r < 0 ? std::string("<-1>") : std::string(buf, static_cast<std::size_t>(r));
        });
        // The narrow buffer holds 4095 characters and a terminator; longer expected text would be
        // cut and return -1, so only shorter cases are compared.
        if (expected.size() < 4096) {
            EXPECT_EQ(got, expected) << "narrow va_list";
        }

        got = Apply(
            c, [&](auto... a) { return plat::FormatToString(plat::RuntimeFormat(c.fmt), a...); });
        EXPECT_EQ(got, expected) << "narrow typed";

        got = Apply(
            c, [&](auto... a) { return std::to_string(WideLength(wfmt.c_str(), wide(a)...)); });
        // Comparing as strings lets the int result and the size_t length share one EXPECT.
        EXPECT_EQ(got, std::to_string(expected.size())) << "VFormatLength";
    }
}

// Every buffer size from 0 to two past the length: the text is cut to count - 1 units,
// always terminated, -1 returned when cut, nothing written past count.
TEST(PlatFormatTest, CutsAtEveryBufferSize) {
    for (const AgreeCase& c : AgreeCases()) {
        const std::string expected = Glibc(c);
        // Each case is formatted at expected.size() + 3 sizes on two paths, so the long-precision
        // cases of over 400 characters are left out to keep that bounded.
        if (expected.size() > 400) continue;
        SCOPED_TRACE(c.fmt);
        const std::u16string wfmt = Widen(c.fmt);
        const std::u16string whole = Widen(expected.c_str());
        for (std::size_t count = 0; count <= expected.size() + 2; ++count) {
            SCOPED_TRACE(count);
            // Four sentinel units past count catch any write beyond the stated size.
            std::vector<char16_t> buf(count + 4, u'\xAAAA');
            Wide wide;
            std::string r = Apply(c, [&](auto... a) {
                return std::to_string(WideVa(buf.data(), count, wfmt.c_str(), wide(a)...));
            });
            // Fitting needs room for the terminator too. For "42", count 3 returns 2, while count
            // 2 returns -1 and keeps "4".
            const bool fits = count > expected.size();
            EXPECT_EQ(r, fits ? std::to_string(expected.size()) : "-1");
            if (count > 0) {
                // At count 0 nothing may be written, not even a terminator, so only the sentinel
                // loop checks that size.
                std::size_t kept = std::min(count - 1, expected.size());
                EXPECT_EQ(std::u16string(buf.data(), kept), whole.substr(0, kept));
                EXPECT_EQ(buf[kept], u'\0');
            }
            for (std::size_t i = count; i < buf.size(); ++i) EXPECT_EQ(buf[i], u'\xAAAA');

            // The narrow path repeats the same checks with its own sentinel byte.
            std::vector<char> nbuf(count + 4, '\x55');
            r = Apply(c, [&](auto... a) {
                return std::to_string(NarrowVa(nbuf.data(), count, c.fmt, a...));
            });
            EXPECT_EQ(r, fits ? std::to_string(expected.size()) : "-1");
            if (count > 0) {
                std::size_t kept = std::min(count - 1, expected.size());
                EXPECT_EQ(std::string(nbuf.data(), kept), expected.substr(0, kept));
                EXPECT_EQ(nbuf[kept], '\0');
            }
            for (std::size_t i = count; i < nbuf.size(); ++i) EXPECT_EQ(nbuf[i], '\x55');
        }
    }
}

// ---------------------------------------------------------------------------------------
// Microsoft's own rules.

class PlatFormatMsTest : public ::testing::Test {
protected:
    // Every fixture test relies on code page 936, because %S, %C and the narrow front end convert
    // through it; ASSERT stops the test if it cannot be set.
    void SetUp() override { ASSERT_TRUE(plat::SetAnsiCodePage(936)); }
};

TEST_F(PlatFormatMsTest, StringWidthsInAWideFormat) {
    EXPECT_EQ(W(u"%s", u"wide 中文"), u"wide 中文");
    EXPECT_EQ(W(u"%S", "narrow"), u"narrow");
    EXPECT_EQ(W(u"%S", "\xd6\xd0\xce\xc4"), u"中文");  // GBK bytes
    EXPECT_EQ(W(u"%hs|%ls|%ws", "h", u"l", u"w"), u"h|l|w");
    EXPECT_EQ(W(u"%hS|%lS", "h", u"l"), u"h|l");
    EXPECT_EQ(W(u"[%6S]", "\xd6\xd0"), u"[     中]");  // width counts UTF-16 units
    EXPECT_EQ(W(u"%s", u"a😀b"), u"a😀b");
    // The emoji is a surrogate pair of two UTF-16 units, so precision 2 keeps it whole and drops
    // the b.
    EXPECT_EQ(W(u"[%.2s]", u"😀b"), u"[😀]");
}

TEST_F(PlatFormatMsTest, NarrowPrecisionCountsBytesAndDropsACutCharacter) {
    // Precision 3 reaches into the second two-byte character, and that partial character is
    // dropped; one byte of a two-byte character likewise gives nothing.
    EXPECT_EQ(W(u"[%.3S]", "\xd6\xd0\xce\xc4"), u"[中]");
    EXPECT_EQ(W(u"[%.1S]", "\xd6\xd0"), u"[]");
    EXPECT_EQ(W(u"[%.4S]", "\xd6\xd0\xce\xc4xyz"), u"[中文]");
    // Precision bounds the bytes read: no terminator needed beyond them.
    const char unterminated[2] = {'o', 'k'};
    EXPECT_EQ(W(u"[%.2S]", unterminated), u"[ok]");
}

TEST_F(PlatFormatMsTest, CharactersInAWideFormat) {
    // In a wide format %c takes a char16_t, while %C takes a narrow char converted through the
    // code page.
    EXPECT_EQ(W(u"%c", u'中'), u"中");
    EXPECT_EQ(W(u"%C", 'A'), u"A");
    EXPECT_EQ(W(u"%hc%lc%wc", 'h', u'l', u'w'), u"hlw");
    EXPECT_EQ(W(u"[%-3C]", 'z'), u"[z  ]");
    EXPECT_EQ(W(u"%C", 0x80), u"€");     // 0x80 is the euro sign in code page 936
    EXPECT_EQ(W(u"%C", 0xD6), u"<-1>");  // a lead byte alone is no character
}

TEST_F(PlatFormatMsTest, NarrowFormatTakesTheOtherWidths) {
    // In a narrow format the roles swap: %s is narrow, and %S is wide and converted to the code
    // page's bytes.
    EXPECT_EQ(N("%s|%S", "n", u"中文"), "n|\xd6\xd0\xce\xc4");
    EXPECT_EQ(N("%hs|%ls|%ws", "h", u"l", u"w"), "h|l|w");
    EXPECT_EQ(N("%c%C%lc", 'a', u'中', u'b'),
              "a\xd6\xd0"
              "b");
    EXPECT_EQ(N("[%.3S]", u"中文"), "[\xd6\xd0]");  // whole characters within 3 bytes
    EXPECT_EQ(N("[%.1S]", u"中"), "[]");
    // 'a' is one byte and the next character two, so three bytes exceed precision 2 and only "a"
    // is kept. Width counts output bytes, so two bytes pad to 5 with three spaces.
    EXPECT_EQ(N("[%.2S]", u"a中"), "[a]");
    EXPECT_EQ(N("[%5S]", u"中"), "[   \xd6\xd0]");
    EXPECT_EQ(N("%S", u"😀"), "<-1>");  // GBK has nothing outside the BMP
}

TEST_F(PlatFormatMsTest, NullStrings) {
    const char16_t* wnull = nullptr;
    const char* nnull = nullptr;
    // A null string prints "(null)" at either width, and a precision cuts that text: 3 gives
    // "(nu", and width 8 pads the six characters with two spaces.
    EXPECT_EQ(W(u"%s", wnull), u"(null)");
    EXPECT_EQ(W(u"%S", nnull), u"(null)");
    EXPECT_EQ(W(u"[%.3s]", wnull), u"[(nu]");  // glibc would print ""
    EXPECT_EQ(W(u"[%8s]", wnull), u"[  (null)]");
    EXPECT_EQ(N("%s|%S", nnull, wnull), "(null)|(null)");
    EXPECT_EQ(N("[%.2s]", nnull), "[(n]");
    // The typed front end accepts a bare nullptr for both %s and %S.
    EXPECT_EQ(plat::FormatToString(u"%s %S", nullptr, nullptr), u"(null) (null)");
}

TEST_F(PlatFormatMsTest, IntegerSizes) {
    EXPECT_EQ(W(u"%I64d", INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(W(u"%I64u", UINT64_MAX), u"18446744073709551615");
    EXPECT_EQ(W(u"%I64x|%I64X", 0xABCDEF0123456789ULL, 0xABCDEF0123456789ULL),
              u"abcdef0123456789|ABCDEF0123456789");
    EXPECT_EQ(W(u"%I32d|%I32x", -5, 255), u"-5|ff");
    // 1 << 40 is 1099511627776, which %Iu prints in full as a size_t.
    EXPECT_EQ(W(u"%Iu|%zu", std::size_t{1} << 40, std::size_t{7}), u"1099511627776|7");
    // l is Windows' long: 32 bits.
    EXPECT_EQ(W(u"%ld|%lu|%lx", -1, -1, -1), u"-1|4294967295|ffffffff");
    EXPECT_EQ(W(u"%lld|%llu", -1LL, -1LL), u"-1|18446744073709551615");
    // Left-justified with a forced sign: "+42" followed by five spaces, making width 8.
    EXPECT_EQ(W(u"[%-+8I64d]", 42LL), u"[+42     ]");
}

TEST_F(PlatFormatMsTest, Pointers) {
    void* p = reinterpret_cast<void*>(0xDEADBEEF);
    // A pointer prints as 16 uppercase hex digits with no prefix, and the # flag adds "0X".
    EXPECT_EQ(W(u"%p", p), u"00000000DEADBEEF");
    EXPECT_EQ(W(u"%p", nullptr), u"0000000000000000");
    EXPECT_EQ(W(u"%#p", p), u"0X00000000DEADBEEF");
    EXPECT_EQ(W(u"[%20p]", p), u"[    00000000DEADBEEF]");
    EXPECT_EQ(W(u"[%-18p]", p), u"[00000000DEADBEEF  ]");
    EXPECT_EQ(W(u"%.4p", p), u"00000000DEADBEEF");  // precision is the pointer's own
    // Two 16-digit pointers and the bar give 16 + 1 + 16 = 33; a string passed for %p prints as
    // its address.
    EXPECT_EQ(plat::FormatToString(u"%p|%p", p, u"x").size(), 33u);
}

TEST_F(PlatFormatMsTest, FloatingPointOwnForms) {
    // Without a precision, %a prints 13 hex digits, the full fraction of a double.
    EXPECT_EQ(W(u"%a", 1.0), u"0x1.0000000000000p+0");
    EXPECT_EQ(W(u"%A", -0.5), u"-0X1.0000000000000P-1");
    // A NaN with its sign bit set prints as -nan(ind), and a positive one as nan; the + flag and
    // width then apply as to any number.
    EXPECT_EQ(W(u"%f", -kNaN), u"-nan(ind)");
    EXPECT_EQ(W(u"%G", -kNaN), u"-NAN(IND)");
    EXPECT_EQ(W(u"%f", kNaN), u"nan");
    EXPECT_EQ(W(u"[%+10f]", kNaN), u"[      +nan]");
    EXPECT_EQ(W(u"%e", std::numeric_limits<double>::signaling_NaN()), u"nan(snan)");
    EXPECT_EQ(W(u"%e", 1.5), u"1.500000e+00");  // two exponent digits
    EXPECT_EQ(W(u"%Lf|%lf", 1.5, 2.5), u"1.500000|2.500000");
}

TEST_F(PlatFormatMsTest, BadFormatsGiveMinusOneAndAnEmptyBuffer) {
    // Each format is refused before any output: an unknown conversion, %n, a size that does not
    // fit its conversion, a width on %%, a format ending inside a specification, or a precision
    // too large to hold.
    const char16_t* bad[] = {u"%n",  u"%y",  u"%5%", u"abc%",           u"%-", u"%hf", u"%I64s",
                             u"%Lx", u"%lp", u"%q",  u"%.99999999999d", u"%ll"};
    for (const char16_t* fmt : bad) {
        SCOPED_TRACE(Narrow(fmt));
        // buf starts non-empty so the test can see the engine clear it.
        char16_t buf[16] = u"untouched";
        int dummy = 0;
        // &dummy, 1 and 2 give every conversion an argument, so the refusal comes from the format
        // alone.
        plat::FormatResult r = WideVaEx(buf, 16, fmt, &dummy, 1, 2);
        EXPECT_EQ(r.status, FormatStatus::kBadFormat);
        EXPECT_EQ(r.ReturnValue(), -1);
        EXPECT_EQ(buf[0], u'\0');
        EXPECT_EQ(WideLength(fmt, &dummy, 1, 2), -1);
    }
}

TEST_F(PlatFormatMsTest, UntranslatableArguments) {
    char16_t buf[16];
    // "\xff" cannot be converted through the code page, giving kUntranslatable; the "ok " already
    // produced is discarded and the buffer is left empty.
    plat::FormatResult r = WideVaEx(buf, 16, u"ok %S", "\xff");
    EXPECT_EQ(r.status, FormatStatus::kUntranslatable);
    EXPECT_EQ(buf[0], u'\0');
    char nbuf[16];
    EXPECT_EQ(NarrowVa(nbuf, 16, "%S", u"한"), -1);  // Hangul is not in GBK
    // A lone high surrogate in a string and a lone low surrogate as %C have no narrow form either.
    const char16_t lone[] = {0xD800, 0};
    EXPECT_EQ(NarrowVa(nbuf, 16, "%S", lone), -1);
    EXPECT_EQ(NarrowVa(nbuf, 16, "%C", 0xDC00), -1);
}

TEST_F(PlatFormatMsTest, LastErrorIsLeftAlone) {
    // Truncation, a bad format and an untranslatable argument each return -1, yet the last error
    // stays at 1234.
    plat::SetLastError(1234);
    char16_t buf[4];
    EXPECT_EQ(WideVa(buf, 4, u"%s", u"too long"), -1);
    EXPECT_EQ(WideVa(buf, 4, u"%n", nullptr), -1);
    EXPECT_EQ(WideVa(buf, 4, u"%S", "\xff"), -1);
    EXPECT_EQ(plat::GetLastError(), 1234u);
}

TEST_F(PlatFormatMsTest, HugeWidthsAreCutWithoutWritingThemOut) {
    char16_t buf[16];
    // Width 1e9 plus the "|" gives length 1000000001, while only count - 1 = 15 spaces are
    // written.
    plat::FormatResult r = WideVaEx(buf, 16, u"%1000000000d|", 7);
    EXPECT_EQ(r.status, FormatStatus::kTruncated);
    EXPECT_EQ(r.length, 1000000001u);
    EXPECT_EQ(std::u16string(buf), std::u16string(15, u' '));
    r = WideVaEx(buf, 16, u"%.1000000000f", 1.0);
    EXPECT_EQ(r.status, FormatStatus::kTruncated);
    // Precision 1e9 is cut after 15 units: "1." and then 13 zeros.
    EXPECT_EQ(std::u16string(buf), u"1.0000000000000");
    // Beyond INT_MAX units the text cannot be formatted at all.
    r = WideVaEx(buf, 16, u"%2147483647d%2147483647d", 1, 2);
    EXPECT_EQ(r.status, FormatStatus::kTooLong);
    EXPECT_EQ(buf[0], u'\0');
    // INT_MAX + 1 units already exceed what an int length can report.
    EXPECT_EQ(WideLength(u"%2147483647d%d", 1, 2), -1);
}

TEST_F(PlatFormatMsTest, InvalidCalls) {
    char16_t buf[4] = u"abc";
    // A null format still clears a valid buffer, and a null buffer is rejected as well.
    EXPECT_EQ(WideVaEx(buf, 4, nullptr).status, FormatStatus::kInvalidCall);
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(WideVaEx(nullptr, 4, u"x").status, FormatStatus::kInvalidCall);
    plat::FormatResult r = WideVaEx(buf, 0, u"");
    // Count 0 counts as truncation, not as an invalid call, even for an empty format.
    EXPECT_EQ(r.status, FormatStatus::kTruncated);  // no room even for the terminator
}

// ---------------------------------------------------------------------------------------
// The typed front end.

TEST(PlatFormatTypedTest, LiteralFormats) {
    char16_t buf[64];
    // The return is 7, the length of "5-w-n-9".
    EXPECT_EQ(plat::Format(buf, u"%d-%s-%S-%I64u", 5, u"w", "n", std::uint64_t{9}), 7);
    EXPECT_EQ(std::u16string(buf), u"5-w-n-9");
    std::u16string ws = u"view";
    std::string ns = "str";
    // std::u16string, std::string and views are all accepted, and %.2s of the view keeps "vi".
    EXPECT_EQ(plat::FormatToString(u"%s|%S|%.2s", ws, ns, std::u16string_view(ws)), u"view|str|vi");
    enum Color { kRed = 3 };
    // The enum and the bool promote to int; short -1 promotes to int -1, which %x prints as
    // ffffffff.
    EXPECT_EQ(plat::FormatToString(u"%d %c %u %x", kRed, u'x', true, static_cast<short>(-1)),
              u"3 x 1 ffffffff");
    char nbuf[8];
    EXPECT_EQ(plat::Format(nbuf, "%s=%d", "key", 12345), -1);  // 9 characters into 8
    EXPECT_STREQ(nbuf, "key=123");
    // With count 3, "12" and its terminator fit, so it returns 2. FormatEx reports the full length
    // 2 even when count 2 holds just "1".
    EXPECT_EQ(plat::Format(buf, 3, u"%d", 12), 2);
    EXPECT_EQ(plat::FormatEx(buf, 2, u"%d", 12).length, 2u);
}

TEST(PlatFormatTypedTest, StringViewsNeedNoTerminator) {
    const char16_t text[] = {u'a', u'b', u'c', u'd'};
    // The view's size bounds the read, so text without a terminator and an empty view both work.
    EXPECT_EQ(plat::FormatToString(u"[%s]", std::u16string_view(text, 3)), u"[abc]");
    EXPECT_EQ(plat::FormatToString(u"[%s]", std::u16string_view()), u"[]");
    EXPECT_EQ(plat::FormatToString(u"[%S]", std::string_view("xyz", 2)), u"[xy]");
}

TEST(PlatFormatTypedTest, LongOutputGoesToTheHeap) {
    std::u16string long_text(1000, u'x');
    // A 1002-unit result and a 600-character zero-padded number check output far beyond the fixed
    // buffers used elsewhere.
    std::u16string out = plat::FormatToString(u"<%s>", long_text);
    EXPECT_EQ(out, u"<" + long_text + u">");
    EXPECT_EQ(plat::FormatToString("%0600d", 1).size(), 600u);
}

struct RuntimeCase {
    const char16_t* fmt;
    FormatStatus status;
    const char16_t* text;
};

// Formats only known at run time are checked against the arguments as they are used:
// (int 7, double 2.5, wide "w").
TEST(PlatFormatTypedTest, RuntimeFormatsAreCheckedAsTheyRun) {
    // "%d %p %p" fails because 2.5 is no pointer. "%d %f %p" succeeds because the wide string
    // passes for %p, and its text is an address, so it is not compared.
    const RuntimeCase cases[] = {
        {u"%d %f %s", FormatStatus::kOk, u"7 2.500000 w"},
        {u"%d", FormatStatus::kOk, u"7"},  // extra arguments are left unused
        {u"%x %.1f", FormatStatus::kOk, u"7 2.5"},
        {u"%*d", FormatStatus::kBadArgument, u""},  // 7 is the width, 2.5 no int
        {u"%f", FormatStatus::kBadArgument, u""},
        {u"%d %d", FormatStatus::kBadArgument, u""},
        {u"%s", FormatStatus::kBadArgument, u""},
        {u"%d %f %S", FormatStatus::kBadArgument, u""},
        {u"%d %f %s %d", FormatStatus::kBadArgument, u""},
        {u"%I64d", FormatStatus::kBadArgument, u""},
        {u"%d %p %p", FormatStatus::kBadArgument, u""},
        {u"%d %f %p", FormatStatus::kOk, nullptr},
        {u"%y", FormatStatus::kBadFormat, u""},
        {u"%n", FormatStatus::kBadFormat, u""},
    };
    for (const RuntimeCase& c : cases) {
        SCOPED_TRACE(Narrow(c.fmt));
        // buf starts as "untouched", so a refused format shows up as an emptied buffer.
        char16_t buf[64] = u"untouched";
        plat::FormatResult r = plat::FormatEx(buf, 64, plat::RuntimeFormat(c.fmt), 7, 2.5, u"w");
        EXPECT_EQ(r.status, c.status);
        if (c.text) {
            EXPECT_EQ(std::u16string(buf), c.text);
        }
    }
    char16_t buf[8];
    // A null runtime format gives kInvalidCall, as it does through the va_list front end.
    EXPECT_EQ(
        plat::FormatEx(buf, 8, plat::RuntimeFormat(static_cast<const char16_t*>(nullptr))).status,
        FormatStatus::kInvalidCall);
}

}  // namespace

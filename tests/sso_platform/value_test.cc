// The serialized form of the platform's records: every type round trips, and bytes that
// break a limit, end early or run on are refused whole.
#include "sso_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using sso::Record;
using sso::Value;

// Two bytes, low byte first; for example, Le16(0x1234) gives "\x34\x12".
std::string Le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
// One length byte counting the characters, then each ASCII character as a UTF-16 little-endian
// unit; for example, Name("b") gives "\x01" "b" "\0".
std::string Name(const std::string& ascii) {
    std::string out(1, static_cast<char>(ascii.size()));
    for (char c : ascii) out += Le16(static_cast<std::uint8_t>(c));
    return out;
}

// One entry of each value type, including a nested record and a mixed array. The values sit near
// their edges: a u32 of 0xFFFFFFFE, a negative i32, a character outside the BMP, and a buffer
// holding NUL and 0xFF.
Record Sample() {
    Record inner;
    inner.Put(u"cProxy_Type", Value::U8(4));
    inner.Put(u"wProxy_Port", Value::U16(3128));
    Record r;
    r.Put(u"bShareTicket", Value::Bool(true));
    r.Put(u"dwMiscFlag", Value::U32(0xFFFFFFFEu));
    r.Put(u"nSSO_Result_nErrorType", Value::I32(-7));
    r.Put(u"strAccount", Value::String(u"10001\u4e2d\U0001F600"));
    r.Put(u"bufTicket", Value::Buffer(std::string("\0\x01\xff", 3)));
    r.Put(u"dataProxyData", Value::Of(inner));
    r.Put(u"arList", Value::Array({Value::String(u"a"), Value::Of(inner), Value::U8(1)}));
    return r;
}

TEST(SSOValue, EveryTypeRoundTrips) {
    std::string bytes;
    ASSERT_TRUE(sso::Encode(Sample(), &bytes));
    Record back;
    ASSERT_TRUE(sso::Decode(bytes, &back));
    std::string again;
    ASSERT_TRUE(sso::Encode(back, &again));
    // Re-encoding the decoded record must give identical bytes, which shows that decoding loses
    // nothing and that encoding depends only on the record's content.
    EXPECT_EQ(again, bytes);
    std::uint32_t flag = 0;
    EXPECT_TRUE(sso::GetU32(back, u"dwMiscFlag", &flag));
    EXPECT_EQ(flag, 0xFFFFFFFEu);
    std::u16string text;
    EXPECT_TRUE(sso::GetString(back, u"strAccount", &text));
    EXPECT_EQ(text, u"10001\u4e2d\U0001F600");
    // A get of another type fails and leaves the out value.
    std::uint8_t byte = 9;
    EXPECT_FALSE(sso::GetU8(back, u"dwMiscFlag", &byte));
    EXPECT_EQ(byte, 9);
    // The exact bytes of a small record.
    Record small;
    small.Put(u"b", Value::Bool(true));
    small.Put(u"w", Value::U16(0x1234));
    ASSERT_TRUE(sso::Encode(small, &bytes));
    // The layout is the magic "SSO1", a u16 entry count, and then for each entry a name, a type
    // byte and the value. Here type 1 is the bool and type 3 the u16.
    EXPECT_EQ(bytes, "SSO1" + Le16(2) + Name("b") + "\x01\x01" + Name("w") + "\x03" + Le16(0x1234));
}

// Each case is decoded into a record already holding Sample(). A refusal must give a reason and
// leave that record unchanged, which is checked by comparing encodings.
TEST(SSOValue, RefusesMalformedBytesWhole) {
    const std::string head = "SSO1";
    // The top record plus 16 nested single-entry records makes 17 levels, one more than the
    // 15-below-top form that is accepted further down.
    std::string nested = head + Le16(1);
    std::string tail;
    for (int i = 0; i < 16; ++i) {
        nested += Name("d") + "\x08" + Le16(1);
        tail += "";
    }
    nested += Name("x") + "\x02\x01";
    // The count alone is over the limit; no entries follow it.
    std::string tooMany = head + Le16(1025);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"wrong magic", "SSO2" + Le16(0)},
        {"count cut", head + "\x01"},
        {"bytes after", head + Le16(0) + "x"},
        {"name length 0", head + Le16(1) + "\x00\x02\x01"},
        {"name length 65", head + Le16(1) + std::string(1, 65) + std::string(130, 'a') + "\x02\x01"},
        {"name cut", head + Le16(1) + Name("abc").substr(0, 4)},
        {"unknown type", head + Le16(1) + Name("a") + "\x0a"},
        {"bool 2", head + Le16(1) + Name("a") + "\x01\x02"},
        {"u32 cut", head + Le16(1) + Name("a") + "\x04\x01\x02"},
        {"string past end", head + Le16(1) + Name("a") + "\x06" + Le32(3) + Le16('x')},
        {"string too long", head + Le16(1) + Name("a") + "\x06" + Le32(65537)},
        {"buffer past end", head + Le16(1) + Name("a") + "\x07" + Le32(0xFFFFFFFFu) + "abc"},
        {"duplicate name", head + Le16(2) + Name("a") + "\x02\x01" + Name("a") + "\x02\x02"},
        {"too deep", nested},
        {"too many entries", tooMany},
        {"array cut", head + Le16(1) + Name("a") + "\x09" + Le16(2) + "\x02\x01"},
        {"too large", head + Le16(1) + Name("a") + "\x07" + Le32(1 << 20) + std::string(1 << 20, 'z')},
    };
    for (const Case& c : cases) {
        Record kept = Sample();
        std::string why;
        // Passing a refusal reason is optional; here it is passed so that each case can check that
        // one was given.
        EXPECT_FALSE(sso::Decode(c.bytes, &kept, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        std::string a, b;
        sso::Encode(kept, &a);
        sso::Encode(Sample(), &b);
        EXPECT_EQ(a, b) << c.what << ": the record changed";
    }
    // Fifteen levels below the top still load.
    std::string deep = head + Le16(1);
    // The top record plus 15 nested records, which is 16 levels, still decodes.
    for (int i = 0; i < 15; ++i) deep += Name("d") + "\x08" + Le16(1);
    deep += Name("x") + "\x02\x01";
    Record r;
    EXPECT_TRUE(sso::Decode(deep, &r));
}

// Names must be 1 to 64 units long, and records may nest at most 16 levels, matching the decoder's
// limits.
TEST(SSOValue, PutsKeepTheLimits) {
    Record r;
    EXPECT_FALSE(r.Put(u"", Value::U8(1)));
    EXPECT_FALSE(r.Put(std::u16string(65, u'a'), Value::U8(1)));
    EXPECT_TRUE(r.Put(std::u16string(64, u'a'), Value::U8(1)));
    Record deep;
    deep.Put(u"x", Value::U8(1));
    // deep starts at one level, and fourteen wrappings bring it to 15.
    for (int i = 0; i < 14; ++i) {
        Record outer;
        ASSERT_TRUE(outer.Put(u"d", Value::Of(deep))) << i;
        deep = outer;
    }
    Record top;
    EXPECT_TRUE(top.Put(u"d", Value::Of(deep)));   // 16 levels
    EXPECT_FALSE(deep.Put(u"e", Value::Of(top)));  // would be 17
    std::string bytes;
    EXPECT_TRUE(sso::Encode(top, &bytes));
}

// Names, types and lengths are always shown. The value of the password string and of the
// credential buffer is replaced by ***, while the user name and the bool keep their values.
TEST(SSOValue, DescribeMasksSecrets) {
    Record proxy;
    proxy.Put(u"strProxy_UserName", Value::String(u"alice"));
    proxy.Put(u"strProxy_Password", Value::String(u"hunter2"));
    Record r;
    r.Put(u"dataProxyData", Value::Of(proxy));
    r.Put(u"bufCredential", Value::Buffer("0123456789abcdef"));
    r.Put(u"bRememberPwdLogin", Value::Bool(true));
    const std::string text = sso::Describe(r);
    EXPECT_EQ(text,
              "{dataProxyData:record{strProxy_UserName:string(5)=\"alice\","
              "strProxy_Password:string(7)=***},bufCredential:buffer(16)=***,"
              "bRememberPwdLogin:bool=1}");
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

// A length above kMaxEncodedBytes is still written and read back; FrameBodyLength returns false
// for it but stores it anyway. The row for 0x01020304 is refused, so the limit lies below that
// value.
TEST(SSOValue, FrameHeadersCarryTheLengthLittleEndianUpToTheLimit) {
    struct Row {
        std::uint32_t length;
        bool accepted;
    } const rows[] = {{0, true}, {0x01020304, false}, {sso::kMaxEncodedBytes, true},
                      {sso::kMaxEncodedBytes + 1, false}, {0xFFFFFFFF, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        const std::string header = sso::FrameHeader(r.length);
        ASSERT_EQ(header.size(), sso::kFrameHeaderBytes);
        EXPECT_EQ(static_cast<unsigned char>(header[0]), r.length & 0xFF) << "low byte first";
        unsigned char bytes[sso::kFrameHeaderBytes];
        std::memcpy(bytes, header.data(), sizeof bytes);
        // The 7 is a sentinel that each row must overwrite, including the refused ones.
        std::uint32_t length = 7;
        EXPECT_EQ(sso::FrameBodyLength(bytes, &length), r.accepted);
        EXPECT_EQ(length, r.length);
    }
}

}  // namespace

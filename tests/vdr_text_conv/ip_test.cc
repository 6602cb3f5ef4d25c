// IPv4 values: the classic address forms against the C library's inet_aton as
// Python exposes it, strictness where that parser is lax, and bounded printing.
#include "vdr/ip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reference.h"
#include "vdr/record_print.h"

namespace {

std::string Dotted(vdr_ip_t ip) {
    unsigned char b[4];
    std::memcpy(b, &ip, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

TEST(IpText, ClassicFormsMatchInetAton) {
    const auto cases = vdr_text_test::ReferenceCases("ip");
    ASSERT_GT(cases.size(), 30u);
    for (const auto& c : cases) {
        const std::string text = c[0] == "<empty>" ? "" : c[0];
        vdr_ip_t ip = 0x5A5A5A5A;
        const int rc = VdrIpFromText(&ip, text.c_str());
        if (c[1] == "bad") {
            EXPECT_EQ(rc, kVdrErrBadIp) << text;
            EXPECT_EQ(ip, 0x5A5A5A5Au) << text;  // untouched
        } else {
            ASSERT_EQ(rc, 0) << text;
            EXPECT_EQ(Dotted(ip), c[1]) << text;
            EXPECT_STREQ(VdrIpToText(ip), c[1].c_str());
        }
    }
}

TEST(IpText, NothingAroundTheAddress) {
    // inet_aton stops at white space and takes what follows; here the text is the address.
    for (const char* text :
         {"1.2.3.4 ", " 1.2.3.4", "1.2.3.4\tjunk", "1.2.3.4x", "0x", "1.0x", "1.2.3.4.", "0xg"}) {
        vdr_ip_t ip = 0;
        EXPECT_EQ(VdrIpFromText(&ip, text), kVdrErrBadIp) << text;
    }
    vdr_ip_t ip = 0;
    EXPECT_EQ(VdrIpFromText(nullptr, "1.2.3.4"), kVdrErrBadArgument);
    EXPECT_EQ(VdrIpFromText(&ip, nullptr), kVdrErrBadArgument);
}

// The reader's refusal is the only "no address" its callers see: the all-ones value is
// that answer, so no spelling of it reads as an address, while its neighbours do.
TEST(IpText, AllOnesIsRefusedInEverySpelling) {
    const struct {
        const char* text;
        const char* dotted;  // null: refused
    } cases[] = {
        {"255.255.255.255", nullptr},
        {"4294967295", nullptr},
        {"0xffffffff", nullptr},
        {"0XFFFFFFFF", nullptr},
        {"0x00000000ffffffff", nullptr},
        {"037777777777", nullptr},
        {"0000037777777777", nullptr},
        {"255.16777215", nullptr},
        {"255.255.65535", nullptr},
        {"0xff.0xffffff", nullptr},
        {"0377.0377.0xffff", nullptr},
        {"0xff.0377.255.0XfF", nullptr},
        {"255.255.255.254", "255.255.255.254"},
        {"4294967294", "255.255.255.254"},
        {"0xfffffffe", "255.255.255.254"},
        {"255.255.65534", "255.255.255.254"},
        {"127.255.255.255", "127.255.255.255"},
        {"0x7fffffff", "127.255.255.255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vdr_ip_t ip = 0x5A5A5A5A;
        uint32_t word = 0x5A5A5A5A;
        if (c.dotted == nullptr) {
            EXPECT_EQ(VdrIpFromText(&ip, c.text), kVdrErrBadIp);
            EXPECT_EQ(VdrIpFromTextC(&word, c.text), kVdrCppBadIp);
            EXPECT_EQ(ip, 0x5A5A5A5Au);  // untouched
            EXPECT_EQ(word, 0x5A5A5A5Au);
        } else {
            ASSERT_EQ(VdrIpFromText(&ip, c.text), 0);
            EXPECT_EQ(Dotted(ip), c.dotted);
            ASSERT_EQ(VdrIpFromTextC(&word, c.text), 0);
            EXPECT_EQ(word, ip);  // the same four bytes, first octet lowest
        }
    }
}

TEST(IpText, FromIntKeepsTheBytes) {
    vdr_ip_t ip = 0;
    ASSERT_EQ(VdrIpFromInt(&ip, 0x0100007Fu), 0);  // 127.0.0.1 as in_addr holds it
    EXPECT_STREQ(VdrIpToText(ip), "127.0.0.1");
    EXPECT_EQ(VdrIpFromInt(nullptr, 1), kVdrErrBadArgument);
}

TEST(IpText, BufferCutAtEverySize) {
    vdr_ip_t ip = 0;
    ASSERT_EQ(VdrIpFromText(&ip, "255.255.255.254"), 0);
    const std::string full = "255.255.255.254";
    for (size_t size = 1; size <= kVdrIpTextSize + 1; ++size) {
        std::vector<char> buffer(size + 1, 'Z');
        char* text = VdrIpToTextBuf(ip, buffer.data(), size);
        EXPECT_EQ(buffer[size], 'Z') << size;
        if (size > full.size()) {
            ASSERT_EQ(text, buffer.data());
            EXPECT_EQ(full, text);
        } else {
            EXPECT_EQ(text, nullptr) << size;
            EXPECT_EQ(buffer[0], '\0') << size;
        }
    }
    char buffer[16];
    EXPECT_EQ(VdrIpToTextBuf(ip, nullptr, 16), nullptr);
    EXPECT_EQ(VdrIpToTextBuf(ip, buffer, 0), nullptr);
    const unsigned char bytes[4] = {10, 0, 0, 1};
    EXPECT_STREQ(VdrFormatIpv4(2, bytes, buffer, sizeof buffer), "10.0.0.1");
    EXPECT_EQ(VdrFormatIpv4(10, bytes, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(VdrFormatIpv4(2, nullptr, buffer, sizeof buffer), nullptr);
}

}  // namespace

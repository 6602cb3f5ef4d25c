// IPv4 values: the classic address forms against the C library's inet_aton as
// Python exposes it, strictness where that parser is lax, and bounded printing.
#include "vdr/ip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reference.h"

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

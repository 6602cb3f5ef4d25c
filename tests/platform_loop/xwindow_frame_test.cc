// The frames and endpoint names of windows reachable from other processes.
#include <gtest/gtest.h>

#include "plat/message.h"
#include "plat/xwindow.h"

namespace kdrm_test {
namespace {

using namespace plat;
using namespace plat::xwindow;

Frame Sample(FrameType type, std::uint32_t message, std::string data = "") {
    Frame f;
    f.type = type;
    f.hwnd = 0x00012346;
    f.message = message;
    f.wparam = 0xFEDCBA9876543210ull;
    f.lparam = -2;
    f.sequence = 77;
    f.data_tag = data.empty() ? 0 : 0x1122334455667788ull;
    f.data = std::move(data);
    return f;
}

// Each of the five frames is encoded and decoded back. They cover all three kinds, a payload with
// an embedded NUL, and a payload of exactly kMaxCopyDataBytes, the largest that is allowed.
TEST(FrameTest, RoundTripsEveryKind) {
    const Frame frames[] = {
        Sample(FrameType::kPost, WM_USER + 3),
        Sample(FrameType::kSend, WM_USER),
        Sample(FrameType::kSend, WM_COPYDATA, std::string("a\0b", 3)),
        Sample(FrameType::kSend, WM_COPYDATA, std::string(kMaxCopyDataBytes, 'x')),
        Sample(FrameType::kReply, WM_COPYDATA),
    };
    for (const Frame& f : frames) {
        std::string packet = EncodeFrame(f);
        // The packet is the fixed header followed directly by the payload, with no padding or
        // terminator.
        EXPECT_EQ(packet.size(), kFrameHeaderSize + f.data.size());
        Frame back;
        ASSERT_TRUE(DecodeFrame(packet.data(), packet.size(), &back));
        EXPECT_EQ(back.type, f.type);
        EXPECT_EQ(back.hwnd, f.hwnd);
        EXPECT_EQ(back.message, f.message);
        EXPECT_EQ(back.wparam, f.wparam);
        EXPECT_EQ(back.lparam, f.lparam);
        EXPECT_EQ(back.sequence, f.sequence);
        EXPECT_EQ(back.data_tag, f.data_tag);
        EXPECT_EQ(back.data, f.data);
    }
}

// The sample has no data, so the packet is the header alone: 52 bytes. The last four of them,
// offsets 48 to 51, hold the data length.
TEST(FrameTest, HeaderLayoutIsLittleEndian) {
    std::string p = EncodeFrame(Sample(FrameType::kPost, 0x0BD0));
    ASSERT_EQ(p.size(), 52u);
    EXPECT_EQ(p.substr(0, 4), "KDWF");
    EXPECT_EQ(p.substr(4, 4), std::string("\x01\x00\x01\x00", 4));   // version, type
    EXPECT_EQ(p.substr(8, 4), std::string("\x46\x23\x01\x00", 4));   // hwnd
    EXPECT_EQ(p.substr(12, 4), std::string("\xD0\x0B\x00\x00", 4));  // message
    // wparam is stored least significant byte first, so 0xFEDCBA9876543210 appears as 10 32 54 76
    // 98 BA DC FE.
    EXPECT_EQ(p.substr(16, 8), std::string("\x10\x32\x54\x76\x98\xBA\xDC\xFE", 8));
    // An lparam of -2 is stored as a 64-bit two's complement value: FE followed by seven FF bytes.
    EXPECT_EQ(p.substr(24, 8), std::string(1, '\xFE') + std::string(7, '\xFF'));
}

TEST(FrameTest, RefusesMalformedPackets) {
    std::string good = EncodeFrame(Sample(FrameType::kSend, WM_COPYDATA, "data"));
    struct Case {
        const char* what;
        std::string packet;
    };
    // Returns a copy of the good packet with the single byte at `at` replaced. This lets each case
    // break exactly one rule.
    auto with = [&](std::size_t at, char value) {
        std::string p = good;
        p[at] = value;
        return p;
    };
    // A post is encoded without data. One byte is then appended and the length at offset 48 is set
    // to 1, so the length still matches the packet and the only rule broken is that a post carries
    // data.
    std::string post_with_data = EncodeFrame(Sample(FrameType::kPost, WM_USER));
    post_with_data += "x";
    post_with_data[48] = 1;
    std::string send_other_with_data = EncodeFrame(Sample(FrameType::kSend, WM_USER));
    send_other_with_data += "x";
    send_other_with_data[48] = 1;
    // The payload here is 1 byte plus kMaxCopyDataBytes appended, which is one over the limit. The
    // loop below writes that count into offsets 48 to 51, least significant byte first, so the
    // length agrees with the packet.
    std::string oversize = EncodeFrame(Sample(FrameType::kSend, WM_COPYDATA, "y"));
    oversize.append(kMaxCopyDataBytes, 'z');
    std::uint32_t len = kMaxCopyDataBytes + 1;
    for (int i = 0; i < 4; ++i) oversize[48 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    // The good payload "data" is 4 bytes. A stated length of either 5 or 3 must be refused, so the
    // length has to equal the bytes present exactly.
    const Case cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 51)},
        {"bad magic", with(0, 'X')},
        {"bad version", with(4, 2)},
        {"type zero", with(6, 0)},
        {"type four", with(6, 4)},
        {"length longer than packet", with(48, 5)},
        {"length shorter than packet", with(48, 3)},
        {"truncated data", good.substr(0, good.size() - 1)},
        {"data on a post", post_with_data},
        {"data on another send", send_other_with_data},
        {"data over the limit", oversize},
    };
    for (const Case& c : cases) {
        Frame f;
        EXPECT_FALSE(DecodeFrame(c.packet.data(), c.packet.size(), &f)) << c.what;
    }
    Frame f;
    // A null buffer with a non-zero size must be refused.
    EXPECT_FALSE(DecodeFrame(nullptr, 60, &f));
    // The unmodified packet still decodes, so each refusal above comes from its one change.
    EXPECT_TRUE(DecodeFrame(good.data(), good.size(), &f));
}

TEST(EndpointTest, NamesCarryUserHashesAndIdsAndParseBack) {
    std::string name = EndpointName(1000, u"Static", u"Receiver", 4242, 4243, 0x00010002);
    EXPECT_LT(name.size(), 100u);
    Endpoint ep;
    ASSERT_TRUE(ParseEndpointName(name, &ep));
    EXPECT_EQ(ep.name, name);
    EXPECT_EQ(ep.uid, 1000u);
    // The expected hashes are computed from other casings ("STATIC", "receiver"). The name built
    // from "Static" and "Receiver" therefore hashes the same as those casings.
    EXPECT_EQ(ep.class_hash, ClassHash(u"STATIC"));
    EXPECT_EQ(ep.title_hash, TitleHash(u"receiver"));
    EXPECT_NE(ep.title_hash, TitleHash(u"receiver2"));
    EXPECT_EQ(ep.pid, 4242u);
    EXPECT_EQ(ep.tid, 4243u);
    EXPECT_EQ(ep.hwnd, 0x00010002u);
    // The uid is part of the name, so two users with identical windows get different endpoints.
    EXPECT_NE(EndpointName(1001, u"Static", u"Receiver", 4242, 4243, 0x00010002), name);

    // The accepted shape is "kdrm.w." followed by dot-separated fields: uid, an 8-digit class
    // hash, a 16-digit title hash, pid, tid, and an 8-digit hwnd. All hex digits are lower-case.
    const char* bad[] = {
        "",
        "kdrm.w.",
        "kdrm.x.0.00000000.0000000000000000.1.1.00000001",
        "kdrm.w.0.0000000.0000000000000000.1.1.00000001",             // short class hash
        "kdrm.w.0.00000000.000000000000000g.1.1.00000001",            // not hex
        "kdrm.w.0.00000000.0000000000000000.1.1",                     // missing part
        "kdrm.w.0.00000000.0000000000000000.1.1.00000001.9",          // extra part
        "kdrm.w.99999999999.00000000.0000000000000000.1.1.00000001",  // uid too large
        "kdrm.w.0.00000000.0000000000000000.1.1.0000000A",            // upper-case hex
    };
    for (const char* b : bad) EXPECT_FALSE(ParseEndpointName(b, &ep)) << b;
}

}  // namespace
}  // namespace kdrm_test

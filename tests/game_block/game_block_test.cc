/*
 * Checks how a game block is written, read and cleaned. Heap-held records are turned into
 * GameBlockSources and written by WriteGameBlock into a buffer of stale bytes. The result is
 * compared byte for byte with a Python twin run on a JSON description of the same records, and is
 * then read back through CFieldBuffer and compared with CheckGameBlock. The fixture routes the log
 * service to a recording log in SetUp and back to null in TearDown, so clamp and mismatch messages
 * can be looked up. Further tests cover hostile offsets, the field-buffer writer's bounds, zeroing
 * of secret fields, and the named shared memory a block is published in.
 */
#include "launch/game_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "framework/log_client.h"
#include "launch/field_buffer.h"
#include "plat/codepage.h"
#include "plat/named.h"
#include "recording_log.h"
#include "temp_client.h"

namespace {

// Zeroes the whole field, then copies at most count code units. A text of count units or more
// leaves no terminator, and longer texts are cut.
void SetText(char16_t* field, std::size_t count, const std::u16string& text) {
    std::memset(field, 0, count * sizeof(char16_t));
    std::memcpy(field, text.data(), std::min(count, text.size()) * sizeof(char16_t));
}

// The records a block is written from, each on the heap at its exact size so that a read
// past one is caught.
struct Records {
    std::unique_ptr<LoginInfo> login = std::make_unique<LoginInfo>();
    std::unique_ptr<LoginSigInfo> sig = std::make_unique<LoginSigInfo>();
    std::unique_ptr<ServerBlock> servers = std::make_unique<ServerBlock>();
    std::unique_ptr<ProxyConfig> proxy = std::make_unique<ProxyConfig>();
    // An empty vector stands for no net-bar signature: Sources passes null and the twin gets
    // length 0.
    std::vector<std::uint8_t> netbar;
    std::int32_t netbarLength = 0;
    bool withProxy = true;
    std::u16string hostPath = u"Z:\\opt\\kdrm\\kdrm-launcher";
    std::u16string receiver = u"Vabel Game57";
    std::u16string version = u"PASS: -v 1.2.3";

    // Zeroes every record. Of the proxy slots, only slot 1 (SOCKS5) and slot 2 (HTTP) get a type;
    // slot 0 keeps type 0, which the twin treats as no proxy.
    Records() {
        std::memset(login.get(), 0, sizeof(LoginInfo));
        std::memset(sig.get(), 0, sizeof(LoginSigInfo));
        std::memset(servers.get(), 0, sizeof(ServerBlock));
        std::memset(proxy.get(), 0, sizeof(ProxyConfig));
        proxy->count = kProxySlotCount;
        proxy->proxies[1].type = kProxySocks5;
        proxy->proxies[2].type = kProxyHttp;
    }

    // The returned pointers refer to this object's members and stay valid only while it lives.
    // serviceId 0x1F is the 31 that TwinJson writes.
    GameBlockSources Sources() const {
        GameBlockSources s;
        s.serviceId = 0x1F;
        s.login = login.get();
        s.sigInfo = sig.get();
        s.servers = servers.get();
        s.netBarSignature = netbar.empty() ? nullptr : netbar.data();
        s.netBarLength = netbarLength;
        s.proxy = withProxy ? proxy.get() : nullptr;
        s.hostPath = hostPath.c_str();
        s.receiverName = receiver.c_str();
        s.versionText = version.c_str();
        return s;
    }
};

// A login, two servers and a SOCKS5 proxy, with non-ASCII and non-BMP texts.
void FillTypical(Records& r) {
    r.login->uin = 10001;
    r.login->time = 1700000000;
    for (int i = 0; i < 16; ++i) r.login->stKey[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Only 40 of the 128 ticket bytes count. The rest are filled too, so writing more than the
    // stated length would show as a difference from the twin.
    r.login->stLength = 40;
    for (int i = 0; i < 128; ++i) r.login->st[i] = static_cast<std::uint8_t>(i * 3);
    r.login->webSigLength = 7;
    for (int i = 0; i < 128; ++i) r.login->webSig[i] = static_cast<std::uint8_t>(255 - i);
    r.sig->cbSize = 1032;
    r.sig->length = 33;
    for (int i = 0; i < 1024; ++i) r.sig->data[i] = static_cast<std::uint8_t>(i);
    ServerBlock& b = *r.servers;
    b.count = 2;
    b.selected = 1;
    // The selected name matches row 2's name, the row that selected = 1 points at.
    SetText(b.selectedName, 260, u"南方 \U0001F600 二区");
    b.value = -7;
    SetText(b.text, 256, u"block text");
    for (int i = 0; i < 2; ++i) {
        ServerRow& row = b.rows[i];
        SetText(row.name, 520, i == 0 ? u"北方一区" : u"南方 \U0001F600 二区");
        SetText(row.address, 64, i == 0 ? u"10.0.0.1" : u"10.0.0.2");
        SetText(row.channel, 64, u"频道");
        row.port = 7000 + i;
        row.serverId = 31 + i;
        // The attribute values are 0x10 for row 1 and 0x20 for row 2.
        row.attribute = 0x10 << i;
        row.dataLength = 5 + i;
        for (int k = 0; k < 1024; ++k) row.data[k] = static_cast<std::uint8_t>(k + i);
        std::strcpy(row.text, "\xb5\xe7\xd0\xc5 ok");  // GBK
    }
    r.proxy->selected = 1;
    SetText(r.proxy->proxies[1].host, kProxyHostCount, u"127.0.0.1");
    r.proxy->proxies[1].port = 1080;
    SetText(r.proxy->proxies[1].user, kProxyTextCount, u"user");
    SetText(r.proxy->proxies[1].password, kProxyTextCount, u"pw");
    SetText(r.proxy->proxies[1].domain, kProxyTextCount, u"dom");
    // The signature buffer holds 512 bytes, of which the stated length uses 9.
    r.netbar = std::vector<std::uint8_t>(512, 0x5A);
    r.netbarLength = 9;
}

// Each byte becomes two lowercase hex digits, high nibble first.
std::string Hex(const void* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// A text of a record as the twin takes it: UTF-16LE code units up to its end in the field.
std::string TextHex(const char16_t* field, std::size_t count) {
    // Stops at the first zero unit or at count, so a field without a terminator yields all count
    // units. Each unit is written low byte first: u'A' becomes "4100", and a character outside the
    // BMP becomes its two surrogate units.
    std::size_t n = 0;
    while (n < count && field[n] != 0) ++n;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t units[2] = {static_cast<std::uint8_t>(field[i] & 0xFF),
                                       static_cast<std::uint8_t>(field[i] >> 8)};
        out += Hex(units, 2);
    }
    return out;
}

// Uses the string's own size, but still stops at an embedded zero unit.
std::string TextHex(const std::u16string& text) { return TextHex(text.c_str(), text.size()); }

// No escaping is needed, because every quoted value is hex digits only.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

// Describes the records to the twin. Byte arrays go whole with their stated lengths beside them,
// so the twin does the clamping itself. Texts go as UTF-16LE hex up to their end, except the
// narrow row text, which goes as raw bytes.
std::string TwinJson(const Records& r) {
    const LoginInfo& l = *r.login;
    const ServerBlock& b = *r.servers;
    std::string j = "{";
    j += "\"service_id\":31,\"uin\":" + std::to_string(l.uin) + ",\"time\":" +
         std::to_string(l.time);
    j += ",\"st_length\":" + std::to_string(l.stLength) + ",\"st\":" + Q(Hex(l.st, 128));
    j += ",\"key\":" + Q(Hex(l.stKey, 16));
    j += ",\"web_length\":" + std::to_string(l.webSigLength) + ",\"web\":" + Q(Hex(l.webSig, 128));
    j += ",\"sig_length\":" + std::to_string(r.sig->length) + ",\"sig\":" +
         Q(Hex(r.sig->data, 1024));
    j += ",\"count\":" + std::to_string(b.count) + ",\"selected\":" + std::to_string(b.selected);
    j += ",\"name\":" + Q(TextHex(b.selectedName, 260)) + ",\"value\":" + std::to_string(b.value);
    j += ",\"text\":" + Q(TextHex(b.text, 256)) + ",\"rows\":[";
    // An over-large count lists at most kMaxServers rows, matching what can be written.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(b.count, kMaxServers); ++i) {
        const ServerRow& row = b.rows[i];
        if (i > 0) j += ",";
        std::size_t textLength = 0;
        while (textLength < sizeof(row.text) && row.text[textLength] != 0) ++textLength;
        j += "{\"name\":" + Q(TextHex(row.name, 520)) + ",\"address\":" +
             Q(TextHex(row.address, 64)) + ",\"channel\":" + Q(TextHex(row.channel, 64)) +
             ",\"port\":" + std::to_string(row.port) + ",\"server_id\":" +
             std::to_string(row.serverId) + ",\"attribute\":" + std::to_string(row.attribute) +
             ",\"data_length\":" + std::to_string(row.dataLength) + ",\"data\":" +
             Q(Hex(row.data, 1024)) + ",\"text\":" + Q(Hex(row.text, textLength)) + "}";
    }
    j += "],\"netbar\":" + Q(Hex(r.netbar.data(), r.netbar.size())) +
         ",\"netbar_length\":" + std::to_string(r.netbar.empty() ? 0 : r.netbarLength);
    // The proxy object is written only when a configuration exists, the selection is a valid slot,
    // and that slot has a type. This covers the NoProxyConfiguration, ProxySelectedOutOfRange and
    // NoProxyChosen cases.
    if (r.withProxy && r.proxy->selected >= 0 && r.proxy->selected < kProxySlotCount &&
        r.proxy->proxies[r.proxy->selected].type != 0) {
        const ProxyInfo& p = r.proxy->proxies[r.proxy->selected];
        j += ",\"proxy\":{\"type\":" + std::to_string(p.type) + ",\"host\":" +
             Q(TextHex(p.host, kProxyHostCount)) + ",\"port\":" + std::to_string(p.port) +
             ",\"user\":" + Q(TextHex(p.user, kProxyTextCount)) + ",\"password\":" +
             Q(TextHex(p.password, kProxyTextCount)) + ",\"domain\":" +
             Q(TextHex(p.domain, kProxyTextCount)) + "}";
    }
    j += ",\"host_path\":" + Q(TextHex(r.hostPath)) + ",\"receiver\":" + Q(TextHex(r.receiver)) +
         ",\"version\":" + Q(TextHex(r.version)) + "}";
    return j;
}

class GameBlock : public ::testing::Test {
protected:
    // Log output goes to m_log for the duration of each test.
    void SetUp() override { ExchangeLogService(&m_log); }
    void TearDown() override { ExchangeLogService(nullptr); }

    // Writes the block into a fresh buffer filled with stale bytes; the reader attached.
    void Write(const Records& r, std::int32_t expectResult = 1) {
        // The 0xAB fill makes any byte the writer leaves untouched visible in the comparisons.
        // Because this helper returns void, a failed ASSERT ends only the helper, not the calling
        // test.
        m_block.assign(kGameBlockSize, 0xAB);
        ASSERT_EQ(WriteGameBlock(m_block.data(), m_block.size(), r.Sources()), expectResult);
        ASSERT_EQ(m_reader.Attach(m_block.data(), m_block.size()), 1);
    }

    // Writes the JSON into a temporary folder and runs the twin script with python3 on it. The
    // script's standard output is the expected block in hex. Trailing newlines are stripped, and a
    // nonzero exit status is a failure.
    std::string Twin(const Records& r) {
        kdrm_test::TempFolder folder("kdrm-block");
        const std::string json = folder.Host("sources.json");
        std::ofstream(json) << TwinJson(r);
        FILE* pipe = popen(("python3 " KDRM_BLOCK_TWIN " " + json).c_str(), "r");
        std::string out;
        char chunk[65536];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
        EXPECT_EQ(pclose(pipe), 0);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Body bytes of a field: its offset and the bytes there.
    std::string Body(std::int32_t field, std::size_t bytes) {
        // The header holds a 32-bit offset per field at byte 4 * field. An offset of 0 means the
        // field was never written, so Body(f, 0) tells "unwritten" apart from a written field
        // (which gives "").
        std::int32_t offset = 0;
        std::memcpy(&offset, m_block.data() + 4 * field, 4);
        if (offset == 0) return "unwritten";
        return Hex(m_block.data() + offset, bytes);
    }

    std::u16string String(std::int32_t field) {
        std::int32_t length = 0;
        // The first call only asks for the length, in bytes and counting the terminator. For "pw"
        // that is 6 bytes, so 3 units are read and the trailing zero is then popped.
        if (m_reader.ReadString(field, nullptr, &length) == 0) return u"<none>";
        std::u16string text(static_cast<std::size_t>(length) / 2, u'\0');
        EXPECT_EQ(m_reader.ReadString(field, text.data(), &length), 1);
        text.pop_back();
        return text;
    }

    std::int32_t Int(std::int32_t field) {
        // The preset -12345 shows when ReadInt fails without writing a value.
        std::int32_t value = -12345;
        EXPECT_EQ(m_reader.ReadInt(field, &value), 1) << "field " << field;
        return value;
    }

    bool Logged(const std::u16string& part) const {
        for (const auto& line : m_log.lines) {
            if (line.find(part) != std::u16string::npos) return true;
        }
        return false;
    }

    kdrm_test::RecordingLog m_log;
    std::vector<std::uint8_t> m_block;
    CFieldBuffer m_reader;
};

TEST_F(GameBlock, BytesMatchTheStructTwinAndNothingStaleSurvives) {
    Records r;
    FillTypical(r);
    Write(r);
    const std::string twin = Twin(r);
    ASSERT_FALSE(twin.empty());
    // The twin prints two hex digits per byte, so half its length is the number of bytes the block
    // uses.
    const std::size_t used = twin.size() / 2;
    EXPECT_EQ(Hex(m_block.data(), used), twin);
    // Everything past the last body must be zero, so the writer clears the stale 0xAB tail as
    // well.
    EXPECT_TRUE(std::all_of(m_block.begin() + static_cast<std::ptrdiff_t>(used), m_block.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "old content after the bodies";
    EXPECT_EQ(CheckGameBlock(m_block.data(), m_block.size(), r.Sources()), 0);
    EXPECT_EQ(String(SMF_SERVER_NAME), u"南方 \U0001F600 二区");
    EXPECT_EQ(String(SMF_PROXY_PASSWORD), u"pw");
    // Reads column 9 of row 2, whose narrow text the reader returns as UTF-16. The length given is
    // the buffer size in bytes: 260 units are 520 bytes.
    std::int32_t length = 520;
    char16_t text[260] = {};
    ASSERT_EQ(m_reader.ReadRowString(9, text, &length, 2), 1);
    EXPECT_EQ(std::u16string(text), u"电信 ok");
}

// Each case changes the typical records; the block must still match the twin, and the
// named field or column read back as given.
struct EdgeCase {
    const char* name;
    void (*change)(Records&);
    std::int32_t field;        // 0: a row column (see check)
    std::u16string expectText;  // for a string field
    std::int32_t expectInt;     // for an int field, when expectText is empty
    const char16_t* clampLog;   // a log line the case must give, or null
    // Texts the check's 520-byte buffer cannot hold count as mismatches.
    std::int32_t mismatches = 0;
};

// Each field value picks a branch of the check below. clampLog cases feed lengths or counts
// outside their range and expect the written value to be clamped to 0 or to the capacity, plus a
// log line. In ReceiverPairAtTheCut, 519 units plus a surrogate pair read back as the 519 units
// alone, so the pair is dropped rather than split.
const EdgeCase kEdgeCases[] = {
    {"OneServerSelectedFirst",
     [](Records& r) {
         // A selection of 0 is expected to read back as 1.
         r.servers->count = 1;
         r.servers->selected = 0;
     },
     SMF_SELECTED_SERVER, u"", 1, nullptr},
    {"TicketLengthZero", [](Records& r) { r.login->stLength = 0; }, SMF_SIGNATURE_LENGTH, u"", 0,
     nullptr},
    {"VersionPass", [](Records& r) { r.version = GameVersionText(u"1.2.3", u"9.9"); },
     SMF_VERSION_TEXT, u"PASS: -v 1.2.3", 0, nullptr},
    {"VersionPassCut", [](Records& r) { r.version = GameVersionText(u"123456789012345", u""); },
     SMF_VERSION_TEXT, u"PASS: -v 1234567890", 0, nullptr},
    {"VersionLocal", [](Records& r) { r.version = GameVersionText(u"", u"3.0.0.1"); },
     SMF_VERSION_TEXT, u"3.0.0.1", 0, nullptr},
    {"NoProxyChosen", [](Records& r) { r.proxy->selected = 0; }, SMF_PROXY_TYPE, u"", 0, nullptr},
    {"NoProxyConfiguration", [](Records& r) { r.withProxy = false; }, SMF_PROXY_HOST, u"", 0,
     nullptr},
    {"ProxySelectedOutOfRange", [](Records& r) { r.proxy->selected = 3; }, SMF_PROXY_PORT, u"", 0,
     nullptr},
    {"LongServerNameWhole",
     [](Records& r) {
         // 259 characters leave room for a terminator in the 260-unit field; row 2's 300-character
         // name fits in its 520 units.
         SetText(r.servers->selectedName, 260, std::u16string(259, u'名'));
         SetText(r.servers->rows[1].name, 520, std::u16string(300, u'n'));
     },
     SMF_SERVER_NAME, std::u16string(259, u'名'), 0, nullptr},
    {"TicketOverCapacity", [](Records& r) { r.login->stLength = 200; }, SMF_SIGNATURE_LENGTH, u"",
     128, u"Ticket length 200 outside 0-128, 128 written"},
    {"SecondStringOverCapacity", [](Records& r) { r.login->webSigLength = 255; }, SMF_EXTRA_LENGTH,
     u"", 128, u"Second byte string length 255 outside 0-128, 128 written"},
    {"SignatureBlockOver", [](Records& r) { r.sig->length = 5000; }, SMF_SIGINFO_LENGTH, u"", 1024,
     u"Signature block length 5000 outside 0-1024, 1024 written"},
    {"SignatureBlockNegative", [](Records& r) { r.sig->length = -1; }, SMF_SIGINFO_LENGTH, u"", 0,
     u"Signature block length -1 outside 0-1024, 0 written"},
    {"ServerCountOver", [](Records& r) { r.servers->count = 500; }, SMF_SERVER_COUNT, u"", 128,
     u"Server count 500 outside 0-128, 128 written"},
    {"RowDataOver", [](Records& r) { r.servers->rows[0].dataLength = 4096; }, 0, u"", 1024,
     u"Server data length 4096 outside 0-1024, 1024 written"},
    {"RowDataNegative", [](Records& r) { r.servers->rows[0].dataLength = -5; }, 0, u"", 0,
     u"Server data length -5 outside 0-1024, 0 written"},
    {"NetBarOver", [](Records& r) { r.netbarLength = 600; }, SMF_NETBAR_SIGNATURE, u"", 512,
     u"Net-bar signature length 600 outside 0-512, 512 written"},
    {"TextsWithoutEnd",
     [](Records& r) {
         // The name fills all 260 units, with no terminator, and is expected to read back whole
         // with a log line. The check's 520-byte buffer counts this as one mismatch.
         for (auto& c : r.servers->selectedName) c = u'x';
         for (auto& c : r.servers->rows[0].address) c = u'9';
         std::memset(r.servers->rows[0].text, 'a', sizeof(r.servers->rows[0].text));
     },
     SMF_SERVER_NAME, std::u16string(260, u'x'), 0, u"Server name fills its field without an end",
     1},
    {"ReceiverPairAtTheCut",
     [](Records& r) { r.receiver = std::u16string(519, u'r') + u"\U0001F600"; },
     SMF_RECEIVER_WINDOW, std::u16string(519, u'r'), 0, nullptr, 1},
};

class GameBlockEdge : public GameBlock, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(GameBlockEdge, MatchesTheTwinAndReadsBack) {
    const EdgeCase& c = GetParam();
    Records r;
    FillTypical(r);
    c.change(r);
    Write(r);
    const std::string twin = Twin(r);
    EXPECT_EQ(Hex(m_block.data(), twin.size() / 2), twin);
    EXPECT_EQ(CheckGameBlock(m_block.data(), m_block.size(), r.Sources()), c.mismatches);
    // In row column cases, column 7 of row 1 (the data length) and the byte count of column 8 (the
    // data) must both equal the clamped length; for RowDataOver that is 1024.
    if (c.field == 0) {
        std::int32_t length = 0;
        ASSERT_EQ(m_reader.ReadRowInt(7, &length, 1), 1);
        EXPECT_EQ(length, c.expectInt);
        std::int32_t bytes = 0;
        ASSERT_EQ(m_reader.ReadRowBytes(8, nullptr, &bytes, 1), 1);
        EXPECT_EQ(bytes, c.expectInt);
    } else if (!c.expectText.empty()) {
        EXPECT_EQ(String(c.field), c.expectText);
    } else if (c.field == SMF_SIGNATURE_LENGTH || c.field == SMF_EXTRA_LENGTH) {
        std::uint8_t value = 0;
        std::int32_t length = 1;
        ASSERT_EQ(m_reader.ReadBytes(c.field, &value, &length), 1);
        EXPECT_EQ(length, 1);
        EXPECT_EQ(value, c.expectInt);
        std::int32_t data = 0;
        ASSERT_EQ(m_reader.ReadBytes(c.field + 1, nullptr, &data), 1);
        EXPECT_EQ(data, c.expectInt);
    } else if (c.field == SMF_NETBAR_SIGNATURE) {
        std::int32_t length = 0;
        ASSERT_EQ(m_reader.ReadBytes(c.field, nullptr, &length), 1);
        EXPECT_EQ(length, c.expectInt);
    } else if (c.field >= SMF_PROXY_TYPE && c.field <= SMF_PROXY_DOMAIN) {
        for (std::int32_t f = SMF_PROXY_TYPE; f <= SMF_PROXY_DOMAIN; ++f) {
            EXPECT_EQ(Body(f, 0), "unwritten") << f;
        }
    } else {
        EXPECT_EQ(Int(c.field), c.expectInt);
    }
    if (c.clampLog != nullptr) {
        EXPECT_TRUE(Logged(c.clampLog)) << "no log of the clamp";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GameBlockEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameBlock, LayoutOfTheSmallCases) {
    Records r;
    FillTypical(r);
    r.servers->count = 1;
    r.servers->selected = 0;
    r.login->stLength = 0;
    r.version = GameVersionText(u"1.2.3", nullptr);
    Write(r);
    // A byte field's body is a 32-bit byte count followed by the bytes. Here the count is 1 and
    // the byte is the ticket length 0, and the empty ticket has count 0.
    EXPECT_EQ(Body(SMF_SIGNATURE_LENGTH, 5), "0100000000");
    EXPECT_EQ(Body(SMF_SIGNATURE, 4), "00000000");
    EXPECT_EQ(Body(SMF_VERSION_TEXT, 4), "1e000000");  // 14 characters, L = 30
    EXPECT_EQ(Int(SMF_SERVER_COUNT), 1);
    // The stored selection 0 reads back as 1.
    EXPECT_EQ(Int(SMF_SELECTED_SERVER), 1);
    std::int32_t table = 0;
    // The table body starts with one offset per row, so with a single row that row begins right
    // after it, at table + 4.
    std::memcpy(&table, m_block.data() + 4 * SMF_SERVER_TABLE, 4);
    std::int32_t row = 0;
    std::memcpy(&row, m_block.data() + table, 4);
    EXPECT_EQ(row, table + 4) << "one row offset, then the row";
    // A row starts with column offsets at row + 4 * (column - 1), numbered from 1. Columns 10 to
    // 16 stay 0, meaning unwritten.
    for (int column = 10; column <= 16; ++column) {
        std::int32_t offset = -1;
        std::memcpy(&offset, m_block.data() + row + 4 * (column - 1), 4);
        EXPECT_EQ(offset, 0) << column;
    }
    // In this layout, these fields have no body.
    for (int field : {21, 22, 23, 24, 25, 32}) EXPECT_EQ(Body(field, 0), "unwritten") << field;
}

TEST_F(GameBlock, FullRowsFitAndCheckClean) {
    Records r;
    FillTypical(r);
    ServerBlock& b = *r.servers;
    // kMaxServers rows with every text and data field at capacity give the largest block, which
    // must still be smaller than kGameBlockSize.
    b.count = kMaxServers;
    for (auto& c : b.selectedName) c = u'S';
    for (auto& c : b.text) c = u'T';
    for (int i = 0; i < kMaxServers; ++i) {
        ServerRow& row = b.rows[i];
        for (auto& c : row.name) c = u'N';
        for (auto& c : row.address) c = u'A';
        for (auto& c : row.channel) c = u'C';
        row.port = i;
        row.serverId = 1000 + i;
        row.dataLength = 1024;
        std::memset(row.text, 'x', sizeof(row.text));
    }
    r.hostPath = std::u16string(519, u'p');
    r.receiver = std::u16string(519, u'r');
    Write(r);
    const std::string twin = Twin(r);
    EXPECT_LT(twin.size() / 2, kGameBlockSize);
    EXPECT_EQ(Hex(m_block.data(), twin.size() / 2), twin);
    // The check's 520-byte buffer cannot hold the 260-character server name nor the
    // 519-character path and name: mismatches by design.
    EXPECT_EQ(CheckGameBlock(m_block.data(), m_block.size(), r.Sources()), 3);
    std::int32_t id = 0;
    // Row 128's server id is 1000 + 127.
    ASSERT_EQ(m_reader.ReadRowInt(5, &id, 128), 1);
    EXPECT_EQ(id, 1127);
}

TEST_F(GameBlock, CheckLogsEveryMismatch) {
    Records r;
    FillTypical(r);
    Write(r);
    Records other;
    FillTypical(other);
    other.login->uin = 5;
    other.login->stKey[3] ^= 1;
    other.servers->rows[1].port = 1;
    SetText(other.servers->rows[0].channel, 64, u"别的");
    // Clearing the log leaves only the lines written by the check itself.
    m_log.Clear();
    // Four changed values give four mismatches, each with its own log line.
    EXPECT_EQ(CheckGameBlock(m_block.data(), m_block.size(), other.Sources()), 4);
    EXPECT_TRUE(Logged(u"[CLaunchUI::CheckShareMemoryValue]KX号错误: 10001 != 5 "));
    EXPECT_TRUE(Logged(u"[CLaunchUI::CheckShareMemoryValue]签名key错误! "));
    EXPECT_TRUE(Logged(u"[CLaunchUI::CheckShareMemoryValue]服务器2: Port 7001 != 1 "));
    EXPECT_TRUE(Logged(u"[CLaunchUI::CheckShareMemoryValue]服务器1: 频道名 错误 频道 = 别的"));
}

TEST_F(GameBlock, SmallBlockFailsWithoutWritingPastIt) {
    Records r;
    FillTypical(r);
    // The 16 bytes past the 600 given to the writer are guard bytes set to 0xCD; they must be
    // unchanged afterwards.
    std::vector<std::uint8_t> block(600 + 16, 0xCD);
    EXPECT_EQ(WriteGameBlock(block.data(), 600, r.Sources()), 0);
    EXPECT_TRUE(std::all_of(block.begin() + 600, block.end(), [](auto b) { return b == 0xCD; }));
    EXPECT_TRUE(Logged(u"The block does not fit 600 bytes"));
    GameBlockSources missing = r.Sources();
    missing.login = nullptr;
    // A missing login record also makes the write fail.
    EXPECT_EQ(WriteGameBlock(block.data(), 600, missing), 0);
}

// Offsets in a block are outside input: a reader never follows one out of the block.
TEST(FieldBufferReader, HostileOffsetsStayInside) {
    std::vector<std::uint8_t> block(256, 0);
    // The header declares a count of 32. Field 1 points at 250, field 2 at 1 << 30, field 3 at -8,
    // and field 4 at 200, where a length of 0x7FFFFFF0 is stored.
    const std::int32_t header[] = {32, 250, 1 << 30, -8, 200};
    std::memcpy(block.data(), header, sizeof(header));
    const std::int32_t huge = 0x7FFFFFF0;
    std::memcpy(block.data() + 200, &huge, 4);
    CFieldBuffer reader;
    ASSERT_EQ(reader.Attach(block.data(), block.size()), 1);
    std::int32_t value = 0;
    std::int32_t length = 0;
    EXPECT_EQ(reader.ReadInt(1, &value), 0);           // body at 250 runs past the end
    EXPECT_EQ(reader.ReadBytes(2, nullptr, &length), 0);  // offset far outside
    EXPECT_EQ(reader.ReadBytes(3, nullptr, &length), 0);  // negative offset
    EXPECT_EQ(reader.ReadBytes(4, nullptr, &length), 0);  // length past the end
    EXPECT_EQ(reader.ReadRowInt(1, &value, 1), 0);        // no table
    // Attach refuses a count of 33, and also a block of 3 bytes.
    const std::int32_t badCount = 33;
    std::memcpy(block.data(), &badCount, 4);
    EXPECT_EQ(reader.Attach(block.data(), block.size()), 0);
    EXPECT_EQ(reader.Attach(block.data(), 3), 0);
}

TEST(FieldBufferWriter, RecordsOnlyKnownFieldsAndColumns) {
    std::vector<std::uint8_t> block(1024, 0);
    CFieldBuffer buffer;
    // Begin fails on a null buffer.
    EXPECT_EQ(buffer.Begin(nullptr, 1024, 32), 0);
    ASSERT_EQ(buffer.Begin(block.data(), block.size(), 32), 1);
    EXPECT_EQ(buffer.BeginTable(), 0) << "no field 17 yet";
    // Fields 0 and 33 lie outside 1..32. The calls return 1, but the check below shows that no
    // header offset is set.
    EXPECT_EQ(buffer.WriteInt(0, 1), 1);
    EXPECT_EQ(buffer.WriteInt(33, 1), 1);
    // The header is one count word plus 32 offsets: 132 bytes.
    const std::size_t header = 4 + 4 * 32;
    EXPECT_TRUE(std::all_of(block.begin() + 4, block.begin() + header, [](auto b) { return b == 0; }));
    ASSERT_EQ(buffer.WriteInt(kTableCountField, 1), 1);
    ASSERT_EQ(buffer.BeginTable(), 1);
    // The table has one row, so only row 1 can be started.
    EXPECT_EQ(buffer.BeginRow(2), 0);
    ASSERT_EQ(buffer.BeginRow(1), 1);
    ASSERT_EQ(buffer.ReserveColumns(kColumnCount), 1);
    // The arguments are row, column, value. Columns 0 and 17 are ignored and column 1 is never
    // written, so reading column 1 fails.
    EXPECT_EQ(buffer.WriteRowInt(1, 0, 5), 1);
    EXPECT_EQ(buffer.WriteRowInt(1, 17, 5), 1);
    EXPECT_EQ(buffer.WriteRowInt(1, 3, 77), 1);
    std::int32_t value = 0;
    ASSERT_EQ(buffer.ReadRowInt(3, &value, 1), 1);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(buffer.ReadRowInt(1, &value, 1), 0);
    // A string that would pass the end is not written at all.
    const std::size_t used = buffer.Used();
    const std::u16string big(600, u'z');
    // 600 units would not fit in the remaining space, so the call fails and Used() stays as it
    // was.
    EXPECT_EQ(buffer.WriteString(9, big.c_str(), 2000), 0);
    EXPECT_EQ(buffer.Used(), used);
}

// Tells whether the n bytes appear anywhere in the block.
bool Holds(const std::uint8_t* block, std::size_t size, const std::uint8_t* bytes, std::size_t n) {
    return std::search(block, block + size, bytes, bytes + n) != block + size;
}

// Once the game has ended its block lives on with the launcher, but without its keys: the
// secret fields' bodies are zeroed and the rest reads as before.
TEST_F(GameBlock, SecretsAreZeroedOnceTheGameEnded) {
    Records r;
    FillTypical(r);
    Write(r);
    const std::uint8_t* key = r.login->stKey;
    ASSERT_TRUE(Holds(m_block.data(), m_block.size(), key, 16));
    // Six secret fields have their bodies zeroed.
    EXPECT_EQ(ZeroGameBlockSecrets(m_block.data(), m_block.size()), 6);
    EXPECT_FALSE(Holds(m_block.data(), m_block.size(), key, 16));
    // The check searches for the first 40 ticket bytes, the stated ticket length.
    EXPECT_FALSE(Holds(m_block.data(), m_block.size(), r.login->st, 40)) << "ticket";
    EXPECT_FALSE(Holds(m_block.data(), m_block.size(), r.sig->data + 1, 32)) << "signature block";
    const char16_t password[] = u"pw";
    // The password's 4 bytes, "pw" in UTF-16LE without the terminator, must no longer appear.
    EXPECT_FALSE(Holds(m_block.data(), m_block.size(), reinterpret_cast<const std::uint8_t*>(password), 4));
    // Fields that are not secret still read back unchanged.
    EXPECT_EQ(Int(SMF_UIN), 10001);
    EXPECT_EQ(String(SMF_SERVER_NAME), u"南方 \U0001F600 二区");
    EXPECT_EQ(String(SMF_PROXY_USER), u"user");

    // Offsets and lengths that lead outside the block are left alone.
    std::vector<std::uint8_t> hostile(64, 0);
    // Field 4 points at 60, where a length of 16 would run to byte 80 of a 64-byte block; field 5
    // points at 1 << 30. Neither is zeroed.
    const std::int32_t header[] = {32, 0, 0, 0, 60, 1 << 30, 0, 0};
    std::memcpy(hostile.data(), header, sizeof header);
    std::memcpy(hostile.data() + 60, "\x10\0\0\0", 4);  // 16 bytes from 64: past the end
    EXPECT_EQ(ZeroGameBlockSecrets(hostile.data(), hostile.size()), 0);
    EXPECT_EQ(ZeroGameBlockSecrets(nullptr, 0), 0);

    // Through the shared memory: the launcher's block of that game, and only that one.
    const std::uint32_t pid = 3900000000u - static_cast<std::uint32_t>(getpid());
    ASSERT_EQ(WriteGameSharedMemory(r.Sources(), pid), 1);
    // Zeroing for a pid that has no block reports 0, and leaves this pid's block alone.
    EXPECT_EQ(ZeroGameSharedMemorySecrets(pid + 1), 0);
    EXPECT_EQ(ZeroGameSharedMemorySecrets(pid), 1);
    plat::HANDLE opened = plat::OpenFileMapping(plat::FILE_MAP_READ, false, GameBlockName(pid).c_str());
    ASSERT_NE(opened, nullptr);
    const auto* view = static_cast<const std::uint8_t*>(
        plat::MapViewOfFile(opened, plat::FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(Holds(view, kGameBlockSize, key, 16));
    plat::UnmapViewOfFile(view);
    plat::CloseHandle(opened);
}

TEST_F(GameBlock, SharedMemoryIsOwnerOnlyZeroedAndKept) {
    kdrm_test::TempFolder runtime("kdrm-block-rt");
    // A pid no process has, unique to this test process.
    const std::uint32_t pid = 4000000000u - static_cast<std::uint32_t>(getpid());
    const std::u16string name = GameBlockName(pid);
    EXPECT_EQ(name, u"KDRM_SHAREDMEMEMORY" + plat::Utf8ToUtf16(std::to_string(pid)).value());
    // Old content under that name.
    plat::HANDLE old = plat::CreateFileMapping(plat::INVALID_HANDLE_VALUE, nullptr,
                                               plat::PAGE_READWRITE, 0, kGameBlockSize,
                                               name.c_str());
    ASSERT_NE(old, nullptr);
    void* oldView = plat::MapViewOfFile(old, plat::FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(oldView, nullptr);
    // Filling the old mapping with 0xEE shows that the writer overwrites the whole block, not only
    // the used part.
    std::memset(oldView, 0xEE, kGameBlockSize);
    plat::UnmapViewOfFile(oldView);

    Records r;
    FillTypical(r);
    ASSERT_EQ(WriteGameSharedMemory(r.Sources(), pid), 1);
    plat::CloseHandle(old);  // the writer keeps its own handle: the block stays

    plat::HANDLE opened = plat::OpenFileMapping(plat::FILE_MAP_READ, false, name.c_str());
    ASSERT_NE(opened, nullptr) << "the block went with the writer's view";
    const auto* view = static_cast<const std::uint8_t*>(
        plat::MapViewOfFile(opened, plat::FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // Writes the same records into the local buffer. The published block must equal it over the
    // full kGameBlockSize, zero tail included.
    Write(r);
    EXPECT_EQ(std::memcmp(view, m_block.data(), kGameBlockSize), 0);
    plat::UnmapViewOfFile(view);
    plat::CloseHandle(opened);

    struct stat info {};
    ASSERT_EQ(stat(plat::NamedObjectHostPath(plat::NamedObjectKind::kSharedMemory, name.c_str())
                       .c_str(),
                   &info),
              0);
    // The file behind the named mapping is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second write for the same game uses the same block.
    EXPECT_EQ(WriteGameSharedMemory(r.Sources(), pid), 1);
}

}  // namespace

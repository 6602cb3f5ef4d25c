/*
 * Tests CLaunchCommandLine, which turns a launcher command line into login, proxy, version,
 * command and launch-data records. The tests check the records' binary layout byte by byte, run a
 * table of command lines through ParseCommandLine, and check signature age against a virtual
 * clock. They also cover log output, the process's own command line and proxy URL parsing. The
 * fixture swaps in a log writer and a config reader that feed the globals g_lines and
 * g_launcherParam, installs a virtual clock, and restores the previous hooks afterwards. Each test
 * therefore sees only its own log lines and mandatory-letter setting.
 */
#include "app/launch_cmdline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/login_records.h"
#include "plat/clock.h"
#include "plat/cmdline.h"

namespace {

// 2020-01-01 00:00:00 UTC, a Wednesday.
constexpr std::int64_t kNow = plat::VirtualClock::kDefaultStartUnixMillis / 1000;

// Widens each byte to a char16_t, which is right only for the ASCII text every caller passes.
std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Maps non-ASCII characters to '?'; ASCII is enough for searching the log text for the secrets the
// tests insert.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) {
    return std::vector<std::uint8_t>(data, data + size);
}

std::vector<std::uint8_t> Zeros(std::size_t size) {
    return std::vector<std::uint8_t>(size, 0);
}

// Log lines and configuration seen by the code under test.
struct Captured {
    // Severity passed to the log writer; every line of a successful parse is expected at
    // kAppLogInfo.
    std::int32_t severity;
    std::u16string text;
};
// Log lines captured by CaptureLog, cleared in SetUp so each test starts empty.
std::vector<Captured> g_lines;
// Value the fake config reader returns for section "launcher", key "launcherparam"; it names
// mandatory option letters.
std::u16string g_launcherParam;

void CaptureLog(std::int32_t severity, const char16_t* text) {
    g_lines.push_back({severity, text});
}

// Returns the default for every key except launcher/launcherparam, which yields g_launcherParam
// even when that is empty. If the value and its terminator do not fit in count, it returns 0 and
// writes nothing. For example, "x:" (2 chars) fits count 3, and "abc" does not. Otherwise it
// copies the terminator along with the text.
int ReadConfig(const char16_t* section, const char16_t* key, char16_t* out, int count,
               const char16_t* defaultValue) {
    std::u16string value = defaultValue != nullptr ? defaultValue : u"";
    if (std::u16string(section) == u"launcher" && std::u16string(key) == u"launcherparam") {
        value = g_launcherParam;
    }
    if (value.size() >= static_cast<std::size_t>(count)) return 0;
    std::memcpy(out, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return 1;
}

class LaunchCmdLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        g_launcherParam.clear();
        // The previous hooks are kept so TearDown can put them back for the next test.
        previousLog_ = SetAppLogWriter(CaptureLog);
        previousConfig_ = SetCommonConfigReader(ReadConfig);
    }
    void TearDown() override {
        SetAppLogWriter(previousLog_);
        SetCommonConfigReader(previousConfig_);
    }

    plat::VirtualClock clock_;
    // Members are built in declaration order, so clock_ exists before scoped_ takes its address
    // and outlives it. Advancing clock_ is what moves plat::UnixTime in the tests below.
    plat::ScopedClock scoped_{&clock_};
    AppLogWriter previousLog_ = nullptr;
    CommonConfigReader previousConfig_ = nullptr;
};

// ---- record layout ----------------------------------------------------------------------

template <class Record, class Field>
std::size_t OffsetOf(const Record& record, const Field& field) {
    // Byte distance from the record's start to a field of the same live object; it also works for
    // nested fields and array elements such as proxies[2].setFlag2.
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&field) -
                                    reinterpret_cast<const char*>(&record));
}

// Pins the binary layout: ProxyConfig is 8 header bytes plus three 1640-byte ProxyInfo slots, so 8
// + 3 × 1640 = 4928. The slots start at 8, 1648 and 3288, and setFlag2 sits in a slot's last 4
// bytes (1636 + 4 = 1640).
TEST(LoginRecordsTest, SizesAndOffsets) {
    EXPECT_EQ(sizeof(LoginInfo), 444u);
    EXPECT_EQ(sizeof(LoginSigInfo), 1032u);
    EXPECT_EQ(sizeof(LoginExtraInfo), 48u);
    EXPECT_EQ(sizeof(ProxyInfo), 1640u);
    EXPECT_EQ(sizeof(ProxyConfig), 4928u);
    EXPECT_EQ(sizeof(LaunchData), 1028u);

    ProxyConfig config{};
    EXPECT_EQ(OffsetOf(config, config.proxies[0]), 8u);
    EXPECT_EQ(OffsetOf(config, config.proxies[1]), 1648u);
    EXPECT_EQ(OffsetOf(config, config.proxies[2]), 3288u);
    EXPECT_EQ(OffsetOf(config, config.proxies[2].setFlag2), 3288u + 1636u);

    LoginExtraInfo extra{};
    EXPECT_EQ(OffsetOf(extra, extra.value), 4u);
    EXPECT_EQ(OffsetOf(extra, extra.data), 8u);
}

// Fields land at their bytes, little-endian, as another module reading the block sees them.
TEST(LoginRecordsTest, FieldBytes) {
    // Expected offsets are cbSize 0, uin 4–7, stKey 8, flag 43, stLength 52, st 53–180,
    // webSigLength 310, webSig 311–438 and time 440–443, the last four of the 444 bytes.
    // Little-endian order puts 0x04 of 0x01020304 at byte 4 and 0x01 at byte 7.
    LoginInfo info{};
    info.cbSize = 444;
    info.uin = 0x01020304;
    info.stKey[0] = 0xA1;
    info.flag = 1;
    info.stLength = 3;
    info.st[127] = 0xB2;
    info.webSigLength = 4;
    info.webSig[0] = 0xC3;
    info.time = 0x11223344;
    std::uint8_t bytes[sizeof(LoginInfo)];
    std::memcpy(bytes, &info, sizeof(info));
    EXPECT_EQ(bytes[0], 0xBC);  // 444 = 0x01BC
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[4], 0x04);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[8], 0xA1);
    EXPECT_EQ(bytes[43], 1);
    EXPECT_EQ(bytes[52], 3);
    EXPECT_EQ(bytes[53 + 127], 0xB2);
    EXPECT_EQ(bytes[310], 4);
    EXPECT_EQ(bytes[311], 0xC3);
    EXPECT_EQ(bytes[440], 0x44);
    EXPECT_EQ(bytes[443], 0x11);

    // ProxyInfo layout: type at 0 (kProxyHttp reads as 3), then host as UTF-16 from byte 4, and
    // port at 68 with 0x1F90 stored as 0x90 then 0x1F. The user field spans 70–589 (260
    // characters), followed by password at 590, domain at 1110 and the two flags at 1632 and 1636.
    // Host spans 4–67, room for 31 characters plus a terminator.
    ProxyInfo proxy{};
    proxy.type = kProxyHttp;
    proxy.host[0] = u'h';
    proxy.port = 0x1F90;  // 8080
    proxy.user[0] = u'u';
    proxy.password[0] = u'p';
    proxy.domain[0] = u'd';
    proxy.setFlag1 = 1;
    proxy.setFlag2 = 1;
    std::uint8_t raw[sizeof(ProxyInfo)];
    std::memcpy(raw, &proxy, sizeof(proxy));
    EXPECT_EQ(raw[0], 3);
    EXPECT_EQ(raw[4], 'h');
    EXPECT_EQ(raw[68], 0x90);
    EXPECT_EQ(raw[69], 0x1F);
    EXPECT_EQ(raw[70], 'u');
    EXPECT_EQ(raw[590], 'p');
    EXPECT_EQ(raw[1110], 'd');
    EXPECT_EQ(raw[1632], 1);
    EXPECT_EQ(raw[1636], 1);
}

TEST(LoginRecordsTest, InitialProxyBlock) {
    ProxyConfig config;
    // Filling the block with 0xEE first shows InitProxyConfig itself writes each checked field
    // instead of relying on zeroed memory.
    std::memset(&config, 0xEE, sizeof(config));
    InitProxyConfig(&config);
    EXPECT_EQ(config.count, 3);
    EXPECT_EQ(config.selected, 0);
    EXPECT_EQ(config.proxies[0].type, kProxyNone);
    EXPECT_EQ(config.proxies[1].type, kProxySocks5);
    EXPECT_EQ(config.proxies[2].type, kProxyHttp);
    // Index 259 is the last of the 260 password characters; it must be a terminator after
    // initialisation.
    EXPECT_EQ(config.proxies[2].password[259], u'\0');
    EXPECT_EQ(IsProxyConfigured(config), 0);
    config.proxies[2].host[0] = u'h';
    // A host in the http slot is enough for IsProxyConfigured to report a configured proxy.
    EXPECT_EQ(IsProxyConfigured(config), 1);
}

// ---- command lines into records ---------------------------------------------------------

const std::string kKeyHex = "00112233445566778899AABBCCDDEEFF";
const std::vector<std::uint8_t> kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// One command-line case. args follows the quoted program path, accepted and loginValid are the
// expected results of ParseCommandLine and IsLoginInfoValid, and check is optional. launcherParam
// is the configured mandatory letter, for example "x:" for a letter with an argument or "x" for a
// flag.
struct LineCase {
    const char* name;
    std::string args;  // after the program path
    std::int32_t accepted;
    std::int32_t loginValid;
    std::function<void(const CLaunchCommandLine&)> check;
    std::string launcherParam = "";
};

// Makes gtest print the case name instead of the struct's raw bytes when a case fails.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTableTest : public LaunchCmdLineTest,
                             public ::testing::WithParamInterface<LineCase> {};

// What a cleared login looks like: account, key, ticket, web signature and time all zero. cbSize
// and flag are checked separately in Records.
void ExpectNoLogin(const CLaunchCommandLine& p) {
    const LoginInfo& i = p.m_loginInfo;
    EXPECT_EQ(i.uin, 0u);
    EXPECT_EQ(Bytes(i.stKey, 16), Zeros(16));
    EXPECT_EQ(i.stLength, 0);
    EXPECT_EQ(Bytes(i.st, 128), Zeros(128));
    EXPECT_EQ(i.webSigLength, 0);
    EXPECT_EQ(Bytes(i.webSig, 128), Zeros(128));
    EXPECT_EQ(i.time, 0);
}

void ExpectInitialProxy(const CLaunchCommandLine& p) {
    ProxyConfig initial;
    InitProxyConfig(&initial);
    // A byte-for-byte comparison with a freshly initialised block, so any partial write left by a
    // rejected or ignored -p shows up.
    EXPECT_EQ(std::memcmp(&p.m_proxyConfig, &initial, sizeof(initial)), 0);
}

TEST_P(CommandLineTableTest, Records) {
    const LineCase& c = GetParam();
    g_launcherParam = U16(c.launcherParam);
    // The program path contains a space and is quoted, so the parser must skip it as a single
    // argument before reading options.
    const std::u16string line = u"\"C:\\Program Files\\Game\\client.exe\" " + U16(c.args);
    CLaunchCommandLine parsed;
    EXPECT_EQ(parsed.ParseCommandLine(line.c_str()), c.accepted);
    EXPECT_EQ(parsed.IsLoginInfoValid(), c.loginValid);
    // On every line, cbSize and flag stay 0: parsing never fills them in.
    EXPECT_EQ(parsed.m_loginInfo.cbSize, 0);
    EXPECT_EQ(parsed.m_loginInfo.flag, 0);
    if (c.check) c.check(parsed);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kNowText = std::to_string(kNow);

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTableTest,
    ::testing::Values(
        LineCase{"NoOptions", "", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     ExpectNoLogin(p);
                     ExpectInitialProxy(p);
                     // Without -v the version stays empty, and without -g the launch data has
                     // length 0.
                     EXPECT_EQ(p.m_szVersion[0], u'\0');
                     EXPECT_EQ(p.m_launchData.length, 0);
                 }},
        LineCase{"AccountKeyAndTime", "-q 12345 -k " + kKeyHex + " -t " + kNowText, 1, 1,
                 [](const CLaunchCommandLine& p) {
                     EXPECT_EQ(p.m_loginInfo.uin, 12345u);
                     EXPECT_EQ(Bytes(p.m_loginInfo.stKey, 16), kKey);
                     // A -t equal to the current time is age 0, which counts as fresh, so the
                     // login is valid.
                     EXPECT_EQ(p.m_loginInfo.time, kNow);
                     ExpectInitialProxy(p);
                 }},
        LineCase{"EveryLetter",
                 "-v 1.2.3 -c \"run fast\" -q 7 -k " + kKeyHex +
                     " -s 0a0B0c -j DEADBEEF -t " + kNowText + " -g 414243 -p http://gw:3128",
                 1, 1,
                 [](const CLaunchCommandLine& p) {
                     EXPECT_EQ(std::u16string(p.m_szVersion), u"1.2.3");
                     // The quoted -c argument keeps its inner space.
                     EXPECT_EQ(std::u16string(p.m_szCommand), u"run fast");
                     EXPECT_EQ(p.m_loginInfo.uin, 7u);
                     EXPECT_EQ(Bytes(p.m_loginInfo.stKey, 16), kKey);
                     // "0a0B0c" parses as three bytes (0x0A, 0x0B, 0x0C) with hex digits in any
                     // case, and the byte after them stays 0.
                     EXPECT_EQ(p.m_loginInfo.stLength, 3);
                     EXPECT_EQ(Bytes(p.m_loginInfo.st, 4),
                               (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0}));
                     EXPECT_EQ(p.m_loginInfo.webSigLength, 4);
                     EXPECT_EQ(Bytes(p.m_loginInfo.webSig, 4),
                               (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
                     EXPECT_EQ(p.m_loginInfo.time, kNow);
                     // "414243" gives three launch-data bytes followed by a zero.
                     EXPECT_EQ(p.m_launchData.length, 3);
                     EXPECT_EQ(Bytes(p.m_launchData.data, 4),
                               (std::vector<std::uint8_t>{'A', 'B', 'C', 0}));
                     EXPECT_EQ(p.m_proxyConfig.selected, 2);
                     EXPECT_EQ(std::u16string(p.m_proxyConfig.proxies[2].host), u"gw");
                     EXPECT_EQ(p.m_proxyConfig.proxies[2].port, 3128);
                 }},
        LineCase{"NonNumericAccountStillValid", "-q abc", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 0u); }},
        LineCase{"AccountWithBlanks", "-q \" 42 \"", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 42u); }},
        // A number that does not fit 32 bits is no account, never another one.
        LineCase{"AccountBeyond32BitsIsNone", "-q 99999999999", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 0u); }},
        LineCase{"EmptyAccountIgnored", "-q \"\"", 1, 0, ExpectNoLogin},
        LineCase{"BadKeyClearsLogin", "-q 1 -k 00112233445566778899AABBCCDDEEFG -s 0A", 1, 0,
                 ExpectNoLogin},
        LineCase{"KeyTooLongClearsLogin", "-q 1 -k " + kKeyHex + "0", 1, 0, ExpectNoLogin},
        LineCase{"BadKeyBeforeAccountClearsLogin", "-k zz -q 1", 1, 0, ExpectNoLogin},
        // A credential that failed anywhere clears the login, whatever follows it.
        LineCase{"FailedKeyBeforeGoodKeyClearsLogin", "-q 1 -k zz -k " + kKeyHex, 1, 0,
                 ExpectNoLogin},
        LineCase{"FailedTicketBeforeGoodTicketClearsLogin", "-q 1 -s zz -s 0A", 1, 0,
                 ExpectNoLogin},
        LineCase{"StaleTimeBeforeAccountClearsLogin",
                 "-t " + std::to_string(kNow - 1801) + " -q 5", 1, 0, ExpectNoLogin},
        LineCase{"StaleTimeBeforeFreshTimeClearsLogin",
                 "-q 5 -t " + std::to_string(kNow - 1801) + " -t " + std::to_string(kNow), 1, 0,
                 ExpectNoLogin},
        LineCase{"GoodCredentialsInAnyOrder",
                 "-k " + kKeyHex + " -t " + std::to_string(kNow) + " -s 0A -q 5", 1, 1,
                 [](const CLaunchCommandLine& p) {
                     // Credentials may come in any order; only a failure in one of them clears the
                     // login.
                     EXPECT_EQ(p.m_loginInfo.uin, 5u);
                     EXPECT_EQ(Bytes(p.m_loginInfo.stKey, 16), kKey);
                     EXPECT_EQ(p.m_loginInfo.stLength, 1);
                 }},
        LineCase{"OddTicket", "-q 1 -s ABCDE", 1, 1,
                 [](const CLaunchCommandLine& p) {
                     // An odd hex length puts the last nibble in the high half of an extra byte:
                     // "ABCDE" gives 0xAB, 0xCD, 0xE0, so the length is 3.
                     EXPECT_EQ(p.m_loginInfo.stLength, 3);
                     EXPECT_EQ(Bytes(p.m_loginInfo.st, 4),
                               (std::vector<std::uint8_t>{0xAB, 0xCD, 0xE0, 0}));
                 }},
        LineCase{"TicketPrefixNotCounted", "-q 1 -s 0xABCD", 1, 1,
                 [](const CLaunchCommandLine& p) {
                     // A leading "0x" is skipped and not counted, so "0xABCD" gives two bytes.
                     EXPECT_EQ(p.m_loginInfo.stLength, 2);
                     EXPECT_EQ(Bytes(p.m_loginInfo.st, 3),
                               (std::vector<std::uint8_t>{0xAB, 0xCD, 0}));
                 }},
        LineCase{"FullTicket", "-q 1 -s " + Repeat("7F", 128), 1, 1,
                 [](const CLaunchCommandLine& p) {
                     // 128 bytes fill st exactly, and the neighbouring reserved byte must stay 0,
                     // so nothing is written past the field.
                     EXPECT_EQ(p.m_loginInfo.stLength, 128);
                     EXPECT_EQ(Bytes(p.m_loginInfo.st, 128),
                               std::vector<std::uint8_t>(128, 0x7F));
                     EXPECT_EQ(p.m_loginInfo.reserved181[0], 0);
                 }},
        LineCase{"TicketOverFieldClearsLogin", "-q 1 -s " + Repeat("7F", 129), 1, 0,
                 ExpectNoLogin},
        LineCase{"TicketOverArgumentLimitIgnored", "-q 1 -s " + Repeat("A", 300), 1, 1,
                 [](const CLaunchCommandLine& p) {
                     // A 300-character ticket is longer than the argument allows, so it is ignored
                     // as if absent: no ticket, and the login remains valid.
                     EXPECT_EQ(p.m_loginInfo.stLength, 0);
                     EXPECT_EQ(Bytes(p.m_loginInfo.st, 128), Zeros(128));
                 }},
        LineCase{"BadWebSignatureKeepsLogin", "-q 1 -j 12XY", 1, 1,
                 [](const CLaunchCommandLine& p) {
                     // Unlike -k and -s, a bad -j leaves the web signature empty without clearing
                     // the login.
                     EXPECT_EQ(p.m_loginInfo.webSigLength, 0);
                     EXPECT_EQ(Bytes(p.m_loginInfo.webSig, 128), Zeros(128));
                 }},
        LineCase{"WebSignatureOverFieldRefused", "-q 1 -j " + Repeat("01", 129), 1, 1,
                 [](const CLaunchCommandLine& p) {
                     // 129 bytes do not fit the 128-byte web signature; it is refused and the
                     // login stays valid.
                     EXPECT_EQ(p.m_loginInfo.webSigLength, 0);
                     EXPECT_EQ(Bytes(p.m_loginInfo.webSig, 128), Zeros(128));
                 }},
        LineCase{"LaunchDataFull", "-g " + Repeat("5A", 1023) + "B", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // 2 × 1023 + 1 = 2047 hex characters make 1024 bytes, filling the field; the
                     // lone trailing "B" becomes 0xB0 in the last byte.
                     EXPECT_EQ(p.m_launchData.length, 1024);
                     EXPECT_EQ(p.m_launchData.data[1022], 0x5A);
                     EXPECT_EQ(p.m_launchData.data[1023], 0xB0);
                 }},
        LineCase{"LaunchDataOverArgumentLimitIgnored",
                 "-g 4142 -g " + Repeat("5A", 1024), 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // The second -g has 2048 characters, one more than LaunchDataFull, so it is
                     // ignored and the first -g's two bytes remain.
                     EXPECT_EQ(p.m_launchData.length, 2);
                     EXPECT_EQ(p.m_launchData.data[0], 0x41);
                 }},
        // "-g" zeroes the launch data first, also for an empty argument.
        LineCase{"EmptyLaunchDataZeroes", "-g 4142 -g \"\"", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // An empty -g argument still zeroes the whole 1024-byte buffer and the
                     // length.
                     EXPECT_EQ(p.m_launchData.length, 0);
                     EXPECT_EQ(Bytes(p.m_launchData.data, 1024), Zeros(1024));
                 }},
        LineCase{"BadLaunchDataZeroed", "-g 4142 -g 41Z2", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // A bad digit in a later -g wipes the data an earlier -g had written, leaving
                     // everything zero.
                     EXPECT_EQ(p.m_launchData.length, 0);
                     EXPECT_EQ(Bytes(p.m_launchData.data, 1024), Zeros(1024));
                 }},
        LineCase{"LongVersionIgnored", "-v " + Repeat("v", 300), 1, 0,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_szVersion[0], u'\0'); }},
        LineCase{"VersionAtLimit", "-v " + Repeat("v", 259) + " -c " + Repeat("c", 259), 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // 259 characters is the longest version or command accepted; the
                     // 300-character version above is ignored entirely.
                     EXPECT_EQ(std::u16string(p.m_szVersion), U16(Repeat("v", 259)));
                     EXPECT_EQ(std::u16string(p.m_szCommand), U16(Repeat("c", 259)));
                 }},
        LineCase{"LastVersionWins", "-v a -v b", 1, 0,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(std::u16string(p.m_szVersion), u"b"); }},
        LineCase{"Socks5Proxy", "-p sock5://corp/alice:s3cret@10.0.0.1:1080", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // The "sock5" scheme fills and selects slot 1, parsing
                     // domain/user:password@host:port. The count stays 3 and the http slot is
                     // untouched.
                     const ProxyInfo& x = p.m_proxyConfig.proxies[1];
                     EXPECT_EQ(p.m_proxyConfig.count, 3);
                     EXPECT_EQ(p.m_proxyConfig.selected, 1);
                     EXPECT_EQ(x.type, kProxySocks5);
                     EXPECT_EQ(std::u16string(x.domain), u"corp");
                     EXPECT_EQ(std::u16string(x.user), u"alice");
                     EXPECT_EQ(std::u16string(x.password), u"s3cret");
                     EXPECT_EQ(std::u16string(x.host), u"10.0.0.1");
                     EXPECT_EQ(x.port, 1080);
                     EXPECT_EQ(x.setFlag1, 1);
                     EXPECT_EQ(x.setFlag2, 1);
                     EXPECT_EQ(p.m_proxyConfig.proxies[2].host[0], u'\0');
                 }},
        LineCase{"HttpProxyTrimmedAnyCase", "-p \"  HTTP://bob@proxy:8080  \"", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // Surrounding blanks are trimmed and the scheme matches in any case. A user
                     // without ':' leaves the password empty, and no '/' leaves the domain empty.
                     const ProxyInfo& x = p.m_proxyConfig.proxies[2];
                     EXPECT_EQ(p.m_proxyConfig.selected, 2);
                     EXPECT_EQ(x.type, kProxyHttp);
                     EXPECT_EQ(std::u16string(x.user), u"bob");
                     EXPECT_EQ(x.password[0], u'\0');
                     EXPECT_EQ(x.domain[0], u'\0');
                     EXPECT_EQ(std::u16string(x.host), u"proxy");
                     EXPECT_EQ(x.port, 8080);
                 }},
        LineCase{"ProxyWithoutPortHasNoHost", "-p http://proxy", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // Without ":port" the host is left empty, yet slot 2 is still selected and
                     // marked set.
                     EXPECT_EQ(p.m_proxyConfig.selected, 2);
                     EXPECT_EQ(p.m_proxyConfig.proxies[2].host[0], u'\0');
                     EXPECT_EQ(p.m_proxyConfig.proxies[2].setFlag1, 1);
                 }},
        LineCase{"ProxyLongHostLeftEmpty", "-p http://" + Repeat("h", 32) + ":80", 1, 0,
                 [](const CLaunchCommandLine& p) {
                     // A 32-character host does not fit the 31-character field, so it stays empty
                     // while the port is still stored.
                     EXPECT_EQ(p.m_proxyConfig.proxies[2].host[0], u'\0');
                     EXPECT_EQ(p.m_proxyConfig.proxies[2].port, 80);
                 }},
        LineCase{"ProxyPortCutTo16Bits", "-p http://h:65617", 1, 0,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_proxyConfig.proxies[2].port, 81); }},
        LineCase{"FtpProxyRejected", "-q 5 -p ftp://h:21", 0, 1, ExpectInitialProxy},
        LineCase{"ProxyWithoutSchemeRejected", "-p proxy:8080", 0, 0, ExpectInitialProxy},
        LineCase{"EmptyProxyRejected", "-p \"  \"", 0, 0, nullptr},
        LineCase{"OverlongProxyRejected",
                 "-p \"http://h:1" + Repeat(" ", 20) + Repeat("x", 230) + "\"", 0, 0,
                 ExpectInitialProxy},
        LineCase{"LaterProxyNotParsedAfterRejection", "-p bad -p http://h:1", 0, 0,
                 ExpectInitialProxy},
        LineCase{"BadProxyAfterGoodRejects", "-p http://h:1 -p bad", 0, 0,
                 [](const CLaunchCommandLine& p) {
                     // The first proxy's host stays in place although the later bad -p makes the
                     // whole parse fail.
                     EXPECT_EQ(std::u16string(p.m_proxyConfig.proxies[2].host), u"h");
                 }},
        LineCase{"ProxyMissingArgumentIgnored", "-q 3 -p", 1, 1, nullptr},
        LineCase{"DoubleDashEndsOptions", "-q 3 -- -p bad -q 4", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 3u); }},
        LineCase{"UnknownLettersIgnored", "-z -q 3 stray -x", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 3u); }},
        LineCase{"MandatoryLetterMissing", "-q 3", 0, 1, nullptr, "x:"},
        LineCase{"MandatoryLetterPresent", "-x anything -q 3", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 3u); }, "x:"},
        LineCase{"MandatoryFlagLetter", "-x -q 3", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 3u); }, "x"},
        LineCase{"MandatoryExistingLetterKeepsArgument", "-q 3", 1, 1,
                 [](const CLaunchCommandLine& p) { EXPECT_EQ(p.m_loginInfo.uin, 3u); }, "q"},
        LineCase{"MandatoryExistingLetterMissing", "-v 1", 0, 0, nullptr, "q"},
        LineCase{"MandatoryAfterRejectionStillRejected", "-p bad -x", 0, 0, nullptr, "x"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ---- the signature's age decides whether the login step may be skipped ----------------

struct AgeCase {
    // Positive means created in the past, negative in the future.
    std::int64_t age;  // seconds between the signature's creation and now
    std::int32_t valid;
};

void PrintTo(const AgeCase& c, std::ostream* os) {
    *os << "age " << c.age;
}

class SignatureAgeTest : public LaunchCmdLineTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(SignatureAgeTest, SkipDecision) {
    const AgeCase& c = GetParam();
    // Moving the clock 5000 s past its start makes created differ from kNow, so the check depends
    // on the clock rather than on a fixed constant.
    clock_.Advance(5000 * 1000);  // the time moved on since the launcher wrote the line
    const std::int64_t created = plat::UnixTime() - c.age;
    const std::u16string line = U16("client.exe -q 10001 -k " + kKeyHex + " -s 0102 -t " +
                                    std::to_string(created));
    CLaunchCommandLine parsed;
    EXPECT_EQ(parsed.ParseCommandLine(line.c_str()), 1);
    EXPECT_EQ(parsed.IsLoginInfoValid(), c.valid);
    // The direct check must agree with the parse for the same creation time.
    EXPECT_EQ(parsed.IsKXSignatureValid(static_cast<std::int32_t>(created)), c.valid);
    if (c.valid != 0) {
        EXPECT_EQ(parsed.m_loginInfo.uin, 10001u);
        EXPECT_EQ(parsed.m_loginInfo.time, created);
        EXPECT_EQ(parsed.m_loginInfo.stLength, 2);
    } else {
        ExpectNoLogin(parsed);
    }
}

// Ages 0 and 1799 are fresh, 1800 and beyond are stale, and a future time (−3600) counts as fresh.
// Valid means an age below 1800 seconds, with no lower bound.
INSTANTIATE_TEST_SUITE_P(Ages, SignatureAgeTest,
                         ::testing::Values(AgeCase{0, 1}, AgeCase{1799, 1}, AgeCase{1800, 0},
                                           AgeCase{1801, 0}, AgeCase{-3600, 1},
                                           AgeCase{100000, 0}));

// The same signature turns stale as the platform clock moves, with no real time passing.
// "-q" is an unsigned 32-bit account number: every value up to 4294967295 is itself; a sign
// or a value that does not fit is no account (0), while the login stays marked valid.
TEST_F(LaunchCmdLineTest, AccountNumbersAreUnsigned32Bits) {
    // 4294967295 is the largest account kept; 4294967296 and 2^64 + 1 give 0 rather than a wrapped
    // value. Leading zeros are allowed, blanks and tabs inside the quotes are trimmed, and digits
    // stop at the first non-digit ("12ab" gives 12).
    const struct {
        const char* arg;
        std::uint32_t uin;
    } kCases[] = {
        {"1", 1u},
        {"2147483647", 2147483647u},
        {"2147483648", 2147483648u},
        {"3000000000", 3000000000u},
        {"4294967295", 4294967295u},
        {"4294967296", 0u},
        {"18446744073709551617", 0u},  // 2^64 + 1 must not wrap to 1
        {"-1", 0u},
        {"-0", 0u},
        {"+5", 0u},
        {"0", 0u},
        {"0004294967295", 4294967295u},
        {"\" \t 77 \"", 77u},
        {"12ab", 12u},
        {"ab12", 0u},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arg);
        const std::u16string line = u"client.exe -q " + U16(c.arg);
        CLaunchCommandLine parsed;
        EXPECT_EQ(parsed.ParseCommandLine(line.c_str()), 1);
        EXPECT_EQ(parsed.IsLoginInfoValid(), 1);
        EXPECT_EQ(parsed.m_loginInfo.uin, c.uin);
    }
}

// Starting from created = now, 1799 s and then 1799.999 s are still valid; one more millisecond
// reaches exactly 1800 s, which is stale.
TEST_F(LaunchCmdLineTest, SignatureExpiresOnTheVirtualClock) {
    CLaunchCommandLine parsed;
    const auto created = static_cast<std::int32_t>(plat::UnixTime());
    clock_.Advance(1799 * 1000);
    EXPECT_EQ(parsed.IsKXSignatureValid(created), 1);
    clock_.Advance(999);
    EXPECT_EQ(parsed.IsKXSignatureValid(created), 1);
    clock_.Advance(1);
    EXPECT_EQ(parsed.IsKXSignatureValid(created), 0);
}

TEST_F(LaunchCmdLineTest, ExtremeTimesDoNotOverflow) {
    CLaunchCommandLine parsed;
    // INT32_MAX lies in the future and so is valid, while INT32_MIN is far in the past and stale.
    // A -t value that does not fit in 32 bits clears the login instead of wrapping.
    EXPECT_EQ(parsed.IsKXSignatureValid(INT32_MAX), 1);
    EXPECT_EQ(parsed.IsKXSignatureValid(INT32_MIN), 0);
    EXPECT_EQ(parsed.ParseCommandLine(u"c -q 1 -t -99999999999"), 1);
    EXPECT_EQ(parsed.IsLoginInfoValid(), 0);
}

// ---- logging ----------------------------------------------------------------------------

TEST_F(LaunchCmdLineTest, LogsTheParseAndTheSignatureTimes) {
    // With the local offset set to eight hours, both logged times are local and one minute apart,
    // matching -t = now − 60.
    clock_.SetLocalOffsetSeconds(8 * 3600);
    CLaunchCommandLine parsed;
    const std::u16string line = U16("c -q 1 -t " + std::to_string(kNow - 60));
    EXPECT_EQ(parsed.ParseCommandLine(line.c_str()), 1);
    // A successful parse logs exactly four lines: start, signature creation time, current time,
    // then the result.
    ASSERT_EQ(g_lines.size(), 4u);
    for (const Captured& l : g_lines) EXPECT_EQ(l.severity, kAppLogInfo);
    EXPECT_EQ(g_lines[0].text, u"[Application][CApplication::ParseCommandLine]");
    EXPECT_EQ(g_lines[1].text,
              u"[Application][CApplication::IsKXSignatureValid]KX Signature is created at "
              u"Wed Jan 01 07:59:00 2020");
    EXPECT_EQ(g_lines[2].text,
              u"[Application][CApplication::IsKXSignatureValid]Current time is "
              u"Wed Jan 01 08:00:00 2020");
    EXPECT_EQ(g_lines[3].text, u"[Application][CApplication::ParseCommandLine] bSuccess=1");
}

TEST_F(LaunchCmdLineTest, LogsRejection) {
    CLaunchCommandLine parsed;
    // "nothing" has no scheme, so -p is rejected and the final log line reports bSuccess=0.
    EXPECT_EQ(parsed.ParseCommandLine(u"c -p nothing"), 0);
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(g_lines.back().text, u"[Application][CApplication::ParseCommandLine] bSuccess=0");
}

// Keys, tickets, signatures and proxy passwords never reach the log.
TEST_F(LaunchCmdLineTest, SecretsNeverLogged) {
    const std::string ticket = "5EC12E7A11CE";
    const std::string webSig = "AB5169A7";
    const std::string password = "Pa55w0rdXyz";
    const std::u16string line =
        U16("c -q 424242 -k " + kKeyHex + " -s " + ticket + " -j " + webSig + " -t " + kNowText +
            " -p http://dom/user:" + password + "@host:81");
    CLaunchCommandLine parsed;
    EXPECT_EQ(parsed.ParseCommandLine(line.c_str()), 1);
    EXPECT_EQ(parsed.IsLoginInfoValid(), 1);
    ASSERT_FALSE(g_lines.empty());
    // Each captured line is narrowed and searched for every secret taken from the command line.
    for (const Captured& l : g_lines) {
        const std::string text = Narrow(l.text);
        for (const std::string& secret : {kKeyHex, ticket, webSig, password}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

TEST_F(LaunchCmdLineTest, NothingLoggedWithoutWriter) {
    // With the writer removed, parsing still succeeds but nothing reaches g_lines.
    SetAppLogWriter(nullptr);
    CLaunchCommandLine parsed;
    EXPECT_EQ(parsed.ParseCommandLine(u"c -q 1"), 1);
    EXPECT_TRUE(g_lines.empty());
}

// Without configuration there is no mandatory letter.
TEST_F(LaunchCmdLineTest, NoConfigurationNoMandatoryLetter) {
    // With the reader removed, the "x:" in g_launcherParam is never read, so "-q 1" alone is
    // accepted.
    SetCommonConfigReader(nullptr);
    g_launcherParam = u"x:";
    CLaunchCommandLine parsed;
    EXPECT_EQ(parsed.ParseCommandLine(u"c -q 1"), 1);
}

// ---- the process's own command line -----------------------------------------------------

TEST_F(LaunchCmdLineTest, ReadsTheProcessCommandLine) {
    // Sets the text that the argument-less ParseCommandLine reads; the quoted path and the quoted
    // version both contain spaces.
    plat::SetCommandLine(u"\"C:\\Game Dir\\client.exe\" -q 31337 -v \"7.1 beta\" -t " +
                         U16(kNowText));
    CLaunchCommandLine parsed;
    EXPECT_EQ(parsed.ParseCommandLine(), 1);
    EXPECT_EQ(parsed.IsLoginInfoValid(), 1);
    EXPECT_EQ(parsed.m_loginInfo.uin, 31337u);
    EXPECT_EQ(std::u16string(parsed.m_szVersion), u"7.1 beta");
}

// ---- proxy texts ------------------------------------------------------------------------

struct ProxyCase {
    // One proxy-URL case: the expected result and, on success, the expected type, parts and port.
    const char* name;
    std::u16string text;
    std::int32_t ok;
    std::int32_t type;
    std::u16string domain, user, password, host;
    std::uint16_t port;
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class ProxyUrlTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyUrlTest, Parse) {
    const ProxyCase& c = GetParam();
    ProxyInfo out;
    // Every byte is prefilled with 0x5A. On failure all bytes must still be 0x5A, so ParseProxyUrl
    // writes nothing unless it succeeds.
    std::memset(&out, 0x5A, sizeof(out));
    ASSERT_EQ(CLaunchCommandLine::ParseProxyUrl(c.text.c_str(), &out), c.ok);
    if (c.ok == 0) {
        for (std::size_t i = 0; i < sizeof(out); ++i) {
            ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&out)[i], 0x5A) << "byte " << i;
        }
        return;
    }
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(std::u16string(out.domain), c.domain);
    EXPECT_EQ(std::u16string(out.user), c.user);
    EXPECT_EQ(std::u16string(out.password), c.password);
    EXPECT_EQ(std::u16string(out.host), c.host);
    EXPECT_EQ(out.port, c.port);
    // On success the reserved byte is zeroed and both set-flags are 1, whichever parts the text
    // had.
    EXPECT_EQ(out.reserved1630[0], 0);
    EXPECT_EQ(out.setFlag1, 1);
    EXPECT_EQ(out.setFlag2, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyUrlTest,
    ::testing::Values(
        ProxyCase{"Full", u"sock5://d/u:p@h:1080", 1, kProxySocks5, u"d", u"u", u"p", u"h", 1080},
        ProxyCase{"HostPortOnly", u"http://h:80", 1, kProxyHttp, u"", u"", u"", u"h", 80},
        ProxyCase{"PasswordWithColon", u"http://u:p:q@h:1", 1, kProxyHttp, u"", u"u", u"p:q", u"h",
                  1},
        ProxyCase{"EmptyDomain", u"http:///u@h:1", 1, kProxyHttp, u"", u"u", u"", u"h", 1},
        ProxyCase{"HostAtLimit", u"http://" + std::u16string(31, u'h') + u":2", 1, kProxyHttp, u"",
                  u"", u"", std::u16string(31, u'h'), 2},
        ProxyCase{"NonNumericPort", u"http://h:x", 1, kProxyHttp, u"", u"", u"", u"h", 0},
        ProxyCase{"UserAtLimit", u"http://" + std::u16string(259, u'u') + u"@h:1", 1, kProxyHttp,
                  u"", std::u16string(259, u'u'), u"", u"h", 1},
        ProxyCase{"UserTooLong", u"http://" + std::u16string(260, u'u') + u"@h:1", 0, 0, u"", u"",
                  u"", u"", 0},
        ProxyCase{"PasswordTooLong", u"http://u:" + std::u16string(260, u'p') + u"@h:1", 0, 0, u"",
                  u"", u"", u"", 0},
        ProxyCase{"DomainTooLong", u"http://" + std::u16string(260, u'd') + u"/h:1", 0, 0, u"",
                  u"", u"", u"", 0},
        ProxyCase{"Socks5SpelledOut", u"socks5://h:1", 0, 0, u"", u"", u"", u"", 0},
        ProxyCase{"NoSeparator", u"http:/h:1", 0, 0, u"", u"", u"", u"", 0},
        ProxyCase{"Empty", u"", 0, 0, u"", u"", u"", u"", 0}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// A null text or a null output record is refused with 0.
TEST(ProxyUrlNullTest, NullArguments) {
    ProxyInfo out{};
    EXPECT_EQ(CLaunchCommandLine::ParseProxyUrl(nullptr, &out), 0);
    EXPECT_EQ(CLaunchCommandLine::ParseProxyUrl(u"http://h:1", nullptr), 0);
}

}  // namespace

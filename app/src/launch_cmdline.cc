/*
 * Parses the launcher's command line into version and command texts, login credentials, launch
 * data and a proxy choice. ParseCommandLine walks the options with CCmdLine and fills the members.
 * Hexadecimal arguments go through DecodeField, "-t" is checked by IsKXSignatureValid and "-p" by
 * ParseProxyUrl. The login fields are kept only when an account was given and no credential
 * failed; otherwise they are cleared together. The result is 1 unless a proxy failed to parse or a
 * configured mandatory option never appeared.
 */
#include "app/launch_cmdline.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/app_services.h"
#include "framework/bounded_string.h"
#include "framework/hex_text.h"
#include "framework/number_text.h"
#include "framework/option_parser.h"
#include "framework/string_helpers.h"
#include "plat/clock.h"
#include "plat/cmdline.h"
#include "plat/text.h"

namespace {

// Longest argument taken, terminator included: 260 characters, 2048 for "-g".
constexpr int kArgumentCount = 260;
constexpr int kLaunchDataArgumentCount = 2048;

// The bytes a hexadecimal text fills: its digits after the prefix, two a byte.
int HexByteCount(const char16_t* text) {
    // Example: "0x1A2B3" gives the digits "1A2B3", five characters, so (5 + 1) / 2 = 3 bytes; an
    // odd digit count rounds up. The prefix is found anywhere in the text, not only at its start.
    const char16_t* digits = text;
    if (const char16_t* prefix = plat::StrStr(text, u"0x")) {
        digits = prefix + 2;
    } else if (const char16_t* upper = plat::StrStr(text, u"0X")) {
        digits = upper + 2;
    }
    return static_cast<int>((plat::StrLen(digits) + 1) / 2);
}

// Copies [begin, end) into dst[count]; 1 when it fits with its terminator.
int CopyRange(char16_t* dst, int count, const char16_t* begin, const char16_t* end) {
    const auto length = static_cast<std::size_t>(end - begin);
    // Example: count 4 takes "abc" but refuses "abcd", which leaves no room for the terminator; a
    // refusal writes nothing.
    if (length >= static_cast<std::size_t>(count)) return 0;
    std::memcpy(dst, begin, length * sizeof(char16_t));
    dst[length] = u'\0';
    return 1;
}

// asctime of the local time without its closing line break: "Wed Jan 02 02:03:55 1980".
// The log line gets its own line break; one inside the text would show in the log.
void FormatAscTime(std::int64_t seconds, char16_t* out, int count) {
    static const char16_t* const kDays[] = {u"Sun", u"Mon", u"Tue", u"Wed",
                                            u"Thu", u"Fri", u"Sat"};
    static const char16_t* const kMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    // The clock's local offset is added before splitting, so the fields show local time. The month
    // is clamped to January and the weekday taken modulo 7, so neither table is indexed out of
    // range.
    const std::int64_t local = seconds + plat::CurrentClock()->LocalOffsetSeconds(seconds);
    const plat::SystemTime st = plat::SystemTimeFromUnixMillis(local * 1000);
    const int month = st.wMonth >= 1 && st.wMonth <= 12 ? st.wMonth - 1 : 0;
    StringFormat(out, count, 1, u"%s %s %02d %02d:%02d:%02d %d", kDays[st.wDayOfWeek % 7],
                 kMonths[month], st.wDay, st.wHour, st.wMinute, st.wSecond, st.wYear);
}

// Decodes a hexadecimal option argument into its field and gives the bytes filled; a text
// that does not decode leaves the field zeroed and the length 0.
bool DecodeField(const char16_t* text, std::uint8_t* field, int size, int* length) {
    if (HexString2BinaryData(text, field, size) != 0) {
        *length = HexByteCount(text);
        return true;
    }
    std::memset(field, 0, static_cast<std::size_t>(size));
    *length = 0;
    return false;
}

// The account number of "-q": leading blanks, then decimal digits up to the first other
// character, read as unsigned 32 bits. A sign, no digit, or a value beyond 4294967295 gives
// 0 (no account): a number that does not fit is never turned into another account.
std::uint32_t ParseAccountNumber(const char16_t* text) {
    const char16_t* p = text;
    while (plat::IsSpace(*p)) ++p;
    std::uint64_t value = 0;
    const char16_t* digits = p;
    for (; plat::IsDigit(*p); ++p) {
        value = value * 10 + static_cast<std::uint64_t>(*p - u'0');
        // Checked after each digit, so the 64-bit value never exceeds 4294967295 * 10 + 9 and
        // cannot wrap. Examples: "  123abc" gives 123, "4294967296" gives 0 and "-5" gives 0.
        if (value > 0xFFFFFFFFull) return 0;
    }
    return p == digits ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

// ---- records ----------------------------------------------------------------------------

void InitProxyConfig(ProxyConfig* config) {
    std::memset(config, 0, sizeof(*config));
    // The slot order (0 none, 1 SOCKS5, 2 HTTP) is what "-p" relies on when it picks a slot from
    // the parsed type.
    config->count = kProxySlotCount;
    config->selected = 0;
    config->proxies[0].type = kProxyNone;
    config->proxies[1].type = kProxySocks5;
    config->proxies[2].type = kProxyHttp;
}

std::int32_t IsProxyConfigured(const ProxyConfig& config) {
    for (const ProxyInfo& proxy : config.proxies) {
        // A proxy counts as configured as soon as any slot has a host; the selected slot is not
        // consulted.
        if (proxy.host[0] != u'\0') return 1;
    }
    return 0;
}

// ---- command line -----------------------------------------------------------------------

CLaunchCommandLine::CLaunchCommandLine() {
    std::memset(&m_loginInfo, 0, sizeof(m_loginInfo));
    InitProxyConfig(&m_proxyConfig);
    std::memset(m_szVersion, 0, sizeof(m_szVersion));
    std::memset(m_szCommand, 0, sizeof(m_szCommand));
    std::memset(&m_launchData, 0, sizeof(m_launchData));
}

std::int32_t CLaunchCommandLine::ParseCommandLine() {
    return ParseCommandLine(plat::GetCommandLine());
}

std::int32_t CLaunchCommandLine::ParseCommandLine(const char16_t* commandLine) {
    AppLogInfo(u"[Application][CApplication::ParseCommandLine]");
    std::int32_t result = 1;
    // seen starts at 1 and drops to 0 only when a mandatory letter is configured; that letter must
    // then be seen.
    std::int32_t seen = 1;

    char16_t options[260];
    StringCopy(options, 260, kLauncherOptions);

    // A configured extra letter becomes mandatory.
    char16_t mandatory = u'\0';
    char16_t launcherParam[260] = {};
    ReadCommonConfigString(u"launcher", u"launcherparam", launcherParam, 260, u"");
    if (launcherParam[0] != u'\0') {
        mandatory = launcherParam[0];
        // An extra letter already among the options is left as it is. Only a new one gets the ":"
        // that marks it as taking an argument, and only when the configured text's second
        // character is ":".
        if (FindChar(options, mandatory) == nullptr) {
            const char16_t letter[2] = {mandatory, u'\0'};
            StringCat(options, 260, letter);
            if (launcherParam[1] == u':') StringCat(options, 260, u":");
        }
        seen = 0;
    }

    // The login is usable when "-q" occurred and no key, ticket or time given failed,
    // wherever it stood: a good value after a bad one does not make the login good.
    bool accountSeen = false;
    bool credentialFailed = false;

    CCmdLine cmd(commandLine, options, 0);
    for (std::int32_t letter = cmd.GetOpt(); letter != -1; letter = cmd.GetOpt()) {
        const char16_t* arg = cmd.GetOptArg();
        // An empty, missing or over-long argument is not taken: the option is ignored and the
        // member keeps its earlier value.
        const int limit = letter == 'g' ? kLaunchDataArgumentCount : kArgumentCount;
        const bool taken = arg != nullptr && arg[0] != u'\0' && IsLengthBelow(arg, limit) != 0;
        int length = 0;

        switch (letter) {
            case 'v':
                if (taken) StringCopy(m_szVersion, kVersionTextCount, arg);
                break;
            case 'c':
                if (taken) StringCopy(m_szCommand, kCommandTextCount, arg);
                break;
            case 'q':
                if (taken) {
                    m_loginInfo.uin = ParseAccountNumber(arg);
                    accountSeen = true;
                }
                break;
            case 'k':
                if (taken && !DecodeField(arg, m_loginInfo.stKey, sizeof(m_loginInfo.stKey),
                                          &length)) {
                    credentialFailed = true;
                }
                break;
            case 's':
                if (taken) {
                    if (!DecodeField(arg, m_loginInfo.st, sizeof(m_loginInfo.st), &length)) {
                        credentialFailed = true;
                    }
                    // Set even after a failed decode, where DecodeField gives 0.
                    m_loginInfo.stLength = static_cast<std::uint8_t>(length);
                }
                break;
            case 'j':
                if (taken) {
                    // A failed "-j" decode zeroes the signature but does not invalidate the login.
                    DecodeField(arg, m_loginInfo.webSig, sizeof(m_loginInfo.webSig), &length);
                    m_loginInfo.webSigLength = static_cast<std::uint8_t>(length);
                }
                break;
            case 't':
                if (taken) {
                    m_loginInfo.time = StringToLong(arg);
                    // Each "-t" is checked on its own, so one failed time marks the login bad even
                    // if a later one passes.
                    if (IsKXSignatureValid(m_loginInfo.time) == 0) credentialFailed = true;
                }
                break;
            case 'g':
                // Zeroed first, also for an empty argument.
                if (taken || (arg != nullptr && arg[0] == u'\0')) {
                    std::memset(&m_launchData, 0, sizeof(m_launchData));
                }
                if (taken) {
                    DecodeField(arg, m_launchData.data, sizeof(m_launchData.data), &length);
                    m_launchData.length = length;
                }
                break;
            case 'p': {
                char16_t work[kArgumentCount] = {};
                TrimSpaces(arg, work, kArgumentCount);
                ProxyInfo proxy{};
                // Once one "-p" fails, result stays 0 and every later "-p" is refused as well.
                if (result == 1 && ParseProxyUrl(work, &proxy) != 0) {
                    const int slot = proxy.type == kProxySocks5 ? 1 : proxy.type == kProxyHttp ? 2 : 0;
                    m_proxyConfig.selected = slot;
                    m_proxyConfig.proxies[slot] = proxy;
                } else {
                    result = 0;
                }
                break;
            }
            default:
                break;
        }

        // The mandatory letter counts only while no proxy has failed.
        if (seen == 0 && letter == mandatory && result == 1) seen = 1;
    }

    // On an invalid login every credential field is zeroed together, so no partial set is left
    // behind.
    m_bLoginValid = accountSeen && !credentialFailed ? 1 : 0;
    if (m_bLoginValid == 0) {
        m_loginInfo.uin = 0;
        std::memset(m_loginInfo.stKey, 0, sizeof(m_loginInfo.stKey));
        std::memset(m_loginInfo.st, 0, sizeof(m_loginInfo.st));
        std::memset(m_loginInfo.webSig, 0, sizeof(m_loginInfo.webSig));
        m_loginInfo.stLength = 0;
        m_loginInfo.webSigLength = 0;
        m_loginInfo.time = 0;
    }

    const std::int32_t accepted = result != 0 && seen != 0 ? 1 : 0;
    AppLogInfo(u"[Application][CApplication::ParseCommandLine] bSuccess=%d", accepted);
    return accepted;
}

std::int32_t CLaunchCommandLine::IsKXSignatureValid(std::int32_t creationTime) {
    const std::int64_t now = plat::UnixTime();

    char16_t when[64] = {};
    char16_t line[260] = {};
    FormatAscTime(creationTime, when, 64);
    StringFormat(line, 260, 1,
                 u"[Application][CApplication::IsKXSignatureValid]KX Signature is created at %s",
                 when);
    AppLogInfo(u"%s", line);
    FormatAscTime(now, when, 64);
    StringFormat(line, 260, 1, u"[Application][CApplication::IsKXSignatureValid]Current time is %s",
                 when);
    AppLogInfo(u"%s", line);

    // creationTime is widened before the addition so the sum cannot overflow 32 bits. A signature
    // is valid strictly before creation plus kSignatureLifetimeSeconds.
    return now < std::int64_t{creationTime} + kSignatureLifetimeSeconds ? 1 : 0;
}

std::int32_t CLaunchCommandLine::ParseProxyUrl(const char16_t* text, ProxyInfo* out) {
    if (text == nullptr || out == nullptr || text[0] == u'\0') return 0;

    const char16_t* separator = FindSubString(text, u"://");
    if (separator == nullptr) return 0;

    ProxyInfo proxy{};
    const std::u16string_view scheme(text, static_cast<std::size_t>(separator - text));
    if (plat::EqualsI(scheme, u"http")) {
        proxy.type = kProxyHttp;
    } else if (plat::EqualsI(scheme, u"sock5")) {
        proxy.type = kProxySocks5;
    } else {
        return 0;
    }

    const char16_t* rest = separator + 3;
    if (const char16_t* slash = FindChar(rest, u'/')) {
        if (CopyRange(proxy.domain, kProxyTextCount, rest, slash) == 0) return 0;
        rest = slash + 1;
    }
    if (const char16_t* at = FindChar(rest, u'@')) {
        const char16_t* colon = rest;
        while (colon < at && *colon != u':') ++colon;
        if (CopyRange(proxy.user, kProxyTextCount, rest, colon) == 0) return 0;
        if (colon < at && CopyRange(proxy.password, kProxyTextCount, colon + 1, at) == 0) return 0;
        rest = at + 1;
    }
    // Without a ":" the host stays empty and the port zero, yet the parse still succeeds. A host
    // too long for kProxyHostCount is dropped to empty.
    if (const char16_t* colon = FindChar(rest, u':')) {
        if (CopyRange(proxy.host, kProxyHostCount, rest, colon) == 0) proxy.host[0] = u'\0';
        // The port is cut to 16 bits, so a value above 65535 wraps: 70000 becomes 4464.
        proxy.port = static_cast<std::uint16_t>(StringToLong(colon + 1));
    }

    proxy.setFlag1 = 1;
    proxy.setFlag2 = 1;
    *out = proxy;
    return 1;
}

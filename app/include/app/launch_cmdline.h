// The launcher's command line: what the launcher hands the client when it starts it with a
// ready login, read into the application's shared records.
//
// Options (letter, then its argument as the next word):
//   -v text   version text              -c text   command text
//   -q n      account number (decimal)  -t n      signature creation time (seconds, UTC)
//   -k hex    login key, 16 bytes       -s hex    ticket, at most 128 bytes
//   -j hex    web signature, 128 bytes  -g hex    launch data, at most 1024 bytes
//   -p url    proxy: scheme "://" [domain "/"] [user [":" password] "@"] host [":" port],
//             scheme "http" or "sock5" (any case)
// [launcher] "launcherparam" of the common configuration may name one more letter (a ":"
// as its second character gives it an argument); that letter must then occur.
//
// Arguments other than "-p" are taken only when not empty and shorter than 260 characters
// (2048 for "-g"); a longer one is ignored. A hexadecimal argument may carry a "0x" prefix;
// it fills its field two digits a byte, high digit first, and its length is the number of
// bytes filled. One that does not decode (a character that is no hexadecimal digit, or
// more digits than the field holds) leaves its field zeroed and its length 0.
//
// The login is usable (the login step may be skipped) when "-q" occurred and no "-k", "-s"
// or "-t" given failed, wherever it stood (a later good one does not mend it): keys and
// tickets decode and the signature is younger than 1800 seconds on the platform clock. An
// unusable login leaves the account number, key, ticket, web signature, both lengths and
// the time zero. "-g" zeroes the launch data first, also with an empty argument.
//
// The command line is rejected (the application then runs the repair tool) when a "-p" does
// not parse, or when the configured extra letter does not occur.
//
// Logs through AppLogInfo (app_services.h): the parse, the verdict and the two times of the
// signature check; never an argument. Used by one thread.
#pragma once

#include <cstdint>

#include "app/login_records.h"

inline constexpr int kVersionTextCount = 260;
inline constexpr int kCommandTextCount = 1024;

// Seconds a launcher signature stays valid after its creation time.
inline constexpr std::int64_t kSignatureLifetimeSeconds = 1800;

// The option letters the launcher uses.
inline constexpr char16_t kLauncherOptions[] = u"v:q:k:s:j:t:p:c:g:";

class CLaunchCommandLine {
public:
    // Every record zero, the proxy block as InitProxyConfig sets it up.
    CLaunchCommandLine();

    // Reads this process's command line (plat::GetCommandLine) into the records. 1 when the
    // command line is accepted, 0 when it is rejected. Meant to be called once.
    std::int32_t ParseCommandLine();

    // The same over a given command line (null: empty).
    std::int32_t ParseCommandLine(const char16_t* commandLine);

    // 1 when a signature created at `creationTime` is still valid now: now < creation time
    // + 1800 seconds (a time in the future is accepted). Logs both times in the asctime
    // form, without its line break.
    std::int32_t IsKXSignatureValid(std::int32_t creationTime);

    // Parses a proxy text into *out (all other fields zero; both set flags 1). 1 on success;
    // 0 with *out untouched for an empty or null text, a text without "://", a scheme other
    // than "http" or "sock5", or a domain, user or password of 260 characters or more. A
    // host of 32 characters or more, or a text without ":" after the host, leaves the host
    // empty without failing; the port is the decimal value cut to 16 bits.
    static std::int32_t ParseProxyUrl(const char16_t* text, ProxyInfo* out);

    // Whether the command line carried a usable login (the flow then skips the login step).
    std::int32_t IsLoginInfoValid() const { return m_bLoginValid; }

    LoginInfo m_loginInfo;
    std::int32_t m_bLoginValid = 0;
    ProxyConfig m_proxyConfig;
    char16_t m_szVersion[kVersionTextCount];
    char16_t m_szCommand[kCommandTextCount];
    LaunchData m_launchData;
};

// The shared login, proxy and launch records. The application holds one of each; the command
// line, the login core and the proxy dialog fill them, and the login, update and launch steps
// (other modules among them) read them as fixed-size byte blocks, so every size and offset
// here is binding.
//
// Byte-packed, little-endian, fixed-width integers and UTF-16 (char16_t) texts only. Every
// record is 4-byte aligned as a whole and its fields sit at their natural alignment, so a
// pointer to any field is properly aligned. Bytes marked reserved are never written by the
// application; they stay as the record was created (zero).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The login that lets the login step be skipped, or that the login step produced.
struct alignas(4) LoginInfo {
    std::uint16_t cbSize;            // 444 when an account component fills it; 0 from the command line
    std::uint8_t reserved2[2];
    std::uint32_t uin;               // account number; 0 means no login
    std::uint8_t stKey[16];          // login key ("-k")
    std::uint8_t reserved24[19];
    std::uint8_t flag;               // 1 from the direct account
    std::uint8_t reserved44[8];
    std::uint8_t stLength;           // valid bytes in st, at most 128
    std::uint8_t st[128];            // ticket ("-s")
    std::uint8_t reserved181[129];
    std::uint8_t webSigLength;       // valid bytes in webSig, at most 128
    std::uint8_t webSig[128];        // web signature ("-j")
    std::uint8_t reserved439;
    std::int32_t time;               // creation time of the signature, seconds since 1970 UTC ("-t")
};

// A signature block stored and handed out whole.
struct alignas(4) LoginSigInfo {
    std::uint16_t cbSize;  // 1032
    std::uint8_t reserved2[2];
    std::int32_t length;
    std::uint8_t data[1024];
};

// Extra login data; only its presence is tested (the 32-bit value at offset 4 not 0).
struct alignas(4) LoginExtraInfo {
    std::uint16_t cbSize;  // 48
    std::uint8_t reserved2[2];
    std::uint32_t value;
    std::uint8_t data[40];
};

// Proxy types.
inline constexpr std::int32_t kProxyNone = 0;
inline constexpr std::int32_t kProxySocks5 = 1;
inline constexpr std::int32_t kProxyHttp = 3;

inline constexpr int kProxyHostCount = 32;
inline constexpr int kProxyTextCount = 260;

struct alignas(4) ProxyInfo {
    std::int32_t type;                       // kProxyNone, kProxySocks5 or kProxyHttp
    char16_t host[kProxyHostCount];          // terminated
    std::uint16_t port;
    char16_t user[kProxyTextCount];
    char16_t password[kProxyTextCount];
    char16_t domain[kProxyTextCount];
    std::uint8_t reserved1630[2];
    std::int32_t setFlag1;                   // 1 after a proxy was taken from the command line
    std::int32_t setFlag2;                   // likewise
};

inline constexpr int kProxySlotCount = 3;

// Three proxies, one per type: slot 0 none, 1 SOCKS5, 2 HTTP (as the application sets it up).
struct alignas(4) ProxyConfig {
    std::int32_t count;     // 3 as the application sets it up
    std::int32_t selected;  // slot in use, 0 to 2
    ProxyInfo proxies[kProxySlotCount];
};

// The decoded "-g" argument.
struct alignas(4) LaunchData {
    std::uint8_t data[1024];
    std::int32_t length;  // valid bytes in data, at most 1024
};

#pragma pack(pop)

static_assert(sizeof(LoginInfo) == 444);
static_assert(offsetof(LoginInfo, cbSize) == 0);
static_assert(offsetof(LoginInfo, uin) == 4);
static_assert(offsetof(LoginInfo, stKey) == 8);
static_assert(offsetof(LoginInfo, flag) == 43);
static_assert(offsetof(LoginInfo, stLength) == 52);
static_assert(offsetof(LoginInfo, st) == 53);
static_assert(offsetof(LoginInfo, webSigLength) == 310);
static_assert(offsetof(LoginInfo, webSig) == 311);
static_assert(offsetof(LoginInfo, time) == 440);

static_assert(sizeof(LoginSigInfo) == 1032);
static_assert(offsetof(LoginSigInfo, length) == 4);
static_assert(offsetof(LoginSigInfo, data) == 8);

static_assert(sizeof(LoginExtraInfo) == 48);
static_assert(offsetof(LoginExtraInfo, value) == 4);

static_assert(sizeof(ProxyInfo) == 1640);
static_assert(offsetof(ProxyInfo, host) == 4);
static_assert(offsetof(ProxyInfo, port) == 68);
static_assert(offsetof(ProxyInfo, user) == 70);
static_assert(offsetof(ProxyInfo, password) == 590);
static_assert(offsetof(ProxyInfo, domain) == 1110);
static_assert(offsetof(ProxyInfo, setFlag1) == 1632);
static_assert(offsetof(ProxyInfo, setFlag2) == 1636);

static_assert(sizeof(ProxyConfig) == 4928);
static_assert(offsetof(ProxyConfig, selected) == 4);
static_assert(offsetof(ProxyConfig, proxies) == 8);

static_assert(sizeof(LaunchData) == 1028);
static_assert(offsetof(LaunchData, length) == 1024);

// The proxy block as the application starts with it: count 3, slot 0 selected, the slots'
// types none, SOCKS5 and HTTP, everything else zero.
void InitProxyConfig(ProxyConfig* config);

// 1 when at least one slot has a non-empty host.
std::int32_t IsProxyConfigured(const ProxyConfig& config);

// The handle and the helpers shared by the library's files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vsigapi/vsigapi.h"

inline constexpr std::uint32_t kVsigMagic = 0x20EE0;
inline constexpr int kVsigProtocol82 = 0x82;
inline constexpr int kVsigProtocolDE = 0xDE;

enum VsigLogLevel : int { kVsigLogNone = -1, kVsigLogDebug = 0, kVsigLogWarning = 1, kVsigLogError = 2 };

struct VsigHandle {
    std::uint32_t magic;
    std::uint32_t protocol;
    std::uint32_t auth_type;
    char game_name[65];
    std::uint32_t encrypted_password;
    unsigned char sig_key[17];
    unsigned char netbar_key[17];
    std::uint32_t service_key_id;
    std::uint32_t application_id;
    std::uint32_t check_uin;
    std::uint32_t check_sig_time;
    std::int32_t timeout;
    std::uint32_t check_clt_ip;
    std::int32_t allowed_time_gap;
    std::int32_t netmask_bits;
    std::uint32_t check_service_id;
    std::uint32_t check_clt_ver;
    std::int32_t decoded;
    unsigned char status1[8];
    unsigned char status0[12];
    std::int32_t log_level;
    char log_dir[1024];
    char cur_day[16];
    char cur_hour[16];
    std::FILE* log_file;
};

// Writes one entry to the handle's hourly log file (see the log's rules in vsig_log.cc).
void vsigapi_log(VsigHandle* h, int level, const char* source, int line, const char* function,
                 const char* format, ...) __attribute__((format(printf, 6, 7)));
void vsigapi_close_log(VsigHandle* h);

#define VSIG_LOG(h, level, ...) vsigapi_log((h), (level), "vsigapi", __LINE__, "nil", __VA_ARGS__)

// The host path of an 8-bit Windows-form path; false when it cannot name a host file.
bool vsig_host_path(const char* path, std::string* host);

// Opens the configuration file at an 8-bit Windows-form path for reading. Only a regular file
// is opened, and the open never waits (a FIFO at the name is refused at once). Null on
// failure; the caller closes the stream.
std::FILE* vsig_open_config(const char* path);

// Loads the configuration into a zero-filled handle. 0, or a VSIGAPI_ERROR_* code.
int vsigapi_load_config(VsigHandle* h, const char* path);

// Copies at most `max` characters of the text `text` to `out` and fills the rest of those
// `max` bytes with zeros. Adds no terminator of its own: `out[max]`, where the field has
// one, stays as it was.
inline void vsig_copy_text(char* out, std::size_t max, const char* text) {
    const std::size_t n = strnlen(text, max);
    std::memcpy(out, text, n);
    std::memset(out + n, 0, max - n);
}

// Current time, seconds since 1970, from the platform clock.
std::int64_t vsig_now();

// Where the cipher's random bytes come from: fills `n` bytes at `p` and returns 1, or
// returns anything else when it cannot. OpenSSL's generator unless a test sets another
// (to make the generator fail). Set it before handles are used; not meant to change while
// another thread encrypts.
using VsigRandomSource = int (*)(unsigned char* p, int n);
// Sets the source (null restores OpenSSL's) and returns the one it replaces.
VsigRandomSource vsig_set_random_source(VsigRandomSource source);

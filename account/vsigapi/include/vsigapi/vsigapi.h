// The signature library: login signatures (blocks encrypted under a key shared with the game
// servers) made and checked locally under a configuration file, and net-bar signatures.
//
// 8-bit strings (ANSI code page) throughout; paths are Windows-form and resolved by the
// platform layer. One thread per handle: a handle's log state and status bits change on use.
// Every operation returns 0 or one of the VSIGAPI_ERROR_* codes (negative as int32).
#pragma once

#include <cstdint>

// Connection information of the caller.
struct VsigConnInfo {
    std::uint32_t unUin;      // account number
    std::uint32_t unCltIP;    // IPv4 address as held in an in_addr (network order in memory)
    std::uint32_t unUnused;   // not read
    std::uint16_t usCltVer;   // client version
};

struct VsigHandle;  // opaque; created by vsigapi_init

enum : std::uint32_t {
    VSIGAPI_ERROR_BASE = 0x82800400u,
    VSIGAPI_ERROR_INVALID_PARAM = 0x82800401u,
    VSIGAPI_ERROR_NO_MEMORY = 0x82800402u,
    VSIGAPI_ERROR_CONFIG = 0x82800403u,
    VSIGAPI_ERROR_SIG_TIMEOUT = 0x82800404u,
    VSIGAPI_ERROR_DECRYPT = 0x82800405u,
    VSIGAPI_ERROR_VASKEY_ACQUIRE = 0x82800406u,
    VSIGAPI_ERROR_VASKEY = 0x82800407u,
    VSIGAPI_ERROR_DECRYPT_PARAM = 0x82800408u,
    VSIGAPI_ERROR_DECRYPT_UNKNOWN = 0x82800409u,
    VSIGAPI_ERROR_AUTH_UIN = 0x8280040Au,
    VSIGAPI_ERROR_CONF_TIMEOUT = 0x8280040Bu,
    VSIGAPI_ERROR_AUTH_CLTIP = 0x8280040Cu,
    VSIGAPI_ERROR_AUTH_SERVICEID = 0x8280040Du,
    VSIGAPI_ERROR_AUTH_CLTVER = 0x8280040Eu,
    VSIGAPI_ERROR_DONT_CONN_INFOGW = 0x8280040Fu,
    VSIGAPI_ERROR_DECRYPT_NETBAR = 0x82800410u,
    VSIGAPI_ERROR_FUNC_INVOKE_SEQU_ERR = 0x82800411u,
    VSIGAPI_ERROR_ILLEGAL_HANDLE = 0x82800412u,
    VSIGAPI_ERROR_ENCRYPT_TEST_SIG = 0x82800413u,
    VSIGAPI_ERROR_CONFIG_NOT_EXIST = 0x82800414u,
};

// The code as the int the operations return.
constexpr int vsigapi_code(std::uint32_t code) { return static_cast<int>(code); }

// The built-in key under which configured keys are stored when WhetherEncyptSigPassword=1.
// The configuration may replace it with [General] PasswordKey (first 16 characters).
inline constexpr const char kVsigDefaultPasswordKey[] = "R7#pLm2!wQ9zT$e4";

// Handle and configuration.
int vsigapi_init(VsigHandle** handle, const char* config_path);
int vsigapi_destroy(VsigHandle** handle);
int vsigapi_reload(VsigHandle** handle, const char* config_path);
const char* vsigapi_get_version(const VsigHandle* handle);
const char* vsigapi_get_errstr(int code);

// Configuration file reader: 0 with the value; -1 bad argument, -2 file not readable,
// -3 empty section or key, -4 no such section, -5 no such key.
int vsigapi_read_ini(const char* path, const char* section, const char* key, char* out,
                     int out_size);

// Hex text of the block-mode ciphertext (at most 128 bytes) and back. 0, or -1.
int vsigapi_encrypt_hex(const char* plain, int plain_len, const unsigned char key[16],
                        char* out, int* out_len);
int vsigapi_decrypt_hex(const char* hex, int hex_len, const unsigned char key[16],
                        unsigned char* out, int* out_len);

// Signatures.
int vsigapi_create_test_sign(VsigHandle* handle, const VsigConnInfo* conn, const char* key,
                             unsigned char* out, int* out_len);
int vsigapi_decode_sign(VsigHandle* handle, const unsigned char* sig, int sig_len,
                        const VsigConnInfo* conn, unsigned char key_out[16]);
int vsigapi_get_status(VsigHandle* handle, int set, signed char index);
int vsigapi_decode_netbar_sign(VsigHandle* handle, const char* hex, int hex_len,
                               std::uint32_t uin, int timeout_seconds, unsigned char out[6]);
int vsigapi_create_netbar_sign(VsigHandle* handle, std::uint32_t uin, std::uint32_t value,
                               const unsigned char data[6], unsigned char* out, int* out_len);

// The block cipher mode (16-round TEA, chained). Results: 0; -1 null argument; -2 bad size;
// -3 output too small; -4 bad padding or short input; -5 (encrypt) no random bytes for the
// padding from OpenSSL's generator.
int vsigapi_encrypt(const unsigned char* plain, int len, const unsigned char key[16],
                    unsigned char* out, int* out_len);
int vsigapi_decrypt(const unsigned char* cipher, int len, const unsigned char key[16],
                    unsigned char* out, int* out_len);
// One 8-byte block under TEA with 16 rounds (halves and key words big-endian).
void vsigapi_tea_encrypt_block(const unsigned char in[8], const unsigned char key[16],
                               unsigned char out[8]);
void vsigapi_tea_decrypt_block(const unsigned char in[8], const unsigned char key[16],
                               unsigned char out[8]);
// Lower-case hex: 0, or -2 when `out_size` cannot hold 2 * len + 1 characters.
int vsigapi_hex_encode(const unsigned char* in, int len, char* out, int out_size);
// Hex to bytes: 0 with *out_len set; -2 (length 0) when the text is too long for *out_len
// bytes or holds a character that is not a hex digit.
int vsigapi_hex_decode(const char* hex, int hex_len, unsigned char* out, int* out_len);

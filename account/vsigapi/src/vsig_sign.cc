// Login and net-bar signatures: making, decoding and the checks.
#include <arpa/inet.h>

#include <cstring>

#include "plat/wipe.h"
#include "vsig_internal.h"

namespace {

constexpr int kPlainSizeDE = 72;
constexpr int kPlainSize82 = 56;
constexpr int kHeadSizeDE = 8;
constexpr int kNetbarPlainSize = 18;
constexpr int kMinSigLen = 16;
constexpr int kMaxSigLen = 1024;

void Put32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
std::uint32_t Get32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool HandleOk(const VsigHandle* h) { return h->magic == kVsigMagic; }

// The fields of a decoded login signature that the checks use.
struct LoginFields {
    std::uint32_t uin = 0;
    std::uint32_t sig_time = 0;
    std::uint32_t app_id = 0;
    std::uint32_t clt_ver = 0;
    std::uint32_t clt_ip = 0;
    unsigned char key[16] = {0};
    unsigned char status1[8] = {0};
    unsigned char status0[12] = {0};
};

// Reads the fields back from the offsets that vsigapi_create_test_sign writes for each protocol.
// The non-DE layout carries no app id or client version, so those stay 0. The caller must already
// have checked that p holds at least the layout's size.
void Unpack(std::uint32_t protocol, const unsigned char* p, LoginFields* f) {
    if (protocol == kVsigProtocolDE) {
        f->uin = Get32(p + 6);
        f->sig_time = Get32(p + 10);
        f->app_id = Get32(p + 18);
        f->clt_ver = Get32(p + 22);
        f->clt_ip = Get32(p + 26);
        std::memcpy(f->key, p + 30, 16);
        std::memcpy(f->status1, p + 48, 8);
        std::memcpy(f->status0, p + 56, 12);
    } else {
        std::memcpy(f->key, p, 16);
        std::memcpy(f->status1, p + 16, 8);
        std::memcpy(f->status0, p + 24, 12);
        f->uin = Get32(p + 40);
        f->sig_time = Get32(p + 44);
        f->clt_ip = Get32(p + 52);
    }
}

// Keeps the top `bits` bits of the numeric address. With bits 24, 0x0A010203 becomes 0x0A010200.
// The modulo turns bits 0 into a shift of 0 rather than an undefined 32-bit shift, so bits 0
// compares the whole address, just as bits 32 does.
std::uint32_t Masked(std::uint32_t ip, int bits) {
    const int shift = (32 - bits) % 32;
    return (ip >> shift) << shift;
}

// inet_ntop reads s_addr in network byte order. On failure the buffer holds empty text, so the log
// line still formats. The buffer needs INET_ADDRSTRLEN characters.
const char* Dotted(std::uint32_t ip, char* buf, std::size_t size) {
    in_addr a{};
    a.s_addr = ip;
    if (inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size)) == nullptr) buf[0] = '\0';
    return buf;
}

}  // namespace

// *out_len is the capacity of out on entry and the written length on success. The plaintext is
// laid out per protocol and encrypted with the handle's sig_key.
int vsigapi_create_test_sign(VsigHandle* h, const VsigConnInfo* conn, const char* key,
                             unsigned char* out, int* out_len) {
    if (h == nullptr || conn == nullptr || key == nullptr || out == nullptr || out_len == nullptr ||
        *out_len <= 0)
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    if (!HandleOk(h)) return vsigapi_code(VSIGAPI_ERROR_ILLEGAL_HANDLE);

    // The key and the plaintext that carries it leave no copy on the stack.
    unsigned char key_field[16] = {0};
    unsigned char plain[kPlainSizeDE] = {0};
    plat::WipeOnExit wipe_key(key_field), wipe_plain(plain);
    vsig_copy_text(reinterpret_cast<char*>(key_field), sizeof key_field, key);
    // The time is cut to 32 bits to match the 4-byte field that decode compares against.
    const std::uint32_t now = static_cast<std::uint32_t>(vsig_now());

    int plain_len = 0;
    if (h->protocol == kVsigProtocolDE) {
        Put32(plain + 0, 123);
        Put16(plain + 4, 2);
        Put32(plain + 6, conn->unUin);
        Put32(plain + 10, now);
        Put32(plain + 14, 0);
        Put32(plain + 18, h->application_id);
        Put32(plain + 22, conn->usCltVer);
        Put32(plain + 26, conn->unCltIP);
        std::memcpy(plain + 30, key_field, 16);
        Put16(plain + 46, 24);
        // These 20 bytes are where Unpack reads status1 (48..56) and status0 (56..68), so every
        // status bit of a test signature reads 1.
        std::memset(plain + 48, 0xFF, 20);
        Put32(plain + 68, 1);
        plain_len = kPlainSizeDE;
    } else {
        std::memcpy(plain, key_field, 16);
        // Bytes 16..36 are status1 and status0 in this layout, so here too every status bit reads
        // 1.
        std::memset(plain + 16, 0xFF, 20);
        Put32(plain + 36, 1);
        Put32(plain + 40, conn->unUin);
        Put32(plain + 44, now);
        Put32(plain + 48, 1);
        Put32(plain + 52, conn->unCltIP);
        plain_len = kPlainSize82;
    }

    int rc;
    if (h->protocol == kVsigProtocolDE) {
        // The DE output keeps kHeadSizeDE bytes in front of the ciphertext, and this function does
        // not write them. With *out_len 100, encrypt gets 92 bytes and the result is len + 8. A
        // capacity of 8 or less gives -2 without encrypting.
        int len = *out_len - kHeadSizeDE;
        rc = len > 0 ? vsigapi_encrypt(plain, plain_len, h->sig_key, out + kHeadSizeDE, &len) : -2;
        if (rc == 0) *out_len = len + kHeadSizeDE;
    } else {
        int len = *out_len;
        rc = vsigapi_encrypt(plain, plain_len, h->sig_key, out, &len);
        if (rc == 0) *out_len = len;
    }
    if (rc != 0) {
        VSIG_LOG(h, kVsigLogError, "fail to encrypt KX login signature, retval=[%d]", rc);
        return vsigapi_code(VSIGAPI_ERROR_ENCRYPT_TEST_SIG);
    }
    return 0;
}

int vsigapi_decode_sign(VsigHandle* h, const unsigned char* sig, int sig_len,
                        const VsigConnInfo* conn, unsigned char key_out[16]) {
    if (h == nullptr || sig == nullptr || conn == nullptr || sig_len <= 0)
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    if (!HandleOk(h)) return vsigapi_code(VSIGAPI_ERROR_ILLEGAL_HANDLE);
    // The signature length must lie in [16, 1024], which also bounds the plaintext buffer below.
    if (sig_len < kMinSigLen || sig_len > kMaxSigLen) {
        VSIG_LOG(h, kVsigLogError, "nSigLen is out of range in[%d,%d]", kMinSigLen, kMaxSigLen);
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    }

    const bool de = h->protocol == kVsigProtocolDE;
    const int table_size = de ? kPlainSizeDE : kPlainSize82;
    // The plaintext and the fields taken from it hold the game key: cleared on every way out.
    unsigned char plain[kMaxSigLen];
    LoginFields f;
    plat::WipeOnExit wipe_plain(plain), wipe_fields(&f, sizeof f);
    int plain_len = sizeof plain;
    // A DE signature skips its 8-byte header, and what remains must still be at least 16 bytes.
    // For example, a sig_len of 20 leaves 12, so rc is -2 and nothing is decrypted.
    int rc = de ? (sig_len - kHeadSizeDE >= kMinSigLen
                       ? vsigapi_decrypt(sig + kHeadSizeDE, sig_len - kHeadSizeDE, h->sig_key, plain,
                                         &plain_len)
                       : -2)
                : vsigapi_decrypt(sig, sig_len, h->sig_key, plain, &plain_len);
    // The fields are read by the table's offsets: a shorter plaintext is not a signature, and
    // what follows the table in a longer one is not read.
    if (rc == 0 && plain_len < table_size) rc = -4;
    // The time is taken before the rc check so that the failure log can show it too.
    const std::int64_t now = vsig_now();
    if (rc != 0) {
        char ip[INET_ADDRSTRLEN];
        // The signature itself is a secret: it stays out of the log.
        VSIG_LOG(h, kVsigLogError,
                 "Fail to invok vsigapi_decode_sign(pszGameSig=%s,\n nSigLen=%d,\n"
                 "                  szSignPassWD=***,\n iVasId=%d,\n iGameProtocol=%x,\n"
                 " stLoginInfo=NA,\n unUin=%u,\n now=%ld,\n"
                 "                  pCltIP=%s,\n unCltVer=%u), iRet = %d",
                 "***", sig_len, static_cast<int>(h->service_key_id), h->protocol, conn->unUin,
                 static_cast<long>(now), Dotted(conn->unCltIP, ip, sizeof ip),
                 static_cast<unsigned>(conn->usCltVer), rc);
        return vsigapi_code(VSIGAPI_ERROR_DECRYPT);
    }

    Unpack(h->protocol, plain, &f);
    // The key is handed out before the uin, time and IP checks. A caller therefore gets key_out
    // written even when decode then returns an error.
    if (key_out != nullptr) std::memcpy(key_out, f.key, 16);

    if (h->check_uin == 1 && conn->unUin != f.uin) {
        VSIG_LOG(h, kVsigLogError,
                 "Fail to auth. KX number, pstCurConnInfo->unUin(%u) is not equal to "
                 "stLoginInfo.ulUin(%u) ",
                 conn->unUin, f.uin);
        return vsigapi_code(VSIGAPI_ERROR_AUTH_UIN);
    }
    // With timeout 300, the accepted gap is [-100, 300]: the lower bound is the integer division
    // 300 / -3. A gap above 300 or below -100 is refused, but only when check_sig_time is 1.
    const double gap = static_cast<double>(now) - static_cast<double>(f.sig_time);
    if (h->check_sig_time == 1 &&
        (gap > h->timeout || gap < static_cast<double>(h->timeout / -3))) {
        VSIG_LOG(h, kVsigLogError, "Uin=%u, Signature timout. time_gap=%f, TimeOutValue=%d. ",
                 f.uin, gap, h->timeout);
        return vsigapi_code(VSIGAPI_ERROR_CONF_TIMEOUT);
    }
    // A changed IP passes when allowed_time_gap is 0 or the signature is recent enough. Otherwise
    // it passes only when both addresses share the top netmask_bits bits. Even the failure is
    // logged at debug level.
    if (h->check_clt_ip == 1 && conn->unCltIP != f.clt_ip) {
        if (h->allowed_time_gap == 0 || gap <= h->allowed_time_gap) {
            VSIG_LOG(h, kVsigLogDebug,
                     "Uin=%u, Check client IP successfully through login signature no timeout. "
                     "curCltIP=%u, sigCltIP=%u",
                     f.uin, conn->unCltIP, f.clt_ip);
        } else if (Masked(conn->unCltIP, h->netmask_bits) == Masked(f.clt_ip, h->netmask_bits)) {
            VSIG_LOG(h, kVsigLogDebug,
                     "Uin=%u, Check client IP successfully through client IP is in the same "
                     "sub-network. curCltIP=%u, sigCltIP=%u",
                     f.uin, conn->unCltIP, f.clt_ip);
        } else {
            VSIG_LOG(h, kVsigLogDebug,
                     "Uin=%u, Check client IP failure. curCltIP=%u, sigCltIP=%u", f.uin,
                     conn->unCltIP, f.clt_ip);
            return vsigapi_code(VSIGAPI_ERROR_AUTH_CLTIP);
        }
    }
    // App id and client version exist only in the DE layout, so these checks are skipped for the
    // other protocol.
    if (de) {
        if (h->check_service_id == 1 && h->application_id != f.app_id) {
            VSIG_LOG(h, kVsigLogError,
                     "Uin=%u, Check application id failure. curAppID=%u, sigAppID=%u", f.uin,
                     h->application_id, f.app_id);
            return vsigapi_code(VSIGAPI_ERROR_AUTH_SERVICEID);
        }
        if (h->check_clt_ver == 1 && conn->usCltVer != f.clt_ver) {
            VSIG_LOG(h, kVsigLogError,
                     "Uin=%u, Check client version failure. curClientVersion=%u, "
                     "sigClientVersion=%u",
                     f.uin, static_cast<unsigned>(conn->usCltVer), f.clt_ver);
            return vsigapi_code(VSIGAPI_ERROR_AUTH_CLTVER);
        }
    }
    // The status bits and the decoded flag are set only after every check passes. A failed decode
    // leaves any earlier status and flag as they were.
    std::memcpy(h->status1, f.status1, sizeof h->status1);
    std::memcpy(h->status0, f.status0, sizeof h->status0);
    h->decoded = 1;
    return 0;
}

// Set 0 reads status0 (12 bytes, indices 0..95) and set 1 reads status1 (8 bytes, 0..63). A
// successful vsigapi_decode_sign must come first.
int vsigapi_get_status(VsigHandle* h, int set, signed char index) {
    if (h == nullptr || (set != 0 && set != 1)) return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    if (!HandleOk(h)) return vsigapi_code(VSIGAPI_ERROR_ILLEGAL_HANDLE);
    const int max = set == 0 ? 95 : 63;
    if (index < 0 || index > max) {
        VSIG_LOG(h, kVsigLogError, "cIndex is out of range");
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    }
    if (h->decoded != 1) {
        VSIG_LOG(h, kVsigLogError, "VSIGAPI_ERROR_FUNC_INVOKE_SEQU_ERR");
        return vsigapi_code(VSIGAPI_ERROR_FUNC_INVOKE_SEQU_ERR);
    }
    const unsigned char* bits = set == 1 ? h->status1 : h->status0;
    // Bits count from the high bit of each byte. Index 10 reads byte 1 with shift 7 - 2 = 5, which
    // is mask 0x20. The result is 0 or 1.
    return (bits[index / 8] >> (7 - index % 8)) & 1;
}

int vsigapi_decode_netbar_sign(VsigHandle* h, const char* hex, int hex_len, std::uint32_t uin,
                               int timeout_seconds, unsigned char out[6]) {
    if (h == nullptr || hex == nullptr || out == nullptr || hex_len <= 0)
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    if (!HandleOk(h)) return vsigapi_code(VSIGAPI_ERROR_ILLEGAL_HANDLE);
    // Input made only of CR and LF bytes is reported as DONT_CONN_INFOGW rather than as a decode
    // error. Since hex_len is positive, the loop looks at least at the first byte.
    bool only_newlines = true;
    for (int i = 0; i < hex_len && only_newlines; ++i)
        only_newlines = hex[i] == '\n' || hex[i] == '\r';
    if (only_newlines) {
        VSIG_LOG(h, kVsigLogError, "VSIGAPI_ERROR_DONT_CONN_INFOGW");
        return vsigapi_code(VSIGAPI_ERROR_DONT_CONN_INFOGW);
    }
    unsigned char cipher[256];
    unsigned char plain[256];
    plat::WipeOnExit wipe_plain(plain);
    // This is the decoded capacity on entry and the decoded length after the call.
    int cipher_len = sizeof cipher;
    if (vsigapi_hex_decode(hex, hex_len, cipher, &cipher_len) != 0) {
        VSIG_LOG(h, kVsigLogError, "Uin=%u, fail to convert signature string to hex.,length=[%d]",
                 uin, hex_len);
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    }
    int plain_len = sizeof plain;
    int rc = vsigapi_decrypt(cipher, cipher_len, h->netbar_key, plain, &plain_len);
    // The fields are read by fixed offsets: a shorter plaintext is refused.
    if (rc == 0 && plain_len < kNetbarPlainSize) rc = -4;
    if (rc != 0) {
        VSIG_LOG(h, kVsigLogError, "Uin=%u, fail to decrypt netbar signature[%s],iRet=[%d]", uin,
                 "***", rc);
        return vsigapi_code(VSIGAPI_ERROR_DECRYPT_NETBAR);
    }
    // The layout matches vsigapi_create_netbar_sign: time at 0, uin at 4, value at 8 and six data
    // bytes at 12.
    const std::uint32_t sig_time = Get32(plain);
    const std::uint32_t sig_uin = Get32(plain + 4);
    if (sig_uin != uin) {
        VSIG_LOG(h, kVsigLogError, "curUin=%u, gwUin=%u, fail to authenticate KX number", uin,
                 sig_uin);
        return vsigapi_code(VSIGAPI_ERROR_AUTH_UIN);
    }
    // A signature is refused only when it is older than now - timeout_seconds. With now 1000 and
    // timeout 60, a sig_time of 939 is refused and 940 passes.
    if (static_cast<std::int64_t>(sig_time) < vsig_now() - timeout_seconds) {
        VSIG_LOG(h, kVsigLogError,
                 "curUin=%u, information netbar signature timeout. gwSigTimestamp=%u", uin,
                 sig_time);
        return vsigapi_code(VSIGAPI_ERROR_SIG_TIMEOUT);
    }
    // Only the six data bytes reach the caller; the value at offset 8 is not returned.
    std::memcpy(out, plain + 12, 6);
    return 0;
}

// *out_len goes straight to vsigapi_encrypt as the capacity and comes back as the written length.
// There is no header here, unlike DE login signatures.
int vsigapi_create_netbar_sign(VsigHandle* h, std::uint32_t uin, std::uint32_t value,
                               const unsigned char data[6], unsigned char* out, int* out_len) {
    if (h == nullptr || data == nullptr || out == nullptr || out_len == nullptr || *out_len <= 0)
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    if (!HandleOk(h)) return vsigapi_code(VSIGAPI_ERROR_ILLEGAL_HANDLE);
    unsigned char plain[kNetbarPlainSize];
    plat::WipeOnExit wipe_plain(plain);
    Put32(plain, static_cast<std::uint32_t>(vsig_now()));
    Put32(plain + 4, uin);
    Put32(plain + 8, value);
    std::memcpy(plain + 12, data, 6);
    const int rc = vsigapi_encrypt(plain, kNetbarPlainSize, h->netbar_key, out, out_len);
    if (rc != 0) {
        VSIG_LOG(h, kVsigLogError, "fail to encrypt netbar signature, retval=[%d]", rc);
        // An encryption failure here is reported with the same code as a failed test login
        // signature.
        return vsigapi_code(VSIGAPI_ERROR_ENCRYPT_TEST_SIG);
    }
    return 0;
}

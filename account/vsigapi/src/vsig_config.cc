// The configuration file reader and the configuration load.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "plat/codepage.h"
#include "plat/path.h"
#include "plat/wipe.h"
#include "vsig_internal.h"

namespace {

// Casts to unsigned char first, since std::isspace is undefined for negative char values other
// than EOF.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Trims whitespace from both ends by narrowing the view; no characters are copied, so the result
// lives only as long as the storage behind s.
std::string_view Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Decodes the escapes of `line` in place, cuts the comment at the first unescaped "#" and
// returns the trimmed text, a view into `line` (values may be keys: no copy is made). A
// backslash before a character without an escape of its own is dropped: "C:\siglog" reads
// "C:siglog".
std::string_view CleanLine(char* line) {
    char* out = line;  // never ahead of the reading position
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == '\\') {
            const char n = p[1];
            // A lone backslash at the end of the line ends it and is dropped.
            if (n == '\0') break;
            ++p;
            switch (n) {
                case 'b': *out++ = '\b'; break;
                case 'n': *out++ = '\n'; break;
                case 'r': *out++ = '\r'; break;
                case 't': *out++ = '\t'; break;
                default: *out++ = n; break;  // "\#", "\\" and the rest: the character itself
            }
            continue;
        }
        if (*p == '#') break;
        *out++ = *p;
    }
    *out = '\0';
    return Trim(std::string_view(line, static_cast<std::size_t>(out - line)));
}

// Compares only the first n characters without regard to case and is false when either text is
// shorter than n; vsigapi_read_ini relies on this to match a key as the start of a line and then
// checks what follows.
bool EqualNoCase(std::string_view a, std::string_view b, std::size_t n) {
    if (a.size() < n || b.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

constexpr const char kGeneral[] = "General";
constexpr const char kLog[] = "Log";

// Results of reading one numeric key.
enum class Num { kOk, kMissing, kNotDigit };

// kMissing means vsigapi_read_ini did not find the key or the file; an empty value or one without
// leading digits is kNotDigit. Base 0 lets strtoll take "0xDE" as 222 and "010" as octal 8, and
// only the leading number is taken, so "12ms" reads 12.
Num ReadNumber(const char* path, const char* section, const char* key, long long* value) {
    char buf[256];
    if (vsigapi_read_ini(path, section, key, buf, sizeof buf) != 0) return Num::kMissing;
    if (buf[0] == '\0') return Num::kNotDigit;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(buf, &end, 0);
    // Values beyond the range of long long set ERANGE and are refused rather than clamped.
    if (end == buf || errno == ERANGE) return Num::kNotDigit;
    *value = v;
    return Num::kOk;
}

// A required number; logs and returns false when missing or not a number.
bool RequireNumber(VsigHandle* h, const char* path, const char* key, long long* value) {
    switch (ReadNumber(path, kGeneral, key, value)) {
        case Num::kOk: return true;
        case Num::kMissing:
            VSIG_LOG(h, kVsigLogError, "Don't configure [%s]->%s in %s.", kGeneral, key, path);
            return false;
        case Num::kNotDigit:
            VSIG_LOG(h, kVsigLogError, "[%s]->%s error(not digit) in %s.", kGeneral, key, path);
            return false;
    }
    return false;
}

// Any nonzero number stores 1, so "2" or "-1" turn the check on; only 0 turns it off.
bool RequireFlag(VsigHandle* h, const char* path, const char* key, std::uint32_t* flag) {
    long long v = 0;
    if (!RequireNumber(h, path, key, &v)) return false;
    *flag = v != 0 ? 1 : 0;
    return true;
}

// Reads one key value into `key` (16 bytes and a terminator), in clear or encrypted form.
bool ReadKey(VsigHandle* h, const char* path, const char* name, int level,
             const unsigned char password_key[16], unsigned char key[17]) {
    // The value and what it decrypts to are keys: no copy stays on the stack.
    char buf[1024];
    unsigned char plain[128];
    plat::WipeOnExit wipe_buf(buf), wipe_plain(plain);
    if (vsigapi_read_ini(path, kGeneral, name, buf, sizeof buf) != 0) {
        VSIG_LOG(h, level, "Don't configure [%s]->%s in %s.", kGeneral, name, path);
        return false;
    }
    if (buf[0] == '\0') {
        VSIG_LOG(h, level, "[%s]->%s is null string. see %s", kGeneral, name, path);
        return false;
    }
    // The key is zeroed first so that a shorter value leaves zeros after it and key[16] stays a
    // terminator.
    std::memset(key, 0, 17);
    if (h->encrypted_password == 0) {
        // In clear form at most 16 characters are taken; a longer value is cut, not refused.
        vsig_copy_text(reinterpret_cast<char*>(key), 16, buf);
        return true;
    }
    // At most 128 characters of hex are used.
    const int hex_len = static_cast<int>(std::strlen(buf));
    int plain_len = sizeof plain;
    // In encrypted form the value is the hex of a ciphertext, decrypted under password_key; a
    // plaintext longer than 16 bytes is refused instead of being cut.
    if (vsigapi_decrypt_hex(buf, hex_len > 128 ? 128 : hex_len, password_key, plain,
                            &plain_len) != 0 ||
        plain_len > 16) {
        VSIG_LOG(h, level, "[%s]->WhetherEncyptSigPassword=1, but fail to decrypt %s. See %s",
                 kGeneral, name, path);
        return false;
    }
    // plain_len is at most 16 here, so key[16] keeps the zero from the memset.
    std::memcpy(key, plain, static_cast<std::size_t>(plain_len));
    return true;
}

// Writes every loaded setting as one debug entry; text longer than 2048 bytes is cut by snprintf.
void LogConfig(VsigHandle* h) {
    char text[2048];
    std::snprintf(text, sizeof text,
                  "vsigapi configuration as follows:\n"
                  "\t\tGameProtocol=[0x%x]\n"
                  "\t\tGameName=[%s]\n"
                  "\t\tAuthType=[%d,0:static;1:dynamic]\n"
                  "\t\tWhetherEncyptSigPassword=[%d]\n"
                  "\t\tServiceKeyVasId=[%d]\n"
                  "\t\tCheckServiceID=[%d]\n"
                  "\t\tApplicationId=[0x%x]\n"
                  "\t\tCheckCltver=[%d]\n"
                  "\t\tCheckUin=[%d]\n"
                  "\t\tCheckSigTime=[%d]\n"
                  "\t\tTimeOutValue=[%d]\n"
                  "\t\tCheckCltIP=[%d]\n"
                  "\t\tAllowedTimeGap=[%d]\n"
                  "\t\tNetMaskBitCount=[%d]\n"
                  "\t\tLogDir=[%s]\n"
                  "\t\tLogLevel=[%d,0:debug;1:warning;2:error;-1:null]\n",
                  h->protocol, h->game_name, static_cast<int>(h->auth_type),
                  static_cast<int>(h->encrypted_password), static_cast<int>(h->service_key_id),
                  static_cast<int>(h->check_service_id), h->application_id,
                  static_cast<int>(h->check_clt_ver), static_cast<int>(h->check_uin),
                  static_cast<int>(h->check_sig_time), h->timeout,
                  static_cast<int>(h->check_clt_ip), h->allowed_time_gap, h->netmask_bits,
                  h->log_dir, h->log_level);
    VSIG_LOG(h, kVsigLogDebug, "%s", text);
}

// True when dir already names a directory or one could be made with owner-only access. False for
// an unusable path, an existing non-directory, or a failed mkdir, which creates only the last
// level.
bool EnsureDirectory(const char* dir) {
    std::string host;
    if (!vsig_host_path(dir, &host)) return false;
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return ::mkdir(host.c_str(), 0700) == 0;
}

}  // namespace

// A null or empty path fails at once; otherwise the 8-bit text is converted to UTF-16 and then
// mapped from Windows form to a host path, and a failure in either step returns false.
bool vsig_host_path(const char* path, std::string* host) {
    if (path == nullptr || *path == '\0') return false;
    auto wide = plat::AnsiToUtf16(path);
    if (!wide.ok()) return false;
    return plat::WindowsPathToHost(wide.value(), host);
}

std::FILE* vsig_open_config(const char* path) {
    std::string host;
    if (!vsig_host_path(path, &host)) return nullptr;
    // Without waiting: a FIFO at the name would block the reader until a writer came.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The type is checked on the open descriptor rather than by name beforehand, so the file
    // checked is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "r");
    // If fdopen fails the descriptor is still ours and is closed here; on success, closing the
    // stream closes it.
    if (f == nullptr) ::close(fd);
    return f;
}

// Returns 0 with the value copied, -1 for bad arguments, -2 when the file cannot be opened, -3 for
// a blank section or key, -4 when the section header never appears, and -5 when it appears but no
// matching key line follows.
int vsigapi_read_ini(const char* path, const char* section, const char* key, char* out,
                     int out_size) {
    if (path == nullptr || section == nullptr || key == nullptr || out == nullptr ||
        out_size <= 0)
        return -1;
    // The file may hold keys: the stream's buffer and the line are ours, cleared on return.
    char stream_buffer[BUFSIZ];
    char line[4097];
    plat::WipeOnExit wipe_stream(stream_buffer), wipe_line(line);
    std::FILE* f = vsig_open_config(path);
    if (f == nullptr) return -2;
    // The buffer is set before any read, as setvbuf requires.
    std::setvbuf(f, stream_buffer, _IOFBF, sizeof stream_buffer);
    const std::string_view sec = Trim(section);
    const std::string k = Upper(Trim(key));
    if (sec.empty() || k.empty()) {
        std::fclose(f);
        return -3;
    }
    std::string header(1, '[');  // built by appends: g++ 12 misreads "[" + string at -O3
    // The header is upper-cased, but matching ignores case anyway, so "[general]" in the file
    // matches.
    header.append(Upper(sec)).push_back(']');

    bool in_section = false;
    int result = -4;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::size_t n = std::strlen(line);
        // Only the newline is stripped here; CleanLine's trim then removes the rest, including a
        // carriage return from Windows line ends.
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        const std::string_view clean = CleanLine(line);
        if (!in_section) {
            // The cleaned line must also equal the header in length, so "[GeneralX]" does not open
            // the General section.
            if (clean.size() == header.size() && EqualNoCase(clean, header, header.size())) {
                in_section = true;
                result = -5;
            }
            continue;
        }
        // Every later line counts, even past the next section header.
        if (!EqualNoCase(clean, k, k.size())) continue;
        // After the key name only spaces may come before '=': with key CheckUin, "CheckUinX=1" is
        // skipped while "checkuin = 1" matches.
        std::size_t p = k.size();
        while (p < clean.size() && IsSpace(clean[p])) ++p;
        if (p >= clean.size() || clean[p] != '=') continue;
        const std::string_view value = Trim(clean.substr(p + 1));
        // The value is cut to out_size-1 bytes so the terminator always fits; the first matching
        // line wins.
        const std::size_t copy = value.size() < static_cast<std::size_t>(out_size - 1)
                                     ? value.size()
                                     : static_cast<std::size_t>(out_size - 1);
        std::memcpy(out, value.data(), copy);
        out[copy] = '\0';
        result = 0;
        break;
    }
    std::fclose(f);
    return result;
}

int vsigapi_load_config(VsigHandle* h, const char* path) {
    // Holds each value read, the password key among them.
    char buf[1024];
    plat::WipeOnExit wipe_buf(buf);

    // [Log]
    if (vsigapi_read_ini(path, kLog, "LogDir", buf, sizeof buf) != 0 || buf[0] == '\0')
        std::strcpy(buf, "./siglog");
    // A missing or empty LogDir falls back to ./siglog. When the directory cannot be used, log_dir
    // stays empty, which turns logging off for this handle.
    if (EnsureDirectory(buf)) {
        // Copying one byte fewer than the field keeps its last byte as the zero the zero-filled
        // handle started with.
        vsig_copy_text(h->log_dir, sizeof h->log_dir - 1, buf);
    } else {
        h->log_dir[0] = '\0';
    }
    h->log_level = kVsigLogDebug;
    // Only error, warning and null, in any case, change the level; any other value keeps debug.
    if (vsigapi_read_ini(path, kLog, "LogLevel", buf, sizeof buf) == 0) {
        if (strcasecmp(buf, "error") == 0)
            h->log_level = kVsigLogError;
        else if (strcasecmp(buf, "warning") == 0)
            h->log_level = kVsigLogWarning;
        else if (strcasecmp(buf, "null") == 0)
            h->log_level = kVsigLogNone;
    }

    // [General]
    if (vsigapi_read_ini(path, kGeneral, "GameName", buf, sizeof buf) == 0)
        vsig_copy_text(h->game_name, sizeof h->game_name - 1, buf);

    long long v = 0;
    // GameProtocol is optional and defaults to 0xDE; when present it must read 0x82 or 0xDE (130
    // or 222 in decimal).
    switch (ReadNumber(path, kGeneral, "GameProtocol", &v)) {
        case Num::kMissing:
            h->protocol = kVsigProtocolDE;
            VSIG_LOG(h, kVsigLogWarning,
                     "Don't configure [%s]->%s in %s, and 0XDE protocol is by default.", kGeneral,
                     "GameProtocol", path);
            break;
        case Num::kNotDigit:
            VSIG_LOG(h, kVsigLogError, "[%s]->%s error(not digit) in %s.", kGeneral,
                     "GameProtocol", path);
            return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        case Num::kOk:
            if (v != kVsigProtocol82 && v != kVsigProtocolDE) {
                VSIG_LOG(h, kVsigLogError,
                         "[%s]->%s error(out of the range 0x82 or 0xDE) in %s.", kGeneral,
                         "GameProtocol", path);
                return vsigapi_code(VSIGAPI_ERROR_CONFIG);
            }
            h->protocol = static_cast<std::uint32_t>(v);
            break;
    }
    h->auth_type = 0;

    // This flag decides in ReadKey whether the keys below are stored in clear or as encrypted hex,
    // so it must be read before them.
    if (!RequireFlag(h, path, "WhetherEncyptSigPassword", &h->encrypted_password))
        return vsigapi_code(VSIGAPI_ERROR_CONFIG);

    // The key that stored keys are encrypted under: a setting, defaulting to the built-in one.
    unsigned char password_key[16] = {0};
    plat::WipeOnExit wipe_password_key(password_key);
    // A configured PasswordKey supplies at most 16 characters, zero-padded; with none, the
    // built-in key is used.
    if (vsigapi_read_ini(path, kGeneral, "PasswordKey", buf, sizeof buf) == 0 && buf[0] != '\0')
        vsig_copy_text(reinterpret_cast<char*>(password_key), sizeof password_key, buf);
    else
        std::memcpy(password_key, kVsigDefaultPasswordKey, 16);

    // The signature key is required and stops the load. The netbar key is optional, logged only as
    // a warning, and its result is ignored; netbar_key stays all zeros when it cannot be read.
    if (!ReadKey(h, path, "SignatureDecodePSW", kVsigLogError, password_key, h->sig_key))
        return vsigapi_code(VSIGAPI_ERROR_CONFIG);
    ReadKey(h, path, "IIGWDecodePSW", kVsigLogWarning, password_key, h->netbar_key);

    if (h->auth_type == 1) {
        if (!RequireNumber(h, path, "ServiceKeyVasId", &v)) return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        h->service_key_id = static_cast<std::uint32_t>(v);
    }
    // Service ID and client version checks are configured only for the 0xDE protocol, and
    // ApplicationId is needed only when CheckServiceID is on.
    if (h->protocol == kVsigProtocolDE) {
        if (!RequireFlag(h, path, "CheckServiceID", &h->check_service_id))
            return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        if (h->check_service_id == 1) {
            if (!RequireNumber(h, path, "ApplicationId", &v)) return vsigapi_code(VSIGAPI_ERROR_CONFIG);
            h->application_id = static_cast<std::uint32_t>(v);
        }
        if (!RequireFlag(h, path, "CheckCltver", &h->check_clt_ver))
            return vsigapi_code(VSIGAPI_ERROR_CONFIG);
    }
    if (!RequireFlag(h, path, "CheckSigTime", &h->check_sig_time))
        return vsigapi_code(VSIGAPI_ERROR_CONFIG);
    if (h->check_sig_time == 1) {
        if (!RequireNumber(h, path, "TimeOutValue", &v)) return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        // The upper bound keeps the value within int32 before the cast.
        if (v < 0 || v > 0x7FFFFFFF) {
            VSIG_LOG(h, kVsigLogError,
                     "[%s]->%s error(out of range, it should be greater than or equal to 0) in %s",
                     kGeneral, "TimeOutValue", path);
            return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        }
        h->timeout = static_cast<std::int32_t>(v);
    }
    if (!RequireFlag(h, path, "CheckUin", &h->check_uin)) return vsigapi_code(VSIGAPI_ERROR_CONFIG);
    if (!RequireFlag(h, path, "CheckCltIP", &h->check_clt_ip))
        return vsigapi_code(VSIGAPI_ERROR_CONFIG);
    if (h->check_clt_ip == 1) {
        if (!RequireNumber(h, path, "AllowedTimeGap", &v)) return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        if (v < 0 || v > 0x7FFFFFFF) {
            VSIG_LOG(h, kVsigLogError,
                     "[%s]->%s error(out of range, it should be greater than or equal to 0) in %s",
                     kGeneral, "AllowedTimeGap", path);
            return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        }
        h->allowed_time_gap = static_cast<std::int32_t>(v);
        if (!RequireNumber(h, path, "NetMaskBitCount", &v)) return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        // Allowed widths are 0 through 32.
        if (v < 0 || v > 32) {
            VSIG_LOG(h, kVsigLogError, "[%s]->%s error(out of range, it should be in [0,%d]) in %s",
                     kGeneral, "NetMaskBitCount", 32, path);
            return vsigapi_code(VSIGAPI_ERROR_CONFIG);
        }
        h->netmask_bits = static_cast<std::int32_t>(v);
    }

    // The magic is set only after every required setting has loaded, so a handle from a failed
    // load never carries it.
    h->magic = kVsigMagic;
    LogConfig(h);
    return 0;
}

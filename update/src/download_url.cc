/*
 * Splits a download URL into host, server path and port, and fills fixed-layout
 * DownloadParamRecord buffers from such parts. Records are handled as raw bytes: every field is
 * placed by offsetof and memcpy, and text fields are zero-terminated char16_t arrays of fixed
 * capacity, written by PutRecordText and read back by GetRecordText. Both builders zero the whole
 * record through BuildCommon before writing, so any field they skip stays zero or empty.
 * UrlFileName and IsPlainFileName take the file name from a URL and check that it names a single
 * file.
 */
#include "update/download_url.h"

#include <cstddef>
#include <cstring>

#include "framework/bounded_string.h"
#include "framework/log_client.h"
#include "framework/string_helpers.h"

namespace {

// Accepts the characters allowed in a URL scheme: ASCII letters, digits, '+', '-' and '.'.
bool IsSchemeChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'+' || c == u'-' || c == u'.';
}

// ASCII-only lowercasing; other characters pass unchanged, which is enough for comparing a scheme
// with "http".
char16_t Lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The IPv4 address of a dotted text "a.b.c.d" in network order; false for any other text.
bool ParseDottedAddress(const std::u16string& text, std::uint32_t* out) {
    std::uint8_t bytes[4];
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != u'.') return false;
            ++pos;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // Reading up to four digits lets an over-long part be caught below, e.g. "1234.0.0.1"
        // stops with digits == 4 and fails; leading zeros are accepted, so "010" reads as 10.
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && digits < 4) {
            value = value * 10 + (text[pos] - u'0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return false;
    // Bytes go out in text order, so "a" lands in the first byte whatever the host byte order.
    std::memcpy(out, bytes, 4);
    return true;
}

template <class T>
void PutValue(void* record, std::size_t offset, T value) {
    // memcpy writes at any byte offset without needing alignment.
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(value));
}

// The common part of both records.
void BuildCommon(DownloadParamRecord* record, const std::u16string& host,
                 const std::u16string& serverPath, std::uint16_t port, const char16_t* folder) {
    // Zeroing first leaves every skipped field zero, and any text PutRecordText refuses as an
    // empty string.
    std::memset(record, 0, sizeof(*record));
    PutRecordText(record, offsetof(DownloadParamRecord, serverPath), kParamServerPathCount,
                  serverPath.c_str());
    // With no folder, both folder fields stay empty from the memset.
    if (folder != nullptr) {
        PutRecordText(record, offsetof(DownloadParamRecord, saveFolder), kParamFolderCount, folder);
        PutRecordText(record, offsetof(DownloadParamRecord, saveFolder2), kParamFolderCount,
                      folder);
    }
    PutValue<std::int32_t>(record, offsetof(DownloadParamRecord, zero9232), 0);
    PutValue<std::int32_t>(record, offsetof(DownloadParamRecord, timeoutMs), 5000);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, flag9248), 1);
    PutRecordText(record, offsetof(DownloadParamRecord, host), kParamHostCount, host.c_str());
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, port), port);
}

}  // namespace

int PutRecordText(void* record, std::size_t offset, int count, const char16_t* text) {
    // Returns 1 when the text was copied and 0 otherwise.
    if (record == nullptr || text == nullptr || count < 1) return 0;
    const int length = BoundedLength(text, count);
    // The text must fit together with its terminator: a count of 8 takes at most 7 characters;
    // longer text is refused and nothing is written, so the field keeps its old contents.
    if (length >= count) return 0;
    std::memcpy(static_cast<unsigned char*>(record) + offset, text,
                static_cast<std::size_t>(length + 1) * sizeof(char16_t));
    return 1;
}

std::u16string GetRecordText(const void* record, std::size_t offset, int count) {
    std::u16string text;
    if (record == nullptr) return text;
    const unsigned char* p = static_cast<const unsigned char*>(record) + offset;
    // Stops at the first zero unit or after count units, so a field filled to capacity with no
    // terminator is still read within bounds; each unit is copied by memcpy since the offset may
    // be unaligned.
    for (int i = 0; i < count; ++i) {
        char16_t c;
        std::memcpy(&c, p + static_cast<std::size_t>(i) * sizeof(char16_t), sizeof(c));
        if (c == u'\0') break;
        text.push_back(c);
    }
    return text;
}

// Returns 1 and writes all three outputs on success; *port is read first as the default when the
// URL names no port. On failure host and path stay cleared and *port keeps its input value.
int SplitDownloadUrlString(const char16_t* tag, const char16_t* url, std::u16string* host,
                           std::u16string* serverPath, std::uint16_t* port) {
    if (host == nullptr || serverPath == nullptr || port == nullptr) return 0;
    host->clear();
    serverPath->clear();
    const bool logged = tag != nullptr;
    const std::uint16_t defaultPort = *port;
    if (url == nullptr) return 0;
    if (logged) LogInfo(u"[%s::SplitDownloadUrlString]解析URL = %s", tag, url);
    const std::u16string text(url);

    int result = 0;
    std::u16string foundHost;
    std::u16string foundPath;
    std::uint16_t foundPort = defaultPort;
    std::size_t start = 0;
    bool schemeOk = true;
    const std::size_t marker = text.find(u"://");
    if (marker != std::u16string::npos && marker > 0) {
        bool isScheme = true;
        for (std::size_t i = 0; i < marker; ++i) isScheme = isScheme && IsSchemeChar(text[i]);
        if (isScheme) {
            static constexpr char16_t kHttp[] = u"http";
            schemeOk = marker == 4;
            for (std::size_t i = 0; schemeOk && i < 4; ++i) schemeOk = Lower(text[i]) == kHttp[i];
            start = marker + 3;
        }
    }
    const std::size_t slash = schemeOk ? text.find(u'/', start) : std::u16string::npos;
    if (slash != std::u16string::npos) {
        const std::size_t colon = text.find(u':', start);
        const std::size_t lastSlash = text.rfind(u'/');
        foundPath = text.substr(slash + 1, lastSlash - slash);
        // A colon after the first slash belongs to the path, not to a port.
        if (colon == std::u16string::npos || colon > slash) {
            foundHost = text.substr(start, slash - start);
            if (!foundHost.empty()) {
                if (logged) {
                    LogInfo(u"[%s::SplitDownloadUrlString]服务器没有配置端口, DefaultPort = %u",
                            tag, static_cast<unsigned>(defaultPort));
                }
                result = 1;
            }
        } else {
            std::uint32_t value = 0;
            // At least one digit is needed, and checking the value after each digit keeps it at
            // most 65535 so it cannot overflow: "h:99999/" fails, and "h:0/" fails the check
            // below.
            bool portOk = colon + 1 < slash;
            for (std::size_t i = colon + 1; portOk && i < slash; ++i) {
                portOk = text[i] >= u'0' && text[i] <= u'9';
                if (portOk) value = value * 10 + (text[i] - u'0');
                portOk = portOk && value <= 65535;
            }
            portOk = portOk && value >= 1;
            foundHost = text.substr(start, colon - start);
            if (portOk && !foundHost.empty()) {
                foundPort = static_cast<std::uint16_t>(value);
                if (logged) {
                    LogInfo(u"[%s::SplitDownloadUrlString]服务器配置了端口, Port = %u", tag,
                            static_cast<unsigned>(foundPort));
                }
                result = 1;
            }
        }
    }
    // Outputs change only on success.
    if (result == 1) {
        *host = foundHost;
        *serverPath = foundPath;
        *port = foundPort;
    }
    // This log prints the outputs, which are empty after a failure.
    if (logged) {
        LogInfo(u"[%s::SplitDownloadUrlString]URL 配置, strHostName = %s, strServerPath = %s, "
                u"ushPort = %u",
                tag, host->c_str(), serverPath->c_str(), static_cast<unsigned>(*port));
    }
    return result;
}

std::u16string UrlFileName(const char16_t* url) {
    if (url == nullptr) return {};
    const std::u16string text(url);
    // Both separators count: "a/b\\c.txt" gives "c.txt", a trailing separator gives empty text,
    // and text with neither comes back whole.
    const std::size_t cut = text.find_last_of(u"\\/");
    return cut == std::u16string::npos ? text : text.substr(cut + 1);
}

int IsPlainFileName(const char16_t* name) {
    if (name == nullptr || IsBlankText(name)) return 0;
    const int length = BoundedLength(name, 260);
    // Names of 260 or more units are refused.
    if (length >= 260) return 0;
    for (int i = 0; i < length; ++i) {
        const char16_t c = name[i];
        // Separators, a drive colon, control characters and DEL are refused; "." and ".." are
        // refused below since they name directories.
        if (c == u'\\' || c == u'/' || c == u':' || c < 0x20 || c == 0x7F) return 0;
    }
    const std::u16string text(name);
    return text == u"." || text == u".." ? 0 : 1;
}

void BuildRepairParamRecord(DownloadParamRecord* record, const std::u16string& host,
                            const std::u16string& serverPath, std::uint16_t port,
                            const char16_t* folder) {
    if (record == nullptr) return;
    BuildCommon(record, host, serverPath, port, folder);
    std::uint32_t address = 0;
    // The bound matches the host text field, so hostAddress is set only when the host text itself
    // was stored; a name such as "example.com" leaves the address zero.
    if (host.size() < static_cast<std::size_t>(kParamHostCount) && ParseDottedAddress(host, &address)) {
        PutValue<std::uint32_t>(record, offsetof(DownloadParamRecord, hostAddress), address);
    }
    PutValue<std::int32_t>(record, offsetof(DownloadParamRecord, zero17960), 0);
    // The service endpoints keep empty hosts: nothing is fetched from anywhere but the
    // address the caller gave.
    const std::uint16_t shortPorts[3] = {443, 8000, 8000};
    for (int i = 0; i < 3; ++i) {
        PutValue<std::uint16_t>(record,
                                offsetof(DownloadParamRecord, shortEndpoints) +
                                    static_cast<std::size_t>(i) * sizeof(DownloadShortEndpoint) +
                                    offsetof(DownloadShortEndpoint, port),
                                shortPorts[i]);
    }
    // The port's offset within one DownloadEndpoint, added to each endpoint's start.
    const std::size_t portAt = offsetof(DownloadEndpoint, port);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, endpoint18162) + portAt, 8000);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, endpoint18676) + portAt, 80);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, endpoint19190) + portAt, 8000);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, endpoint19190Port2), 443);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, endpoint19706) + portAt, 443);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, endpoint20220) + portAt, 443);
    PutValue<std::uint16_t>(record, offsetof(DownloadParamRecord, endpoint20734) + portAt, 443);
    PutValue<std::int32_t>(record, offsetof(DownloadParamRecord, one21248), 1);
    PutValue<std::int32_t>(record, offsetof(DownloadParamRecord, zero21252), 0);
}

void BuildCheckDownloadParamRecord(DownloadParamRecord* record, const std::u16string& host,
                                   const std::u16string& serverPath, std::uint16_t port,
                                   const char16_t* folder, const char16_t* url) {
    if (record == nullptr) return;
    BuildCommon(record, host, serverPath, port, folder);
    // The URL text is written over the start of the shortEndpoints area with capacity
    // kParamAddressCount; a null or over-long url leaves that area zero.
    PutRecordText(record, offsetof(DownloadParamRecord, shortEndpoints), kParamAddressCount, url);
}

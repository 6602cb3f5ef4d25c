// IPv4 address values: the classic dotted forms, read strictly.
#include "vdr/ip.h"

#include <cstdio>
#include <cstring>

#include "ip_internal.h"

namespace vdr::internal {

// Takes one to four parts, each decimal, octal with a leading 0, or hexadecimal with 0x; a lone
// "0" reads as octal zero.
bool ParseIpv4(const char* text, uint8_t bytes[4]) {
    uint64_t parts[4] = {};
    int count = 0;
    const char* p = text;
    for (;;) {
        // A fifth part is refused before it is read.
        if (count == 4) return false;
        unsigned base = 10;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
        }
        const char* start = p;
        uint64_t value = 0;
        for (;; ++p) {
            unsigned digit;
            if (*p >= '0' && *p <= '9') {
                digit = static_cast<unsigned>(*p - '0');
            } else if (base == 16 && *p >= 'a' && *p <= 'f') {
                digit = static_cast<unsigned>(*p - 'a' + 10);
            } else if (base == 16 && *p >= 'A' && *p <= 'F') {
                digit = static_cast<unsigned>(*p - 'A' + 10);
            } else {
                break;
            }
            if (digit >= base) return false;  // "08" is not octal
            value = value * base + digit;
            // Stopping once a part passes 32 bits keeps the 64-bit accumulator from overflowing,
            // however many digits follow.
            if (value > 0xFFFFFFFFu) return false;
        }
        if (p == start) return false;  // no digit ("", "0x", "1..2")
        parts[count++] = value;
        if (*p == '\0') break;
        if (*p != '.') return false;
        ++p;
    }
    // The last part fills the bytes the earlier parts leave.
    const uint64_t last_max = 0xFFFFFFFFu >> (8 * (count - 1));
    if (parts[count - 1] > last_max) return false;
    for (int i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) return false;
    }
    uint32_t address = 0;
    // The earlier parts fill bytes from the most significant down.
    for (int i = 0; i + 1 < count; ++i) address |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
    address |= static_cast<uint32_t>(parts[count - 1]);
    // All ones is the parser's "not an address" answer, whatever spelling gave it: callers
    // that test for that answer must never receive it as a value.
    if (address == 0xFFFFFFFFu) return false;
    // The bytes come out most significant first, in the dotted order.
    bytes[0] = static_cast<uint8_t>(address >> 24);
    bytes[1] = static_cast<uint8_t>(address >> 16);
    bytes[2] = static_cast<uint8_t>(address >> 8);
    bytes[3] = static_cast<uint8_t>(address);
    return true;
}

}  // namespace vdr::internal

int VdrIpFromText(vdr_ip_t* ip, const char* text) {
    if (ip == nullptr || text == nullptr) return kVdrErrBadArgument;
    uint8_t bytes[4];
    if (!vdr::internal::ParseIpv4(text, bytes)) return kVdrErrBadIp;
    std::memcpy(ip, bytes, sizeof bytes);
    return 0;
}

// Copies the value's bytes as they lie in memory, so their order is the host's byte order.
int VdrIpFromInt(vdr_ip_t* ip, uint32_t value) {
    if (ip == nullptr) return kVdrErrBadArgument;
    std::memcpy(ip, &value, sizeof value);
    return 0;
}

const char* VdrIpToText(vdr_ip_t ip) {
    // The buffer is per thread and is overwritten by that thread's next call.
    thread_local char buffer[kVdrIpTextSize];
    VdrIpToTextBuf(ip, buffer, sizeof buffer);
    return buffer;
}

char* VdrIpToTextBuf(vdr_ip_t ip, char* buffer, size_t size) {
    return VdrFormatIpv4(2, &ip, buffer, size);
}

char* VdrFormatIpv4(int family, const void* bytes, char* buffer, size_t size) {
    if (family != 2 || bytes == nullptr || buffer == nullptr || size == 0) return nullptr;
    uint8_t b[4];
    std::memcpy(b, bytes, sizeof b);
    const int length = std::snprintf(buffer, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}

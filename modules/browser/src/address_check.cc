#include "address_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// `ip` in host order.
bool IsPublicIpv4(std::uint32_t ip) {
    const auto in = [ip](std::uint32_t net, int bits) {
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (ip & mask) == net;
    };
    return !(in(0x00000000, 8) ||     // "this network", unspecified
             in(0x0A000000, 8) ||     // private
             in(0x64400000, 10) ||    // shared (carrier-grade NAT)
             in(0x7F000000, 8) ||     // loopback
             in(0xA9FE0000, 16) ||    // link-local, cloud metadata
             in(0xAC100000, 12) ||    // private
             in(0xC0000000, 24) ||    // protocol assignments
             in(0xC0A80000, 16) ||    // private
             in(0xC6120000, 15) ||    // benchmarking
             in(0xE0000000, 4) ||     // multicast
             in(0xF0000000, 4));      // reserved, broadcast
}

bool IsPublicIpv6(const in6_addr& a) {
    const std::uint8_t* b = a.s6_addr;
    static const std::uint8_t kZero[16] = {};
    if (std::memcmp(b, kZero, 16) == 0) return false;  // unspecified
    // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible, ::1 among them): the IPv4 rules.
    const bool mapped = std::memcmp(b, kZero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = std::memcmp(b, kZero, 12) == 0;
    if (mapped || compatible) {
        if (compatible && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1) return false;
        const std::uint32_t ip = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                                 (std::uint32_t{b[14]} << 8) | b[15];
        return IsPublicIpv4(ip);
    }
    if (b[0] == 0xFF) return false;                    // multicast
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // site-local
    if ((b[0] & 0xFE) == 0xFC) return false;           // unique-local
    return true;
}

}  // namespace

bool IsPublicAddress(const sockaddr* address) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return IsPublicIpv4(ntohl(in->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        return IsPublicIpv6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    }
    return false;
}

bool ResolvePageHost(const std::string& host, std::vector<std::string>* addresses,
                     bool* allPublic) {
    addresses->clear();
    *allPublic = true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        std::string entry;
        if (a->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                      sizeof text);
            entry = text;
        } else if (a->ai_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                      text, sizeof text);
            entry = std::string("[") + text + "]";
        } else {
            continue;
        }
        if (!IsPublicAddress(a->ai_addr)) *allPublic = false;
        if (std::find(addresses->begin(), addresses->end(), entry) == addresses->end()) {
            addresses->push_back(entry);
        }
    }
    freeaddrinfo(found);
    return !addresses->empty();
}

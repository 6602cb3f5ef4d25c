#include "address_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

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

std::uint32_t Ipv4At(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
           (std::uint32_t{b[2]} << 8) | b[3];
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
        return IsPublicIpv4(Ipv4At(b + 12));
    }
    // A relay or translator hands these on to the IPv4 address they carry: 6to4 (2002::/16,
    // the address in the next 32 bits) and the well-known NAT64 prefix (64:ff9b::/96).
    if (b[0] == 0x20 && b[1] == 0x02) return IsPublicIpv4(Ipv4At(b + 2));
    static const std::uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B};
    if (std::memcmp(b, kNat64, 12) == 0) return IsPublicIpv4(Ipv4At(b + 12));
    // The local-use NAT64 prefix (64:ff9b:1::/48): its operator puts the IPv4 address where
    // its own prefix length says, so no place in it can be trusted to hold the one reached.
    static const std::uint8_t kLocalNat64[6] = {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01};
    if (std::memcmp(b, kLocalNat64, 6) == 0) return false;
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

bool ParseLiteralHost(const std::string& host, sockaddr_storage* address) {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    } else if (bare.size() > 1 && bare.back() == '.') {
        // A name's root dot: "127.0.0.1." reaches what "127.0.0.1" does.
        bare.pop_back();
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;  // never a lookup
    addrinfo* found = nullptr;
    if (bare.empty() || getaddrinfo(bare.c_str(), nullptr, &hints, &found) != 0) return false;
    const bool usable = (found->ai_family == AF_INET || found->ai_family == AF_INET6) &&
                        found->ai_addrlen <= sizeof(sockaddr_storage);
    if (usable) {
        *address = sockaddr_storage{};
        std::memcpy(address, found->ai_addr, found->ai_addrlen);
    }
    freeaddrinfo(found);
    return usable;
}

LookupStatus ResolvePageHost(const std::string& host, HostLookup* lookup,
                             std::chrono::steady_clock::time_point deadline,
                             std::stop_token stop, std::vector<std::string>* addresses,
                             bool* allPublic) {
    addresses->clear();
    *allPublic = true;
    if (host.empty()) return LookupStatus::kNotFound;
    std::vector<sockaddr_storage> found(1);
    if (!ParseLiteralHost(host, &found[0])) {
        found.clear();
        const LookupStatus status = LookUpWithin(lookup, host, deadline, std::move(stop), &found);
        if (status != LookupStatus::kFound) return status;
    }
    for (const sockaddr_storage& address : found) {
        const auto* a = reinterpret_cast<const sockaddr*>(&address);
        char text[INET6_ADDRSTRLEN] = {};
        std::string entry;
        if (a->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text,
                      sizeof text);
            entry = text;
        } else if (a->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text,
                      sizeof text);
            entry = std::string("[") + text + "]";
        } else {
            continue;
        }
        if (!IsPublicAddress(a)) *allPublic = false;
        if (std::find(addresses->begin(), addresses->end(), entry) == addresses->end()) {
            addresses->push_back(entry);
        }
    }
    return addresses->empty() ? LookupStatus::kNotFound : LookupStatus::kFound;
}

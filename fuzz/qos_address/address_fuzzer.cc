// Fuzzes the address texts of the quality-of-service platform layer: the url parser, the
// dotted-address parser and host:port (dotted hosts only: a name would reach the resolver and
// wait on DNS; the resolver below ends the run if one ever does).
//
// Besides memory safety: a parsed url keeps every part within its buffer and its item count
// within 16, and a dotted address that parses prints back to text that parses to the same
// address.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/socket.h"
#include "vos/vnet.h"

// Stands in for the platform's resolver for this program: a fuzzed text must never become a
// DNS query (slow, and traffic off the machine).
plat::ErrorCode plat::ResolveHostName(const char* host, std::uint32_t*) {
    std::fprintf(stderr, "qos_address: the name \"%s\" reached the resolver\n", host);
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();  // cut at the first NUL, as a C caller's text is

    vnet_addr addr;
    if (vnet_parse_url(&addr, c) == 0) {
        if (std::strlen(addr.scheme) >= sizeof addr.scheme || std::strlen(addr.addr) >= sizeof addr.addr ||
            addr.count < 0 || addr.count > kVnetMaxItems) {
            std::abort();
        }
        for (int i = 0; i < addr.count; ++i) {
            if (std::strlen(addr.items[i].name) >= kVnetNameLen || std::strlen(addr.items[i].value) >= kVnetValueLen) {
                std::abort();
            }
        }
        vnet_find_scheme(addr.scheme);
        vnet_find_item(&addr, "type");
    }

    std::uint32_t address = 0;
    if (vnet_inet_aton(c, &address) == 0) {
        const std::uint32_t host = plat::NetToHost32(address);
        char back[32];
        std::snprintf(back, sizeof back, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF,
                      host & 0xFF);
        std::uint32_t again = 0;
        if (vnet_inet_aton(back, &again) != 0 || again != address) std::abort();
        vnet_inet_netof(address);
        vnet_inet_lnaof(address);
    }

    // Only a dotted host: characters such as "0-." look numeric, yet are a name.
    const std::string host = text.substr(0, std::strcspn(c, ":"));
    if (std::strspn(c, "0123456789.:-+ ") == std::strlen(c) && vnet_is_dotted(host.c_str())) {
        plat::SOCKADDR_IN at{};
        vnet_parse_hostport(c, &at);
    }
    return 0;
}

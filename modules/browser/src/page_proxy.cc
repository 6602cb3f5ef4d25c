/*
 * Chooses the proxy for a page request from the environment and decides whether a host falls under
 * a no_proxy list. FindPageProxy reads the variables in a fixed order, asks NoProxyCovers about
 * the host, and marks whether the chosen proxy resolves names itself. NoProxyCovers splits the
 * list and hands each entry to EntryCovers. EntryCovers matches address hosts by bit prefix,
 * through ParseAddress and SamePrefix, and name hosts by domain suffix.
 */
#include "page_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The variable's value; empty when unset or empty (libcurl takes an empty one as unset).
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value is returned like an unset one, so the callers fall through to the next
    // variable.
    return value != nullptr ? value : "";
}

// The address `text` (IPv4 dotted, or IPv6) in network order into bytes[16]; *length 4 or 16.
bool ParseAddress(const std::string& text, std::uint8_t* bytes, int* length) {
    in_addr v4{};
    in6_addr v6{};
    // inet_pton returns 1 only for a complete address. IPv4 is tried first, so a dotted address
    // always gives a length of 4.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(bytes, &v4, 4);
        *length = 4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(bytes, &v6, 16);
        *length = 16;
        return true;
    }
    return false;
}

// Whether the first `bits` bits of a and b agree.
bool SamePrefix(const std::uint8_t* a, const std::uint8_t* b, int bits) {
    // For 20 bits: two whole bytes are compared, then the mask 0xF0 compares the top four bits of
    // the third byte. For 0 bits every pair agrees.
    const int whole = bits / 8;
    if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

// One entry of a list against the host: `address` when the host is an address.
bool EntryCovers(std::string entry, const std::string& host, bool hostIsAddress,
                 const std::uint8_t* address, int length) {
    if (hostIsAddress) {
        // Without a "/bits" suffix the whole address must match: 32 bits for IPv4, 128 for IPv6. A
        // count outside 0 to that length, such as "/33" for IPv4, makes the entry match nothing.
        int bits = length * 8;
        const std::size_t slash = entry.find('/');
        if (slash != std::string::npos) {
            const std::string count = entry.substr(slash + 1);
            char* end = nullptr;
            const long value = std::strtol(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || value < 0 || value > bits) return false;
            bits = static_cast<int>(value);
            entry.resize(slash);
        }
        // Brackets are stripped after the suffix is split off, so "[::1]/128" parses.
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
            entry = entry.substr(1, entry.size() - 2);
        }
        std::uint8_t network[16] = {};
        int networkLength = 0;
        // The entry and the host must be of the same family: an IPv4 entry never covers an IPv6
        // host. A name entry never covers an address host.
        return ParseAddress(entry, network, &networkLength) && networkLength == length &&
               SamePrefix(address, network, bits);
    }
    // A name covers itself and the names under it; a trailing dot on either side is no part.
    if (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) return false;
    entry = Lower(entry);
    if (entry == host) return true;
    return host.size() > entry.size() &&
           host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
           host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool NoProxyCovers(const std::string& list, const std::string& rawHost) {
    std::string host = Lower(rawHost);
    // A bracketed IPv6 host loses its brackets so that inet_pton can read it; otherwise a trailing
    // dot is dropped from a name.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    std::uint8_t address[16] = {};
    int length = 0;
    const bool hostIsAddress = ParseAddress(host, address, &length);
    if (list == "*") return true;  // only alone: libcurl reads "*" in a list as a name
    std::size_t at = 0;
    while (at < list.size()) {
        // Commas, spaces and tabs all separate entries. Runs of them, as in "a, b", leave empty
        // entries, which are skipped.
        const std::size_t end = list.find_first_of(", \t", at);
        const std::string entry =
            list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (entry.empty()) continue;
        if (EntryCovers(entry, host, hostIsAddress, address, length)) return true;
    }
    return false;
}

PageProxy FindPageProxy(const std::string& scheme, const std::string& host) {
    PageProxy proxy;
    std::string noProxy = Variable("no_proxy");
    // NO_PROXY is read only when no_proxy is unset or empty; a non-empty lower-case list wins.
    if (noProxy.empty()) noProxy = Variable("NO_PROXY");
    if (NoProxyCovers(noProxy, host)) return proxy;
    if (scheme == "http") {
        proxy.address = Variable("http_proxy");
    } else if (scheme == "https") {
        proxy.address = Variable("https_proxy");
        // For https the lower-case variable wins; any other scheme goes straight to all_proxy.
        if (proxy.address.empty()) proxy.address = Variable("HTTPS_PROXY");
    }
    if (proxy.address.empty()) proxy.address = Variable("all_proxy");
    if (proxy.address.empty()) proxy.address = Variable("ALL_PROXY");
    if (proxy.address.empty()) return proxy;
    const std::size_t separator = proxy.address.find("://");
    // A proxy written without a scheme counts as an HTTP proxy.
    const std::string kind =
        separator == std::string::npos ? "http" : Lower(proxy.address.substr(0, separator));
    proxy.resolvesNames =
        kind == "http" || kind == "https" || kind == "socks4a" || kind == "socks5h";
    return proxy;
}

// The proxy a page's request goes through. The browser takes it from the environment, as a
// desktop browser takes the system's, by the rules libcurl itself follows there: "http_proxy"
// for http (never its capitals: a CGI host lets a request set "HTTP_PROXY"), "https_proxy"
// or "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY"; none for a host that
// "no_proxy" or "NO_PROXY" lists. The request is then told that proxy (or none) outright, so
// that what the address check assumed is what libcurl does.
#pragma once

#include <string>

struct PageProxy {
    std::string address;  // as the environment gives it; empty: straight to the host
    // The proxy, not this machine, looks the page's host up (an HTTP or HTTPS proxy,
    // "socks4a://", "socks5h://"); false for "socks4://" and "socks5://", to which this
    // machine hands the address it resolved.
    bool resolvesNames = false;
};

// The proxy for an address of `scheme` ("http", "https") and `host` (lower case; IPv6 in
// brackets).
PageProxy FindPageProxy(const std::string& scheme, const std::string& host);

// Whether a "no_proxy" list (names, each also covering the names under it, with or without
// a leading dot; addresses, with or without a "/bits" prefix length; "*" alone for all hosts)
// covers `host`.
bool NoProxyCovers(const std::string& list, const std::string& host);

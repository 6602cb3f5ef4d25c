// One navigation of the browser: GET the address over libcurl, following redirects (http
// and https only, at most kMaxPageRedirects), within a bound of bytes and of time, through
// the proxy the environment names (page_proxy.h). Runs on the calling thread.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "host_lookup.h"

inline constexpr int kMaxPageRedirects = 5;

struct PageLimits {
    std::uint64_t maxBytes = 2u << 20;  // the most a page's body may hold
    long timeoutMs = 15000;             // the whole navigation, lookups and redirects included
};

enum class PageOutcome {
    kLanded,       // the page came in whole
    kRefused,      // not http or https, or a host we do not ask
    kTooLarge,     // more than maxBytes
    kTimedOut,     // not complete within timeoutMs (its name lookups included)
    kTooManyRedirects,
    kHttpError,    // a status of 400 or more
    kFailed,       // the host does not resolve, or any other transfer error
    kCancelled,    // `stop` was asked for
};

struct PageResult {
    PageOutcome outcome = PageOutcome::kFailed;
    std::string finalUrl;  // the address landed on (after redirects)
    std::string body;
    long status = 0;
    int curlCode = 0;
    int redirects = 0;
};

// True for an "http://" or "https://" address with a host (case of the scheme ignored).
bool IsWebPageAddress(const std::string& url);

// Fetches `url`; a stop asked for through `stop` ends it soon, during a name lookup too.
// Hosts are looked up through `lookup`.
PageResult FetchPage(const std::string& url, const PageLimits& limits, std::stop_token stop,
                     HostLookup* lookup = SystemHostLookup());

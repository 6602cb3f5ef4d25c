/*
 * Fetches one web page with libcurl and follows redirects itself, so that each hop is checked
 * before any request goes out. For each hop, FetchPage parses the address into an Origin, gets the
 * route from FindPageProxy, resolves the host through ResolvePageHost when this machine does the
 * resolving, and pins the transfer to those addresses. The body arrives through WriteBody and stop
 * requests through OnProgress; both read one BodyState that lives on the stack for a single
 * transfer. One deadline, fixed at the start, bounds every lookup and transfer of the navigation.
 */
#include "page_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "address_check.h"
#include "http_transfer.h"
#include "page_proxy.h"

namespace {

// Upper bound on the connect phase of each hop; it is lowered to the time left when less remains,
// so 2000 ms left gives a 2000 ms connect timeout.
constexpr long kConnectTimeoutMs = 5000;

// Shared by WriteBody and OnProgress through libcurl's user pointer; it must stay alive until
// curl_easy_perform returns.
struct BodyState {
    std::string* body = nullptr;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    std::stop_token stop;
};

// Returning fewer bytes than were handed in makes libcurl abort the transfer with a write error.
// tooLarge lets FetchPage report kTooLarge instead of kFailed. With the default 2 MiB (2097152)
// limit, a body of 2097000 bytes plus a 200-byte chunk gives 2097200, so that chunk is refused and
// nothing of it is appended.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<BodyState*>(user);
    const size_t total = size * count;
    if (state->body->size() + total > state->maxBytes) {
        state->tooLarge = true;
        return 0;
    }
    state->body->append(data, total);
    return total;
}

// A nonzero return aborts the transfer. FetchPage checks the stop token first, so that abort is
// reported as kCancelled and not as a failure.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<BodyState*>(user)->stop.stop_requested() ? 1 : 0;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where an address leads: its lower-cased scheme, its host as libcurl will use it, its port.
struct Origin {
    std::string scheme;
    std::string host;
    long port = 0;

    // Compares scheme, host and port together; FetchPage uses this to recognise a redirect back to
    // the first origin.
    bool operator==(const Origin&) const = default;
};

// The origin of an absolute address; false when it has none.
bool ParseOrigin(const std::string& url, Origin* origin) {
    // curl_url needs libcurl's global setup, which callers make sure of through EnsureCurlGlobal
    // before reaching here.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    const auto part = [&](CURLUPart which, unsigned flags, std::string* out) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return false;
        *out = text;
        curl_free(text);
        return true;
    };
    std::string port;
    if (!part(CURLUPART_SCHEME, 0, &origin->scheme) || !part(CURLUPART_HOST, 0, &origin->host) ||
        !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &port)) {
        return false;
    }
    // Scheme and host are lower-cased so that a redirect differing only in case still equals the
    // first origin.
    std::transform(origin->scheme.begin(), origin->scheme.end(), origin->scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(origin->host.begin(), origin->host.end(), origin->host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    origin->port = std::strtol(port.c_str(), nullptr, 10);
    // strtol gives 0 for text that is not a number, so that case and out-of-range ports both count
    // as having no origin.
    return origin->port > 0 && origin->port <= 65535;
}

bool IsUsableAddress(const std::string& url) {
    Origin origin;
    if (!ParseOrigin(url, &origin)) return false;
    if (origin.scheme != "http" && origin.scheme != "https") return false;
    // Each byte of the host becomes one UTF-16 code unit; whether the host is acceptable is
    // IsUsableHost's decision.
    return IsUsableHost(std::u16string(origin.host.begin(), origin.host.end()));
}

// Only these five codes are followed. Any other 3xx, such as 300 or 304, is below 400 and so ends
// the navigation as kLanded.
bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool IsWebPageAddress(const std::string& url) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool web = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    // The cheap prefix test runs first; libcurl's global setup must succeed before IsUsableAddress
    // parses with curl_url.
    return web && EnsureCurlGlobal() && IsUsableAddress(url);
}

PageResult FetchPage(const std::string& url, const PageLimits& limits, std::stop_token stop,
                     HostLookup* lookup) {
    PageResult result;
    if (!EnsureCurlGlobal()) return result;
    // Fixed once, so lookups, every hop and every redirect all draw on the same timeoutMs.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    std::string address = url;
    Origin first;
    PageProxy firstProxy;
    std::vector<std::string> firstAddresses;
    for (int hop = 0;; ++hop) {
        // Every hop is checked as the first was: a redirect may not leave the web.
        Origin origin;
        if (!IsWebPageAddress(address) || !ParseOrigin(address, &origin)) {
            result.outcome = PageOutcome::kRefused;
            return result;
        }
        // The name is resolved here, once per origin, and the transfer pinned to what was
        // checked, so a second lookup cannot move it. The configured first address may be on
        // this machine or network (a test's, a demo's server); a redirect may lead there only
        // back to that same scheme, host and port, and then to the very addresses its first
        // lookup gave, never to others inside. Through a proxy that resolves names, a name is
        // the proxy's to resolve: a lookup here fails where only the proxy reaches the web,
        // and the proxy would not use its answer. An address written out is checked all the
        // same.
        PageProxy proxy;
        std::vector<std::string> addresses;
        // A return to the first scheme, host and port reuses the first hop's proxy and addresses
        // without a new lookup, so it reaches only the machines first checked.
        if (hop > 0 && origin == first) {
            proxy = firstProxy;
            addresses = firstAddresses;
        } else {
            proxy = FindPageProxy(origin.scheme, origin.host);
            sockaddr_storage literal;
            // A lookup is skipped only when the proxy resolves names and the host is a name. Then
            // addresses stays empty and no pin is set.
            if (!proxy.resolvesNames || ParseLiteralHost(origin.host, &literal)) {
                bool allPublic = false;
                switch (ResolvePageHost(origin.host, lookup, deadline, stop, &addresses,
                                        &allPublic)) {
                    case LookupStatus::kFound:
                        break;
                    case LookupStatus::kNotFound:
                        result.outcome = PageOutcome::kFailed;
                        return result;
                    case LookupStatus::kTimedOut:
                        result.outcome = PageOutcome::kTimedOut;
                        return result;
                    case LookupStatus::kStopped:
                        result.outcome = PageOutcome::kCancelled;
                        return result;
                }
                // The first hop may resolve to non-public addresses; any later hop to a new origin
                // must resolve only to public ones.
                if (hop > 0 && !allPublic) {
                    result.outcome = PageOutcome::kRefused;
                    return result;
                }
            }
        }
        if (hop == 0) {
            first = origin;
            firstProxy = proxy;
            firstAddresses = addresses;
        }
        std::unique_ptr<curl_slist, SlistDeleter> pins;
        if (!addresses.empty()) {
            std::string pin = origin.host + ":" + std::to_string(origin.port) + ":";
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                pin += (i ? "," : "") + addresses[i];
            }
            pins.reset(curl_slist_append(nullptr, pin.c_str()));
            // A failed allocation returns the default outcome, kFailed.
            if (!pins) return result;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Lookups can use up the whole budget: with 15000 ms allowed and 15000 ms spent, left is 0
        // and the hop never starts.
        if (left <= 0) {
            result.outcome = PageOutcome::kTimedOut;
            return result;
        }
        std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
        if (!curl) return result;
        // Cleared for every hop, so a redirect response's body never reaches the final page.
        result.body.clear();
        BodyState state{&result.body, limits.maxBytes, false, stop};
        SetPlainHttpOptions(curl.get(), address, std::min<long>(kConnectTimeoutMs, left));
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, pins.get());
        // The proxy found above, or none (""), whatever libcurl would read itself: the check
        // above holds only for the way it assumed.
        curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy.address.c_str());
        // An empty list keeps libcurl from applying no_proxy itself, since FindPageProxy has
        // already chosen the route.
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "");
        // Responses of 400 or more are kept as transfers that succeeded, so their status and body
        // reach the kHttpError check.
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        // Lets libcurl refuse early, with CURLE_FILESIZE_EXCEEDED, when a declared length is over
        // the limit; WriteBody still counts the bytes as they arrive.
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits.maxBytes));
        // An empty string accepts every encoding libcurl can decode, so maxBytes counts decoded
        // bytes.
        curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteBody);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
        // The transfer-info callback, and with it the stop check, runs only with progress turned
        // on.
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &state);
        const CURLcode code = curl_easy_perform(curl.get());
        result.curlCode = static_cast<int>(code);
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
        // The stop check comes first because OnProgress's abort otherwise shows up as an ordinary
        // error code. The size check follows because WriteBody's refusal surfaces as a write error
        // that would otherwise be reported as kFailed.
        if (stop.stop_requested()) {
            result.outcome = PageOutcome::kCancelled;
            return result;
        }
        if (state.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            result.outcome = PageOutcome::kTooLarge;
            return result;
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            result.outcome = PageOutcome::kTimedOut;
            return result;
        }
        if (code != CURLE_OK) {
            result.outcome = PageOutcome::kFailed;
            return result;
        }
        if (IsRedirect(result.status)) {
            char* next = nullptr;
            // The string belongs to the curl handle, which is destroyed at the end of this
            // iteration; it is copied into address before then.
            curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr) {
                result.outcome = PageOutcome::kFailed;
                return result;
            }
            // Hops 0 through 5 may each run, so five redirects are followed and a sixth redirect
            // response ends the navigation here.
            if (hop == kMaxPageRedirects) {
                result.outcome = PageOutcome::kTooManyRedirects;
                return result;
            }
            address = next;
            result.redirects = hop + 1;
            continue;
        }
        if (result.status >= 400) {
            result.outcome = PageOutcome::kHttpError;
            return result;
        }
        result.outcome = PageOutcome::kLanded;
        // finalUrl is set only on landing, and then holds the last hop's address.
        result.finalUrl = address;
        return result;
    }
}

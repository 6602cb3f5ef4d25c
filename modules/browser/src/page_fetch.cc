#include "page_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "http_transfer.h"

namespace {

constexpr long kConnectTimeoutMs = 5000;

struct BodyState {
    std::string* body = nullptr;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
};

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

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<BodyState*>(user)->cancel->load() ? 1 : 0;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The lower-cased scheme and the host of an absolute address; false when it has none.
bool SplitAddress(const std::string& url, std::string* scheme, std::string* host) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* part = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return false;
    *scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return false;
    *host = part;
    curl_free(part);
    std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return true;
}

bool IsUsableAddress(const std::string& url) {
    std::string scheme, host;
    if (!SplitAddress(url, &scheme, &host)) return false;
    if (scheme != "http" && scheme != "https") return false;
    return IsUsableHost(std::u16string(host.begin(), host.end()));
}

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool IsWebPageAddress(const std::string& url) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool web = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    return web && EnsureCurlGlobal() && IsUsableAddress(url);
}

PageResult FetchPage(const std::string& url, const PageLimits& limits,
                     const std::atomic<bool>& cancel) {
    PageResult result;
    if (!EnsureCurlGlobal()) return result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    std::string address = url;
    for (int hop = 0;; ++hop) {
        // Every hop is checked as the first was: a redirect may not leave the web.
        if (!IsWebPageAddress(address)) {
            result.outcome = PageOutcome::kRefused;
            return result;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.outcome = PageOutcome::kTimedOut;
            return result;
        }
        std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
        if (!curl) return result;
        result.body.clear();
        BodyState state{&result.body, limits.maxBytes, false, &cancel};
        SetPlainHttpOptions(curl.get(), address, std::min<long>(kConnectTimeoutMs, left));
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits.maxBytes));
        curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteBody);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &state);
        const CURLcode code = curl_easy_perform(curl.get());
        result.curlCode = static_cast<int>(code);
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
        if (cancel.load()) {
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
            curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr) {
                result.outcome = PageOutcome::kFailed;
                return result;
            }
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
        result.finalUrl = address;
        return result;
    }
}

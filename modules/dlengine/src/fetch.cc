#include "fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "http_transfer.h"
#include "speed_floor.h"

namespace dlengine {
namespace {

using Clock = std::chrono::steady_clock;

struct State {
    CURL* curl = nullptr;
    int fd = -1;
    bool first = true;
    bool writeFailed = false;
    int writeErrno = 0;
    std::uint64_t have = 0;
    std::uint64_t maxBody = 0;
    bool tooLarge = false;
    FetchResult* result = nullptr;
    Clock::time_point lastByte;
    SpeedFloor floor{0, 1};
    bool tooSlow = false;
};

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<State*>(user);
    if (s->floor.Keep(Clock::now(), s->have)) return 0;
    s->tooSlow = true;
    return 1;  // aborts with CURLE_ABORTED_BY_CALLBACK
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t total = size * count;
    s->lastByte = Clock::now();
    if (s->fd < 0) {
        if (s->result->body.size() + total > s->maxBody) {
            s->tooLarge = true;
            return 0;
        }
        s->result->body.append(data, total);
        s->have += total;
        return total;
    }
    if (s->first) {
        s->first = false;
        long status = 0;
        curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 206 && s->result->resumedFrom > 0) {
            // The server sent the whole file: start it again.
            if (::ftruncate(s->fd, 0) != 0 || ::lseek(s->fd, 0, SEEK_SET) < 0) {
                s->writeFailed = true;
                s->writeErrno = errno;
                return 0;
            }
            s->result->restarted = true;
            s->have = 0;
        }
    }
    if (s->have + total > s->maxBody) {
        s->tooLarge = true;
        return 0;
    }
    size_t written = 0;
    while (written < total) {
        const ssize_t n = ::write(s->fd, data + written, total - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            s->writeFailed = true;
            s->writeErrno = errno;
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    s->have += total;
    return total;
}

FetchResult::Kind KindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return FetchResult::kTimeout;
        case CURLE_HTTP_RETURNED_ERROR:
            return FetchResult::kHttp;
        default:
            return FetchResult::kConnection;
    }
}

}  // namespace

std::string HostPortOf(const std::string& url) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return "";
    const std::size_t end = url.find('/', scheme.size());
    return url.substr(scheme.size(),
                      end == std::string::npos ? std::string::npos : end - scheme.size());
}

void ShutDownFetch() {
    ShutDownHttpTransfers();
}

FetchResult Fetch(const FetchRequest& request, const std::atomic<bool>& cancel,
                  const FetchTick& tick) {
    FetchResult result;
    if (!EnsureCurlGlobal()) {
        result.kind = FetchResult::kConnection;
        return result;
    }
    State s;
    s.result = &result;
    s.maxBody = request.maxBody;
    s.floor = SpeedFloor(request.minSpeed, request.speedWindowMs);
    if (!request.file.empty()) {
        // A link planted at the partial name must not redirect the write.
        s.fd = ::open(request.file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (s.fd < 0) {
            result.kind = errno == ENOSPC ? FetchResult::kNoSpace : FetchResult::kWrite;
            result.sysError = errno;
            return result;
        }
        struct stat st {};
        if (::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            result.kind = FetchResult::kWrite;
            result.sysError = S_ISREG(st.st_mode) ? errno : EISDIR;
            ::close(s.fd);
            return result;
        }
        if (request.resume && st.st_size > 0) {
            result.resumedFrom = static_cast<std::uint64_t>(st.st_size);
            ::lseek(s.fd, 0, SEEK_END);
        } else if (::ftruncate(s.fd, 0) != 0) {
            result.kind = FetchResult::kWrite;
            result.sysError = errno;
            ::close(s.fd);
            return result;
        }
        s.have = result.resumedFrom;
    }
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    s.curl = curl;
    if (curl == nullptr || multi == nullptr) {
        if (curl != nullptr) curl_easy_cleanup(curl);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (s.fd >= 0) ::close(s.fd);
        result.kind = FetchResult::kConnection;
        return result;
    }
    const std::string range = std::to_string(result.resumedFrom) + "-";
    SetPlainHttpOptions(curl, request.url, request.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
    // A declared length past the bound fails before the body; the body callback holds the
    // bound whatever the server declares.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(s.maxBody, INT64_MAX)));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
    if (result.resumedFrom > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (!request.proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
        if (!request.proxyUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
    }
    curl_multi_add_handle(multi, curl);
    s.lastByte = Clock::now();
    const Clock::time_point started = s.lastByte;
    bool connected = false;
    CURLcode code = CURLE_OK;
    bool done = false;
    bool stalled = false;
    while (!done) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        if (cancel.load()) break;
        const Clock::time_point now = Clock::now();
        if (!connected) {
            curl_off_t at = 0;
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &at);
            if (at > 0) {
                connected = true;
                s.lastByte = now;
            }
        }
        // Before the connection stands, libcurl's connect bound rules; after, ours.
        if (connected && now - s.lastByte > std::chrono::milliseconds(request.stallTimeoutMs)) {
            stalled = true;
            break;
        }
        if (!connected && now - started > std::chrono::milliseconds(request.connectTimeoutMs +
                                                                    request.stallTimeoutMs)) {
            stalled = true;
            break;
        }
        if (tick) tick(s.have);
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    result.httpStatus = status;
    if (cancel.load()) {
        result.kind = FetchResult::kCancelled;
    } else if (stalled || s.tooSlow) {
        result.kind = FetchResult::kTimeout;
        result.sysError = ETIMEDOUT;
    } else if (!done) {
        result.kind = FetchResult::kConnection;
    } else if (s.writeFailed) {
        result.kind = s.writeErrno == ENOSPC ? FetchResult::kNoSpace : FetchResult::kWrite;
        result.sysError = s.writeErrno;
    } else if (status >= 400) {
        // An error page longer than the file's bound is still the server's refusal.
        result.kind = FetchResult::kHttp;
        result.body.clear();
    } else if (s.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.tooLarge = true;
        result.body.clear();
    } else if (code != CURLE_OK) {
        result.kind = KindOf(code);
        result.sysError = static_cast<int>(osErrno);
        if (result.kind == FetchResult::kTimeout && result.sysError == 0)
            result.sysError = ETIMEDOUT;
    }
    if (tick && result.kind == FetchResult::kOk) tick(s.have);
    curl_multi_remove_handle(multi, curl);
    curl_easy_cleanup(curl);
    curl_multi_cleanup(multi);
    if (s.fd >= 0) {
        if (result.kind == FetchResult::kOk && ::fsync(s.fd) != 0) {
            result.kind = errno == ENOSPC ? FetchResult::kNoSpace : FetchResult::kWrite;
            result.sysError = errno;
        }
        ::close(s.fd);
    }
    return result;
}

}  // namespace dlengine

#include "fetch.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "http_transfer.h"
#include "local_files.h"
#include "speed_floor.h"

namespace dlengine {

using Clock = std::chrono::steady_clock;

struct TransferPool::Transfer {
    std::uint64_t tag = 0;
    FetchRequest request;
    CURL* curl = nullptr;
    int fd = -1;
    bool first = true;
    bool writeFailed = false;
    int writeErrno = 0;
    std::uint64_t have = 0;
    bool tooLarge = false;
    bool tooSlow = false;
    bool connected = false;
    EVP_MD_CTX* md5 = nullptr;  // files only
    FetchResult result;
    Clock::time_point started, lastByte;
    SpeedFloor floor{0, 1};
    std::string range;

    ~Transfer() {
        if (fd >= 0) ::close(fd);
        if (md5 != nullptr) EVP_MD_CTX_free(md5);
    }
};

namespace {

// The first `size` bytes of fd into the digest: a resumed file's digest covers its whole
// content without reading the file again at its end.
bool HashPrefix(int fd, std::uint64_t size, EVP_MD_CTX* md5) {
    std::vector<unsigned char> buffer(256 * 1024);
    std::uint64_t at = 0;
    while (at < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        EVP_DigestUpdate(md5, buffer.data(), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TransferPool::Transfer*>(user);
    if (t->floor.Keep(Clock::now(), t->have)) return 0;
    t->tooSlow = true;
    return 1;  // aborts with CURLE_ABORTED_BY_CALLBACK
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TransferPool::Transfer*>(user);
    const size_t total = size * count;
    t->lastByte = Clock::now();
    if (t->fd < 0) {
        if (t->result.body.size() + total > t->request.maxBody) {
            t->tooLarge = true;
            return 0;
        }
        t->result.body.append(data, total);
        t->have += total;
        return total;
    }
    if (t->first) {
        t->first = false;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 206 && t->result.resumedFrom > 0) {
            // The server sent the whole file: start it, and its digest, again.
            if (::ftruncate(t->fd, 0) != 0 || ::lseek(t->fd, 0, SEEK_SET) < 0) {
                t->writeFailed = true;
                t->writeErrno = errno;
                return 0;
            }
            EVP_DigestInit_ex(t->md5, EVP_md5(), nullptr);
            t->result.restarted = true;
            t->have = 0;
        }
    }
    if (t->have + total > t->request.maxBody) {
        t->tooLarge = true;
        return 0;
    }
    size_t written = 0;
    while (written < total) {
        const ssize_t n = ::write(t->fd, data + written, total - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            t->writeFailed = true;
            t->writeErrno = errno;
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    EVP_DigestUpdate(t->md5, data, total);
    t->have += total;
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

// Opens the partial file for a transfer: resumed from what it holds (hashed first) or empty.
bool OpenPartial(TransferPool::Transfer* t, FetchResult* failed) {
    const FetchRequest& request = t->request;
    // A link planted at the partial name must not redirect the write.
    t->fd = ::open(request.file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (t->fd < 0) {
        failed->kind = errno == ENOSPC ? FetchResult::kNoSpace : FetchResult::kWrite;
        failed->sysError = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(t->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failed->kind = FetchResult::kWrite;
        failed->sysError = S_ISREG(st.st_mode) ? errno : EISDIR;
        return false;
    }
    t->md5 = EVP_MD_CTX_new();
    if (t->md5 == nullptr || EVP_DigestInit_ex(t->md5, EVP_md5(), nullptr) != 1) {
        failed->kind = FetchResult::kWrite;
        failed->sysError = ENOMEM;
        return false;
    }
    const std::uint64_t held = static_cast<std::uint64_t>(st.st_size);
    if (request.resume && held > 0 && HashPrefix(t->fd, held, t->md5)) {
        t->result.resumedFrom = held;
        ::lseek(t->fd, 0, SEEK_END);
    } else if (::ftruncate(t->fd, 0) != 0) {
        failed->kind = FetchResult::kWrite;
        failed->sysError = errno;
        return false;
    } else {
        EVP_DigestInit_ex(t->md5, EVP_md5(), nullptr);
    }
    t->have = t->result.resumedFrom;
    return true;
}

}  // namespace

TransferPool::TransferPool(int capacity) : m_capacity(std::max(1, capacity)) {
    if (!EnsureCurlGlobal()) return;
    m_multi = curl_multi_init();
    if (m_multi == nullptr) return;
    // One connection per running transfer, each kept for the next transfer.
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_capacity));
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, static_cast<long>(m_capacity));
}

TransferPool::~TransferPool() {
    StopAll();
    if (m_multi != nullptr) curl_multi_cleanup(m_multi);
}

bool TransferPool::Start(std::uint64_t tag, const FetchRequest& request, FetchResult* failed) {
    *failed = FetchResult();
    auto t = std::make_unique<Transfer>();
    t->tag = tag;
    t->request = request;
    t->floor = SpeedFloor(request.minSpeed, request.speedWindowMs);
    if (!request.file.empty() && !OpenPartial(t.get(), failed)) return false;
    t->curl = m_multi != nullptr ? curl_easy_init() : nullptr;
    if (t->curl == nullptr) {
        failed->kind = FetchResult::kConnection;
        return false;
    }
    CURL* curl = t->curl;
    t->range = std::to_string(t->result.resumedFrom) + "-";
    SetPlainHttpOptions(curl, request.url, request.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
    // Fewer, larger writes for large files; the body callback still holds the bound exactly.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    // A declared length past the bound fails before the body; the body callback holds the
    // bound whatever the server declares.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(request.maxBody, INT64_MAX)));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t.get());
    if (t->result.resumedFrom > 0) curl_easy_setopt(curl, CURLOPT_RANGE, t->range.c_str());
    if (!request.proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
        if (!request.proxyUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
    }
    if (curl_multi_add_handle(m_multi, curl) != CURLM_OK) {
        failed->kind = FetchResult::kConnection;
        return false;
    }
    t->started = t->lastByte = Clock::now();
    m_transfers.push_back(std::move(t));
    return true;
}

void TransferPool::Finish(Transfer* t, bool done, CURLcode code, bool stalled, FetchResult* out) {
    FetchResult& result = t->result;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    long osErrno = 0;
    curl_easy_getinfo(t->curl, CURLINFO_OS_ERRNO, &osErrno);
    result.httpStatus = status;
    if (stalled || t->tooSlow) {
        result.kind = FetchResult::kTimeout;
        result.sysError = ETIMEDOUT;
    } else if (!done) {
        result.kind = FetchResult::kCancelled;
    } else if (t->writeFailed) {
        result.kind = t->writeErrno == ENOSPC ? FetchResult::kNoSpace : FetchResult::kWrite;
        result.sysError = t->writeErrno;
    } else if (status >= 400) {
        // An error page longer than the file's bound is still the server's refusal.
        result.kind = FetchResult::kHttp;
        result.body.clear();
    } else if (t->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.tooLarge = true;
        result.body.clear();
    } else if (code != CURLE_OK) {
        result.kind = KindOf(code);
        result.sysError = static_cast<int>(osErrno);
        if (result.kind == FetchResult::kTimeout && result.sysError == 0)
            result.sysError = ETIMEDOUT;
    }
    result.size = t->have;
    if (t->md5 != nullptr && result.kind == FetchResult::kOk && !result.tooLarge) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(t->md5, digest, &length);
        result.md5 = HexOfDigest(digest, length);
    }
    *out = std::move(result);
}

void TransferPool::Remove(Transfer* t) {
    curl_multi_remove_handle(m_multi, t->curl);
    curl_easy_cleanup(t->curl);
    m_transfers.erase(
        std::find_if(m_transfers.begin(), m_transfers.end(),
                     [t](const std::unique_ptr<Transfer>& p) { return p.get() == t; }));
}

void TransferPool::Run(int waitMs, std::vector<std::pair<std::uint64_t, FetchResult>>* done) {
    if (m_transfers.empty()) return;
    auto collect = [&] {
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        bool any = false;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            if (t == nullptr) continue;
            const CURLcode code = msg->data.result;
            FetchResult r;
            Finish(t, true, code, false, &r);
            done->emplace_back(t->tag, std::move(r));
            Remove(t);
            any = true;
        }
        return any;
    };
    if (!collect()) {
        curl_multi_poll(m_multi, nullptr, 0, waitMs, nullptr);
        collect();
    }
    // Before a transfer's connection stands, libcurl's connect bound rules; after, ours.
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < m_transfers.size();) {
        Transfer* t = m_transfers[i].get();
        if (!t->connected) {
            // Set once the request is about to go out, on a new or a reused connection.
            curl_off_t at = 0;
            curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &at);
            if (at > 0) {
                t->connected = true;
                t->lastByte = std::max(t->lastByte, now);
            }
        }
        const auto bound = t->connected ? std::chrono::milliseconds(t->request.stallTimeoutMs)
                                        : std::chrono::milliseconds(t->request.connectTimeoutMs +
                                                                    t->request.stallTimeoutMs);
        const Clock::time_point since = t->connected ? t->lastByte : t->started;
        if (now - since > bound) {
            FetchResult r;
            Finish(t, false, CURLE_OK, true, &r);
            done->emplace_back(t->tag, std::move(r));
            Remove(t);
            continue;
        }
        ++i;
    }
}

std::uint64_t TransferPool::Have(std::uint64_t tag) const {
    for (const auto& t : m_transfers) {
        if (t->tag == tag) return t->have;
    }
    return 0;
}

void TransferPool::StopAll() {
    for (auto& t : m_transfers) {
        curl_multi_remove_handle(m_multi, t->curl);
        curl_easy_cleanup(t->curl);
    }
    m_transfers.clear();
}

FetchResult Fetch(TransferPool& pool, const FetchRequest& request, const std::atomic<bool>& cancel,
                  const FetchTick& tick) {
    FetchResult result;
    if (!pool.Start(0, request, &result)) return result;
    std::vector<std::pair<std::uint64_t, FetchResult>> done;
    while (done.empty()) {
        if (cancel.load()) {
            pool.StopAll();
            result.kind = FetchResult::kCancelled;
            return result;
        }
        if (tick) tick(pool.Have(0));
        pool.Run(50, &done);
    }
    result = std::move(done.front().second);
    if (tick && result.kind == FetchResult::kOk) tick(result.size);
    return result;
}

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

}  // namespace dlengine

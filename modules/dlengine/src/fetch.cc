#include "fetch.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "http_transfer.h"
#include "local_files.h"
#include "speed_floor.h"

namespace dlengine {

using Clock = std::chrono::steady_clock;

// A partial file and its digest, shared by the transfer (on the pool's thread) and its lane.
struct FileSink {
    int fd = -1;
    EVP_MD_CTX* md5 = nullptr;
    bool hashFailed = false;          // the lane's; the digest is then no file's
    std::atomic<bool> failed{false};  // a write failed; error is set before it
    int error = 0;

    ~FileSink() {
        if (fd >= 0) ::close(fd);
        if (md5 != nullptr) EVP_MD_CTX_free(md5);
    }
};

// One lane's work: a block to write and hash, a restart of the file, or the transfer's end.
struct LaneOp {
    enum Kind { kBlock, kRestart, kFinish } kind = kBlock;
    std::shared_ptr<FileSink> sink;
    std::vector<char> bytes;
    std::uint64_t tag = 0;
    FetchResult result;  // kFinish: what the transfer gave, before the file's part of it
};

// A thread that writes and hashes the blocks of the transfers handed to it, each transfer's
// in the order they came, and hands each ended transfer's result back to the pool. With one
// lane per transfer, MD5 and the file's system calls run beside the network work.
class TransferPool::Lane {
public:
    explicit Lane(TransferPool* pool) : m_pool(pool), m_thread([this] { Loop(); }) {}
    ~Lane() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Queues op; waits while the lane holds more than kMaxQueued bytes, so that a lane
    // behind the network holds the transfers back instead of growing without bound.
    void Push(LaneOp op) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [&] { return m_queuedBytes <= kMaxQueued; });
        m_queuedBytes += op.bytes.size();
        m_ops.push_back(std::move(op));
        lock.unlock();
        m_wake.notify_one();
    }

    // An empty block buffer of kBlockBytes capacity, from the lane's spares when it has one.
    std::vector<char> Buffer() {
        std::vector<char> buffer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_spare.empty()) {
                buffer = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        buffer.clear();
        buffer.reserve(kBlockBytes);
        return buffer;
    }

    // Waits until every queued op is done.
    void Drain() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [&] { return m_ops.empty() && !m_busy; });
    }

    static constexpr std::size_t kBlockBytes = 256 * 1024;
    static constexpr std::size_t kMaxQueued = 16 * kBlockBytes;

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_ops.empty(); });
            if (m_ops.empty()) return;  // stopped with nothing left
            LaneOp op = std::move(m_ops.front());
            m_ops.pop_front();
            m_busy = true;
            lock.unlock();
            const std::size_t bytes = op.bytes.size();
            Do(op);
            lock.lock();
            m_busy = false;
            m_queuedBytes -= bytes;
            if (op.bytes.capacity() == kBlockBytes && m_spare.size() < 8) {
                m_spare.push_back(std::move(op.bytes));
            }
            m_room.notify_all();
            if (m_ops.empty()) m_idle.notify_all();
        }
    }

    static void Fail(FileSink& sink, int error) {
        if (sink.failed.load()) return;
        sink.error = error;
        sink.failed.store(true);
    }

    // Writes and hashes the op's bytes.
    static void Write(FileSink& sink, const std::vector<char>& bytes) {
        if (bytes.empty() || sink.failed.load()) return;
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(sink.fd, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                Fail(sink, errno);
                return;
            }
            written += static_cast<std::size_t>(n);
        }
        if (EVP_DigestUpdate(sink.md5, bytes.data(), bytes.size()) != 1) sink.hashFailed = true;
    }

    void Do(LaneOp& op) {
        FileSink& sink = *op.sink;
        switch (op.kind) {
            case LaneOp::kBlock:
                Write(sink, op.bytes);
                return;
            case LaneOp::kRestart:
                // The server sent the whole file: start it, and its digest, again.
                if (sink.failed.load()) return;
                if (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) < 0) {
                    Fail(sink, errno);
                    return;
                }
                sink.hashFailed = EVP_DigestInit_ex(sink.md5, EVP_md5(), nullptr) != 1;
                return;
            case LaneOp::kFinish: {
                Write(sink, op.bytes);  // the file's last bytes come with its end
                FetchResult& result = op.result;
                // A failed write counts after a time-out or a stop, before everything else.
                if (sink.failed.load() && result.kind != FetchResult::kTimeout &&
                    result.kind != FetchResult::kCancelled) {
                    result.kind =
                        sink.error == ENOSPC ? FetchResult::kNoSpace : FetchResult::kWrite;
                    result.sysError = sink.error;
                    result.tooLarge = false;
                }
                if (result.kind == FetchResult::kOk && !result.tooLarge) {
                    unsigned char digest[EVP_MAX_MD_SIZE];
                    unsigned length = 0;
                    // A digest that could not be taken matches no manifest's.
                    if (!sink.hashFailed && EVP_DigestFinal_ex(sink.md5, digest, &length) == 1) {
                        result.md5 = HexOfDigest(digest, length);
                    }
                }
                if (sink.fd >= 0) ::close(sink.fd);
                sink.fd = -1;
                op.sink.reset();
                m_pool->Ended(op.tag, std::move(result));
                return;
            }
        }
    }

    TransferPool* m_pool;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_room, m_idle;
    std::deque<LaneOp> m_ops;
    std::vector<std::vector<char>> m_spare;
    std::size_t m_queuedBytes = 0;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;  // last: started once the rest is made
};

struct TransferPool::Transfer {
    std::uint64_t tag = 0;
    FetchRequest request;
    CURL* curl = nullptr;            // null once curl is done and the lane finishes the file
    std::shared_ptr<FileSink> sink;  // files only
    Lane* lane = nullptr;
    std::vector<char> block;  // received bytes not yet handed to the lane
    Clock::time_point blockSince;  // when the block's first byte came
    bool first = true;
    bool writeFailed = false;
    std::uint64_t have = 0;
    bool tooLarge = false;
    bool tooSlow = false;
    bool connected = false;
    FetchResult result;
    Clock::time_point started, lastByte;
    SpeedFloor floor{0, 1};
    std::string range;

    // Hands the received bytes to the lane; `more`: bytes will follow.
    void Hand(bool more) {
        if (block.empty()) return;
        LaneOp op;
        op.kind = LaneOp::kBlock;
        op.sink = sink;
        op.bytes = std::move(block);
        lane->Push(std::move(op));
        block = more ? lane->Buffer() : std::vector<char>();
    }
};

namespace {
// A block on a slow line goes to its file after this long even when it is not full: what has
// arrived reaches the ".part" soon (a crash loses little, the progress on disk is current).
constexpr auto kBlockHold = std::chrono::milliseconds(200);
}  // namespace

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
    if (!t->sink) {
        if (t->result.body.size() + total > t->request.maxBody) {
            t->tooLarge = true;
            return 0;
        }
        t->result.body.append(data, total);
        t->have += total;
        return total;
    }
    if (t->sink->failed.load()) {
        t->writeFailed = true;
        return 0;
    }
    if (t->first) {
        t->first = false;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 206 && t->result.resumedFrom > 0) {
            LaneOp op;
            op.kind = LaneOp::kRestart;
            op.sink = t->sink;
            t->lane->Push(std::move(op));
            t->result.restarted = true;
            t->have = 0;
        }
    }
    if (t->have + total > t->request.maxBody) {
        t->tooLarge = true;
        return 0;
    }
    // Gathered into blocks: one hand-over per block, not per piece libcurl gives.
    for (size_t taken = 0; taken < total;) {
        if (t->block.empty()) t->blockSince = t->lastByte;
        const size_t n = std::min(total - taken, TransferPool::Lane::kBlockBytes - t->block.size());
        t->block.insert(t->block.end(), data + taken, data + taken + n);
        taken += n;
        if (t->block.size() == TransferPool::Lane::kBlockBytes) t->Hand(true);
    }
    if (!t->block.empty() && t->lastByte - t->blockSince >= kBlockHold) t->Hand(true);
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
    t->sink = std::make_shared<FileSink>();
    FileSink& sink = *t->sink;
    // A link planted at the partial name must not redirect the write.
    sink.fd = ::open(request.file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (sink.fd < 0) {
        failed->kind = errno == ENOSPC ? FetchResult::kNoSpace : FetchResult::kWrite;
        failed->sysError = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(sink.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failed->kind = FetchResult::kWrite;
        failed->sysError = S_ISREG(st.st_mode) ? errno : EISDIR;
        return false;
    }
    sink.md5 = EVP_MD_CTX_new();
    if (sink.md5 == nullptr || EVP_DigestInit_ex(sink.md5, EVP_md5(), nullptr) != 1) {
        failed->kind = FetchResult::kWrite;
        failed->sysError = ENOMEM;
        return false;
    }
    const std::uint64_t held = static_cast<std::uint64_t>(st.st_size);
    if (request.resume && held > 0 && HashPrefix(sink.fd, held, sink.md5)) {
        t->result.resumedFrom = held;
        ::lseek(sink.fd, 0, SEEK_END);
    } else if (held > 0 && ::ftruncate(sink.fd, 0) != 0) {  // a new file is empty already
        failed->kind = FetchResult::kWrite;
        failed->sysError = errno;
        return false;
    } else {
        EVP_DigestInit_ex(sink.md5, EVP_md5(), nullptr);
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
    m_lanes.clear();  // joins them: nothing writes a partial file after the pool
    if (m_multi != nullptr) curl_multi_cleanup(m_multi);
}

int TransferPool::Running() const {
    int active = 0;
    for (const auto& t : m_transfers) active += t->curl != nullptr ? 1 : 0;
    // Files their lanes still finish take no connection; only a long queue of them holds
    // new transfers back.
    const int finishing = static_cast<int>(m_transfers.size()) - active;
    return active + std::max(0, finishing - 2 * m_capacity);
}

TransferPool::Lane* TransferPool::NextLane() {
    if (m_lanes.empty()) {
        for (int i = 0; i < m_capacity; ++i) m_lanes.push_back(std::make_unique<Lane>(this));
    }
    Lane* lane = m_lanes[m_nextLane % m_lanes.size()].get();
    ++m_nextLane;
    return lane;
}

void TransferPool::Ended(std::uint64_t tag, FetchResult result) {
    {
        std::lock_guard<std::mutex> lock(m_endedMutex);
        m_ended.emplace_back(tag, std::move(result));
    }
    if (m_multi != nullptr) curl_multi_wakeup(m_multi);
}

bool TransferPool::Start(std::uint64_t tag, const FetchRequest& request, FetchResult* failed) {
    *failed = FetchResult();
    auto t = std::make_unique<Transfer>();
    t->tag = tag;
    t->request = request;
    t->floor = SpeedFloor(request.minSpeed, request.speedWindowMs);
    if (!request.file.empty()) {
        if (!OpenPartial(t.get(), failed)) return false;
        t->lane = NextLane();
        t->block = t->lane->Buffer();
    }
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
        curl_easy_cleanup(curl);
        t->curl = nullptr;
        failed->kind = FetchResult::kConnection;
        return false;
    }
    t->started = t->lastByte = Clock::now();
    m_transfers.push_back(std::move(t));
    return true;
}

void TransferPool::Finish(Transfer* t, bool done, CURLcode code, bool stalled,
                          std::vector<std::pair<std::uint64_t, FetchResult>>* out) {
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
        // Said by the lane, which knows the write's error.
        result.kind = FetchResult::kWrite;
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
    curl_multi_remove_handle(m_multi, t->curl);
    curl_easy_cleanup(t->curl);
    t->curl = nullptr;
    if (!t->sink) {
        out->emplace_back(t->tag, std::move(result));
        Erase(t);
        return;
    }
    // The lane writes what is left, takes the digest, closes the file and hands the result
    // back (Collect); the transfer stays, finishing, until then.
    LaneOp op;
    op.kind = LaneOp::kFinish;
    op.bytes = std::move(t->block);
    op.sink = t->sink;
    op.tag = t->tag;
    op.result = std::move(result);
    t->lane->Push(std::move(op));
}

void TransferPool::Erase(Transfer* t) {
    m_transfers.erase(
        std::find_if(m_transfers.begin(), m_transfers.end(),
                     [t](const std::unique_ptr<Transfer>& p) { return p.get() == t; }));
}

bool TransferPool::Collect(std::vector<std::pair<std::uint64_t, FetchResult>>* done) {
    std::vector<std::pair<std::uint64_t, FetchResult>> ended;
    {
        std::lock_guard<std::mutex> lock(m_endedMutex);
        ended.swap(m_ended);
    }
    bool any = false;
    for (auto& [tag, result] : ended) {
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                     [tag = tag](const std::unique_ptr<Transfer>& p) {
                                         return p->curl == nullptr && p->tag == tag;
                                     });
        if (it == m_transfers.end()) continue;  // stopped meanwhile
        m_transfers.erase(it);
        done->emplace_back(tag, std::move(result));
        any = true;
    }
    return any;
}

void TransferPool::Run(int waitMs, std::vector<std::pair<std::uint64_t, FetchResult>>* done) {
    if (m_transfers.empty()) return;
    auto collect = [&] {
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            if (t == nullptr) continue;
            Finish(t, true, msg->data.result, false, done);
        }
        return Collect(done) || !done->empty();
    };
    if (!collect()) {
        // A lane that ends a file wakes the wait; a held block ends it when it is due.
        const Clock::time_point due = HeldBlockDue();
        int wait = waitMs;
        if (due != Clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            wait = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
        }
        curl_multi_poll(m_multi, nullptr, 0, wait, nullptr);
        collect();
    }
    // Before a transfer's connection stands, libcurl's connect bound rules; after, ours.
    const Clock::time_point now = Clock::now();
    // A block held past its time goes to its file whether or not more bytes came.
    for (const auto& t : m_transfers) {
        if (t->curl != nullptr && !t->block.empty() && now - t->blockSince >= kBlockHold)
            t->Hand(true);
    }
    for (std::size_t i = 0; i < m_transfers.size();) {
        Transfer* t = m_transfers[i].get();
        if (t->curl == nullptr) {
            ++i;
            continue;
        }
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
            const std::size_t before = m_transfers.size();
            Finish(t, false, CURLE_OK, true, done);
            if (m_transfers.size() < before) continue;  // erased: the same index is the next
        }
        ++i;
    }
}

TransferPool::Clock::time_point TransferPool::HeldBlockDue() const {
    Clock::time_point due = Clock::time_point::max();
    for (const auto& t : m_transfers) {
        if (t->curl != nullptr && !t->block.empty()) due = std::min(due, t->blockSince + kBlockHold);
    }
    return due;
}

std::uint64_t TransferPool::Have(std::uint64_t tag) const {
    for (const auto& t : m_transfers) {
        if (t->tag == tag) return t->have;
    }
    return 0;
}

void TransferPool::StopAll() {
    for (auto& t : m_transfers) {
        if (t->curl == nullptr) continue;
        curl_multi_remove_handle(m_multi, t->curl);
        curl_easy_cleanup(t->curl);
        // What arrived stays in the partial file, for a later fetch to resume.
        t->Hand(false);
    }
    m_transfers.clear();
    // Every byte that arrived is written before this returns, and no result of a stopped
    // transfer is left to be taken for a later transfer's.
    for (auto& lane : m_lanes) lane->Drain();
    std::lock_guard<std::mutex> lock(m_endedMutex);
    m_ended.clear();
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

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
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "http_transfer.h"
#include "local_files.h"
#include "speed_floor.h"

namespace dlengine {

using Clock = std::chrono::steady_clock;

// A partial file and its digest: the transfer's, written by its lane. Kept with the
// transfer's record for the next file (the digest state too).
struct FileSink {
    int fd = -1;
    EVP_MD_CTX* md5 = nullptr;
    const EVP_MD* md = nullptr;
    bool hashFailed = false;          // the lane's; the digest is then no file's
    std::atomic<bool> failed{false};  // a write failed; error is set before it
    int error = 0;

    ~FileSink() {
        Close();
        if (md5 != nullptr) EVP_MD_CTX_free(md5);
    }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// One lane's work: a block to write and hash, a restart of the file, or the transfer's end.
struct LaneOp {
    enum Kind { kBlock, kRestart, kFinish } kind = kBlock;
    FileSink* sink = nullptr;  // lives until the lane has done the transfer's kFinish
    std::vector<char> bytes;
    std::uint64_t tag = 0;
    FetchResult result;  // kFinish: what the transfer gave, before the file's part of it
};

// A thread that writes and hashes the blocks of the transfers handed to it, each transfer's
// in the order they came, and hands each ended transfer's result back to the pool. With one
// lane per transfer, MD5 and the file's system calls run beside the network work. The pool
// queues ops on its side and hands them over together (Flush): one lock and at most one
// wake-up for all the small files that ended in one turn of the pool.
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

    // Queues op on the pool's side; a full block's worth of bytes goes over at once.
    void Queue(LaneOp&& op) {
        m_stagedBytes += op.bytes.size();
        m_staged.push_back(std::move(op));
        if (m_stagedBytes >= kBlockBytes) Flush();
    }

    // Hands the queued ops to the lane, waking it only when it sleeps; waits while the lane
    // holds more than kMaxQueued bytes, so that a lane behind the network holds the
    // transfers back instead of growing without bound. Takes back the buffers the lane is
    // through with.
    void Flush() {
        if (m_staged.empty()) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [&] { return m_queuedBytes <= kMaxQueued; });
        m_queuedBytes += m_stagedBytes;
        for (LaneOp& op : m_staged) m_ops.push_back(std::move(op));
        while (!m_spare.empty() && m_free.size() < kSpares) {
            m_free.push_back(std::move(m_spare.back()));
            m_spare.pop_back();
        }
        const bool wake = m_sleeping;
        lock.unlock();
        m_staged.clear();
        m_stagedBytes = 0;
        if (wake) m_wake.notify_one();
    }

    // An empty block buffer of kBlockBytes capacity, one the lane gave back when there is one.
    std::vector<char> Buffer() {
        std::vector<char> buffer;
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        buffer.clear();
        buffer.reserve(kBlockBytes);
        return buffer;
    }

    // Hands over what is queued and waits until every op is done.
    void Drain() {
        Flush();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [&] { return m_ops.empty() && !m_busy; });
    }

    static constexpr std::size_t kBlockBytes = 256 * 1024;
    static constexpr std::size_t kMaxQueued = 16 * kBlockBytes;
    static constexpr std::size_t kSpares = 8;

private:
    void Loop() {
        std::vector<LaneOp> batch;
        std::vector<std::pair<std::uint64_t, FetchResult>> ended;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_sleeping = true;
            m_wake.wait(lock, [&] { return m_stop || !m_ops.empty(); });
            m_sleeping = false;
            if (m_ops.empty()) return;  // stopped with nothing left
            batch.swap(m_ops);
            m_busy = true;
            lock.unlock();
            std::size_t bytes = 0;
            for (LaneOp& op : batch) {
                bytes += op.bytes.size();
                Do(op, &ended);
            }
            // The batch's results go back together: one lock, one wake of the pool.
            if (!ended.empty()) m_pool->Ended(&ended);
            lock.lock();
            m_busy = false;
            m_queuedBytes -= bytes;
            for (LaneOp& op : batch) {
                if (op.bytes.capacity() == kBlockBytes && m_spare.size() < kSpares)
                    m_spare.push_back(std::move(op.bytes));
            }
            batch.clear();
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

    static void Hex(const unsigned char* digest, Md5Text* out) {
        static const char kDigits[] = "0123456789abcdef";
        for (int i = 0; i < 16; ++i) {
            out->digits[2 * i] = kDigits[digest[i] >> 4];
            out->digits[2 * i + 1] = kDigits[digest[i] & 15];
        }
        out->set = true;
    }

    void Do(LaneOp& op, std::vector<std::pair<std::uint64_t, FetchResult>>* ended) {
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
                sink.hashFailed = EVP_DigestInit_ex2(sink.md5, sink.md, nullptr) != 1;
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
                    if (!sink.hashFailed && EVP_DigestFinal_ex(sink.md5, digest, &length) == 1 &&
                        length == 16) {
                        Hex(digest, &result.md5);
                    }
                }
                sink.Close();
                op.sink = nullptr;  // the transfer's record may be taken again from here on
                ended->emplace_back(op.tag, std::move(result));
                return;
            }
        }
    }

    TransferPool* m_pool;
    // The pool's side (its thread only).
    std::vector<LaneOp> m_staged;
    std::size_t m_stagedBytes = 0;
    std::vector<std::vector<char>> m_free;
    // Shared with the lane's thread.
    std::mutex m_mutex;
    std::condition_variable m_wake, m_room, m_idle;
    std::vector<LaneOp> m_ops;
    std::vector<std::vector<char>> m_spare;
    std::size_t m_queuedBytes = 0;
    bool m_busy = false;
    bool m_sleeping = false;
    bool m_stop = false;
    std::thread m_thread;  // last: started once the rest is made
};

struct TransferPool::Transfer {
    std::uint64_t tag = 0;
    FetchRequest request;
    CURL* easy = nullptr;  // the easy handle, kept for the next transfer
    CURL* curl = nullptr;  // `easy` while on the network; null once the lane finishes the file
    bool toFile = false;
    FileSink sink;  // files only
    Lane* lane = nullptr;
    std::vector<char> block;       // received bytes not yet handed to the lane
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
    char range[32] = {};

    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
    }

    // Ready for a new transfer: what the last one left is cleared, what it holds is kept.
    void Reset(std::uint64_t newTag, const FetchRequest& newRequest) {
        tag = newTag;
        request = newRequest;  // the strings keep their room
        curl = nullptr;
        toFile = !request.file.empty();
        lane = nullptr;
        block.clear();
        first = true;
        writeFailed = tooLarge = tooSlow = connected = false;
        have = 0;
        result.kind = FetchResult::kOk;
        result.httpStatus = 0;
        result.sysError = 0;
        result.restarted = result.tooLarge = false;
        result.resumedFrom = result.size = 0;
        result.md5 = Md5Text();
        result.body.clear();
        sink.Close();
        sink.hashFailed = false;
        sink.failed.store(false);
        sink.error = 0;
        floor = SpeedFloor(request.minSpeed, request.speedWindowMs);
        range[0] = 0;
    }

    // Hands the received bytes to the lane (the next bytes take a buffer of its).
    void Hand() {
        if (block.empty()) return;
        LaneOp op;
        op.kind = LaneOp::kBlock;
        op.sink = &sink;
        op.bytes = std::move(block);
        block = std::vector<char>();
        lane->Queue(std::move(op));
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
    if (!t->toFile) {
        if (t->result.body.size() + total > t->request.maxBody) {
            t->tooLarge = true;
            return 0;
        }
        t->result.body.append(data, total);
        t->have += total;
        return total;
    }
    if (t->sink.failed.load()) {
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
            op.sink = &t->sink;
            t->lane->Queue(std::move(op));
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
        if (t->block.empty()) {
            t->blockSince = t->lastByte;
            if (t->block.capacity() < TransferPool::Lane::kBlockBytes) t->block = t->lane->Buffer();
        }
        const size_t n = std::min(total - taken, TransferPool::Lane::kBlockBytes - t->block.size());
        t->block.insert(t->block.end(), data + taken, data + taken + n);
        taken += n;
        if (t->block.size() == TransferPool::Lane::kBlockBytes) t->Hand();
    }
    if (!t->block.empty() && t->lastByte - t->blockSince >= kBlockHold) t->Hand();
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
bool OpenPartial(TransferPool::Transfer* t, const EVP_MD* md5, FetchResult* failed) {
    const FetchRequest& request = t->request;
    FileSink& sink = t->sink;
    sink.md = md5;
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
    if (sink.md5 == nullptr) sink.md5 = EVP_MD_CTX_new();
    if (sink.md5 == nullptr || md5 == nullptr || EVP_DigestInit_ex2(sink.md5, md5, nullptr) != 1) {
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
        EVP_DigestInit_ex2(sink.md5, md5, nullptr);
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
    m_md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
}

TransferPool::~TransferPool() {
    StopAll();
    m_lanes.clear();  // joins them: nothing writes a partial file after the pool
    m_idle.clear();   // their easy handles, before the multi handle
    if (m_multi != nullptr) curl_multi_cleanup(m_multi);
    EVP_MD_free(m_md5);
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

void TransferPool::Ended(std::vector<std::pair<std::uint64_t, FetchResult>>* ended) {
    {
        std::lock_guard<std::mutex> lock(m_endedMutex);
        for (auto& e : *ended) m_ended.push_back(std::move(e));
    }
    ended->clear();
    // Only a pool waiting in its poll needs the wake; one that runs collects on its own.
    if (m_polling.load() && m_multi != nullptr) curl_multi_wakeup(m_multi);
}

bool TransferPool::Start(std::uint64_t tag, const FetchRequest& request, FetchResult* failed) {
    *failed = FetchResult();
    std::unique_ptr<Transfer> t;
    if (!m_idle.empty()) {
        t = std::move(m_idle.back());
        m_idle.pop_back();
    } else {
        t = std::make_unique<Transfer>();
    }
    t->Reset(tag, request);
    const auto refuse = [&](FetchResult::Kind kind) {
        if (kind != FetchResult::kOk) failed->kind = kind;
        t->sink.Close();
        m_idle.push_back(std::move(t));
        return false;
    };
    if (t->toFile) {
        if (!OpenPartial(t.get(), m_md5, failed)) return refuse(FetchResult::kOk);
        t->lane = NextLane();
    }
    if (t->easy == nullptr && m_multi != nullptr) {
        t->easy = curl_easy_init();
        if (t->easy != nullptr) {
            // What every transfer of this record sets alike.
            curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
            curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &OnBody);
            curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
            // Fewer, larger writes for large files; the body callback holds the bound exactly.
            curl_easy_setopt(t->easy, CURLOPT_BUFFERSIZE, 256L * 1024);
            curl_easy_setopt(t->easy, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(t->easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
            curl_easy_setopt(t->easy, CURLOPT_XFERINFODATA, t.get());
        }
    }
    if (t->easy == nullptr) return refuse(FetchResult::kConnection);
    CURL* curl = t->easy;
    SetPlainHttpOptions(curl, request.url, request.connectTimeoutMs);
    // A declared length past the bound fails before the body; the body callback holds the
    // bound whatever the server declares.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(request.maxBody, INT64_MAX)));
    if (t->result.resumedFrom > 0) {
        std::snprintf(t->range, sizeof t->range, "%llu-",
                      static_cast<unsigned long long>(t->result.resumedFrom));
        curl_easy_setopt(curl, CURLOPT_RANGE, t->range);
    } else {
        curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    }
    if (!request.proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
        const bool user = !request.proxyUser.empty();
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user ? request.proxyUser.c_str() : nullptr);
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD,
                         user ? request.proxyPassword.c_str() : nullptr);
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, nullptr);
    }
    if (curl_multi_add_handle(m_multi, curl) != CURLM_OK) return refuse(FetchResult::kConnection);
    t->curl = curl;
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
    t->curl = nullptr;
    if (!t->toFile) {
        out->emplace_back(t->tag, std::move(result));
        Erase(t);
        return;
    }
    // The lane writes what is left, takes the digest, closes the file and hands the result
    // back (Collect); the transfer stays, finishing, until then.
    LaneOp op;
    op.kind = LaneOp::kFinish;
    op.bytes = std::move(t->block);
    op.sink = &t->sink;
    op.tag = t->tag;
    op.result = std::move(result);
    t->lane->Queue(std::move(op));
}

void TransferPool::Erase(Transfer* t) {
    const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                 [t](const std::unique_ptr<Transfer>& p) { return p.get() == t; });
    m_idle.push_back(std::move(*it));
    m_transfers.erase(it);
}

bool TransferPool::Collect(std::vector<std::pair<std::uint64_t, FetchResult>>* done) {
    {
        std::lock_guard<std::mutex> lock(m_endedMutex);
        if (m_ended.empty()) return false;
        m_taken.swap(m_ended);
    }
    bool any = false;
    for (auto& [tag, result] : m_taken) {
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                     [tag = tag](const std::unique_ptr<Transfer>& p) {
                                         return p->curl == nullptr && p->tag == tag;
                                     });
        if (it == m_transfers.end()) continue;  // stopped meanwhile
        Erase(it->get());
        done->emplace_back(tag, std::move(result));
        any = true;
    }
    m_taken.clear();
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
        const bool any = Collect(done) || !done->empty();
        // What ended in this turn goes to the lanes together.
        for (auto& lane : m_lanes) lane->Flush();
        return any;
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
        m_polling.store(true);
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_endedMutex);
            ended = !m_ended.empty();
        }
        if (!ended) curl_multi_poll(m_multi, nullptr, 0, wait, nullptr);
        m_polling.store(false);
        collect();
    }
    // Before a transfer's connection stands, libcurl's connect bound rules; after, ours.
    const Clock::time_point now = Clock::now();
    // A block held past its time goes to its file whether or not more bytes came.
    for (const auto& t : m_transfers) {
        if (t->curl != nullptr && !t->block.empty() && now - t->blockSince >= kBlockHold) t->Hand();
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
    for (auto& lane : m_lanes) lane->Flush();
}

TransferPool::Clock::time_point TransferPool::HeldBlockDue() const {
    Clock::time_point due = Clock::time_point::max();
    for (const auto& t : m_transfers) {
        if (t->curl != nullptr && !t->block.empty())
            due = std::min(due, t->blockSince + kBlockHold);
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
        t->curl = nullptr;
        // What arrived stays in the partial file, for a later fetch to resume.
        if (t->toFile) t->Hand();
    }
    // Every byte that arrived is written before this returns, and no result of a stopped
    // transfer is left to be taken for a later transfer's.
    for (auto& lane : m_lanes) lane->Drain();
    for (auto& t : m_transfers) {
        t->sink.Close();
        m_idle.push_back(std::move(t));
    }
    m_transfers.clear();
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

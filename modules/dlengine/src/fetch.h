// The HTTP GETs of the engine's worker, into memory or into partial files that a later fetch
// resumes. A pool drives several at once over one libcurl multi handle, whose connections
// later transfers reuse; the network work runs on the calling thread, and the pool's own clock
// decides stalls, so the time-outs hold to the millisecond whatever libcurl's progress rate.
// A file's received bytes go in blocks to one of the pool's lanes (one thread per place in
// the pool), which writes them, hashes them and closes the file: MD5 runs on as many cores as
// there are transfers, and a transfer's result is handed back once its lane is through.
#pragma once

#include <curl/curl.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dlengine {

struct FetchRequest {
    std::string url;        // "http://host:port/path", encoded
    std::string file;       // host path of the partial file; empty: into `body`
    bool resume = false;    // send "Range: bytes=N-" for the N bytes the file holds
    std::string proxy;      // "http://h:p", "socks5h://h:p" or empty
    std::string proxyUser;  // with proxyPassword, when not empty
    std::string proxyPassword;
    long connectTimeoutMs = 5000;
    long stallTimeoutMs = 10000;
    // The most the body (or the file, with what it resumes from) may hold: the size the
    // manifest declares, or a bound of its own. Passing it stops the transfer at once.
    std::uint64_t maxBody = 4 * 1024 * 1024;
    // Below this average speed in bytes a second over speedWindowMs the transfer ends as
    // timed out (0: no floor).
    std::uint64_t minSpeed = 0;
    long speedWindowMs = 30000;
};

// An MD5 digest as 32 lower-case hex digits, or nothing: held in place, so that a file's
// result costs no allocation.
struct Md5Text {
    char digits[32] = {};
    bool set = false;

    std::string_view View() const {
        return set ? std::string_view(digits, 32) : std::string_view();
    }
    bool operator==(std::string_view other) const { return View() == other; }
    bool operator!=(std::string_view other) const { return View() != other; }
};

struct FetchResult {
    enum Kind { kOk, kCancelled, kConnection, kTimeout, kHttp, kWrite, kNoSpace } kind = kOk;
    long httpStatus = 0;
    int sysError = 0;
    bool restarted = false;  // asked for a range, got the whole file
    bool tooLarge = false;   // passed maxBody (kind stays kOk, body empty; a file keeps a part)
    std::uint64_t resumedFrom = 0;
    std::uint64_t size = 0;  // what the body or the file holds
    Md5Text md5;             // of the file's whole content, hashed as it arrived (kOk only)
    std::string body;
};

// Transfers running side by side; not safe from several threads. The pool starts nothing by
// itself: the caller starts at most Capacity() at once, so that each transfer's bounds run
// from its own start and never while it waits for a connection. A transfer's record, easy
// handle, digest state and block buffers are kept for the next one: a run of many small files
// allocates nothing of the pool's per file, and the lanes take and give back their work in
// batches, so that threads wake once for many files.
class TransferPool {
public:
    explicit TransferPool(int capacity);
    ~TransferPool();  // ends whatever still runs, keeping the partial files
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    int Capacity() const { return m_capacity; }
    // Transfers that hold a connection (and, beyond a slack of twice the capacity, files that
    // their lanes still finish).
    int Running() const;

    // Starts a transfer tagged `tag`. False when it could not start (its partial file cannot
    // be opened, or libcurl refuses): *failed says why.
    bool Start(std::uint64_t tag, const FetchRequest& request, FetchResult* failed);

    // Drives the transfers, waiting up to waitMs for something to do, and appends the ones
    // that ended (tag, result) to *done: a file's once its bytes are written and its digest
    // taken. A file's bytes are not synced.
    void Run(int waitMs, std::vector<std::pair<std::uint64_t, FetchResult>>* done);

    // Bytes the transfer tagged holds now (with what it resumed from); 0 when unknown.
    std::uint64_t Have(std::uint64_t tag) const;

    // Ends every transfer at once; partial files keep what arrived (written before this
    // returns), and no result of a stopped transfer is given later.
    void StopAll();

    struct Transfer;  // one running transfer (fetch.cc)
    class Lane;       // a thread that writes and hashes files' blocks (fetch.cc)

    // From a lane: these transfers have ended (tag, result); *ended is left empty.
    void Ended(std::vector<std::pair<std::uint64_t, FetchResult>>* ended);

private:
    // Ends the transfer's network part: a body's result goes to *out at once, a file's to
    // its lane.
    void Finish(Transfer* t, bool done, CURLcode code, bool stalled,
                std::vector<std::pair<std::uint64_t, FetchResult>>* out);
    // Takes the transfer out of the running ones and keeps its record for the next Start.
    void Erase(Transfer* t);
    // Moves the results the lanes handed back to *done; true when there were any.
    bool Collect(std::vector<std::pair<std::uint64_t, FetchResult>>* done);
    Lane* NextLane();
    using Clock = std::chrono::steady_clock;
    // When the first of the received blocks still held is due at its file (max: none).
    Clock::time_point HeldBlockDue() const;

    int m_capacity;
    CURLM* m_multi = nullptr;
    EVP_MD* m_md5 = nullptr;  // looked up once for every file's digest
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    std::vector<std::unique_ptr<Transfer>> m_idle;  // records kept for the next transfers
    std::vector<std::unique_ptr<Lane>> m_lanes;     // made at the first file
    std::size_t m_nextLane = 0;
    std::mutex m_endedMutex;
    std::vector<std::pair<std::uint64_t, FetchResult>> m_ended;  // from the lanes
    std::vector<std::pair<std::uint64_t, FetchResult>> m_taken;  // Collect's, kept
    std::atomic<bool> m_polling{false};  // in curl_multi_poll: a lane's results wake it
};

// tick(bytes the file or body holds now): called about every 50 ms while the fetch runs.
using FetchTick = std::function<void(std::uint64_t have)>;

// One transfer through the pool (which must have nothing running), until it ends or
// `cancel` (kCancelled).
FetchResult Fetch(TransferPool& pool, const FetchRequest& request, const std::atomic<bool>& cancel,
                  const FetchTick& tick);

// "host:port" of an http URL (empty when it has none).
std::string HostPortOf(const std::string& url);

void ShutDownFetch();

}  // namespace dlengine

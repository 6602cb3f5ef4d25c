// One HTTP GET of the engine's worker, into memory or into a partial file that a later fetch
// resumes. Runs on the calling thread; its own clock decides stalls, so the time-outs hold
// to the millisecond whatever libcurl's progress rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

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

struct FetchResult {
    enum Kind { kOk, kCancelled, kConnection, kTimeout, kHttp, kWrite, kNoSpace } kind = kOk;
    long httpStatus = 0;
    int sysError = 0;
    bool restarted = false;  // asked for a range, got the whole file
    bool tooLarge = false;   // passed maxBody (kind stays kOk, body empty; a file keeps a part)
    std::uint64_t resumedFrom = 0;
    std::string body;
};

// tick(bytes the file or body holds now): called about every 50 ms while the fetch runs.
using FetchTick = std::function<void(std::uint64_t have)>;

FetchResult Fetch(const FetchRequest& request, const std::atomic<bool>& cancel,
                  const FetchTick& tick);

// "host:port" of an http URL (empty when it has none).
std::string HostPortOf(const std::string& url);

void ShutDownFetch();

}  // namespace dlengine

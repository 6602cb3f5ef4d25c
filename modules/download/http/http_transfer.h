// The HTTP code of the download module, which the download engine uses too: libcurl's state,
// the options of every plain-HTTP request, the host check, and one GET into a file (run on
// the calling thread).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct HttpTransferRequest {
    std::string url;          // "http://host:port/path", already encoded
    std::string finalPath;    // host path the file ends under
    std::string partialPath;  // host path it is written under until complete
    long connectTimeoutMs = 5000;
    // The most the body may hold: more (declared or sent) stops the transfer.
    std::uint64_t maxBytes = 256ull << 20;
    // Below this average speed in bytes a second over speedWindowMs the transfer ends as
    // timed out (0: no floor).
    std::uint64_t minSpeed = 1024;
    long speedWindowMs = 30000;
};

// progress(total, done): total 0 while unknown. Called on the transfer's thread.
using HttpProgress = std::function<void(std::uint64_t total, std::uint64_t done)>;

// Fetches the request: 0 when the file is complete under finalPath; otherwise an HTTP status
// of 400 or more, kDownloadErrorTransfer + the libcurl code (CURLE_FILESIZE_EXCEEDED past
// maxBytes, CURLE_OPERATION_TIMEDOUT below the speed floor), kDownloadErrorLocalFile, or
// kDownloadErrorCancelled when *cancel became true. On failure nothing is left under either
// path (a file that was at finalPath before stays).
std::int32_t RunHttpTransfer(const HttpTransferRequest& request, const std::atomic<bool>& cancel,
                             const HttpProgress& progress);

// Percent-encodes UTF-8 text for a URL path, keeping unreserved characters and "/".
std::string EncodeUrlPath(const std::string& utf8);

// Makes libcurl's global state once (each module has its own): false when it cannot be made.
bool EnsureCurlGlobal();

// Releases libcurl's global state at the module's unload.
void ShutDownHttpTransfers();

// The options every request of ours takes: the URL, plain HTTP only, no redirect, no signals,
// an HTTP error status as a failure, and the connect bound.
void SetPlainHttpOptions(CURL* curl, const std::string& url, long connectTimeoutMs);

// A host name of 1 to 63 letters, digits, '.' and '-' (nothing a URL could be bent with).
bool IsUsableHost(const std::u16string& host);

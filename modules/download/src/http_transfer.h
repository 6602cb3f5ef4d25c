// One HTTP GET into a file, the transfer code of the download module (the download engine
// uses it too). Runs on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct HttpTransferRequest {
    std::string url;          // "http://host:port/path", already encoded
    std::string finalPath;    // host path the file ends under
    std::string partialPath;  // host path it is written under until complete
    long connectTimeoutMs = 5000;
};

// progress(total, done): total 0 while unknown. Called on the transfer's thread.
using HttpProgress = std::function<void(std::uint64_t total, std::uint64_t done)>;

// Fetches the request: 0 when the file is complete under finalPath; otherwise an HTTP status
// of 400 or more, kDownloadErrorTransfer + the libcurl code, kDownloadErrorLocalFile, or
// kDownloadErrorCancelled when *cancel became true. On failure nothing is left under either
// path (a file that was at finalPath before stays).
std::int32_t RunHttpTransfer(const HttpTransferRequest& request, const std::atomic<bool>& cancel,
                             const HttpProgress& progress);

// Percent-encodes UTF-8 text for a URL path, keeping unreserved characters and "/".
std::string EncodeUrlPath(const std::string& utf8);

// Releases libcurl's global state at the module's unload.
void ShutDownHttpTransfers();

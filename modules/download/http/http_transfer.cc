/*
 * Runs one plain-HTTP GET with libcurl on the calling thread. The body streams into a partial
 * file, which is renamed to its final name only once the transfer has succeeded and been synced to
 * disk. A TransferState shared by the two libcurl callbacks carries the descriptor, the byte
 * bound, the speed floor and the cancel flag. The callbacks only set flags and stop libcurl; after
 * curl_easy_perform, RunHttpTransfer reads those flags to pick a single result code. libcurl's
 * global state is made on first use under a mutex and released by ShutDownHttpTransfers.
 */
#include "http_transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "framework/download_manager.h"
#include "plat/native.h"
#include "speed_floor.h"

namespace {

// Guards g_globalReady, so curl_global_init and curl_global_cleanup never run at once from two
// threads.
std::mutex g_globalMutex;
bool g_globalReady = false;

struct TransferState {
    int fd = -1;
    bool writeFailed = false;
    std::uint64_t have = 0;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    // Replaced by the request's floor before the transfer starts; as built here, 0 bytes a second
    // keeps the floor off.
    SpeedFloor floor{0, 1};
    bool tooSlow = false;
    const std::atomic<bool>* cancel = nullptr;
    const HttpProgress* progress = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t total = size * count;
    // The bound is checked before any write, so the file never holds more than maxBytes. For
    // example, with maxBytes 1000, 900 held and a 200-byte chunk, the transfer stops with nothing
    // of that chunk written.
    if (state->have + total > state->maxBytes) {
        state->tooLarge = true;
        return 0;
    }
    state->have += total;
    size_t written = 0;
    // write may take only part of the chunk, so the loop resumes at the unwritten rest; an
    // interrupted call is retried.
    while (written < total) {
        const ssize_t n = ::write(state->fd, data + written, total - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            state->writeFailed = true;
            return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
        }
        written += static_cast<size_t>(n);
    }
    // Returning the whole count tells libcurl the chunk was consumed; any other value ends the
    // transfer.
    return total;
}

int OnProgress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    auto* state = static_cast<TransferState*>(user);
    if (state->cancel->load()) return 1;  // aborts with CURLE_ABORTED_BY_CALLBACK
    // The floor is fed the bytes WriteBody accepted, not libcurl's done count, so the size bound
    // and the floor see the same figure.
    if (!state->floor.Keep(SpeedFloor::Clock::now(), state->have)) {
        state->tooSlow = true;
        return 1;
    }
    // Nothing is reported before the first byte or when no callback was given; total stays 0 while
    // the length is unknown.
    if (*state->progress && done > 0) {
        (*state->progress)(static_cast<std::uint64_t>(total), static_cast<std::uint64_t>(done));
    }
    return 0;
}

}  // namespace

bool EnsureCurlGlobal() {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    // A failed init leaves the flag false, so the next call tries again.
    if (!g_globalReady) g_globalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return g_globalReady;
}

void SetPlainHttpOptions(CURL* curl, const std::string& url, long connectTimeoutMs) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl speaks http only, so a URL with any other scheme fails instead of being fetched.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or more ends the transfer as CURLE_HTTP_RETURNED_ERROR instead of writing
    // the error page into the file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
}

bool IsUsableHost(const std::u16string& host) {
    // Only letters, digits, '.' and '-' pass, so no ':', '/', '@' or '%' can reach the URL's
    // authority; for example, "srv:80" is refused.
    if (host.empty() || host.size() > 63) return false;
    for (char16_t c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
        if (!ok) return false;
    }
    return true;
}

std::string EncodeUrlPath(const std::string& utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte outside the unreserved set and "/" becomes %XX in upper-case hex. For example, a
    // space becomes "%20" and the two UTF-8 bytes of "é" become "%C3%A9".
    for (unsigned char c : utf8) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                          c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void ShutDownHttpTransfers() {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    // Cleanup runs only after a successful init, and the flag drops so a later EnsureCurlGlobal
    // can init again.
    if (g_globalReady) curl_global_cleanup();
    g_globalReady = false;
}

std::int32_t RunHttpTransfer(const HttpTransferRequest& request, const std::atomic<bool>& cancel,
                             const HttpProgress& progress) {
    if (!EnsureCurlGlobal()) return kDownloadErrorTransfer + CURLE_FAILED_INIT;
    // A link planted at the partial name must not redirect the write.
    const int fd = ::open(request.partialPath.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // O_TRUNC empties a partial file left by an earlier try, and O_CLOEXEC keeps the descriptor
    // out of child processes.
    if (fd < 0) return kDownloadErrorLocalFile;
    TransferState state;
    state.fd = fd;
    state.maxBytes = request.maxBytes;
    state.floor = SpeedFloor(request.minSpeed, request.speedWindowMs);
    state.cancel = &cancel;
    state.progress = &progress;

    CURL* curl = curl_easy_init();
    std::int32_t result = 0;
    if (curl == nullptr) {
        result = kDownloadErrorTransfer + CURLE_FAILED_INIT;
    } else {
        SetPlainHttpOptions(curl, request.url, request.connectTimeoutMs);
        // A declared length past the bound fails before the body; the body callback holds
        // the bound whatever the server declares, and the progress callback the speed floor.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(request.maxBytes,
                                                                         INT64_MAX)));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The order picks one code when several causes hold: cancellation, then the server's
        // status, the size bound, the speed floor, libcurl's own HTTP error, the local write, and
        // last any other libcurl failure.
        if (cancel.load()) {
            result = kDownloadErrorCancelled;
        } else if (status >= 400) {
            // The server's refusal, also when its error page ran past the bound.
            result = static_cast<std::int32_t>(status);
        } else if (state.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            // The callback's bound and libcurl's check against a declared length both end in this
            // same code.
            result = kDownloadErrorTransfer + CURLE_FILESIZE_EXCEEDED;
        } else if (state.tooSlow) {
            result = kDownloadErrorTransfer + CURLE_OPERATION_TIMEDOUT;
        } else if (code == CURLE_HTTP_RETURNED_ERROR) {
            result = kDownloadErrorTransfer + static_cast<std::int32_t>(code);
        } else if (state.writeFailed) {
            result = kDownloadErrorLocalFile;
        } else if (code != CURLE_OK) {
            result = kDownloadErrorTransfer + static_cast<std::int32_t>(code);
        }
        curl_easy_cleanup(curl);
    }
    // Only a complete transfer is flushed to disk, and that happens before the rename puts it
    // under its final name.
    if (result == 0 && ::fsync(fd) != 0) result = kDownloadErrorLocalFile;
    // The descriptor is closed on every path; a failed close fails only a transfer that had
    // otherwise succeeded.
    if (::close(fd) != 0 && result == 0) result = kDownloadErrorLocalFile;
    if (result == 0 && plat::native::RenameKeepingMode(request.partialPath.c_str(),
                                                       request.finalPath.c_str()) != 0) {
        result = kDownloadErrorLocalFile;
    }
    // Any failure removes the partial file; the final name changes only through a successful
    // rename, so a file already there stays.
    if (result != 0) ::unlink(request.partialPath.c_str());
    return result;
}

// A run of the download engine: the settings Start read, the state the engine shares with
// its worker, and the worker itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.h"
#include "plat/window.h"

namespace dlengine {

struct BranchSettings {
    std::int32_t id = 0;
    std::string folder;  // host path
};

struct EngineSettings {
    std::string serverUrl;  // "http://host:port/path/" (ends in "/")
    std::u16string taskName;
    std::vector<BranchSettings> branches;
    std::string clientDir, gameRoot, backupDir;  // host paths
    long connectMs = 5000;
    long stallMs = 10000;
    std::uint64_t minSpeed = 1024;  // bytes a second, over speedWindowMs (0: no floor)
    long speedWindowMs = 30000;
    std::uint64_t checkListMaxBytes = 64ull << 20;
    int retries = 2;
    int transfers = 4;  // at once, each on a connection of the run's pool
    std::string proxy, proxyUser, proxyPassword;
};

// What the failed transfer was (DownloadFailureInfo).
struct FailureDetail {
    std::string url;
    std::string file;
    std::string host;
    std::string localPath;
    long httpStatus = 0;
    int systemError = 0;
    bool timedOut = false;
};

// The manifest's answers to the information provider.
struct ProviderData {
    std::int32_t checkFlags = 0, info5 = 0, info6 = 0, info11 = 0;
    std::u16string text1009, text1010, text1011, text1012;
};

// One callback for the UI thread.
struct EngineCallback {
    std::int32_t slot = 0;
    std::int32_t a = 0, b = 0, c = 0;
    std::u16string text;
    std::vector<std::uint8_t> record;  // empty: a null record
    bool hasFailure = false;
    FailureDetail failure;
    std::shared_ptr<const ProviderData> provider;  // slot 20
};

// The callbacks between the worker and the UI thread, first in first out, in a ring of
// records that are swapped, not copied: the worker swaps its next record in and gets an
// emptied one back, with the room its texts and records had, so that a run of many files
// allocates no callback of its own per file.
class CallbackQueue {
public:
    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    // Takes cb's content; cb gets back a used record (to be filled anew).
    void Push(EngineCallback& cb);
    // Swaps the first callback into cb (whose record is emptied and kept).
    void Pop(EngineCallback& cb);
    void Clear();

private:
    std::vector<EngineCallback> m_ring;
    std::size_t m_head = 0, m_count = 0;
};

// Clears what a record says, keeping the room its text and record had.
void Empty(EngineCallback& cb);

// Shared by the engine (UI thread) and its worker.
struct RunState {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> abort{false};  // the engine has gone or was unadvised: say nothing more
    plat::HWND window = 0;           // 0 once the engine has let go
    std::uint32_t wakeMessage = 0;
    CallbackQueue queue;
    bool ended = false;      // the run's last callback is queued
    bool continued = false;  // ContinueVersionDownload
    int answer = 0;          // 11 or 13 after OnQueryContinue
    bool declined = false;   // Command13 after the advised update was taken: stop, keep parts
    std::u16string status, result, versionList;

    // Queues a callback and wakes the UI thread; dropped once the engine let go. `callback`
    // is left holding a used record.
    void Post(EngineCallback& callback);
    void Post(EngineCallback&& callback) { Post(callback); }
    // Waits until pred() or abort; false on abort.
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return abort.load() || pred(); });
        return !abort.load();
    }
    void SetStatus(std::u16string_view text, std::u16string_view more = {});
};

// The worker's whole run.
void RunWorker(std::shared_ptr<RunState> state, EngineSettings settings);

}  // namespace dlengine

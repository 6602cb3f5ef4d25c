// A run of the download engine: the settings Start read, the state the engine shares with
// its worker, and the worker itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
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

// Shared by the engine (UI thread) and its worker.
struct RunState {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> abort{false};  // the engine has gone or was unadvised: say nothing more
    plat::HWND window = 0;           // 0 once the engine has let go
    std::uint32_t wakeMessage = 0;
    std::deque<EngineCallback> queue;
    bool ended = false;      // the run's last callback is queued
    bool continued = false;  // ContinueVersionDownload
    int answer = 0;          // 11 or 13 after OnQueryContinue
    bool declined = false;   // Command13 after the advised update was taken: stop, keep parts
    std::u16string status, result, versionList;

    // Queues a callback and wakes the UI thread; dropped once the engine let go.
    void Post(EngineCallback callback);
    // Waits until pred() or abort; false on abort.
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return abort.load() || pred(); });
        return !abort.load();
    }
    void SetStatus(const std::u16string& text);
};

// The worker's whole run.
void RunWorker(std::shared_ptr<RunState> state, EngineSettings settings);

}  // namespace dlengine

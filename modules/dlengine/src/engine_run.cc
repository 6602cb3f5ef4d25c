// The worker of a run: everything that touches the network or the disk. It talks to the
// engine only through RunState: callbacks go into its queue, commands come back through it.

#include "engine_run.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

#include "dlengine/control.h"
#include "fetch.h"
#include "http_transfer.h"
#include "local_files.h"
#include "plat/codepage.h"
#include "plat/message.h"
#include "plat/native.h"
#include "update/download_engine.h"

namespace dlengine {

// Resets a callback to blank, with slot 0, zero numbers, no failure and no provider. The text and
// record are cleared rather than replaced; for the vector this keeps its capacity, which is the
// room later callbacks built in m_cb reuse.
void Empty(EngineCallback& cb) {
    cb.slot = 0;
    cb.a = cb.b = cb.c = 0;
    cb.text.clear();
    cb.record.clear();
    cb.hasFailure = false;
    cb.provider.reset();
}

// Pushing swaps the callback into the ring instead of copying it. The caller gets back the slot's
// former contents, already emptied by Pop or Clear, so its storage is recycled.
void CallbackQueue::Push(EngineCallback& cb) {
    // Grows to max(16, 2 × size): an empty ring becomes 16 slots, and a full ring of 16 becomes
    // 32. The loop never runs while the ring is empty, so the modulo is only taken on a non-zero
    // size.
    if (m_count == m_ring.size()) {
        // Full: a larger ring, its callbacks in order from the start.
        std::vector<EngineCallback> ring(std::max<std::size_t>(16, 2 * m_ring.size()));
        for (std::size_t i = 0; i < m_count; ++i)
            std::swap(ring[i], m_ring[(m_head + i) % m_ring.size()]);
        // After the swap the queued callbacks sit at 0..m_count-1 in their old order, which is why
        // m_head restarts at 0.
        m_ring.swap(ring);
        m_head = 0;
    }
    // This is the first free slot after the tail. For example, with head 14, count 3 and size 16
    // it is slot (14 + 3) % 16 = 1.
    EngineCallback& slot = m_ring[(m_head + m_count) % m_ring.size()];
    std::swap(slot, cb);
    // The slot held an emptied callback, but Empty makes sure the caller always gets a blank one
    // back whatever the slot held.
    Empty(cb);
    ++m_count;
}

// Expects at least one queued callback. The caller receives the oldest one, and the ring slot
// takes the caller's old contents, emptied, for reuse.
void CallbackQueue::Pop(EngineCallback& cb) {
    std::swap(cb, m_ring[m_head]);
    Empty(m_ring[m_head]);
    m_head = (m_head + 1) % m_ring.size();
    --m_count;
}

// Empties every queued callback from the head onward, leaving the count at 0. The ring keeps its
// size and its slots keep their storage.
void CallbackQueue::Clear() {
    for (; m_count > 0; --m_count) {
        Empty(m_ring[m_head]);
        m_head = (m_head + 1) % m_ring.size();
    }
}

// While an abort is set or no window is known, the callback is dropped and the caller's object is
// left as it was. Only the push that makes an empty queue non-empty posts wakeMessage, so the
// callbacks that follow rely on that one pending wake.
void RunState::Post(EngineCallback& callback) {
    std::lock_guard<std::mutex> lock(mutex);
    if (abort.load() || window == 0) return;
    queue.Push(callback);
    if (queue.size() == 1) plat::PostMessage(window, wakeMessage, 0, 0);
}

// Replaces the status with text followed by more under the mutex; Emit copies this status into
// every progress record.
void RunState::SetStatus(std::u16string_view text, std::u16string_view more) {
    std::lock_guard<std::mutex> lock(mutex);
    status.assign(text);
    status.append(more);
}

namespace {

using Clock = std::chrono::steady_clock;

// Converts UTF-8 to UTF-16 in substitute mode, so malformed bytes are replaced rather than
// rejected.
std::u16string W(const std::string& utf8) {
    return plat::Utf8ToUtf16(utf8, plat::ConvertMode::kSubstitute).value();
}

// Copies at most N-1 characters and always ends with a terminator. For example, a 10-character
// text into char16_t[8] keeps 7 characters and sets field[7] = 0; the cut is silent.
template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    field[n] = 0;
}

// Turns "data/a.pak" into "data\\a.pak", the form that records and failure texts use.
std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// A file of the run: where it comes from and where it goes.
struct Job {
    // This is 0 for launcher files; FailJob then records no branch code.
    std::int32_t branchId = 0;
    // Points into m_manifest, so a Job must not outlive the Worker that parsed the manifest.
    const ManifestFile* file = nullptr;
    std::string url;
    std::string finalPath, partPath;  // host paths
    std::u16string shown;             // the path as records show it ("data\\a.pak")
    std::u16string base;              // its file name

    // With no '/' in the path, find_last_of gives npos, and npos + 1 wraps to 0, so base is the
    // whole path. For example, "data/a.pak" gives shown "data\\a.pak" and base "a.pak".
    void SetNames() {
        shown = W(Backslashed(file->path));
        base = W(file->path.substr(file->path.find_last_of('/') + 1));
    }
};

// Drives one run from start to finish on the calling thread. It fetches and parses the manifest,
// compares versions and digests, fetches the launcher or branch files into .part files, then
// renames them and writes the version files. Every outcome reaches the receiver as callbacks
// through RunState.
class Worker {
public:
    Worker(std::shared_ptr<RunState> state, EngineSettings settings)
        : m_st(std::move(state)), m_s(std::move(settings)) {}

    void Run();

private:
    // ---- callbacks ----
    // Callbacks are built in m_cb, whose room the queue hands back after each.
    void Post(std::int32_t slot, std::int32_t a = 0, std::int32_t b = 0, std::int32_t c = 0,
              std::u16string_view text = {}) {
        // Empty comes first because m_cb holds either a recycled slot from the queue or, if
        // RunState dropped the last callback, that callback itself.
        EngineCallback& cb = m_cb;
        Empty(cb);
        cb.slot = slot;
        cb.a = a;
        cb.b = b;
        cb.c = c;
        cb.text.assign(text);
        m_st->Post(cb);
    }
    // Builds a zero-filled UpdateInfo with one entry per configured branch, in settings order, up
    // to kUpdateInfoEntryCount entries. A branch missing from the manifest keeps a blank name, and
    // a branch with no recorded code gets errorCode 0. Its version comes from m_versions: the
    // local version until its version file is written, the manifest's after.
    std::vector<std::uint8_t> InfoRecord() const {
        std::vector<std::uint8_t> bytes(sizeof(UpdateInfo), 0);
        auto* info = reinterpret_cast<UpdateInfo*>(bytes.data());
        int n = 0;
        for (const BranchSettings& b : m_s.branches) {
            if (n >= kUpdateInfoEntryCount) break;
            UpdateInfoEntry& e = info->entries[n++];
            e.branchId = b.id;
            auto it = m_manifest.branches.find(b.id);
            if (it != m_manifest.branches.end()) Put(e.branchName, W(it->second.name));
            auto code = m_branchCodes.find(b.id);
            e.errorCode = code != m_branchCodes.end() ? code->second : 0;
            auto version = m_versions.find(b.id);
            if (version != m_versions.end()) Put(e.version, W(version->second));
        }
        info->count = n;
        return bytes;
    }
    // The run's transfers and their lanes end before its last callback: once the receiver
    // hears of the end, no thread of the run but this one is left (a host may exit then).
    void EndTransfers() { m_pool.reset(); }
    // The order matters. Transfers end first, then the result and ended flag are set, and only
    // then is the slot-1 callback with the text and info record posted.
    void Succeed(const std::u16string& text) {
        EndTransfers();
        SetResult(text);
        EngineCallback cb;
        cb.slot = 1;
        cb.text = text;
        cb.record = InfoRecord();
        m_st->Post(std::move(cb));
    }
    // Once downloading has started, a separate slot-7 callback goes out first. The result then
    // becomes "failed: " followed by the text, and the last callback (slot 2) carries the code,
    // the info record and the failure detail.
    void Fail(std::int32_t code, const FailureDetail& detail, const std::u16string& text) {
        EndTransfers();
        if (m_downloadStarted) Post(7);
        SetResult(u"failed: " + text);
        EngineCallback cb;
        cb.slot = 2;
        cb.a = code;
        cb.text = text;
        cb.record = InfoRecord();
        cb.hasFailure = true;
        cb.failure = detail;
        m_st->Post(std::move(cb));
    }
    // Written under the mutex, because the receiver reads result and ended from the same RunState.
    void SetResult(const std::u16string& text) {
        std::lock_guard<std::mutex> lock(m_st->mutex);
        m_st->result = text;
        m_st->ended = true;  // the result comes with the run's last callback
    }

    // ---- transfers ----
    FetchRequest Request(const std::string& url, const std::string& file, bool resume,
                         std::uint64_t maxBytes) const {
        // Builds a fresh request for one-off fetches (the manifest and the check list). Batch
        // transfers go through Fill on m_request instead.
        FetchRequest r;
        Fill(&r, url, file, resume, maxBytes);
        return r;
    }
    void Fill(FetchRequest* request, const std::string& url, const std::string& file, bool resume,
              std::uint64_t maxBytes) const {
        FetchRequest& r = *request;  // assigned field by field: its strings keep their room
        // maxBytes bounds the body. For jobs it is the declared file size, so a longer body stops
        // at that size and comes back with tooLarge set.
        r.maxBody = maxBytes;
        r.minSpeed = m_s.minSpeed;
        r.speedWindowMs = m_s.speedWindowMs;
        r.url = url;
        r.file = file;
        r.resume = resume;
        r.proxy = m_s.proxy;
        r.proxyUser = m_s.proxyUser;
        r.proxyPassword = m_s.proxyPassword;
        r.connectTimeoutMs = m_s.connectMs;
        r.stallTimeoutMs = m_s.stallMs;
    }
    std::string UrlOf(const std::string& relative) const {
        if (relative.compare(0, 7, "http://") == 0) return relative;
        return m_s.serverUrl + EncodeUrlPath(relative);
    }
    // Any kind not listed, including connection failures, maps to kEngineErrorConnection. Callers
    // pass only failing kinds.
    static std::int32_t CodeOf(FetchResult::Kind kind) {
        switch (kind) {
            case FetchResult::kHttp:
                return kEngineErrorHttpStatus;
            case FetchResult::kTimeout:
                return kEngineErrorTimeout;
            case FetchResult::kWrite:
                return kEngineErrorWrite;
            case FetchResult::kNoSpace:
                return kEngineErrorNoSpace;
            default:
                return kEngineErrorConnection;
        }
    }
    // This is the branch-level counterpart of CodeOf: write and space errors keep their own codes,
    // and every other kind counts as a fetch failure.
    static std::int32_t BranchCodeOf(FetchResult::Kind kind) {
        switch (kind) {
            case FetchResult::kWrite:
                return kBranchWrite;
            case FetchResult::kNoSpace:
                return kBranchNoSpace;
            default:
                return kBranchFetch;
        }
    }
    FailureDetail Detail(const std::string& url, const std::string& file, const std::string& local,
                         const FetchResult& r) const {
        // The host is taken from the URL, and timedOut is set only for kTimeout results. A
        // transfer-less failure passes an empty URL and a default result.
        FailureDetail d;
        d.url = url;
        d.file = file;
        d.host = HostPortOf(url);
        d.localPath = local;
        d.httpStatus = r.httpStatus;
        d.systemError = r.sysError;
        d.timedOut = r.kind == FetchResult::kTimeout;
        return d;
    }

    // What a batch of transfers came to.
    enum class Batch { kVerified, kFailed, kAborted, kDeclined };
    // Fetches every job into its partial file, m_s.transfers at once, each until it has its
    // size and digest (fetched again on a wrong digest), and leaves them there. The first
    // failure wins: the other transfers stop silently and that one is reported (kFailed).
    // `declinable`: Command13 after the advised question stops every transfer (kDeclined).
    Batch FetchBatch(const std::vector<Job>& jobs, bool declinable);
    // Starts (again) the transfer of jobs[index]; false with *failed set when it cannot.
    bool Launch(const std::vector<Job>& jobs, std::size_t index, bool resume, FetchResult* failed);
    // Reports jobs[index] as failed after stopping every other transfer.
    Batch FailJob(const Job& job, std::int32_t code, std::int32_t branchCode,
                  const FailureDetail& detail) {
        // Fail resets the pool next, so the active list no longer describes running transfers and
        // must not be read by a later Record.
        m_active.clear();
        if (job.branchId != 0) m_branchCodes[job.branchId] = branchCode;
        Fail(code, detail, W(Backslashed(job.file->path)));
        return Batch::kFailed;
    }

    // ---- progress records ----
    // One stream for the run: the file it names changes only when that file ends (the
    // receiver starts a file's speeds again on a new name), to the oldest transfer running.
    struct Active {
        // Holds an index into the jobs of the current batch and the time its transfer began, which
        // FileEnded uses for the duration.
        std::size_t index;
        Clock::time_point start;
    };
    // The first file of a batch, or the first after a period with none named, becomes the one
    // records name. The forced record shows the new file at once.
    void FileStarted(const Job& job, std::size_t index) {
        m_active.push_back(Active{index, Clock::now()});
        if (!m_named) Name(job);
        Record(true);
    }
    // The index must be in m_active, because the found iterator is dereferenced unchecked.
    void FileEnded(const std::vector<Job>& jobs, std::size_t index) {
        const auto it = std::find_if(m_active.begin(), m_active.end(),
                                     [&](const Active& a) { return a.index == index; });
        const Clock::time_point start = it->start;
        // The entry is erased before the size is added to m_doneBytes. That way Record does not
        // count the file twice, once through Have and once as done.
        m_active.erase(it);
        const Job& job = jobs[index];
        // A finished file counts by its declared size, which equals the verified size at this
        // point.
        m_doneBytes += job.file->size;
        Record(true);
        if (m_downloadStarted) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            // The duration in seconds is rounded to nearest: 1499 ms gives (1499 + 500) / 1000 =
            // 1, and 1500 ms gives 2.
            Post(18, static_cast<std::int32_t>((ms + 500) / 1000), 0, 0, job.base);
        }
        // The name passes on only when the named file ends, and it goes to the oldest transfer
        // still running. With none running, the next FileStarted names its own file.
        if (m_namedIndex == index) {
            m_named = false;
            if (!m_active.empty()) Name(jobs[m_active.front().index]);
        }
    }
    void Name(const Job& job) {
        m_named = true;
        // The job must be an element of the vector FetchBatch received, since its index comes from
        // pointer difference with m_batch.
        m_namedIndex = static_cast<std::size_t>(&job - m_batch);
        m_fileBranch = job.branchId;
        m_fileShown = &job.shown;
        // The status names the file only during the branch download, not during the launcher
        // batch.
        if (m_downloadStarted) m_st->SetStatus(u"downloading ", job.shown);
    }
    void Record(bool force) {
        const Clock::time_point now = Clock::now();
        // Progress is the declared size of finished files plus the bytes the pool reports for each
        // running transfer.
        std::uint64_t absolute = m_doneBytes;
        if (m_pool) {
            for (const Active& a : m_active) absolute += m_pool->Have(a.index);
        }
        // A sample each 10 ms at most: the speed takes the oldest of the last second only.
        if (m_samples.empty() || now - m_samples.back().first >= std::chrono::milliseconds(10))
            m_samples.emplace_back(now, absolute);
        // At least one sample is always kept, so front() below is valid even after a long gap.
        while (m_samples.size() > 1 &&
               now - m_samples.front().first > std::chrono::milliseconds(1000)) {
            m_samples.pop_front();
        }
        // Unforced records go out at most every 250 ms; file starts and ends force one.
        if (!force && now - m_lastRecord < std::chrono::milliseconds(250)) return;
        m_lastRecord = now;
        std::int64_t speed = 0;
        const auto& first = m_samples.front();
        const auto span =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - first.first).count();
        // Speed is measured against the oldest sample within the last second. For example,
        // 1,000,000 bytes 800 ms ago and 1,400,000 now give 400,000 × 1000 / 800 = 500,000
        // bytes/s. If the total fell, as when a partial file is deleted and fetched again, the
        // speed is 0.
        if (span > 0 && absolute > first.second) {
            speed = static_cast<std::int64_t>((absolute - first.second) * 1000 /
                                              static_cast<std::uint64_t>(span));
        }
        // This latches to 1 at the first byte counted and never goes back within the run.
        if (absolute > 0) m_started = 1;
        // Percent is capped at 100, and an empty total counts as 100. For example, 30 MiB of 120
        // MiB gives 25.
        Emit(kVersionPhaseDownload,
             m_totalBytes == 0 ? 100
                               : static_cast<std::int32_t>(
                                     std::min<std::uint64_t>(100, absolute * 100 / m_totalBytes)),
             speed, 0);
    }
    // Builds a zero-filled slot-5 record from the current file, branch and totals, then posts it
    // through m_cb.
    void Emit(std::int32_t phase, std::int32_t percent, std::int64_t speed,
              std::int32_t cancelState) {
        EngineCallback& cb = m_cb;
        Empty(cb);
        cb.slot = 5;
        cb.record.assign(sizeof(VersionUpdateInfo), 0);
        auto* r = reinterpret_cast<VersionUpdateInfo*>(cb.record.data());
        r->branchId = m_fileBranch;
        r->visible = 1;
        if (m_fileShown != nullptr) Put(r->file, *m_fileShown);
        // m_textBranch starts at -1, so the first record always fills the three texts. A branch
        // missing from either map gets empty texts.
        if (m_textBranch != m_fileBranch) {
            // The branch's texts, converted once for all its records.
            m_textBranch = m_fileBranch;
            auto local = m_localVersions.find(m_fileBranch);
            m_currentText = local != m_localVersions.end() ? W(local->second) : u"";
            auto b = m_manifest.branches.find(m_fileBranch);
            m_targetText = b != m_manifest.branches.end() ? W(b->second.version) : u"";
            m_branchText = b != m_manifest.branches.end() ? W(b->second.name) : u"";
        }
        Put(r->currentVersion, m_currentText);
        Put(r->targetVersion, m_targetText);
        Put(r->branchName, m_branchText);
        // Byte counts above the int32 maximum are clamped to it. requiredKiB rounds up, so 1025
        // bytes gives 2.
        r->totalBytes =
            static_cast<std::int32_t>(std::min<std::uint64_t>(m_totalBytes, 0x7FFFFFFF));
        r->requiredKiB = static_cast<std::int32_t>(
            std::min<std::uint64_t>((m_totalBytes + 1023) / 1024, 0x7FFFFFFF));
        r->speed = static_cast<std::int32_t>(std::min<std::int64_t>(speed, 0x7FFFFFFF));
        r->started = m_started;
        r->percent = percent;
        r->cancelState = cancelState;
        r->phase = phase;
        r->kind = m_manifest.kind;
        {
            // The status is read under the mutex because SetStatus can change it from this thread
            // between records.
            std::lock_guard<std::mutex> lock(m_st->mutex);
            Put(r->message, m_st->status);
        }
        m_st->Post(cb);
    }

    // The abort flag is atomic and read without the lock. The declined flag lives under the mutex
    // with the other commands.
    bool Aborted() const { return m_st->abort.load(); }
    bool Declined() const {
        std::lock_guard<std::mutex> lock(m_st->mutex);
        return m_st->declined;
    }

    std::shared_ptr<RunState> m_st;
    EngineSettings m_s;
    Manifest m_manifest;
    // Maps branch id to branch error code. Any entry after the version comparison means a branch
    // is missing from the server.
    std::map<std::int32_t, std::int32_t> m_branchCodes;
    std::map<std::int32_t, std::string> m_versions;       // after the run
    std::map<std::int32_t, std::string> m_localVersions;  // before it
    // Set just before the branch download. From then on, failures post slot 7, finished files post
    // slot 18, and naming updates the status.
    bool m_downloadStarted = false;
    std::unique_ptr<TransferPool> m_pool;
    // m_totalBytes is the sum of declared sizes of the batch being fetched. m_doneBytes is what
    // finished files of it add up to.
    std::uint64_t m_totalBytes = 0, m_doneBytes = 0;
    std::int32_t m_fileBranch = 0, m_started = 0;
    const std::u16string* m_fileShown = nullptr;  // the file records name (null: none)
    std::int32_t m_textBranch = -1;               // the branch of the three texts below
    std::u16string m_currentText, m_targetText, m_branchText;
    EngineCallback m_cb;           // the next callback, built in the room of an earlier one
    FetchRequest m_request;        // the next file's, likewise
    const Job* m_batch = nullptr;  // the jobs FetchBatch runs
    std::vector<Active> m_active;  // in start order
    bool m_named = false;          // records name m_batch[m_namedIndex]
    std::size_t m_namedIndex = 0;
    Clock::time_point m_lastRecord;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_samples;
};

// The job's index is the transfer's tag in the pool, and its declared size is the body bound.
// m_request is refilled rather than rebuilt.
bool Worker::Launch(const std::vector<Job>& jobs, std::size_t index, bool resume,
                    FetchResult* failed) {
    const Job& j = jobs[index];
    Fill(&m_request, j.url, j.partPath, resume, j.file->size);
    return m_pool->Start(index, m_request, failed);
}

Worker::Batch Worker::FetchBatch(const std::vector<Job>& jobs, bool declinable) {
    // Each job has its own counters. After one restart a second 416 counts as an ordinary failure,
    // and retries bounds the wrong-digest refetches.
    struct Tries {
        int attempts = 0;  // fetched again after a wrong digest
        int restarts = 0;  // fetched whole after the server refused the range
    };
    std::vector<Tries> tries(jobs.size());
    m_batch = jobs.data();
    m_named = false;
    m_active.clear();
    std::vector<std::pair<std::uint64_t, FetchResult>> done;
    // A folder whose creation fails leaves madeFolder empty, so the job that needed it fails below
    // with ENOTDIR reported as a write error.
    std::string madeFolder;  // the last folder made: files of one folder make it once
    // The loop runs until every job has been launched and no transfer is still active.
    for (std::size_t next = 0; next < jobs.size() || !m_active.empty();) {
        // Free pool capacity is filled in job order, so files start in the order of the jobs
        // vector.
        while (m_pool->Running() < m_pool->Capacity() && next < jobs.size()) {
            const std::size_t i = next++;
            const Job& j = jobs[i];
            FetchResult r;
            const std::size_t slash = j.partPath.find_last_of('/');
            const std::string_view folder = slash != std::string::npos
                                                ? std::string_view(j.partPath).substr(0, slash)
                                                : std::string_view();
            // A part path with no '/' needs no folder and skips creation entirely.
            if (!folder.empty() && folder != madeFolder) {
                madeFolder.assign(folder);
                if (!MakeFolders(madeFolder)) madeFolder.clear();
            }
            if (!folder.empty() && madeFolder.empty()) {
                r.kind = FetchResult::kWrite;
                r.sysError = ENOTDIR;
                return FailJob(j, kEngineErrorWrite, kBranchWrite,
                               Detail(j.url, j.file->path, j.partPath, r));
            }
            // The first launch resumes from whatever a .part file already holds, perhaps left by
            // an earlier run.
            if (!Launch(jobs, i, true, &r)) {
                return FailJob(j, CodeOf(r.kind), BranchCodeOf(r.kind),
                               Detail(j.url, j.file->path, j.partPath, r));
            }
            FileStarted(j, i);
        }
        done.clear();
        m_pool->Run(50, &done);
        // An abort ends the batch with no callback; Run then returns silently.
        if (Aborted()) {
            m_pool->StopAll();
            return Batch::kAborted;
        }
        if (declinable && Declined()) {
            m_pool->StopAll();
            m_active.clear();
            return Batch::kDeclined;
        }
        for (auto& [tag, r] : done) {
            const std::size_t i = static_cast<std::size_t>(tag);
            const Job& j = jobs[i];
            Tries& t = tries[i];
            bool again = false;
            // The partial file is deleted so the relaunch below, with resume false, starts from
            // byte zero. This happens only on the job's first 416.
            if (r.kind == FetchResult::kHttp && r.httpStatus == 416 && t.restarts == 0) {
                // The partial file is not a prefix the server knows: fetch it whole.
                ::unlink(j.partPath.c_str());
                ++t.restarts;
                again = true;
            } else if (r.kind != FetchResult::kOk) {
                return FailJob(j, CodeOf(r.kind), BranchCodeOf(r.kind),
                               Detail(j.url, j.file->path, j.partPath, r));
            } else if (!r.tooLarge && r.size == j.file->size && r.md5 == j.file->md5) {
                FileEnded(jobs, i);
                continue;
            } else {
                // More bytes than declared count as a wrong size: the transfer stopped at
                // the bound. Never kept: a later run must not resume from wrong bytes.
                ::unlink(j.partPath.c_str());
                // With retries set to 2, the first and second wrong results are fetched again and
                // the third fails the run with kEngineErrorDigest.
                if (++t.attempts > m_s.retries) {
                    return FailJob(j, kEngineErrorDigest, kBranchDigest,
                                   Detail(j.url, j.file->path, j.partPath, r));
                }
                again = true;
            }
            FetchResult failed;
            // A relaunch never resumes: after a restart or a wrong digest the partial file is
            // already gone.
            if (again && !Launch(jobs, i, false, &failed)) {
                return FailJob(j, CodeOf(failed.kind), BranchCodeOf(failed.kind),
                               Detail(j.url, j.file->path, j.partPath, failed));
            }
        }
        // This unforced record keeps the speed samples current between file events and is
        // throttled to every 250 ms.
        Record(false);
    }
    return Batch::kVerified;
}

// The steps run in order, and each failure posts its own last callback before returning. An abort,
// or WaitFor returning false, returns with no further callback.
void Worker::Run() {
    // This empty detail is used for failures that involve no transfer.
    FailureDetail none;
    // 1. The manifest.
    m_st->SetStatus(u"reading the manifest");
    const std::string manifestUrl = m_s.serverUrl + "manifest.ini";
    // The pool is created before the manifest fetch because Fetch runs through it; its capacity is
    // the configured number of parallel transfers.
    m_pool = std::make_unique<TransferPool>(m_s.transfers);
    FetchResult got =
        Fetch(*m_pool, Request(manifestUrl, "", false, kManifestMaxBytes), m_st->abort, nullptr);
    if (Aborted()) return;
    if (got.kind != FetchResult::kOk) {
        Fail(CodeOf(got.kind), Detail(manifestUrl, "manifest.ini", "", got), u"manifest.ini");
        return;
    }
    std::string why;
    // A body cut at the bound is rejected before parsing, with its own reason, and reported as an
    // invalid manifest.
    if (got.tooLarge)
        why = "the manifest is larger than " + std::to_string(kManifestMaxBytes) + " bytes";
    if (got.tooLarge || !ParseManifest(got.body, &m_manifest, &why, &m_st->abort)) {
        if (Aborted()) return;
        FailureDetail d = Detail(manifestUrl, "manifest.ini", "", got);
        m_st->SetStatus(u"the manifest is not valid: " + W(why));
        Fail(kEngineErrorManifest, d, u"manifest.ini");
        return;
    }
    // 2. The version configuration.
    {
        // The slot-20 callback carries the manifest format in a and a ProviderData. The check-list
        // and repair-tool URLs are made absolute only when set, while their digest texts are
        // always converted.
        auto data = std::make_shared<ProviderData>();
        data->checkFlags = m_manifest.checkFlags;
        data->info5 = m_manifest.info5;
        data->info6 = m_manifest.info6;
        data->info11 = m_manifest.info11;
        if (!m_manifest.checkList.empty()) data->text1009 = W(UrlOf(m_manifest.checkList));
        data->text1010 = W(m_manifest.checkListMd5);
        if (!m_manifest.repairTool.empty()) data->text1011 = W(UrlOf(m_manifest.repairTool));
        data->text1012 = W(m_manifest.repairToolMd5);
        EngineCallback cb;
        cb.slot = 20;
        cb.a = m_manifest.format;
        cb.provider = std::move(data);
        m_st->Post(std::move(cb));
    }
    // 3. What is out of date.
    std::vector<Job> jobs;
    // stale lists branches whose local version differs from the manifest's. Files are compared
    // only for those branches, and only files lacking the declared size or MD5 become jobs.
    std::vector<std::int32_t> stale;
    std::u16string versionList;
    for (const BranchSettings& b : m_s.branches) {
        auto it = m_manifest.branches.find(b.id);
        // A missing branch is recorded and the loop goes on, so every missing branch gets
        // kBranchNotOnServer before the failure at the check below.
        if (it == m_manifest.branches.end()) {
            m_branchCodes[b.id] = kBranchNotOnServer;
            continue;
        }
        const std::string local = ReadLocalVersion(b.folder + "/mmog_data.xml");
        m_localVersions[b.id] = local;
        // m_versions starts as the local version, so info records report the old version for any
        // branch not installed in this run.
        m_versions[b.id] = local;
        // Each branch adds an entry such as "3:1.0->1.1;" for branch 3.
        versionList += W(std::to_string(b.id) + ":" + local + "->" + it->second.version + ";");
        if (local == it->second.version) continue;
        stale.push_back(b.id);
        for (const ManifestFile& f : it->second.files) {
            Job job;
            job.branchId = b.id;
            job.file = &f;
            job.finalPath = b.folder + "/" + f.path;
            job.partPath = job.finalPath + ".part";
            job.url = UrlOf("branch" + std::to_string(b.id) + "/" + f.path);
            std::string digest;
            if (SizeOfFile(job.finalPath) == static_cast<std::int64_t>(f.size) &&
                Md5OfFile(job.finalPath, &digest) && digest == f.md5) {
                continue;
            }
            job.SetNames();
            jobs.push_back(job);
        }
        if (Aborted()) return;
    }
    {
        std::lock_guard<std::mutex> lock(m_st->mutex);
        m_st->versionList = versionList;
    }
    // The only code set by this point is kBranchNotOnServer, so any entry means a configured
    // branch is absent.
    if (!m_branchCodes.empty()) {
        m_st->SetStatus(u"a branch is not on the server");
        Fail(kEngineErrorBranch, none, u"");
        return;
    }
    std::vector<Job> launcher;
    for (const ManifestFile& f : m_manifest.launcher) {
        std::string digest;
        // Launcher files are checked in the client folder but fetched into the backup folder, with
        // branchId left at 0.
        const std::string local = m_s.clientDir + "/" + f.path;
        if (SizeOfFile(local) == static_cast<std::int64_t>(f.size) && Md5OfFile(local, &digest) &&
            digest == f.md5) {
            continue;
        }
        Job job;
        job.file = &f;
        job.finalPath = m_s.backupDir + "/" + f.path;
        job.partPath = job.finalPath + ".part";
        job.url = UrlOf("launcher/" + f.path);
        job.SetNames();
        launcher.push_back(job);
    }
    // With nothing stale and no launcher file to fetch, the run reports slot 3 and succeeds with
    // an empty text.
    if (stale.empty() && launcher.empty()) {
        m_st->SetStatus(u"up to date");
        Post(3);
        Succeed(u"");
        return;
    }
    Post(4);
    // 4. The client's own files go to the backup folder, verified, and the client restarts.
    if (!launcher.empty()) {
        m_st->SetStatus(u"fetching the launcher's files");
        for (const Job& j : launcher) m_totalBytes += j.file->size;
        // Any other outcome has already been reported by FetchBatch, or was an abort. Declining
        // cannot happen here, because declinable is false.
        if (FetchBatch(launcher, false) != Batch::kVerified) return;
        // Nothing moves in before its bytes are on disk.
        if (const int error = SyncFileSystems({m_s.backupDir})) {
            FetchResult r;
            r.sysError = error;
            const Job& j = launcher.front();
            Fail(error == ENOSPC ? kEngineErrorNoSpace : kEngineErrorWrite,
                 Detail(j.url, j.file->path, j.partPath, r), W(Backslashed(j.file->path)));
            return;
        }
        // Renames happen one by one. When one fails, the files renamed before it stay in the
        // backup folder.
        for (const Job& j : launcher) {
            if (plat::native::RenameKeepingMode(j.partPath.c_str(), j.finalPath.c_str()) != 0) {
                FetchResult r;
                r.sysError = errno;
                Fail(kEngineErrorRename, Detail(j.url, j.file->path, j.finalPath, r),
                     W(Backslashed(j.file->path)));
                return;
            }
        }
        SetResult(W(std::to_string(launcher.size()) + " launcher files in the backup folder"));
        Post(12);
        return;
    }
    // 5. The pre-download text, the check list, the pause.
    if (!m_manifest.preDownload.empty()) Post(8, 0, 0, 0, W(m_manifest.preDownload));
    if (!m_manifest.checkList.empty()) {
        const std::string url = UrlOf(m_manifest.checkList);
        std::string name = url.substr(url.find_last_of('/') + 1);
        FailureDetail d;
        std::int32_t code = kEngineErrorManifest;
        // The name is the URL's last segment. If it is not a safe relative path, or the digest
        // text is not MD5 text, the code stays kEngineErrorManifest with an empty detail and the
        // run fails.
        if (IsSafeRelativePath(name) && IsMd5Text(m_manifest.checkListMd5)) {
            m_st->SetStatus(u"fetching the check list");
            const std::string final = m_s.gameRoot + "/" + name;
            // The list's size is not in the manifest: a bound of its own, then its digest.
            FetchResult r =
                Fetch(*m_pool, Request(url, final + ".part", false, m_s.checkListMaxBytes),
                      m_st->abort, nullptr);
            if (Aborted()) return;
            if (r.kind != FetchResult::kOk) {
                d = Detail(url, name, final + ".part", r);
                code = CodeOf(r.kind);
            } else if (r.tooLarge || r.md5 != m_manifest.checkListMd5) {
                ::unlink((final + ".part").c_str());
                d = Detail(url, name, final + ".part", r);
                code = kEngineErrorDigest;
            } else if ((r.sysError = SyncFile(final + ".part")) != 0) {
                d = Detail(url, name, final + ".part", r);
                code = r.sysError == ENOSPC ? kEngineErrorNoSpace : kEngineErrorWrite;
            } else if (plat::native::RenameKeepingMode((final + ".part").c_str(), final.c_str()) !=
                       0) {
                r.sysError = errno;
                d = Detail(url, name, final, r);
                code = kEngineErrorRename;
            } else {
                code = 0;
            }
        }
        if (code != 0) {
            Fail(code, d, W(name));
            return;
        }
    }
    m_st->SetStatus(u"waiting for the version check");
    Post(10, 0);
    // The run blocks until continued is set, and nothing is fetched before that.
    if (!m_st->WaitFor([this] { return m_st->continued; })) return;
    // 6. An advised update asks first.
    if (m_manifest.kind == 2 || m_manifest.kind == 9) {
        m_st->SetStatus(u"waiting for the player");
        Post(9);
        if (!m_st->WaitFor([this] { return m_st->answer != 0; })) return;
        bool skip = false;
        {
            std::lock_guard<std::mutex> lock(m_st->mutex);
            // Only answer 13 declines; any other non-zero answer goes on to the download.
            skip = m_st->answer == 13;
        }
        if (skip) {
            m_st->SetStatus(u"the advised update was declined");
            Succeed(u"the advised update was declined");
            return;
        }
    }
    // 7. The files.
    for (std::int32_t id : stale) {
        const auto b = std::find_if(m_s.branches.begin(), m_s.branches.end(),
                                    [&](const BranchSettings& s) { return s.id == id; });
        // Every stale branch's folder is made before any transfer starts. A failure is charged to
        // that branch and reported with the folder as the local path.
        if (!MakeFolders(b->folder)) {
            FetchResult r;
            r.sysError = errno;
            m_branchCodes[id] = kBranchFolder;
            Fail(kEngineErrorWrite, Detail("", "", b->folder, r), W(b->folder));
            return;
        }
    }
    m_downloadStarted = true;
    m_st->SetStatus(u"downloading");
    Post(6);
    // The total now counts only branch files, so percent runs from 0 to 100 over this batch alone.
    for (const Job& j : jobs) m_totalBytes += j.file->size;
    // The player can decline while files arrive only for the same manifest kinds that were asked
    // first.
    switch (FetchBatch(jobs, m_manifest.kind == 2 || m_manifest.kind == 9)) {
        case Batch::kVerified:
            break;
        case Batch::kDeclined:
            // The player turned the advised update down while it came: what arrived stays
            // in its partial files for the next run.
            m_st->SetStatus(u"the advised update was declined");
            Post(7);
            Succeed(u"the advised update was declined");
            return;
        default:
            return;
    }
    // Every transfer has ended here, so the pool is released before installing.
    m_pool.reset();
    // Nothing moves in before its bytes are on disk: one flush for the whole phase.
    {
        std::vector<std::string> folders;
        for (std::int32_t id : stale) {
            folders.push_back(std::find_if(m_s.branches.begin(), m_s.branches.end(),
                                           [&](const BranchSettings& s) { return s.id == id; })
                                  ->folder);
        }
        // All stale branch folders are flushed in one call. An error is charged to the first job's
        // branch and file.
        if (const int error = SyncFileSystems(folders)) {
            FetchResult r;
            r.sysError = error;
            const Job& j = jobs.front();
            m_branchCodes[j.branchId] = error == ENOSPC ? kBranchNoSpace : kBranchWrite;
            Fail(error == ENOSPC ? kEngineErrorNoSpace : kEngineErrorWrite,
                 Detail(j.url, j.file->path, j.partPath, r), W(Backslashed(j.file->path)));
            return;
        }
    }
    // 8. Phase 2: the verified files move in, then the version files.
    m_st->SetStatus(u"installing");
    // Install records precede each rename, with percent i × 100 / count: 4 files give 0, 25, 50
    // and 75, and 100 follows the version files.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job& j = jobs[i];
        m_fileBranch = j.branchId;
        m_fileShown = &j.shown;
        Emit(kVersionPhaseInstall, static_cast<std::int32_t>(i * 100 / jobs.size()), 0, 1000);
        if (plat::native::RenameKeepingMode(j.partPath.c_str(), j.finalPath.c_str()) != 0) {
            FetchResult r;
            r.sysError = errno;
            m_branchCodes[j.branchId] = kBranchWrite;
            Fail(kEngineErrorRename, Detail(j.url, j.file->path, j.finalPath, r),
                 W(Backslashed(j.file->path)));
            return;
        }
        // Files renamed before an abort stay in place. The version files are written only after
        // every file has moved, so the next run still sees the branch as stale and skips files
        // whose digest already matches.
        if (Aborted()) return;
    }
    for (std::int32_t id : stale) {
        const ManifestBranch& b = m_manifest.branches.at(id);
        const auto folder = std::find_if(m_s.branches.begin(), m_s.branches.end(),
                                         [&](const BranchSettings& s) { return s.id == id; });
        const std::string file = folder->folder + "/mmog_data.xml";
        // A branch with no demo text writes its version in both places of mmog_data.xml.
        if (!MakeFolders(folder->folder) ||
            WriteVersionFile(file, b.version, b.demo.empty() ? b.version : b.demo) != 0) {
            FetchResult r;
            r.sysError = errno;
            m_branchCodes[id] = kBranchVersionFile;
            Fail(kEngineErrorWrite, Detail("", "mmog_data.xml", file, r), u"mmog_data.xml");
            return;
        }
        // The info record in the final callback reports the installed version from here on.
        m_versions[id] = b.version;
    }
    // With no file named, the final install record shows no file.
    m_fileShown = nullptr;
    Emit(kVersionPhaseInstall, 100, 0, 1000);
    m_st->SetStatus(u"updated");
    Post(7);
    // The success text counts the branch files and their bytes, for example "12 files, 3456
    // bytes".
    Succeed(W(std::to_string(jobs.size()) + " files, " + std::to_string(m_totalBytes) + " bytes"));
}

}  // namespace

// The run happens on the calling thread: RunWorker returns only after the run's last callback was
// posted, or after an abort or a failed wait ended it silently.
void RunWorker(std::shared_ptr<RunState> state, EngineSettings settings) {
    Worker worker(std::move(state), std::move(settings));
    worker.Run();
}

}  // namespace dlengine

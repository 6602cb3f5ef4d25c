// The download manager (148), its parameter object (140), the module's registry of live
// components and observations, and the control interface.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/control.h"
#include "download_module.h"
#include "framework/component_impl.h"
#include "framework/download_manager.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "framework/observation_log.h"
#include "framework/wake_window.h"
#include "http_transfer.h"
#include "plat/codepage.h"
#include "plat/ids.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/path.h"
#include "plat/window.h"

namespace {

// Private message that wakes a manager's window, so Dispatch runs on the thread that created the
// manager.
constexpr std::uint32_t kWakeMessage = plat::WM_APP + 0x148;
constexpr char16_t kPartialSuffix[] = u".part";

// Each character is copied out with memcpy, so the record need not be aligned for char16_t.
// Reading stops at the first NUL or after count characters, so a field without a terminator gives
// exactly count characters.
std::u16string FieldText(const void* record, std::size_t offset, int count) {
    std::u16string text;
    const unsigned char* p = static_cast<const unsigned char*>(record) + offset;
    for (int i = 0; i < count; ++i) {
        char16_t c;
        std::memcpy(&c, p + static_cast<std::size_t>(i) * 2, 2);
        if (c == u'\0') break;
        text.push_back(c);
    }
    return text;
}

void PutText(void* record, std::size_t offset, int count, const std::u16string& text) {
    // Text that cannot fit with its terminator is not written at all, leaving the field as it was;
    // for example, 260 characters into a 260-slot field are dropped.
    if (text.size() >= static_cast<std::size_t>(count)) return;
    std::memcpy(static_cast<unsigned char*>(record) + offset, text.c_str(),
                (text.size() + 1) * sizeof(char16_t));
}

// The bounds of every transfer, from "config\download.ini" of the client directory (each
// key may be left out; control.h lists them).
void ReadTransferBounds(HttpTransferRequest* request) {
    const std::u16string ini = plat::GetExecutableDirectory() + u"\\config\\download.ini";
    // Each key is read as an integer with a default and clamped into its range, so a missing or
    // out-of-range value still gives a usable bound.
    auto bounded = [&](const char16_t* key, std::int32_t def, std::int32_t low, std::int32_t high) {
        return std::clamp(static_cast<std::int32_t>(plat::GetPrivateProfileInt(
                              u"limits", key, def, ini.c_str())),
                          low, high);
    };
    // maxkib is in KiB: the default 262144 gives 256 MiB, and the upper clamp of 1<<30 KiB keeps
    // the product at most 1 TiB.
    request->maxBytes = static_cast<std::uint64_t>(bounded(u"maxkib", 262144, 1, 1 << 30)) * 1024;
    request->minSpeed = static_cast<std::uint64_t>(bounded(u"minspeed", 1024, 0, 1 << 30));
    // The window is held between 100 ms and one hour.
    request->speedWindowMs = bounded(u"speedwindowms", 30000, 100, 3600000);
}

bool IsPlainName(const std::u16string& name) {
    // Refuses names of 255 characters or more, "." and "..", names of spaces only, and any
    // separator, colon or control character. What passes can only name a file directly inside the
    // folder.
    if (name.empty() || name.size() >= 255 || name == u"." || name == u"..") return false;
    bool blank = true;
    for (char16_t c : name) {
        if (c == u'\\' || c == u'/' || c == u':' || c < 0x20 || c == 0x7F) return false;
        if (c != u' ') blank = false;
    }
    return !blank;
}

// ---- the module's registry ---------------------------------------------------------------

class CDownloadManager;
class CDownloadParams;

class CRegistry {
public:
    // The registry is built once in static storage and never destroyed, so components that are
    // released late can still reach it.
    static CRegistry& Instance() {
        alignas(CRegistry) static unsigned char storage[sizeof(CRegistry)];
        static CRegistry* const instance = new (storage) CRegistry();
        return *instance;
    }

    // The observation is zeroed first, so unused text slots read as zero. The text is cut to
    // capacity minus one characters, which keeps a terminator.
    void Record(DownloadEvent event, ComponentId id, const void* component, std::int32_t taskId,
                std::int32_t result, std::int64_t a, std::int64_t b, const std::u16string& text) {
        DownloadObservation o;
        std::memset(&o, 0, sizeof(o));
        o.event = event;
        o.componentId = id;
        o.taskId = taskId;
        o.result = result;
        o.threadId = plat::GetCurrentThreadId();
        o.a = a;
        o.b = b;
        o.component = reinterpret_cast<std::uintptr_t>(component);
        for (std::size_t i = 0; i < text.size() && i + 1 < kDownloadTextCapacity; ++i) {
            o.text[i] = text[i];
        }
        m_log.Push(o);
    }
    std::int32_t Count() { return m_log.Count(); }
    std::int32_t Get(std::int32_t index, DownloadObservation* out) { return m_log.Get(index, out); }
    void Clear() { m_log.Clear(); }
    // Used at module shutdown: the log is freed and GetLast answers 0 again, while m_last's buffer
    // itself is kept.
    void FreeAll() {
        m_log.Free();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hasLast = false;
    }

    // Each call uses up one failure set by FailStarts. For example, after FailStarts(2) the next
    // two starts that pass every other check are refused, and the third works.
    bool TakeStartFailure() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failStarts <= 0) return false;
        --m_failStarts;
        return true;
    }
    void SetFailStarts(std::int32_t times) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A negative count ends the failing, just as 0 does.
        m_failStarts = times > 0 ? times : 0;
    }
    void SetLast(const DownloadParamRecord& record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The buffer is allocated once and reused by later calls.
        if (!m_last) m_last = std::make_unique<DownloadParamRecord>();
        *m_last = record;
        m_hasLast = true;
    }
    std::int32_t GetLast(DownloadParamRecord* out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (out == nullptr || !m_hasLast) return 0;
        *out = *m_last;
        return 1;
    }

    void AddManager(CDownloadManager* m) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_managers.insert(m);
    }
    void RemoveManager(CDownloadManager* m) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_managers.erase(m);
    }
    void AddParams(CDownloadParams* p) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_params.insert(p);
    }
    void RemoveParams(CDownloadParams* p) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_params.erase(p);
    }
    // Checks by address only, so a pointer from another module or a released parameter object is
    // refused before it is cast and read.
    bool IsParams(const void* p) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_params.count(static_cast<CDownloadParams*>(const_cast<void*>(p))) != 0;
    }
    std::int32_t LiveCount(ComponentId id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (id == CID_DOWNLOAD_MANAGER) return static_cast<std::int32_t>(m_managers.size());
        if (id == CID_DOWNLOAD_PARAM) return static_cast<std::int32_t>(m_params.size());
        return 0;
    }
    // Runs f on every live manager under the registry lock.
    template <class F>
    void ForEachManager(F f) {
        // The lock is held across f, so f must not call registry methods that take it again.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CDownloadManager* m : m_managers) f(m);
    }

private:
    CRegistry() = default;
    std::mutex m_mutex;
    TObservationLog<DownloadObservation> m_log{static_cast<std::size_t>(kDownloadLogCapacity)};
    std::int32_t m_failStarts = 0;
    std::unique_ptr<DownloadParamRecord> m_last;
    bool m_hasLast = false;
    std::set<CDownloadManager*> m_managers;
    std::set<CDownloadParams*> m_params;
};

// ---- the parameter object ----------------------------------------------------------------

class CDownloadParams final : public TComponentImpl<IDownloadParams, CID_DOWNLOAD_PARAM> {
public:
    // Registered before its creation is logged, so GetLiveCount already counts it when the
    // observation appears.
    CDownloadParams() {
        CRegistry::Instance().AddParams(this);
        CRegistry::Instance().Record(kDownloadCreated, CID_DOWNLOAD_PARAM, this, 0, 1, 0, 0, u"");
    }
    // Uninitialize's live flag makes this second call do nothing after an earlier release.
    ~CDownloadParams() override { CDownloadParams::Uninitialize(); }

    std::int32_t SetParameters(const DownloadParamRecord* record) override {
        VABEL_GUARDED_CALL(0);
        if (record == nullptr) return 0;
        if (!m_record) m_record = std::make_unique<DownloadParamRecord>();
        // The whole record is copied raw, so the caller may reuse or free its own right after the
        // call.
        std::memcpy(m_record.get(), record, sizeof(DownloadParamRecord));
        // The latest SetParameters of any object becomes what GetLastParameters returns.
        CRegistry::Instance().SetLast(*m_record);
        CRegistry::Instance().Record(
            kDownloadSetParameters, CID_DOWNLOAD_PARAM, this, 0, 1, 0, 0,
            FieldText(m_record.get(), offsetof(DownloadParamRecord, serverPath), 4096));
        return 1;
    }
    std::int32_t SelectFile(const char16_t* fileName) override {
        VABEL_GUARDED_CALL(0);
        // A failed selection also clears the earlier one, so the path getters then answer 0.
        m_selected.clear();
        if (fileName == nullptr || !m_record || Folder().empty()) return 0;
        const std::u16string name(fileName);
        if (!IsPlainName(name)) return 0;
        m_selected = name;
        return 1;
    }
    void ParamsSlot10() override {}
    void ParamsSlot11() override {}
    void ParamsSlot12() override {}
    void ParamsSlot13() override {}
    void ParamsSlot14() override {}
    void ParamsSlot15() override {}
    void ParamsSlot16() override {}
    void ParamsSlot17() override {}
    // For example, folder "C:\dl" and name "a.pak" give "C:\dl\a.pak", which needs a buffer of at
    // least 12 characters.
    std::int32_t GetLocalPath(char16_t* buffer, std::int32_t count) override {
        VABEL_GUARDED_CALL(0);
        return Give(Folder() + u"\\" + m_selected, buffer, count);
    }
    void ParamsSlot19() override {}
    std::int32_t GetPartialPath(char16_t* buffer, std::int32_t count) override {
        VABEL_GUARDED_CALL(0);
        return Give(Folder() + u"\\" + m_selected + kPartialSuffix, buffer, count);
    }
    std::int32_t Uninitialize() override {
        if (m_bLive) {
            m_bLive = false;
            CRegistry::Instance().RemoveParams(this);
            CRegistry::Instance().Record(kDownloadReleased, CID_DOWNLOAD_PARAM, this, 0, 1, 0, 0,
                                         u"");
        }
        return 0;
    }

    // The kept record, or null.
    const DownloadParamRecord* Record() const { return m_record.get(); }

private:
    std::u16string Folder() const {
        return m_record ? FieldText(m_record.get(), offsetof(DownloadParamRecord, saveFolder), 260)
                        : std::u16string();
    }
    std::int32_t Give(const std::u16string& text, char16_t* buffer, std::int32_t count) {
        // Answers 0 and leaves the buffer untouched when nothing is selected, or when the text and
        // its terminator do not fit in count characters.
        if (m_selected.empty() || buffer == nullptr || count < 1 ||
            text.size() >= static_cast<std::size_t>(count)) {
            return 0;
        }
        std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return 1;
    }

    std::unique_ptr<DownloadParamRecord> m_record;
    std::u16string m_selected;
    bool m_bLive = true;
};

// ---- the manager -------------------------------------------------------------------------

using EventWindows = TWakeWindowClass<CDownloadManager, kWakeMessage>;
// One window class for all managers; each manager makes its own window of it in its constructor.
constinit EventWindows g_eventWindows{"KdrmDownloadManagerEvents"};

// What a task's thread or the control hands to the manager's thread: total and done matter only
// for progress, code only for errors.
struct TaskEvent {
    enum Kind { kProgress, kSuccess, kError } kind;
    std::int32_t taskId;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::int32_t code = 0;
};

// A running task: its files, its parameters and the thread that fetches them.
struct Task {
    std::int32_t id = 0;
    std::unique_ptr<DownloadTaskRecord> record;
    std::unique_ptr<DownloadParamRecord> params;
    // cancel is set by StopTask or InjectError and polled by the transfer's callbacks. finished is
    // set by the thread at its end, and by StopTask after the join.
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

class CDownloadManager final
    : public TEventSource<IDownloadManager, IDownloadTaskSink, CID_DOWNLOAD_MANAGER> {
public:
    CDownloadManager() {
        // A manager whose window could not be made is still created, logged with result 0, but
        // every start it is given is refused.
        m_hWindow = g_eventWindows.Create(this);
        CRegistry::Instance().AddManager(this);
        CRegistry::Instance().Record(kDownloadCreated, CID_DOWNLOAD_MANAGER, Self(), 0,
                                     m_hWindow != 0 ? 1 : 0, 0, 0, u"");
    }
    ~CDownloadManager() override { CDownloadManager::Uninitialize(); }

    std::int32_t StartDownload(const char16_t* task, const char16_t* fileName, std::int32_t,
                               std::int32_t, std::int32_t type, std::int32_t) override {
        VABEL_GUARDED_CALL(0);
        // Builds a one-file task record from the arguments; every other field stays zero.
        auto record = std::make_unique<DownloadTaskRecord>();
        std::memset(record.get(), 0, sizeof(DownloadTaskRecord));
        const std::u16string taskName = task != nullptr ? task : u"";
        const std::u16string file = fileName != nullptr ? fileName : u"";
        record->fileCount = 1;
        // The first id entry becomes -1 and the first type entry the caller's type, each written
        // with memcpy at its byte offset.
        std::int32_t value = -1;
        std::memcpy(reinterpret_cast<unsigned char*>(record.get()) + offsetof(DownloadTaskRecord, ids),
                    &value, 4);
        std::memcpy(reinterpret_cast<unsigned char*>(record.get()) +
                        offsetof(DownloadTaskRecord, types),
                    &type, 4);
        PutText(record.get(), offsetof(DownloadTaskRecord, taskNames), kDownloadNameCount, taskName);
        PutText(record.get(), offsetof(DownloadTaskRecord, fileNames), kDownloadNameCount, file);
        // Returns the new task id, or 0 when the start is refused.
        return Start(taskName, std::move(record));
    }

    std::int32_t StartTaskList(const DownloadTaskRecord* list, std::int32_t,
                               std::int32_t) override {
        VABEL_GUARDED_CALL(0);
        if (list == nullptr) return 0;
        auto record = std::make_unique<DownloadTaskRecord>();
        // The caller's list is copied whole, so it may go right after the call; its first task
        // name selects the parameters.
        std::memcpy(record.get(), list, sizeof(DownloadTaskRecord));
        const std::u16string taskName =
            FieldText(record.get(), offsetof(DownloadTaskRecord, taskNames), kDownloadNameCount);
        return Start(taskName, std::move(record));
    }

    void ManagerSlot10() override {}
    void ManagerSlot11() override {}

    std::int32_t SetTaskParameters(const char16_t* task, IDownloadParams* params) override {
        VABEL_GUARDED_CALL(0);
        std::int32_t result = 0;
        // Only a parameter object of this module can be read.
        if (task != nullptr && params != nullptr && CRegistry::Instance().IsParams(params)) {
            // This cast is valid only because IsParams found the pointer among this module's live
            // parameter objects.
            const DownloadParamRecord* record = static_cast<CDownloadParams*>(params)->Record();
            if (record != nullptr) {
                auto copy = std::make_unique<DownloadParamRecord>();
                std::memcpy(copy.get(), record, sizeof(DownloadParamRecord));
                // A later call for the same task name replaces its parameters. Tasks already
                // started are unaffected, since their requests were built at their start.
                m_taskParams[task] = std::move(copy);
                result = 1;
            }
        }
        // Logged with result 0 too, so refused calls also show.
        CRegistry::Instance().Record(kDownloadSetTask, CID_DOWNLOAD_MANAGER, Self(), 0, result, 0,
                                     0, task != nullptr ? task : u"");
        return result;
    }

    void ManagerSlot13() override {}
    void ManagerSlot14() override {}
    void ManagerSlot15() override {}
    void ManagerSlot16() override {}
    void ManagerSlot17() override {}

    std::int32_t CancelTask(std::int32_t taskId) override {
        VABEL_GUARDED_CALL(0);
        std::int32_t result = 0;
        // The task leaves the map under the lock before its thread is joined, so the control and
        // Dispatch can no longer find it while StopTask waits.
        std::unique_ptr<Task> task;
        {
            std::lock_guard<std::mutex> lock(m_tasksMutex);
            auto it = m_tasks.find(taskId);
            if (it != m_tasks.end()) {
                task = std::move(it->second);
                m_tasks.erase(it);
            }
        }
        if (task) {
            // Answers 1 only while the thread still ran. A task whose thread had ended but whose
            // end was not yet dispatched gives 0; its queued events are dropped, so no success or
            // error follows.
            result = task->finished.load() ? 0 : 1;
            StopTask(*task);
            DropEvents(taskId);
        }
        CRegistry::Instance().Record(kDownloadCancel, CID_DOWNLOAD_MANAGER, Self(), taskId, result,
                                     0, 0, u"");
        return result;
    }

    std::int32_t Uninitialize() override {
        // Runs once; the destructor's second call returns here.
        if (!m_bLive) return 0;
        m_bLive = false;
        // Leaving the registry first keeps the control's InjectError and InjectProgress from
        // reaching a manager being torn down, since both go through the registry lock.
        CRegistry::Instance().RemoveManager(this);
        std::map<std::int32_t, std::unique_ptr<Task>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_tasksMutex);
            tasks.swap(m_tasks);
        }
        // Every task is cancelled and joined, so a release blocks until each running transfer
        // notices its cancel flag.
        for (auto& [id, task] : tasks) StopTask(*task);
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Events are dropped only after the joins, when no task thread can queue more.
            m_queue.clear();
        }
        m_taskParams.clear();
        EventWindows::Destroy(&m_hWindow);
        CRegistry::Instance().Record(kDownloadReleased, CID_DOWNLOAD_MANAGER, Self(), 0, 1, 0, 0,
                                     u"");
        return 0;
    }

    // ---- from other threads (transfers, the control) --------------------------------------

    // Queues an event and wakes the manager's thread. A progress replaces a pending progress
    // of the same task. Called with the registry lock or from a task's thread.
    void Queue(const TaskEvent& event) {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // At most one progress per task waits in the queue: a newer one overwrites the pending
            // one in its place, so the newest figures win without moving ahead of other events.
            if (event.kind == TaskEvent::kProgress) {
                for (TaskEvent& pending : m_queue) {
                    if (pending.kind == TaskEvent::kProgress && pending.taskId == event.taskId) {
                        pending = event;
                        return;
                    }
                }
            }
            m_queue.push_back(event);
        }
        // The wake is sent after the queue lock is released.
        if (m_hWindow != 0) EventWindows::Wake(m_hWindow);
    }

    // The control's injected error: the transfer stops and reports nothing itself.
    std::int32_t InjectError(std::int32_t taskId, std::int32_t code) {
        // Holding m_tasksMutex while queueing keeps the task from being cancelled or reaped
        // between the check and the Queue.
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        auto it = m_tasks.find(taskId);
        if (it == m_tasks.end() || it->second->finished.load()) return 0;
        // With cancel set, the thread stops without queueing an end of its own, so this injected
        // error is the task's end.
        it->second->cancel.store(true);
        Queue(TaskEvent{TaskEvent::kError, taskId, 0, 0, code});
        return 1;
    }
    // A task counts only while its thread has not finished, even if its end is still queued.
    std::int32_t HasTask(std::int32_t taskId) {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        auto it = m_tasks.find(taskId);
        return it != m_tasks.end() && !it->second->finished.load() ? 1 : 0;
    }
    std::int32_t RunningCount() {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        std::int32_t n = 0;
        for (auto& [id, task] : m_tasks) n += task->finished.load() ? 0 : 1;
        return n;
    }

    // ---- on the manager's thread -----------------------------------------------------------

    void Dispatch() {
        VABEL_GUARDED_CALL();
        for (;;) {
            TaskEvent event;
            {
                std::lock_guard<std::mutex> lock(m_queueMutex);
                // Each event is taken out under the lock and handled without it, so threads can
                // keep queueing while sinks run.
                if (m_queue.empty()) return;
                event = m_queue.front();
                m_queue.pop_front();
            }
            auto it = m_tasks.find(event.taskId);
            if (it == m_tasks.end()) continue;  // cancelled meanwhile
            std::unique_ptr<DownloadTaskRecord> record;
            // A success or an error ends the task: the task leaves the map, and its record is kept
            // alive for the success callback.
            if (event.kind != TaskEvent::kProgress) {
                // The task ends: reap its thread before anyone hears of it.
                std::unique_ptr<Task> task;
                {
                    std::lock_guard<std::mutex> lock(m_tasksMutex);
                    task = std::move(it->second);
                    m_tasks.erase(it);
                }
                StopTask(*task);
                record = std::move(task->record);
                // Any event of this task still queued behind its end is dropped, so the end is the
                // last thing the sinks hear of it.
                DropEvents(event.taskId);
            }
            switch (event.kind) {
                case TaskEvent::kProgress:
                    CRegistry::Instance().Record(kDownloadFiredProgress, CID_DOWNLOAD_MANAGER,
                                                 Self(), event.taskId, 1, event.total, event.done,
                                                 u"");
                    // A sink may cancel, unadvise or release the manager inside this call; the
                    // live check below stops the loop after a release.
                    Fire(&IDownloadTaskSink::OnDownloadProgress, event.taskId, event.total,
                         event.done, std::int32_t{0}, std::int32_t{0});
                    break;
                case TaskEvent::kSuccess:
                    CRegistry::Instance().Record(kDownloadFiredSuccess, CID_DOWNLOAD_MANAGER,
                                                 Self(), event.taskId, 1, 0, 0, u"");
                    Fire(&IDownloadTaskSink::OnDownloadSuccess, event.taskId,
                         static_cast<const void*>(record.get()));
                    break;
                case TaskEvent::kError:
                    CRegistry::Instance().Record(kDownloadFiredError, CID_DOWNLOAD_MANAGER,
                                                 Self(), event.taskId, 1, event.code, 0, u"");
                    Fire(&IDownloadTaskSink::OnDownloadError, event.taskId, event.code);
                    break;
            }
            if (!m_bLive) return;  // released by a listener: nothing more of this dispatch
        }
    }

private:
    // The IDownloadManager base, the same pointer CreateDownloadManager hands out, so every
    // observation names the manager alike.
    IComponent* Self() { return static_cast<IDownloadManager*>(this); }

    std::int32_t Start(const std::u16string& taskName, std::unique_ptr<DownloadTaskRecord> record) {
        std::int32_t result = 0;
        // Read before any check, so even a refused start logs the file it was asked for.
        std::u16string firstFile =
            FieldText(record.get(), offsetof(DownloadTaskRecord, fileNames), kDownloadNameCount);
        const std::int32_t count = record->fileCount;
        auto params = m_taskParams.find(taskName);
        // A start needs parameters set for this exact task name, 1 to kDownloadTaskMaxFiles files,
        // and an event window.
        bool usable = params != m_taskParams.end() && count >= 1 &&
                      count <= kDownloadTaskMaxFiles && m_hWindow != 0;
        std::vector<HttpTransferRequest> requests;
        if (usable) {
            const DownloadParamRecord* p = params->second.get();
            const std::u16string host =
                FieldText(p, offsetof(DownloadParamRecord, host), 64);
            std::uint16_t port = 0;
            std::memcpy(&port, reinterpret_cast<const unsigned char*>(p) +
                                   offsetof(DownloadParamRecord, port),
                        2);
            const std::u16string serverPath =
                FieldText(p, offsetof(DownloadParamRecord, serverPath), 4096);
            const std::u16string folder =
                FieldText(p, offsetof(DownloadParamRecord, saveFolder), 260);
            // Host, port and folder are checked once for the whole task; the port is read at its
            // byte offset, and 0 refuses the start.
            usable = IsUsableHost(host) && port != 0 && !folder.empty();
            HttpTransferRequest bounds;
            // The bounds file is read at every start, so a change to it applies to the next task.
            ReadTransferBounds(&bounds);
            for (std::int32_t i = 0; usable && i < count; ++i) {
                // File i's name starts i times kDownloadNameCount two-byte characters after the
                // first. For example, with 260-character slots, file 2 starts 1040 bytes in.
                const std::u16string name =
                    FieldText(record.get(),
                              offsetof(DownloadTaskRecord, fileNames) +
                                  static_cast<std::size_t>(i) * kDownloadNameCount * 2,
                              kDownloadNameCount);
                HttpTransferRequest request = bounds;
                const auto hostUtf8 = plat::Utf16ToUtf8(host);
                const auto pathUtf8 = plat::Utf16ToUtf8(serverPath + name);
                // A single bad name, a text that will not convert to UTF-8, or a path with no host
                // form refuses the whole task before any transfer begins.
                usable = IsPlainName(name) && hostUtf8.ok() && pathUtf8.ok() &&
                         plat::WindowsPathToHost(folder + u"\\" + name, &request.finalPath) &&
                         plat::WindowsPathToHost(folder + u"\\" + name + kPartialSuffix,
                                                 &request.partialPath);
                if (!usable) break;
                request.url = "http://" + hostUtf8.value() + ":" + std::to_string(port) + "/" +
                              EncodeUrlPath(pathUtf8.value());
                requests.push_back(std::move(request));
            }
        }
        // Failures set by FailStarts are used up only by starts that would otherwise succeed.
        if (usable && !CRegistry::Instance().TakeStartFailure()) {
            auto task = std::make_unique<Task>();
            // Ids count up from 1 per manager, so two managers can each have a task 1; the control
            // takes the first manager, in registry order, that knows the id.
            task->id = m_nextTaskId++;
            task->record = std::move(record);
            Task* raw = task.get();
            {
                std::lock_guard<std::mutex> lock(m_tasksMutex);
                // The task is in the map before its thread starts, so an event the thread queues
                // at once is found by Dispatch.
                m_tasks[raw->id] = std::move(task);
            }
            for (const HttpTransferRequest& request : requests) {
                const auto wide = plat::Utf8ToUtf16(request.url);
                // One kDownloadTransfer observation per file, all logged here before the thread
                // runs, not as each transfer begins.
                CRegistry::Instance().Record(kDownloadTransfer, CID_DOWNLOAD_MANAGER, Self(),
                                             raw->id, 1, 0, 0, wide.value_or(u""));
            }
            // The thread owns its copy of the requests and holds a raw Task pointer. The Task
            // stays alive because every path that drops it goes through StopTask's join first.
            raw->thread = std::thread([this, raw, requests = std::move(requests)] {
                Run(raw, requests);
            });
            result = raw->id;
        }
        // The task id doubles as the result: 0 means the start was refused.
        CRegistry::Instance().Record(kDownloadStart, CID_DOWNLOAD_MANAGER, Self(), result, result,
                                     count, 0, firstFile);
        return result;
    }

    // The task's thread.
    void Run(Task* task, const std::vector<HttpTransferRequest>& requests) {
        std::int32_t code = 0;
        for (const HttpTransferRequest& request : requests) {
            // Starts outside 0 to 100, so the first report of each file with a known total is
            // always queued.
            std::uint32_t lastPercent = 101;
            code = RunHttpTransfer(request, task->cancel,
                                   [&](std::uint64_t total, std::uint64_t done) {
                                       const std::uint32_t percent =
                                           total > 0 ? static_cast<std::uint32_t>(done * 100 / total)
                                                     : 0;
                                       // With a known total, only a change of whole percent is
                                       // queued, so a file gives about 101 reports at most. With
                                       // an unknown total, every call is queued and Queue's
                                       // coalescing keeps the queue short.
                                       if (total > 0 && percent == lastPercent) return;
                                       lastPercent = percent;
                                       Queue(TaskEvent{TaskEvent::kProgress, task->id,
                                                       static_cast<std::uint32_t>(total),
                                                       static_cast<std::uint32_t>(done), 0});
                                   });
            // The first failing file ends the task: later files are not fetched, and files already
            // fetched stay in place.
            if (code != 0) break;
        }
        // A cancelled task queues no end: CancelTask and a release drop its events anyway, and
        // InjectError has already queued its own.
        if (!task->cancel.load()) {
            Queue(code == 0 ? TaskEvent{TaskEvent::kSuccess, task->id, 0, 0, 0}
                            : TaskEvent{TaskEvent::kError, task->id, 0, 0, code});
        }
        // finished is set only after the end is queued, so HasTask and RunningCount count the task
        // until then.
        task->finished.store(true);
    }

    void StopTask(Task& task) {
        task.cancel.store(true);
        // The join waits until the transfer notices the cancel flag in libcurl's progress
        // callback.
        if (task.thread.joinable()) task.thread.join();
        task.finished.store(true);
    }

    void DropEvents(std::int32_t taskId) {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            // erase returns the next element, so each event is visited once while removing.
            it = it->taskId == taskId ? m_queue.erase(it) : std::next(it);
        }
    }

    plat::HWND m_hWindow = 0;
    bool m_bLive = true;
    std::int32_t m_nextTaskId = 1;
    std::map<std::u16string, std::unique_ptr<DownloadParamRecord>> m_taskParams;
    std::mutex m_tasksMutex;  // guards m_tasks against the control's threads
    std::map<std::int32_t, std::unique_ptr<Task>> m_tasks;
    std::mutex m_queueMutex;
    // Filled by task threads and the control, and drained by Dispatch on the manager's thread.
    std::deque<TaskEvent> m_queue;
};

// ---- the control ---------------------------------------------------------------------------

class CDownloadControl final : public IDownloadControl {
public:
    std::int32_t GetObservationCount() override { return CRegistry::Instance().Count(); }
    std::int32_t GetObservation(std::int32_t index, DownloadObservation* out) override {
        return CRegistry::Instance().Get(index, out);
    }
    void ClearObservations() override { CRegistry::Instance().Clear(); }
    void FailStarts(std::int32_t times) override { CRegistry::Instance().SetFailStarts(times); }
    std::int32_t InjectError(std::int32_t taskId, std::int32_t code) override {
        std::int32_t result = 0;
        // Managers are asked in registry order until one accepts; the registry lock keeps each
        // manager alive during its call.
        CRegistry::Instance().ForEachManager([&](CDownloadManager* m) {
            if (result == 0) result = m->InjectError(taskId, code);
        });
        return result;
    }
    std::int32_t InjectProgress(std::int32_t taskId, std::uint32_t total,
                                std::uint32_t done) override {
        std::int32_t result = 0;
        CRegistry::Instance().ForEachManager([&](CDownloadManager* m) {
            // Progress goes only to a task still running, and is coalesced like a real report.
            if (result == 0 && m->HasTask(taskId)) {
                m->Queue(TaskEvent{TaskEvent::kProgress, taskId, total, done, 0});
                result = 1;
            }
        });
        return result;
    }
    std::int32_t GetLastParameters(DownloadParamRecord* out) override {
        return CRegistry::Instance().GetLast(out);
    }
    std::int32_t GetLiveCount(ComponentId id) override {
        return CRegistry::Instance().LiveCount(id);
    }
    std::int32_t GetRunningTaskCount() override {
        std::int32_t n = 0;
        // Sums the running tasks over every live manager.
        CRegistry::Instance().ForEachManager([&](CDownloadManager* m) { n += m->RunningCount(); });
        return n;
    }
};

CDownloadControl g_control;

}  // namespace

IComponent* CreateDownloadManager() {
    try {
        // A failed allocation, or an exception from the constructor, gives null instead of an
        // exception.
        auto* m = new (std::nothrow) CDownloadManager();
        return m != nullptr ? static_cast<IDownloadManager*>(m) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

IComponent* CreateDownloadParams() {
    return CreateComponentInstance<CDownloadParams>();
}

void ShutDownDownloadModule() {
    // The window class is unregistered first, then libcurl's global state is released, and last
    // the registry's log.
    g_eventWindows.Unregister();
    ShutDownHttpTransfers();
    CRegistry::Instance().FreeAll();
}

// The control is a static object, so the pointer stays valid while the module is loaded.
VABEL_EXPORT IDownloadControl* DownloadControl() {
    return &g_control;
}

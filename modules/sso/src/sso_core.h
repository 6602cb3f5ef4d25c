// The working part of one platform object: its settings, the registrations with their event
// queues, the shared state file, and the worker that carries requests to the server.
//
// Threads. The COM objects call the core on their caller's thread; the worker runs requests
// on its own thread. Each registration has a wake window on the thread that registered it:
// the worker (or the control interface) queues an event and wakes that window, and the
// window's thread sends WM_COPYDATA to the registered window, then wipes the payload. So an
// answer never arrives inside the call that caused it. One mutex guards the registrations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "plat/com.h"
#include "plat/message.h"
#include "sso_value.h"

namespace sso {

struct Settings {
    std::string host;               // [Server] Host; empty: no server
    std::uint16_t port = 0;         // [Server] Port
    std::uint32_t connectMs = 5000;  // [Server] ConnectTimeout
    std::uint32_t readMs = 10000;   // [Server] ReadTimeout
    std::u16string certificate;     // [Server] Certificate: PEM file the server must present
    std::u16string statePath;       // the state file
};

// Reads "SSOPlatform.ini" at `iniPath`; the state file lives in the user's application-data
// folder. False when the application-data folder cannot be had.
bool LoadSettings(const std::u16string& iniPath, Settings* settings);

// The shared state: tickets the platform holds per account, and the account stores of each
// service. One owner-only file, sealed with this user's key (sso_state_seal.h), replaced
// atomically under its lock by every change, so two processes never lose each other's
// changes. A file in the clear (older builds) is read, then sealed.
class StateFile {
public:
    explicit StateFile(std::u16string path) : path_(std::move(path)) {}
    // The current state (empty when there is no file). False when the file is unreadable or
    // damaged (a lost key, another user's key, altered bytes), with one error line in the
    // client's log naming the file and the reason.
    bool Read(Record* state) const;
    // Runs `edit` on the current state and writes the result; `edit` returns false to leave
    // the file as it is. A state that cannot be read fails the update (logged as by Read),
    // unless `startOverWhenUnreadable`: then `edit` runs on an empty state, and the file that
    // could not be read is kept as "<name>.unreadable" (owner-only, replacing an older one)
    // before the new state takes its place.
    bool Update(const std::function<bool(Record*)>& edit, bool startOverWhenUnreadable = false);
    const std::u16string& path() const { return path_; }

private:
    void SealPlainFile() const;

    std::u16string path_;
};

// One request for the worker.
struct Job {
    std::uint64_t id = 0;
    std::uint32_t handle = 0;
    std::uint32_t kind = 0;       // the event kind a failure is answered with
    std::uint32_t service = 0;
    std::u16string account;
    Record request;               // what goes to the server
};

class Core;
// Answers a job on the worker thread: the event kind and payload to deliver (kind 0: none).
using Exchange = std::function<std::uint32_t(Core& core, const Job&, Record* payload)>;

class Core {
public:
    Core(Settings settings, Exchange exchange);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const Settings& settings() const { return settings_; }
    StateFile& state() { return state_; }

    // A new registration for `window`, answered on the calling thread. False when the wake
    // window cannot be made.
    bool Register(plat::HWND window, std::uint32_t* handle, std::u16string* key);
    bool Unregister(std::uint32_t handle, const char16_t* key);
    bool IsRegistered(std::uint32_t handle, const char16_t* key);
    // Services this registration obtained tickets through (for LogoutAccount).
    std::set<std::uint32_t> ServicesOf(std::uint32_t handle);
    void NoteService(std::uint32_t handle, std::uint32_t service);

    // Queues a request for the worker; false when the registration is gone.
    bool Submit(Job job);
    // Ends the pending requests of (handle, service, account): nothing of them is delivered.
    void Cancel(std::uint32_t handle, std::uint32_t service, const std::u16string& account);

    // Queues an event for a registration (0: every one); returns how many got it.
    std::int32_t Deliver(std::uint32_t handle, std::uint32_t kind, std::string payload,
                         std::uint64_t job = 0);
    std::int32_t PostToAll(std::uint32_t message);

    // Called on a registration's thread by its wake window.
    void Dispatch(std::uint32_t handle);

    // Whether the core is ending: a request under way gives up.
    bool stopping() const { return stopping_.load(); }
    // Ends the worker: a request in flight stops at its next wait; no answer follows. Safe to
    // call again.
    void StopWorker();

private:
    struct Event {
        std::uint32_t kind;
        std::string payload;
        std::uint64_t job;
    };
    struct Registration;

    void Work();

    Settings settings_;
    Exchange exchange_;
    StateFile state_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint32_t, std::unique_ptr<Registration>> registrations_;
    struct JobKey {
        std::uint32_t handle;
        std::uint32_t service;
        std::u16string account;
    };
    std::deque<Job> jobs_;
    // Jobs whose answer may still be delivered: from Submit until their event is dispatched.
    std::map<std::uint64_t, JobKey> live_;
    std::uint64_t nextJob_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

// ---- journal and injected failures (module-wide) -----------------------------------------

void Journal(const std::string& line);
std::string JournalText();
void ClearJournal();
// The failure set for the next call of `operation`, taken; 0 when none.
plat::HRESULT TakeFailure(const char* operation);
void SetFailure(const char* operation, plat::HRESULT result);

// Cores alive in this process, for the control interface.
void ForEachCore(const std::function<void(Core&)>& visit);

// At the module's unload, after its last window.
void UnregisterWakeClass();

}  // namespace sso

#include "host_lookup.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "plat/module.h"

namespace {

class SystemLookup final : public HostLookup {
public:
    bool LookUp(const std::string& host, std::vector<sockaddr_storage>* found) override {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
            if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
                a->ai_addrlen > sizeof(sockaddr_storage)) {
                continue;
            }
            sockaddr_storage address{};
            std::memcpy(&address, a->ai_addr, a->ai_addrlen);
            found->push_back(address);
        }
        freeaddrinfo(list);
        return true;
    }
};

// One lookup's answer, shared by its thread and whoever waits for it.
struct Pending {
    std::mutex mutex;
    std::condition_variable_any answered;
    bool done = false;
    bool abandoned = false;  // its waiter gave up on it
    bool resolved = false;
    std::vector<sockaddr_storage> found;
};

// A lookup thread not joined yet. Each is joined by the next lookup once it has answered (it
// is then at its end), or by JoinHostLookups. The list is a plain pointer under a plain mutex,
// neither with anything to destroy: a thread may outlive the static objects of the process,
// and the module's unload empties the list, leaving nothing allocated behind.
struct Worker {
    std::thread thread;
    std::shared_ptr<Pending> pending;
    Worker* next = nullptr;
};

constinit std::mutex g_workersMutex;
constinit Worker* g_workers = nullptr;

// Starts `lookup` for `host` on a new thread answering into `pending`; false when no thread
// could be started.
bool StartWorker(HostLookup* lookup, const std::string& host,
                 const std::shared_ptr<Pending>& pending) {
    Worker* ended = nullptr;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(g_workersMutex);
        for (Worker** link = &g_workers; *link != nullptr;) {
            Worker* worker = *link;
            bool done = false;
            {
                std::lock_guard<std::mutex> answer(worker->pending->mutex);
                done = worker->pending->done;
            }
            if (done) {
                *link = worker->next;
                worker->next = ended;
                ended = worker;
            } else {
                link = &worker->next;
            }
        }
        try {
            auto worker = std::make_unique<Worker>();
            worker->pending = pending;
            worker->thread = std::thread([lookup, host, pending] {
                std::vector<sockaddr_storage> found;
                const bool resolved = lookup->LookUp(host, &found);
                {
                    std::lock_guard<std::mutex> lock(pending->mutex);
                    pending->resolved = resolved;
                    pending->found = std::move(found);
                    pending->done = true;
                }
                pending->answered.notify_all();
            });
            worker->next = g_workers;
            g_workers = worker.release();
            started = true;
        } catch (const std::system_error&) {
        }
    }
    while (ended != nullptr) {
        Worker* next = ended->next;
        ended->thread.join();
        delete ended;
        ended = next;
    }
    return started;
}

// Keeps the module that holds this code loaded until the process ends: a lookup given up on
// goes on running it, and nobody is to wait for it. Its unload steps then run at exit.
void PinThisModule() {
    static constinit std::once_flag pinned;
    std::call_once(pinned, [] {
        plat::PinModule(plat::GetModuleFromAddress(reinterpret_cast<const void*>(&PinThisModule)));
    });
}

// Takes every lookup thread off the list and joins it, except (with `leaveAbandoned`) those
// that nobody waits for any more and that have not answered: these are let go and end on
// their own.
void EndWorkers(bool leaveAbandoned) {
    Worker* all = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_workersMutex);
        all = g_workers;
        g_workers = nullptr;
    }
    while (all != nullptr) {
        Worker* next = all->next;
        bool letGo = false;
        if (leaveAbandoned) {
            std::lock_guard<std::mutex> answer(all->pending->mutex);
            letGo = all->pending->abandoned && !all->pending->done;
        }
        if (letGo) {
            all->thread.detach();
        } else {
            all->thread.join();
        }
        delete all;
        all = next;
    }
}

}  // namespace

HostLookup* SystemHostLookup() {
    static constinit SystemLookup lookup;
    return &lookup;
}

LookupStatus LookUpWithin(HostLookup* lookup, const std::string& host,
                          std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                          std::vector<sockaddr_storage>* found) {
    if (stop.stop_requested()) return LookupStatus::kStopped;
    if (std::chrono::steady_clock::now() >= deadline) return LookupStatus::kTimedOut;
    auto pending = std::make_shared<Pending>();
    if (!StartWorker(lookup, host, pending)) return LookupStatus::kNotFound;
    std::unique_lock<std::mutex> lock(pending->mutex);
    // Wakes at the answer, at the deadline, or at once when the stop is asked for.
    if (!pending->answered.wait_until(lock, stop, deadline, [&] { return pending->done; })) {
        pending->abandoned = true;
        lock.unlock();
        PinThisModule();
        return stop.stop_requested() ? LookupStatus::kStopped : LookupStatus::kTimedOut;
    }
    if (!pending->resolved) return LookupStatus::kNotFound;
    found->insert(found->end(), pending->found.begin(), pending->found.end());
    return LookupStatus::kFound;
}

void JoinHostLookups() {
    EndWorkers(false);
}

void EndHostLookupsAtUnload() {
    EndWorkers(true);
}

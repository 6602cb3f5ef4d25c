#include "host_lookup.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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
    bool resolved = false;
    std::vector<sockaddr_storage> found;
};

// Every lookup thread not joined yet. Each is joined by the next lookup once it has answered
// (it is then at its end), or by JoinHostLookups. Never destroyed: a thread may still be
// running when the process's static objects go.
class Workers {
public:
    static Workers& Instance() {
        static Workers* workers = new Workers;
        return *workers;
    }

    // Starts `lookup` for `host` on a new thread answering into `pending`; false when no
    // thread could be started.
    bool Start(HostLookup* lookup, const std::string& host, std::shared_ptr<Pending> pending) {
        std::vector<std::thread> ended;
        bool started = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_running.begin(); it != m_running.end();) {
                bool done = false;
                {
                    std::lock_guard<std::mutex> answer(it->second->mutex);
                    done = it->second->done;
                }
                if (done) {
                    ended.push_back(std::move(it->first));
                    it = m_running.erase(it);
                } else {
                    ++it;
                }
            }
            try {
                std::thread thread([lookup, host, pending] {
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
                m_running.emplace_back(std::move(thread), std::move(pending));
                started = true;
            } catch (const std::system_error&) {
            }
        }
        for (std::thread& thread : ended) thread.join();
        return started;
    }

    void JoinAll() {
        std::vector<std::pair<std::thread, std::shared_ptr<Pending>>> running;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            running.swap(m_running);
        }
        for (auto& [thread, pending] : running) thread.join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::thread, std::shared_ptr<Pending>>> m_running;
};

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
    if (!Workers::Instance().Start(lookup, host, pending)) return LookupStatus::kNotFound;
    std::unique_lock<std::mutex> lock(pending->mutex);
    // Wakes at the answer, at the deadline, or at once when the stop is asked for.
    if (!pending->answered.wait_until(lock, stop, deadline, [&] { return pending->done; })) {
        return stop.stop_requested() ? LookupStatus::kStopped : LookupStatus::kTimedOut;
    }
    if (!pending->resolved) return LookupStatus::kNotFound;
    found->insert(found->end(), pending->found.begin(), pending->found.end());
    return LookupStatus::kFound;
}

void JoinHostLookups() {
    Workers::Instance().JoinAll();
}

// A name lookup for the browser's tests: the system's resolver, except for the names a test
// scripts. A scripted name answers the addresses given for its n-th lookup (the last list
// again after that), or hangs until released; RefuseOtherNames makes every other name fail,
// as on a machine whose resolver reaches nothing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host_lookup.h"

namespace browser_test {

class ScriptedLookup final : public HostLookupWrapper {
public:
    // Bounds a wait for something the test itself causes; never reached unless it is broken.
    static constexpr std::chrono::seconds kGuard{60};

    ScriptedLookup() : HostLookupWrapper(SystemHostLookup()) {}
    ~ScriptedLookup() {
        Release();
        JoinHostLookups();  // no thread may still be inside this object
    }
    ScriptedLookup(const ScriptedLookup&) = delete;
    ScriptedLookup& operator=(const ScriptedLookup&) = delete;

    // `host`'s first lookup answers answers[0], its second answers[1], and so on.
    void Answer(const std::string& host, std::vector<std::vector<std::string>> answers) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[host] = std::move(answers);
    }
    // Every lookup of `host` blocks until Release.
    void Hang(const std::string& host) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hanging[host] = true;
    }
    void RefuseOtherNames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuseOthers = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

    // Lookups of `host` started so far.
    int Calls(const std::string& host) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls[host];
    }
    int AllCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        int all = 0;
        for (const auto& [host, calls] : m_calls) all += calls;
        return all;
    }
    // Waits until `count` lookups of `host` have started; false past kGuard.
    bool WaitForCalls(const std::string& host, int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kGuard, [&] { return m_calls[host] >= count; });
    }

    bool LookUp(const std::string& host, std::vector<sockaddr_storage>* found) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int call = m_calls[host]++;
        m_changed.notify_all();
        if (m_hanging[host]) {
            m_changed.wait(lock, [&] { return m_released; });
            return false;
        }
        const auto scripted = m_answers.find(host);
        if (scripted == m_answers.end()) {
            if (m_refuseOthers) return false;
            lock.unlock();
            return HostLookupWrapper::LookUp(host, found);
        }
        const auto& answers = scripted->second;
        if (answers.empty()) return false;
        for (const std::string& text : answers[std::min<std::size_t>(call, answers.size() - 1)]) {
            sockaddr_storage address{};
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
                v4->sin_family = AF_INET;
            } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
                v6->sin6_family = AF_INET6;
            } else {
                continue;
            }
            found->push_back(address);
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::vector<std::vector<std::string>>> m_answers;
    std::map<std::string, bool> m_hanging;
    std::map<std::string, int> m_calls;
    bool m_refuseOthers = false;
    bool m_released = false;
};

}  // namespace browser_test

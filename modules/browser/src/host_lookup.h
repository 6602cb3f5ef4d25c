// Name lookups of the browser: the system's resolver behind a small interface that tests
// replace (to answer otherwise, or never), and a wait for its answer that keeps to the page's
// deadline and ends at a stop.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

class HostLookup {
public:
    // Looks `host` up as getaddrinfo does (any family, stream sockets) and appends each IPv4
    // and IPv6 address found to *found. Blocks until the resolver answers; true when the
    // name resolved. Runs on a thread of its own that its caller may have stopped waiting
    // for, so it must be safe to call from several threads at once.
    virtual bool LookUp(const std::string& host, std::vector<sockaddr_storage>* found) = 0;

protected:
    ~HostLookup() = default;
};

// The system's resolver (getaddrinfo). Lives as long as the module.
HostLookup* SystemHostLookup();

// Forwards every call to another lookup, so that a test overrides only what it scripts.
class HostLookupWrapper : public HostLookup {
public:
    explicit HostLookupWrapper(HostLookup* target) : m_target(target) {}
    HostLookup* target() const { return m_target; }

    bool LookUp(const std::string& host, std::vector<sockaddr_storage>* found) override {
        return m_target->LookUp(host, found);
    }

protected:
    ~HostLookupWrapper() = default;

private:
    HostLookup* m_target;
};

enum class LookupStatus {
    kFound,     // *found holds the addresses
    kNotFound,  // the name does not resolve (or no thread could be started for it)
    kTimedOut,  // no answer by the deadline
    kStopped,   // a stop was asked for before the answer
};

// Runs lookup->LookUp(host) on a thread of its own and waits for its answer until `deadline`
// or until `stop` is requested, whichever comes first. A lookup given up on goes on in the
// background and its answer is dropped; `lookup` must outlive it (JoinHostLookups waits for
// every one). Giving one up keeps the module loaded until the process ends, since its thread
// runs the module's code. Safe from several threads.
LookupStatus LookUpWithin(HostLookup* lookup, const std::string& host,
                          std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                          std::vector<sockaddr_storage>* found);

// Waits until every lookup thread has ended.
void JoinHostLookups();

// As the module unloads (at the process's exit once a lookup was given up on): joins the
// lookup threads that answered or are still waited for, and lets those given up on end on
// their own (the module stays mapped for them), so that unload and exit wait for no resolver.
void EndHostLookupsAtUnload();

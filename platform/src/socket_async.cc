// Name resolution off the calling thread, answered through its message loop.

#include "plat/socket_async.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "plat/message.h"

namespace plat {

namespace {

// What the worker and the asking thread share. The worker never touches the callback, so a
// module that gave it may be gone while a lookup still runs.
struct Lookup {
    // The eventfd is closed only when the last shared owner, whether the asking thread or the
    // worker, lets go.
    ~Lookup() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;  // eventfd, signalled once the answer is in
    std::mutex mutex;
    ErrorCode error = 0;
    std::uint32_t address = 0;
};

struct Pending {
    std::shared_ptr<Lookup> lookup;
    std::uint32_t watch = 0;
    ResolveCallback callback;
};

// Request ids are shared across all threads. Id 0 is never handed out, because it signals failure.
std::atomic<std::uint32_t> g_nextRequest{1};

// Requests are tracked per thread, so only the thread that started a lookup can receive its answer
// or cancel it.
std::unordered_map<std::uint32_t, Pending>& PendingOfThread() {
    // Left to the thread's end; the map is small and lives as long as the thread's queue.
    thread_local std::unordered_map<std::uint32_t, Pending> pending;
    return pending;
}

// The result is stored under the mutex before the eventfd is bumped, so the reader sees the result
// once the descriptor turns readable.
void Answer(Lookup& lookup, ErrorCode error, std::uint32_t address) {
    {
        std::lock_guard<std::mutex> lock(lookup.mutex);
        lookup.error = error;
        lookup.address = address;
    }
    std::uint64_t one = 1;
    ssize_t rc;
    do {
        rc = ::write(lookup.fd, &one, sizeof one);
    } while (rc < 0 && errno == EINTR);
}

void LookUp(const std::shared_ptr<Lookup>& lookup, const std::string& host) {
    std::uint32_t address = 0;
    const ErrorCode error = ResolveHostName(host.c_str(), &address);
    Answer(*lookup, error, error == 0 ? address : 0);
}

}  // namespace

// Returns the pending socket error as a WSA code, or 0 when there is none.
int GetSocketError(SOCKET s) {
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
        WSASetLastError(WsaErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    return err == 0 ? 0 : static_cast<int>(WsaErrorFromErrno(err));
}

std::uint32_t ResolveHostAsync(const std::string& host, ResolveCallback callback) {
    if (host.empty() || !callback || host.find('\0') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The Lookup is shared with the worker, which keeps the eventfd open even after a cancel.
    auto lookup = std::make_shared<Lookup>();
    lookup->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->fd < 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }
    std::uint32_t id = g_nextRequest.fetch_add(1);
    // Skips 0 when the counter wraps around.
    if (id == 0) id = g_nextRequest.fetch_add(1);
    const std::uint32_t watch = WatchDescriptor(
        lookup->fd, kDescriptorReadable, [id](int, std::uint32_t) {
            auto& pending = PendingOfThread();
            auto it = pending.find(id);
            if (it == pending.end()) return;
            Pending done = std::move(it->second);
            pending.erase(it);
            UnwatchDescriptor(done.watch);
            ErrorCode error;
            std::uint32_t address;
            {
                std::lock_guard<std::mutex> lock(done.lookup->mutex);
                error = done.lookup->error;
                address = done.lookup->address;
            }
            done.callback(error, address);
        });
    // When the watch fails, the shared Lookup is dropped here and its eventfd closes.
    if (watch == 0) return 0;
    PendingOfThread()[id] = Pending{lookup, watch, std::move(callback)};

    in_addr dotted{};
    // A dotted IPv4 address needs no lookup and is answered at once. The callback still arrives
    // through the descriptor watch, not from inside this call.
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        Answer(*lookup, 0, dotted.s_addr);
        return id;
    }
    try {
        std::thread([lookup, host] { LookUp(lookup, host); }).detach();
    } catch (...) {
        // If no thread can be started, the request still completes, with WSATRY_AGAIN.
        Answer(*lookup, WSATRY_AGAIN, 0);
    }
    return id;
}

// Stops only the callback. A worker that is already running still finishes and writes to its own
// eventfd.
bool CancelResolve(std::uint32_t request) {
    auto& pending = PendingOfThread();
    auto it = pending.find(request);
    if (it == pending.end()) return false;
    UnwatchDescriptor(it->second.watch);
    pending.erase(it);
    return true;
}

}  // namespace plat

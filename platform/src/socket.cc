// Winsock-shaped sockets over POSIX.

#include "plat/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace plat {

namespace {

static_assert(sizeof(SOCKADDR_IN) == sizeof(sockaddr_in));

// Only the family is translated. Port and address are copied as they are, so they must already be
// in network order, as HostToNet16 and inet_addr produce them.
sockaddr_in ToPosix(const SOCKADDR_IN& in) {
    sockaddr_in out{};
    out.sin_family = static_cast<sa_family_t>(in.sin_family == kAfInet ? AF_INET : in.sin_family);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr;
    return out;
}

SOCKADDR_IN FromPosix(const sockaddr_in& in) {
    SOCKADDR_IN out{};
    out.sin_family = static_cast<std::uint16_t>(in.sin_family == AF_INET ? kAfInet : in.sin_family);
    out.sin_port = in.sin_port;
    out.sin_addr = in.sin_addr.s_addr;
    return out;
}

// Stores the WSA form of an errno value and yields SOCKET_ERROR, so failing paths can simply
// return Fail(errno).
int Fail(int err) {
    WSASetLastError(WsaErrorFromErrno(err));
    return SOCKET_ERROR;
}

int FailWith(ErrorCode code) {
    WSASetLastError(code);
    return SOCKET_ERROR;
}

// Monotonic milliseconds, so the deadlines in PollSockets do not jump when the wall clock is set.
std::int64_t RealMillis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

int PosixFamily(int family) { return family == kAfInet ? AF_INET : family; }

int PosixType(int type) {
    if (type == kSockStream) return SOCK_STREAM;
    if (type == kSockDgram) return SOCK_DGRAM;
    return type;
}

// Maps getaddrinfo failures onto WSA lookup errors. Any code not listed, including an unknown
// name, becomes WSAHOST_NOT_FOUND.
ErrorCode FromGai(int rc) {
    switch (rc) {
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_FAIL:
            return WSANO_RECOVERY;
        case EAI_NODATA:
            return WSANO_DATA;
        default:
            return WSAHOST_NOT_FOUND;
    }
}

// Both option helpers work at SOL_SOCKET level with int values and report failures through Fail.
int SetIntOption(SOCKET s, int name, int value) {
    if (::setsockopt(s, SOL_SOCKET, name, &value, sizeof value) != 0) return Fail(errno);
    return 0;
}

int GetIntOption(SOCKET s, int name, int* value) {
    socklen_t length = sizeof *value;
    if (::getsockopt(s, SOL_SOCKET, name, value, &length) != 0) return Fail(errno);
    return 0;
}

}  // namespace

std::uint16_t HostToNet16(std::uint16_t value) { return htons(value); }
std::uint16_t NetToHost16(std::uint16_t value) { return ntohs(value); }
std::uint32_t HostToNet32(std::uint32_t value) { return htonl(value); }
std::uint32_t NetToHost32(std::uint32_t value) { return ntohl(value); }

std::uint32_t inet_addr(const char* text) {
    if (text == nullptr) return kInaddrNone;
    in_addr address{};
    // inet_pton takes exactly four decimal parts and never resolves a name.
    if (inet_pton(AF_INET, text, &address) != 1) return kInaddrNone;
    return address.s_addr;
}

// Empty when formatting fails.
std::string InetNtoa(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) return std::string();
    return text;
}

// Nothing needs starting on POSIX. The requested version is echoed back as both the current and
// the highest version, and 0 is returned.
int WSAStartup(std::uint16_t version, WSADATA* data) {
    if (data != nullptr) {
        data->wVersion = version;
        data->wHighVersion = version;
    }
    return 0;
}

int WSACleanup() { return 0; }

ErrorCode WSAGetLastError() { return GetLastError(); }
void WSASetLastError(ErrorCode code) { SetLastError(code); }

// Unlisted errno values fall back to WSAEINVAL, and 0 maps to success, so callers can pass errno
// through without checking it first.
ErrorCode WsaErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES:
        case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
        case EAGAIN: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect under way
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        // Because send suppresses SIGPIPE, writing to a closed connection reports EPIPE, and it is
        // reported here as WSAESHUTDOWN.
        case EPIPE:
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return WSAEINVAL;
    }
}

SOCKET socket(int family, int type, int protocol) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec. On failure
    // the comma expression records the error and then returns INVALID_SOCKET.
    const int s = ::socket(PosixFamily(family), PosixType(type) | SOCK_CLOEXEC, protocol);
    if (s < 0) return Fail(errno), INVALID_SOCKET;
    return s;
}

int closesocket(SOCKET s) {
    // close is not retried on EINTR: the descriptor is gone either way on Linux.
    if (::close(s) != 0) return Fail(errno);
    return 0;
}

int shutdown(SOCKET s, int how) {
    // Any value other than SD_RECEIVE or SD_SEND shuts both directions.
    const int posix = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(s, posix) != 0) return Fail(errno);
    return 0;
}

int SetNonBlocking(SOCKET s, bool nonBlocking) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return Fail(errno);
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // The second fcntl is skipped when the flag is already in the wanted state.
    if (wanted != flags && ::fcntl(s, F_SETFL, wanted) != 0) return Fail(errno);
    return 0;
}

int SetNoDelay(SOCKET s, bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return Fail(errno);
    return 0;
}

int SetReuseAddress(SOCKET s, bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0) return Fail(errno);
    return 0;
}

int SetSendBufferSize(SOCKET s, int bytes) { return SetIntOption(s, SO_SNDBUF, bytes); }

int SetReceiveBufferSize(SOCKET s, int bytes) { return SetIntOption(s, SO_RCVBUF, bytes); }

// Reports the type as a Winsock constant. A type with no mapping comes back as the raw POSIX
// value.
int GetSocketType(SOCKET s, int* type) {
    if (type == nullptr) return FailWith(WSAEFAULT);
    int posix = 0;
    if (GetIntOption(s, SO_TYPE, &posix) != 0) return SOCKET_ERROR;
    *type = posix == SOCK_STREAM ? kSockStream : posix == SOCK_DGRAM ? kSockDgram : posix;
    return 0;
}

int GetAcceptConnection(SOCKET s, bool* listening) {
    if (listening == nullptr) return FailWith(WSAEFAULT);
    int value = 0;
    if (GetIntOption(s, SO_ACCEPTCONN, &value) != 0) return SOCKET_ERROR;
    *listening = value != 0;
    return 0;
}

// Resolves IPv4 addresses only, in network order, keeping the order getaddrinfo gives and dropping
// duplicates. The output vector is cleared only on success and is left untouched on failure. The
// error is both stored and returned.
ErrorCode ResolveHostAddresses(const char* host, std::vector<std::uint32_t>* addresses) {
    if (host == nullptr || addresses == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo lists each address once per type. The std::find below
    // still removes any repeats that remain.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
    ErrorCode error = 0;
    if (rc != 0 || found == nullptr) {
        error = rc != 0 ? FromGai(rc) : WSANO_DATA;
    } else {
        addresses->clear();
        for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
            const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr.s_addr;
            if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) {
                addresses->push_back(address);
            }
        }
    }
    if (found != nullptr) ::freeaddrinfo(found);
    if (error != 0) WSASetLastError(error);
    return error;
}

// Takes the first address from ResolveHostAddresses. On success that list has at least one entry,
// because found was non-null.
ErrorCode ResolveHostName(const char* host, std::uint32_t* address) {
    if (address == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    std::vector<std::uint32_t> all;
    const ErrorCode error = ResolveHostAddresses(host, &all);
    if (error == 0) *address = all.front();
    return error;
}

int gethostname(char* name, int length) {
    char text[256] = {};
    // The buffer is zero-filled and one byte is held back, so text stays terminated even if
    // gethostname truncates.
    if (::gethostname(text, sizeof text - 1) != 0) return Fail(errno);
    const std::size_t size = std::strlen(text);
    // The buffer must hold the name and its terminator, so a 3-character name needs a length of 4
    // or more. A null or too-small buffer gives WSAEFAULT.
    if (name == nullptr || length <= 0 || size >= static_cast<std::size_t>(length)) return FailWith(WSAEFAULT);
    std::memcpy(name, text, size + 1);
    return 0;
}

int connect(SOCKET s, const SOCKADDR_IN* address) {
    if (address == nullptr) return FailWith(WSAEFAULT);
    const sockaddr_in to = ToPosix(*address);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    int err = errno;
    // An interrupted blocking connect keeps going in the kernel, and calling connect again would
    // report EALREADY, so the outcome is read from SO_ERROR instead. EINPROGRESS from a
    // non-blocking socket goes straight to Fail and becomes WSAEWOULDBLOCK.
    if (err == EINTR) {
        // The connect goes on in the background; wait for its outcome as a blocking call
        // would.
        if (WaitSocket(s, kWaitWrite, -1) < 0) return SOCKET_ERROR;
        socklen_t length = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return Fail(errno);
        if (err == 0) return 0;
    }
    return Fail(err);
}

// Switches the socket to non-blocking mode and leaves it that way on every return, then waits at
// most timeout_ms for it to become writable; a negative timeout waits without limit. A timeout
// gives WSAETIMEDOUT, and a refused or failed connect comes back through SO_ERROR.
int ConnectWithTimeout(SOCKET s, const SOCKADDR_IN* address, int timeout_ms) {
    if (address == nullptr) return FailWith(WSAEFAULT);
    if (SetNonBlocking(s, true) != 0) return SOCKET_ERROR;
    const sockaddr_in to = ToPosix(*address);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    const int started = errno;
    // EINPROGRESS is the usual answer from a non-blocking connect. EINTR and EAGAIN are treated
    // the same way and waited on.
    if (started != EINPROGRESS && started != EINTR && started != EAGAIN) return Fail(started);
    const int ready = WaitSocket(s, kWaitWrite, timeout_ms);
    if (ready < 0) return SOCKET_ERROR;
    if (ready == 0) return FailWith(WSAETIMEDOUT);
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return Fail(errno);
    if (err != 0) return Fail(err);
    return 0;
}

int bind(SOCKET s, const SOCKADDR_IN* address) {
    if (address == nullptr) return FailWith(WSAEFAULT);
    const sockaddr_in at = ToPosix(*address);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return Fail(errno);
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (::listen(s, backlog) != 0) return Fail(errno);
    return 0;
}

// Interrupted accepts are retried. The accepted socket is close-on-exec, and peer is filled only
// when it is non-null.
SOCKET accept(SOCKET s, SOCKADDR_IN* peer) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int accepted;
    do {
        accepted = ::accept4(s, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return Fail(errno), INVALID_SOCKET;
    if (peer != nullptr) *peer = FromPosix(from);
    return accepted;
}

int getsockname(SOCKET s, SOCKADDR_IN* address) {
    if (address == nullptr) return FailWith(WSAEFAULT);
    sockaddr_in at{};
    socklen_t length = sizeof at;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) return Fail(errno);
    *address = FromPosix(at);
    return 0;
}

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. Interrupted
// sends are retried, and the count returned may be less than length. A zero length with a null
// pointer is allowed.
int send(SOCKET s, const void* data, int length, int flags) {
    if (length < 0 || (data == nullptr && length > 0)) return FailWith(WSAEFAULT);
    ssize_t sent;
    do {
        sent = ::send(s, data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return Fail(errno);
    return static_cast<int>(sent);
}

// Retries on EINTR. A result of 0 means either the peer closed its side or length was 0.
int recv(SOCKET s, void* buffer, int length, int flags) {
    if (length < 0 || (buffer == nullptr && length > 0)) return FailWith(WSAEFAULT);
    ssize_t got;
    do {
        got = ::recv(s, buffer, static_cast<std::size_t>(length), flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(errno);
    return static_cast<int>(got);
}

int sendto(SOCKET s, const void* data, int length, int flags, const SOCKADDR_IN* to) {
    if (to == nullptr || length < 0 || (data == nullptr && length > 0)) return FailWith(WSAEFAULT);
    const sockaddr_in address = ToPosix(*to);
    ssize_t sent;
    do {
        sent = ::sendto(s, data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return Fail(errno);
    return static_cast<int>(sent);
}

// Returns the number of ready entries, 0 on timeout, or -1 with the WSA error set. Each entry's
// ready flag is cleared first and then set from any nonzero revents, so error and hang-up states
// also count as ready.
int PollSockets(SocketPoll* entries, int count, int timeout_ms) {
    if (count < 0 || (entries == nullptr && count > 0)) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (entries[i].direction != kWaitRead && entries[i].direction != kWaitWrite) {
            WSASetLastError(WSAEINVAL);
            return -1;
        }
        fds[i].fd = entries[i].s;
        fds[i].events = static_cast<short>(entries[i].direction == kWaitRead ? POLLIN : POLLOUT);
        entries[i].ready = false;
    }
    // The deadline is fixed once, so a retry after EINTR waits only for what is left: with a
    // timeout of 500 and a signal after 200 ms, the next poll waits about 300.
    const std::int64_t deadline = timeout_ms < 0 ? 0 : RealMillis() + timeout_ms;
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const std::int64_t left = deadline - RealMillis();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int n = ::poll(fds.data(), fds.size(), wait);
        if (n > 0) {
            for (int i = 0; i < count; ++i) {
                // A descriptor that is not open fails the whole call with WSAENOTSOCK, even when
                // other entries are ready.
                if ((fds[i].revents & POLLNVAL) != 0) {
                    WSASetLastError(WSAENOTSOCK);
                    return -1;
                }
                entries[i].ready = fds[i].revents != 0;
            }
            return n;
        }
        if (n == 0) return 0;
        if (errno != EINTR) {
            WSASetLastError(WsaErrorFromErrno(errno));
            return -1;
        }
    }
}

// Single-socket form of PollSockets: 1 when ready, 0 on timeout, -1 on error.
int WaitSocket(SOCKET s, int direction, int timeout_ms) {
    SocketPoll entry{s, direction, false};
    const int n = PollSockets(&entry, 1, timeout_ms);
    return n > 0 ? 1 : n;
}

}  // namespace plat

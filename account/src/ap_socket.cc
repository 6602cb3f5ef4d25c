// The authentication client's transport.

#include "account/ap_socket.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plat/socket_async.h"

namespace account {

namespace {

// Atomic so that ApSetLogSink can swap the sink while other threads log. EmitLine loads it once
// per line, so each line goes whole to one sink. Null means stderr.
std::atomic<ApLogSink> g_logSink{nullptr};
// Shared by all threads. ApSetDefaultValue stores it, and ApGetDefaultValue reads it from any
// thread.
std::atomic<int> g_defaultValue{0};
// Each thread has its own copy, starting at 0. ApSetValue and ApGetValue touch only the calling
// thread's copy.
thread_local int t_value = 0;

// Sends one finished line to the sink. With no sink set, the line goes to stderr with a newline
// added; a sink gets the text without one.
void EmitLine(const char* line) {
    ApLogSink sink = g_logSink.load();
    if (sink != nullptr) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}

// Uses the steady clock, so deadlines do not move when the wall clock is changed. Only differences
// between two readings mean anything.
std::int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The wait allowed now: the per-wait time-out, cut to what is left of the deadline. -1 when
// the deadline has passed.
int WaitBudget(int timeout_ms, std::int64_t deadline) {
    // A deadline of 0 means none: SendAll and RecvAll pass 0 when their deadline_ms is not
    // positive. The per-wait time-out then comes back unchanged, negative values included.
    if (deadline == 0) return timeout_ms;
    const std::int64_t left = deadline - NowMillis();
    if (left <= 0) return -1;
    // Examples: a time-out of 500 with 200 ms left gives 200. A time-out of -1 (no per-wait limit)
    // with 3000 ms left gives 3000. Either way no single wait outlasts the deadline.
    if (timeout_ms < 0 || left < timeout_ms) return static_cast<int>(left);
    return timeout_ms;
}

// The send and receive loops call this to decide between waiting and failing. Either the
// platform's would-block code or the raw value 11 counts as "try again later".
bool WouldBlock(plat::ErrorCode code) { return code == plat::WSAEWOULDBLOCK || code == 11; }

// Supplies the short text that ApLogError appends after the code. Any code not listed gets the
// generic text. WSAEINTR reads "cancelled" because Open and ConnectOpenSocket set that code when
// the canceller has fired.
const char* SocketErrorText(plat::ErrorCode code) {
    switch (code) {
        case plat::WSAEWOULDBLOCK: return "operation would block";
        case plat::WSAECONNRESET: return "connection reset by peer";
        case plat::WSAESHUTDOWN: return "connection shut down";
        case plat::WSAETIMEDOUT: return "timed out";
        case plat::WSAECONNREFUSED: return "connection refused";
        case plat::WSAENOTCONN: return "not connected";
        case plat::WSAEADDRNOTAVAIL: return "address not available";
        case plat::WSAENETUNREACH: return "network unreachable";
        case plat::WSAEHOSTUNREACH: return "host unreachable";
        case plat::WSAENOTSOCK: return "not a socket";
        case plat::WSAEINVAL: return "invalid argument";
        case plat::WSAEINTR: return "cancelled";
        default: return "socket error";
    }
}

}  // namespace

// ---- addresses ------------------------------------------------------------------------

void APSockAddr::Clear() {
    // A length of 0 marks an address that has not been set.
    address = plat::SOCKADDR_IN{};
    length = 0;
}

// IPv4 only. The port is cast to 16 bits before the byte-order conversion, so a value outside
// 0..65535 wraps: 65536 becomes 0. A null text goes to inet_addr as empty text.
void APSockAddr::Set(const char* text, int port) {
    Clear();
    address.sin_family = static_cast<std::uint16_t>(plat::kAfInet);
    address.sin_port = plat::HostToNet16(static_cast<std::uint16_t>(port));
    address.sin_addr = plat::inet_addr(text != nullptr ? text : "");
    // The length becomes the size of the whole structure, which marks the address as set.
    length = static_cast<std::int32_t>(sizeof address);
}

// Gives "a.b.c.d:port", with the port converted back to host order. The log lines of Connect and
// SendTo use it.
std::string APSockAddr::Text() const {
    return plat::InetNtoa(address.sin_addr) + ":" +
           std::to_string(plat::NetToHost16(address.sin_port));
}

// ---- cancelling -----------------------------------------------------------------------

void ApCanceller::Cancel() {
    // Holding the mutex keeps Cancel from interleaving with Attach and Detach. Nothing here clears
    // the flag once it is set. The shutdown only wakes a blocked wait on the attached socket;
    // closing the handle stays with its owner.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_socket != plat::INVALID_SOCKET) plat::shutdown(m_socket, plat::SD_BOTH);
}

bool ApCanceller::Cancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

// Refuses once cancelled, so Open closes a socket made after a cancel. Only one socket is tracked
// at a time, and a new Attach replaces the previous one.
bool ApCanceller::Attach(plat::SOCKET s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled) return false;
    m_socket = s;
    return true;
}

// Clears only when the same socket is still attached, so a late Detach of an old socket cannot
// drop a newer attachment.
void ApCanceller::Detach(plat::SOCKET s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socket == s) m_socket = plat::INVALID_SOCKET;
}

// ---- the socket -----------------------------------------------------------------------

CAPSocket::~CAPSocket() { Close(); }

// Closes any previous socket first and returns 0 or -1. m_attached records which canceller the
// socket went to, so Close detaches from that one even if m_canceller changes later. When Attach
// refuses, the new handle is closed and WSAEINTR is set, so callers log "cancelled".
int CAPSocket::Open(int family, int type) {
    Close();
    const plat::SOCKET s = plat::socket(family, type, 0);
    if (s == plat::INVALID_SOCKET) return -1;
    if (m_canceller != nullptr && !m_canceller->Attach(s)) {
        plat::closesocket(s);
        plat::WSASetLastError(plat::WSAEINTR);
        return -1;
    }
    m_socket = s;
    m_attached = m_canceller;
    // A fresh socket has nothing outstanding, so the first RecvAll does not wait first.
    m_replyPending = false;
    return 0;
}

// Calling Close again does nothing: an invalid handle returns 0. The member is cleared first, so
// it is already invalid even when closesocket fails and -1 is returned.
int CAPSocket::Close() {
    if (m_socket == plat::INVALID_SOCKET) return 0;
    const plat::SOCKET s = m_socket;
    m_socket = plat::INVALID_SOCKET;
    // Before the handle is closed: once closed, its number may name another socket.
    if (m_attached != nullptr) m_attached->Detach(s);
    m_attached = nullptr;
    ApLog("closesocket:fd=%d", s);
    plat::shutdown(s, plat::SD_RECEIVE);
    if (plat::closesocket(s) != 0) {
        ApLogError("close socket failed:fd=%d", s);
        return -1;
    }
    return 0;
}

// Always makes a fresh TCP socket through Open. On failure the connect's error code is saved
// before Close, because Close's logging and closing may overwrite the last error. The code is then
// restored so the caller reads the connect's own error.
int CAPSocket::Connect(const APSockAddr& to, int timeout_ms) {
    if (Open(plat::kAfInet, plat::kSockStream) != 0) {
        ApLogError("create socket failed");
        return -1;
    }
    if (ConnectOpenSocket(to, timeout_ms) != 0) {
        const plat::ErrorCode code = plat::WSAGetLastError();
        ApLogError("connect failed:fd=%d,addr=%s", m_socket, to.Text().c_str());
        Close();
        plat::WSASetLastError(code);
        return -1;
    }
    // ConnectOpenSocket left the socket non-blocking.
    plat::SetNoDelay(m_socket, true);
    // Marks a reply as pending, so the first RecvAll waits for readability before it reads.
    m_replyPending = true;
    return 0;
}

// ConnectWithTimeout's steps, with a look at the canceller once the connect is under way: a
// cancel that came between Open and the connect found a socket with nothing to shut down,
// and one that comes later wakes the wait.
int CAPSocket::ConnectOpenSocket(const APSockAddr& to, int timeout_ms) {
    if (plat::SetNonBlocking(m_socket, true) != 0) return -1;
    // An immediate success needs no wait. Any error other than would-block or in-progress returns
    // -1, with that error left as the last error.
    if (plat::connect(m_socket, &to.address) == 0) return 0;
    const plat::ErrorCode started = plat::WSAGetLastError();
    if (started != plat::WSAEWOULDBLOCK && started != plat::WSAEINPROGRESS) return -1;
    if (m_attached != nullptr && m_attached->Cancelled()) {
        plat::WSASetLastError(plat::WSAEINTR);
        return -1;
    }
    // Writability signals that the connect has completed. A result of 0 means the time-out ran
    // out.
    const int ready = Wait(m_socket, plat::kWaitWrite, timeout_ms);
    if (ready < 0) return -1;
    if (ready == 0) {
        plat::WSASetLastError(plat::WSAETIMEDOUT);
        return -1;
    }
    // Writable does not mean connected; the socket's pending error decides. When GetSocketError
    // itself returns SOCKET_ERROR, the last error is left as the call set it.
    const int error = plat::GetSocketError(m_socket);
    if (error == 0) return 0;
    if (error != plat::SOCKET_ERROR) plat::WSASetLastError(static_cast<plat::ErrorCode>(error));
    return -1;
}

// Returns the bytes sent, -1 on a hard error or bad arguments, and 0 for a zero length without
// touching the socket. A short count means a wait timed out or the deadline passed. timeout_ms
// limits each wait; deadline_ms limits the whole call, counted from entry.
int CAPSocket::SendAll(const void* data, int length, int timeout_ms, int deadline_ms) {
    if (m_socket == plat::INVALID_SOCKET || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    // Converts to an absolute NowMillis time. For example, deadline_ms 2000 at time T gives
    // T+2000; a non-positive value gives 0, meaning no deadline.
    const std::int64_t deadline = deadline_ms > 0 ? NowMillis() + deadline_ms : 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    int sent = 0;
    while (sent < length) {
        // The socket was left non-blocking by Connect, so send returns a partial count or
        // would-block instead of blocking.
        const int n = plat::send(m_socket, bytes + sent, length - sent, 0);
        if (n < 0) {
            const plat::ErrorCode code = plat::WSAGetLastError();
            if (!WouldBlock(code)) {
                ApLogError("send failed:fd=%d,size=%d", m_socket, length - sent);
                return -1;
            }
            const int budget = WaitBudget(timeout_ms, deadline);
            // Once the deadline has passed, the partial count is returned; the caller compares it
            // with length.
            if (budget < 0) break;
            const int ready = Wait(m_socket, plat::kWaitWrite, budget);
            if (ready < 0) return -1;
            if (ready == 0) break;
            continue;
        }
        sent += n;
        // Any byte sent marks a reply as pending, so the next RecvAll waits before its first read.
        m_replyPending = true;
    }
    return sent;
}

// Mirrors SendAll. It returns the bytes read, which may be fewer than length on a time-out, a
// passed deadline or a close by the peer, and -1 on a hard error or bad arguments.
int CAPSocket::RecvAll(void* buffer, int length, int timeout_ms, int deadline_ms) {
    if (m_socket == plat::INVALID_SOCKET || length < 0 || (buffer == nullptr && length > 0)) {
        return -1;
    }
    const std::int64_t deadline = deadline_ms > 0 ? NowMillis() + deadline_ms : 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    int got = 0;
    // Right after a send nothing of the answer can be here yet: waiting first saves the
    // receive that would only say so. An error of the wait is left to the receive to report.
    bool waitFirst = m_replyPending && length > 0;
    while (got < length) {
        if (waitFirst) {
            waitFirst = false;
            const int budget = WaitBudget(timeout_ms, deadline);
            // A time-out of this first wait sets would-block and returns what was read (0). When
            // the deadline has already passed, the wait is skipped and the receive is tried
            // anyway.
            if (budget >= 0 && Wait(m_socket, plat::kWaitRead, budget) == 0) {
                plat::WSASetLastError(plat::WSAEWOULDBLOCK);  // as the read would have said
                break;
            }
        }
        const int n = plat::recv(m_socket, bytes + got, length - got, 0);
        if (n < 0) {
            const plat::ErrorCode code = plat::WSAGetLastError();
            if (!WouldBlock(code)) {
                ApLogError("recv failed:fd=%d", m_socket);
                return -1;
            }
            const int budget = WaitBudget(timeout_ms, deadline);
            if (budget < 0) break;
            const int ready = Wait(m_socket, plat::kWaitRead, budget);
            if (ready < 0) return -1;
            if (ready == 0) break;
            continue;
        }
        // Returns the bytes read so far; the caller sees a short count.
        if (n == 0) break;  // the peer closed
        got += n;
        // Once reply bytes have arrived, later RecvAll calls read straight away.
        m_replyPending = false;
    }
    return got;
}

// Tries one datagram. On would-block it logs, waits once for up to timeout_ms and tries exactly
// once more, returning that result as is. A time-out sets WSAETIMEDOUT. No Connect is needed
// before it.
int CAPSocket::SendTo(const void* data, int length, const APSockAddr& to, int timeout_ms) {
    if (m_socket == plat::INVALID_SOCKET) return -1;
    int n = plat::sendto(m_socket, data, length, 0, &to.address);
    if (n >= 0) return n;
    const plat::ErrorCode code = plat::WSAGetLastError();
    ApLogError("sendto failed:fd=%d,destaddr=%s,size=%d", m_socket, to.Text().c_str(), length);
    if (!WouldBlock(code)) return -1;
    const int ready = Wait(m_socket, plat::kWaitWrite, timeout_ms);
    if (ready > 0) return plat::sendto(m_socket, data, length, 0, &to.address);
    if (ready == 0) plat::WSASetLastError(plat::WSAETIMEDOUT);
    return -1;
}

// All waits go through here: more than 0 means ready, 0 means timed out, less than 0 means error,
// as the callers read it.
int CAPSocket::Wait(plat::SOCKET s, int direction, int timeout_ms) {
    return plat::WaitSocket(s, direction, timeout_ms);
}

// ---- the rest of the family ---------------------------------------------------------------

int ApStartSocketLibrary(int major, int minor) {
    plat::WSADATA data{};
    // The version word carries major in the low byte and minor in the high byte. For example, (2,
    // 2) gives 0x0202. Returns 0 or -1.
    const int ret = plat::WSAStartup(static_cast<std::uint16_t>((minor << 8) | major), &data);
    if (ret != 0) {
        ApLogError("WSAstartup(%d,%d) failed:ret=%d", major, minor, ret);
        return -1;
    }
    return 0;
}

// Besides the shared default, seeds the calling thread's value, but only while that value is still
// 0. Values of other threads are not changed.
void ApSetDefaultValue(int value) {
    g_defaultValue.store(value);
    if (t_value == 0) t_value = value;
}
void ApSetValue(int value) { t_value = value; }
int ApGetValue() { return t_value; }
int ApGetDefaultValue() { return g_defaultValue.load(); }
int ApInvalidValue() { return -1; }

void ApDump(const void* data, int length) {
    if (data == nullptr || length <= 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int line = 0; line * 16 < length; ++line) {
        char text[16 + 16 * 3 + 1] = {};
        const int start = line * 16;
        const int end = start + 16 < length ? start + 16 : length;
        int at = std::snprintf(text, sizeof text, "%04d:%02X", line, bytes[start]);
        for (int i = start + 1; i < end && at > 0 && at < static_cast<int>(sizeof text); ++i) {
            at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), " %02X",
                                bytes[i]);
        }
        ApLog("%s", text);
    }
}

// Formats into 1024 bytes; longer text is cut off by vsnprintf and still ends with a terminator.
void ApLog(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    EmitLine(line);
}

void ApLogError(const char* format, ...) {
    // The last error is read before formatting, since the formatting or the sink may change it. It
    // is restored at the end, so the caller still sees the failure.
    const plat::ErrorCode code = plat::WSAGetLastError();
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) n = 0;
    // A negative result (a format error) counts as empty text. A message that filled the buffer
    // gets no "[code:text]" suffix.
    if (n < static_cast<int>(sizeof line)) {
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "[%d:%s]",
                      static_cast<int>(code), SocketErrorText(code));
    }
    EmitLine(line);
    plat::WSASetLastError(code);
}

// Returns the previous sink so the caller can put it back.
ApLogSink ApSetLogSink(ApLogSink sink) { return g_logSink.exchange(sink); }

}  // namespace account

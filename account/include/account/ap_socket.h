// The transport of the authentication client: IPv4 addresses from text, one TCP socket,
// whole-buffer sends and receives with a time-out on every wait and a deadline for the
// whole buffer, and the client's log lines.
//
// Built on the platform's Winsock-shaped socket calls (plat/socket.h): sends never raise
// SIGPIPE, waits use poll, interrupted calls are retried, and a connect stops waiting after
// its time-out. Waits and deadlines are in real milliseconds.
//
// Log lines go to the standard error stream, or to the sink a test installs. Nothing that
// is logged here carries a secret: callers never pass one.
//
// A CAPSocket is used by one thread at a time. The per-thread value lives in thread-local
// storage; its default is a process-wide atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "plat/socket.h"

namespace account {

// An IPv4 socket address and its length (16 when set, 0 when cleared).
struct APSockAddr {
    plat::SOCKADDR_IN address{};
    std::int32_t length = 0;

    // All zero, length 0.
    void Clear();
    // AF_INET, port in network order, the dotted IPv4 text converted without name
    // resolution (a null text, a host name or a malformed text gives the invalid address
    // 255.255.255.255, on which a connect fails); length 16.
    void Set(const char* text, int port);
    // "a.b.c.d:port".
    std::string Text() const;
};

// Ends the network waits of a socket's thread from another thread. Cancel shuts the socket
// in use down, which wakes a connect, send or receive waiting on it at once (the call then
// fails), and makes every later Open of a socket bound to it fail with WSAEINTR. A
// socket registers its handle while it is open, under the canceller's lock, so Cancel never
// touches a handle that was closed (and perhaps reused). Safe from any thread; must outlive
// the sockets bound to it.
class ApCanceller {
public:
    ApCanceller() = default;
    ApCanceller(const ApCanceller&) = delete;
    ApCanceller& operator=(const ApCanceller&) = delete;

    void Cancel();
    bool Cancelled() const;

private:
    friend class CAPSocket;
    // False (nothing kept) once cancelled.
    bool Attach(plat::SOCKET s);
    void Detach(plat::SOCKET s);

    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    plat::SOCKET m_socket = plat::INVALID_SOCKET;
};

class CAPSocket {
public:
    CAPSocket() = default;
    // Closes the socket.
    ~CAPSocket();
    CAPSocket(const CAPSocket&) = delete;
    CAPSocket& operator=(const CAPSocket&) = delete;

    // Creates a socket (protocol 0); 0, or -1 on failure. An open socket is closed first.
    int Open(int family, int type);

    // Nothing when closed. Otherwise logs "closesocket:fd=%d", shuts the receive side down
    // and closes; a failed close logs "close socket failed:fd=%d". The handle becomes
    // invalid either way. 0 when the close succeeded (or nothing was open).
    int Close();

    // Closes any open socket, opens a TCP socket and connects within timeout_ms (negative:
    // without limit); the socket is then non-blocking with TCP_NODELAY. 0, or -1 with the
    // socket closed (WSAETIMEDOUT when the time ran out, WSAEINTR when cancelled).
    int Connect(const APSockAddr& to, int timeout_ms);

    // Sends all `length` bytes. Each wait for the socket lasts at most timeout_ms; the whole
    // buffer must go within deadline_ms (0 or negative: no deadline of its own). Returns the
    // bytes sent (fewer after a time-out or the deadline), or -1 on a socket error.
    int SendAll(const void* data, int length, int timeout_ms, int deadline_ms);

    // Receives exactly `length` bytes with the same time-outs. Returns the bytes received
    // (fewer after a time-out, the deadline, or when the peer closed), or -1 on an error.
    // After a connect or a send, with nothing received since, it waits for the socket before
    // its first read rather than after a read that finds nothing.
    int RecvAll(void* buffer, int length, int timeout_ms, int deadline_ms);

    // Sends one datagram; waits once for writability when the socket is full. The byte
    // count, or -1 (WSAETIMEDOUT after the time-out).
    int SendTo(const void* data, int length, const APSockAddr& to, int timeout_ms);

    // 1 ready, 0 time-out, -1 error; direction 1 read, 2 write, anything else -1.
    static int Wait(plat::SOCKET s, int direction, int timeout_ms);

    plat::SOCKET Handle() const { return m_socket; }
    bool IsOpen() const { return m_socket != plat::INVALID_SOCKET; }

    // Binds later sockets to `canceller` (null: none). Takes effect at the next Open.
    void SetCanceller(ApCanceller* canceller) { m_canceller = canceller; }

private:
    // The connect of Connect on the open socket: 0, or -1 with the error set.
    int ConnectOpenSocket(const APSockAddr& to, int timeout_ms);

    plat::SOCKET m_socket = plat::INVALID_SOCKET;
    ApCanceller* m_canceller = nullptr;
    ApCanceller* m_attached = nullptr;  // the one the open socket is registered with
    // Sent (or connected) and nothing received since: the next receive waits before reading.
    bool m_replyPending = false;
};

// WSAStartup(major.minor); on failure logs "WSAstartup(%d,%d) failed:ret=%d" and gives -1.
int ApStartSocketLibrary(int major, int minor);

// The per-thread value and its process default.
void ApSetDefaultValue(int value);  // also the calling thread's value while that is 0
void ApSetValue(int value);
int ApGetValue();
int ApGetDefaultValue();
int ApInvalidValue();  // -1

// Logs `length` bytes in hexadecimal, 16 a line: "%04d:%02X" then " %02X" for each other
// byte of the line.
void ApDump(const void* data, int length);

// A formatted line; the error form appends "[%d:%s]" with the thread's socket error and its
// text.
void ApLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ApLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where log lines go: null (the default) is the standard error stream. The sink gets each
// line without its line end and must be safe to call from any thread. Returns the previous
// sink.
using ApLogSink = void (*)(const char* line);
ApLogSink ApSetLogSink(ApLogSink sink);

}  // namespace account

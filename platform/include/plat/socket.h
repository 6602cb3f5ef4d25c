// Sockets in the shape of Winsock 2: BSD calls over POSIX that report failures with the
// Winsock error numbers (WSAGetLastError), so code written against Winsock inspects the same
// numbers here.
//
// Differences from a plain BSD layer that callers may rely on:
//   - a send never raises SIGPIPE: a peer that has gone gives WSAECONNRESET or WSAESHUTDOWN;
//   - a call interrupted by a signal is retried (a wait with what is left of its time);
//   - WaitSocket uses poll, so any descriptor number works (select is limited to 1024);
//   - ConnectWithTimeout really stops waiting after its time-out;
//   - every socket is created close-on-exec, so a child process never inherits it.
//
// Socket waits measure real time, not the platform's clock (clock.h): the peer is another
// thread or process that runs in real time whatever a test does to the clock.
//
// WSAStartup and WSACleanup do nothing: there is no socket library to start. Every function
// is safe to call from several threads; a socket is used by one thread at a time. The error
// number lives with the thread's last error (error.h), as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/error.h"

namespace plat {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Winsock error numbers.
inline constexpr ErrorCode WSAEINTR = 10004;
inline constexpr ErrorCode WSAEBADF = 10009;
inline constexpr ErrorCode WSAEACCES = 10013;
inline constexpr ErrorCode WSAEFAULT = 10014;
inline constexpr ErrorCode WSAEINVAL = 10022;
inline constexpr ErrorCode WSAEMFILE = 10024;
inline constexpr ErrorCode WSAEWOULDBLOCK = 10035;
inline constexpr ErrorCode WSAEINPROGRESS = 10036;
inline constexpr ErrorCode WSAEALREADY = 10037;
inline constexpr ErrorCode WSAENOTSOCK = 10038;
inline constexpr ErrorCode WSAEMSGSIZE = 10040;
inline constexpr ErrorCode WSAEPROTONOSUPPORT = 10043;
inline constexpr ErrorCode WSAEOPNOTSUPP = 10045;
inline constexpr ErrorCode WSAEAFNOSUPPORT = 10047;
inline constexpr ErrorCode WSAEADDRINUSE = 10048;
inline constexpr ErrorCode WSAEADDRNOTAVAIL = 10049;
inline constexpr ErrorCode WSAENETDOWN = 10050;
inline constexpr ErrorCode WSAENETUNREACH = 10051;
inline constexpr ErrorCode WSAECONNABORTED = 10053;
inline constexpr ErrorCode WSAECONNRESET = 10054;
inline constexpr ErrorCode WSAENOBUFS = 10055;
inline constexpr ErrorCode WSAEISCONN = 10056;
inline constexpr ErrorCode WSAENOTCONN = 10057;
inline constexpr ErrorCode WSAESHUTDOWN = 10058;
inline constexpr ErrorCode WSAETIMEDOUT = 10060;
inline constexpr ErrorCode WSAECONNREFUSED = 10061;
inline constexpr ErrorCode WSAEHOSTUNREACH = 10065;
// The resolver's errors.
inline constexpr ErrorCode WSAHOST_NOT_FOUND = 11001;
inline constexpr ErrorCode WSATRY_AGAIN = 11002;
inline constexpr ErrorCode WSANO_RECOVERY = 11003;
inline constexpr ErrorCode WSANO_DATA = 11004;

// Address families, socket types and protocols (the Winsock values; named apart from the
// C library's macros of the same meaning, so both headers may meet in one file).
inline constexpr int kAfInet = 2;
inline constexpr int kAfUnix = 1;
inline constexpr int kSockStream = 1;
inline constexpr int kSockDgram = 2;
inline constexpr int kIpProtoTcp = 6;
inline constexpr int kIpProtoUdp = 17;

// shutdown directions.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// An IPv4 socket address, laid out as Winsock's sockaddr_in (16 bytes). Port and address
// are in network byte order.
struct SOCKADDR_IN {
    std::uint16_t sin_family;
    std::uint16_t sin_port;
    std::uint32_t sin_addr;
    std::uint8_t sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16);

inline constexpr std::uint32_t kInaddrAny = 0;
inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// Byte order (htons, ntohs, htonl, ntohl).
std::uint16_t HostToNet16(std::uint16_t value);
std::uint16_t NetToHost16(std::uint16_t value);
std::uint32_t HostToNet32(std::uint32_t value);
std::uint32_t NetToHost32(std::uint32_t value);

// The dotted IPv4 text ("10.0.0.1", four decimal parts) as an address in network order,
// without any name resolution; kInaddrNone for a null text, anything else (host names,
// short forms, "255.255.255.255" included, as Winsock's parser gives the same value for it).
std::uint32_t inet_addr(const char* text);

// "a.b.c.d" of an address in network order.
std::string InetNtoa(std::uint32_t address);

// ---- start ----------------------------------------------------------------------------------

struct WSADATA {
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
};

// Nothing to start: fills data (when given) with the version asked for and returns 0.
int WSAStartup(std::uint16_t version, WSADATA* data);
// Returns 0.
int WSACleanup();

// The calling thread's socket error (its last error) and setting it.
ErrorCode WSAGetLastError();
void WSASetLastError(ErrorCode code);

// The Winsock number for a POSIX errno value (EAGAIN gives WSAEWOULDBLOCK, ECONNREFUSED
// WSAECONNREFUSED, EPIPE WSAESHUTDOWN, ...); values without a match give WSAEINVAL.
ErrorCode WsaErrorFromErrno(int err);

// ---- sockets ---------------------------------------------------------------------------

// A new close-on-exec socket; INVALID_SOCKET with the error set on failure.
SOCKET socket(int family, int type, int protocol);

// Closes the socket; 0, or SOCKET_ERROR with the error set.
int closesocket(SOCKET s);

// shutdown with SD_RECEIVE, SD_SEND or SD_BOTH; 0 or SOCKET_ERROR.
int shutdown(SOCKET s, int how);

// Blocking or non-blocking mode (FIONBIO); 0 or SOCKET_ERROR.
int SetNonBlocking(SOCKET s, bool nonBlocking);

// TCP_NODELAY on or off; 0 or SOCKET_ERROR.
int SetNoDelay(SOCKET s, bool on);

// SO_REUSEADDR on or off; 0 or SOCKET_ERROR.
int SetReuseAddress(SOCKET s, bool on);

// The send and receive buffer sizes (SO_SNDBUF, SO_RCVBUF); 0 or SOCKET_ERROR. The system
// may round the size (Linux doubles it for its own bookkeeping).
int SetSendBufferSize(SOCKET s, int bytes);
int SetReceiveBufferSize(SOCKET s, int bytes);

// The socket's type (SO_TYPE) as the Winsock number (kSockStream, kSockDgram, 3 raw, 4 rdm,
// 5 seqpacket) into *type; 0 or SOCKET_ERROR.
int GetSocketType(SOCKET s, int* type);

// Whether the socket is listening (SO_ACCEPTCONN) into *listening; 0 or SOCKET_ERROR.
int GetAcceptConnection(SOCKET s, bool* listening);

// Resolves `host` (a dotted address or a name) to its first IPv4 address (network order) and
// blocks the calling thread until the resolver answers: gethostbyname for code that may
// wait. The same resolver as ResolveHostAsync (socket_async.h). 0 with *address set, or the
// Winsock error (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA; WSAEFAULT for
// a null argument), which is also the last error.
ErrorCode ResolveHostName(const char* host, std::uint32_t* address);
// Every IPv4 address of `host` (gethostbyname's list), in the resolver's order without
// repeats, into *addresses. Blocks and fails like ResolveHostName.
ErrorCode ResolveHostAddresses(const char* host, std::vector<std::uint32_t>* addresses);

// The machine's host name into name (length bytes with its NUL); 0, or SOCKET_ERROR with
// WSAEFAULT when it does not fit.
int gethostname(char* name, int length);

// The connect of the socket's current mode: a blocking socket waits as long as the system
// does; a non-blocking one gives SOCKET_ERROR with WSAEWOULDBLOCK while it is under way.
int connect(SOCKET s, const SOCKADDR_IN* address);

// Connects and waits at most timeout_ms (negative: without limit): starts a non-blocking
// connect, waits for the socket to become writable, then takes the socket's own error. 0
// when connected; SOCKET_ERROR with WSAETIMEDOUT after the time-out, or with the connect's
// error (WSAECONNREFUSED, ...). The socket is left non-blocking either way.
int ConnectWithTimeout(SOCKET s, const SOCKADDR_IN* address, int timeout_ms);

int bind(SOCKET s, const SOCKADDR_IN* address);
int listen(SOCKET s, int backlog);
// The accepted socket (close-on-exec, blocking), or INVALID_SOCKET; *peer filled when given.
SOCKET accept(SOCKET s, SOCKADDR_IN* peer);
// The socket's own address; 0 or SOCKET_ERROR.
int getsockname(SOCKET s, SOCKADDR_IN* address);

// send / recv / sendto in the socket's current mode. Never raises SIGPIPE; interrupted calls
// are retried. The byte count, or SOCKET_ERROR with the error set; recv gives 0 when the
// peer has closed its side.
int send(SOCKET s, const void* data, int length, int flags);
int recv(SOCKET s, void* buffer, int length, int flags);
int sendto(SOCKET s, const void* data, int length, int flags, const SOCKADDR_IN* to);

// Waits until the socket is readable (direction kWaitRead) or writable (kWaitWrite), at most
// timeout_ms of real time (negative: without limit). A closed peer or a socket error counts
// as ready: the next call reports it. 1 ready, 0 time-out, -1 error (another direction
// included, WSAEINVAL).
inline constexpr int kWaitRead = 1;
inline constexpr int kWaitWrite = 2;
int WaitSocket(SOCKET s, int direction, int timeout_ms);

// WaitSocket over several sockets at once (WSAPoll): waits at most timeout_ms of real time
// (negative: without limit) until one of them is ready in its direction, and sets each
// entry's `ready` (a closed peer or an error counts as ready). The number of ready entries,
// 0 on time-out, -1 on error (WSAEINVAL for a bad direction or count, WSAENOTSOCK for a
// descriptor that is not open).
struct SocketPoll {
    SOCKET s;
    int direction;  // kWaitRead or kWaitWrite
    bool ready;
};
int PollSockets(SocketPoll* entries, int count, int timeout_ms);

}  // namespace plat

// Sockets opened from address texts: "scheme://host:port?name=value&name", where every send,
// receive, connect and accept can wait with a time-out in milliseconds (0: do not wait,
// -1: without limit). A C-style layer over the platform's sockets (plat/socket.h).
//
// Results follow the C convention: a socket, a count or 0 on success, a negative value on
// failure; failed socket calls also set the layer's errno (vos/errno.h) from the socket
// error. Nothing is logged. No shared state: any thread may call; a socket is used by one
// thread at a time. A socket an operation made is closed before that operation fails.
#pragma once

#include <cstdint>

#include "plat/socket.h"

inline constexpr int kVnetSchemeLen = 16;
inline constexpr int kVnetAddrLen = 128;
inline constexpr int kVnetMaxItems = 16;
inline constexpr int kVnetNameLen = 32;
inline constexpr int kVnetValueLen = 256;

struct vnet_item {
    char name[kVnetNameLen];
    char value[kVnetValueLen];
};

// A parsed address text.
struct vnet_addr {
    char scheme[kVnetSchemeLen];
    char addr[kVnetAddrLen];  // host and port
    std::int32_t count;
    vnet_item items[kVnetMaxItems];
};

enum vnet_scheme_id {
    VNET_TCP = 1,
    VNET_UDP = 2,
    VNET_UNIX = 3,
    VNET_PIPE = 4,
    VNET_FILE = 5,
    VNET_SHM = 6,
    VNET_VHTTP = 7,
};

struct vnet_scheme {
    const char* name;
    int id;
    int flags1;  // carried by the table, read by no operation
    int flags2;
};

// The text parsed: an optional scheme (1-15 characters) before "://", "tcp" without one;
// the address up to "?" (at most 127 characters); then items "name=value" or a bare "name"
// separated by "&" (names below 32, values below 256 characters, at most 16 items). An
// empty item ends the list. 0, or -1 for a text that breaks a limit (out is then cleared).
int vnet_parse_url(vnet_addr* out, const char* text);
// The scheme's row, searched by exact name; null for an unlisted one.
const vnet_scheme* vnet_find_scheme(const char* name);
// The first item of that exact name; null when there is none.
const vnet_item* vnet_find_item(const vnet_addr* addr, const char* name);

// A socket of the scheme's kind, neither bound nor connected: tcp and vhttp a TCP socket,
// udp a UDP socket, unix a local socket whose type is the "type" item ("stream", "dgram",
// "raw", "rdm", "seqpacket"; stream when missing or unknown). -1 for other schemes.
int vnet_socket(const char* url);
// A tcp or vhttp socket bound and listening, or a udp socket bound; a non-zero "reuse" item
// sets SO_REUSEADDR first. -1 on any failure.
int vnet_listen(const char* url, int backlog);
// A tcp or udp socket, non-blocking, connected within `ms`. -1 on any failure (other schemes
// included: their socket is made and closed).
int vnet_connect(const char* url, int ms);
// Waits up to `ms` for a connection, then accepts it (peer and *length filled when given);
// -1 when none is ready or accept fails.
int vnet_accept(int s, plat::SOCKADDR_IN* peer, int* length, int ms);

// One send: the count sent; 0 when the wait timed out or the socket would block (after a
// 200 ms pause when asked to wait); -1 a failed wait; -2 a socket error; -3 nothing sent.
int vnet_send(int s, const char* data, int length, int ms);
// One receive: the count received; 0 when the wait timed out or was interrupted, or nothing
// is there (after a 100 ms pause when asked to wait); -1 a failed wait; -2 a socket error;
// -3 the peer closed.
int vnet_recv(int s, char* buffer, int size, int ms);
// Sends everything, each wait at most `ms` (-1: 500 ms at a time without end). The bytes
// sent (fewer when a wait timed out or the peer stopped taking them); -1 a failed wait, -2 a
// socket error, -3 nothing could be sent.
int vnet_sendall(int s, const char* data, int length, int ms);
// Receives until the buffer is full, each wait at most `ms` (-1: without limit); a time-out
// or the peer's close ends early. The bytes received; -1 on an error, or when the peer closed
// before anything came.
int vnet_recvall(int s, char* buffer, int size, int ms);
int vnet_close(int s);
// The platform has nothing to start: the version is accepted, 0.
int vnet_startup(int major, int minor);
int vnet_cleanup();

// "host:port" into an IPv4 address: a dotted host is taken as it stands (255.255.255.255
// and malformed ones fail), a name is resolved (blocking). The port is decimal, 0 without
// ":"; one outside 0-65535 fails rather than wrapping. 0 or -1.
int vnet_parse_hostport(const char* text, plat::SOCKADDR_IN* out);
// 1 when every character is one of "1234567890." (an empty text included), else 0.
int vnet_is_dotted(const char* text);

// ---- small operations --------------------------------------------------------------------

int vnet_create_socket(int family, int type, int protocol);
int vnet_tcp_socket();
int vnet_udp_socket();
int vnet_local_socket(int type);
int vnet_set_reuseaddr(int s, int value);
int vnet_set_nonblock(int s, int value);
// bind, then listen; -1 when either fails.
int vnet_bind_listen(int s, const plat::SOCKADDR_IN* at, int backlog);
int vnet_set_sndbuf(int s, int bytes);
int vnet_set_rcvbuf(int s, int bytes);
// The socket type (1 stream, 2 dgram, ...), or -1.
int vnet_get_type(int s);
// 1 listening, 0 not, -1 on failure.
int vnet_get_acceptconn(int s);
// *out = inet_addr(text); 1 unless that is all ones (also for a malformed text), else 0.
int vnet_inet_addr(const char* text, std::uint32_t* out);
// Up to four parts separated by ".", each decimal, octal (leading 0) or hexadecimal ("0x"),
// each at most 255, trailing white space allowed; *out = the parts as consecutive bytes,
// most significant first, in network order. 0 or -1.
int vnet_inet_aton(const char* text, std::uint32_t* out);
// The classful address of a network and a host number, in network order.
std::uint32_t vnet_inet_makeaddr(std::uint32_t net, std::uint32_t host);
// The network and the host part of an address given in network order, by its class.
std::uint32_t vnet_inet_netof(std::uint32_t address);
std::uint32_t vnet_inet_lnaof(std::uint32_t address);
// The text of an empty error: "".
const char* vnet_error_text();
// The layer's errno for a Winsock error (0 for one without a match).
int vnet_errno_of(int wsa_error);

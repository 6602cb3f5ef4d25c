// Address texts and waiting socket calls over the platform's sockets.

#include "vos/vnet.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plat/clock.h"
#include "vos/errno.h"

namespace {

// Looked up by exact, case-sensitive name through vnet_find_scheme. Only tcp, vhttp, udp and unix
// lead to a socket in SocketOf; the other names parse but then fail with EINVAL there.
constexpr vnet_scheme kSchemes[] = {
    {"tcp", VNET_TCP, 1, 1},   {"udp", VNET_UDP, 1, 1},   {"unix", VNET_UNIX, 1, 1},
    {"pipe", VNET_PIPE, 1, 1}, {"file", VNET_FILE, 1, 1}, {"shm", VNET_SHM, 0, 1},
    {"vhttp", VNET_VHTTP, 1, 1},
};

struct TypeName {
    const char* name;
    int type;
};
// Maps the "type" item of a url to the socket type that TypeOfItem passes to vnet_local_socket;
// names are matched exactly.
constexpr TypeName kTypes[] = {
    {"stream", 1}, {"dgram", 2}, {"raw", 3}, {"rdm", 4}, {"seqpacket", 5},
};

// Pauses after a would-block answer of a call that was asked to wait.
constexpr std::uint32_t kSendRetryPauseMs = 200;
constexpr std::uint32_t kRecvRetryPauseMs = 100;
// The slice of each wait of vnet_sendall when it waits without limit.
constexpr int kSendAllSliceMs = 500;

// Sets the layer's errno from the socket error of the call that just failed.
void NoteSocketError() { vos_set_errno(vnet_errno_of(static_cast<int>(plat::WSAGetLastError()))); }

// Returns -1 so that a failing platform call and the errno update fit in one return statement.
int Failed() {
    NoteSocketError();
    return -1;
}

// Copies [begin, begin + length) into out (capacity bytes with its NUL); false when it is
// too long.
bool CopyPart(char* out, std::size_t capacity, const char* begin, std::size_t length) {
    // The NUL needs its own byte, so a 4-byte buffer holds at most 3 characters.
    if (length >= capacity) return false;
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return true;
}

// Splits the text after "?" at each "&" into name=value items appended to out. For
// "reuse=1&type=dgram" it gives two items. An item without "=" keeps only its name, and its value
// keeps what vnet_parse_url's memset left. Text after an empty item such as the one in "a&&b" is
// ignored, and the result is still true.
bool ParseItems(vnet_addr* out, const char* query) {
    const char* at = query;
    while (*at != '\0') {
        const char* end = std::strchr(at, '&');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        if (length == 0) break;  // an empty item ends the list
        // One item too many fails the whole parse rather than dropping the rest.
        if (out->count >= kVnetMaxItems) return false;
        vnet_item& item = out->items[out->count];
        // The "=" is searched only inside this item, so an "=" in a later item is never taken for
        // this one.
        const char* eq = static_cast<const char*>(std::memchr(at, '=', length));
        const std::size_t name_length = eq != nullptr ? static_cast<std::size_t>(eq - at) : length;
        if (!CopyPart(item.name, sizeof item.name, at, name_length)) return false;
        if (eq != nullptr &&
            !CopyPart(item.value, sizeof item.value, eq + 1, length - name_length - 1)) {
            return false;
        }
        ++out->count;
        if (end == nullptr) break;
        at = end + 1;
    }
    return true;
}

int SchemeOf(const vnet_addr& addr) {
    const vnet_scheme* scheme = vnet_find_scheme(addr.scheme);
    return scheme != nullptr ? scheme->id : 0;
}

// With no "type" item, or a name not in kTypes, the socket type is plat::kSockStream.
int TypeOfItem(const vnet_addr& addr) {
    const vnet_item* item = vnet_find_item(&addr, "type");
    if (item != nullptr) {
        for (const TypeName& t : kTypes) {
            if (std::strcmp(t.name, item->value) == 0) return t.type;
        }
    }
    return plat::kSockStream;
}

// The socket of a parsed address, or -1.
int SocketOf(const vnet_addr& addr) {
    switch (SchemeOf(addr)) {
        case VNET_TCP:
        // vhttp addresses use a plain TCP socket.
        case VNET_VHTTP:
            return vnet_tcp_socket();
        case VNET_UDP:
            return vnet_udp_socket();
        case VNET_UNIX:
            return vnet_local_socket(TypeOfItem(addr));
        default:
            vos_set_errno(vos_errno_values::kEinval);
            return -1;
    }
}

// Parses the url into *addr and makes its socket; -1 (EINVAL for a bad text).
int OpenOf(const char* url, vnet_addr* addr) {
    // A failed parse leaves *addr zeroed, and no socket is made.
    if (vnet_parse_url(addr, url) != 0) {
        vos_set_errno(vos_errno_values::kEinval);
        return -1;
    }
    return SocketOf(*addr);
}

// Keeps the errno of the step that failed across the close, so the caller sees that error rather
// than anything set while closing.
int CloseAndFail(int s) {
    const int saved = vos_errno();
    plat::closesocket(s);
    vos_set_errno(saved);
    return -1;
}

// A digit string in base 8, 10 or 16 by its prefix; false when it is not one or exceeds
// 255. *end is left after the last digit.
bool ParsePart(const char* text, const char** end, std::uint32_t* value) {
    // As in C literals, a leading "0x" or "0X" means hexadecimal, a leading "0" means octal, and
    // anything else is decimal. So "0x1F" is 31, "0377" is 255 and "010" is 8.
    int base = 10;
    const char* at = text;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        base = 16;
        at += 2;
    } else if (at[0] == '0') {
        base = 8;
    }
    std::uint32_t v = 0;
    const char* digits = at;
    for (;; ++at) {
        int d;
        const char c = *at;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        // A digit too large for the base fails rather than ending the number: "1a" and "08" are
        // refused, not read as 1 and 0.
        if (d >= base) return false;
        v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        // Checked after every digit, so "256" fails at its last digit and v never grows past a few
        // times 255.
        if (v > 255) return false;
    }
    if (at == digits && base != 8) return false;  // "0x" alone, or no digit at all
    *end = at;
    *value = v;
    return true;
}

}  // namespace

int vnet_parse_url(vnet_addr* out, const char* text) {
    if (out == nullptr || text == nullptr) return -1;
    std::memset(out, 0, sizeof *out);
    const char* rest = text;
    if (const char* sep = std::strstr(text, "://"); sep != nullptr) {
        const auto length = static_cast<std::size_t>(sep - text);
        // "://x" has an empty scheme and is refused, as is a scheme too long for out->scheme.
        if (length == 0 || !CopyPart(out->scheme, sizeof out->scheme, text, length)) {
            std::memset(out, 0, sizeof *out);
            return -1;
        }
        rest = sep + 3;
    } else {
        std::strcpy(out->scheme, "tcp");
    }
    const char* query = std::strchr(rest, '?');
    const std::size_t addr_length = query != nullptr ? static_cast<std::size_t>(query - rest) : std::strlen(rest);
    // The address is copied before the items are parsed. A too-long address or a bad item list
    // fails the whole call.
    if (!CopyPart(out->addr, sizeof out->addr, rest, addr_length) ||
        (query != nullptr && !ParseItems(out, query + 1))) {
        std::memset(out, 0, sizeof *out);
        return -1;
    }
    return 0;
}

const vnet_scheme* vnet_find_scheme(const char* name) {
    if (name == nullptr) return nullptr;
    for (const vnet_scheme& s : kSchemes) {
        if (std::strcmp(s.name, name) == 0) return &s;
    }
    return nullptr;
}

// When a name appears twice, the first item wins. The loop also stops at kVnetMaxItems, so a count
// beyond the array is never read past.
const vnet_item* vnet_find_item(const vnet_addr* addr, const char* name) {
    if (addr == nullptr || name == nullptr) return nullptr;
    for (int i = 0; i < addr->count && i < kVnetMaxItems; ++i) {
        if (std::strcmp(addr->items[i].name, name) == 0) return &addr->items[i];
    }
    return nullptr;
}

int vnet_socket(const char* url) {
    vnet_addr addr;
    return OpenOf(url, &addr);
}

// Opens, optionally sets address reuse, then binds. TCP and vhttp sockets also listen with
// backlog, UDP sockets are only bound, and any other scheme is closed with EINVAL. The socket is
// closed on every failure.
int vnet_listen(const char* url, int backlog) {
    vnet_addr addr;
    const int s = OpenOf(url, &addr);
    if (s < 0) return -1;
    // Reuse is set only for an item "reuse" whose value reads as a nonzero integer, and before the
    // bind, where it has its effect.
    if (const vnet_item* reuse = vnet_find_item(&addr, "reuse");
        reuse != nullptr && std::atoi(reuse->value) != 0 && vnet_set_reuseaddr(s, 1) != 0) {
        return CloseAndFail(s);
    }
    const int scheme = SchemeOf(addr);
    plat::SOCKADDR_IN at{};
    if (scheme == VNET_TCP || scheme == VNET_VHTTP) {
        if (vnet_parse_hostport(addr.addr, &at) != 0 || vnet_bind_listen(s, &at, backlog) != 0) {
            return CloseAndFail(s);
        }
        return s;
    }
    if (scheme == VNET_UDP) {
        if (vnet_parse_hostport(addr.addr, &at) != 0) return CloseAndFail(s);
        // The bind error is noted here because CloseAndFail keeps whatever errno is current.
        if (plat::bind(s, &at) != 0) {
            NoteSocketError();
            return CloseAndFail(s);
        }
        return s;
    }
    vos_set_errno(vos_errno_values::kEinval);
    return CloseAndFail(s);
}

// Only tcp and udp urls connect; vhttp and the others fail with EINVAL. The socket is made
// nonblocking before the timed connect and stays nonblocking for the caller.
int vnet_connect(const char* url, int ms) {
    vnet_addr addr;
    const int s = OpenOf(url, &addr);
    if (s < 0) return -1;
    if (vnet_set_nonblock(s, 1) != 0) return CloseAndFail(s);
    const int scheme = SchemeOf(addr);
    if (scheme != VNET_TCP && scheme != VNET_UDP) {
        vos_set_errno(vos_errno_values::kEinval);
        return CloseAndFail(s);
    }
    plat::SOCKADDR_IN to{};
    if (vnet_parse_hostport(addr.addr, &to) != 0) return CloseAndFail(s);
    // An already-connected answer counts as success.
    if (plat::ConnectWithTimeout(s, &to, ms) != 0 && plat::WSAGetLastError() != plat::WSAEISCONN) {
        NoteSocketError();
        return CloseAndFail(s);
    }
    return s;
}

// Waits up to ms for a pending connection. A wait error gives -1 with the socket's error, and a
// timeout gives -1 with ETIMEDOUT.
int vnet_accept(int s, plat::SOCKADDR_IN* peer, int* length, int ms) {
    const int ready = plat::WaitSocket(s, plat::kWaitRead, ms);
    if (ready <= 0) {
        if (ready < 0) NoteSocketError();
        else vos_set_errno(vos_errno_values::kEtimedout);
        return -1;
    }
    plat::SOCKADDR_IN from{};
    const int accepted = plat::accept(s, &from);
    if (accepted < 0) return Failed();
    if (peer != nullptr) *peer = from;
    // Always reports the full size of the address record, whatever the platform filled in.
    if (length != nullptr) *length = static_cast<int>(sizeof from);
    return accepted;
}

// Returns the bytes sent, or 0 when the socket did not become writable in time or would block. It
// returns -1 for a wait error, -2 for a send error and -3 when send took nothing. With ms 0 it
// skips the wait and never sleeps, so polling callers return at once.
int vnet_send(int s, const char* data, int length, int ms) {
    if (ms != 0) {
        const int ready = plat::WaitSocket(s, plat::kWaitWrite, ms);
        if (ready < 0) return Failed();
        if (ready == 0) return 0;
    }
    const int sent = plat::send(s, data, length, 0);
    if (sent > 0) return sent;
    if (sent == 0) return -3;
    NoteSocketError();
    if (plat::WSAGetLastError() == plat::WSAEWOULDBLOCK) {
        if (ms != 0) plat::Sleep(kSendRetryPauseMs);
        return 0;
    }
    return -2;
}

// Same codes as vnet_send, with -3 meaning the peer closed. An interrupted wait gives 0, so the
// caller can simply retry.
int vnet_recv(int s, char* buffer, int size, int ms) {
    if (ms != 0) {
        const int ready = plat::WaitSocket(s, plat::kWaitRead, ms);
        if (ready < 0) {
            NoteSocketError();
            return plat::WSAGetLastError() == plat::WSAEINTR ? 0 : -1;
        }
        if (ready == 0) return 0;
    }
    const int got = plat::recv(s, buffer, size, 0);
    if (got > 0) return got;
    if (got == 0) return -3;
    NoteSocketError();
    if (plat::WSAGetLastError() == plat::WSAEWOULDBLOCK) {
        if (ms != 0) plat::Sleep(kRecvRetryPauseMs);
        return 0;
    }
    return -2;
}

// ms 0 is a single vnet_send. A negative ms waits without limit in 500 ms slices. A positive ms
// limits each wait, not the whole call: with ms 1000 and slow progress, three waits may take up to
// 3 s in total. A timeout returns the bytes sent so far.
int vnet_sendall(int s, const char* data, int length, int ms) {
    if (ms == 0) return vnet_send(s, data, length, 0);
    const int slice = ms < 0 ? kSendAllSliceMs : ms;
    int done = 0;
    while (done < length) {
        const int ready = plat::WaitSocket(s, plat::kWaitWrite, slice);
        if (ready < 0) return Failed();
        if (ready == 0) {
            if (ms < 0) continue;
            break;
        }
        const int sent = plat::send(s, data + done, length - done, 0);
        if (sent > 0) {
            done += sent;
            continue;
        }
        // When some bytes went out, the count wins over the -3 code. A send error (-2) loses the
        // count, though.
        if (sent == 0) return done > 0 ? done : -3;
        NoteSocketError();
        if (plat::WSAGetLastError() != plat::WSAEWOULDBLOCK) return -2;
        plat::Sleep(kSendRetryPauseMs);
    }
    return done;
}

// Gathers up to size bytes. A timeout or an interrupted wait returns what arrived so far. A peer
// close returns the partial count, or -1 when nothing arrived, and every other failure gives -1.
int vnet_recvall(int s, char* buffer, int size, int ms) {
    int done = 0;
    while (done < size) {
        const int ready = plat::WaitSocket(s, plat::kWaitRead, ms);
        if (ready == 0) break;
        if (ready < 0) {
            NoteSocketError();
            if (plat::WSAGetLastError() == plat::WSAEINTR) break;
            return -1;
        }
        const int got = plat::recv(s, buffer + done, size - done, 0);
        if (got > 0) {
            done += got;
            continue;
        }
        if (got == 0) {
            if (done == 0) return -1;
            break;
        }
        NoteSocketError();
        if (plat::WSAGetLastError() != plat::WSAEWOULDBLOCK) return -1;
        plat::Sleep(kRecvRetryPauseMs);
    }
    return done;
}

int vnet_close(int s) { return plat::closesocket(s) == 0 ? 0 : Failed(); }

int vnet_startup(int major, int minor) {
    plat::WSADATA data{};
    // major goes in the low byte and minor in the high byte: 2,2 gives 0x0202 and 1,2 gives
    // 0x0201.
    return plat::WSAStartup(static_cast<std::uint16_t>((major & 0xFF) | ((minor & 0xFF) << 8)), &data);
}

int vnet_cleanup() {
    plat::WSACleanup();
    return 0;
}

// "host:80" gives port 80 and no colon gives port 0. The port is read by strtol without an end
// check, so "80x" reads as 80. A name of digits and dots goes through vnet_inet_addr; any other
// name is resolved by the platform, and its error is mapped to errno.
int vnet_parse_hostport(const char* text, plat::SOCKADDR_IN* out) {
    if (text == nullptr || out == nullptr) return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = static_cast<std::uint16_t>(plat::kAfInet);
    char host[kVnetAddrLen];
    const char* colon = std::strchr(text, ':');
    // The host must fit kVnetAddrLen with its NUL, or the call fails.
    const std::size_t host_length = colon != nullptr ? static_cast<std::size_t>(colon - text) : std::strlen(text);
    if (!CopyPart(host, sizeof host, text, host_length)) return -1;
    long port = 0;
    if (colon != nullptr) {
        // The port may come from a peer's answer: one out of range is refused, not wrapped.
        errno = 0;
        port = std::strtol(colon + 1, nullptr, 10);
        if (errno == ERANGE || port < 0 || port > 65535) {
            vos_set_errno(vos_errno_values::kEinval);
            return -1;
        }
    }
    out->sin_port = plat::HostToNet16(static_cast<std::uint16_t>(port));
    std::uint32_t address = 0;
    if (vnet_is_dotted(host)) {
        if (!vnet_inet_addr(host, &address)) {
            vos_set_errno(vos_errno_values::kEinval);
            return -1;
        }
    } else if (const plat::ErrorCode error = plat::ResolveHostName(host, &address); error != 0) {
        vos_set_errno(vnet_errno_of(static_cast<int>(error)));
        return -1;
    }
    out->sin_addr = address;
    return 0;
}

int vnet_is_dotted(const char* text) {
    if (text == nullptr) return 0;
    return text[std::strspn(text, "1234567890.")] == '\0' ? 1 : 0;
}

int vnet_create_socket(int family, int type, int protocol) {
    const int s = plat::socket(family, type, protocol);
    return s < 0 ? Failed() : s;
}

int vnet_tcp_socket() { return vnet_create_socket(plat::kAfInet, plat::kSockStream, 0); }

int vnet_udp_socket() { return vnet_create_socket(plat::kAfInet, plat::kSockDgram, 0); }

int vnet_local_socket(int type) { return vnet_create_socket(plat::kAfUnix, type, 0); }

int vnet_set_reuseaddr(int s, int value) {
    return plat::SetReuseAddress(s, value != 0) == 0 ? 0 : Failed();
}

int vnet_set_nonblock(int s, int value) {
    return plat::SetNonBlocking(s, value != 0) == 0 ? 0 : Failed();
}

int vnet_bind_listen(int s, const plat::SOCKADDR_IN* at, int backlog) {
    if (plat::bind(s, at) != 0 || plat::listen(s, backlog) != 0) return Failed();
    return 0;
}

int vnet_set_sndbuf(int s, int bytes) {
    return plat::SetSendBufferSize(s, bytes) == 0 ? 0 : Failed();
}

int vnet_set_rcvbuf(int s, int bytes) {
    return plat::SetReceiveBufferSize(s, bytes) == 0 ? 0 : Failed();
}

int vnet_get_type(int s) {
    int type = 0;
    return plat::GetSocketType(s, &type) == 0 ? type : Failed();
}

// 1 when the socket is listening, 0 when not, -1 on failure.
int vnet_get_acceptconn(int s) {
    bool listening = false;
    if (plat::GetAcceptConnection(s, &listening) != 0) return Failed();
    return listening ? 1 : 0;
}

// *out receives the result even when it is kInaddrNone and the call returns 0.
int vnet_inet_addr(const char* text, std::uint32_t* out) {
    const std::uint32_t address = plat::inet_addr(text);
    if (out != nullptr) *out = address;
    return address != plat::kInaddrNone ? 1 : 0;
}

int vnet_inet_aton(const char* text, std::uint32_t* out) {
    if (text == nullptr || out == nullptr) return -1;
    std::uint32_t value = 0;
    const char* at = text;
    for (int part = 0;; ++part) {
        std::uint32_t byte = 0;
        const char* end = nullptr;
        // part reaches 4 only when a fifth part follows a dot, so four parts are the most
        // accepted.
        if (part == 4 || !ParsePart(at, &end, &byte)) return -1;
        value = (value << 8) | byte;
        at = end;
        if (*at != '.') break;
        ++at;
    }
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f' || *at == '\v') ++at;
    if (*at != '\0') return -1;
    *out = plat::HostToNet32(value);
    return 0;
}

// The size of net picks how far it is shifted: net 10 with host 5 gives 0x0A000005, and net 0x8001
// with host 7 gives 0x80010007. Only the bits of host below net's position are kept, and the
// result is in network order.
std::uint32_t vnet_inet_makeaddr(std::uint32_t net, std::uint32_t host) {
    std::uint32_t address;
    if (net < 128u) address = (net << 24) | (host & 0xFFFFFFu);
    else if (net < 65536u) address = (net << 16) | (host & 0xFFFFu);
    else if (net < 16777216u) address = (net << 8) | (host & 0xFFu);
    else address = net | host;
    return plat::HostToNet32(address);
}

std::uint32_t vnet_inet_netof(std::uint32_t address) {
    const std::uint32_t a = plat::NetToHost32(address);
    if ((a & 0x80000000u) == 0) return a >> 24;
    if ((a & 0xC0000000u) == 0x80000000u) return a >> 16;
    return a >> 8;
}

std::uint32_t vnet_inet_lnaof(std::uint32_t address) {
    const std::uint32_t a = plat::NetToHost32(address);
    if ((a & 0x80000000u) == 0) return a & 0xFFFFFFu;
    if ((a & 0xC0000000u) == 0x80000000u) return a & 0xFFFFu;
    return a & 0xFFu;
}

const char* vnet_error_text() { return ""; }

// A linear search of the pairs below. A code not listed gives 0, which NoteSocketError then stores
// as the layer's errno.
int vnet_errno_of(int wsa_error) {
    struct Row {
        int wsa;
        int err;
    };
    static constexpr Row kRows[] = {
        {10004, 4},   {10014, 14},  {10022, 22},  {10035, 11},  {10067, 11},  {10036, 115},
        {10037, 114}, {10038, 88},  {10039, 89},  {10040, 90},  {10041, 91},  {10042, 92},
        {10043, 93},  {10044, 94},  {10045, 95},  {10046, 96},  {10047, 97},  {10048, 98},
        {10049, 99},  {10050, 100}, {10051, 101}, {10052, 102}, {10053, 103}, {10054, 104},
        {10055, 105}, {10056, 106}, {10057, 107}, {10058, 108}, {10059, 109}, {10060, 110},
        {10061, 111}, {10062, 40},  {10063, 38},  {10064, 112}, {10065, 113}, {10066, 41},
        {10068, 87},  {10069, 122}, {10070, 116}, {10071, 66},  {11004, 61},
    };
    for (const Row& r : kRows) {
        if (r.wsa == wsa_error) return r.err;
    }
    return 0;
}

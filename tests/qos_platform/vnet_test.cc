// The address-text socket layer: the parser's limits, connects on loopback, the waiting
// sends and receives, and the address arithmetic against glibc's.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vos/errno.h"
#include "vos/vnet.h"

namespace {

// The lowest free descriptor number: equal before and after an operation that closed
// everything it opened.
int NextDescriptor() {
    // dup returns the lowest free descriptor number, and closing it at once leaves the table as it
    // was, so the number can be compared before and after an operation; if descriptor 0 is closed,
    // dup fails and both probes give -1.
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

// Builds texts that sit exactly at a parser limit or one character past it.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Each pair of cases sits on one limit and one past it. A 15-character scheme parses and 16 does
// not. An address of 127 characters parses and 128 does not. An item name of 31 parses and 32 does
// not. A value of 255 parses and 256 does not. Sixteen items parse and seventeen do not. An empty
// scheme fails outright.
TEST(Vnet, ParseLimits) {
    struct Case {
        std::string text;
        int result;
    };
    // Builds "n0=v&n1=v&...&n16=v": seventeen items, with an '&' before every item but the first.
    const std::string items17 = [] {
        std::string q;
        for (int i = 0; i < 17; ++i) q += (i ? "&n" : "n") + std::to_string(i) + "=v";
        return q;
    }();
    // Cutting at the last '&' drops "&n16=v" and leaves exactly sixteen items.
    const std::string items16 = items17.substr(0, items17.rfind('&'));
    const std::vector<Case> cases = {
        {Repeat('s', 15) + "://h:1", 0},
        {Repeat('s', 16) + "://h:1", -1},
        {"://h:1", -1},
        {"udp://" + Repeat('a', 127), 0},
        {"udp://" + Repeat('a', 128), -1},
        {"udp://h:1?" + Repeat('n', 31) + "=v", 0},
        {"udp://h:1?" + Repeat('n', 32) + "=v", -1},
        {"udp://h:1?n=" + Repeat('v', 255), 0},
        {"udp://h:1?n=" + Repeat('v', 256), -1},
        {"udp://h:1?" + items16, 0},
        {"udp://h:1?" + items17, -1},
    };
    for (const Case& c : cases) {
        vnet_addr addr;
        // The texts run to about 270 characters, so a failure prints only the length and the first
        // 40 characters.
        EXPECT_EQ(vnet_parse_url(&addr, c.text.c_str()), c.result) << c.text.size() << " " << c.text.substr(0, 40);
    }
}

TEST(Vnet, ParseParts) {
    vnet_addr addr;
    // A text without "://" takes "tcp" as its scheme and keeps the whole text as the address, with
    // no items.
    ASSERT_EQ(vnet_parse_url(&addr, "127.0.0.1:80"), 0);
    EXPECT_STREQ(addr.scheme, "tcp");
    EXPECT_STREQ(addr.addr, "127.0.0.1:80");
    EXPECT_EQ(addr.count, 0);

    // An item without '=' is kept with an empty value, so "type" counts as the second item.
    ASSERT_EQ(vnet_parse_url(&addr, "tcp://0.0.0.0:0?reuse=1&type"), 0);
    ASSERT_EQ(addr.count, 2);
    EXPECT_STREQ(addr.items[0].name, "reuse");
    EXPECT_STREQ(addr.items[0].value, "1");
    EXPECT_STREQ(addr.items[1].name, "type");
    EXPECT_STREQ(addr.items[1].value, "");
    // Lookup compares whole names: "type" is found and its prefix "typ" is not.
    ASSERT_NE(vnet_find_item(&addr, "type"), nullptr);
    EXPECT_EQ(vnet_find_item(&addr, "typ"), nullptr);

    // An empty item ends the list.
    ASSERT_EQ(vnet_parse_url(&addr, "udp://h:1?a=1&&b=2"), 0);
    EXPECT_EQ(addr.count, 1);
    // A '?' with nothing after it gives zero items, not an error.
    ASSERT_EQ(vnet_parse_url(&addr, "udp://h:1?"), 0);
    EXPECT_EQ(addr.count, 0);

    // Scheme lookup is case-sensitive, so "UDP" finds nothing while lowercase names resolve to
    // their table entries.
    ASSERT_NE(vnet_find_scheme("vhttp"), nullptr);
    EXPECT_EQ(vnet_find_scheme("vhttp")->id, VNET_VHTTP);
    EXPECT_EQ(vnet_find_scheme("shm")->flags1, 0);
    EXPECT_EQ(vnet_find_scheme("UDP"), nullptr);
}

// The port must be decimal in 0..65535 and defaults to 0 when absent. Twenty digits fail instead
// of wrapping. The all-ones address and the three-part "1.2.3" are refused. "localhost" goes
// through name lookup, and a ".invalid" name never resolves.
TEST(Vnet, HostPortAndPorts) {
    struct Case {
        const char* text;
        int result;
        std::uint16_t port;
    };
    for (const Case& c : {Case{"127.0.0.1:65535", 0, 65535}, Case{"127.0.0.1:65536", -1, 0},
                          Case{"127.0.0.1:-1", -1, 0}, Case{"127.0.0.1:0", 0, 0},
                          Case{"127.0.0.1", 0, 0}, Case{"127.0.0.1:99999999999999999999", -1, 0},
                          Case{"255.255.255.255:1", -1, 0}, Case{"1.2.3:1", -1, 0},
                          Case{"localhost:8000", 0, 8000}, Case{"no-such-host.invalid:1", -1, 0}}) {
        plat::SOCKADDR_IN at{};
        EXPECT_EQ(vnet_parse_hostport(c.text, &at), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(plat::NetToHost16(at.sin_port), c.port) << c.text;
            EXPECT_EQ(plat::NetToHost32(at.sin_addr) >> 24, 127u) << c.text;
        }
    }
    // An empty text counts as dotted, while a port suffix or a hex "0x" form does not.
    EXPECT_EQ(vnet_is_dotted(""), 1);
    EXPECT_EQ(vnet_is_dotted("10.0.0.1"), 1);
    EXPECT_EQ(vnet_is_dotted("10.0.0.1:80"), 0);
    EXPECT_EQ(vnet_is_dotted("0x10"), 0);
}

TEST(Vnet, UdpConnectAndRecvWithoutWaiting) {
    // Port 0 lets the system pick a free port, and getsockname reads it back to build the client's
    // URL.
    const int server = vnet_listen("udp://127.0.0.1:0", 0);
    ASSERT_GE(server, 0);
    plat::SOCKADDR_IN at{};
    ASSERT_EQ(plat::getsockname(server, &at), 0);
    const std::string url = "udp://127.0.0.1:" + std::to_string(plat::NetToHost16(at.sin_port));
    const int client = vnet_connect(url.c_str(), 1000);
    ASSERT_GE(client, 0);
    EXPECT_EQ(vnet_get_type(client), plat::kSockDgram);
    // A connected client is left non-blocking, which is what lets the zero-timeout receive below
    // return at once.
    EXPECT_NE(::fcntl(client, F_GETFL) & O_NONBLOCK, 0);

    // Nothing has come: an answer at once, without waiting or pausing.
    char buffer[64];
    // With a timeout of 0 and nothing queued, the receive returns 0 rather than -1 or a wait.
    EXPECT_EQ(vnet_recv(client, buffer, sizeof buffer, 0), 0);

    ASSERT_EQ(vnet_send(client, "ping", 4, 0), 4);
    // The connected UDP client sends without an address, and the server waits up to 2000 for the
    // datagram.
    EXPECT_EQ(vnet_recv(server, buffer, sizeof buffer, 2000), 4);
    EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
    EXPECT_EQ(vnet_close(client), 0);
    EXPECT_EQ(vnet_close(server), 0);
}

TEST(Vnet, ConnectsOfOtherSchemesCloseTheirSocket) {
    const int before = NextDescriptor();
    // Each connect fails for its own reason: nothing listening on port 1, a unix datagram, the
    // pipe scheme, an unknown scheme. In every case the descriptor probe must read the same before
    // and after, so any socket opened on the way was closed.
    for (const char* url : {"vhttp://127.0.0.1:1", "unix://x?type=dgram", "pipe://x", "bogus://x"}) {
        EXPECT_EQ(vnet_connect(url, 100), -1) << url;
        EXPECT_EQ(NextDescriptor(), before) << url;
    }
}

TEST(Vnet, SocketKindsByScheme) {
    struct Case {
        const char* url;
        int type;
    };
    // An unknown unix "type" falls back to the stream kind (1), and the file and shm schemes yield
    // no socket at all.
    for (const Case& c : {Case{"tcp://x", 1}, Case{"vhttp://x", 1}, Case{"udp://x", 2},
                          Case{"unix://x", 1}, Case{"unix://x?type=dgram", 2},
                          Case{"unix://x?type=seqpacket", 5}, Case{"unix://x?type=bogus", 1},
                          Case{"file://x", -1}, Case{"shm://x", -1}}) {
        const int s = vnet_socket(c.url);
        if (c.type < 0) {
            EXPECT_EQ(s, -1) << c.url;
            continue;
        }
        ASSERT_GE(s, 0) << c.url;
        EXPECT_EQ(vnet_get_type(s), c.type) << c.url;
        vnet_close(s);
    }
}

TEST(Vnet, TcpListeningAndClosedPorts) {
    // The listener takes the "reuse" item and a backlog of 4, and the accept-connection flag tells
    // it apart from the connected client.
    const int listener = vnet_listen("tcp://127.0.0.1:0?reuse=1", 4);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(vnet_get_acceptconn(listener), 1);
    plat::SOCKADDR_IN at{};
    ASSERT_EQ(plat::getsockname(listener, &at), 0);
    const int port = plat::NetToHost16(at.sin_port);
    const int client = vnet_connect(("tcp://127.0.0.1:" + std::to_string(port)).c_str(), 2000);
    ASSERT_GE(client, 0);
    EXPECT_EQ(vnet_get_acceptconn(client), 0);
    plat::SOCKADDR_IN peer{};
    int length = 0;
    // The peer's address is filled in with a length of 16 and must be the loopback address.
    const int accepted = vnet_accept(listener, &peer, &length, 2000);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(peer.sin_addr, plat::inet_addr("127.0.0.1"));
    // Nothing more to accept.
    EXPECT_EQ(vnet_accept(listener, nullptr, nullptr, 0), -1);
    vnet_close(accepted);
    vnet_close(client);
    vnet_close(listener);

    // The port is closed now: refused, and the socket closed.
    const int before = NextDescriptor();
    // Clearing errno first ensures that 111 comes from this connect and not from earlier calls.
    vos_set_errno(0);
    EXPECT_EQ(vnet_connect(("tcp://127.0.0.1:" + std::to_string(port)).c_str(), 2000), -1);
    EXPECT_EQ(vos_errno(), 111);
    EXPECT_EQ(NextDescriptor(), before);
}

// One MiB through buffers of 16 KiB forces many partial sends and receives, so sendall and recvall
// must each loop until their full count.
TEST(Vnet, SendAllAndReceiveAllOfOneMebibyte) {
    const int listener = vnet_listen("tcp://127.0.0.1:0", 1);
    ASSERT_GE(listener, 0);
    plat::SOCKADDR_IN at{};
    ASSERT_EQ(plat::getsockname(listener, &at), 0);
    const int client =
        vnet_connect(("tcp://127.0.0.1:" + std::to_string(plat::NetToHost16(at.sin_port))).c_str(), 2000);
    ASSERT_GE(client, 0);
    const int server = vnet_accept(listener, nullptr, nullptr, 2000);
    ASSERT_GE(server, 0);
    vnet_set_sndbuf(client, 16384);
    vnet_set_rcvbuf(server, 16384);

    std::vector<char> data(1 << 20);
    // The pattern i*131 + (i >> 10) differs from one KiB block to the next, so a repeated or
    // reordered chunk breaks the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 10));
    std::vector<char> got(data.size());
    int received = 0;
    // The reader runs on its own thread because the sender blocks once both small buffers fill;
    // received is read only after join.
    std::thread reader([&] { received = vnet_recvall(server, got.data(), static_cast<int>(got.size()), 5000); });
    EXPECT_EQ(vnet_sendall(client, data.data(), static_cast<int>(data.size()), 5000),
              static_cast<int>(data.size()));
    reader.join();
    EXPECT_EQ(received, static_cast<int>(data.size()));
    EXPECT_TRUE(got == data);

    // The peer closes before anything comes: -1; after some bytes: what came.
    vnet_close(client);
    char one[4];
    // The client has closed and nothing was queued, so recvall returns -1.
    EXPECT_EQ(vnet_recvall(server, one, sizeof one, 2000), -1);
    vnet_close(server);
    vnet_close(listener);
}

TEST(Vnet, AddressArithmeticMatchesGlibc) {
    // Hex and octal parts such as "0x7f" and "010", and trailing whitespace, must be read exactly
    // as glibc's inet_aton reads them.
    for (const char* text : {"1.2.3.4", "127.0.0.1", "0x7f.0.0.01", "010.0x10.255.0377", "255.255.255.255",
                             "0.0.0.0", "192.168.1.1 ", "10.20.30.40\t"}) {
        in_addr expected{};
        ASSERT_EQ(::inet_aton(text, &expected), 1) << text;
        std::uint32_t ours = 0;
        EXPECT_EQ(vnet_inet_aton(text, &ours), 0) << text;
        EXPECT_EQ(ours, expected.s_addr) << text;
        EXPECT_EQ(vnet_inet_netof(ours), static_cast<std::uint32_t>(::inet_netof(expected))) << text;
        EXPECT_EQ(vnet_inet_lnaof(ours), static_cast<std::uint32_t>(::inet_lnaof(expected))) << text;
    }
    // "08" is a bad octal part and "0x" has no hex digits, so both fail like the other malformed
    // texts.
    for (const char* bad : {"1.2.3.256", "1.2.3.4.5", "1..2", "", "0x", "08.1.1.1", "1.2.3.4x", "a.b.c.d"}) {
        std::uint32_t ours = 0;
        EXPECT_EQ(vnet_inet_aton(bad, &ours), -1) << bad;
    }
    std::uint32_t ours = 0;
    ASSERT_EQ(vnet_inet_aton("127.1", &ours), 0);
    EXPECT_EQ(plat::NetToHost32(ours), 0x7F01u);

    // The nets straddle the class boundaries that glibc's inet_makeaddr switches on: below 128,
    // below 65536, below 2^24, and above. For example, net 10 with host 0x1234 gives 10.0.18.52.
    for (const std::uint32_t net : {0u, 10u, 127u, 128u, 172u * 256 + 16, 65535u, 65536u, 0xC0A801u,
                                    0xFFFFFFu, 0x1000000u, 0xE0000000u}) {
        for (const std::uint32_t host : {0u, 1u, 0x1234u, 0xABCDEFu, 0xFFFFFFFFu}) {
            EXPECT_EQ(vnet_inet_makeaddr(net, host), ::inet_makeaddr(net, host).s_addr) << net << " " << host;
        }
    }
    std::uint32_t address = 0;
    EXPECT_EQ(vnet_inet_addr("10.1.2.3", &address), 1);
    EXPECT_EQ(address, plat::inet_addr("10.1.2.3"));
    // The all-ones address gives 0 here, while an ordinary address gives 1 and is stored in
    // network order.
    EXPECT_EQ(vnet_inet_addr("255.255.255.255", &address), 0);
    EXPECT_STREQ(vnet_error_text(), "");
}

TEST(Vnet, WinsockErrorsAsErrno) {
    struct Case {
        int wsa;
        int err;
    };
    for (const Case& c : {Case{10004, 4}, Case{10035, 11}, Case{10067, 11}, Case{10036, 115},
                          Case{10061, 111}, Case{10062, 40}, Case{10063, 38}, Case{10066, 41},
                          Case{10068, 87}, Case{10069, 122}, Case{10071, 66}, Case{11004, 61},
                          Case{0, 0}, Case{10000, 0}, Case{11001, 0}}) {
        // Codes outside the table, 0, 10000 and 11001, map to 0.
        EXPECT_EQ(vnet_errno_of(c.wsa), c.err) << c.wsa;
    }
}

}  // namespace

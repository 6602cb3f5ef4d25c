// The platform's Winsock-shaped sockets: address texts, error numbers, and a loopback
// connection through connect with a time-out, sends, receives, waits and a peer that goes.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "plat/socket.h"

namespace {

TEST(PlatSocket, DottedAddressesOnly) {
    struct Case {
        const char* text;
        std::uint32_t host;  // host order; kInaddrNone when refused
    };
    const Case cases[] = {
        {"10.0.0.1", 0x0A000001u},  {"127.0.0.1", 0x7F000001u}, {"0.0.0.0", 0},
        {"255.255.255.255", plat::kInaddrNone}, {"localhost", plat::kInaddrNone},
        {"10.0.0", plat::kInaddrNone},       {"10.0.0.256", plat::kInaddrNone},
        {" 10.0.0.1", plat::kInaddrNone},    {"", plat::kInaddrNone},
        {nullptr, plat::kInaddrNone},
    };
    for (const Case& c : cases) {
        const std::uint32_t got = plat::inet_addr(c.text);
        EXPECT_EQ(got == plat::kInaddrNone ? got : plat::NetToHost32(got), c.host)
            << (c.text != nullptr ? c.text : "(null)");
    }
    // InetNtoa takes a network-order value, so the host-order 0x0A000001 is converted before
    // formatting. The 16-bit pair must undo each other for port 8000.
    EXPECT_EQ(plat::InetNtoa(plat::HostToNet32(0x0A000001u)), "10.0.0.1");
    EXPECT_EQ(plat::NetToHost16(plat::HostToNet16(8000)), 8000);
}

// EAGAIN and EINPROGRESS both become WSAEWOULDBLOCK, EPIPE becomes WSAESHUTDOWN and zero becomes
// success. An errno the table does not name, EDOM here, falls back to WSAEINVAL.
TEST(PlatSocket, ErrnoToWinsockNumbers) {
    const std::pair<int, plat::ErrorCode> cases[] = {
        {EAGAIN, plat::WSAEWOULDBLOCK},      {EINPROGRESS, plat::WSAEWOULDBLOCK},
        {ECONNREFUSED, plat::WSAECONNREFUSED}, {ECONNRESET, plat::WSAECONNRESET},
        {EPIPE, plat::WSAESHUTDOWN},          {ETIMEDOUT, plat::WSAETIMEDOUT},
        {ENOTSOCK, plat::WSAENOTSOCK},        {EINTR, plat::WSAEINTR},
        {0, plat::ERROR_SUCCESS},             {EDOM, plat::WSAEINVAL},
    };
    for (const auto& [err, code] : cases) EXPECT_EQ(plat::WsaErrorFromErrno(err), code) << err;
}

TEST(PlatSocket, StartDoesNothing) {
    plat::WSADATA data{};
    // The requested version 0x0202 is echoed back into wVersion. Cleanup then succeeds as well.
    EXPECT_EQ(plat::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(plat::WSACleanup(), 0);
}

// A listening socket on 127.0.0.1 and a client connected to it.
class LoopbackTest : public ::testing::Test {
protected:
    // The zeroed address leaves port 0, so the system picks a free port. getsockname reads that
    // port back into m_address, which the client connects to and a later test reuses. The backlog
    // of 4 lets the client's connect finish before accept is called.
    void SetUp() override {
        m_listener = plat::socket(plat::kAfInet, plat::kSockStream, 0);
        ASSERT_NE(m_listener, plat::INVALID_SOCKET);
        plat::SOCKADDR_IN at{};
        at.sin_family = static_cast<std::uint16_t>(plat::kAfInet);
        at.sin_addr = plat::inet_addr("127.0.0.1");
        ASSERT_EQ(plat::bind(m_listener, &at), 0);
        ASSERT_EQ(plat::listen(m_listener, 4), 0);
        ASSERT_EQ(plat::getsockname(m_listener, &m_address), 0);
        ASSERT_NE(m_address.sin_port, 0);
        m_client = plat::socket(plat::kAfInet, plat::kSockStream, 0);
        ASSERT_EQ(plat::ConnectWithTimeout(m_client, &m_address, 2000), 0);
        plat::SOCKADDR_IN peer{};
        // accept fills peer. The client connected from loopback, so its address must be 127.0.0.1.
        m_server = plat::accept(m_listener, &peer);
        ASSERT_NE(m_server, plat::INVALID_SOCKET);
        EXPECT_EQ(peer.sin_addr, plat::inet_addr("127.0.0.1"));
    }
    // Tests that close a socket themselves set its member to INVALID_SOCKET, so it is not closed a
    // second time here.
    void TearDown() override {
        for (plat::SOCKET s : {m_client, m_server, m_listener}) {
            if (s != plat::INVALID_SOCKET) plat::closesocket(s);
        }
    }
    plat::SOCKET m_listener = plat::INVALID_SOCKET;
    plat::SOCKET m_client = plat::INVALID_SOCKET;
    plat::SOCKET m_server = plat::INVALID_SOCKET;
    // The listener's bound address as getsockname returned it, with the port in network order.
    plat::SOCKADDR_IN m_address{};
};

TEST_F(LoopbackTest, SendReceiveAndWait) {
    char buffer[8] = {};
    // Non-blocking after the connect: nothing there yet.
    EXPECT_EQ(plat::recv(m_client, buffer, sizeof buffer, 0), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEWOULDBLOCK);
    // With no data queued, the read wait times out and returns 0 after 50 ms. The send buffer is
    // empty, so the write wait returns 1 at once.
    EXPECT_EQ(plat::WaitSocket(m_client, plat::kWaitRead, 50), 0);
    EXPECT_EQ(plat::WaitSocket(m_client, plat::kWaitWrite, 50), 1);
    // A direction value other than the two wait constants makes the call fail with -1 and
    // WSAEINVAL instead of waiting.
    EXPECT_EQ(plat::WaitSocket(m_client, 3, 0), -1);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEINVAL);
    // The five bytes sent by the server make the read wait return 1. recv then returns exactly 5
    // even though the buffer holds 8.
    ASSERT_EQ(plat::send(m_server, "hello", 5, 0), 5);
    EXPECT_EQ(plat::WaitSocket(m_client, plat::kWaitRead, 2000), 1);
    EXPECT_EQ(plat::recv(m_client, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    ASSERT_EQ(plat::SetNoDelay(m_client, true), 0);
    // Back in blocking mode, the last recv waits for data or end of stream instead of failing with
    // WSAEWOULDBLOCK. Once the server has shut down its sending side, it returns 0.
    ASSERT_EQ(plat::SetNonBlocking(m_client, false), 0);
    ASSERT_EQ(plat::shutdown(m_server, plat::SD_SEND), 0);
    EXPECT_EQ(plat::recv(m_client, buffer, sizeof buffer, 0), 0) << "the peer's end";
}

// The first sends after the peer closes can still land in kernel buffers. The loop therefore tries
// up to 100 rounds of 64 KiB, each after a write wait of up to 100 ms, and stops at the first
// failure. The process must survive without being killed by a signal, and either a reset or a
// shutdown code is accepted.
TEST_F(LoopbackTest, SendingToAPeerThatWentFailsWithoutASignal) {
    plat::closesocket(m_server);
    m_server = plat::INVALID_SOCKET;
    std::vector<char> data(64 * 1024, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result != plat::SOCKET_ERROR; ++i) {
        plat::WaitSocket(m_client, plat::kWaitWrite, 100);
        result = plat::send(m_client, data.data(), static_cast<int>(data.size()), 0);
    }
    ASSERT_EQ(result, plat::SOCKET_ERROR);
    const plat::ErrorCode code = plat::WSAGetLastError();
    EXPECT_TRUE(code == plat::WSAECONNRESET || code == plat::WSAESHUTDOWN) << code;
}

TEST_F(LoopbackTest, ConnectToAClosedPortIsRefused) {
    // The address is copied before the listener closes, so nothing is listening on that port. The
    // connect must then fail with WSAECONNREFUSED rather than run to the 2000 ms limit.
    const plat::SOCKADDR_IN closed = m_address;
    plat::closesocket(m_listener);
    m_listener = plat::INVALID_SOCKET;
    plat::SOCKET s = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    EXPECT_EQ(plat::ConnectWithTimeout(s, &closed, 2000), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAECONNREFUSED);
    plat::closesocket(s);
}

}  // namespace

// GetAcceptConnection tells the listening socket from the connected client. GetSocketType rejects
// a null out-pointer with SOCKET_ERROR and sets WSAEFAULT.
TEST_F(LoopbackTest, TypeListeningStateAndBufferSizes) {
    int type = 0;
    ASSERT_EQ(plat::GetSocketType(m_listener, &type), 0);
    EXPECT_EQ(type, plat::kSockStream);
    bool listening = false;
    ASSERT_EQ(plat::GetAcceptConnection(m_listener, &listening), 0);
    EXPECT_TRUE(listening);
    ASSERT_EQ(plat::GetAcceptConnection(m_client, &listening), 0);
    EXPECT_FALSE(listening);
    EXPECT_EQ(plat::SetSendBufferSize(m_client, 65536), 0);
    EXPECT_EQ(plat::SetReceiveBufferSize(m_client, 65536), 0);
    EXPECT_EQ(plat::GetSocketType(m_client, nullptr), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEFAULT);
}

// The type read back must equal the type requested, for datagram, local stream, local datagram and
// type 5 local sockets. A descriptor of -1 fails with WSAEBADF.
TEST(PlatSocket, TypesOfDatagramAndLocalSockets) {
    struct Case {
        int family;
        int type;
    };
    for (const Case c : {Case{plat::kAfInet, plat::kSockDgram}, Case{plat::kAfUnix, plat::kSockStream},
                         Case{plat::kAfUnix, plat::kSockDgram}, Case{plat::kAfUnix, 5}}) {
        const plat::SOCKET s = plat::socket(c.family, c.type, 0);
        ASSERT_NE(s, plat::INVALID_SOCKET) << c.family << "/" << c.type;
        int type = 0;
        EXPECT_EQ(plat::GetSocketType(s, &type), 0);
        EXPECT_EQ(type, c.type) << c.family;
        plat::closesocket(s);
    }
    int type = 0;
    EXPECT_EQ(plat::GetSocketType(-1, &type), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEBADF);
}

TEST(PlatSocket, BlockingNameLookup) {
    std::uint32_t address = 0;
    // For a dotted text the result equals what inet_addr gives. For localhost only the top byte,
    // taken in host order, is checked and must be 127.
    ASSERT_EQ(plat::ResolveHostName("127.0.0.1", &address), 0);
    EXPECT_EQ(address, plat::inet_addr("127.0.0.1"));
    address = 0;
    ASSERT_EQ(plat::ResolveHostName("localhost", &address), 0);
    EXPECT_EQ(plat::NetToHost32(address) >> 24, 127u);
    // The reserved ".invalid" top-level domain never resolves.
    address = 7;
    // ResolveHostName returns the same error it leaves in WSAGetLastError. On failure the out
    // value keeps the 7 written before the call, and a null name gives WSAEFAULT.
    const plat::ErrorCode error = plat::ResolveHostName("no-such-host.invalid", &address);
    EXPECT_NE(error, 0);
    EXPECT_EQ(plat::WSAGetLastError(), error);
    EXPECT_EQ(address, 7u);
    EXPECT_EQ(plat::ResolveHostName(nullptr, &address), plat::WSAEFAULT);
}

TEST(PlatSocket, PollingSeveralSockets) {
    plat::SOCKET sockets[3];
    plat::SOCKADDR_IN at[3] = {};
    // Three datagram sockets bind loopback ports chosen by the system. getsockname writes each
    // port back into at[i], so sendto can aim at socket 2.
    for (int i = 0; i < 3; ++i) {
        sockets[i] = plat::socket(plat::kAfInet, plat::kSockDgram, 0);
        ASSERT_NE(sockets[i], plat::INVALID_SOCKET);
        at[i].sin_family = static_cast<std::uint16_t>(plat::kAfInet);
        at[i].sin_addr = plat::inet_addr("127.0.0.1");
        ASSERT_EQ(plat::bind(sockets[i], &at[i]), 0);
        ASSERT_EQ(plat::getsockname(sockets[i], &at[i]), 0);
    }
    plat::SocketPoll entries[3] = {{sockets[0], plat::kWaitRead, true},
                                   {sockets[1], plat::kWaitRead, true},
                                   {sockets[2], plat::kWaitRead, true}};
    // The entries start with ready set true. A zero-timeout poll with nothing queued returns 0 and
    // clears those flags.
    EXPECT_EQ(plat::PollSockets(entries, 3, 0), 0);
    EXPECT_FALSE(entries[0].ready);
    ASSERT_EQ(plat::sendto(sockets[0], "x", 1, 0, &at[2]), 1);
    // The return value counts the ready entries. Only socket 2 received the datagram, so only its
    // flag is set.
    EXPECT_EQ(plat::PollSockets(entries, 3, 2000), 1);
    EXPECT_FALSE(entries[0].ready);
    EXPECT_FALSE(entries[1].ready);
    EXPECT_TRUE(entries[2].ready);
    // One bad direction makes the whole call fail with WSAEINVAL.
    entries[1].direction = 7;
    EXPECT_EQ(plat::PollSockets(entries, 3, 0), -1);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEINVAL);
    for (plat::SOCKET s : sockets) plat::closesocket(s);
    entries[1].direction = plat::kWaitRead;
    // With the direction restored, the closed descriptors make the poll fail with WSAENOTSOCK.
    EXPECT_EQ(plat::PollSockets(entries, 3, 0), -1);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAENOTSOCK);
}

TEST(PlatSocket, HostNameAndAllItsAddresses) {
    char name[256];
    ASSERT_EQ(plat::gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    char small[1];
    // The host name has at least one character, so it cannot fit with its terminator in one byte;
    // this call fails with WSAEFAULT.
    EXPECT_EQ(plat::gethostname(small, 1), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEFAULT);
    std::vector<std::uint32_t> addresses;
    // A dotted text resolves to exactly one address, equal to what inet_addr gives.
    ASSERT_EQ(plat::ResolveHostAddresses("127.0.0.1", &addresses), 0);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0], plat::inet_addr("127.0.0.1"));
    EXPECT_NE(plat::ResolveHostAddresses("no-such-host.invalid", &addresses), 0);
    EXPECT_EQ(addresses.size(), 1u);  // left alone on failure
}

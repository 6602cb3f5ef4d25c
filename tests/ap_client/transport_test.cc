// The client transport over the platform's socket calls: addresses, whole-buffer sends and
// receives against a real loopback peer, time-outs, the frame deadline, closed peers and
// signals.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/ap_socket.h"
#include "plat/socket.h"

namespace {

using account::APSockAddr;
using account::CAPSocket;

// Log lines of the transport, kept for the test.
std::mutex g_linesMutex;
// Guarded by g_linesMutex because the transport can log from worker threads while the test reads.
std::vector<std::string> g_lines;

// The log sink installed in SetUp; it copies each line under the lock.
void KeepLine(const char* line) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.emplace_back(line);
}

// Returns a copy made under the lock, so a caller can iterate while other threads go on logging.
std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return g_lines;
}

// A listening socket on 127.0.0.1 with a free port; closed at the end.
class Listener {
public:
    // Binds loopback with port 0 so the system picks a free port, then reads that port back with
    // getsockname.
    explicit Listener(int backlog = 4) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(::listen(m_fd, backlog), 0);
        socklen_t length = sizeof at;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    // Blocks until a queued connection can be taken and returns the server's end, or -1.
    int Accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    int port() const { return m_port; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Fills the accept queue of a listener of backlog 0, so that a further connect hangs.
std::vector<int> FillQueue(const Listener& full) {
    // Makes four non-blocking connects to a backlog-0 listener. They fill its queue and then stay
    // pending, and the 50 ms sleep lets the handshakes settle before the caller's own connect.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(full.port()));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fillers;
}

class TransportTest : public ::testing::Test {
protected:
    // Clears lines left by an earlier test before routing the transport's log here.
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_linesMutex);
            g_lines.clear();
        }
        account::ApSetLogSink(&KeepLine);
    }
    // Removes the sink so nothing logs into this test's storage after it ends.
    void TearDown() override { account::ApSetLogSink(nullptr); }

    // A connected client socket and the server's end.
    int ConnectPair(Listener& listener, CAPSocket& client) {
        // The accept comes after the connect; the listener's queue holds the finished connection
        // until then.
        APSockAddr to;
        to.Set("127.0.0.1", listener.port());
        EXPECT_EQ(client.Connect(to, 2000), 0);
        return listener.Accept();
    }
};

// Set takes only a dotted four-part address; a name, a three-part text, null or empty all show as
// 255.255.255.255. The length is 16 after any Set and 0 after Clear.
TEST_F(TransportTest, AddressTexts) {
    struct Case {
        const char* text;
        int port;
        std::string shown;
    };
    const Case cases[] = {
        {"10.0.0.1", 8000, "10.0.0.1:8000"},
        {"127.0.0.1", 1, "127.0.0.1:1"},
        {"localhost", 8000, "255.255.255.255:8000"},  // no name resolution
        {"10.0.0", 80, "255.255.255.255:80"},
        {nullptr, 80, "255.255.255.255:80"},
        {"", 80, "255.255.255.255:80"},
    };
    for (const Case& c : cases) {
        APSockAddr a;
        a.Set(c.text, c.port);
        EXPECT_EQ(a.Text(), c.shown) << (c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(a.length, 16);
        a.Clear();
        EXPECT_EQ(a.length, 0);
    }
}

TEST_F(TransportTest, HostNameCannotConnect) {
    CAPSocket s;
    APSockAddr to;
    to.Set("localhost", 1);
    EXPECT_EQ(s.Connect(to, 300), -1);
    EXPECT_FALSE(s.IsOpen());
}

// The listener is destroyed at the end of the inner scope, so nothing listens on the port and the
// connect is refused long before 2000 ms.
TEST_F(TransportTest, RefusedConnectFailsAtOnce) {
    int port = 0;
    {
        Listener gone;
        port = gone.port();
    }
    CAPSocket s;
    APSockAddr to;
    to.Set("127.0.0.1", port);
    EXPECT_EQ(s.Connect(to, 2000), -1);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAECONNREFUSED);
}

TEST_F(TransportTest, ConnectToAFullQueueTimesOut) {
    Listener full(0);
    // Nothing ever accepts.
    const std::vector<int> fillers = FillQueue(full);
    CAPSocket s;
    APSockAddr to;
    to.Set("127.0.0.1", full.port());
    EXPECT_EQ(s.Connect(to, 300), -1);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAETIMEDOUT);
    for (int fd : fillers) ::close(fd);
}

// The peer sends 10 bytes and closes. RecvAll asked for 14 returns the 10 that came instead of
// failing.
TEST_F(TransportTest, ReceiveTenOfFourteenThenClose) {
    Listener listener;
    CAPSocket client;
    const int server = ConnectPair(listener, client);
    ASSERT_GE(server, 0);
    const char bytes[10] = {'H', 'N', 'N', 'W', 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(::send(server, bytes, sizeof bytes, 0), 10);
    ::close(server);
    std::uint8_t buffer[14] = {};
    EXPECT_EQ(client.RecvAll(buffer, 14, 1000, 0), 10);
    EXPECT_EQ(std::memcmp(buffer, bytes, 10), 0);
}

// A receive right after a send waits for the answer before its first read; with nothing
// sent since the last answer it reads first. Both end a time-out the same way: what came, and
// "would block" as the thread's socket error.
TEST_F(TransportTest, ReceiveAfterASendAndAfterAReceiveEndAlike) {
    Listener listener;
    CAPSocket client;
    const int server = ConnectPair(listener, client);
    ASSERT_GE(server, 0);
    // The peer reads the 4-byte request and answers 50 ms later, so the client's receive must wait
    // for it.
    std::thread peer([server] {
        char request[4];
        if (::recv(server, request, sizeof request, MSG_WAITALL) != 4) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::send(server, "pong", 4, MSG_NOSIGNAL);
    });
    ASSERT_EQ(client.SendAll("ping", 4, 1000, 0), 4);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(client.RecvAll(buffer, 4, 2000, 0), 4);
    EXPECT_EQ(std::memcmp(buffer, "pong", 4), 0);
    peer.join();

    // Clears the thread's error so the check below shows this call set it.
    plat::WSASetLastError(0);
    EXPECT_EQ(client.RecvAll(buffer, 4, 0, 0), 0);  // reads first: nothing there
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEWOULDBLOCK);
    ASSERT_EQ(client.SendAll("ping", 4, 1000, 0), 4);
    plat::WSASetLastError(0);
    EXPECT_EQ(client.RecvAll(buffer, 4, 0, 0), 0);  // waits first: no answer within 0 ms
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEWOULDBLOCK);
    ::send(server, "late", 4, MSG_NOSIGNAL);
    EXPECT_EQ(client.RecvAll(buffer, 4, 2000, 0), 4);
    EXPECT_EQ(std::memcmp(buffer, "late", 4), 0);
    ::close(server);
}

// Nothing follows the 4 bytes, so after one 200 ms wait RecvAll returns 4, short of the 14 asked.
TEST_F(TransportTest, ReceiveTimesOutPerWait) {
    Listener listener;
    CAPSocket client;
    const int server = ConnectPair(listener, client);
    ASSERT_GE(server, 0);
    ASSERT_EQ(::send(server, "HNNW", 4, 0), 4);
    std::uint8_t buffer[14] = {};
    EXPECT_EQ(client.RecvAll(buffer, 14, 200, 0), 4);
    ::close(server);
}

TEST_F(TransportTest, TricklingPeerMeetsTheDeadline) {
    Listener listener;
    CAPSocket client;
    const int server = ConnectPair(listener, client);
    ASSERT_GE(server, 0);
    std::atomic<bool> stop{false};
    // One byte every 50 ms, well inside the 300 ms per-wait time-out.
    std::thread trickle([&] {
        // 100 bytes at one per 50 ms would take 5 s, far past the 400 ms frame deadline passed as
        // the last argument.
        for (int i = 0; i < 100 && !stop.load(); ++i) {
            if (::send(server, "x", 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::uint8_t buffer[100] = {};
    // The per-wait limit is 300 ms and the frame deadline 400 ms. Each single wait succeeds, so
    // only the deadline can end the call short.
    const int got = client.RecvAll(buffer, 100, 300, 400);
    stop.store(true);
    trickle.join();
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 100) << "the deadline ends the frame";
    ::close(server);
}

// The peer never reads, so 16 MiB overfills the socket buffers. Once a 200 ms wait passes with no
// room, SendAll returns what it managed to send.
TEST_F(TransportTest, PeerThatNeverReadsGivesAShortSend) {
    Listener listener;
    CAPSocket client;
    const int server = ConnectPair(listener, client);
    ASSERT_GE(server, 0);
    std::vector<std::uint8_t> big(16 * 1024 * 1024, 0x55);
    const int sent = client.SendAll(big.data(), static_cast<int>(big.size()), 200, 0);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(big.size()));
    ::close(server);
}

// The peer closes before any send. Repeated sends must meet the reset as a -1 result and a "send
// failed:fd=" log line, and the process must not be killed by a signal.
TEST_F(TransportTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
    Listener listener;
    CAPSocket client;
    const int server = ConnectPair(listener, client);
    ASSERT_GE(server, 0);
    ::close(server);
    std::vector<std::uint8_t> data(64 * 1024, 1);
    int result = 0;
    // The first send may still go into the socket; a later one meets the reset.
    for (int i = 0; i < 50 && result >= 0; ++i) {
        // Each try sends 64 KiB with a 200 ms limit; the loop stops at the first negative result.
        result = client.SendAll(data.data(), static_cast<int>(data.size()), 200, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    bool logged = false;
    for (const std::string& line : Lines()) logged = logged || line.rfind("send failed:fd=", 0) == 0;
    EXPECT_TRUE(logged);
}

// An empty handler, so SIGUSR1 interrupts blocking calls instead of ending the process, which is
// its default action.
void NoteSignal(int) {}

TEST_F(TransportTest, SignalDuringAWaitIsNotAFailure) {
    struct sigaction action {};
    action.sa_handler = &NoteSignal;  // no SA_RESTART: poll and recv return EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    Listener listener;
    CAPSocket client;
    const int server = ConnectPair(listener, client);
    ASSERT_GE(server, 0);
    // The id of the thread that will block in RecvAll, so the peer signals that thread.
    const pthread_t waiter = pthread_self();
    // Sends five signals 20 ms apart, then all 14 bytes. RecvAll must resume after each
    // interruption and return 14.
    std::thread peer([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(waiter, SIGUSR1);
        }
        ::send(server, "0123456789abcd", 14, MSG_NOSIGNAL);
    });
    std::uint8_t buffer[14] = {};
    EXPECT_EQ(client.RecvAll(buffer, 14, 2000, 0), 14);
    peer.join();
    ::close(server);
    // Restores the handler that was in place before the test.
    sigaction(SIGUSR1, &previous, nullptr);
}

// Close on a socket never opened returns 0 and logs nothing. On an open socket it logs
// "closesocket:fd=N" once and leaves the socket closed.
TEST_F(TransportTest, CloseLogsAndForgetsTheHandle) {
    CAPSocket s;
    EXPECT_EQ(s.Close(), 0);
    EXPECT_TRUE(Lines().empty()) << "nothing open, nothing logged";
    ASSERT_EQ(s.Open(plat::kAfInet, plat::kSockStream), 0);
    // The handle is read before Close, because the socket no longer holds it afterwards.
    const int fd = s.Handle();
    EXPECT_EQ(s.Close(), 0);
    EXPECT_FALSE(s.IsOpen());
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], "closesocket:fd=" + std::to_string(fd));
}

// Wait returns -1 for direction values 3 and 0.
TEST_F(TransportTest, WaitRefusesOtherDirections) {
    CAPSocket s;
    ASSERT_EQ(s.Open(plat::kAfInet, plat::kSockStream), 0);
    EXPECT_EQ(CAPSocket::Wait(s.Handle(), 3, 0), -1);
    EXPECT_EQ(CAPSocket::Wait(s.Handle(), 0, 0), -1);
}

// A cancel from another thread ends a connect, a receive and a send that would each wait a
// minute, and no socket bound to the canceller connects afterwards.
TEST_F(TransportTest, ACancelEndsEveryWaitAtOnce) {
    // Each wait is given a minute, so any call still waiting at the 20-second check shows the
    // cancel did not reach it.
    constexpr int kMinute = 60000;
    enum class Wait { kConnect, kReceive, kSend };
    for (Wait wait : {Wait::kConnect, Wait::kReceive, Wait::kSend}) {
        SCOPED_TRACE(static_cast<int>(wait));
        // Backlog 0 only for the connect case, so FillQueue can make that connect hang.
        Listener listener(wait == Wait::kConnect ? 0 : 4);
        std::vector<int> fillers;
        account::ApCanceller canceller;
        CAPSocket client;
        client.SetCanceller(&canceller);
        int server = -1;
        if (wait == Wait::kConnect) {
            fillers = FillQueue(listener);
        } else {
            server = ConnectPair(listener, client);
            ASSERT_GE(server, 0);
        }
        std::promise<int> done;
        std::future<int> result = done.get_future();
        std::thread worker([&] {
            APSockAddr to;
            to.Set("127.0.0.1", listener.port());
            // The send gets 32 MiB so it cannot fit the socket buffers and must wait. The receive
            // needs only 16 bytes, since the peer sends nothing.
            std::vector<std::uint8_t> buffer(wait == Wait::kSend ? 32u << 20 : 16u);
            const int size = static_cast<int>(buffer.size());
            switch (wait) {
                case Wait::kConnect: done.set_value(client.Connect(to, kMinute)); break;
                case Wait::kReceive:
                    done.set_value(client.RecvAll(buffer.data(), size, kMinute, 0));
                    break;
                case Wait::kSend:
                    done.set_value(client.SendAll(buffer.data(), size, kMinute, 0));
                    break;
            }
        });
        // The sleep aims to have the worker blocked before Cancel. The check with the late socket
        // below shows the canceller stays cancelled, so a Cancel that comes first still ends the
        // call.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its wait
        canceller.Cancel();
        const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the wait went on after the cancel";
        // Unblocks a worker the cancel did not reach.
        if (server >= 0) ::shutdown(server, SHUT_RDWR);
        for (int fd : fillers) ::close(fd);
        worker.join();
        const int got = result.get();
        if (wait == Wait::kConnect) {
            EXPECT_EQ(got, -1);
            EXPECT_FALSE(client.IsOpen());
        } else if (wait == Wait::kReceive) {
            // A cancelled receive returns 0 because no bytes came.
            EXPECT_EQ(got, 0);
        } else {
            // A cancelled send returns less than the whole 32 MiB.
            EXPECT_LT(got, 32 << 20);
        }
        if (server >= 0) ::close(server);

        // A new socket given the already cancelled canceller must fail its connect with WSAEINTR.
        CAPSocket late;
        late.SetCanceller(&canceller);
        Listener other;
        APSockAddr to;
        to.Set("127.0.0.1", other.port());
        EXPECT_EQ(late.Connect(to, kMinute), -1);
        EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEINTR);
        // A 100 ms poll on the other listener shows that no connection attempt reached it.
        pollfd p{other.fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 100), 0) << "no connection reached the listener";
    }
}

// ApDump writes 16 bytes per line. Each line starts with a four-digit line index rather than a
// byte offset, so the second line shows 0001 though it starts at byte 16.
TEST_F(TransportTest, DumpOfTwentyBytesIsTwoLines) {
    std::uint8_t bytes[20];
    // Fills the bytes 0xA0 through 0xB3.
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(i + 0xA0);
    account::ApDump(bytes, 20);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0000:A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");
    EXPECT_EQ(lines[1], "0001:B0 B1 B2 B3");
}

// Each case runs in a new thread. A value the thread set itself outlasts a later default, and a
// thread that never set one reads the current default.
TEST_F(TransportTest, DefaultValueLeavesASetThreadValue) {
    std::thread([] {
        account::ApSetValue(7);
        account::ApSetDefaultValue(5);
        EXPECT_EQ(account::ApGetValue(), 7);
        EXPECT_EQ(account::ApGetDefaultValue(), 5);
    }).join();
    std::thread([] {
        account::ApSetDefaultValue(6);
        EXPECT_EQ(account::ApGetValue(), 6) << "a thread without a value takes the default";
    }).join();
    EXPECT_EQ(account::ApInvalidValue(), -1);
    // Starting the socket library with 2, 2 must return 0.
    EXPECT_EQ(account::ApStartSocketLibrary(2, 2), 0);
}

}  // namespace

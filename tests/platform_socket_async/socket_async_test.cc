// Name resolution answered through the message loop, cancelled requests, and non-blocking
// connects on loopback whose outcome the loop's descriptor watch reports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "plat/ids.h"
#include "plat/message.h"
#include "plat/socket.h"
#include "plat/socket_async.h"

namespace {

// Runs the loop until `done`; a helper thread nudges it now and then so that a peer that
// never answers ends the wait after a generous bound instead of hanging the test.
void PumpUntil(const std::function<bool()>& done) {
    // The helper thread posts WM_NULL to this thread every 20 ms, so WaitMessage keeps waking and
    // done() is checked again. Both loops stop after 1500 rounds, which is about 30 seconds at
    // that pace.
    const std::uint32_t me = plat::GetCurrentThreadId();
    std::atomic<bool> stop{false};
    std::thread nudge([&] {
        for (int i = 0; i < 1500 && !stop; ++i) {
            plat::PostThreadMessage(me, plat::WM_NULL, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (int i = 0; i < 1500 && !done(); ++i) {
        plat::MSG msg;
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
        if (done()) break;
        plat::WaitMessage();
    }
    // Setting stop ends the nudging early. After join, the queue is drained, so leftover WM_NULL
    // posts and late answers are dispatched here.
    stop = true;
    nudge.join();
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
}

// What a resolve callback received: its error code and the address, which the test reads in
// network order.
struct Answer {
    plat::ErrorCode error;
    std::uint32_t address;
};

// The id must be nonzero, and the callback must not have run by the time ResolveHostAsync returns.
// The answer arrives only once the loop dispatches. Both a dotted text and localhost must give
// 127.0.0.1.
TEST(PlatSocketAsync, ResolvesOnTheLoopNeverInsideTheCall) {
    const char* hosts[] = {"127.0.0.1", "localhost"};
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        std::optional<Answer> answer;
        const std::uint32_t id = plat::ResolveHostAsync(
            host, [&](plat::ErrorCode e, std::uint32_t a) { answer = Answer{e, a}; });
        ASSERT_NE(id, 0u);
        EXPECT_FALSE(answer.has_value());
        PumpUntil([&] { return answer.has_value(); });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->error, 0);
        EXPECT_EQ(plat::NetToHost32(answer->address), 0x7F000001u);
        EXPECT_FALSE(plat::CancelResolve(id));  // answered already
    }
}

TEST(PlatSocketAsync, RefusesEmptyRequestsAndCancelledOnesNeverAnswer) {
    // An empty host and an empty callback are both refused with id 0.
    EXPECT_EQ(plat::ResolveHostAsync("", [](plat::ErrorCode, std::uint32_t) {}), 0u);
    EXPECT_EQ(plat::ResolveHostAsync("localhost", {}), 0u);
    int calls = 0;
    const std::uint32_t cancelled =
        plat::ResolveHostAsync("localhost", [&](plat::ErrorCode, std::uint32_t) { ++calls; });
    ASSERT_NE(cancelled, 0u);
    // Cancelling returns true the first time and false the second time. A later request is then
    // pumped until it answers, and the cancelled callback must still not have run.
    ASSERT_TRUE(plat::CancelResolve(cancelled));
    EXPECT_FALSE(plat::CancelResolve(cancelled));
    bool other = false;
    ASSERT_NE(plat::ResolveHostAsync("127.0.0.1",
                                     [&](plat::ErrorCode, std::uint32_t) { other = true; }),
              0u);
    PumpUntil([&] { return other; });
    EXPECT_TRUE(other);
    EXPECT_EQ(calls, 0);
}

// A listener on a free loopback port; its port in host order.
struct Listener {
    Listener() {
        s = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
        plat::SOCKADDR_IN at{};
        at.sin_family = plat::kAfInet;
        at.sin_addr = plat::HostToNet32(0x7F000001u);
        EXPECT_EQ(plat::bind(s, &at), 0);
        EXPECT_EQ(plat::listen(s, 4), 0);
        EXPECT_EQ(plat::getsockname(s, &at), 0);
        port = plat::NetToHost16(at.sin_port);
    }
    ~Listener() { plat::closesocket(s); }
    plat::SOCKET s;
    std::uint16_t port = 0;
};

// A non-blocking connect that does not finish at once must report WSAEWOULDBLOCK. A writable watch
// then fires when the attempt ends, and GetSocketError gives its outcome. The callback removes its
// own watch so it runs once; `watch` is captured by reference, so it holds the id by then. The
// result is 0 if connect succeeds at once, and -1 if the watch never fires.
plat::ErrorCode ConnectThroughLoop(std::uint16_t port) {
    plat::SOCKET s = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
    EXPECT_EQ(plat::SetNonBlocking(s, true), 0);
    plat::SOCKADDR_IN to{};
    to.sin_family = plat::kAfInet;
    to.sin_port = plat::HostToNet16(port);
    to.sin_addr = plat::HostToNet32(0x7F000001u);
    plat::ErrorCode result = 0;
    if (plat::connect(s, &to) != 0) {
        EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEWOULDBLOCK);
        std::optional<int> outcome;
        std::uint32_t watch = plat::WatchDescriptor(
            s, plat::kDescriptorWritable, [&](int fd, std::uint32_t) {
                outcome = plat::GetSocketError(fd);
                plat::UnwatchDescriptor(watch);
            });
        EXPECT_NE(watch, 0u);
        PumpUntil([&] { return outcome.has_value(); });
        EXPECT_TRUE(outcome.has_value());
        result = outcome.value_or(-1);
    }
    plat::closesocket(s);
    return result;
}

TEST(PlatSocketAsync, NonBlockingConnectIsReportedThroughTheWatch) {
    Listener listener;
    EXPECT_EQ(ConnectThroughLoop(listener.port), 0);
    std::uint16_t closedPort = 0;
    {
        // The port was free a moment ago and its listener is closed at the end of this block, so a
        // connect to it is expected to be refused.
        Listener gone;
        closedPort = gone.port;
    }
    EXPECT_EQ(ConnectThroughLoop(closedPort), plat::WSAECONNREFUSED);
}

}  // namespace

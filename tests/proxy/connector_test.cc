// The proxy connectors through real proxies: the tunnel reaches the test's own target
// server; a wrong password, a refused port and a silent proxy each end in exactly one
// failure; Close silences a connector; a connector may be released inside each callback.

#include <gtest/gtest.h>

#include "framework_fixture.h"
#include "plat/socket.h"
#include "plat/socket_async.h"
#include "proxy_fixture.h"

namespace proxy_test {
namespace {

const char* Name(ComponentId id) {
    return id == CID_HTTP_PROXY_CONNECTOR ? "http" : "socks5";
}

TEST_F(ProxyTest, InterfacesKeepTheirSlots) {
    EXPECT_EQ(SlotOf(&IConnector::Setup), kConnectorSlotSetup);
    EXPECT_EQ(SlotOf(&IConnector::Send), 9);
    EXPECT_EQ(SlotOf(&IConnector::Connect), kConnectorSlotConnect);
    EXPECT_EQ(SlotOf(&IConnector::Close), kConnectorSlotClose);
    EXPECT_EQ(SlotOf(&IConnectionSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IConnectionSink::OnConnected), 1);
    EXPECT_EQ(SlotOf(&IConnectionSink::_OnCennetFail), 2);
    EXPECT_EQ(SlotOf(&IConnectionSink::OnReceived), 3);
    EXPECT_EQ(SlotOf(&IConnectionSink::_OnClosed), 4);
}

// Through each real proxy to the target server and back, then the target's close.
TEST_F(ProxyTest, TunnelReachesTheTargetThroughEachProxy) {
    TargetServer target;
    for (ComponentId id : kBothConnectors) {
        SCOPED_TRACE(Name(id));
        ProxyServer proxy;
        ASSERT_TRUE(StartProxy(id, &proxy));
        IConnector* connector = NewConnector(id);
        ASSERT_NE(connector, nullptr);
        RecordingSink sink;
        const ProxyInfo entry = Entry(id, proxy.Port());
        ASSERT_EQ(connector->Setup(&entry, &sink), 1);
        const std::u16string address = u"127.0.0.1";
        ASSERT_EQ(connector->Connect(address.c_str(), static_cast<std::uint16_t>(target.Port())), 1);
        EXPECT_TRUE(sink.events.empty());  // never inside Connect
        PumpUntil([&] { return sink.Answered(); });
        ASSERT_EQ(sink.events, std::vector<std::string>{"connected"}) << sink.error;
        const std::string ping = std::string("ping-") + Name(id);
        EXPECT_EQ(connector->Send(reinterpret_cast<const std::uint8_t*>(ping.data()),
                                  static_cast<std::int32_t>(ping.size())),
                  static_cast<std::int32_t>(ping.size()));
        PumpUntil([&] { return sink.events.back() == "closed"; });
        EXPECT_EQ(sink.received, "pong:" + ping);
        EXPECT_EQ(sink.events.back(), "closed");
        EXPECT_EQ(sink.error, 0);
        connector->Close();
        Release(&connector);
    }
    EXPECT_EQ(target.Served(), 2);
}

struct FailureCase {
    const char* what;
    plat::ErrorCode error;
};

TEST_F(ProxyTest, WrongPasswordFailsOnceWithAccessDenied) {
    TargetServer target;
    for (ComponentId id : kBothConnectors) {
        SCOPED_TRACE(Name(id));
        ProxyServer proxy;
        ASSERT_TRUE(StartProxy(id, &proxy));
        IConnector* connector = NewConnector(id);
        ASSERT_NE(connector, nullptr);
        RecordingSink sink;
        const ProxyInfo entry = Entry(id, proxy.Port(), "wrong");
        ASSERT_EQ(connector->Setup(&entry, &sink), 1);
        ASSERT_EQ(connector->Connect(u"127.0.0.1", static_cast<std::uint16_t>(target.Port())), 1);
        PumpUntil([&] { return sink.Answered(); });
        EXPECT_EQ(sink.events, std::vector<std::string>{"fail"});
        EXPECT_EQ(sink.error, plat::WSAEACCES);
        m_clock.Advance(60000);
        PumpReady();
        EXPECT_EQ(sink.events.size(), 1u);  // no time-out after the answer
        Release(&connector);
    }
    EXPECT_EQ(target.Served(), 0);
}

TEST_F(ProxyTest, RefusedPortFailsOnceWithConnectionRefused) {
    const int port = FreePort();
    for (ComponentId id : kBothConnectors) {
        SCOPED_TRACE(Name(id));
        IConnector* connector = NewConnector(id);
        ASSERT_NE(connector, nullptr);
        RecordingSink sink;
        const ProxyInfo entry = Entry(id, port);
        ASSERT_EQ(connector->Setup(&entry, &sink), 1);
        ASSERT_EQ(connector->Connect(u"127.0.0.1", 80), 1);
        PumpUntil([&] { return sink.Answered(); });
        EXPECT_EQ(sink.events, std::vector<std::string>{"fail"});
        EXPECT_EQ(sink.error, plat::WSAECONNREFUSED);
        Release(&connector);
    }
}

// A proxy that takes the connection and never answers: the time-out (10 s by default, on
// the platform clock) ends it, and not a moment before.
TEST_F(ProxyTest, SilentProxyTimesOut) {
    SilentListener silent;
    for (ComponentId id : kBothConnectors) {
        SCOPED_TRACE(Name(id));
        IConnector* connector = NewConnector(id);
        ASSERT_NE(connector, nullptr);
        RecordingSink sink;
        const ProxyInfo entry = Entry(id, silent.Port());
        ASSERT_EQ(connector->Setup(&entry, &sink), 1);
        ASSERT_EQ(connector->Connect(u"127.0.0.1", 80), 1);
        m_clock.Advance(9999);
        PumpReady();
        EXPECT_TRUE(sink.events.empty());
        m_clock.Advance(1);
        PumpUntil([&] { return sink.Answered(); });
        EXPECT_EQ(sink.events, std::vector<std::string>{"fail"});
        EXPECT_EQ(sink.error, plat::WSAETIMEDOUT);
        Release(&connector);
    }
}

TEST_F(ProxyTest, TimeOutIsASetting) {
    Write("client\\config\\commonconfig.cfg", "[proxy]\r\nconnecttimeout=2500\r\n");
    SilentListener silent;
    IConnector* connector = NewConnector(CID_SOCKS5_PROXY_CONNECTOR);
    ASSERT_NE(connector, nullptr);
    RecordingSink sink;
    const ProxyInfo entry = Entry(CID_SOCKS5_PROXY_CONNECTOR, silent.Port());
    ASSERT_EQ(connector->Setup(&entry, &sink), 1);
    ASSERT_EQ(connector->Connect(u"127.0.0.1", 80), 1);
    m_clock.Advance(2500);
    PumpUntil([&] { return sink.Answered(); });
    EXPECT_EQ(sink.error, plat::WSAETIMEDOUT);
    Release(&connector);
}

TEST_F(ProxyTest, CloseSilencesAConnectionUnderWay) {
    SilentListener silent;
    for (ComponentId id : kBothConnectors) {
        SCOPED_TRACE(Name(id));
        IConnector* connector = NewConnector(id);
        ASSERT_NE(connector, nullptr);
        RecordingSink sink;
        const ProxyInfo entry = Entry(id, silent.Port());
        ASSERT_EQ(connector->Setup(&entry, &sink), 1);
        ASSERT_EQ(connector->Connect(u"127.0.0.1", 80), 1);
        EXPECT_EQ(connector->Setup(&entry, &sink), 0);  // not while under way
        EXPECT_EQ(connector->Connect(u"127.0.0.1", 80), 0);
        EXPECT_EQ(m_control->GetOpenCount(), 1);
        connector->Close();
        EXPECT_EQ(m_control->GetOpenCount(), 0);
        m_clock.Advance(60000);
        PumpReady();
        EXPECT_TRUE(sink.events.empty());
        // Usable again after Close.
        ASSERT_EQ(connector->Connect(u"127.0.0.1", 80), 1);
        connector->Close();
        Release(&connector);
    }
}

TEST_F(ProxyTest, RefusesWhatCannotStart) {
    for (ComponentId id : kBothConnectors) {
        SCOPED_TRACE(Name(id));
        IConnector* connector = NewConnector(id);
        ASSERT_NE(connector, nullptr);
        RecordingSink sink;
        EXPECT_EQ(connector->Connect(u"127.0.0.1", 80), 0);  // no Setup
        ProxyInfo entry = Entry(id, 1080);
        EXPECT_EQ(connector->Setup(&entry, nullptr), 0);
        EXPECT_EQ(connector->Setup(nullptr, &sink), 0);
        ProxyInfo noHost = entry;
        noHost.host[0] = u'\0';
        EXPECT_EQ(connector->Setup(&noHost, &sink), 0);
        ProxyInfo noPort = entry;
        noPort.port = 0;
        EXPECT_EQ(connector->Setup(&noPort, &sink), 0);
        ProxyInfo unterminated = entry;
        for (char16_t& c : unterminated.host) c = u'h';
        EXPECT_EQ(connector->Setup(&unterminated, &sink), 0);
        ASSERT_EQ(connector->Setup(&entry, &sink), 1);
        // Targets that would change the request line.
        for (const char16_t* bad : {u"", u"a b", u"host:1", u"x\r\nHost: y", u"a/b", u"u@h"}) {
            EXPECT_EQ(connector->Connect(bad, 80), 0);
        }
        EXPECT_EQ(connector->Connect(nullptr, 80), 0);
        EXPECT_EQ(connector->Connect(u"127.0.0.1", 0), 0);
        EXPECT_EQ(connector->Send(reinterpret_cast<const std::uint8_t*>("x"), 1), -1);
        PumpReady();
        EXPECT_TRUE(sink.events.empty());
        Release(&connector);
    }
}

// Released from inside each of its callbacks: the callback returns into a live object, no
// other callback follows, and the connector is gone afterwards.
TEST_F(ProxyTest, ReleasedInsideEachCallback) {
    TargetServer target;
    SilentListener silent;
    const int refused = FreePort();
    for (ComponentId id : kBothConnectors) {
        SCOPED_TRACE(Name(id));
        ProxyServer proxy;
        ASSERT_TRUE(StartProxy(id, &proxy));
        for (const char* which : {"connected", "received", "closed", "fail", "timeout"}) {
            SCOPED_TRACE(which);
            IConnector* connector = NewConnector(id);
            ASSERT_NE(connector, nullptr);
            RecordingSink sink;
            auto release = [&] { Release(&connector); };
            const std::string w = which;
            int port = proxy.Port();
            if (w == "connected") sink.onConnected = release;
            if (w == "received") sink.onReceived = release;
            if (w == "closed") sink.onClosed = release;
            if (w == "fail") {
                sink.onFail = release;
                port = refused;
            }
            if (w == "timeout") {
                sink.onFail = release;
                port = silent.Port();
            }
            if (w == "received" || w == "closed") {
                sink.onConnected = [&] {
                    connector->Send(reinterpret_cast<const std::uint8_t*>("hi"), 2);
                };
            }
            const ProxyInfo entry = Entry(id, port);
            ASSERT_EQ(connector->Setup(&entry, &sink), 1);
            ASSERT_EQ(connector->Connect(u"127.0.0.1", static_cast<std::uint16_t>(target.Port())), 1);
            if (w == "timeout") m_clock.Advance(10000);
            PumpUntil([&] { return connector == nullptr; });
            ASSERT_EQ(connector, nullptr);
            EXPECT_EQ(m_control->GetLiveCount(id), 0);
            const std::size_t seen = sink.events.size();
            m_clock.Advance(60000);
            PumpAwhile();
            EXPECT_EQ(sink.events.size(), seen);
            EXPECT_EQ(sink.events.back(), w == "timeout" ? "fail" : w);
        }
    }
}

}  // namespace
}  // namespace proxy_test

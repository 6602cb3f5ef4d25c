// A client directory with the factory module and the proxy module routed for 55 and 56, a
// virtual clock for the connectors' time-outs, and a loop pump that a peer which never
// answers cannot hang.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/proxy_connector.h"
#include "factory_fixture.h"
#include "framework/component_holder.h"
#include "plat/clock.h"
#include "plat/ids.h"
#include "plat/message.h"
#include "proxy/control.h"
#include "proxy_servers.h"

namespace proxy_test {

// Runs the calling thread's loop until `done`, at most a generous real-time bound (20 s): a
// helper thread nudges the loop so that the bound is seen even when nothing else happens.
inline void PumpUntil(const std::function<bool()>& done) {
    const std::uint32_t me = plat::GetCurrentThreadId();
    std::atomic<bool> stop{false};
    std::atomic<bool> expired{false};
    std::thread nudge([&] {
        for (int i = 0; i < 1000 && !stop; ++i) {
            plat::PostThreadMessage(me, plat::WM_NULL, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        expired = true;
        plat::PostThreadMessage(me, plat::WM_NULL, 0, 0);
    });
    plat::MSG msg;
    while (!done()) {
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
        if (done() || expired) break;
        plat::WaitMessage();
    }
    stop = true;
    nudge.join();
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
}

// Runs whatever is ready now, without waiting.
inline void PumpReady() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
}

// Runs the loop for a short real while (a callback that must not come has had its chance).
inline void PumpAwhile() {
    for (int i = 0; i < 10; ++i) {
        PumpReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PumpReady();
}

// Records a connector's callbacks; each may run a hook.
class RecordingSink final : public IConnectionSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnConnected() override {
        events.push_back("connected");
        if (onConnected) onConnected();
    }
    void _OnCennetFail(std::int32_t e) override {
        events.push_back("fail");
        error = e;
        if (onFail) onFail();
    }
    void OnReceived(std::uint8_t* bytes, std::int32_t length) override {
        events.push_back("received");
        received.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        if (onReceived) onReceived();
    }
    void _OnClosed(std::int32_t e) override {
        events.push_back("closed");
        error = e;
        if (onClosed) onClosed();
    }

    bool Answered() const { return !events.empty(); }

    std::vector<std::string> events;
    std::int32_t error = 0;
    std::string received;
    std::function<void()> onConnected, onFail, onReceived, onClosed;
};

class ProxyTest : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        if (HasFatalFailure()) return;
        PumpReady();
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Place(KDRM_PROXY_PATH, "client\\VabProxy.dll");
        Write("client\\Vabel.ini",
              "[361]\r\nDLL=VabFact.dll\r\n[55]\r\nDLL=VabProxy.dll\r\n[56]\r\nDLL=VabProxy.dll\r\n");
        plat::HMODULE factory = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(factory, nullptr);
        SetFactoryHandle(factory);
        plat::HMODULE proxy = Load(Win("client\\VabProxy.dll"));
        ASSERT_NE(proxy, nullptr);
        auto get = reinterpret_cast<PFN_ProxyControl>(plat::GetProcAddress(proxy, kProxyControlExport));
        ASSERT_NE(get, nullptr);
        m_control = get();
        std::filesystem::create_directories(Host("work"));
    }

    void TearDown() override {
        PumpReady();
        if (m_control != nullptr) {
            EXPECT_EQ(m_control->GetLiveCount(CID_HTTP_PROXY_CONNECTOR), 0);
            EXPECT_EQ(m_control->GetLiveCount(CID_SOCKS5_PROXY_CONNECTOR), 0);
            EXPECT_EQ(m_control->GetOpenCount(), 0);
        }
        ClientDirTest::TearDown();
    }

    IConnector* NewConnector(ComponentId id) {
        IConnector* connector = nullptr;
        EXPECT_EQ(m_holder.CreateChildComponentById(&connector, id, nullptr), 1);
        return connector;
    }

    void Release(IConnector** connector) { m_holder.ReleaseChildComponent(connector); }

    // The entry of a proxy on 127.0.0.1:port with the test user and `password`.
    static ProxyInfo Entry(ComponentId id, int port, const char* password = kPassword) {
        ProxyInfo entry{};
        entry.type = id == CID_HTTP_PROXY_CONNECTOR ? kProxyHttp : kProxySocks5;
        const std::u16string host = u"127.0.0.1";
        host.copy(entry.host, host.size());
        entry.port = static_cast<std::uint16_t>(port);
        const std::string user = kUser;
        std::copy(user.begin(), user.end(), entry.user);
        const std::string pass = password;
        std::copy(pass.begin(), pass.end(), entry.password);
        return entry;
    }

    bool StartProxy(ComponentId id, ProxyServer* server) {
        std::string error;
        const bool ok = server->Start(id == CID_HTTP_PROXY_CONNECTOR ? ProxyServer::Kind::kHttp
                                                                     : ProxyServer::Kind::kSocks5,
                                      Host("work"), &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    plat::VirtualClock m_clock;
    plat::ScopedClock m_use{&m_clock};
    CComponentHolder m_holder;
    IProxyControl* m_control = nullptr;
};

inline const ComponentId kBothConnectors[] = {CID_HTTP_PROXY_CONNECTOR, CID_SOCKS5_PROXY_CONNECTOR};

}  // namespace proxy_test

// The proxy connectors 55 and 56: one connection each, driven by the calling thread's loop
// (contract in app/proxy_connector.h and proxy/control.h).

#include "connector.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/proxy_connector.h"
#include "framework/call_guard.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "handshake.h"
#include "plat/codepage.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/path.h"
#include "plat/socket.h"
#include "plat/socket_async.h"
#include "plat/timer.h"
#include "plat/wipe.h"
#include "proxy/control.h"

namespace {

// Used in milliseconds when the config has no positive value.
constexpr std::int32_t kDefaultTimeoutMs = 10000;
// SOCKS5 carries user, password and name lengths in one byte, so 255 is the most each field can
// hold.
constexpr std::size_t kMaxSocksField = 255;

// Declared early so that Registry can map timers to connectors of either component id.
class CConnectorBase;

// Live connectors and their timers, for the control interface and the timer callback.
struct Registry {
    // Guards all three members; the connectors and the control interface both read them.
    std::mutex mutex;
    // Each connector adds itself here when it is constructed and removes itself when it is
    // destroyed; GetLiveCount counts this map by id.
    std::unordered_map<CConnectorBase*, ComponentId> live;
    // Timer id to its connector, so TimerProc can find the connector from the bare id the platform
    // hands back.
    std::unordered_map<plat::UINT_PTR, CConnectorBase*> timers;
    // Raised when Connect starts and lowered once in TearDown.
    std::int32_t open = 0;
};

// A function-local static is built on first use, so it exists before any connector registers.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Read afresh on each Connect, so an edited config affects the next connection. Missing, zero or
// negative values give 10000.
std::int32_t ConnectTimeout() {
    const std::u16string file = plat::GetExecutableDirectory() + u"\\config\\commonconfig.cfg";
    const auto value = static_cast<std::int32_t>(
        plat::GetPrivateProfileInt(u"proxy", u"connecttimeout", kDefaultTimeoutMs, file.c_str()));
    return value > 0 ? value : kDefaultTimeoutMs;
}

// A text of at most `count` units up to its terminator, as UTF-8; false when it has none
// there or does not convert.
bool Utf8Of(const char16_t* text, std::size_t count, std::string* out) {
    // Counts units up to the terminator within count. A text that fills all count units with no
    // terminator gives n == count and is refused.
    std::size_t n = 0;
    while (n < count && text[n] != u'\0') ++n;
    if (n == count) return false;
    auto converted = plat::Utf16ToUtf8(std::u16string_view(text, n));
    if (!converted) return false;
    *out = std::move(converted).value();
    return true;
}

// Whether a target address may stand in a request line: no blanks, controls or ":".
bool SafeTarget(const std::string& address) {
    // The 255-byte limit matches the SOCKS5 name field.
    if (address.empty() || address.size() > kMaxSocksField) return false;
    for (unsigned char c : address) {
        // Besides blanks, controls and ':', '/' and '@' are refused as well.
        if (c <= 0x20 || c == 0x7F || c == ':' || c == '/' || c == '@') return false;
    }
    return true;
}

// A non-template base, so TimerProc can call OnTimeout without knowing the component id.
class CConnectorBase {
public:
    virtual ~CConnectorBase() = default;
    virtual void OnTimeout() = 0;
};

// The pointer is taken under the lock and called outside it, because OnTimeout reaches KillTimer,
// which locks the same non-recursive mutex.
void TimerProc(plat::HWND, std::uint32_t, plat::UINT_PTR id, std::uint32_t) {
    CConnectorBase* connector = nullptr;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.timers.find(id);
        if (it != r.timers.end()) connector = it->second;
    }
    if (connector != nullptr) connector->OnTimeout();
}

// One class per component id: kId picks the handshake in Connect and turns on the SOCKS field
// limits in Setup.
template <ComponentId kId>
class CProxyConnector final : public TComponentImpl<IConnector, kId>, public CConnectorBase {
public:
    // Registering here makes a connector count as live from construction, before Setup.
    CProxyConnector() {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live[this] = kId;
    }
    ~CProxyConnector() override {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.erase(this);
    }

    // Only an idle connector with a sink accepts settings. All three texts are converted before
    // any member changes, so a refused Setup keeps the earlier settings. The local password copy
    // is wiped on every exit.
    std::int32_t Setup(const ProxyInfo* entry, IConnectionSink* sink) override {
        VABEL_GUARDED_CALL(0);
        if (entry == nullptr || sink == nullptr || m_state != State::kIdle) return 0;
        std::string host;
        std::string user;
        std::string password;
        if (!Utf8Of(entry->host, kProxyHostCount, &host) || host.empty() || entry->port == 0 ||
            !Utf8Of(entry->user, kProxyTextCount, &user) ||
            !Utf8Of(entry->password, kProxyTextCount, &password)) {
            plat::Wipe(password);
            return 0;
        }
        if (kId == CID_SOCKS5_PROXY_CONNECTOR &&
            (user.size() > kMaxSocksField || password.size() > kMaxSocksField)) {
            plat::Wipe(password);
            return 0;
        }
        m_host = host;
        m_port = entry->port;
        m_user = user;
        // The old password is wiped before the new one replaces it.
        plat::Wipe(m_password);
        m_password = password;
        plat::Wipe(password);
        m_sink = sink;
        return 1;
    }

    // Accepted only while the tunnel is open. The result is the number of bytes queued, not the
    // number already on the wire.
    std::int32_t Send(const std::uint8_t* bytes, std::int32_t length) override {
        VABEL_GUARDED_CALL(-1);
        if (m_state != State::kOpen || length < 0 || (bytes == nullptr && length > 0)) return -1;
        // Sent from the loop, so that a failure shows as a closed tunnel there and never as
        // a callback inside this call.
        m_out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        // Watching for writable makes OnReady call Flush from the loop.
        if (!Watch(plat::kDescriptorReadable | plat::kDescriptorWritable)) return -1;
        return length;
    }

    // Needs a prior Setup, because m_sink is set only there. Returns 1 when resolving has started;
    // the outcome comes later through the sink.
    std::int32_t Connect(const char16_t* address, std::uint16_t port) override {
        VABEL_GUARDED_CALL(0);
        if (m_sink == nullptr || m_state != State::kIdle || address == nullptr || port == 0) {
            return 0;
        }
        std::string target;
        // At most 256 units including the terminator, so the target is at most 255 units before it
        // reaches SafeTarget.
        if (!Utf8Of(address, 256, &target) || !SafeTarget(target)) return 0;
        // The handshake is built here from the target; the host that is resolved and connected to
        // is the proxy from Setup.
        m_handshake = kId == CID_HTTP_PROXY_CONNECTOR
                          ? MakeHttpHandshake(target, port, m_user, m_password)
                          : MakeSocks5Handshake(target, port, m_user, m_password);
        m_state = State::kResolving;
        // From now on the connection counts as open; TearDown lowers the count because the state
        // is no longer idle.
        CountOpen(+1);
        // One timer covers resolving, connecting and the handshake; Receive kills it when the
        // tunnel opens.
        m_timer = plat::SetTimer(0, 0, static_cast<std::uint32_t>(ConnectTimeout()), &TimerProc);
        if (m_timer != 0) {
            Registry& r = TheRegistry();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.timers[m_timer] = this;
        }
        m_resolve = plat::ResolveHostAsync(
            m_host, [this](plat::ErrorCode error, std::uint32_t address) {
                m_resolve = 0;
                OnResolved(error, address);
            });
        // If either start fails, TearDown undoes the count, the timer and the lookup, and Connect
        // returns 0 without calling the sink.
        if (m_resolve == 0 || m_timer == 0) {
            TearDown();
            return 0;
        }
        return 1;
    }

    // Ends any connection without a callback to the sink.
    void Close() override {
        VABEL_GUARDED_CALL();
        TearDown();
    }

    // Beyond Close, it also drops the sink and the password, so the connector needs Setup again
    // before Connect.
    std::int32_t Uninitialize() override {
        TearDown();
        m_sink = nullptr;
        plat::Wipe(m_password);
        return 0;
    }

    // A timeout only matters while resolving, connecting or handshaking; the timer is killed on
    // open, and this check covers a tick that was already on its way.
    void OnTimeout() override {
        CCallGuard guard(&this->m_nLockCount, &this->m_nInitialized, this);
        if (m_state == State::kOpen || m_state == State::kIdle) return;
        Finish(Outcome::kFail, plat::WSAETIMEDOUT);
    }

private:
    // Connect moves the state from kIdle to kResolving; after that it goes kConnecting,
    // kHandshake, kOpen, and TearDown returns it to kIdle.
    enum class State { kIdle, kResolving, kConnecting, kHandshake, kOpen };
    enum class Outcome { kConnected, kFail, kClosed };

    void CountOpen(int delta) {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.open += delta;
    }

    // Results for a connection that was already torn down find the state no longer kResolving and
    // are ignored.
    void OnResolved(plat::ErrorCode error, std::uint32_t address) {
        CCallGuard guard(&this->m_nLockCount, &this->m_nInitialized, this);
        if (m_state != State::kResolving) return;
        if (error != 0) {
            Finish(Outcome::kFail, error);
            return;
        }
        m_socket = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
        // Non-blocking, so connect, send and recv never stall the loop; their progress comes
        // through Watch.
        if (m_socket == plat::INVALID_SOCKET || plat::SetNonBlocking(m_socket, true) != 0) {
            Finish(Outcome::kFail, plat::WSAGetLastError());
            return;
        }
        plat::SOCKADDR_IN to{};
        to.sin_family = plat::kAfInet;
        to.sin_port = plat::HostToNet16(m_port);
        to.sin_addr = address;
        m_state = State::kConnecting;
        // A connect that finishes at once goes straight to the handshake.
        if (plat::connect(m_socket, &to) == 0) {
            StartHandshake();
            return;
        }
        const plat::ErrorCode started = plat::WSAGetLastError();
        if (started != plat::WSAEWOULDBLOCK) {
            Finish(Outcome::kFail, started);
            return;
        }
        // A pending connect completes when the socket becomes writable.
        if (!Watch(plat::kDescriptorWritable)) Finish(Outcome::kFail, plat::WSAENOBUFS);
    }

    // Replaces any earlier watch, so the connector has at most one watch at a time.
    bool Watch(std::uint32_t events) {
        if (m_watch != 0) plat::UnwatchDescriptor(m_watch);
        m_watch = plat::WatchDescriptor(m_socket, events,
                                        [this](int, std::uint32_t ready) { OnReady(ready); });
        return m_watch != 0;
    }

    void OnReady(std::uint32_t ready) {
        CCallGuard guard(&this->m_nLockCount, &this->m_nInitialized, this);
        if (m_state == State::kConnecting) {
            // During kConnecting, readiness means the connect finished; the socket's pending error
            // tells success from failure.
            const int error = plat::GetSocketError(m_socket);
            if (error != 0) {
                // When reading the socket error itself fails, the Winsock last error is reported
                // instead.
                Finish(Outcome::kFail, error == plat::SOCKET_ERROR ? plat::WSAGetLastError() : error);
                return;
            }
            StartHandshake();
            return;
        }
        // Once the queue is empty, interest in writable is dropped so an idle socket does not keep
        // waking the loop.
        if ((ready & plat::kDescriptorWritable) && !m_out.empty()) {
            if (!Flush()) return;
            if (m_out.empty()) Watch(plat::kDescriptorReadable);
        }
        if (ready & plat::kDescriptorReadable) Receive();
    }

    void StartHandshake() {
        // The state is set before Flush, so a send failure here is reported as a connect failure,
        // not as a close.
        m_state = State::kHandshake;
        m_out = m_handshake->Start();
        if (!Flush()) return;
        Watch(m_out.empty() ? plat::kDescriptorReadable
                            : plat::kDescriptorReadable | plat::kDescriptorWritable);
    }

    // Sends what waits to go; false (after reporting) when the connection failed.
    bool Flush() {
        // Loops over partial sends until the queue is empty or the socket would block.
        while (!m_out.empty()) {
            const int sent = plat::send(m_socket, m_out.data(), static_cast<int>(m_out.size()), 0);
            if (sent == plat::SOCKET_ERROR) {
                const plat::ErrorCode error = plat::WSAGetLastError();
                // Would-block keeps the rest queued for the next writable event.
                if (error == plat::WSAEWOULDBLOCK) return true;
                // Once open, a failure is a close; before that it is a connect failure.
                Finish(m_state == State::kOpen ? Outcome::kClosed : Outcome::kFail, error);
                return false;
            }
            // The sent bytes are wiped before they are erased, since handshake bytes can carry
            // credentials.
            plat::Wipe(m_out.data(), static_cast<std::size_t>(sent));
            m_out.erase(0, static_cast<std::size_t>(sent));
        }
        return true;
    }

    void Receive() {
        char buffer[4096];
        // One read per readiness event; more data raises readiness again.
        const int got = plat::recv(m_socket, buffer, sizeof buffer, 0);
        if (got == plat::SOCKET_ERROR) {
            const plat::ErrorCode error = plat::WSAGetLastError();
            if (error == plat::WSAEWOULDBLOCK) return;
            Finish(m_state == State::kOpen ? Outcome::kClosed : Outcome::kFail, error);
            return;
        }
        if (got == 0) {
            // A peer close after open reports error 0. Before open it reports WSAECONNRESET, still
            // through _OnClosed.
            Finish(Outcome::kClosed, m_state == State::kOpen ? 0 : plat::WSAECONNRESET);
            return;
        }
        if (m_state == State::kOpen) {
            Deliver(buffer, got);
            return;
        }
        // Handshake answers may arrive split over reads, so bytes are kept in m_in until Feed can
        // use them.
        m_in.append(buffer, static_cast<std::size_t>(got));
        // A single read can hold more than one answer, so Feed is called again while bytes remain
        // after a send.
        for (;;) {
            std::string out;
            std::int32_t error = 0;
            const HandshakeStep step = m_handshake->Feed(&m_in, &out, &error);
            if (step == HandshakeStep::kMore) return;
            if (step == HandshakeStep::kFail) {
                Finish(Outcome::kFail, error);
                return;
            }
            if (step == HandshakeStep::kSend) {
                m_out += out;
                plat::Wipe(out);
                if (!Flush()) return;
                if (!m_out.empty()) Watch(plat::kDescriptorReadable | plat::kDescriptorWritable);
                if (m_in.empty()) return;
                continue;
            }
            // The tunnel is up: bytes that came with the answer are the tunnel's.
            std::string early;
            // Bytes after the final answer already belong to the tunnel and are delivered after
            // OnConnected.
            early.swap(m_in);
            m_handshake.reset();
            // The timeout stops at open; the open tunnel has no time limit here.
            KillTimer();
            m_state = State::kOpen;
            // OnConnected may close or reconnect; either raises m_generation, and Alive then stops
            // the early bytes from going to the wrong connection.
            const std::uint64_t generation = m_generation;
            m_sink->OnConnected();
            if (!early.empty() && Alive(generation)) Deliver(early.data(), static_cast<int>(early.size()));
            return;
        }
    }

    void Deliver(char* bytes, int length) {
        m_sink->OnReceived(reinterpret_cast<std::uint8_t*>(bytes), length);
    }

    // Whether the connection of `generation` still stands after a callback.
    bool Alive(std::uint64_t generation) const {
        // m_nInitialized turns 0 once the component is uninitialised, so early bytes are not
        // delivered to a connector that is shutting down.
        return this->m_nInitialized != 0 && m_generation == generation && m_state == State::kOpen;
    }

    // Ends the connection and tells the sink once.
    void Finish(Outcome outcome, std::int32_t error) {
        // TearDown runs before the sink is told, so the callback sees an idle connector and may
        // call Connect or Close again.
        IConnectionSink* sink = m_sink;
        TearDown();
        if (sink == nullptr) return;
        switch (outcome) {
            case Outcome::kConnected:
                sink->OnConnected();
                break;
            case Outcome::kFail:
                sink->_OnCennetFail(error);
                break;
            case Outcome::kClosed:
                sink->_OnClosed(error);
                break;
        }
    }

    void KillTimer() {
        if (m_timer == 0) return;
        // Stops the platform timer; the registry entry is then dropped so TimerProc cannot find
        // this connector by that id.
        plat::KillTimer(0, m_timer);
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.timers.erase(m_timer);
        m_timer = 0;
    }

    // Back to idle without any callback.
    void TearDown() {
        // Lowered only when leaving a non-idle state, and the state ends as idle, so repeated
        // TearDowns lower the count just once.
        if (m_state != State::kIdle) CountOpen(-1);
        // A new generation makes Alive false for any callback of the old connection.
        ++m_generation;
        KillTimer();
        if (m_resolve != 0) plat::CancelResolve(m_resolve);
        m_resolve = 0;
        if (m_watch != 0) plat::UnwatchDescriptor(m_watch);
        m_watch = 0;
        if (m_socket != plat::INVALID_SOCKET) plat::closesocket(m_socket);
        m_socket = plat::INVALID_SOCKET;
        m_handshake.reset();
        // Queued outgoing bytes are wiped because they may still hold handshake credentials.
        plat::Wipe(m_out);
        m_out.clear();
        m_in.clear();
        m_state = State::kIdle;
    }

    State m_state = State::kIdle;
    IConnectionSink* m_sink = nullptr;
    std::string m_host;
    std::uint16_t m_port = 0;
    std::string m_user;
    std::string m_password;
    std::unique_ptr<CHandshake> m_handshake;
    plat::SOCKET m_socket = plat::INVALID_SOCKET;
    // 0 means no watch; the same holds for m_resolve and m_timer.
    std::uint32_t m_watch = 0;
    std::uint32_t m_resolve = 0;
    plat::UINT_PTR m_timer = 0;
    // Raised by every TearDown; Receive uses it to tell whether the sink's callback ended the
    // connection.
    std::uint64_t m_generation = 0;
    // Bytes waiting to be sent, both handshake and tunnel data.
    std::string m_out;
    // Handshake answer bytes not yet consumed by Feed.
    std::string m_in;
};

class CProxyControl final : public IProxyControl {
public:
    std::int32_t GetLiveCount(ComponentId id) override {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        std::int32_t n = 0;
        // Counts the live connectors whose recorded id equals the one asked for.
        for (const auto& [connector, cid] : r.live) n += cid == id ? 1 : 0;
        return n;
    }
    std::int32_t GetOpenCount() override {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        return r.open;
    }
};

// A single object that lasts for the module's lifetime; ProxyControl returns its address.
CProxyControl g_control;

}  // namespace

IComponent* CreateHttpConnector() {
    return CreateComponentInstance<CProxyConnector<CID_HTTP_PROXY_CONNECTOR>>();
}

IComponent* CreateSocks5Connector() {
    return CreateComponentInstance<CProxyConnector<CID_SOCKS5_PROXY_CONNECTOR>>();
}

VABEL_EXPORT IProxyControl* ProxyControl() {
    return &g_control;
}

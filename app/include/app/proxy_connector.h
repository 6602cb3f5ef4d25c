// The proxy connectors of another module: component 55 (HTTP CONNECT) and 56 (SOCKS5), and
// the sink through which they answer. Called by position, so the declaration order is part
// of the binary contract.
//
// Setup gives the proxy (a ProxyInfo: host, port, user, password; the type is the
// component's own) and the sink; Connect(address, port) opens a connection to the proxy and
// asks it for a tunnel to address:port. Everything runs on the calling thread's message loop:
// the socket is watched by the loop, the time-out runs on a platform timer.
// - Connect answers 0 when it cannot start (no Setup, a connection already under way, a bad
//   address); then no callback follows. Otherwise exactly one of OnConnected,
//   _OnCennetFail(error) and _OnClosed(error) follows, later, on that thread's loop.
// - After OnConnected, bytes from the tunnel arrive through OnReceived, and _OnClosed comes
//   once when the tunnel ends.
// - After Close (or the component's release) no callback follows. A connector may be closed
//   or released from inside its own callbacks.
// Errors are Winsock numbers: WSAETIMEDOUT, WSAECONNREFUSED (the proxy's port refused, or the
// proxy refused the target), WSAEACCES (the proxy refused the user and password),
// WSAHOST_NOT_FOUND, WSAECONNRESET (the proxy closed the connection during the handshake),
// WSAECONNABORTED (the proxy's answer made no sense).
#pragma once

#include <cstdint>

#include "app/login_records.h"
#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/sink.h"

struct IConnectionSink : ISink {
    // Slot 1. The tunnel is up.
    virtual void OnConnected() = 0;
    // Slot 2. The connection or the proxy's handshake failed.
    virtual void _OnCennetFail(std::int32_t error) = 0;
    // Slot 3. Bytes from the tunnel (valid during the call).
    virtual void OnReceived(std::uint8_t* bytes, std::int32_t length) = 0;
    // Slot 4. The proxy or the far end closed the connection (0: an orderly close).
    virtual void _OnClosed(std::int32_t error) = 0;

protected:
    ~IConnectionSink() = default;
};

struct IConnector : IComponent {
    // Slot 8. 1 when the proxy is taken (a host and a port are needed); 0 while a
    // connection is under way.
    virtual std::int32_t Setup(const ProxyInfo* entry, IConnectionSink* sink) = 0;
    // Slot 9. Sends bytes through an established tunnel: the count taken (all of them), or
    // -1 without a tunnel.
    virtual std::int32_t Send(const std::uint8_t* bytes, std::int32_t length) = 0;
    // Slot 10. Starts the connection (above); address: a dotted IPv4 address or a name.
    virtual std::int32_t Connect(const char16_t* address, std::uint16_t port) = 0;
    // Slot 11. Ends the connection, if any; no callback follows.
    virtual void Close() = 0;

protected:
    ~IConnector() = default;
};

inline constexpr int kConnectorSlotSetup = 8;
inline constexpr int kConnectorSlotConnect = 10;
inline constexpr int kConnectorSlotClose = 11;

// The control interface of the proxy module "VabProxy.dll" (export kProxyControlExport), for
// tests and hosts.
//
// Components 55 (HTTP CONNECT) and 56 (SOCKS5): IConnector (app/proxy_connector.h).
// - HTTP: "CONNECT host:port HTTP/1.1" with a Host line and, when a user is given,
//   "Proxy-Authorization: Basic" of user ":" password (UTF-8). A 2xx answer opens the
//   tunnel; 407 (or 401, as tinyproxy answers a wrong password) fails with WSAEACCES, any
//   other status with WSAECONNREFUSED. Answers are
//   read up to their blank line, at most 8 KiB.
// - SOCKS5 (RFC 1928): methods "no authentication" and, with a user, "user/password"
//   (RFC 1929; user and password at most 255 UTF-8 bytes each); the target as an IPv4
//   address when it is a dotted one, else as a name (at most 255 bytes). A refused
//   sub-negotiation or "no acceptable method" fails with WSAEACCES; a failed request with the
//   Winsock number of its reply code (5 WSAECONNREFUSED, 4 WSAEHOSTUNREACH, 3
//   WSAENETUNREACH, 2 WSAEACCES, others WSAECONNABORTED).
// - The time-out covers resolving, connecting and the handshake: [proxy] connecttimeout of
//   "config\commonconfig.cfg" in milliseconds (10000 when missing or not positive), on a
//   platform timer, so tests drive it with the virtual clock.
// - Addresses with control characters, blanks or a ":" (the target line of the request
//   would change) are refused by Connect. The password is kept only while the connector
//   lives and is wiped at its end; it is never logged or observed.
#pragma once

#include <cstdint>

#include "framework/component.h"

// The control interface, in slot order; it lives as long as the module. UI thread.
struct IProxyControl {
    // Slot 0. Live connectors of component `id` (55 or 56).
    virtual std::int32_t GetLiveCount(ComponentId id) = 0;
    // Slot 1. Connections under way or open now (all connectors).
    virtual std::int32_t GetOpenCount() = 0;

protected:
    ~IProxyControl() = default;
};

inline constexpr char kProxyControlExport[] = "ProxyControl";
using PFN_ProxyControl = IProxyControl* (*)();

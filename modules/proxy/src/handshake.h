// The proxies' handshakes as pure byte exchanges (no sockets): what to send first, and what
// each answer means. Contract of the two protocols in proxy/control.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class HandshakeStep {
    kMore,  // wait for more bytes
    kSend,  // send `out`, then wait for more bytes
    kDone,  // the tunnel is up; bytes left in `in` belong to the tunnel
    kFail,  // failed with `error`
};

class CHandshake {
public:
    virtual ~CHandshake() = default;
    // The bytes that open the handshake.
    virtual std::string Start() = 0;
    // Takes what it understands off the front of `in`.
    virtual HandshakeStep Feed(std::string* in, std::string* out, std::int32_t* error) = 0;
};

// target: the address as text (UTF-8) and port; user and password UTF-8 (empty: none).
std::unique_ptr<CHandshake> MakeHttpHandshake(const std::string& target, std::uint16_t port,
                                              const std::string& user,
                                              const std::string& password);
std::unique_ptr<CHandshake> MakeSocks5Handshake(const std::string& target, std::uint16_t port,
                                                const std::string& user,
                                                const std::string& password);

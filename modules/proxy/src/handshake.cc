// HTTP CONNECT and SOCKS5 handshakes.

#include "handshake.h"

#include <cctype>

#include "plat/socket.h"
#include "plat/socket_async.h"
#include "plat/wipe.h"

namespace {

// An answer with no blank line that grows past this size fails the handshake.
constexpr std::size_t kMaxHttpAnswer = 8192;

// Standard Base64 with padding. For example, "a:b" encodes as "YTpi", and the two bytes "ab" as
// "YWI=".
std::string Base64(const std::string& bytes) {
    static const char table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size so the unsigned sum cannot wrap on short input; the loop leaves 0, 1
    // or 2 bytes for the tail.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                                std::uint8_t(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One byte left gives two characters and "==".
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The whole request is built once in the constructor and sent in one go; the handshake ends with
// the first complete answer.
class CHttpHandshake final : public CHandshake {
public:
    CHttpHandshake(const std::string& target, std::uint16_t port, const std::string& user,
                   const std::string& password) {
        // For example, target "example.org" and port 443 give "example.org:443" in both the
        // request line and the Host line.
        const std::string where = target + ":" + std::to_string(port);
        m_request = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n";
        if (!user.empty()) {
            std::string credentials = user + ":" + password;
            m_request += "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
            // The plain credentials are wiped once they are encoded.
            plat::Wipe(credentials);
        }
        m_request += "\r\n";
    }
    ~CHttpHandshake() override { plat::Wipe(m_request); }

    std::string Start() override { return m_request; }

    // The HTTP handshake never sends a second message, so the output argument is unused.
    HandshakeStep Feed(std::string* in, std::string*, std::int32_t* error) override {
        const std::size_t end = in->find("\r\n\r\n");
        if (end == std::string::npos) {
            if (in->size() > kMaxHttpAnswer) {
                *error = plat::WSAECONNABORTED;
                return HandshakeStep::kFail;
            }
            return HandshakeStep::kMore;
        }
        // "HTTP/1.x NNN ..."
        const std::string head = in->substr(0, end);
        // The blank line is removed with the head, so what stays in `in` is tunnel data.
        in->erase(0, end + 4);
        // "HTTP/1.1 200" is 12 characters, the shortest status line accepted.
        if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) {
            *error = plat::WSAECONNABORTED;
            return HandshakeStep::kFail;
        }
        const std::size_t space = head.find(' ');
        // The first space must be followed by three digits, or the answer counts as garbled.
        if (space == std::string::npos || space + 4 > head.size() ||
            !std::isdigit(static_cast<unsigned char>(head[space + 1])) ||
            !std::isdigit(static_cast<unsigned char>(head[space + 2])) ||
            !std::isdigit(static_cast<unsigned char>(head[space + 3]))) {
            *error = plat::WSAECONNABORTED;
            return HandshakeStep::kFail;
        }
        // For example, "HTTP/1.1 407 Proxy Authentication Required" gives 407, which maps to
        // WSAEACCES.
        const int status = std::stoi(head.substr(space + 1, 3));
        if (status >= 200 && status < 300) return HandshakeStep::kDone;
        *error = status == 407 || status == 401 ? plat::WSAEACCES : plat::WSAECONNREFUSED;
        return HandshakeStep::kFail;
    }

private:
    std::string m_request;
};

// Moves through three stages: the method choice, then optional user/password authentication, then
// the reply to the connect request.
class CSocks5Handshake final : public CHandshake {
public:
    CSocks5Handshake(const std::string& target, std::uint16_t port, const std::string& user,
                     const std::string& password)
        : m_user(user), m_password(password) {
        // The request starts with version 5, command 1 (connect) and a reserved zero byte.
        m_request = std::string("\x05\x01\x00", 3);
        // inet_addr returns network byte order, so the four bytes go out as they are. A name that
        // is not a dotted address yields kInaddrNone and is sent as a domain name.
        const std::uint32_t dotted = plat::inet_addr(target.c_str());
        if (dotted != plat::kInaddrNone) {
            m_request += '\x01';
            m_request.append(reinterpret_cast<const char*>(&dotted), 4);  // network order
        } else {
            m_request += '\x03';
            // The length fits in a byte, because Connect refuses targets longer than 255 bytes.
            m_request += static_cast<char>(target.size());
            m_request += target;
        }
        // The port is big-endian: 443 becomes 0x01 0xBB.
        m_request += static_cast<char>(port >> 8);
        m_request += static_cast<char>(port & 0xFF);
    }
    ~CSocks5Handshake() override {
        plat::Wipe(m_user);
        plat::Wipe(m_password);
    }

    // Without a user it offers only "no authentication"; with one it offers that method and
    // user/password (2).
    std::string Start() override {
        if (m_user.empty()) return std::string("\x05\x01\x00", 3);
        return std::string("\x05\x02\x00\x02", 4);
    }

    HandshakeStep Feed(std::string* in, std::string* out, std::int32_t* error) override {
        switch (m_stage) {
            case Stage::kMethod: {
                // The method answer is two bytes: version and chosen method.
                if (in->size() < 2) return HandshakeStep::kMore;
                const std::uint8_t version = (*in)[0];
                const std::uint8_t method = (*in)[1];
                in->erase(0, 2);
                if (version != 5) return Fail(plat::WSAECONNABORTED, error);
                if (method == 0) {
                    m_stage = Stage::kReply;
                    *out = m_request;
                    return HandshakeStep::kSend;
                }
                // User/password is accepted only if it was offered. The sub-negotiation sends
                // version 1, then the user and the password, each after a length byte.
                if (method == 2 && !m_user.empty()) {
                    m_stage = Stage::kAuth;
                    *out = std::string(1, '\x01') + static_cast<char>(m_user.size()) + m_user +
                           static_cast<char>(m_password.size()) + m_password;
                    return HandshakeStep::kSend;
                }
                // Any other method fails here, including 0xFF (no acceptable method).
                return Fail(plat::WSAEACCES, error);
            }
            case Stage::kAuth: {
                if (in->size() < 2) return HandshakeStep::kMore;
                // Only the status byte of the two-byte authentication answer is checked.
                const std::uint8_t status = (*in)[1];
                in->erase(0, 2);
                if (status != 0) return Fail(plat::WSAEACCES, error);
                m_stage = Stage::kReply;
                *out = m_request;
                return HandshakeStep::kSend;
            }
            case Stage::kReply: {
                // Five bytes are needed so that the name length at index 4 can be read for type 3.
                if (in->size() < 5) return HandshakeStep::kMore;
                const std::uint8_t version = (*in)[0];
                const std::uint8_t reply = (*in)[1];
                const std::uint8_t type = (*in)[3];
                std::size_t length = 0;
                if (type == 1) {
                    // The reply length is the 4-byte header plus address plus 2-byte port: 10 for
                    // IPv4, 4 + 1 + n + 2 for a name (n 11 gives 18), and 22 for IPv6.
                    length = 4 + 4 + 2;
                } else if (type == 3) {
                    length = 4 + 1 + static_cast<std::uint8_t>((*in)[4]) + 2;
                } else if (type == 4) {
                    length = 4 + 16 + 2;
                } else {
                    return Fail(plat::WSAECONNABORTED, error);
                }
                if (version != 5) return Fail(plat::WSAECONNABORTED, error);
                // A non-zero reply fails at once, without waiting for the rest of the reply.
                if (reply != 0) return Fail(ReplyError(reply), error);
                // The whole reply is consumed before kDone, so any bytes left in `in` are tunnel
                // data.
                if (in->size() < length) return HandshakeStep::kMore;
                in->erase(0, length);
                return HandshakeStep::kDone;
            }
        }
        // Reached only if m_stage holds a value outside the enum.
        return Fail(plat::WSAECONNABORTED, error);
    }

private:
    enum class Stage { kMethod, kAuth, kReply };

    static HandshakeStep Fail(std::int32_t code, std::int32_t* error) {
        *error = code;
        return HandshakeStep::kFail;
    }

    // Maps the SOCKS5 reply codes to Winsock errors; codes other than 2 to 5 give WSAECONNABORTED.
    static std::int32_t ReplyError(std::uint8_t reply) {
        switch (reply) {
            case 2:
                return plat::WSAEACCES;
            case 3:
                return plat::WSAENETUNREACH;
            case 4:
                return plat::WSAEHOSTUNREACH;
            case 5:
                return plat::WSAECONNREFUSED;
            default:
                return plat::WSAECONNABORTED;
        }
    }

    Stage m_stage = Stage::kMethod;
    std::string m_user;
    std::string m_password;
    std::string m_request;
};

}  // namespace

// The caller owns the returned handshake; its user and password are copied into the request.
std::unique_ptr<CHandshake> MakeHttpHandshake(const std::string& target, std::uint16_t port,
                                              const std::string& user,
                                              const std::string& password) {
    return std::make_unique<CHttpHandshake>(target, port, user, password);
}

// The caller owns the returned handshake, which keeps copies of the user and password and wipes
// them when destroyed.
std::unique_ptr<CHandshake> MakeSocks5Handshake(const std::string& target, std::uint16_t port,
                                                const std::string& user,
                                                const std::string& password) {
    return std::make_unique<CSocks5Handshake>(target, port, user, password);
}

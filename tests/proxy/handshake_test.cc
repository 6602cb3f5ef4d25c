// The proxies' handshakes as byte exchanges: requests as the protocols spell them, and
// every kind of answer, whole or in pieces.

#include <gtest/gtest.h>

#include "handshake.h"
#include "plat/socket.h"

namespace {

TEST(ProxyHandshake, HttpConnectWithBasicCredentials) {
    auto h = MakeHttpHandshake("example.org", 443, "Aladdin", "open sesame");
    EXPECT_EQ(h->Start(),
              "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n"
              "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    auto anonymous = MakeHttpHandshake("10.0.0.1", 80, "", "");
    EXPECT_EQ(anonymous->Start(), "CONNECT 10.0.0.1:80 HTTP/1.1\r\nHost: 10.0.0.1:80\r\n\r\n");
}

TEST(ProxyHandshake, HttpAnswers) {
    struct Case {
        const char* answer;
        HandshakeStep step;
        std::int32_t error;
        const char* left;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 Connection established\r\n\r\nearly", HandshakeStep::kDone, 0, "early"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", HandshakeStep::kFail,
         plat::WSAEACCES, ""},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", HandshakeStep::kFail, plat::WSAEACCES, ""},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", HandshakeStep::kFail, plat::WSAECONNREFUSED, ""},
        {"SSH-2.0-OpenSSH\r\n\r\n", HandshakeStep::kFail, plat::WSAECONNABORTED, ""},
        {"HTTP/1.0 2x0 odd\r\n\r\n", HandshakeStep::kFail, plat::WSAECONNABORTED, ""},
        {"HTTP/1.0 200 OK\r\n", HandshakeStep::kMore, 0, "HTTP/1.0 200 OK\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto h = MakeHttpHandshake("t", 1, "", "");
        std::string in = c.answer;
        std::string out;
        std::int32_t error = 0;
        EXPECT_EQ(h->Feed(&in, &out, &error), c.step);
        EXPECT_EQ(error, c.error);
        if (c.step != HandshakeStep::kFail) {
            EXPECT_EQ(in, c.left);
        }
    }
    auto endless = MakeHttpHandshake("t", 1, "", "");
    std::string in(9000, 'x');
    std::string out;
    std::int32_t error = 0;
    EXPECT_EQ(endless->Feed(&in, &out, &error), HandshakeStep::kFail);
    EXPECT_EQ(error, plat::WSAECONNABORTED);
}

TEST(ProxyHandshake, Socks5WithUserAndPasswordInPieces) {
    auto h = MakeSocks5Handshake("10.0.0.1", 8080, "u", "pw");
    EXPECT_EQ(h->Start(), std::string("\x05\x02\x00\x02", 4));
    std::string in("\x05", 1);
    std::string out;
    std::int32_t error = 0;
    EXPECT_EQ(h->Feed(&in, &out, &error), HandshakeStep::kMore);
    in += '\x02';
    EXPECT_EQ(h->Feed(&in, &out, &error), HandshakeStep::kSend);
    EXPECT_EQ(out, std::string("\x01\x01u\x02pw", 6));
    in = std::string("\x01\x00", 2);
    EXPECT_EQ(h->Feed(&in, &out, &error), HandshakeStep::kSend);
    EXPECT_EQ(out, std::string("\x05\x01\x00\x01\x0a\x00\x00\x01\x1f\x90", 10));
    in = std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00", 9);
    EXPECT_EQ(h->Feed(&in, &out, &error), HandshakeStep::kMore);
    in += std::string("\x00tail", 5);
    EXPECT_EQ(h->Feed(&in, &out, &error), HandshakeStep::kDone);
    EXPECT_EQ(in, "tail");
}

TEST(ProxyHandshake, Socks5NamesAndRefusals) {
    auto named = MakeSocks5Handshake("host.example", 80, "", "");
    EXPECT_EQ(named->Start(), std::string("\x05\x01\x00", 3));
    std::string in("\x05\x00", 2);
    std::string out;
    std::int32_t error = 0;
    EXPECT_EQ(named->Feed(&in, &out, &error), HandshakeStep::kSend);
    EXPECT_EQ(out, std::string("\x05\x01\x00\x03\x0chost.example\x00\x50", 19));

    struct Case {
        std::string answers;
        std::int32_t error;
    };
    const Case cases[] = {
        {std::string("\x05\xff", 2), plat::WSAEACCES},                       // no method
        {std::string("\x04\x00", 2), plat::WSAECONNABORTED},                 // not SOCKS5
        {std::string("\x05\x02\x01\x01", 4), plat::WSAEACCES},               // bad password
        {std::string("\x05\x02\x01\x00\x05\x05\x00\x01\0\0\0\0\0\0", 14), plat::WSAECONNREFUSED},
        {std::string("\x05\x02\x01\x00\x05\x04\x00\x01\0\0\0\0\0\0", 14), plat::WSAEHOSTUNREACH},
        {std::string("\x05\x02\x01\x00\x05\x00\x00\x09\0\0\0\0\0\0", 14), plat::WSAECONNABORTED},
    };
    for (const Case& c : cases) {
        auto h = MakeSocks5Handshake("10.0.0.1", 1, "u", "p");
        std::string pending = c.answers;
        HandshakeStep step = HandshakeStep::kSend;
        error = 0;
        while (step == HandshakeStep::kSend) step = h->Feed(&pending, &out, &error);
        EXPECT_EQ(step, HandshakeStep::kFail);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

// The test server of the SSO platform "SSOPlatform.dll": TLS on 127.0.0.1 with a certificate
// made at start (test-only, never kept), one request a connection.
//
// Wire form: each side sends one frame, a u32 little-endian length (at most 1 MiB) and a
// record in the platform's serialized form. The request carries "strOp" ("ticket",
// "verify", "renewpic", "guard"); the answer "dwKind" (an event kind 6528-6534),
// "dataEvent" (the event's record) and, with an issued ticket, "dataGrant" (what the
// platform keeps: "dwUin", "dwServiceID", "strNickName", "dwPriority", "bufGrant").
//
// Accounts (JSON, "accounts": [...]), each:
//   "uin" number, "texts" [account texts], "nick", "password_md5" (32 hex digits),
//   "ticket_size" (bytes of the service ticket, default 64), "key_size" (default 16),
//   "st_other" (hex, default "01"), "web_sig_size" (0: no web signature); "ticket", "key"
//   and "web_sig" (hex) give exact bytes in place of random ones of those sizes;
//   "verify_pic" {"png": hex, "code": text}, "web_pic" {"url", "ticket", "randstr"},
//   "guard" {"proposed": id, "items": [{"id", "use", "content": hex}],
//            "answer": {"method": id, "bytes": hex}, "reason": text, "picture": hex},
//   "refuse" {"reason": text, "error_type": n}, "silent": true, "delay_ms": n,
//   "malformed": true (the answer frame is no record).
// "services": {"<id>": priority}; unknown services get 1000.
// "faults": per connection in order: "none", "refuse" (closed at once), "silent",
//   "slow" (answers after "slow_ms", default 2000), "cut" (half an answer, then closed),
//   "oversized" (a frame header of 2 MiB), "garbage" (bytes that are no TLS).
//
// It checks the password digest, verify codes, web picture answers, guard answers, and the
// grants, credentials and tickets it issued; a sign-in with a grant or a ticket of its own
// (credential types 0 and 4) skips the pictures and the guard. Its log has one line a request, secrets masked.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ssoserver {

class Server {
public:
    Server();
    ~Server();  // Stop
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1 port 0 with a new certificate; false with *error.
    bool Start(const Json::Value& config, std::string* error);
    void Stop();
    std::uint16_t port() const { return port_; }
    // The certificate (PEM) the platform pins.
    const std::string& certificate() const { return certificate_; }
    std::vector<std::string> Log();
    // Connections accepted so far.
    int connections() const { return connections_; }

    struct State;  // accounts, sessions and the log

private:
    void Accept();
    void Serve(int fd, int index);

    std::unique_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::string certificate_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

}  // namespace ssoserver

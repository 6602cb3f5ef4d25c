// A client session against the in-process test server on loopback, with the transport's
// log lines kept for the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/ap_client.h"
#include "account/ap_socket.h"
#include "authserver.h"

namespace ap_client_test {

// The lines are shared by every test; each access takes g_linesMutex.
inline std::mutex g_linesMutex;
inline std::vector<std::string> g_lines;

// This is installed with ApSetLogSink and copies each line the transport logs.
inline void KeepLine(const char* line) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.emplace_back(line);
}

// MD5 of "secret" and of "other", as the password texts of the accounts.
inline constexpr char kSecretMd5[] = "5eb65d433a752f20d1da4eb86c784c8a";
inline constexpr char kOtherMd5[] = "795f3202b17cb6bc3d4b771d8c6c9eaf";

// What one whole sign-in gave.
struct SignIn {
    // Each step runs only if the earlier ones returned 0. A step that never ran stays 0, so zeros
    // alone do not prove success.
    int init = 0;
    int connect = 0;
    int auth = 0;
    int receive = 0;
    int status = 0;
    account::APClientResult result{};
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_linesMutex);
            g_lines.clear();
        }
        // The sink is installed here and removed in TearDown, so lines from one test never reach a
        // later one.
        account::ApSetLogSink(&KeepLine);
    }

    void TearDown() override {
        if (m_server) m_server->Stop();
        account::ApSetLogSink(nullptr);
    }

    // 10002 answers code 1010 with "abc"; 10003 and 10004 carry tickets of 1000 and 1024 bytes.
    static std::vector<authserver::Account> DefaultAccounts() {
        std::vector<authserver::Account> accounts;
        accounts.push_back({"10001", kSecretMd5, 10001, "ticket-10001", 0, ""});
        accounts.push_back({"10002", kSecretMd5, 10002, "", 1010, "abc"});
        accounts.push_back({"10003", kSecretMd5, 10003, std::string(1000, 't'), 0, ""});
        accounts.push_back({"10004", kSecretMd5, 10004, std::string(1024, 'u'), 0, ""});
        return accounts;
    }

    void StartServer(std::vector<authserver::FaultPlan> plans = {},
                     std::vector<authserver::Account> accounts = DefaultAccounts()) {
        m_server = std::make_unique<authserver::AuthServer>();
        authserver::Options options;
        options.listeners.emplace_back("127.0.0.1", 0);
        options.accounts = std::move(accounts);
        options.authType = 3;
        options.appCode = 77;
        options.ioTimeoutMs = 3000;
        m_server->PlanFaults(std::move(plans));
        std::string error;
        // On failure the ASSERT returns from StartServer only, leaving m_port at 0.
        ASSERT_TRUE(m_server->Start(options, &error)) << error;
        m_port = m_server->Ports().at(0);
        m_publicKey = m_server->PublicKeyPem();
    }

    SignIn Run(account::CAPClient& client, const char* uin, const char* passwd, int timeoutMs) {
        SignIn s;
        s.init = client.Init(m_publicKey.c_str(), 77, 3, 0);
        if (s.init == 0) s.connect = client.Connect("127.0.0.1", m_port, timeoutMs);
        if (s.init == 0 && s.connect == 0) {
            s.auth = account::Auth(uin, passwd, nullptr, nullptr, 0, &client, timeoutMs);
            if (s.auth == 0) s.receive = client.Receive(timeoutMs);
        }
        // GetResult is called even when an earlier step failed, so the result shows what the
        // client holds in that case.
        s.status = client.GetResult(&s.result);
        return s;
    }

    // The 300 ms default time-out keeps failing sign-ins short.
    SignIn Run(const char* uin, const char* passwd = kSecretMd5, int timeoutMs = 300) {
        account::CAPClient client;
        return Run(client, uin, passwd, timeoutMs);
    }

    // Lines returns a copy made under the lock, so callers can scan it without holding the mutex.
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        return g_lines;
    }
    static bool Logged(const std::string& part) {
        for (const std::string& line : Lines()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> ServerSaw() const {
        std::vector<std::string> seen;
        for (const authserver::Record& r : m_server->Records()) seen.push_back(r.what);
        return seen;
    }
    bool ServerSawPart(const std::string& part) const {
        for (const std::string& s : ServerSaw()) {
            if (s.find(part) != std::string::npos) return true;
        }
        return false;
    }

    std::unique_ptr<authserver::AuthServer> m_server;
    int m_port = 0;
    std::string m_publicKey;
};

}  // namespace ap_client_test

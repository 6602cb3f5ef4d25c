// The direct account in a temporary client directory: the factory module's configuration
// store, log and symmetric cipher, the in-process test authentication server on 127.0.0.1,
// .2 and .3, and the account created through this program's registry. Its sink records
// every call; the fixture pumps this thread's messages until a call comes or the bound
// passes, and at the end releases the account and waits for every worker to end.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "account/ap_account.h"
#include "authserver.h"
#include "framework/block_cipher.h"
#include "framework/component_impl.h"
#include "framework/ini_reader.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "log_config_fixture.h"
#include "plat/message.h"
#include "plat/module.h"

namespace ap_account_test {

// What the account told its sink, with copies of the records.
class RecordingSink final : public IAccountEventSink {
public:
    // Every callback below appends a short tag to calls, which Pump counts and the tests compare
    // against expected lists.
    std::int32_t GetVersion() override { return 1; }
    // The three records are copied out of the pointers, which are dereferenced without a check, so
    // later assertions do not depend on the account's storage.
    void OnLoginSuccess(LoginInfo* info, LoginExtraInfo* extra, LoginSigInfo* sig) override {
        calls.push_back("success");
        this->info = *info;
        this->extra = *extra;
        this->sig = *sig;
    }
    void OnLoginFail(const char16_t* text) override {
        calls.push_back("fail");
        // A null text is recorded as "(null)", so a missing message can be told apart from an
        // empty one.
        failText = text != nullptr ? text : u"(null)";
    }
    void OnVerifyPicture(const char16_t*) override { calls.push_back("picture"); }
    void OnMatrixPicture(const std::uint8_t*, std::int32_t) override { calls.push_back("matrix"); }
    void OnPasswordGuardMethods(std::int32_t, const std::int32_t*, std::int32_t) override {
        calls.push_back("methods");
    }
    void OnPasswordGuardFail(const char16_t*) override { calls.push_back("guardfail"); }
    void OnSavedAccounts(std::int32_t, const AccountEntry*) override { calls.push_back("saved"); }
    void OnNewPicVerify(const char16_t*) override { calls.push_back("web"); }

    // Tags in the order the account made the calls; failover cases reset the whole sink before
    // each run.
    std::vector<std::string> calls;
    std::u16string failText;
    LoginInfo info{};
    LoginExtraInfo extra{};
    LoginSigInfo sig{};
};

// The key shared by Encipher, the fixture's configuration files and the cipher tests' round trips.
inline constexpr char kConfigKey[] = "5273948160573829";

// Returns the raw 16-byte digest. Verify sends these bytes as they are, while MakeAccount stores
// them hex-encoded.
inline std::string Md5(const std::string& text) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// Lower-case hex, two digits per byte; for example, byte 0xA5 becomes "a5" and an empty input
// gives an empty string.
inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The text enciphered under the configuration key (fixed padding bytes).
inline std::string Encipher(const std::string& plain) {
    // The buffer is sized by CipherSize for the plaintext length, then shrunk to the length
    // Encrypt reports back through `length`.
    std::string out(
        static_cast<std::size_t>(block_cipher::CipherSize(static_cast<int>(plain.size()))), '\0');
    int length = static_cast<int>(out.size());
    // Fixed bytes make the enciphered file identical on every run.
    const unsigned char random[block_cipher::kRandomBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    block_cipher::Encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()),
                          reinterpret_cast<const unsigned char*>(kConfigKey), random,
                          reinterpret_cast<unsigned char*>(out.data()), &length);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The server stores the password as hex MD5. error and message go to forcedError and errorMessage
// and default to 0 and empty.
inline authserver::Account MakeAccount(const std::string& name, const std::string& password,
                                       std::uint32_t uid, const std::string& ticket,
                                       std::int32_t error = 0, const std::string& message = "") {
    authserver::Account a;
    a.name = name;
    a.passwdMd5 = Hex(Md5(password));
    a.uid = uid;
    a.ticket = ticket;
    a.forcedError = error;
    a.errorMessage = message;
    return a;
}

class ApAccountTest : public log_config_test::ServicesTest {
protected:
    // SetUpTestSuite runs once for each derived suite, but the function-local static makes the
    // process attach and creator registration happen only once per process.
    static void SetUpTestSuite() {
        static const bool registered = [] {
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentCreator(CID_AP_ACCOUNT, &CreateComponentInstance<account::CAPAccount>);
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        ServicesTest::SetUp();
        if (HasFatalFailure()) return;
        VabelSetDllSafe(1);
        std::string prompts;
        // Writes ten sections, [60] to [69], each with text "prompt N"; for example, [65] gives
        // "prompt 65", which the failover test expects as a failure text.
        for (int code = 60; code <= 69; ++code) {
            prompts +=
                "[" + std::to_string(code) + "]\r\ntext=prompt " + std::to_string(code) + "\r\n";
        }
        Write("client\\config\\prompt.ini", prompts);
        // Each test starts with a 300 ms time-out, which tests may overwrite before creating the
        // account.
        WriteLoginConfig(300);
    }

    // The account is released first and its workers awaited, so no worker still talks to the
    // server when it stops; LiveComponentCount then checks that nothing leaked.
    void TearDown() override {
        ReleaseAccount();
        EXPECT_TRUE(account::WaitForApAccountWorkers(60000)) << "a worker did not end";
        if (m_server) m_server->Stop();
        EXPECT_EQ(LiveComponentCount(), 0);
        ServicesTest::TearDown();
    }

    // Writes the file with CRLF lines: one section for code 0 and one for code 2004 under
    // APErrorTips.
    void WriteLoginConfig(int timeoutMs) {
        Write("client\\loginconfig.cfg",
              "[APAccount]\r\ntimeout=" + std::to_string(timeoutMs) +
                  "\r\nAPType=0\r\n"
                  "[APErrorTips[ErrorCode=0]]\r\nNotice=tip for every code\r\n"
                  "[APErrorTips[ErrorCode=2004]]\r\nNotice=tip for 2004\r\n");
    }

    // Starts the server with these listeners (see authserver::Options) and accounts.
    void StartServer(std::vector<std::pair<std::string, int>> listeners,
                     std::vector<authserver::FaultPlan> listenerFaults = {},
                     std::vector<int> hanging = {},
                     std::vector<authserver::Account> accounts = {}) {
        authserver::Options options;
        options.listeners = std::move(listeners);
        options.listenerFaults = std::move(listenerFaults);
        options.hangingListeners = std::move(hanging);
        options.ioTimeoutMs = 3000;
        // With no accounts given, the server knows "10001" with password "secret", the pair the
        // tests pass to Verify.
        if (accounts.empty())
            accounts.push_back(MakeAccount("10001", "secret", 10001, "ticket-bytes"));
        options.accounts = std::move(accounts);
        m_server = std::make_unique<authserver::AuthServer>();
        std::string error;
        // ASSERT returns only from this function, so callers check HasFatalFailure afterwards.
        ASSERT_TRUE(m_server->Start(options, &error)) << error;
        // The client reads the server's public key from this file, enciphered under kConfigKey; it
        // must be rewritten for each new server.
        Write("client\\Config\\APClient.dat", Encipher(m_server->PublicKeyPem()));
    }

    // "Config\APServer.xml" with these hosts and ports (as texts, so blanks and bad values fit).
    void WriteServers(const std::vector<std::string>& hosts,
                      const std::vector<std::string>& ports) {
        // The count attributes come from the vector sizes, and entries are numbered from 1; for
        // example, hosts {a, b} give Server1 and Server2.
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server>\n  <APServer count=\"" +
            std::to_string(hosts.size()) + "\">\n";
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            xml += "    <Server" + std::to_string(i + 1) + " host=\"" + hosts[i] + "\"/>\n";
        }
        xml += "    <portlist count=\"" + std::to_string(ports.size()) + "\"";
        for (std::size_t i = 0; i < ports.size(); ++i) {
            xml += " port" + std::to_string(i + 1) + "=\"" + ports[i] + "\"";
        }
        xml += "/>\n  </APServer>\n</Server>\n";
        Write("client\\Config\\APServer.xml", xml);
    }

    // Replaces the whole file with just the [APServer] id and port.
    void WriteStored(int id, int port) {
        Write("client\\Config\\APServerdynamic.ini",
              "[APServer]\r\nsuccessfulserverid=" + std::to_string(id) +
                  "\r\nsuccessfulport=" + std::to_string(port) + "\r\n");
    }

    // Both values start at -1 before being read from the stored file.
    std::pair<int, int> Stored() {
        const std::u16string file = Win("client\\Config\\APServerdynamic.ini");
        int id = -1;
        int port = -1;
        GetIniInt(file.c_str(), u"APServer", u"successfulserverid", &id);
        GetIniInt(file.c_str(), u"APServer", u"successfulport", &port);
        return {id, port};
    }

    // Creates the account, sets the sink and initialises it; Initialize's result.
    std::int32_t CreateAccount() {
        // EXPECT is used rather than ASSERT because the function returns a value; returning 0
        // makes the caller's ASSERT_EQ(..., 1) fail.
        IComponent* created = CreateComponent(CID_AP_ACCOUNT, 0);
        EXPECT_NE(created, nullptr);
        if (created == nullptr) return 0;
        // Both steps are static casts: from the component pointer to IAccount, then down to the
        // class so tests can reach its members.
        m_account = static_cast<account::CAPAccount*>(static_cast<IAccount*>(created));
        m_account->SetEventSink(&m_sink);
        return m_account->Initialize(0, 0, 0);
    }

    void ReleaseAccount() {
        // Clearing the pointer makes the call in TearDown a no-op after a test has already
        // released the account.
        if (m_account != nullptr) m_account->Release(0);
        m_account = nullptr;
    }

    std::int32_t Verify(const std::u16string& name, const std::string& password) {
        const std::string digest = Md5(password);
        return m_account->VerifyAccount(name.c_str(),
                                        reinterpret_cast<const std::uint8_t*>(digest.data()), 0, 0);
    }

    // Dispatches this thread's messages until the sink has `count` calls or the bound (real
    // time) passes.
    void Pump(std::size_t count = 1, int boundMs = 30000) {
        // steady_clock keeps the bound unaffected by changes to the wall clock.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (m_sink.calls.size() < count && std::chrono::steady_clock::now() < end) {
            plat::MSG msg{};
            while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
            // The check is repeated after dispatching so the loop does not sleep once the awaited
            // call has arrived.
            if (m_sink.calls.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Dispatches whatever is queued now (after the workers ended).
    void Drain() {
        plat::MSG msg{};
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
    }

    std::vector<std::string> ConnectionLog() const {
        std::vector<std::string> log;
        for (const authserver::Connection& c : m_server->Connections()) {
            log.push_back(c.address + " " + std::to_string(c.port) + " " + c.fault);
        }
        return log;
    }

    std::unique_ptr<authserver::AuthServer> m_server;
    account::CAPAccount* m_account = nullptr;
    RecordingSink m_sink;
};

}  // namespace ap_account_test

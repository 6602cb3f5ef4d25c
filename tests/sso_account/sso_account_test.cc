// The SSO account over "SSOPlatform.dll" and kdrm-ssoserver on loopback, in a temporary
// client directory with the factory module (configuration store, log) and the layout
// module's message window: binding, sign-in with the cross ticket, refusals, unsolicited
// and damaged events, test accounts, remembered accounts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "account/sso_account.h"
#include "account/sso_guard.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "log_config_fixture.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "plat/message.h"
#include "plat/path.h"
#include "plat/runtime_dir.h"
#include "plat/xwindow.h"
#include "proxy_servers.h"
#include "sso/control.h"
#include "sso_value.h"
#include "ssoserver.h"
#include "vsigapi/vsigapi.h"

namespace sso_account_test {
namespace {

// Returns the raw 16-byte digest, not hex. VerifyAccount takes these bytes, while Hex of them
// gives the "password_md5" held in the server's config.
std::string Md5(const std::string& text) {
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// Lowercase hex, high nibble first: the byte 0xA5 becomes "a5", so the output is twice as long as
// the input.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Records each callback by a short name in arrival order and keeps the last payload of each kind.
// Tests compare both the whole call sequence and the data. A null failure text is stored as
// "(null)", so a missing reason differs from an empty one.
class RecordingSink final : public IAccountEventSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnLoginSuccess(LoginInfo* info, LoginExtraInfo*, LoginSigInfo*) override {
        calls.push_back("success");
        // Copied so that assertions can read the record after the callback has returned.
        this->info = *info;
    }
    void OnLoginFail(const char16_t* text) override {
        calls.push_back("fail");
        failText = text != nullptr ? text : u"(null)";
    }
    void OnVerifyPicture(const char16_t* path) override {
        calls.push_back("picture");
        picture = path;
    }
    void OnMatrixPicture(const std::uint8_t*, std::int32_t) override { calls.push_back("matrix"); }
    void OnPasswordGuardMethods(std::int32_t count, const std::int32_t* m, std::int32_t index) override {
        calls.push_back("methods");
        // Takes count entries from m. index is the default method's position, kept as given.
        methods.assign(m, m + count);
        defaultIndex = index;
    }
    void OnPasswordGuardFail(const char16_t*) override { calls.push_back("guardfail"); }
    void OnSavedAccounts(std::int32_t count, const AccountEntry* accounts) override {
        calls.push_back("saved");
        saved.assign(accounts, accounts + count);
    }
    void OnNewPicVerify(const char16_t*) override { calls.push_back("web"); }

    std::vector<std::string> calls;
    std::u16string failText, picture;
    std::vector<std::int32_t> methods;
    // Stays -1 until the first methods callback.
    std::int32_t defaultIndex = -1;
    std::vector<AccountEntry> saved;
    LoginInfo info{};
};

// Each test gets a temporary client directory holding the layout and platform modules and the
// files the account reads, plus a JSON config for the loopback server. Tests adjust config_ and
// only then call StartServer.
class SSOAccountTest : public log_config_test::ServicesTest {
protected:
    static void SetUpTestSuite() {
        // A function-local static runs its initialiser once per process, so the creator is
        // registered once however often the suite is set up.
        static const bool registered = [] {
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentCreator(CID_SSO_ACCOUNT, &CreateComponentInstance<account::CSSOAount>);
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        ServicesTest::SetUp();
        // The base fixture failed fatally, so nothing below could work.
        if (HasFatalFailure()) return;
        VabelSetDllSafe(1);
        // Points the user configuration directory into the test folder, so anything written there
        // stays inside this test.
        setenv("XDG_CONFIG_HOME", Host("appdata").c_str(), 1);
        Place(KDRM_UILAYOUT_PATH, "client\\UILayout.dll");
        Place(KDRM_SSO_PLATFORM_PATH, "client\\SSOPlatform.dll");
        // Vabel.ini names a module per section. Without the "[33]" section the account has no
        // message window, as EveryFailureBeforeARequestReachesTheSink shows.
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[33]\r\nDLL=UILayout.dll\r\n");
        // The id is read as hexadecimal, so 0x1A is service 26, to which the server config below
        // gives priority 1000.
        Write("client\\config\\commonconfig.cfg", "[Service]\r\nid=0x1A\r\n");
        Json::Value alice;
        // Alice is accounts[0] and the zero account is accounts[1], so accounts added later start
        // at index 2.
        alice["uin"] = 10001;
        alice["texts"].append("10001");
        alice["nick"] = "Alice";
        alice["password_md5"] = Hex(Md5("secret"));
        // The last byte of st_other becomes the login record's flag; "0201" ends in 01.
        alice["st_other"] = "0201";
        config_["accounts"].append(alice);
        Json::Value zero;
        zero["uin"] = 0;
        zero["texts"].append("00000");
        zero["password_md5"] = Hex(Md5("secret"));
        // Account 0 under the text "00000" lets the tests tell account 0 apart from a test
        // account.
        config_["accounts"].append(zero);
        // Service priorities by id. The offer test compares other services with this 1000.
        config_["services"]["26"] = 1000;
    }

    void TearDown() override {
        // The other clients go first, so they sign out while the platform is still loaded.
        // Afterwards no created component may be left alive.
        ReleaseOthers();
        ReleaseAccount();
        server_.Stop();
        EXPECT_EQ(LiveComponentCount(), 0);
        ServicesTest::TearDown();
    }

    void StartServer() {
        std::string error;
        // The server picks its own port, so the INI can only be written after Start.
        ASSERT_TRUE(server_.Start(config_, &error)) << error;
        // The certificate is written so that the platform can accept the loopback server.
        Write("client\\server.pem", server_.certificate());
        Write("client\\SSOPlatform.ini", "[Server]\r\nHost=127.0.0.1\r\nPort=" +
                                             std::to_string(server_.port()) +
                                             "\r\nConnectTimeout=2000\r\nReadTimeout=1000\r\n"
                                             "Certificate=server.pem\r\n");
    }

    // Starts the server with Alice asked for the code "abcd" of a picture of `size` bytes
    // after the PNG signature; the picture's bytes.
    std::string StartWithVerifyPicture(std::size_t size) {
        // "\x89PNG\r\n\x1a\n" is the PNG signature. `size` filler bytes follow, so the picture is
        // size + 8 bytes long.
        const std::string png = "\x89PNG\r\n\x1a\n" + std::string(size, '\x42');
        config_["accounts"][0]["verify_pic"]["png"] = Hex(png);
        config_["accounts"][0]["verify_pic"]["code"] = "abcd";
        StartServer();
        return png;
    }

    // The next request goes through the proxy on 127.0.0.1:port as user "player".
    void SetProxy(std::uint8_t type, int port, const std::u16string& password) {
        // Zero-initialised, so the copied texts stay terminated while shorter than their arrays.
        // The domain stays empty.
        LoginProxyInfo info{};
        info.cProxy_Type = type;
        info.wProxy_Port = static_cast<std::uint16_t>(port);
        const std::u16string host = u"127.0.0.1", user = u"player";
        std::copy(host.begin(), host.end(), info.strProxy_Addr);
        std::copy(user.begin(), user.end(), info.strProxy_UserName);
        std::copy(password.begin(), password.end(), info.strProxy_Password);
        account_->SetProxyInfo(&info);
    }

    ISSOPlatformControl* Control() {
        // The account loads the platform module; until it has, there is no handle and no control.
        plat::HMODULE module = plat::GetModuleHandle(Win("client\\SSOPlatform.dll").c_str());
        if (module == nullptr) return nullptr;
        auto entry = reinterpret_cast<PFN_SSOPlatformControl>(plat::GetProcAddress(module, kSSOControlExport));
        return entry != nullptr ? entry() : nullptr;
    }

    std::int32_t CreateAccount(std::int32_t autoLoginReady = 1) {
        // Cast down through IAccount to the account class, so tests can reach its extra methods.
        IComponent* created = CreateComponent(CID_SSO_ACCOUNT, 0);
        EXPECT_NE(created, nullptr);
        if (created == nullptr) return 0;
        account_ = static_cast<account::CSSOAount*>(static_cast<IAccount*>(created));
        // The sink is set before Initialize because binding already reports the offered accounts
        // to it.
        account_->SetEventSink(&sink_);
        // account_ stays set even when Initialize returns 0, so a test can call Initialize again
        // on the same object.
        return account_->Initialize(autoLoginReady, 0, 0);
    }

    void ReleaseAccount() {
        // Cleared after release so that TearDown does not release twice.
        if (account_ != nullptr) account_->Release(0);
        account_ = nullptr;
    }

    std::int32_t Verify(const std::u16string& text, const std::string& password, int remember = 0,
                        int useSaved = 0) {
        AccountEntry entry{};
        std::copy(text.begin(), text.end(), entry.account);
        // With useSaved the digest is 16 zero bytes, and the remembered credential stands in for
        // it.
        const std::string digest = useSaved ? std::string(16, '\0') : Md5(password);
        return account_->VerifyAccount(entry.account, reinterpret_cast<const std::uint8_t*>(digest.data()),
                                       remember, useSaved);
    }

    // Serves this thread's messages until `done` holds (asked after each message) or the
    // bound passes.
    static void PumpUntil(const std::function<bool()>& done, int boundMs) {
        // done() is asked before each dispatch, so the pump stops right after the message that
        // satisfied it and leaves later messages queued.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!done() && std::chrono::steady_clock::now() < end) {
            plat::MSG msg{};
            while (!done() && plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
            if (done()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Serves this thread's messages until `sink` has `count` calls or the bound passes.
    static void PumpFor(const RecordingSink& sink, std::size_t count, int boundMs) {
        // Sink callbacks arrive on this thread through the message loop, so counting the calls is
        // how a test waits for them.
        PumpUntil([&sink, count] { return sink.calls.size() >= count; }, boundMs);
    }
    // The default bound is 30 s. With a count above what is expected and a short bound, the pump
    // waits out the bound to show that nothing more arrives.
    void Pump(std::size_t count = 1, int boundMs = 30000) { PumpFor(sink_, count, boundMs); }

    // The platform's journal of calls, as text.
    static std::string Journal(ISSOPlatformControl* control) {
        // A read with no buffer gives the length, plus one byte of room. The second read's count
        // then trims the string back.
        std::string journal(control->ReadJournal(nullptr, 0) + 1, '\0');
        journal.resize(control->ReadJournal(journal.data(), static_cast<std::uint32_t>(journal.size())));
        return journal;
    }

    // Delivers `event` as an answer of `kind` to every registration of this process.
    static void Deliver(ISSOPlatformControl* control, std::uint32_t kind, const sso::Record& event) {
        std::string bytes;
        ASSERT_TRUE(sso::Encode(event, &bytes));
        // DeliverRaw returns 1 when it handed the bytes over.
        ASSERT_EQ(control->DeliverRaw(0, kind, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      static_cast<std::uint32_t>(bytes.size())),
                  1);
    }

    // Appended after Alice and the zero account, so the first added account is accounts[2]. Every
    // added account has the password "secret".
    void AddAccount(std::uint32_t uin, const std::string& nick) {
        Json::Value a;
        a["uin"] = uin;
        a["texts"].append(std::to_string(uin));
        a["nick"] = nick;
        a["password_md5"] = Hex(Md5("secret"));
        config_["accounts"].append(a);
    }

    // Another client of this process, configured for service `serviceHex`, signs `uin` in
    // with the password "secret" and stays; the platform holds its tickets while it runs.
    void SignInElsewhere(const std::string& serviceHex, const std::u16string& uin) {
        // Written before creating the client, since the new component reads the service id while
        // binding. Callers write their own id back before creating their account again.
        Write("client\\config\\commonconfig.cfg", "[Service]\r\nid=" + serviceHex + "\r\n");
        IComponent* created = CreateComponent(CID_SSO_ACCOUNT, 0);
        ASSERT_NE(created, nullptr);
        // Each sink is owned through unique_ptr, so its address stays fixed when others_ grows.
        others_.push_back({static_cast<account::CSSOAount*>(static_cast<IAccount*>(created)),
                           std::make_unique<RecordingSink>()});
        account::CSSOAount* account = others_.back().account;
        RecordingSink& sink = *others_.back().sink;
        account->SetEventSink(&sink);
        // Bound with no automatic login ready. Its binding calls are cleared next.
        ASSERT_EQ(account->Initialize(0, 0, 0), 1);
        sink.calls.clear();
        AccountEntry entry{};
        std::copy(uin.begin(), uin.end(), entry.account);
        const std::string digest = Md5("secret");
        ASSERT_EQ(account->VerifyAccount(entry.account, reinterpret_cast<const std::uint8_t*>(digest.data()), 0, 0),
                  1);
        PumpFor(sink, 1, 30000);
        EXPECT_EQ(sink.calls, std::vector<std::string>{"success"});
    }

    // Ends the other clients; each signs its account out of the platform as it goes.
    void ReleaseOthers() {
        // Each release signs that client's account out, so offers resting on it go away.
        for (Other& o : others_) o.account->Release(0);
        others_.clear();
    }

    Json::Value config_;
    ssoserver::Server server_;
    account::CSSOAount* account_ = nullptr;
    RecordingSink sink_;
    struct Other {
        account::CSSOAount* account;
        std::unique_ptr<RecordingSink> sink;
    };
    std::vector<Other> others_;
};

TEST_F(SSOAccountTest, SignInGetsTheCrossTicketAndReportsOneSuccess) {
    StartServer();
    // Binding already reported the offered accounts, so the calls are cleared before signing in.
    ASSERT_EQ(CreateAccount(), 1);
    EXPECT_EQ(account_->ServiceId(), 0x1Au);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    // The state is 1 while the ticket request is pending.
    EXPECT_EQ(account_->RequestState(), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(sink_.info.uin, 10001u);
    // The ticket length expected for Alice from this server.
    EXPECT_EQ(sink_.info.stLength, 64);
    EXPECT_EQ(sink_.info.flag, 1);  // last byte of "bufSTOther" is 01
    // Back to 0 once the success has been delivered.
    EXPECT_EQ(account_->RequestState(), 0);
    // The ticket request, then the cross-service request.
    const auto log = server_.Log();
    ASSERT_EQ(log.size(), 2u);
    // The trailing comma keeps 26 from matching a longer number.
    EXPECT_NE(log[0].find("dwServiceID:u32=26,"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("bShareTicket:bool=1"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("dwMiscFlag:u32=2"), std::string::npos) << log[0];
    // The second request names the cross service, 2102017.
    EXPECT_NE(log[1].find("dwServiceID:u32=2102017"), std::string::npos) << log[1];
    // Nothing more arrives.
    Pump(2, 300);
    EXPECT_EQ(sink_.calls.size(), 1u);
}

TEST_F(SSOAccountTest, AWrongPasswordGivesTheServersReasonAndANewRegistration) {
    // The server's refusal text is handed to the sink unchanged.
    config_["wrong_password_reason"] = "密码错误";
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "wrong"), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(sink_.failText, u"密码错误");
    // The failure leaves the request state at 1.
    EXPECT_EQ(account_->RequestState(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    // The failure unregisters, so the next request goes out under a new registration.
    EXPECT_NE(Journal(control).find("UnRegisterApp"), std::string::npos);
    // The new registration signs in.
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"});
}

TEST_F(SSOAccountTest, UnsolicitedDamagedAndCancelledAnswersReachNoOne) {
    Json::Value quiet;
    quiet["uin"] = 10009;
    quiet["password_md5"] = Hex(Md5("secret"));
    // The server never answers this account, so its answers are delivered by hand.
    quiet["silent"] = true;
    config_["accounts"].append(quiet);
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    sso::Record success;
    // A success that carries no ticket, for service 26.
    success.Put(u"bSSO_Result_bSucceed", sso::Value::Bool(true));
    success.Put(u"dwSSO_In_Params_dwInServiceID", sso::Value::U32(26));
    std::string bytes;
    ASSERT_TRUE(sso::Encode(success, &bytes));
    // No request pending: a success is ignored.
    EXPECT_EQ(control->DeliverRaw(0, kSSOEventTicket, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  static_cast<std::uint32_t>(bytes.size())),
              1);
    // A 300 ms bound with no call expected shows only that nothing arrived.
    Pump(1, 300);
    EXPECT_TRUE(sink_.calls.empty());
    // A request pending: damaged bytes and another service are ignored.
    ASSERT_EQ(Verify(u"10009", "secret"), 1);
    // One byte short, so the record cannot be decoded.
    const std::string damaged = bytes.substr(0, bytes.size() - 1);
    control->DeliverRaw(0, kSSOEventTicket, reinterpret_cast<const std::uint8_t*>(damaged.data()),
                        static_cast<std::uint32_t>(damaged.size()));
    sso::Record other = success;
    // The same answer, but for service 99, which this account never asked for.
    other.Put(u"dwSSO_In_Params_dwInServiceID", sso::Value::U32(99));
    ASSERT_TRUE(sso::Encode(other, &bytes));
    control->DeliverRaw(0, kSSOEventTicket, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
    // Neither the damaged nor the foreign answer produced a call.
    Pump(1, 300);
    // The real answer comes; a success without a ticket is a failure, never a success.
    ASSERT_TRUE(sso::Encode(success, &bytes));
    control->DeliverRaw(0, kSSOEventTicket, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"});
    // The generic sign-in failure text, not a reason from the server.
    EXPECT_EQ(sink_.failText, account::kSSOSignInFailedText);
    // After CancelLoglin nothing is delivered.
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    account_->CancelLoglin(u"10001");
    // Cancelling resets the request state at once.
    EXPECT_EQ(account_->RequestState(), 0);
    // 1500 ms leaves time for Alice's answer, which still must not reach the sink.
    Pump(1, 1500);
    EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(SSOAccountTest, ALateAnswerReachesNoRequestButItsOwn) {
    // Bob's answers come late; Alice's at once.
    AddAccount(10002, "Bob");
    // accounts[2] is Bob; the server holds each of his answers for 700 ms.
    config_["accounts"][2]["delay_ms"] = 700;
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    struct Row {
        const char* what;
        std::function<void()> after;  // what happens while Bob's answer is on its way
        std::vector<std::string> calls;
        std::uint32_t uin;            // of the one success
    };
    // Each row starts Bob's request, then runs `after` while his answer is on its way. calls is
    // what the sink then sees; uin is the account of the one success, or 0 when there is none.
    const std::vector<Row> rows = {
        {"cancelled", [&] { account_->CancelLoglin(u"10002"); }, {}, 0},
        {"a new request for another account", [&] { ASSERT_EQ(Verify(u"10001", "secret"), 1); }, {"success"}, 10001},
        {"a new request for the same account", [&] { ASSERT_EQ(Verify(u"10002", "secret"), 1); }, {"success"}, 10002},
        {"unregistered by a new account object", [&] {
             // The old object goes with Bob's request still out. The new one binds, and its
             // binding calls are cleared.
             ReleaseAccount();
             ASSERT_EQ(CreateAccount(), 1);
             sink_.calls.clear();
         }, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        sink_.calls.clear();
        // Reset so that a row without a success sees uin 0.
        sink_.info = LoginInfo{};
        ASSERT_EQ(Verify(u"10002", "secret"), 1);
        r.after();
        // Waits for the expected calls first.
        if (!r.calls.empty()) Pump(r.calls.size());
        // Past Bob's delay: a late answer would be here by now.
        Pump(r.calls.size() + 1, 1500);
        EXPECT_EQ(sink_.calls, r.calls);
        EXPECT_EQ(sink_.info.uin, r.uin);
        // Every row ends with nothing pending.
        EXPECT_EQ(account_->RequestState(), 0);
    }
}

TEST_F(SSOAccountTest, AnEventOfNoHandledKindIsOnlyLoggedYetSetsTheAccountAndGuardRetry) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    struct Row {
        std::uint32_t kind;
        std::uint32_t uin;
        bool retry;
    } const rows[] = {{kSSOEventLogged1, 777, true}, {kSSOEventLogged2, 778, true},
                      {kSSOEventLogged1, 779, false}};
    // The third row repeats the first kind without the flag, showing that a later event clears the
    // flag rather than keeping it.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + (r.retry ? " with the retry flag" : ""));
        // Values that would mean something to a ticket result mean nothing here.
        sso::Record event;
        event.Put(u"dwSSO_Account_dwAccountUin", sso::Value::U32(r.uin));
        event.Put(u"bSSO_PasswordGuard_bFailedNeedRetry", sso::Value::Bool(r.retry));
        event.Put(u"bSSO_Result_bSucceed", sso::Value::Bool(true));
        event.Put(u"dwSSO_In_Params_dwInServiceID", sso::Value::U32(26));
        // Each kind leaves one log line naming its number.
        const std::string line = "[CSSOAount::OnCopyDataEvent] pData->dwData = " + std::to_string(r.kind);
        const std::size_t before = LogLinesWith(line).size();
        Deliver(control, r.kind, event);
        // That log line is the only sign the event was handled, so the pump runs until it appears.
        PumpUntil([&] { return LogLinesWith(line).size() > before; }, 30000);
        EXPECT_EQ(LogLinesWith(line).size(), before + 1);
        Pump(1, 200);
        EXPECT_TRUE(sink_.calls.empty());
        EXPECT_EQ(account_->RequestState(), 0);
        // The common values were read all the same: with the retry flag, the card's
        // coordinates are asked of the platform again, for the event's account.
        control->ClearJournal();
        // The platform's next PasswordGuard call fails. GetPGCoorContent then returns 0 and leaves
        // the buffer untouched whether or not it asks.
        control->FailNext("PasswordGuard", plat::E_FAIL);
        // Counted first, so only this row's failure is measured.
        const std::size_t fails = LogLinesWith("_GetCoorContent Get Coor Fails").size();
        char16_t text[32] = u"keep";
        EXPECT_EQ(account_->GetPGCoorContent(text, 32), 0);
        EXPECT_EQ(std::u16string(text), u"keep");
        const std::string journal = Journal(control);
        if (r.retry) {
            // The journal names the event's account. The trailing space keeps 777 from matching a
            // longer number.
            EXPECT_NE(journal.find("PasswordGuard account=" + std::to_string(r.uin) + " "), std::string::npos)
                << journal;
            EXPECT_EQ(LogLinesWith("_GetCoorContent Get Coor Fails").size(), fails + 1);
        } else {
            EXPECT_EQ(journal.find("PasswordGuard"), std::string::npos) << journal;
            EXPECT_EQ(LogLinesWith("_GetCoorContent Get Coor Fails").size(), fails);
        }
        // Reset so the failure does not carry into the next row.
        control->FailNext("PasswordGuard", plat::S_OK);
    }
}

TEST_F(SSOAccountTest, ASuccessWithoutASinkAsksNoCrossTicketAndLeavesNoLoginBehind) {
    // Alice's ticket comes with the flag bit and a web signature; Bob's with neither.
    config_["accounts"][0]["web_sig_size"] = 32;
    AddAccount(10002, "Bob");
    // Bob, accounts[2], has an empty st_other, so he has no flag.
    config_["accounts"][2]["st_other"] = "";
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    // Pumps until the state reaches `want`, then returns the state, so a timeout shows as a
    // mismatch.
    auto state = [this](std::int32_t want) {
        PumpUntil([&] { return account_->RequestState() == want; }, 30000);
        return account_->RequestState();
    };
    // No sink at all: the ticket is a success that reaches no one and asks nothing more.
    account_->SetEventSink(nullptr);
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    EXPECT_EQ(state(0), 0);
    // Only the ticket request reached the server: without a sink, no cross request is made.
    EXPECT_EQ(server_.Log().size(), 1u) << "no cross-service request";
    EXPECT_TRUE(LogLinesWith("CrossST").empty());
    EXPECT_EQ(LogLinesWith("[CSSOAount::GetSTResult] 获取游戏签名成功 !").size(), 1u);

    // The sink goes while the cross request is on its way: its answer, a success, reaches
    // no one and still wipes the login it would have carried.
    account_->SetEventSink(&sink_);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    // State 3 means the cross request is out. Removing the sink now makes its answer reach no one.
    ASSERT_EQ(state(3), 3);
    account_->SetEventSink(nullptr);
    EXPECT_EQ(state(0), 0);
    // One request from the first sign-in plus the ticket and cross requests of the second make 3.
    EXPECT_EQ(server_.Log().size(), 3u);
    EXPECT_TRUE(sink_.calls.empty());

    // Nothing of Alice's is left in Bob's login.
    account_->SetEventSink(&sink_);
    ASSERT_EQ(Verify(u"10002", "secret"), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(sink_.info.uin, 10002u);
    // Alice's flag, web signature length and first signature byte are all zero for Bob.
    EXPECT_EQ(sink_.info.flag, 0);
    EXPECT_EQ(sink_.info.webSigLength, 0);
    EXPECT_EQ(sink_.info.webSig[0], 0);
}

// Alice's sign-in is cancelled with her cross request out (the login window's wait ends so):
// Bob's login record then carries nothing of hers, neither flag, web signature nor key.
TEST_F(SSOAccountTest, ACancelledSignInLeavesNothingInTheNextAccountsRecord) {
    config_["accounts"][0]["web_sig_size"] = 32;
    // The server holds each of Alice's answers for 400 ms, long enough to catch her cross request
    // out.
    config_["accounts"][0]["delay_ms"] = 400;
    AddAccount(10002, "Bob");
    config_["accounts"][2]["st_other"] = "";
    // Bob has an empty st_other and a 4-byte key.
    config_["accounts"][2]["key_size"] = 4;
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    PumpUntil([this] { return account_->RequestState() == 3; }, 30000);
    ASSERT_EQ(account_->RequestState(), 3) << "Alice's cross request is not out";
    // Cancelled at state 3; Bob's request follows at once.
    account_->CancelLoglin(u"10001");
    ASSERT_EQ(Verify(u"10002", "secret"), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(sink_.info.uin, 10002u);
    EXPECT_EQ(sink_.info.flag, 0);
    EXPECT_EQ(sink_.info.webSigLength, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink_.info.webSig), 32),
              std::string(32, '\0'));
    // Bytes 4 to 15 lie past Bob's 4-byte key and must be zero, not left over from Alice.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink_.info.stKey) + 4, 12),
              std::string(12, '\0'))
        << "key bytes past Bob's four";
    // Alice's late cross answer reaches no one.
    Pump(2, 800);
    // Past Alice's 400 ms delay there is still only Bob's success.
    EXPECT_EQ(sink_.calls.size(), 1u);
}

// A ticket the account cannot use is a failure, and a failure is not remembered.
TEST_F(SSOAccountTest, AnUnusableTicketIsNotRemembered) {
    // 129 bytes is one more than the 128 that fit in the login record, as the twin test shows.
    config_["accounts"][0]["ticket_size"] = 129;
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret", 1), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"fail"});
    // The failure left no saved password behind, even though remembering was asked for.
    EXPECT_EQ(account_->HasSavedPassword(u"10001"), 0);
}

// Every sign-in that ends before a request is out reaches the sink: through the loop when the
// account has its window, at once when it has none.
TEST_F(SSOAccountTest, EveryFailureBeforeARequestReachesTheSink) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    AccountEntry alice{};
    std::copy_n(u"10001", 5, alice.account);
    sink_.calls.clear();
    // The platform refuses the next ticket request.
    control->FailNext("RequestServiceTicket", plat::E_FAIL);
    // With the window present, the failure is queued rather than reported inside the call.
    account_->BeginAutoLogin(&alice);
    EXPECT_TRUE(sink_.calls.empty()) << "not inside the call";
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"}) << "a refused automatic login";
    // Reset so that later requests go out.
    control->FailNext("RequestServiceTicket", plat::S_OK);
    ReleaseAccount();
    // No message window: the account binds to nothing, and says so at once.
    Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    // Initialize returns 0, but account_ is set, so the rows below can call into it.
    EXPECT_EQ(CreateAccount(), 0);
    struct Row {
        const char* what;
        std::function<void()> act;
    } const rows[] = {
        {"a sign-in", [&] { Verify(u"10001", "secret"); }},
        {"an automatic login", [&] { account_->BeginAutoLogin(&alice); }},
        {"an automatic login of no account", [&] { account_->BeginAutoLogin(nullptr); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        sink_.calls.clear();
        r.act();
        // Without a window the failure arrives inside the call, so no Pump is needed.
        EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"});
        EXPECT_EQ(sink_.failText, account::kSSOSignInFailedText);
    }
}

// The platform refusing to initialise fails the binding once; the next Initialize binds. A
// sign-in without a digest goes out without a credential and is refused by the server.
TEST_F(SSOAccountTest, APlatformThatWillNotInitialiseAndASignInWithoutADigest) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    ReleaseAccount();
    // The refusal fails this binding and logs the line checked below.
    control->FailNext("Initialize", plat::E_FAIL);
    EXPECT_EQ(CreateAccount(), 0);
    EXPECT_FALSE(LogLinesWith("the platform did not initialise").empty());
    // The refusal was used up by the failed binding, so the same object binds now.
    EXPECT_EQ(account_->Initialize(1, 0, 0), 1);
    sink_.calls.clear();
    AccountEntry alice{};
    std::copy_n(u"10001", 5, alice.account);
    // With a null digest, the request goes out without a credential.
    EXPECT_EQ(account_->VerifyAccount(alice.account, nullptr, 0, 0), 1);
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"});
    ASSERT_FALSE(server_.Log().empty());
    EXPECT_EQ(server_.Log().back().find("bufCredential"), std::string::npos) << server_.Log().back();
}

// A test login ends the request still out: its late answer signs no one in.
TEST_F(SSOAccountTest, ATestLoginEndsTheRequestStillOut) {
    // The server holds Alice's answer for 500 ms.
    config_["accounts"][0]["delay_ms"] = 500;
    StartServer();
    // The signature library's configuration. TestAccountsSignInLocallyOnlyInARealRange reads the
    // same text back through vsigapi_init.
    Write("client\\config\\vsigapi_config.ini",
          "[Log]\nLogDir=" + Host("vsiglog") +
              "\nLogLevel=error\n[General]\nGameName=TestGame\nGameProtocol=0xDE\n"
              "WhetherEncyptSigPassword=0\nSignatureDecodePSW=SigKey0123456789\n"
              "IIGWDecodePSW=NetBarKey0123456\nCheckServiceID=1\nApplicationId=7\n"
              "CheckCltver=1\nCheckSigTime=1\nTimeOutValue=300\nCheckUin=1\nCheckCltIP=1\n"
              "AllowedTimeGap=0\nNetMaskBitCount=24\n");
    // Accounts 50000 to 50010 become test accounts.
    Write("client\\config\\test.ini", "[KXAccount]\r\nminuin=50000\r\nmaxuin=50010\r\n");
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    // The test account signs in inside the call, while Alice's request is still out.
    ASSERT_EQ(Verify(u"50005", "anything"), 1);
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(sink_.info.uin, 50005u);
    // The test login ended Alice's pending request.
    EXPECT_EQ(account_->RequestState(), 0);
    // Past Alice's delay: her answer would be here by now.
    Pump(2, 1500);
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(sink_.info.uin, 50005u);
}

TEST_F(SSOAccountTest, AFailureLogsTheNetworkTextForTypeOneAndHandsOnOnlyAReasonGiven) {
    struct Row {
        const char* what;
        std::string reason;
        std::int32_t type;
        bool raw;                // delivered by hand, with the reason present however empty
        std::u16string failText;
        std::string shown;       // in the log line, after "strReason = \n"
    };
    // The text logged for error type 1, whatever reason the server gave.
    const std::string network = "网络连接失败，请检查网络";
    // failText "(null)" means the sink received no reason. The log shows the network text for type
    // 1 and the reason itself for other types.
    const std::vector<Row> rows = {
        {"network failure without a reason", "", 1, false, u"(null)", network + " errtype=1"},
        {"network failure with an empty reason", "", 1, true, u"(null)", network + " errtype=1"},
        {"network failure with a reason", "服务器繁忙", 1, false, u"服务器繁忙", network + " errtype=1"},
        {"another failure with a reason", "帐号被冻结", 3, false, u"帐号被冻结", "帐号被冻结 errtype=3"},
        {"another failure without a reason", "", 0, false, u"(null)", " errtype=0"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        Json::Value a;
        // Row i uses account 30000 + i.
        a["uin"] = static_cast<Json::UInt>(30000 + i);
        a["password_md5"] = Hex(Md5("secret"));
        if (r.raw) {
            // The server does not answer; the row's answer is delivered by hand.
            a["silent"] = true;
        } else {
            // The server refuses this account with this reason and error type.
            a["refuse"]["reason"] = r.reason;
            a["refuse"]["error_type"] = r.type;
        }
        config_["accounts"].append(a);
    }
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.what);
        const std::string text = std::to_string(30000 + i);
        sink_.calls.clear();
        control->ClearJournal();
        ASSERT_EQ(Verify(std::u16string(text.begin(), text.end()), "secret"), 1);
        if (r.raw) {
            sso::Record event;
            event.Put(u"strSSO_In_Params_strInAccountValue", sso::Value::String(std::u16string(text.begin(), text.end())));
            event.Put(u"dwSSO_Account_dwAccountUin", sso::Value::U32(30000 + static_cast<std::uint32_t>(i)));
            event.Put(u"dwSSO_In_Params_dwInServiceID", sso::Value::U32(26));
            event.Put(u"bSSO_Result_bSucceed", sso::Value::Bool(false));
            event.Put(u"nSSO_Result_nErrorType", sso::Value::I32(r.type));
            // The reason field is present but empty, and the sink still receives no reason.
            event.Put(u"strSSO_Result_Failed_strReason", sso::Value::String(u""));
            Deliver(control, kSSOEventTicket, event);
        }
        Pump();
        ASSERT_EQ(sink_.calls, std::vector<std::string>{"fail"});
        EXPECT_EQ(sink_.failText, r.failText);
        // The log line holds the account text, the service and the reason, then a newline, then
        // the shown text with its error type.
        EXPECT_EQ(LogLinesWith("获取登录票据失败,account=" + text + ", dwServiceID=26, strReason = \n" + r.shown).size(), 1u);
        // The journal was cleared before the request, so this UnRegisterApp came from this
        // failure.
        EXPECT_NE(Journal(control).find("UnRegisterApp"), std::string::npos) << "registered anew";
        EXPECT_EQ(account_->RequestState(), 1) << "a failure leaves the request pending";
    }
}

TEST_F(SSOAccountTest, ARequestThatCannotGoOutFailsThroughTheLoop) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    control->FailNext("RequestServiceTicket", plat::E_FAIL);
    // Verify returns 0 when the request cannot go out; the failure still reaches the sink later
    // through the loop.
    EXPECT_EQ(Verify(u"10001", "secret"), 0);
    EXPECT_TRUE(sink_.calls.empty()) << "not inside the call";
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"});
}

TEST_F(SSOAccountTest, BindingFailsUntilEverythingIsInPlace) {
    // No platform module yet.
    std::filesystem::remove(Host("client/SSOPlatform.dll"));
    EXPECT_EQ(CreateAccount(), 0);
    Place(KDRM_SSO_PLATFORM_PATH, "client\\SSOPlatform.dll");
    StartServer();
    ISSOPlatformControl* control = nullptr;
    // The platform refuses to initialise once: the next Initialize binds.
    EXPECT_EQ(account_->Initialize(1, 0, 0), 1);
    control = Control();
    ASSERT_NE(control, nullptr);
    ReleaseAccount();
    // The next RegisterApp fails once.
    control->FailNext("RegisterApp", plat::E_FAIL);
    EXPECT_EQ(CreateAccount(), 0);
    // The failure was spent on the previous binding.
    EXPECT_EQ(account_->Initialize(1, 0, 0), 1);
}

TEST_F(SSOAccountTest, LoaderNamesEachMissingPiece) {
    // A non-null sentinel: the null checks below then show that the loader cleared the out pointer
    // itself.
    ISSOPlatform* platform = reinterpret_cast<ISSOPlatform*>(&platform);
    EXPECT_EQ(account::LoadSSOPlatform(Win("client\\Missing.dll").c_str(), &platform),
              plat::HRESULT_MOD_NOT_FOUND);
    EXPECT_EQ(platform, nullptr);
    // The module of no_export.cc has no DllGetClassObject.
    Place(KDRM_NO_EXPORT_MODULE, "client\\NoExport.dll");
    EXPECT_EQ(account::LoadSSOPlatform(Win("client\\NoExport.dll").c_str(), &platform),
              plat::HRESULT_PROC_NOT_FOUND);
    Place(KDRM_WRONG_CLASS_MODULE, "client\\WrongClass.dll");
    EXPECT_EQ(account::LoadSSOPlatform(Win("client\\WrongClass.dll").c_str(), &platform),
              plat::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(platform, nullptr);
    // The right export and class id, then a wrong interface: the loader names it and keeps no
    // object of the module alive.
    struct Wrong {
        const char* module;
        const char* name;
    } const wrongs[] = {{KDRM_REFUSE_FACTORY_MODULE, "client\\RefuseFactory.dll"},
                        {KDRM_NO_PLATFORM_MODULE, "client\\NoPlatform.dll"}};
    for (const Wrong& w : wrongs) {
        SCOPED_TRACE(w.name);
        Place(w.module, w.name);
        // Re-armed for each row, since the previous load set it to null.
        platform = reinterpret_cast<ISSOPlatform*>(&platform);
        EXPECT_EQ(account::LoadSSOPlatform(Win(w.name).c_str(), &platform), plat::E_NOINTERFACE);
        EXPECT_EQ(platform, nullptr);
        // The module stays loaded after the failed load, so its handle can still be found.
        plat::HMODULE module = plat::GetModuleHandle(Win(w.name).c_str());
        ASSERT_NE(module, nullptr);
        // Each of these modules exports a count of its live objects. 0 means nothing the loader
        // obtained was kept.
        auto live = reinterpret_cast<int (*)()>(plat::GetProcAddress(module, "WrongInterfaceLiveObjects"));
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live(), 0);
    }
    ASSERT_EQ(account::LoadSSOPlatform(Win("client\\SSOPlatform.dll").c_str(), &platform), plat::S_OK);
    ASSERT_NE(platform, nullptr);
    // The test releases the object it was handed.
    platform->Release();
}

TEST_F(SSOAccountTest, TestAccountsSignInLocallyOnlyInARealRange) {
    StartServer();
    Write("client\\config\\vsigapi_config.ini",
          "[Log]\nLogDir=" + Host("vsiglog") +
              "\nLogLevel=error\n[General]\nGameName=TestGame\nGameProtocol=0xDE\n"
              "WhetherEncyptSigPassword=0\nSignatureDecodePSW=SigKey0123456789\n"
              "IIGWDecodePSW=NetBarKey0123456\nCheckServiceID=1\nApplicationId=7\n"
              "CheckCltver=1\nCheckSigTime=1\nTimeOutValue=300\nCheckUin=1\nCheckCltIP=1\n"
              "AllowedTimeGap=0\nNetMaskBitCount=24\n");
    ASSERT_EQ(CreateAccount(), 1);
    // Without "config\test.ini" there is no range, not even one of account 0 alone: every
    // account goes to the server.
    struct Bare {
        const char16_t* text;
        const char* password;
        const char* call;
    } const bare[] = {{u"00000", "secret", "success"}, {u"0", "secret", "success"}, {u"50005", "anything", "fail"}};
    for (const Bare& b : bare) {
        SCOPED_TRACE(std::string(b.text, b.text + std::char_traits<char16_t>::length(b.text)));
        sink_.calls.clear();
        const std::size_t before = server_.Log().size();
        // Each row adds a server request, so none of them signed in locally.
        EXPECT_EQ(Verify(b.text, b.password), 1);
        Pump();
        EXPECT_EQ(sink_.calls, std::vector<std::string>{b.call});
        EXPECT_GT(server_.Log().size(), before);
    }
    EXPECT_TRUE(LogLinesWith("signs in locally").empty());

    // With this range, 50005 is a test account.
    Write("client\\config\\test.ini", "[KXAccount]\r\nminuin=50000\r\nmaxuin=50010\r\n");
    const std::size_t requests = server_.Log().size();
    sink_.calls.clear();
    EXPECT_EQ(Verify(u"50005", "anything"), 1);
    // Test accounts sign in inside the call, so no Pump is needed.
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(sink_.info.uin, 50005u);
    // The ticket's key is the default test key, all 16 bytes.
    EXPECT_EQ(std::memcmp(sink_.info.stKey, account::kSSODefaultTestKey, 16), 0);
    ASSERT_GT(sink_.info.stLength, 0);
    // The signature library reads the ticket back with the test key.
    VsigHandle* handle = nullptr;
    const std::u16string config = Win("client\\config\\vsigapi_config.ini");
    ASSERT_EQ(vsigapi_init(&handle, std::string(config.begin(), config.end()).c_str()), 0);
    VsigConnInfo conn{};
    conn.unUin = 50005;
    unsigned char key[16] = {};
    // vsigapi decodes the ticket for uin 50005 and returns 0 on success.
    EXPECT_EQ(vsigapi_decode_sign(handle, sink_.info.st, sink_.info.stLength, &conn, key), 0);
    vsigapi_destroy(&handle);
    // No request reached the server for the test account.
    EXPECT_EQ(server_.Log().size(), requests);

    // "00000" is account 0, never a test account: it goes to the server.
    Write("client\\config\\test.ini", "[KXAccount]\r\nminuin=0\r\nmaxuin=10\r\n");
    sink_.calls.clear();
    // Account 0 lies inside 0..10, yet it goes to the server.
    EXPECT_EQ(Verify(u"00000", "secret"), 1);
    Pump();
    EXPECT_EQ(server_.Log().size(), requests + 2);  // the ticket and the cross ticket
    // A number past 2^32-1 is no number, not a saturated one.
    Write("client\\config\\test.ini", "[KXAccount]\r\nminuin=1\r\nmaxuin=4294967295\r\n");
    sink_.calls.clear();
    // 99999999999 is past 4294967295, so it lies in no range, and the server does not know it
    // either.
    EXPECT_EQ(Verify(u"99999999999", "secret"), 1);
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"});
}

TEST_F(SSOAccountTest, ARememberedAccountSignsInWithoutItsPasswordAfterARestart) {
    AddAccount(10002, "Bob");
    // Bob's service 27 has priority 500.
    config_["services"]["27"] = 500;
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    EXPECT_EQ(account_->HasSavedPassword(u"10001"), 0);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret", 1), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
    const auto first = server_.Log();
    // The remember flag travels in the request's dataSpecifyLoginData.
    EXPECT_NE(first[0].find("dataSpecifyLoginData:record{bRememberPwdLogin:bool=1}"), std::string::npos)
        << first[0];
    EXPECT_NE(first[0].find("bShareTicket:bool=1"), std::string::npos) << "one request keeps every entry";
    ReleaseAccount();

    ASSERT_EQ(CreateAccount(), 1);
    // Spaces around the text are trimmed before the lookup.
    EXPECT_EQ(account_->HasSavedPassword(u" 10001 "), 1);
    sink_.calls.clear();
    // The remember box stays ticked, so the entry keeps its credential.
    ASSERT_EQ(Verify(u"10001", "", 1, 1), 1);
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"});
    const auto log = server_.Log();
    // log[0] and log[1] were the first sign-in's ticket and cross requests, so log[2] is this
    // ticket request, carrying credential type 3.
    EXPECT_NE(log[2].find("cCredentialType:u8=3"), std::string::npos) << log[2];

    // 3004 posted by another process reaches this account's window (not the other client's,
    // whose window has the same title), which offers the account signed in under service 27.
    SignInElsewhere("0x1B", u"10002");
    // The name of this account's own window, to which the tool posts.
    const std::string endpoint = plat::xwindow::LocalEndpointName(account_->Window());
    ASSERT_FALSE(endpoint.empty());
    sink_.calls.clear();
    std::atomic<int> status{-1};
    // The tool runs on another thread, because this thread has to pump messages while it waits.
    // The exit status comes back through an atomic.
    std::thread poster([&status, &endpoint] {
        status = std::system((std::string(KDRM_TESTTOOL_PATH) + " --post-endpoint " + endpoint + " " +
                              std::to_string(kSSOMessageAccountsChanged) + " 0 0").c_str());
    });
    Pump();
    poster.join();
    EXPECT_EQ(status.load(), 0);
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"saved"});
    ASSERT_EQ(sink_.saved.size(), 1u);
    EXPECT_EQ(std::u16string(sink_.saved[0].account), u"10002");
    // The other client's sink still holds only its own success.
    EXPECT_EQ(others_[0].sink->calls.size(), 1u) << "only the window posted to";

    EXPECT_EQ(account_->DeleteSavedAccount(u"10001"), 1);
    EXPECT_EQ(account_->HasSavedPassword(u"10001"), 0);
}

TEST_F(SSOAccountTest, AVerifyPictureIsWrittenWholeUnderAFreshPrivateName) {
    // 8 signature bytes plus 300 filler bytes.
    const std::string png = StartWithVerifyPicture(300);
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"picture"});
    const std::u16string first = sink_.picture;
    std::string bytes;
    ASSERT_TRUE(plat::ReadWholeFile(first.c_str(), &bytes));
    EXPECT_EQ(bytes, png);
    std::string host;
    ASSERT_TRUE(plat::WindowsPathToHost(first, &host));
    // The picture sits in the private runtime directory.
    EXPECT_EQ(host.rfind(plat::PrivateRuntimeDirectory() + "/", 0), 0u) << host;
    // A wrong code brings a new picture under another name; the old one is gone.
    sink_.calls.clear();
    // A wrong code makes the server send a new picture.
    account_->EnterVerify(u"zzzz", 0);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"picture"});
    EXPECT_NE(sink_.picture, first);
    // The old file can no longer be read.
    EXPECT_FALSE(plat::ReadWholeFile(first.c_str(), &bytes));
    sink_.calls.clear();
    // "abcd" is the code set in StartWithVerifyPicture.
    account_->EnterVerify(u"abcd", 0);
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(sink_.info.uin, 10001u);
}

TEST_F(SSOAccountTest, AVerifyPictureThatCannotBeWrittenIsAFailureNeverAPath) {
    // A 4008-byte picture, above the 1000-byte file size limit set further on.
    StartWithVerifyPicture(4000);
    ASSERT_EQ(CreateAccount(), 1);
    const std::string runtime = plat::PrivateRuntimeDirectory();
    ASSERT_FALSE(runtime.empty());
    // Counts the entries of the runtime directory whose names start with "sso-verify-".
    auto pictures = [&runtime] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
            n += entry.path().filename().string().rfind("sso-verify-", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    const std::size_t before = pictures();
    // Each attempt fails with the generic text even though the server log shows the picture was
    // sent. `failures` is the running count of the write-failure log line.
    auto signInExpectingFailure = [&](std::size_t failures) {
        sink_.calls.clear();
        ASSERT_EQ(Verify(u"10001", "secret"), 1);
        Pump();
        EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"}) << "no picture path is handed on";
        EXPECT_EQ(sink_.failText, account::kSSOSignInFailedText);
        const auto log = server_.Log();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("-> event 6529"), std::string::npos) << "the picture came: " << log.back();
        EXPECT_EQ(LogLinesWith("verify picture could not be written").size(), failures);
    };
    {
        // The picture folder is refused: where it should be there is a link.
        SCOPED_TRACE("refused folder");
        std::filesystem::create_directories(Host("elsewhere"));
        std::filesystem::create_directories(Host("linked-runtime"));
        // The kdrm entry of the runtime directory is a link to another folder, so the picture
        // folder is refused.
        std::filesystem::create_directory_symlink(Host("elsewhere"), Host("linked-runtime/kdrm"));
        // Saved and restored so that later tests see the same runtime directory.
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        const std::string savedValue = saved != nullptr ? saved : "";
        setenv("XDG_RUNTIME_DIR", Host("linked-runtime").c_str(), 1);
        signInExpectingFailure(1);
        if (saved != nullptr) {
            setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        // Nothing was written through the link.
        EXPECT_TRUE(std::filesystem::is_empty(Host("elsewhere")));
    }
    {
        // The picture is cut short: the file size limit stops the write (even for root, whom
        // no folder mode stops).
        SCOPED_TRACE("picture cut short");
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // 1000 bytes is less than the 4008-byte picture, so the write stops partway.
        small.rlim_cur = 1000;
        // Ignoring SIGXFSZ makes the oversized write return an error instead of ending the
        // process.
        const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        signInExpectingFailure(2);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
        // The partly written file is gone.
        EXPECT_EQ(pictures(), before) << "no part of a picture is left behind";
    }
}

TEST_F(SSOAccountTest, TheMatrixCardMethodAsksForItsPictureAndSendsTheAnswer) {
    // Card content: kind 1, text "A1 B2" (u16 length), signature "SIG" (u16 length).
    const std::string card = std::string("\x01\x00\x05", 3) + "A1 B2" + std::string("\x00\x03", 2) + "SIG";
    Json::Value item;
    item["id"] = 3;
    item["use"] = 2;
    item["content"] = Hex(card);
    // Item 5 is in use, yet the methods below list only 3.
    Json::Value ignored;
    ignored["id"] = 5;
    ignored["use"] = 2;
    ignored["content"] = "00";
    config_["accounts"][0]["guard"]["items"].append(item);
    config_["accounts"][0]["guard"]["items"].append(ignored);
    config_["accounts"][0]["guard"]["proposed"] = 3;
    config_["accounts"][0]["guard"]["picture"] = Hex("JPEGBYTES");
    config_["accounts"][0]["guard"]["answer"]["method"] = 3;
    // The answer the server accepts: a one-byte length of 6, "123456", then the card's signature
    // with its two-byte length.
    config_["accounts"][0]["guard"]["answer"]["bytes"] = Hex(std::string("\x06", 1) + "123456" + std::string("\x00\x03", 2) + "SIG");
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"methods"});
    EXPECT_EQ(sink_.methods, std::vector<std::int32_t>{3});
    char16_t text[32] = {};
    sink_.calls.clear();
    // The card text comes back at once. The picture is then asked for and reaches the sink through
    // the loop as "matrix".
    ASSERT_EQ(account_->GetPGCoorContent(text, 32), 1);
    EXPECT_EQ(std::u16string(text), u"A1 B2");
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"matrix"});
    // A wrong answer is refused with the server's reason, then the right one signs in.
    sink_.calls.clear();
    account_->AnswerPasswordGuard(u"000000");
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"guardfail"});
    sink_.calls.clear();
    // After the refusal, the call returns 0 and the methods come again.
    EXPECT_EQ(account_->GetPGCoorContent(text, 32), 0) << "after a refusal it asks for new card data";
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"methods"});
    ASSERT_EQ(account_->GetPGCoorContent(text, 32), 1);
    // Waits for the second call, the matrix picture, which follows the methods.
    Pump(2);
    sink_.calls.clear();
    account_->AnswerPasswordGuard(u"123456");
    Pump();
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"});
}

// A guard answer whose record cannot be made is not sent as an empty one.
TEST_F(SSOAccountTest, AGuardAnswerWithoutItsRecordIsNotSent) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    // Each of the two platform calls that build the answer's record fails once.
    for (const char* failing : {"CreateArray", "CreateData"}) {
        SCOPED_TRACE(failing);
        control->ClearJournal();
        control->FailNext(failing, plat::E_FAIL);
        EXPECT_EQ(account_->AnswerPasswordGuardItems(u"12345678", 2), 0);
        control->FailNext(failing, plat::S_OK);
        // No PasswordGuard call reached the platform.
        EXPECT_EQ(Journal(control).find("PasswordGuard"), std::string::npos) << Journal(control);
        EXPECT_FALSE(LogLinesWith("the guard answer has no record").empty());
    }
}

TEST_F(SSOAccountTest, AnAccountSignedInElsewhereIsOfferedByPriorityOn3004) {
    // Our service 26 has priority 1000; 27 is below it, 28 above it, the cross service lowest.
    AddAccount(10002, "Bob");
    AddAccount(10003, "Carol");
    config_["services"]["27"] = 500;
    config_["services"]["28"] = 2000;
    // The cross service 2102017 gets the lowest priority, 100.
    config_["services"]["2102017"] = 100;
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    // sink_ was not cleared after CreateAccount, so this is binding's report; no one else is
    // signed in yet.
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"saved"}) << "binding reads the offers";
    EXPECT_TRUE(sink_.saved.empty());
    // Alice holds a ticket of ours: she is never offered to us.
    sink_.calls.clear();
    ASSERT_EQ(Verify(u"10001", "secret", 1), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});

    // Two more clients of this process sign in under services 27 and 28 and keep running.
    SignInElsewhere("0x1B", u"10002");
    // "1C", without a prefix, is read as hexadecimal too: service 28.
    SignInElsewhere("1C", u"10003");
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    sink_.calls.clear();
    // Returns 3 while both other clients run, and 1 after they end.
    EXPECT_EQ(control->PostAccountsChanged(), 3);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"saved"});
    ASSERT_EQ(sink_.saved.size(), 1u);
    // Only Bob is offered: his service 27 is below our 1000, Carol's 2000 is above it, and Alice
    // signed in under our own service.
    EXPECT_EQ(std::u16string(sink_.saved[0].account), u"10002");
    EXPECT_EQ(std::u16string(sink_.saved[0].displayName), u"Bob");
    for (const Other& o : others_) EXPECT_TRUE(o.sink->calls.size() == 1) << "3004 is for offering clients only";

    // A restart of ours reads the same offers.
    ReleaseAccount();
    // SignInElsewhere last wrote 1C, so our id is written back before the restart.
    Write("client\\config\\commonconfig.cfg", "[Service]\r\nid=0x1A\r\n");
    sink_.calls.clear();
    ASSERT_EQ(CreateAccount(), 1);
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"saved"});
    ASSERT_EQ(sink_.saved.size(), 1u);
    EXPECT_EQ(std::u16string(sink_.saved[0].account), u"10002");

    // When the other clients end, they sign their accounts out and the offer goes.
    ReleaseOthers();
    sink_.calls.clear();
    EXPECT_EQ(control->PostAccountsChanged(), 1);
    Pump();
    ASSERT_EQ(sink_.calls, std::vector<std::string>{"saved"});
    // The others have signed out, so no account is offered.
    EXPECT_TRUE(sink_.saved.empty());

    // Our remembered list holds only our own sign-ins; deletion matches trimmed, once.
    EXPECT_EQ(account_->HasSavedPassword(u"10002"), 0);
    EXPECT_EQ(account_->DeleteSavedAccount(u"10002"), 0) << "another service's account is not in our list";
    EXPECT_EQ(account_->HasSavedPassword(u"10001"), 1);
    // Trimmed, the text matches Alice's entry; the second deletion finds nothing.
    EXPECT_EQ(account_->DeleteSavedAccount(u" 10001 "), 1);
    EXPECT_EQ(account_->DeleteSavedAccount(u"10001"), 0);
    ReleaseAccount();
    ASSERT_EQ(CreateAccount(), 1);
    // A new account object no longer sees her, so the deletion was stored.
    EXPECT_EQ(account_->HasSavedPassword(u"10001"), 0) << "the deletion reached the store";
}

// The bytes a Python twin prints, one line of hexadecimal each.
std::vector<std::string> RunTwinLines(const std::string& command) {
    std::vector<std::string> lines;
    // The command runs through the shell, and its whole output is read before any parsing.
    FILE* py = popen(command.c_str(), "r");
    if (py == nullptr) return lines;
    std::string hex;
    // fgets fills at most 255 characters per call; appending the chunks keeps lines that span them
    // whole.
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, py) != nullptr) hex += chunk;
    pclose(py);
    std::string bytes;
    // Pairs of hex digits become bytes, and each newline closes a line: "0a1b\n" gives one line of
    // the bytes 0x0a and 0x1b. Any other character ends parsing, and bytes after the last newline
    // are not returned.
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == '\n') {
            lines.push_back(std::move(bytes));
            bytes.clear();
            ++i;
        } else if (i + 1 < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[i]))) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            i += 2;
        } else {
            break;
        }
    }
    return lines;
}

// The twin at `script` run once on `input` (a line of fields each); its lines, as bytes.
std::vector<std::string> RunTwinOn(const char* script, const std::string& input, const std::string& inputFile) {
    // The input goes into a file, which the shell redirects to the script; the path is
    // single-quoted for the shell.
    std::ofstream(inputFile, std::ios::binary) << input;
    return RunTwinLines("python3 " + std::string(script) + " < '" + inputFile + "'");
}

// Byte i is (i × 37 + seed) mod 256, so seed 1 gives 1, 38, 75 and so on. A different seed for
// each row and field makes misplaced bytes show.
std::string Pattern(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 37 + seed) & 0xFF);
    return out;
}

TEST_F(SSOAccountTest, TheLoginRecordMatchesItsPythonTwinByteForByte) {
    struct Row {
        std::size_t ticket, key;
        std::string other;  // "bufSTOther"
        std::size_t web;
        bool signsIn;
    };
    // The lengths of each row's ticket, key and web signature, its st_other, and whether the
    // account accepts the result.
    const std::vector<Row> rows = {
        {0, 16, "\x01", 0, false},            // no ticket: a failure, never a success
        {1, 16, "\x01", 0, true},
        {128, 16, std::string("\x02\x00", 2), 128, true},
        {129, 16, "\x01", 0, false},          // a ticket that does not fit
        {64, 0, "\x01", 0, true},
        {64, 15, "\x03", 129, true},          // a web signature that does not fit is left out
        {64, 16, "\x01\xfe", 1, true},
        {64, 17, "\x01", 0, false},           // a key that does not fit
        {64, 16, "", 0, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        Json::Value a;
        // Row i is account 20000 + i, and its accounts entry is built from the same patterns as
        // the twin's input.
        a["uin"] = static_cast<Json::UInt>(20000 + i);
        a["password_md5"] = Hex(Md5("secret"));
        a["ticket"] = Hex(Pattern(r.ticket, 1 + static_cast<unsigned>(i)));
        a["key"] = Hex(Pattern(r.key, 100 + static_cast<unsigned>(i)));
        a["st_other"] = Hex(r.other);
        a["web_sig"] = Hex(Pattern(r.web, 200 + static_cast<unsigned>(i)));
        config_["accounts"].append(a);
    }
    // The records the twin builds with struct, all in one run.
    std::string input;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // One line per row: uin, key, st_other, ticket and web signature, each in hex.
        input += std::to_string(20000 + i) + " " + Hex(Pattern(r.key, 100 + static_cast<unsigned>(i))) + " " +
                 Hex(r.other) + " " + Hex(Pattern(r.ticket, 1 + static_cast<unsigned>(i))) + " " +
                 Hex(Pattern(r.web, 200 + static_cast<unsigned>(i))) + "\n";
    }
    const std::vector<std::string> twins = RunTwinOn(KDRM_LOGIN_INFO_TWIN, input, Host("login-twin.txt"));
    // A different count means the twin did not run or printed something else.
    ASSERT_EQ(twins.size(), rows.size()) << "the twin did not run";
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        const std::uint32_t uin = 20000 + static_cast<std::uint32_t>(i);
        sink_.calls.clear();
        sink_.info = LoginInfo{};
        const std::string text = std::to_string(uin);
        ASSERT_EQ(Verify(std::u16string(text.begin(), text.end()), "secret"), 1);
        Pump();
        // The twin also printed lines for these rows; they are not compared.
        if (!r.signsIn) {
            EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"});
            EXPECT_EQ(sink_.failText, account::kSSOSignInFailedText);
            continue;
        }
        ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
        const std::string& expected = twins[i];
        // The twin's record is exactly sizeof(LoginInfo) bytes long.
        ASSERT_EQ(expected.size(), sizeof(LoginInfo));
        const std::string got(reinterpret_cast<const char*>(&sink_.info), sizeof(LoginInfo));
        // Compared as hex so that a mismatch shows readable bytes.
        EXPECT_EQ(Hex(got), Hex(expected));
    }
}

// Bytes of a literal that may hold zeros.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the terminating zero, so N - 1 keeps every byte of the literal, including embedded
    // zeros at which the const char* constructor would stop.
    return std::string(literal, N - 1);
}

// Each UTF-16 unit becomes two bytes, low byte first, then hex: u'é' (U+00E9) gives "e900".
std::string Utf16LeHex(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return Hex(bytes);
}

TEST_F(SSOAccountTest, GuardAnswersMatchTheirPythonTwinPerMethod) {
    // Each method's item: SMS (three strings), matrix card (picture kind, text, signature),
    // token (server time), product token (need-input, text, extra bytes).
    const std::string sig = Bytes("CARD\x00SIG\xff");
    const std::string extra = Bytes("X\x00Z");
    // Adjacent literals keep a hex escape from swallowing the characters after it: "\x03" "138" is
    // four bytes, while "\x03138" would be a single escape.
    const std::map<int, std::string> contents = {
        {2, Bytes("\x03" "138" "\x01" "x" "\x02" "ab")},
        {3, Bytes("\x01\x00\x02" "A1\x00\x09") + sig},
        {4, Bytes("\x65\x53\xf1\x00" "rest")},
        {6, Bytes("\x01\x00\x03" "tok\x03") + extra},
    };
    // Answers are zero-terminated wide texts, so U+0000 (C0 80 in the platform's UTF-8) can
    // never reach the encoder through these calls: the text ends there.
    const std::u16string loneHigh(1, char16_t{0xD800}), loneLow(1, char16_t{0xDC00});
    struct Row {
        const char* what;
        int method;
        std::u16string answer;
    };
    // The budget is 255 UTF-8 bytes. "a" followed by 100 of 中 keeps 1 + 84 × 3 = 253 bytes, since
    // an 85th would make 256; 85 × 3 is exactly 255.
    const std::vector<Row> rows = {
        {"sms, ascii", 2, u"123456"},
        {"sms, 300 ascii cut to 255 bytes", 2, std::u16string(300, u'a')},
        {"sms, two, three and four bytes", 2, u"é中\U0001F600"},
        {"token, three-byte characters cut before the one that passes 255", 4, u"a" + std::u16string(100, u'中')},
        {"token, a two-byte character that would pass 255", 4, std::u16string(254, u'a') + u"é"},
        {"token, nothing after the first character that would pass 255", 4, std::u16string(253, u'a') + u"中b"},
        {"product token, a pair and the extra bytes", 6, u"\U0001F600tok"},
        {"product token, a pair that would pass 255", 6, std::u16string(253, u'a') + u"\U0001F600"},
        {"product token, 255 bytes exactly", 6, std::u16string(85, u'中')},
        {"matrix card, lone surrogates and the signature", 3, loneHigh + u"x" + loneLow},
        {"matrix card, an empty answer: the signature alone", 3, u""},
    };
    // One run of the twin for all rows: a line each way.
    std::string input;
    for (const Row& r : rows) {
        // One line per row: the method, the answer as UTF-16LE hex, then the signature and the
        // extra bytes in hex.
        input += std::to_string(r.method) + " " + Utf16LeHex(r.answer) + " " + Hex(sig) + " " + Hex(extra) + "\n";
    }
    const std::vector<std::string> expected = RunTwinOn(KDRM_GUARD_ANSWER_TWIN, input, Host("guard-twin.txt"));
    ASSERT_EQ(expected.size(), rows.size()) << "the twin did not run";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        Json::Value a;
        a["uin"] = static_cast<Json::UInt>(30000 + i);
        a["password_md5"] = Hex(Md5("secret"));
        Json::Value item;
        item["id"] = r.method;
        item["use"] = 2;
        item["content"] = Hex(contents.at(r.method));
        a["guard"]["items"].append(item);
        a["guard"]["proposed"] = r.method;
        a["guard"]["picture"] = Hex("JPEG");
        a["guard"]["answer"]["method"] = r.method;
        // The server accepts only the twin's bytes as this account's answer, so a success means
        // the account encoded the same bytes.
        a["guard"]["answer"]["bytes"] = Hex(expected[i]);
        config_["accounts"].append(a);
    }
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.what);
        const std::string uin = std::to_string(30000 + i);
        sink_.calls.clear();
        ASSERT_EQ(Verify(std::u16string(uin.begin(), uin.end()), "secret"), 1);
        Pump();
        ASSERT_EQ(sink_.calls, std::vector<std::string>{"methods"});
        EXPECT_EQ(sink_.methods, std::vector<std::int32_t>{r.method});
        // The card's text is read first; its picture then arrives as a second call.
        if (r.method == 3) {
            char16_t text[32] = {};
            ASSERT_EQ(account_->GetPGCoorContent(text, 32), 1);
            EXPECT_EQ(std::u16string(text), u"A1");
            Pump(2);
            ASSERT_EQ(sink_.calls.back(), "matrix");
        } else if (r.method == 6) {
            std::int32_t needInput = -1;
            char16_t text[32] = {};
            ASSERT_EQ(account_->GetPasswordGuardItem(&needInput, text, 32), 1);
            EXPECT_EQ(needInput, 1);
            EXPECT_EQ(std::u16string(text), u"tok");
        }
        sink_.calls.clear();
        // Each method has its own answer call: the list for SMS, the card answer for 3, and the
        // items call with the method for 4 and 6.
        switch (r.method) {
        case 2: EXPECT_EQ(account_->AnswerPasswordGuardList(r.answer.c_str()), 1); break;
        case 3: account_->AnswerPasswordGuard(r.answer.c_str()); break;
        default: EXPECT_EQ(account_->AnswerPasswordGuardItems(r.answer.c_str(), r.method), 1); break;
        }
        Pump();
        const auto log = server_.Log();
        // On failure, the message shows the bytes the server expected and its last log line.
        EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"})
            << "the server wanted " << expected[i].size() << " bytes " << Hex(expected[i]) << "; got "
            << (log.empty() ? "(nothing)" : log.back());
    }
}

struct GuardItem {
    std::uint8_t id;
    std::uint8_t use;  // 2: in use
    std::string content;
};

// An event of password-protection items, as the platform hands it over.
std::string GuardItemsEvent(const std::vector<GuardItem>& items, std::uint8_t proposed = 255) {
    sso::Record event;
    event.Put(u"bSSO_PasswordGuard_bFailedNeedRetry", sso::Value::Bool(false));
    // The default of 255 is for events that propose no method.
    event.Put(u"cCommPGItemID", sso::Value::U8(proposed));
    std::vector<sso::Value> list;
    for (const auto& [id, use, content] : items) {
        sso::Record r;
        r.Put(u"cPGITEM_cID", sso::Value::U8(id));
        r.Put(u"cPGITEM_cUse", sso::Value::U8(use));
        r.Put(u"bufPGITEM_bufContent", sso::Value::Buffer(content));
        list.push_back(sso::Value::Of(std::move(r)));
    }
    event.Put(u"arPGItems", sso::Value::Array(std::move(list)));
    std::string bytes;
    sso::Encode(event, &bytes);
    return bytes;
}

TEST_F(SSOAccountTest, GuardItemsBecomeMethodsWithTheProposedOneAsDefault) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    const std::string product = Bytes("\x01\x00\x03" "tok\x00");
    struct Row {
        const char* what;
        std::vector<GuardItem> items;
        std::uint8_t proposed;
        std::vector<std::int32_t> methods;
        std::int32_t defaultIndex;
    };
    // In the first row, items 2 and 4 are listed, while 3 (not in use) and 5 are not; proposed 4
    // is the second method, so the default index is 1. An unmatched proposal gives 0, and item 6
    // is listed even when not in use.
    const std::vector<Row> rows = {
        {"methods in use, the proposed one by its place", {{2, 2, "a"}, {3, 1, "a"}, {4, 2, "a"}, {5, 2, "a"}}, 4, {2, 4}, 1},
        {"a proposal that matches no item", {{2, 2, "a"}, {4, 2, "a"}}, 9, {2, 4}, 0},
        {"a proposed item not in use marks its place all the same", {{2, 2, "a"}, {3, 1, "a"}, {4, 2, "a"}}, 3, {2, 4}, 1},
        {"item 6 whatever its use", {{6, 1, product}, {1, 2, "q"}}, 1, {6, 1}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string bytes = GuardItemsEvent(r.items, r.proposed);
        sink_.calls.clear();
        ASSERT_EQ(control->DeliverRaw(0, kSSOEventGuardItems, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      static_cast<std::uint32_t>(bytes.size())),
                  1);
        Pump();
        ASSERT_EQ(sink_.calls, std::vector<std::string>{"methods"});
        EXPECT_EQ(sink_.methods, r.methods);
        EXPECT_EQ(sink_.defaultIndex, r.defaultIndex);
    }
    // The product token of the last event was not in use: it asks for no input.
    std::int32_t needInput = -1;
    char16_t text[8] = {};
    EXPECT_EQ(account_->GetPasswordGuardItem(&needInput, text, 8), 1);
    // The item was not in use, so it asks for no input.
    EXPECT_EQ(needInput, 0);
    EXPECT_EQ(std::u16string(text), u"tok");
}

TEST(SSOGuardText, AnswersAreEncodedByThePlatformsRules) {
    // The two halves of a surrogate pair, which the table encodes as four UTF-8 bytes when both
    // are present.
    const char16_t high = 0xD83D, low = 0xDE00;
    struct Row {
        const char* what;
        std::u16string text;
        int length;
        int budget;
        std::string bytes;
    };
    // A length of -1 reads up to the terminating zero. The budget caps the output in UTF-8 bytes:
    // a character that would pass it ends the text and is never split. Lone surrogates take three
    // bytes each.
    const std::vector<Row> rows = {
        {"U+0000 within a given length", std::u16string(u"a\0b", 3), 3, 255, Bytes("a\xC0\x80" "b")},
        {"up to the terminating zero", std::u16string(u"a\0b", 3), -1, 255, "a"},
        {"a pair", {high, low}, -1, 255, "\xF0\x9F\x98\x80"},
        {"a pair cut by the length: a lone surrogate", {high, low}, 1, 255, "\xED\xA0\xBD"},
        {"a low surrogate first", {low, high}, 2, 255, "\xED\xB8\x80\xED\xA0\xBD"},
        {"one, two, three bytes", u"aé中", -1, 255, "a\xC3\xA9\xE4\xB8\xAD"},
        {"the budget stops before a character", u"é中", -1, 4, "\xC3\xA9"},
        {"a pair past the budget", {u'a', high, low}, -1, 4, "a"},
        {"length 0", u"abc", 0, 255, ""},
        {"budget 0", u"abc", -1, 0, ""},
        {"a negative budget", u"abc", -1, -5, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Hex(account::sso_guard::WideToUtf8(r.text.c_str(), r.length, r.budget)), Hex(r.bytes));
    }
    // A null text gives an empty string.
    EXPECT_EQ(account::sso_guard::WideToUtf8(nullptr, -1, 255), "");
}

// The real clock with a tick count the test sets (it only moves forward).
class SetTickClock final : public plat::ClockWrapper {
public:
    // Everything except the monotonic tick comes from the real clock.
    explicit SetTickClock(std::uint64_t tick) : ClockWrapper(plat::RealClock()), tick_(tick) {}
    std::uint64_t MonotonicMillis() override { return tick_.load(); }
    void Advance(std::uint64_t millis) { tick_ += millis; }

private:
    // Atomic, so any thread reading the tick while the test moves it sees a whole value.
    std::atomic<std::uint64_t> tick_;
};

TEST_F(SSOAccountTest, GuardContentsShorterThanTheirLengthsCountAsAbsent) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    // Two seconds before the 32-bit tick count wraps.
    SetTickClock clock((std::uint64_t{1} << 32) - 2000);
    // The clock is installed for this scope.
    plat::ScopedClock useClock(&clock);
    // Delivers one in-use item and checks that it is listed even when its content is cut.
    auto deliver = [&](std::uint8_t id, const std::string& content) {
        const std::string bytes = GuardItemsEvent({{id, 2, content}});
        sink_.calls.clear();
        control->ClearJournal();
        ASSERT_EQ(control->DeliverRaw(0, kSSOEventGuardItems, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      static_cast<std::uint32_t>(bytes.size())),
                  1);
        Pump();
        ASSERT_EQ(sink_.calls, std::vector<std::string>{"methods"});
        EXPECT_EQ(sink_.methods, std::vector<std::int32_t>{id}) << "a content that exists is listed";
    };
    struct Row {
        const char* what;
        std::uint8_t id;
        std::string content;
        bool whole;
    };
    // whole marks a complete content. Cut contents make the getters act as if there were no
    // content.
    const std::vector<Row> rows = {
        {"sms whole", 2, Bytes("\x03" "138" "\x01" "x" "\x02" "ab"), true},
        {"sms, a string cut", 2, Bytes("\x03" "138" "\x05" "x"), false},
        {"sms, the third string missing", 2, Bytes("\x03" "138" "\x01" "x"), false},
        {"sms, empty", 2, "", false},
        {"card, text cut", 3, Bytes("\x01\x00\x05" "A1"), false},
        {"card, signature cut", 3, Bytes("\x01\x00\x02" "A1\x00\x09" "SIG"), false},
        {"card, half a signature length", 3, Bytes("\x01\x00\x02" "A1\x00"), false},
        {"card, the kind alone", 3, Bytes("\x01"), false},
        {"product whole", 6, Bytes("\x01\x00\x03" "tok\x02" "XY"), true},
        {"product, text cut", 6, Bytes("\x01\x00\x09" "tok"), false},
        {"product, extra cut", 6, Bytes("\x01\x00\x03" "tok\x05" "XY"), false},
        {"product, no extra length", 6, Bytes("\x01\x00\x03" "tok"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        deliver(r.id, r.content);
        if (HasFatalFailure()) return;
        // The "keep" buffers and needInput 7 show whether a getter wrote anything.
        char16_t t1[32] = u"keep", t2[32] = u"keep", t3[32] = u"keep";
        std::int32_t needInput = 7;
        switch (r.id) {
        case 2:
            EXPECT_EQ(account_->GetPGMobileInfo(t1, 32, t2, 32, t3, 32), r.whole ? 1 : 0);
            // The strings go out first, third, second: "138" to t1, "ab" to t2 and "x" to t3.
            EXPECT_EQ(std::u16string(t1), r.whole ? u"138" : u"keep");
            EXPECT_EQ(std::u16string(t2), r.whole ? u"ab" : u"keep");
            EXPECT_EQ(std::u16string(t3), r.whole ? u"x" : u"keep");
            break;
        case 3: {
            // A card with cut content gives no text and asks for no picture.
            EXPECT_EQ(account_->GetPGCoorContent(t1, 32), 0);
            EXPECT_EQ(std::u16string(t1), u"keep");
            const std::string journal = Journal(control);
            EXPECT_EQ(journal.find("PasswordGuard"), std::string::npos) << "no picture asked for: " << journal;
            break;
        }
        case 6:
            // Item 6 still returns 1, but with a cut content it leaves the outputs as they were.
            EXPECT_EQ(account_->GetPasswordGuardItem(&needInput, t1, 32), 1);
            EXPECT_EQ(needInput, r.whole ? 1 : 7);
            EXPECT_EQ(std::u16string(t1), r.whole ? u"tok" : u"keep");
            break;
        }
    }

    // The token's server time: its own seconds plus the seconds since it came, across the
    // wrap of the tick count; a time cut short counts as no token (seconds since start).
    deliver(4, Bytes("\x65\x53\xf1\x00" "rest"));
    // The first four content bytes, high byte first, are the server time.
    EXPECT_EQ(static_cast<std::uint32_t>(account_->GetPGServerTime()), 0x6553F100u);
    // The tick goes from 2^32 - 2000 to 2^32 + 3000 ms, so the 32-bit count reads 3000.
    clock.Advance(5000);
    ASSERT_LT(plat::GetTickCount(), 5000u) << "the tick count wrapped";
    // Five seconds passed across the wrap, so the time grew by 5.
    EXPECT_EQ(static_cast<std::uint32_t>(account_->GetPGServerTime()), 0x6553F105u);
    deliver(4, Bytes("\x65\x53\xf1"));
    // Three bytes hold no time, so the result is the 3000 ms since start, which is 3 seconds.
    EXPECT_EQ(static_cast<std::uint32_t>(account_->GetPGServerTime()), 3u);
}

// The "dataRequest" part of a server log line: "dataRequest:record{...}".
std::string RequestPart(const std::string& line) {
    const std::string open = "dataRequest:record{";
    const std::size_t start = line.find(open);
    if (start == std::string::npos) return "(none)";
    int depth = 0;
    // Starts at the record's own '{', so depth counts it and the matching '}' closes the part:
    // "dataRequest:record{a{b}}" comes back whole.
    for (std::size_t i = start + open.size() - 1; i < line.size(); ++i) {
        if (line[i] == '{') ++depth;
        if (line[i] == '}' && --depth == 0) return line.substr(start, i + 1 - start);
    }
    return "(unterminated)";
}

TEST_F(SSOAccountTest, EachRequestCarriesItsProxyTestServerAndRememberFlag) {
    StartServer();
    proxy_test::ProxyServer proxy;
    std::string error;
    // A loopback HTTP proxy for the rows that set one.
    ASSERT_TRUE(proxy.Start(proxy_test::ProxyServer::Kind::kHttp, Host(""), &error)) << error;
    const std::string port = std::to_string(proxy.Port());
    // Every ticket request ends with these two fields.
    const std::string shared = "bShareTicket:bool=1,dwMiscFlag:u32=2";
    // The proxy part lists the type, address, port, user and an empty domain, in that order.
    const std::string proxyPart = "dataProxyData:record{cProxy_Type:u8=4,strProxy_Addr:string(9)=\"127.0.0.1\","
                                  "wProxy_Port:u16=" + port + ",strProxy_UserName:string(6)=\"player\","
                                  "strProxy_Domain:string(0)=\"\"},";
    struct Row {
        const char* what;
        bool proxy;                 // SetProxyInfo before this request
        const char* serviceIni;     // "config\Service.ini", or none
        int remember;
        std::string request;        // expected "dataRequest" part of the log line
    };
    // A blank ip gives no test server. An unreadable port counts as 0, and a missing type as 0.
    // Port 73536 is 65536 + 8000, so cut to 16 bits it would name port 8000.
    const std::vector<Row> rows = {
        {"plain", false, nullptr, 0, "dataRequest:record{" + shared + "}"},
        {"proxy set", true, nullptr, 0, "dataRequest:record{" + proxyPart + shared + "}"},
        {"the proxy is for one request only", false, nullptr, 0, "dataRequest:record{" + shared + "}"},
        {"test server with a blank ip", false, "[TestServer]\r\nip=  \r\nport=8000\r\ntype=2\r\n", 0,
         "dataRequest:record{" + shared + "}"},
        {"test server ip only", false, "[TestServer]\r\nip=10.0.0.9\r\nport=x\r\n", 0,
         "dataRequest:record{dataSpecifyLoginData:record{cSpecifyLoginType:u8=3,"
         "dwSpecifySvrIP:string(8)=\"10.0.0.9\",wSpecifySvrPort:u16=0,cSpecifySvrType:u8=0}," + shared + "}"},
        {"test server and remember", true, "[TestServer]\r\nip=10.0.0.9\r\nport=8000\r\ntype=2\r\n", 1,
         "dataRequest:record{" + proxyPart + "dataSpecifyLoginData:record{cSpecifyLoginType:u8=3,"
         "dwSpecifySvrIP:string(8)=\"10.0.0.9\",wSpecifySvrPort:u16=8000,cSpecifySvrType:u8=2,"
         "bRememberPwdLogin:bool=1}," + shared + "}"},
        {"remember alone", false, nullptr, 1,
         "dataRequest:record{dataSpecifyLoginData:record{bRememberPwdLogin:bool=1}," + shared + "}"},
        // A port that does not fit in 16 bits would name another server: no test server.
        {"test server with a port past 65535", false,
         "[TestServer]\r\nip=10.0.0.9\r\nport=73536\r\ntype=2\r\n", 0,
         "dataRequest:record{" + shared + "}"},
        {"test server with a negative port", false,
         "[TestServer]\r\nip=10.0.0.9\r\nport=-1\r\ntype=2\r\n", 0,
         "dataRequest:record{" + shared + "}"},
    };
    ASSERT_EQ(CreateAccount(), 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Removed every row so that one row's Service.ini does not carry over.
        std::filesystem::remove(Host("client/config/Service.ini"));
        if (r.serviceIni != nullptr) Write("client\\config\\Service.ini", r.serviceIni);
        if (r.proxy) SetProxy(kLoginProxyHttp, proxy.Port(), u"s3cret-pass");
        const std::size_t before = server_.Log().size();
        sink_.calls.clear();
        ASSERT_EQ(Verify(u"10001", "secret", r.remember), 1);
        Pump();
        ASSERT_EQ(sink_.calls, std::vector<std::string>{"success"});
        const auto log = server_.Log();
        // The ticket request, then the cross request.
        ASSERT_EQ(log.size(), before + 2) << "the ticket and the cross ticket";
        EXPECT_EQ(RequestPart(log[before]), r.request) << log[before];
        // The cross request follows the answer, after the one-request proxy was spent; with a
        // remembered credential it goes on the platform's grant and is accepted.
        EXPECT_EQ(RequestPart(log[before + 1]), "dataRequest:record{}") << log[before + 1];
        EXPECT_NE(log[before + 1].find("-> event 6528"), std::string::npos) << log[before + 1];
    }
}

TEST_F(SSOAccountTest, ASignInGoesThroughARealProxyOnlyWithItsPassword) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    struct Row {
        const char* what;
        proxy_test::ProxyServer::Kind kind;
        std::uint8_t type;
    };
    const Row rows[] = {
        {"tinyproxy, HTTP CONNECT with basic authentication", proxy_test::ProxyServer::Kind::kHttp, kLoginProxyHttp},
        {"microsocks, SOCKS5 with user and password", proxy_test::ProxyServer::Kind::kSocks5, kLoginProxySocks5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        proxy_test::ProxyServer proxy;
        std::string error;
        ASSERT_TRUE(proxy.Start(r.kind, Host(""), &error)) << error;
        // The wrong password first, then the right one, against the same proxy.
        for (const std::u16string password : {u"wrong-pass", u"s3cret-pass"}) {
            const bool right = password == u"s3cret-pass";
            SCOPED_TRACE(right ? "right password" : "wrong password");
            SetProxy(r.type, proxy.Port(), password);
            const std::size_t before = server_.Log().size();
            sink_.calls.clear();
            ASSERT_EQ(Verify(u"10001", "secret"), 1);
            Pump();
            if (right) {
                EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"});
                EXPECT_EQ(server_.Log().size(), before + 2) << "the ticket and the cross ticket";
            } else {
                EXPECT_EQ(sink_.calls, std::vector<std::string>{"fail"});
                EXPECT_EQ(server_.Log().size(), before) << "a refused proxy lets nothing through";
            }
        }
    }
}

TEST_F(SSOAccountTest, TheServiceIdIsReadAsHexadecimal) {
    struct Row {
        const char* text;
        std::uint32_t id;
    } const rows[] = {{"0x1A", 26}, {"1A", 26}, {"", 0}, {"zz1A", 26}, {"0X1a", 26}, {"x0x1B", 27}};
    StartServer();
    // "" gives 0, and the other texts give 26 or 27 as the rows list.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Write("client\\config\\commonconfig.cfg", std::string("[Service]\r\nid=") + r.text + "\r\n");
        // The id is read at binding, so each row binds a new account.
        ASSERT_EQ(CreateAccount(), 1);
        EXPECT_EQ(account_->ServiceId(), r.id);
        ReleaseAccount();
    }
}

TEST_F(SSOAccountTest, ManySignInCyclesKeepThePlatformsLiveObjectsConstant) {
    StartServer();
    ASSERT_EQ(CreateAccount(), 1);
    ISSOPlatformControl* control = Control();
    ASSERT_NE(control, nullptr);
    // One live count for each kind of platform object.
    auto counts = [control] {
        std::vector<std::int32_t> live;
        for (int k = 0; k < static_cast<int>(SSOObjectKind::kCount); ++k) {
            live.push_back(control->GetLiveCount(static_cast<SSOObjectKind>(k)));
        }
        return live;
    };
    // One sign-in first: the kept last result and the remembered list are then in place.
    ASSERT_EQ(Verify(u"10001", "secret", 1), 1);
    sink_.calls.clear();
    Pump();
    const std::vector<std::int32_t> settled = counts();
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        sink_.calls.clear();
        // Every third cycle (0, 3, ..., 18) uses the wrong password and fails; odd cycles ask to
        // remember.
        ASSERT_EQ(Verify(u"10001", cycle % 3 == 0 ? "wrong" : "secret", cycle % 2), 1);
        Pump();
        ASSERT_EQ(sink_.calls.size(), 1u);
        EXPECT_EQ(sink_.calls[0], cycle % 3 == 0 ? "fail" : "success");
        // The live counts match those after the first sign-in.
        EXPECT_EQ(counts(), settled);
    }
    // Whole accounts come and go without leaving platform objects behind.
    ReleaseAccount();
    const std::vector<std::int32_t> empty = counts();
    // With no account, every kind is at 0.
    for (int k = 0; k < static_cast<int>(SSOObjectKind::kCount); ++k) EXPECT_EQ(empty[k], 0) << "kind " << k;
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_EQ(CreateAccount(), 1);
        sink_.calls.clear();
        ASSERT_EQ(Verify(u"10001", "secret"), 1);
        Pump();
        EXPECT_EQ(sink_.calls, std::vector<std::string>{"success"});
        ReleaseAccount();
        EXPECT_EQ(counts(), empty);
    }
}

}  // namespace
}  // namespace sso_account_test

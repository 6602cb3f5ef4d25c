// "SSOPlatform.dll" against kdrm-ssoserver on loopback: TLS with the pinned certificate,
// the server's answers, its faults, proxies, and a release while a request is under way.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "proxy_servers.h"
#include "sso_fixture.h"
#include "sso_state_seal.h"
#include "sso_value.h"
#include "ssoserver.h"
#include "vabfact/services.h"

namespace kdrm_test {
namespace {

// Returns the MD5 of text as 32 lowercase hex characters, high nibble first, so a byte 0xa3
// becomes "a3"; this is the form the server's account config takes in password_md5.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[16];
    unsigned int n = 0;
    // EVP_Digest writes the 16 MD5 bytes and their count into n; the count is not checked because
    // MD5 always yields 16.
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Returns the raw 16-byte MD5, which is what the platform takes as the credential buffer, unlike
// the hex form that Md5Hex gives for the server's config.
std::string Md5(const std::string& text) {
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), 16);
}

class SSONetworkTest : public SSOPlatformFixture {
protected:
    // Builds three accounts before the fixture's own SetUp. 10001 signs in by "10001" or "alice"
    // and carries the nick "Alice". 10002 is refused with reason "account frozen" and error type
    // 3. 10003 is marked silent. Service 26 maps to 1000 and 27 to 2000, which is the priority the
    // account list later shows. The server only reads config_ in StartServer, so a test can still
    // add faults after SetUp.
    void SetUp() override {
        Json::Value account;
        account["uin"] = 10001;
        account["texts"].append("10001");
        account["texts"].append("alice");
        account["nick"] = "Alice";
        account["password_md5"] = Md5Hex("secret");
        config_["accounts"].append(account);
        Json::Value refused;
        refused["uin"] = 10002;
        refused["password_md5"] = Md5Hex("secret");
        refused["refuse"]["reason"] = "account frozen";
        refused["refuse"]["error_type"] = 3;
        config_["accounts"].append(refused);
        Json::Value quiet;
        quiet["uin"] = 10003;
        quiet["password_md5"] = Md5Hex("secret");
        quiet["silent"] = true;
        config_["accounts"].append(quiet);
        config_["services"]["26"] = 1000;
        config_["services"]["27"] = 2000;
        SSOPlatformFixture::SetUp();
    }

    // Starts the server with config_ and points the platform at it.
    void StartServer(const std::string& pinned = "") {
        // A server that fails to start stops the test here, with the server's own error text in
        // the message.
        std::string error;
        ASSERT_TRUE(server_.Start(config_, &error)) << error;
        // An empty pinned writes this server's own certificate; a non-empty one pins some other
        // certificate, which the certificate test uses to make the handshake fail.
        std::ofstream(root_.Host("client/server.pem")) << (pinned.empty() ? server_.certificate() : pinned);
        // The 400 ms read time-out keeps the silent and slow faults short; the slow fault's 3000
        // ms delay is well past it, so the read times out.
        WriteIni("[Server]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server_.port()) +
                 "\r\nConnectTimeout=2000\r\nReadTimeout=400\r\nCertificate=server.pem\r\n");
    }

    // One ticket request of `account` with `password`, and the event it gets.
    sso::Record SignIn(ISSOPlatform* platform, const Registration& reg, const char16_t* account,
                       const std::string& password, std::uint32_t service = 26,
                       ISSOData* request = nullptr) {
        // The app object is fetched again on each call, so each SignIn works with whatever
        // registration it is given.
        plat::ComPtr<ISSOApp> app;
        EXPECT_EQ(platform->GetApp(reg.handle, reg.key.c_str(), app.Put()), plat::S_OK);
        plat::ComPtr<ISSOBuffer> digest;
        platform->CreateBuffer(digest.Put());
        // The digest buffer is filled even when the password is empty, but it is only passed with
        // credential type 2.
        const std::string md5 = Md5(password);
        digest->SetData(reinterpret_cast<const std::uint8_t*>(md5.data()), 16);
        // Clearing first makes Events()[0] the answer to this request and not one left from an
        // earlier call.
        Events().clear();
        // An empty password sends type 0 with no credential, which relies on a ticket the platform
        // already holds; otherwise type 2 sends the 16-byte digest.
        EXPECT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), service, account,
                                            password.empty() ? 0 : 2,
                                            password.empty() ? nullptr : digest.Get(), request),
                  plat::S_OK);
        sso::Record answer;
        // The answer only arrives by pumping the loop. If none comes, answer stays empty, so
        // Succeeded gives false and ErrorType gives -1.
        EXPECT_TRUE(PumpUntil([] { return !Events().empty(); }));
        if (!Events().empty()) {
            // Only the first event's kind is kept, so tests can check that a failure still came as
            // a ticket event.
            last_kind_ = Events()[0].kind;
            EXPECT_TRUE(sso::Decode(Events()[0].payload, &answer));
        }
        return answer;
    }

    // A missing or non-boolean result field counts as a failure, because ok starts false.
    static bool Succeeded(const sso::Record& answer) {
        bool ok = false;
        sso::GetBool(answer, u"bSSO_Result_bSucceed", &ok);
        return ok;
    }
    // Gives -1 when the field is absent or not a 32-bit integer, so "no error type" can be told
    // apart from type 0, which a wrong password gives.
    static std::int32_t ErrorType(const sso::Record& answer) {
        const sso::Value* v = answer.Find(u"nSSO_Result_nErrorType");
        return v != nullptr && v->type == sso::Type::kI32 ? static_cast<std::int32_t>(v->number) : -1;
    }

    // Account and fault config handed to the server by StartServer; tests may add to it before
    // that call.
    Json::Value config_;
    ssoserver::Server server_;
    // Kind of the first event of the latest SignIn; it stays 0 until a SignIn gets an event.
    std::uint32_t last_kind_ = 0;
};

// Signs in with the account text "alice" and expects account 10001 to hold a 64-byte ticket, with
// priority 1000 taken from service 26's config entry.
TEST_F(SSONetworkTest, SignInGivesATicketAndTheAccountIsHeld) {
    StartServer();
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    const sso::Record answer = SignIn(platform.Get(), reg, u"alice", "secret");
    EXPECT_EQ(last_kind_, kSSOEventTicket);
    ASSERT_TRUE(Succeeded(answer));
    const sso::Record* info = sso::GetRecord(answer, u"SSO_Account_ServiceInfo");
    ASSERT_NE(info, nullptr);
    std::string ticket;
    EXPECT_TRUE(sso::GetBuffer(*info, u"bufServiceTicket", &ticket));
    EXPECT_EQ(ticket.size(), 64u);
    // The platform's private grant never reaches the account.
    EXPECT_EQ(answer.Find(u"dataGrant"), nullptr);

    // GetAccountList shows which accounts the platform now holds; the single sign-in should have
    // left exactly one.
    plat::ComPtr<ISSOArray> accounts;
    ASSERT_EQ(platform->GetAccountList(accounts.Put()), plat::S_OK);
    std::uint32_t count = 0;
    accounts->GetCount(&count);
    ASSERT_EQ(count, 1u);
    plat::ComPtr<ISSOData> entry;
    ASSERT_EQ(accounts->GetItem(0, entry.Put()), plat::S_OK);
    std::uint32_t uin = 0, priority = 0;
    entry->GetDword(u"dwSSO_Account_dwAccountUin", &uin);
    entry->GetDword(u"dwMaxTGTPriority", &priority);
    EXPECT_EQ(uin, 10001u);
    EXPECT_EQ(priority, 1000u);

    // The server's log masks the digest.
    const auto log = server_.Log();
    // The server writes one log line per request it receives, so exactly one request got through.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("bufCredential:buffer(16)=***"), std::string::npos) << log[0];
    // The raw digest bytes must not appear anywhere in the line, not only in the masked field.
    EXPECT_EQ(log[0].find(Md5("secret")), std::string::npos);

    // Logging out of the account through this registration drops its ticket.
    plat::ComPtr<ISSOApp> app;
    platform->GetApp(reg.handle, reg.key.c_str(), app.Put());
    EXPECT_EQ(app->LogoutAccount(reg.handle, reg.key.c_str(), u"10001"), plat::S_OK);
    // A malformed account text is refused outright. The second logout also removes nothing more,
    // as the count of 0 below shows.
    EXPECT_EQ(app->LogoutAccount(reg.handle, reg.key.c_str(), u"1000x"), plat::E_INVALIDARG);
    ASSERT_EQ(platform->GetAccountList(accounts.Put()), plat::S_OK);
    accounts->GetCount(&count);
    EXPECT_EQ(count, 0u);
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

// Each case gives the error type and reason the server sends. Type 3 and "account frozen" come
// from 10002's config, and an unknown account gets type 0 like a wrong password.
TEST_F(SSONetworkTest, TheServersRefusalsArriveAsTheyAre) {
    StartServer();
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    struct Case {
        const char16_t* account;
        const char* password;
        std::int32_t errorType;
        const char16_t* reason;
    } cases[] = {
        {u"10001", "wrong", 0, u"wrong password"},
        {u"10002", "secret", 3, u"account frozen"},
        {u"99999", "secret", 0, u"account does not exist"},
    };
    // Each SignIn clears the events first, so every case reads only its own answer.
    for (const Case& c : cases) {
        const sso::Record answer = SignIn(platform.Get(), reg, c.account, c.password);
        EXPECT_FALSE(Succeeded(answer)) << c.password;
        EXPECT_EQ(ErrorType(answer), c.errorType);
        std::u16string reason;
        sso::GetString(answer, u"strSSO_Result_Failed_strReason", &reason);
        EXPECT_EQ(reason, c.reason);
    }
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

TEST_F(SSONetworkTest, AFailingServerGivesANetworkFailure) {
    // The server uses these faults one per connection, in this order; the indexing in the loop
    // below relies on that order.
    for (const char* fault : {"refuse", "silent", "slow", "cut", "oversized", "garbage"}) {
        config_["faults"].append(fault);
    }
    // The slow fault waits 3000 ms, which is longer than the 400 ms ReadTimeout written by
    // StartServer.
    config_["slow_ms"] = 3000;
    StartServer();
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    // Six sign-ins meet the six faults in turn. Each must still arrive as a ticket event, and each
    // must report error type 1; the fault's name is printed when a check fails.
    for (int i = 0; i < 6; ++i) {
        const sso::Record answer = SignIn(platform.Get(), reg, u"10001", "secret");
        EXPECT_EQ(last_kind_, kSSOEventTicket);
        EXPECT_FALSE(Succeeded(answer)) << config_["faults"][i].asString();
        EXPECT_EQ(ErrorType(answer), 1) << config_["faults"][i].asString();
    }
    // The seventh connection meets no fault; a silent account is a network failure too.
    EXPECT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "secret")));
    // Account 10003 is marked silent in SetUp. Its sign-in reaches a working server and still ends
    // as error type 1, not as a refusal.
    EXPECT_EQ(ErrorType(SignIn(platform.Get(), reg, u"10003", "secret")), 1);
    const std::string journal = Journal();
    // The oversized fault's answer is turned down by size, and the journal records that refusal.
    EXPECT_NE(journal.find("answer of 2097152 bytes refused"), std::string::npos) << journal;
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

// The other server runs with the same config but has its own certificate. Pinning that certificate
// makes the handshake with server_ fail before any request is sent, so server_ logs nothing.
TEST_F(SSONetworkTest, AnotherCertificateOrNoServerIsANetworkFailure) {
    // Pin the certificate of another server run.
    ssoserver::Server other;
    std::string error;
    ASSERT_TRUE(other.Start(config_, &error));
    StartServer(other.certificate());
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    EXPECT_EQ(ErrorType(SignIn(platform.Get(), reg, u"10001", "secret")), 1);
    EXPECT_TRUE(server_.Log().empty());
    EXPECT_NE(Journal().find("TLS handshake failed"), std::string::npos);
    // Nothing listens any more.
    const std::uint16_t port = server_.port();
    // Once the server is stopped, its port refuses connections. A second platform is made after
    // the ini is rewritten, and its sign-in must also come back as error type 1.
    server_.Stop();
    WriteIni("[Server]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
             "\r\nCertificate=server.pem\r\n");
    auto second = MakePlatform();
    const Registration reg2 = Register(second.Get());
    EXPECT_EQ(ErrorType(SignIn(second.Get(), reg2, u"10001", "secret")), 1);
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
    second->UnRegisterApp(reg2.handle, reg2.key.c_str());
}

// A ticket held for service 27 under one registration lets a second registration get service 26
// for the same account with no credential.
TEST_F(SSONetworkTest, AHeldTicketSignsInWithoutAPassword) {
    StartServer();
    auto platform = MakePlatform();
    // The registration named other gets the first ticket, so the credential-free sign-in through
    // reg depends on the platform's held state and not on anything reg did.
    const Registration other = Register(platform.Get());
    ASSERT_TRUE(Succeeded(SignIn(platform.Get(), other, u"10001", "secret", 27)));
    const Registration reg = Register(platform.Get());
    EXPECT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "", 26)));
    // Without a held ticket the server refuses.
    EXPECT_FALSE(Succeeded(SignIn(platform.Get(), reg, u"10002", "", 26)));
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
    platform->UnRegisterApp(other.handle, other.key.c_str());
}

// The held ticket is as good as the password: the state file that holds it is sealed with a
// key of this user, kept apart from it, so the file copied to another user (or machine)
// signs nobody in there, and holds nothing in the clear.
TEST_F(SSONetworkTest, ACopiedStateFileDoesNotSignInAsAnotherUser) {
    // Signs in once with the password, then releases the platform at the end of the block, so the
    // state file has been written before it is read below.
    StartServer();
    {
        auto platform = MakePlatform();
        const Registration reg = Register(platform.Get());
        ASSERT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "secret", 27)));
        platform->UnRegisterApp(reg.handle, reg.key.c_str());
    }
    const std::string state = root_.Host("appdata/KdrmSSO/SSOState.dat");
    std::ifstream in(state, std::ios::binary);
    // Reads the whole state file as raw bytes.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());
    // A sealed state file starts with the four bytes "SSE1".
    EXPECT_EQ(bytes.substr(0, 4), "SSE1");
    const std::u16string alice = u"Alice";
    // Looks for the nick as UTF-16 bytes, two per character, so "Alice" is searched as 10 bytes.
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(alice.data()), alice.size() * 2)),
              std::string::npos) << "the nick name in the clear";
    // The key file must be readable by its owner only (0600), and its folder must be private too
    // (0700).
    struct stat key{};
    ASSERT_EQ(stat(root_.Host("userdata/kdrm/sso-state.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(root_.Host("userdata/kdrm").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0700u);

    // The same file in another user's folders: no ticket, no sign-in without the password.
    setenv("XDG_DATA_HOME", root_.Host("otheruser").c_str(), 1);
    {
        auto platform = MakePlatform();
        const Registration reg = Register(platform.Get());
        EXPECT_FALSE(Succeeded(SignIn(platform.Get(), reg, u"10001", "", 26)));
        platform->UnRegisterApp(reg.handle, reg.key.c_str());
    }
    // The journal's "is damaged (sealed" entry shows the file was refused, not taken as empty.
    EXPECT_NE(Journal().find("is damaged (sealed"), std::string::npos) << Journal();
    // The owner's own key still opens it.
    setenv("XDG_DATA_HOME", root_.Host("userdata").c_str(), 1);
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    EXPECT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "", 26)));
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

// A file that cannot be opened reads as an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the permission bits, or 0 when stat fails, so a missing file never matches 0600.
unsigned FileMode(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The factory module in the client, so that the platform's log lines reach the real log
// component, whose writes the test reads.
class SSOStateFaultTest : public SSONetworkTest {
protected:
    // Copies the factory module next to the client, maps it through Vabel.ini's [361] section, and
    // loads it. The service control object taken from its export records each log write as an
    // observation.
    void SetUp() override {
        SSONetworkTest::SetUp();
        std::filesystem::copy_file(KDRM_VABFACT_PATH, root_.Host("client/VabFact.dll"));
        std::ofstream(root_.Host("client/Vabel.ini")) << "[361]\r\nDLL=VabFact.dll\r\n";
        vabfact_ = plat::LoadLibrary(u"C:\\client\\VabFact.dll");
        ASSERT_NE(vabfact_, nullptr) << plat::LastModuleLoadMessage();
        auto get = reinterpret_cast<PFN_VabFactServiceControl>(
            plat::GetProcAddress(vabfact_, kVabFactServiceControlExport));
        ASSERT_NE(get, nullptr);
        services_ = get();
    }
    // The base fixture is torn down first, so the platform is gone before the factory module is
    // freed.
    void TearDown() override {
        SSONetworkTest::TearDown();
        if (vabfact_ != nullptr) plat::FreeLibrary(vabfact_);
    }

    // The error lines the platform wrote to the log.
    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> lines;
        for (std::int32_t i = 0; i < services_->GetObservationCount(); ++i) {
            VabFactServiceObservation o{};
            if (!services_->GetObservation(i, &o) || o.event != kServiceLogWrite) continue;
            const std::string text = sso::ToUtf8(o.text);
            if (o.severity == 300 && text.find("[SSOPlatform]") != std::string::npos) {
                lines.push_back(text);
            }
        }
        return lines;
    }

    // Module loaded in SetUp; it is freed in TearDown only if loading succeeded.
    plat::HMODULE vabfact_ = nullptr;
    // Control interface from the factory module; it is valid while vabfact_ stays loaded.
    IVabFactServiceControl* services_ = nullptr;
};

// A state that the key no longer opens (the key deleted, cut short, or the state altered) is
// said in the client's log, naming the file and the reason; the next sign-in with the
// password stores a state anew, which signs in without it again. The old state is kept
// aside, owner-only; a key of the wrong size too; a key that still reads is kept.
TEST_F(SSOStateFaultTest, ALostOrDamagedKeyIsLoggedAndTheNextSignInStartsAnew) {
    StartServer();
    const std::string key = root_.Host("userdata/kdrm/sso-state.key");
    // The platform moves a state or key it cannot use to these ".unreadable" names.
    const std::string keyAside = key + ".unreadable";
    const std::string state = root_.Host("appdata/KdrmSSO/SSOState.dat");
    const std::string stateAside = state + ".unreadable";
    struct Case {
        const char* name;
        bool shortKey;        // the key cut to 31 bytes, else deleted
        bool keepKey;         // the key untouched: the state altered instead
        bool removeState;
        const char* reason;
    } cases[] = {
        {"key deleted", false, false, false, "no key file"},
        {"key of 31 bytes", true, false, false, "has 31 bytes, not 32"},
        {"key of 31 bytes, no state yet", true, false, true, "has 31 bytes, not 32"},
        {"state altered", false, true, false, "altered"},
    };
    // Each case first sets up a working state: a password sign-in, then a remembered one, both of
    // which must succeed before the damage is applied.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto platform = MakePlatform();
            const Registration reg = Register(platform.Get());
            ASSERT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "secret")));
            ASSERT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "")));
            platform->UnRegisterApp(reg.handle, reg.key.c_str());
        }
        // Keeps the good key so the checks below can tell whether it was replaced, and can check
        // that no log line leaks it.
        const std::string goodKey = FileBytes(key);
        ASSERT_EQ(goodKey.size(), 32u);
        std::string damaged = FileBytes(state);
        if (c.keepKey) {
            // Flipping the lowest bit of the middle byte leaves the key untouched but changes the
            // sealed state; for a 200-byte file this changes byte 100.
            damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
            std::ofstream(state, std::ios::binary | std::ios::trunc) << damaged;
        } else if (c.shortKey) {
            // Cuts the key to 31 bytes, one short of the 32 the platform needs.
            std::ofstream(key, std::ios::binary | std::ios::trunc) << goodKey.substr(0, 31);
        } else {
            ASSERT_EQ(std::remove(key.c_str()), 0);
        }
        if (c.removeState) ASSERT_EQ(std::remove(state.c_str()), 0);
        // Removes the aside files left by the previous case, so the checks below only see what
        // this case produced.
        std::remove(stateAside.c_str());
        std::remove(keyAside.c_str());
        // Clears the recorded log writes so ErrorLines covers only this platform's run.
        services_->ClearObservations();

        auto platform = MakePlatform();
        const Registration reg = Register(platform.Get());
        // The remembered sign-in has nothing to go with, then the password signs in and is
        // remembered, and the remembered sign-in works again.
        EXPECT_FALSE(Succeeded(SignIn(platform.Get(), reg, u"10001", "")));
        EXPECT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "secret")));
        EXPECT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "")));
        platform->UnRegisterApp(reg.handle, reg.key.c_str());

        // At least one error line must give the case's reason and name the state file or the key
        // file.
        const std::vector<std::string> lines = ErrorLines();
        bool named = false;
        for (const std::string& line : lines) {
            named |= line.find(c.reason) != std::string::npos &&
                     (line.find("SSOState.dat") != std::string::npos ||
                      line.find("sso-state.key") != std::string::npos);
            // No error line may contain the good key's bytes.
            EXPECT_EQ(line.find(goodKey), std::string::npos);
        }
        EXPECT_TRUE(named) << ::testing::PrintToString(lines);

        const std::string newKey = FileBytes(key);
        EXPECT_EQ(newKey.size(), 32u);
        EXPECT_EQ(FileMode(key), 0600u);
        // The key is replaced in every case except the altered state, where the key still reads
        // and is kept.
        EXPECT_EQ(newKey == goodKey, c.keepKey);
        if (c.shortKey) {
            // A key of the wrong size is set aside as it was, with owner-only rights.
            EXPECT_EQ(FileBytes(keyAside), goodKey.substr(0, 31));
            EXPECT_EQ(FileMode(keyAside), 0600u);
        }
        // Whatever state was there before, a freshly sealed one with owner-only rights must now be
        // in place.
        EXPECT_TRUE(sso::IsSealed(FileBytes(state)));
        EXPECT_EQ(FileMode(state), 0600u);
        if (c.removeState) {
            // With no state file to begin with, nothing is moved aside.
            EXPECT_FALSE(std::filesystem::exists(stateAside));
        } else {
            // The unusable state is kept aside byte for byte, with owner-only rights.
            EXPECT_EQ(FileBytes(stateAside), damaged);
            EXPECT_EQ(FileMode(stateAside), 0600u);
        }
    }
}

TEST_F(SSONetworkTest, ReleaseWhileARequestIsUnderWayDeliversNothing) {
    // The silent fault together with a 30 s ReadTimeout keeps the request waiting until the
    // platform goes away at the end of the block.
    config_["faults"].append("silent");
    StartServer();
    WriteIni("[Server]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server_.port()) +
             "\r\nReadTimeout=30000\r\nCertificate=server.pem\r\n");
    {
        auto platform = MakePlatform();
        const Registration reg = Register(platform.Get());
        plat::ComPtr<ISSOApp> app;
        ASSERT_EQ(platform->GetApp(reg.handle, reg.key.c_str(), app.Put()), plat::S_OK);
        ASSERT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, u"10001", 2, nullptr,
                                            nullptr),
                  plat::S_OK);
        // Waiting until the server has one connection ensures the worker is inside the request
        // when the platform is released.
        ASSERT_TRUE(PumpUntil([this] { return server_.connections() == 1; }));
    }
    // One more pump would deliver any answer still queued; none may come.
    Pump();
    EXPECT_TRUE(Events().empty());
}

// A host that unloads the module and exits mid-request without releasing anything: the worker
// ends before the module's state and OpenSSL go, so the exit is clean (under ASan, a use
// after free makes the exit status non-zero).
TEST_F(SSONetworkTest, AHostThatExitsMidRequestWithoutReleasingExitsCleanly) {
    // The threadsafe style runs the child as a fresh run of the test binary, which is why the
    // environment set next takes effect in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child starts afresh with this environment; what it leaks on purpose is not the point.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string saved = asan != nullptr ? asan : "";
    // Appends detect_leaks=0 to any options already set, with ':' between them.
    setenv("ASAN_OPTIONS", ((saved.empty() ? saved : saved + ":") + "detect_leaks=0").c_str(), 1);
    StartServer();
    // Inside the child, exit codes 3 and 4 mark a failed setup and differ from the 0 expected. The
    // extra AddRef calls keep the platform and app alive while the module is freed. FreeLibrary is
    // called until it fails, to drop every reference to the module. The 800 ms sleep is longer
    // than the 400 ms read time-out, so the worker's read ends while the process still runs.
    EXPECT_EXIT(
        {
            plat::ComPtr<ISSOPlatform> platform = MakePlatform();
            const Registration reg = Register(platform.Get());
            plat::ComPtr<ISSOApp> app;
            platform->GetApp(reg.handle, reg.key.c_str(), app.Put());
            if (!app || app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, u"10003", 0, nullptr,
                                                  nullptr) != plat::S_OK) {
                std::exit(3);
            }
            if (!PumpUntil([this] { return server_.connections() == 1; })) std::exit(4);
            platform.Get()->AddRef();
            app.Get()->AddRef();
            // The host lets the module go as it would at exit, then outlives the read time-out.
            while (plat::FreeLibrary(module_)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Restores ASAN_OPTIONS to its earlier value, or removes it if it was not set.
    if (asan != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

// Runs each proxy test once per proxy kind given at the instantiation below.
class SSOProxyTest : public SSONetworkTest,
                     public testing::WithParamInterface<proxy_test::ProxyServer::Kind> {};

TEST_P(SSOProxyTest, ASignInGoesThroughTheProxyWithItsPassword) {
    StartServer();
    proxy_test::ProxyServer proxy;
    std::string error;
    // The proxy is started with the test root's host path, alongside the SSO server.
    ASSERT_TRUE(proxy.Start(GetParam(), root_.Host(""), &error)) << error;
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    plat::ComPtr<ISSOData> request, proxyData;
    platform->CreateData(request.Put());
    platform->CreateData(proxyData.Put());
    // The proxy type byte is 4 for the HTTP proxy and 1 for the SOCKS5 one.
    proxyData->PutByte(u"cProxy_Type", GetParam() == proxy_test::ProxyServer::Kind::kHttp ? 4 : 1);
    proxyData->PutString(u"strProxy_Addr", u"127.0.0.1");
    proxyData->PutWord(u"wProxy_Port", static_cast<std::uint16_t>(proxy.Port()));
    const std::u16string user(proxy_test::kUser, proxy_test::kUser + sizeof proxy_test::kUser - 1);
    const std::u16string password(proxy_test::kPassword,
                                  proxy_test::kPassword + sizeof proxy_test::kPassword - 1);
    proxyData->PutString(u"strProxy_UserName", user.c_str());
    proxyData->PutString(u"strProxy_Password", password.c_str());
    // The proxy settings go in as a nested record named dataProxyData within the request data.
    request->PutData(u"dataProxyData", proxyData.Get());
    EXPECT_TRUE(Succeeded(SignIn(platform.Get(), reg, u"10001", "secret", 26, request.Get())));
    // The SSO server never sees the proxy's password.
    const auto log = server_.Log();
    ASSERT_EQ(log.size(), 1u);
    // The server log shows the proxy's user name, but no field for its password at all.
    EXPECT_NE(log[0].find("strProxy_UserName:string(6)=\"player\""), std::string::npos) << log[0];
    EXPECT_EQ(log[0].find("strProxy_Password"), std::string::npos) << log[0];

    // A wrong proxy password is a network failure.
    proxyData->PutString(u"strProxy_Password", u"wrong");
    // Records are copied when put, so the changed proxy record must be put into the request again.
    request->PutData(u"dataProxyData", proxyData.Get());
    // Rejected proxy credentials come back as error type 1, the same as any other network failure.
    EXPECT_EQ(ErrorType(SignIn(platform.Get(), reg, u"10001", "secret", 26, request.Get())), 1);
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

// Instantiates the proxy tests for the HTTP and SOCKS5 proxies.
INSTANTIATE_TEST_SUITE_P(Proxies, SSOProxyTest,
                         testing::Values(proxy_test::ProxyServer::Kind::kHttp,
                                         proxy_test::ProxyServer::Kind::kSocks5));

}  // namespace
}  // namespace kdrm_test

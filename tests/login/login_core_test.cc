// The login core over the scripted account: account creation, forwarding both ways, the
// reports with their status text, and the elapsed reports on the virtual clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "account/account_contract.h"
#include "app/flow.h"
#include "fake_application.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/vabel_ptr.h"
#include "log_config_fixture.h"
#include "login/login_core.h"
#include "plat/clock.h"
#include "plat/module.h"
#include "scripted_account_probe.h"
#include "slot_of.h"

namespace {

// Every report the core makes, as "value id,value,channel" or "string id,text,channel".
class RecordingReportSink final : public CReportSinkBase {
public:
    // Each string report becomes "string id,text,channel" in arrival order; the call always
    // returns 1.
    std::int32_t ReportString(std::int32_t id, const char16_t* text, std::int32_t channel) override {
        reports.push_back("string " + std::to_string(id) + "," + Utf8(text) + "," +
                          std::to_string(channel));
        return 1;
    }
    // Each value report becomes "value id,value,channel"; the call always returns 1.
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override {
        reports.push_back("value " + std::to_string(id) + "," + std::to_string(value) + "," +
                          std::to_string(channel));
        return 1;
    }
    std::vector<std::string> reports;
};

// The flow module as the core asks it: only GetState.
class FakeFlow final : public kdrm_test::FakeModule<IFlow, CID_UI_FLOW, kModuleTypeFlow> {
public:
    std::int32_t Transform(std::int32_t) override { return 0; }
    // State defaults to 2, the value the LoginStep release case uses.
    std::int32_t GetState() override { return state; }
    std::int32_t state = 2;
};

// The host as the core sees it: the report sink and the flow module.
class FakeHost final : public kdrm_test::FakeApplication {
public:
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        // The flow is handed out only for kModuleTypeFlow when one is set and out is given; any
        // other case returns 0, which the NoFlow release case relies on.
        if (type != kModuleTypeFlow || flow == nullptr || out == nullptr) return 0;
        *out = flow;
        return 1;
    }
    // The sink may be null; ReportElapsedAcrossTheTickWrap clears it to show that the elapsed mark
    // is reset without one.
    IReportSink* GetReportSink() override { return sink; }

    IReportSink* sink = nullptr;
    IFlow* flow = nullptr;
};

// The login window's sink: every call as text.
class RecordingLoginSink final : public ILoginEventSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnLoginSuccess(LoginInfo* info, LoginExtraInfo*, LoginSigInfo*) override {
        // A null info is recorded as uin 0.
        calls.push_back("success " + std::to_string(info != nullptr ? info->uin : 0));
    }
    void OnLoginFail(const char16_t* text) override {
        calls.push_back("fail " + (text != nullptr ? Utf8(text) : std::string("(null)")));
    }
    void OnVerifyPicture(const char16_t* path) override { calls.push_back("picture " + Utf8(path)); }
    void OnMatrixPicture(const std::uint8_t*, std::int32_t size) override {
        calls.push_back("matrix " + std::to_string(size));
    }
    void OnPasswordGuardMethods(std::int32_t count, const std::int32_t* methods,
                                std::int32_t defaultIndex) override {
        // Records the count, the first method and the default index, so {3, 4} with index 1 gives
        // "methods 2,3,1".
        calls.push_back("methods " + std::to_string(count) + "," + std::to_string(methods[0]) +
                        "," + std::to_string(defaultIndex));
    }
    void OnPasswordGuardFail(const char16_t* reason) override {
        calls.push_back("guardfail " + Utf8(reason));
    }
    void OnSavedAccounts(std::int32_t count, const AccountEntry*) override {
        calls.push_back("saved " + std::to_string(count));
    }
    void OnNewPicVerify(const char16_t* url) override { calls.push_back("web " + Utf8(url)); }
    std::vector<std::string> calls;
};

// A record with both texts; an account text longer than its field runs on into the display
// name, as the status text does.
AccountEntry Entry(const std::u16string& account, const std::u16string& name = u"") {
    AccountEntry entry{};
    // An account text of kAccountTextCount units or more is copied with its terminator from the
    // record's start and runs into displayName, and name is ignored. kLong's 500 units plus
    // terminator take 1002 of the 1040 bytes.
    if (account.size() >= kAccountTextCount) {
        std::memcpy(&entry, account.c_str(), (account.size() + 1) * sizeof(char16_t));
        return entry;
    }
    // Short texts go to their own fields. The value-initialised entry leaves the remaining units
    // zero, so both fields end in terminators.
    std::memcpy(entry.account, account.c_str(), (account.size() + 1) * sizeof(char16_t));
    std::memcpy(entry.displayName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return entry;
}

class LoginCoreTest : public log_config_test::ServicesTest {
protected:
    static void SetUpTestSuite() {
        // The static local makes the registration run once per process, however many suites derive
        // from this fixture.
        static const bool registered = [] {
            // Attaches the test program itself as a module and registers the CLogin creator, so
            // CreateComponent(CID_LOGIN) is served from this program and not from a loaded module.
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentCreator(CID_LOGIN, &CreateComponentInstance<CLogin>);
            return true;
        }();
        (void)registered;
    }

    // Base setup first, so the factory module is loaded before the ini is rewritten to also serve
    // both scripted ids from loginacct.dll.
    void SetUp() override {
        ServicesTest::SetUp();
        ASSERT_EQ(LiveComponentCount(), 0);
        VabelSetDllSafe(1);
        Place(KDRM_LOGIN_ACCOUNT_MODULE_PATH, "client\\loginacct.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[" +
                                       std::to_string(kScriptedAccountId) +
                                       "]\r\nDLL=loginacct.dll\r\n[" +
                                       std::to_string(kScriptedAccountNoCreate) +
                                       "]\r\nDLL=loginacct.dll\r\n");
        // The control block of the module the factory serves the account from (the factory
        // keeps a module it loaded for as long as it lives).
        m_account = FindScriptedAccountControl();
        // FindScriptedAccountControl creates an account through the factory to locate its module.
        // The reset then clears anything that probe wrote and restores initializeResult 1 and
        // valueResult 7.
        ASSERT_NE(m_account, nullptr);
        *m_account = ScriptedAccountControl{};
        m_host.sink = &m_reports;
    }

    void TearDown() override {
        // The core is released before the counts are checked, because it holds the account. A
        // leaked core or account then shows up as a failure here and not in the base teardown.
        if (m_login != nullptr) m_login->Release(0);
        m_login = nullptr;
        EXPECT_EQ(LiveComponentCount(), 0);
        if (m_account != nullptr) {
            EXPECT_EQ(m_account->live, 0) << "an account was left";
        }
        ServicesTest::TearDown();
    }

    void UseAccount(ComponentId id) {
        // InitLoginAPI reads the account id from the [AuthAccount] ID entry of this file.
        Write("client\\config\\commonconfig.cfg",
              "[AuthAccount]\r\nID=" + std::to_string(id) + "\r\n");
    }

    CLogin* CreateLogin() {
        IComponent* created = CreateComponent(CID_LOGIN, 0);
        EXPECT_NE(created, nullptr);
        // The cast goes through ILogin because CreateComponent returns IComponent. Each
        // static_cast then applies its own pointer adjustment on the way to CLogin.
        m_login = created != nullptr ? static_cast<CLogin*>(static_cast<ILogin*>(created)) : nullptr;
        return m_login;
    }

    // A core initialised with the host, its account the scripted one, the window's sink set.
    CLogin* StartLogin() {
        // Reports and notes made while starting are cleared, so tests compare only what they cause
        // themselves.
        UseAccount(kScriptedAccountId);
        CLogin* login = CreateLogin();
        if (login == nullptr) return nullptr;
        EXPECT_EQ(login->Initialize(&m_host), 1);
        login->SetEventSink(&m_window);
        EXPECT_EQ(login->InitLoginAPI(0), 1);
        m_reports.reports.clear();
        m_account->calls.clear();
        return login;
    }

    FakeHost m_host;
    FakeFlow m_flow;
    RecordingReportSink m_reports;
    RecordingLoginSink m_window;
    ScriptedAccountControl* m_account = nullptr;
    CLogin* m_login = nullptr;
};

// What an account's message sink receives.
class RecordingMessageSink final : public IMessageSink {
public:
    std::int32_t GetVersion() override { return 1; }
    std::int32_t ReceiveMessage(const void* record, std::uint32_t size) override {
        // The record is copied as raw bytes of the given size. The 11 returned is what
        // PostEmptyMessage hands back in the message test.
        std::string text(static_cast<const char*>(record), size);
        records.push_back(std::move(text));
        return 11;
    }
    std::vector<std::string> records;
};

// Positions 29 and 30 of an account served by another module, called by position: the
// message sink is kept, and the "Empty" message goes to it as the 24-byte record.
TEST_F(LoginCoreTest, AccountKeepsItsMessageSinkAndPostsTheEmptyMessage) {
    // The account comes straight from the factory and not through a core. Positions 29 and 30
    // belong to the account base and not to IAccount, so they are called by number.
    TVabelPtr<IComponent> component(nullptr, kScriptedAccountId);
    ASSERT_NE(component.Get(), nullptr);
    void* account = static_cast<IAccount*>(component.Get());
    // Without a sink, posting sends nothing and returns 0.
    EXPECT_EQ(CallSlot<std::int32_t>(account, kAccountSlotPostEmptyMessage, 5), 0)
        << "nothing is sent without a sink";
    RecordingMessageSink sink;
    CallSlot<void>(account, kAccountSlotSetMessageSink, static_cast<IMessageSink*>(&sink));
    EXPECT_EQ(CallSlot<std::int32_t>(account, kAccountSlotPostEmptyMessage, 0x1234), 11);
    ASSERT_EQ(sink.records.size(), 1u);
    ModuleMessage sent{};
    // The record must be exactly one ModuleMessage. typeName is "Empty" followed by 15 zero bytes,
    // 20 bytes in all.
    ASSERT_EQ(sink.records[0].size(), sizeof sent);
    std::memcpy(&sent, sink.records[0].data(), sizeof sent);
    EXPECT_EQ(sent.id, 0x1234);
    EXPECT_EQ(std::string(sent.typeName, sizeof sent.typeName),
              std::string("Empty") + std::string(15, '\0'));
    CallSlot<void>(account, kAccountSlotSetMessageSink, static_cast<IMessageSink*>(nullptr));
    EXPECT_EQ(CallSlot<std::int32_t>(account, kAccountSlotPostEmptyMessage, 6), 0);
    EXPECT_EQ(sink.records.size(), 1u);
    // The base's positions add no note, so calls stays empty.
    EXPECT_TRUE(m_account->calls.empty()) << "no operation of the account's own was reached";
}

TEST_F(LoginCoreTest, InitializeReportsOnlyWithASink) {
    CLogin* login = CreateLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetModuleType(), 4);
    EXPECT_EQ(login->GetComponentID(), 0x560);
    // Initialize without a host still succeeds and makes no report.
    EXPECT_EQ(login->Initialize(nullptr), 1);
    EXPECT_TRUE(m_reports.reports.empty());
    // A later InitLoginAPI still works.
    UseAccount(kScriptedAccountId);
    EXPECT_EQ(login->InitLoginAPI(3), 1);
    EXPECT_EQ(login->Initialize(&m_host), 1);
    // The report is made only when Initialize gets a host with a sink, even after InitLoginAPI has
    // already run.
    EXPECT_EQ(m_reports.reports, std::vector<std::string>{"value 0,33,4"});
}

TEST_F(LoginCoreTest, InitLoginApiCreatesHandsTheSinkAndInitialises) {
    UseAccount(kScriptedAccountId);
    CLogin* login = CreateLogin();
    ASSERT_NE(login, nullptr);
    m_account->initializeResult = 9;
    // The core returns the account's own Initialize result (9 here). It hands over its sink first,
    // then calls Initialize with the given 5 and two zeros.
    EXPECT_EQ(login->InitLoginAPI(5), 9);
    EXPECT_EQ(m_account->calls, (std::vector<std::string>{"SetEventSink", "Initialize 5,0,0"}));
    // The sink the account receives is the core itself, seen as IAccountEventSink.
    EXPECT_EQ(m_account->sink, static_cast<IAccountEventSink*>(login));
    EXPECT_EQ(m_account->live, 1);
    EXPECT_EQ(LogLinesWith("AuthAccount componoentID is " + std::to_string(kScriptedAccountId)).size(), 1u);
    EXPECT_EQ(LogLinesWith("m_pAuthAccount initialize = 9").size(), 1u);
}

TEST_F(LoginCoreTest, SecondInitLoginApiReleasesTheFirstAccount) {
    CLogin* login = StartLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->InitLoginAPI(1), 1);
    // The first account is shut down before the second is created and initialised, so live stays 1
    // and not 2.
    EXPECT_EQ(m_account->calls,
              (std::vector<std::string>{"Shutdown", "SetEventSink", "Initialize 1,0,0"}));
    EXPECT_EQ(m_account->live, 1);
    EXPECT_EQ(LogLinesWith("release last componet").size(), 1u);
    login->Release(0);
    m_login = nullptr;
    // Releasing the core also destroys its account.
    EXPECT_EQ(m_account->live, 0) << "the account goes with the core";
}

TEST_F(LoginCoreTest, AbsentIdAsksForTheSingleSignOnAccount) {
    Write("client\\config\\commonconfig.cfg", "[other]\r\nx=1\r\n");
    CLogin* login = CreateLogin();
    ASSERT_NE(login, nullptr);
    // With no AuthAccount entry, the core asks the factory for CID_SSO_ACCOUNT. That id is not
    // served here, so InitLoginAPI returns 0, and CreationsOf still counts the refused request.
    EXPECT_EQ(login->InitLoginAPI(0), 0);
    EXPECT_EQ(CreationsOf(CID_SSO_ACCOUNT), 1u);
    EXPECT_EQ(LogLinesWith("create authAccount component false").size(), 1u);
}

TEST_F(LoginCoreTest, ForwardsEveryRequestToTheAccount) {
    CLogin* login = StartLogin();
    ASSERT_NE(login, nullptr);
    m_account->valueResult = 7;
    const AccountEntry entry = Entry(u"10001", u"player");
    const std::uint8_t digest[16] = {0xab};
    LoginProxyInfo proxy{};
    proxy.wProxy_Port = 1080;
    char16_t buffer[8] = {};
    std::int32_t need = 0;

    struct Row {
        std::string call;
        std::int32_t result;
    };
    std::vector<Row> got;
    // Only value-returning calls add a row. The void calls appear only in the account's notes.
    got.push_back({"", login->VerifyAccount(&entry, digest, 1, 0)});
    login->EnterVerify(u"abcd", 2);
    login->RenewVerifyPic();
    login->SetProxyInfo(&proxy);
    login->AnswerPasswordGuard(u"A1");
    login->CancelLoglin(u"10001");
    // A null account is not forwarded: calls holds a single CancelLoglin. It is still logged, so
    // two log lines match "cancel login uin=".
    login->CancelLoglin(nullptr);
    login->BeginAutoLogin(&entry);
    login->ResetLogin();
    got.push_back({"", login->GetPGMobileInfo(buffer, 8, buffer, 7, buffer, 6)});
    got.push_back({"", login->AnswerPasswordGuardItems(u"123", 4)});
    got.push_back({"", login->AnswerPasswordGuardList(u"456")});
    got.push_back({"", login->GetPGCoorContent(buffer, 8)});
    got.push_back({"", login->GetPGServerTime()});
    got.push_back({"", login->GetPasswordGuardItem(&need, buffer, 8)});
    got.push_back({"", login->HasSavedPassword(u"10001")});
    got.push_back({"", login->DeleteSavedAccount(u"10001")});
    got.push_back({"", login->verify_by_web_pict("tk", "rs") ? 1 : 0});

    // 171 is the first digest byte, 0xab.
    EXPECT_EQ(m_account->calls, (std::vector<std::string>{
                                    "VerifyAccount 10001,171,1,0",
                                    "EnterVerify abcd,2",
                                    "RenewVerifyPic",
                                    "SetProxyInfo 1080",
                                    "AnswerPasswordGuard A1",
                                    "CancelLoglin 10001",
                                    "BeginAutoLogin 10001",
                                    "ResetLogin",
                                    "GetPGMobileInfo 8,7,6",
                                    "AnswerPasswordGuardItems 123,4",
                                    "AnswerPasswordGuardList 456",
                                    "GetPGCoorContent 8",
                                    "GetPGServerTime",
                                    "GetPasswordGuardItem 8",
                                    "HasSavedPassword 10001",
                                    "DeleteSavedAccount 10001",
                                    "verify_by_web_pict tk,rs",
                                }));
    // Every result is the account's 7 except GetPasswordGuardItem at index 6, which the core
    // answers with 1 whatever the account returns, and verify_by_web_pict, whose true from
    // webResult becomes 1.
    const std::vector<std::int32_t> expected = {7, 7, 7, 7, 7, 7, 1, 7, 7, 1};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].result, expected[i]) << i;
    EXPECT_EQ(LogLinesWith("cancel login uin=10001").size(), 1u);
    EXPECT_EQ(LogLinesWith("cancel login uin=").size(), 2u) << "a null text is logged too";
    // Both "tk" and "rs" are two characters, giving the sizes in the log line.
    EXPECT_EQ(LogLinesWith("ticket.size = 2, rand.size: 2").size(), 1u);
}

// How a core comes to have no account component.
enum class NoAccount { kUnknownId, kCreatorGivesNothing, kNeverInitialised };

class LoginWithoutAccountTest : public LoginCoreTest,
                                public ::testing::WithParamInterface<NoAccount> {};

// Whichever way the account is missing, each forwarder answers without calling any account.
TEST_P(LoginWithoutAccountTest, ForwardersAnswerAsWithoutAnAccount) {
    CLogin* login = CreateLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login->Initialize(&m_host), 1);
    switch (GetParam()) {
        case NoAccount::kUnknownId:
            // 0x2177777 is not in the ini, so the factory has nothing to serve for it.
            UseAccount(0x2177777);
            EXPECT_EQ(login->InitLoginAPI(0), 0);
            break;
        case NoAccount::kCreatorGivesNothing:
            UseAccount(kScriptedAccountNoCreate);
            EXPECT_EQ(login->InitLoginAPI(0), 0);
            break;
        case NoAccount::kNeverInitialised:
            break;
    }
    // In all three cases the core ends with no account.
    EXPECT_EQ(login->Account(), nullptr);
    const AccountEntry entry = Entry(u"10001");
    const std::uint8_t digest[16] = {};
    char16_t buffer[8] = {u'x'};
    std::int32_t need = 5;
    EXPECT_EQ(login->VerifyAccount(&entry, digest, 0, 0), 0);
    login->EnterVerify(u"a", 0);
    login->RenewVerifyPic();
    login->SetProxyInfo(nullptr);
    login->AnswerPasswordGuard(u"a");
    login->CancelLoglin(u"10001");
    login->BeginAutoLogin(&entry);
    login->ResetLogin();
    EXPECT_EQ(login->GetPGMobileInfo(buffer, 8, buffer, 8, buffer, 8), 0);
    EXPECT_EQ(login->AnswerPasswordGuardItems(u"a", 4), 0);
    EXPECT_EQ(login->AnswerPasswordGuardList(u"a"), 0);
    EXPECT_EQ(login->GetPGCoorContent(buffer, 8), 0);
    EXPECT_EQ(login->GetPGServerTime(), 0);
    // Without an account, GetPasswordGuardItem returns 1 and leaves need at 5 and the buffer at
    // 'x', as checked below.
    EXPECT_EQ(login->GetPasswordGuardItem(&need, buffer, 8), 1);
    EXPECT_EQ(login->HasSavedPassword(u"a"), 0);
    EXPECT_EQ(login->DeleteSavedAccount(u"a"), 0);
    EXPECT_FALSE(login->verify_by_web_pict("t", "r"));
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(need, 5);
    EXPECT_TRUE(m_account->calls.empty());
    // The record is still copied: it is the status text of a later result.
    EXPECT_EQ(std::u16string(login->StatusText()), u"10001");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginWithoutAccountTest,
                         ::testing::Values(NoAccount::kUnknownId, NoAccount::kCreatorGivesNothing,
                                           NoAccount::kNeverInitialised));

// The reports of a sequence of results, with the status text they carry.
struct ReportCase {
    const char* name;
    std::u16string account;
    std::u16string displayName;
    // Each result is either a success or a failure with its text, delivered in order through the
    // account's sink.
    std::vector<std::pair<bool, std::u16string>> results;  // success?, failure text
    std::vector<std::string> reports;
};

class LoginReportTest : public LoginCoreTest, public ::testing::WithParamInterface<ReportCase> {};

// The virtual clock is advanced 1500 ms between VerifyAccount and the results, so each success
// report carries 1500.
TEST_P(LoginReportTest, ReportsCarryTheStatusText) {
    const ReportCase& c = GetParam();
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    CLogin* login = StartLogin();
    ASSERT_NE(login, nullptr);
    const AccountEntry entry = Entry(c.account, c.displayName);
    const std::uint8_t digest[16] = {};
    login->VerifyAccount(&entry, digest, 0, 0);
    clock.Advance(1500);
    LoginInfo info{};
    info.uin = 10001;
    LoginExtraInfo extra{};
    LoginSigInfo sig{};
    // Results reach the core only through the sink the account was given, as a real account would
    // deliver them.
    for (const auto& [success, text] : c.results) {
        if (success) {
            m_account->sink->OnLoginSuccess(&info, &extra, &sig);
        } else {
            m_account->sink->OnLoginFail(text.c_str());
        }
    }
    std::vector<std::string> expected;
    for (const std::string& r : c.reports) expected.push_back(r);
    EXPECT_EQ(m_reports.reports, expected);
}

// 500 units is longer than the account field, so Entry lets it run into displayName.
const std::u16string kLong(500, u'9');

// Each status text is the account, ';', then a suffix per result, and later results append to
// earlier ones. In the long case the 16-unit failure text does not fit and is left out whole,
// while ";签名成功" still fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginReportTest,
    ::testing::Values(
        ReportCase{"Success", u"10001", u"", {{true, u""}},
                   {"value 2,1500,4", "value 3,1,4", "string 2,10001;签名成功,4"}},
        ReportCase{"Failure", u"10001", u"", {{false, u"密码错误"}},
                   {"value 3,2,4", "string 2,10001;签名失败:密码错误,4"}},
        ReportCase{"FailureThenSuccessCarriesBoth", u"10001", u"", {{false, u"x"}, {true, u""}},
                   {"value 3,2,4", "string 2,10001;签名失败:x,4", "value 2,1500,4", "value 3,1,4",
                    "string 2,10001;签名失败:x;签名成功,4"}},
        // 500 + 7 characters fit the 520 of the text; the failure text then does not and is
        // left out whole, and the success suffix still fits.
        ReportCase{"SuffixThatDoesNotFitIsLeftOut", kLong, u"", {{false, u"0123456789abcdef"}, {true, u""}},
                   {"value 3,2,4", "string 2," + Utf8(kLong) + ";签名失败:,4", "value 2,1500,4",
                    "value 3,1,4", "string 2," + Utf8(kLong) + ";签名失败:;签名成功,4"}},
        ReportCase{"EmptyFailureText", u"7", u"", {{false, u""}},
                   {"value 3,2,4", "string 2,7;签名失败:,4"}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// With no terminator in either field, the status text stops at 519 units, one short of the 520 the
// text holds.
TEST_F(LoginCoreTest, UnterminatedRecordCannotRunTheStatusTextPastItsEnd) {
    CLogin* login = StartLogin();
    ASSERT_NE(login, nullptr);
    AccountEntry entry;
    // Every unit of both fields is filled, so the record contains no terminator anywhere.
    for (char16_t& ch : entry.account) ch = u'1';
    for (char16_t& ch : entry.displayName) ch = u'2';
    login->BeginAutoLogin(&entry);
    m_account->sink->OnLoginFail(u"x");
    ASSERT_EQ(m_reports.reports.size(), 2u);
    EXPECT_EQ(std::u16string(login->StatusText()).size(), 519u);
}

TEST_F(LoginCoreTest, ResultsGoToTheWindowUnchanged) {
    CLogin* login = StartLogin();
    ASSERT_NE(login, nullptr);
    // The account's copy of the sink is the core, so calling it acts as an account reporting
    // results.
    IAccountEventSink* sink = m_account->sink;
    ASSERT_NE(sink, nullptr);
    LoginInfo info{};
    info.uin = 42;
    const std::int32_t methods[] = {3, 4};
    const AccountEntry saved[2] = {Entry(u"1"), Entry(u"2")};
    const std::uint8_t picture[5] = {};
    EXPECT_EQ(sink->GetVersion(), 1);
    sink->OnLoginSuccess(&info, nullptr, nullptr);
    sink->OnLoginFail(u"bad");
    sink->OnVerifyPicture(u"p.bmp");
    sink->OnMatrixPicture(picture, 5);
    sink->OnPasswordGuardMethods(2, methods, 1);
    sink->OnPasswordGuardFail(u"no");
    sink->OnSavedAccounts(2, saved);
    sink->OnNewPicVerify(u"http://x");
    EXPECT_EQ(m_window.calls,
              (std::vector<std::string>{"success 42", "fail bad", "picture p.bmp", "matrix 5",
                                        "methods 2,3,1", "guardfail no", "saved 2", "web http://x"}));
    // Without a window sink results are still reported, then dropped.
    login->SetEventSink(nullptr);
    m_reports.reports.clear();
    // Once the window sink is cleared, a failure still makes its two reports, while the window
    // keeps the 8 calls it had.
    sink->OnLoginFail(u"bad");
    EXPECT_EQ(m_reports.reports.size(), 2u);
    EXPECT_EQ(m_window.calls.size(), 8u);
}

TEST_F(LoginCoreTest, ReportElapsedAcrossTheTickWrap) {
    // The mark is 999 ms before the 32-bit tick wraps. After 5400 ms the tick reads 4400, and the
    // unsigned difference from the mark is still 5400, reported as 5: whole seconds, rounded down.
    plat::VirtualClock clock(0xFFFFFFFFull - 999);  // 1 s before the 32-bit tick wraps
    plat::ScopedClock use(&clock);
    CLogin* login = StartLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->MarkTime(), 0xFFFFFFFFu - 999);
    clock.Advance(5'400);
    login->ReportElapsed();
    // Report passes its id and value straight through, producing "value 8,3,4".
    login->Report(8, 3);
    EXPECT_EQ(m_reports.reports, (std::vector<std::string>{"value 7,5,4", "value 8,3,4"}));
    // ReportElapsed clears the mark.
    EXPECT_EQ(login->MarkTick(), 0u);
    // Without a sink the mark is still cleared.
    m_host.sink = nullptr;
    // A second core whose host has no sink: ReportElapsed has nowhere to report but still resets
    // the mark to 0.
    CLogin* other = static_cast<CLogin*>(static_cast<ILogin*>(CreateComponent(CID_LOGIN, 0)));
    ASSERT_NE(other, nullptr);
    other->Initialize(&m_host);
    other->MarkTime();
    other->ReportElapsed();
    EXPECT_EQ(other->MarkTick(), 0u);
    other->Release(0);
}

// Release reports the time since the mark only while the flow shows the login step.
struct ElapsedCase {
    const char* name;
    bool hasFlow;
    std::int32_t state;
    bool marked;
    std::vector<std::string> reports;
};

class LoginReleaseTest : public LoginCoreTest, public ::testing::WithParamInterface<ElapsedCase> {};

// Release reports the elapsed time only when the host has a flow, its state is 2 and a mark was
// set. 62999 ms is reported as 62.
TEST_P(LoginReleaseTest, ReleaseReportsElapsedOnlyInTheLoginStep) {
    const ElapsedCase& c = GetParam();
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    m_flow.state = c.state;
    m_host.flow = c.hasFlow ? &m_flow : nullptr;
    CLogin* login = StartLogin();
    ASSERT_NE(login, nullptr);
    if (c.marked) login->MarkTime();
    clock.Advance(62'999);
    login->Release(0);
    m_login = nullptr;
    EXPECT_EQ(m_reports.reports, c.reports);
    // Release also shuts the account down; that is the only call the account sees after
    // StartLogin.
    EXPECT_EQ(m_account->calls, std::vector<std::string>{"Shutdown"});
}

// Each case changes exactly one of the three conditions away from LoginStep, and each of those
// cases reports nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginReleaseTest,
    ::testing::Values(ElapsedCase{"LoginStep", true, 2, true, {"value 7,62,4"}},
                      ElapsedCase{"OtherStep", true, 4, true, {}},
                      ElapsedCase{"NotMarked", true, 2, false, {}},
                      ElapsedCase{"NoFlow", false, 2, true, {}}),
    [](const ::testing::TestParamInfo<ElapsedCase>& info) { return std::string(info.param.name); });

}  // namespace

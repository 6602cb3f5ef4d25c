// The login core: account creation, forwarding both ways, and the login reports.

#include "login/login_core.h"

#include <cstring>

#include "app/flow.h"
#include "framework/config_access.h"
#include "plat/clock.h"

namespace {

// Appended to the status text by OnLoginSuccess, so the string it reports is the copied account
// record's text followed by this suffix.
constexpr char16_t kSuccessSuffix[] = u";签名成功";
// Appended by OnLoginFail and then followed by the failure text when there is one, so the colon
// separates the suffix from that text.
constexpr char16_t kFailureSuffix[] = u";签名失败:";
// The flow state of the login step.
constexpr std::int32_t kFlowStateLogin = 2;

}  // namespace

CLogin::CLogin() = default;

// The destructor runs the same teardown as an explicit Uninitialize. After a first call, host and
// sink are already cleared, so this second run releases nothing and sends no report.
CLogin::~CLogin() { CLogin::Uninitialize(); }

// Keeps the host and its report sink for every later report and sends one init report. With a null
// host nothing is stored and nothing is reported. A null sink only silences the reports.
std::int32_t CLogin::Initialize(IApplication* host) {
    VABEL_GUARDED_CALL(1);
    if (host == nullptr) return 1;
    m_pHost = host;
    m_pReportSink = host->GetReportSink();
    if (m_pReportSink != nullptr) {
        m_pReportSink->ReportValue(kLoginReportInit, kLoginReportInitValue, kLoginReportChannel);
    }
    return 1;
}

// Every account result forwarded by the On methods goes to this sink; a null sink makes them do
// nothing beyond their own reports.
void CLogin::SetEventSink(ILoginEventSink* sink) {
    VABEL_GUARDED_CALL();
    m_pLoginSink = sink;
}

// Creates the account component whose id is read from the common config (AuthAccount, ID), falling
// back to the default id, then makes this object its event sink and initialises it with the given
// parameter. Returns 0 when creation fails, otherwise the component's own Initialize result.
std::int32_t CLogin::InitLoginAPI(std::int32_t parameter) {
    VABEL_GUARDED_CALL(0);
    LogInfo(u"[Login][CLogin::InitLoginAPI]_InitLoginAPI");
    m_nApiParameter = parameter;
    CCommonConfigRef config;
    const ComponentId id = GetCommonConfigInt(u"AuthAccount", u"ID", kDefaultAccountComponent);
    LogInfo(u"[CLogin::InitLoginAPI] AuthAccount componoentID is %d;", id);
    // Releasing first means only one account component is held at a time when InitLoginAPI is
    // called again.
    if (m_pAccount != nullptr) {
        LogInfo(u"[CLogin::InitLoginAPI]before creating authAccount component release last "
                u"componet");
        ReleaseAccount();
    }
    IAccount* account = nullptr;
    // Both a zero return and a null component count as failure. m_pAccount then stays null, so the
    // forwarding methods below fall back to their defaults.
    if (CreateChildComponentById<IAccount>(&account, id, nullptr) == 0 || account == nullptr) {
        LogError(u"[CLogin::InitLoginAPI] create authAccount component false");
        return 0;
    }
    m_pAccount = account;
    LogInfo(u"[CLogin::InitLoginAPI] create authAccount component success;");
    // The sink is set before Initialize, so any result the component raises from then on comes
    // back through this object's On methods.
    m_pAccount->SetEventSink(static_cast<IAccountEventSink*>(this));
    const std::int32_t result = m_pAccount->Initialize(parameter, 0, 0);
    LogInfo(u"[CLogin::InitLoginAPI] m_pAuthAccount initialize = %d", result);
    return result;
}

// Starts the login timer that OnLoginSuccess reports and copies the record into the status text
// before forwarding. Both happen even without a component, in which case 0 is returned.
std::int32_t CLogin::VerifyAccount(const AccountEntry* account, const std::uint8_t* passwordDigest,
                                   std::int32_t rememberPassword, std::int32_t useSavedPassword) {
    VABEL_GUARDED_CALL(0);
    m_nLoginStartTick = plat::GetTickCount();
    CopyAccount(account);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->VerifyAccount(reinterpret_cast<const char16_t*>(account), passwordDigest,
                                     rememberPassword, useSavedPassword);
}

// This and the following forwarding methods call the account component only when one exists; most
// value-returning ones give 0 without it.
void CLogin::EnterVerify(const char16_t* code, std::int32_t flag) {
    VABEL_GUARDED_CALL();
    if (m_pAccount != nullptr) m_pAccount->EnterVerify(code, flag);
}

void CLogin::RenewVerifyPic() {
    VABEL_GUARDED_CALL();
    if (m_pAccount != nullptr) m_pAccount->RenewVerifyPic();
}

void CLogin::SetProxyInfo(const LoginProxyInfo* proxy) {
    VABEL_GUARDED_CALL();
    if (m_pAccount != nullptr) m_pAccount->SetProxyInfo(proxy);
}

void CLogin::AnswerPasswordGuard(const char16_t* answer) {
    VABEL_GUARDED_CALL();
    if (m_pAccount != nullptr) m_pAccount->AnswerPasswordGuard(answer);
}

// A null account is logged as an empty string and is not forwarded.
void CLogin::CancelLoglin(const char16_t* account) {
    VABEL_GUARDED_CALL();
    LogInfo(u"[Login][CLogin::CancelLoglin]_CancelLoglin cancel login uin=%s",
            account != nullptr ? account : u"");
    if (m_pAccount != nullptr && account != nullptr) m_pAccount->CancelLoglin(account);
}

// Copies the record like VerifyAccount but does not restart the login timer, so a success after an
// auto login reports the duration counted from the last VerifyAccount.
void CLogin::BeginAutoLogin(const AccountEntry* account) {
    VABEL_GUARDED_CALL();
    CopyAccount(account);
    if (m_pAccount != nullptr) m_pAccount->BeginAutoLogin(account);
}

void CLogin::ResetLogin() {
    VABEL_GUARDED_CALL();
    if (m_pAccount != nullptr) m_pAccount->ResetLogin();
}

std::int32_t CLogin::GetPGMobileInfo(char16_t* text1, std::int32_t count1, char16_t* text2,
                                     std::int32_t count2, char16_t* text3, std::int32_t count3) {
    VABEL_GUARDED_CALL(0);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->GetPGMobileInfo(text1, count1, text2, count2, text3, count3);
}

std::int32_t CLogin::AnswerPasswordGuardItems(const char16_t* answer, std::int32_t method) {
    VABEL_GUARDED_CALL(0);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->AnswerPasswordGuardItems(answer, method);
}

std::int32_t CLogin::AnswerPasswordGuardList(const char16_t* answer) {
    VABEL_GUARDED_CALL(0);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->AnswerPasswordGuardList(answer);
}

std::int32_t CLogin::GetPGCoorContent(char16_t* buffer, std::int32_t count) {
    VABEL_GUARDED_CALL(0);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->GetPGCoorContent(buffer, count);
}

std::int32_t CLogin::GetPGServerTime() {
    VABEL_GUARDED_CALL(0);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->GetPGServerTime();
}

// Unlike its neighbours, returns 1 whether or not a component exists, and the component's own
// result is dropped.
std::int32_t CLogin::GetPasswordGuardItem(std::int32_t* needInput, char16_t* text,
                                          std::int32_t count) {
    VABEL_GUARDED_CALL(1);
    if (m_pAccount != nullptr) m_pAccount->GetPasswordGuardItem(needInput, text, count);
    return 1;
}

std::int32_t CLogin::HasSavedPassword(const char16_t* account) {
    VABEL_GUARDED_CALL(0);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->HasSavedPassword(account);
}

std::int32_t CLogin::DeleteSavedAccount(const char16_t* account) {
    VABEL_GUARDED_CALL(0);
    if (m_pAccount == nullptr) return 0;
    return m_pAccount->DeleteSavedAccount(account);
}

// Starts the interval that ReportElapsed and Uninitialize report; a mark of 0 means no interval is
// open.
std::uint32_t CLogin::MarkTime() {
    VABEL_GUARDED_CALL(0);
    m_nMarkTick = plat::GetTickCount();
    return m_nMarkTick;
}

void CLogin::ReportElapsed() {
    VABEL_GUARDED_CALL();
    if (m_pReportSink != nullptr) {
        // The unsigned subtraction stays right across a tick-counter wrap: a mark of 4294967000
        // and a tick of 704 give 1000 ms, reported as 1 second. Division truncates, so 2999 ms
        // reports 2.
        const std::uint32_t seconds = (plat::GetTickCount() - m_nMarkTick) / 1000;
        m_pReportSink->ReportValue(kLoginReportElapsed, static_cast<std::int32_t>(seconds),
                                   kLoginReportChannel);
    }
    // Cleared even without a sink, so Uninitialize will not report the same interval again.
    m_nMarkTick = 0;
}

void CLogin::Report(std::int32_t id, std::int32_t value) {
    VABEL_GUARDED_CALL();
    if (m_pReportSink != nullptr) m_pReportSink->ReportValue(id, value, kLoginReportChannel);
}

bool CLogin::verify_by_web_pict(const std::string& ticket, const std::string& randstr) {
    VABEL_GUARDED_CALL(false);
    LogInfo(u"[CLogin][new_pic]verify_by_web_pict, ticket.size = %d, rand.size: %d",
            static_cast<int>(ticket.size()), static_cast<int>(randstr.size()));
    if (m_pAccount == nullptr) return false;
    return m_pAccount->verify_by_web_pict(ticket, randstr);
}

// Releases the account component, then reports the open interval only when the flow module is at
// the login step and MarkTime started an interval that ReportElapsed has not closed. Host and sink
// are cleared before the checks. Returns 0 on every path.
std::int32_t CLogin::Uninitialize() {
    ReleaseAccount();
    // Reported once: the destructor runs this hook again.
    IApplication* host = m_pHost;
    IReportSink* sink = m_pReportSink;
    m_pHost = nullptr;
    m_pReportSink = nullptr;
    if (host == nullptr || sink == nullptr) return 0;
    IModule* module = nullptr;
    if (host->GetModule(kModuleTypeFlow, &module) == 0 || module == nullptr) return 0;
    // The flow state is read through the module the host returns for the flow type; the mark check
    // skips the report when no interval is open.
    if (static_cast<IFlow*>(module)->GetState() == kFlowStateLogin && m_nMarkTick != 0) {
        const std::uint32_t seconds = (plat::GetTickCount() - m_nMarkTick) / 1000;
        sink->ReportValue(kLoginReportElapsed, static_cast<std::int32_t>(seconds),
                          kLoginReportChannel);
    }
    return 0;
}

// ---- results from the account ---------------------------------------------------------------

void CLogin::OnLoginSuccess(LoginInfo* info, LoginExtraInfo* extra, LoginSigInfo* sig) {
    VABEL_GUARDED_CALL();
    // The tick is taken first, so the reported duration runs from VerifyAccount to the arrival of
    // this result.
    const std::uint32_t now = plat::GetTickCount();
    AppendStatus(kSuccessSuffix);
    if (m_pReportSink != nullptr) {
        // Three reports go out in order: the milliseconds since VerifyAccount, outcome 1, and the
        // status text with its suffix under the same duration id.
        m_pReportSink->ReportValue(kLoginReportDuration,
                                   static_cast<std::int32_t>(now - m_nLoginStartTick),
                                   kLoginReportChannel);
        m_pReportSink->ReportValue(kLoginReportOutcome, 1, kLoginReportChannel);
        m_pReportSink->ReportString(kLoginReportDuration, StatusText(), kLoginReportChannel);
    }
    // The login sink hears of the result only after the reports have gone out.
    if (m_pLoginSink != nullptr) m_pLoginSink->OnLoginSuccess(info, extra, sig);
}

void CLogin::OnLoginFail(const char16_t* text) {
    VABEL_GUARDED_CALL();
    // The failure text is added to the status text after the suffix, within kLoginStatusTextCount
    // units, while the sink still receives the text as given.
    AppendStatus(kFailureSuffix);
    if (text != nullptr) AppendStatus(text);
    if (m_pReportSink != nullptr) {
        // Outcome 2 marks a failure; unlike success, no duration is reported.
        m_pReportSink->ReportValue(kLoginReportOutcome, 2, kLoginReportChannel);
        m_pReportSink->ReportString(kLoginReportDuration, StatusText(), kLoginReportChannel);
    }
    if (m_pLoginSink != nullptr) m_pLoginSink->OnLoginFail(text);
}

// This and the remaining On methods only forward to the login sink and do nothing without one.
void CLogin::OnVerifyPicture(const char16_t* picturePath) {
    VABEL_GUARDED_CALL();
    if (m_pLoginSink != nullptr) m_pLoginSink->OnVerifyPicture(picturePath);
}

void CLogin::OnMatrixPicture(const std::uint8_t* picture, std::int32_t size) {
    VABEL_GUARDED_CALL();
    if (m_pLoginSink != nullptr) m_pLoginSink->OnMatrixPicture(picture, size);
}

void CLogin::OnPasswordGuardMethods(std::int32_t count, const std::int32_t* methods,
                                    std::int32_t defaultIndex) {
    VABEL_GUARDED_CALL();
    if (m_pLoginSink != nullptr) m_pLoginSink->OnPasswordGuardMethods(count, methods, defaultIndex);
}

void CLogin::OnPasswordGuardFail(const char16_t* reason) {
    VABEL_GUARDED_CALL();
    if (m_pLoginSink != nullptr) m_pLoginSink->OnPasswordGuardFail(reason);
}

void CLogin::OnSavedAccounts(std::int32_t count, const AccountEntry* accounts) {
    VABEL_GUARDED_CALL();
    if (m_pLoginSink != nullptr) m_pLoginSink->OnSavedAccounts(count, accounts);
}

void CLogin::OnNewPicVerify(const char16_t* url) {
    VABEL_GUARDED_CALL();
    if (m_pLoginSink != nullptr) m_pLoginSink->OnNewPicVerify(url);
}

// ---- helpers ------------------------------------------------------------------------------

void CLogin::CopyAccount(const AccountEntry* account) {
    if (account == nullptr) return;
    // Copies the whole fixed-size record. A null record returns before this, leaving the previous
    // copy, and so its status text, in place.
    std::memcpy(&m_account, account, sizeof m_account);
    // The copy is also the status text: a record whose texts fill it without a terminator
    // must not let the suffixes read past it.
    StatusBuffer()[kLoginStatusTextCount - 1] = u'\0';
}

void CLogin::AppendStatus(const char16_t* suffix) {
    // Suffixes accumulate on whatever the buffer holds, so without a fresh CopyAccount between
    // results a later suffix is appended after the earlier one.
    StringCat(StatusBuffer(), kLoginStatusTextCount, suffix);
}

void CLogin::ReleaseAccount() {
    if (m_pAccount == nullptr) return;
    // The pointer is nulled after the release call, so the forwarding methods see no component
    // whatever the release leaves in it.
    ReleaseChildComponent(&m_pAccount);
    m_pAccount = nullptr;
}

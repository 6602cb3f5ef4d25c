// CLogin, component 0x560 (module type 4): the login core. The login window reaches the
// sign-in only through it.
//
// InitLoginAPI creates the account component named by "AuthAccount" / "ID" of the common
// configuration (default the single sign-on account 0x2000017) as a child of the holder,
// hands it the core's IAccountEventSink and initialises it. From then on the core forwards
// the window's requests to the account unchanged and the account's results to the window's
// ILoginEventSink unchanged; on the way it reports to the host's IReportSink on channel 4.
//
// Status text: the copy of the last AccountEntry given to VerifyAccount or BeginAutoLogin is
// also the report text, one UTF-16 string of 520 characters; a result appends its suffix
// only when it fits whole, and suffixes pile up until the next copy.
//
// Without an account component the value-returning forwarders give 0 (GetPasswordGuardItem
// 1, verify_by_web_pict false) and the others do nothing. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "account/account_contract.h"
#include "app/application.h"
#include "app/module_impl.h"
#include "framework/event_source.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"

// Capacity of the status text held in the account copy.
inline constexpr int kLoginStatusTextCount = sizeof(AccountEntry) / sizeof(char16_t);
// "AuthAccount" / "ID" when absent: the single sign-on account.
inline constexpr ComponentId kDefaultAccountComponent = CID_SSO_ACCOUNT;

class CLogin final : public TEventSource<ILogin, ILoginEventSink, CID_LOGIN, TModuleImpl>,
                     public IAccountEventSink,
                     public TPathHelper,
                     public TStringHelper,
                     public TLogHelper {
public:
    CLogin();
    ~CLogin() override;

    // ---- IModule ---------------------------------------------------------------------------
    std::int32_t GetModuleType() override { return kModuleTypeLogin; }
    std::int32_t Initialize(IApplication* host) override;
    std::int32_t OnCommand(const void*, std::uint32_t) override { return 1; }
    void Stop() override {}

    // ---- ILogin ----------------------------------------------------------------------------
    void Reserved16() override {}
    void SetEventSink(ILoginEventSink* sink) override;
    std::int32_t InitLoginAPI(std::int32_t parameter) override;
    std::int32_t VerifyAccount(const AccountEntry* account, const std::uint8_t* passwordDigest,
                               std::int32_t rememberPassword,
                               std::int32_t useSavedPassword) override;
    void EnterVerify(const char16_t* code, std::int32_t flag) override;
    void RenewVerifyPic() override;
    void SetProxyInfo(const LoginProxyInfo* proxy) override;
    void AnswerPasswordGuard(const char16_t* answer) override;
    void CancelLoglin(const char16_t* account) override;
    void BeginAutoLogin(const AccountEntry* account) override;
    void ResetLogin() override;
    std::int32_t GetPGMobileInfo(char16_t* text1, std::int32_t count1, char16_t* text2,
                                 std::int32_t count2, char16_t* text3,
                                 std::int32_t count3) override;
    std::int32_t AnswerPasswordGuardItems(const char16_t* answer, std::int32_t method) override;
    std::int32_t AnswerPasswordGuardList(const char16_t* answer) override;
    std::int32_t GetPGCoorContent(char16_t* buffer, std::int32_t count) override;
    std::int32_t GetPGServerTime() override;
    std::int32_t GetPasswordGuardItem(std::int32_t* needInput, char16_t* text,
                                      std::int32_t count) override;
    std::int32_t HasSavedPassword(const char16_t* account) override;
    std::int32_t DeleteSavedAccount(const char16_t* account) override;
    std::uint32_t MarkTime() override;
    void ReportElapsed() override;
    void Report(std::int32_t id, std::int32_t value) override;
    bool verify_by_web_pict(const std::string& ticket, const std::string& randstr) override;

    // Release hook: gives the account component back, and reports the time since the mark
    // while the flow still shows the login step.
    std::int32_t Uninitialize() override;

    // ---- IAccountEventSink -----------------------------------------------------------------
    std::int32_t GetVersion() override { return 1; }
    void OnLoginSuccess(LoginInfo* info, LoginExtraInfo* extra, LoginSigInfo* sig) override;
    void OnLoginFail(const char16_t* text) override;
    void OnVerifyPicture(const char16_t* picturePath) override;
    void OnMatrixPicture(const std::uint8_t* picture, std::int32_t size) override;
    void OnPasswordGuardMethods(std::int32_t count, const std::int32_t* methods,
                                std::int32_t defaultIndex) override;
    void OnPasswordGuardFail(const char16_t* reason) override;
    void OnSavedAccounts(std::int32_t count, const AccountEntry* accounts) override;
    void OnNewPicVerify(const char16_t* url) override;

    // For tests: the status text, the account component and the ticks.
    const char16_t* StatusText() const { return reinterpret_cast<const char16_t*>(&m_account); }
    IAccount* Account() const { return m_pAccount; }
    std::uint32_t MarkTick() const { return m_nMarkTick; }

private:
    void CopyAccount(const AccountEntry* account);
    void AppendStatus(const char16_t* suffix);
    char16_t* StatusBuffer() { return reinterpret_cast<char16_t*>(&m_account); }
    void ReleaseAccount();

    IAccount* m_pAccount = nullptr;
    IReportSink* m_pReportSink = nullptr;
    std::uint32_t m_nMarkTick = 0;
    ILoginEventSink* m_pLoginSink = nullptr;
    IApplication* m_pHost = nullptr;
    std::int32_t m_nApiParameter = 0;
    std::uint32_t m_nLoginStartTick = 0;
    AccountEntry m_account{};
};

// CSSOAount: the SSO account (CID_SSO_ACCOUNT), which signs the player in through the
// single-sign-on platform "SSOPlatform.dll" (account/sso_platform.h). The login core drives
// it through IAccount (account_contract.h).
//
// Binding: the platform object comes from the module beside the executable (the loader
// below); the account registers a hidden message window (component 33) with it. The
// platform's answers arrive later as WM_COPYDATA on that window, on the UI thread; message
// 3004 makes it read the platform's accounts again.
//
// Files, relative to the host executable's directory:
//   "config\Service.ini"        [TestServer] ip, port, type: a test server for the platform;
//   "config\test.ini"           [KXAccount] minuin, maxuin: account numbers signed in locally
//                               with a test signature (only with 1 <= minuin <= maxuin, never
//                               account 0), and key: the 16-character test key;
//   "config\vsigapi_config.ini" the signature library's configuration for those logins.
// Settings of the common configuration: [Service] id (hexadecimal text), [Cross] id.
//
// Verify pictures are written under fresh names into the private runtime folder; the path
// handed to the sink names a file written whole.
#pragma once

#include <cstdint>
#include <string>

#include "account/account_impl.h"
#include "account/sso_platform.h"
#include "app/message_window.h"
#include "framework/config_access.h"
#include "framework/vabel_ptr.h"
#include "plat/com.h"
#include "plat/message.h"

namespace account {

// The platform object of the module at `path` (absolute, Windows form): takes the loaded
// module or loads it (never unloaded), asks its DllGetClassObject for the class factory of
// kClsidSSOPlatform and the factory for ISSOPlatform. S_OK with *out, or the failing step's
// result (HRESULT_MOD_NOT_FOUND, HRESULT_PROC_NOT_FOUND, CLASS_E_CLASSNOTAVAILABLE,
// E_NOINTERFACE, ...) with *out null.
plat::HRESULT LoadSSOPlatform(const char16_t* path, ISSOPlatform** out);

inline constexpr std::uint32_t kCrossServiceDefault = 2102017;
inline constexpr std::uint32_t kSSOTicketPriorityDefault = 1000;
// The test key when "config\test.ini" gives none.
inline constexpr char kSSODefaultTestKey[17] = "KdrmTestKey#2009";
// What the player is told when a sign-in ends without a usable answer of the platform.
inline constexpr char16_t kSSOSignInFailedText[] = u"登录失败，请稍后重试";

class CSSOAount final : public TAccountImpl<CID_SSO_ACCOUNT>, public IWindowMessageSink {
public:
    CSSOAount();
    ~CSSOAount() override;

    std::int32_t Initialize(std::int32_t autoLoginReady, std::int32_t reserved1,
                            std::int32_t reserved2) override;
    void SetEventSink(IAccountEventSink* sink) override { m_pEventSink = sink; }
    std::int32_t VerifyAccount(const char16_t* account, const std::uint8_t* passwordDigest,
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
    bool verify_by_web_pict(const std::string& ticket, const std::string& randstr) override;
    // Slot 27, run by Release.
    std::int32_t Uninitialize() override;

    // IWindowMessageSink.
    std::int32_t GetVersion() override { return 1; }
    std::int32_t OnWindowMessage(plat::HWND window, std::uint32_t message, plat::WPARAM wparam,
                                 plat::LPARAM lparam, std::int32_t extra) override;

    // For tests.
    plat::HWND Window() const { return m_hWnd; }
    std::int32_t RequestState() const { return m_nRequestState; }
    std::uint32_t ServiceId() const { return m_dwServiceID; }

private:
    struct GuardContent {
        std::string bytes;  // the content, without the terminator the design adds
        bool held = false;
    };

    std::int32_t InitLoginAPI();
    std::int32_t RegisterApp();
    void RefreshApp();
    std::uint32_t ReadServiceId();
    std::int32_t RequestServiceTicket(std::uint8_t credentialType, ISSOBuffer* credential,
                                      const char16_t* account, std::int32_t remember);
    // Ends the pending request of `account` at the platform (a cancel, or a new request).
    void EndPendingRequest(const char16_t* account);
    bool PutProxyData(ISSOData* request);
    bool SetSpecifyServer(ISSOData* specify);
    void ReportLocalFailure();

    void OnCopyDataEvent(const plat::COPYDATASTRUCT* data);
    std::int32_t GetSTResult(ISSOData* result, std::uint32_t service);
    bool ParseServiceTicket(ISSOData* service);
    std::int32_t ParseWebSignature(ISSOData* service);
    std::int32_t GetCrossST(std::uint8_t credentialType, std::uint32_t crossId);
    std::int32_t TryNewPic(ISSOData* record);
    std::int32_t GetVirifyPic(ISSOData* record);
    void GetMatrixPic(ISSOData* record);
    bool InTestRange(std::uint32_t uin);
    std::int32_t TestLogin(std::uint32_t uin);
    void FailSignIn(const char* why);

    void ReadPGItems(ISSOData* record);
    void GetEMBKPic();
    std::int32_t SendGuardAnswer(const char16_t* answer, std::int32_t method);

    void ReloadAccounts();
    std::int32_t LoadPVAList();
    std::int32_t SaveAccount();
    void WriteRememberedList();

    plat::ComPtr<ISSOPlatform> m_pSSOPlatform;
    plat::ComPtr<ISSOArray> m_pAccountList;  // the service's remembered accounts
    std::uint32_t m_hAppHandle = 0;
    std::u16string m_strAccessKey;
    std::uint32_t m_dwAccountUin = 0;
    std::int32_t m_nPicToggle = 1;
    std::int32_t m_bProxySet = 0;
    std::int32_t m_bGuardRetry = 0;
    LoginProxyInfo m_proxy{};
    IAccountEventSink* m_pEventSink = nullptr;
    std::uint8_t m_testKey[16] = {};
    std::string m_coorSig;  // the matrix card's signature; m_wCoorSigLen is its size
    GuardContent m_guard[7];  // items 1, 2, 3, 4 and 6
    std::uint8_t m_item6ExtraLength = 0;
    std::size_t m_item6ExtraOffset = 0;
    std::int32_t m_bItem6InUse = 0;
    TVabelPtr<IMessageWindow> m_spMessageWindow;
    std::uint32_t m_dwItem4Tick = 0;
    LoginInfo m_loginInfo{};
    plat::HWND m_hWnd = 0;
    std::int32_t m_bCrossWanted = 1;
    std::int32_t m_nRequestState = 0;
    std::uint32_t m_dwServiceID = 0;
    std::uint32_t m_dwTicketPriority = kSSOTicketPriorityDefault;
    plat::ComPtr<ISSOApp> m_pApp;
    plat::ComPtr<ISSOData> m_pLastResult;
    plat::ComPtr<ISSOBuffer> m_pCredential;
    std::int32_t m_bRememberPassword = 0;
    std::uint8_t m_credentialType = 0;
    std::int32_t m_bAutoLoginReady = 0;

    bool m_platformReady = false;  // ISSOPlatform::Initialize succeeded
    bool m_bound = false;          // platform, window and registration all in place
    std::u16string m_pendingAccount;  // the account text of the pending request
    std::u16string m_lastPicture;     // the last verify picture written
    CCommonConfigRef m_config;
};

}  // namespace account

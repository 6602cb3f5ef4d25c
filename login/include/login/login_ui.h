// CLoginUI, component 0x2000007: the login window of flow state 2. It draws the login panel
// ("ui\layout\Container_Login.tpf") into "A_Container" of the main layout, checks the typed
// account and password, turns the password into a 16-byte digest and asks the login core
// (ILogin, module type 4) to sign in. The core's results come back on its ILoginEventSink;
// a success stores the login records in the application, reports (8, 5) and moves the flow
// forward, a failure shows the reason in a box and lets the player try again.
//
// The password never outlives the request: the wide copy, its ANSI copy and the digest are
// wiped once the request has left, and the password edit is emptied.
//
// Other modules call the interfaces below by position: their order is part of the binary
// contract. UI thread only; every handler runs under the call guard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "account/account_contract.h"
#include "app/flow.h"
#include "app/main_frame.h"
#include "app/ui_component.h"
#include "app/ui_window.h"
#include "framework/event_source.h"
#include "framework/file_hash.h"
#include "framework/sink.h"
#include "framework/settings_store.h"
#include "framework/timer_service.h"
#include "framework/vabel_ptr.h"
#include "framework/web_browser.h"
#include "login/login_dialogs.h"
#include "login/login_pages.h"
#include "login/login_ui_sinks.h"
#include "login/mibao_dlg.h"
#include "app/game_setting.h"

// The login window's own operations after those of every step window.
struct ILoginUI : IUIComponent {
    // 13: ends the verify-code dialog: 0 sends the typed code, 1 gives the attempt up.
    virtual void EnterVerifyCode(std::int32_t cancel) = 0;
    // 14: checks the input and sends a sign-in request; 1 (also when nothing was sent).
    virtual std::int32_t VerifyAccount() = 0;

protected:
    ~ILoginUI() = default;
};

inline constexpr int kLoginUISlotEnterVerifyCode = 13;
inline constexpr int kLoginUISlotVerifyAccount = 14;

// Listeners advised on the window's event source. A notification with an `allow` finds it
// set to 1; a listener that sets it to 0 suppresses the window's step that follows.
struct ILoginUIListener : ISink {
    virtual void OnBeforeControlEvent(std::int32_t* allow, IUIWindow* window,
                                      std::int32_t eventType, std::int32_t controlId) = 0;  // 1
    virtual void OnAfterControlEvent(IUIWindow* window, std::int32_t eventType,
                                     std::int32_t controlId) = 0;  // 2
    virtual void OnBeforeVerifyPicture(std::int32_t* allow, IUIWindow* window,
                                       const char16_t* picturePath) = 0;  // 3
    virtual void OnAfterVerifyPicture(IUIWindow* window, const char16_t* picturePath) = 0;  // 4
    virtual void OnBeforeLoginSuccess(std::int32_t* allow, IUIWindow* window) = 0;        // 5
    virtual void OnAfterLoginSuccess(IUIWindow* window) = 0;                              // 6
    virtual void OnBeforeLoginFail(std::int32_t* allow, IUIWindow* window,
                                   const char16_t* text) = 0;                    // 7
    virtual void OnAfterLoginFail(IUIWindow* window, const char16_t* text) = 0;  // 8
    virtual void OnBeforeInputTip(std::int32_t* allow, IUIWindow* window,
                                  std::int32_t tipCode) = 0;                 // 9
    virtual void OnAfterInputCheck(IUIWindow* window) = 0;                   // 10
    virtual void OnBeforeShowRoot(std::int32_t* allow, IUIWindow* window) = 0;   // 11
    virtual void OnAfterShowRoot(IUIWindow* window) = 0;                         // 12
    virtual void OnBeforeShowPanel(std::int32_t* allow, IUIWindow* window) = 0;  // 13
    virtual void OnAfterShowPanel(IUIWindow* window) = 0;                        // 14
    virtual void OnAccountSelected(IUIWindow* window, const char16_t* accountText) = 0;  // 15
    virtual void OnSignInRequest() = 0;                                                  // 16

protected:
    ~ILoginUIListener() = default;
};

// Input tip codes of the input check.
inline constexpr std::int32_t kLoginTipValid = 0;
inline constexpr std::int32_t kLoginTipNoAccount = 1;
inline constexpr std::int32_t kLoginTipPassword = 2;
inline constexpr std::int32_t kLoginTipAccount = 3;

// The login-wait timer: the attempt ends after this long without a result.
inline constexpr std::int32_t kLoginWaitMs = 300000;

// The digest a password gives: MD5 of the first min(length, 16) bytes of its ANSI form.
// The ANSI copy is wiped before returning. False (digest all zero) without a hash component.
bool LoginPasswordDigest(IFileHash* hash, const char16_t* password, std::uint8_t digest[16]);

// The client directory joined with `relative`; empty (and an error logged) when the path would
// not fit the window's 260-character buffers, never a cut one.
std::u16string LoginModuleFile(const char16_t* relative);

// The proxy record of the selected slot of `config`, or false for no proxy: type none, or a
// selection outside the three slots (logged).
bool FillLoginProxyInfo(const ProxyConfig& config, LoginProxyInfo* out);

// The whole text with its terminator as UTF-8 into out[size], cut after size - 1 bytes and
// terminated. 0 when text or out is null or size is 0; else 1 (out untouched when the text
// does not convert).
int WideToUtf8Bounded(const char16_t* text, char* out, unsigned size);

// The account number of a typed account: the whole text (spaces around it trimmed) as an
// unsigned 32-bit decimal, else no number.
bool ParseAccountNumber(const char16_t* text, std::uint32_t* out);

class CLoginUI final : public TEventSource<ILoginUI, ILoginUIListener, CID_LOGIN_UI>,
                       public IControlEventSink,
                       public ITimerSink,
                       public ILoginEventSink,
                       public IMibaoSink,
                       public IAutoLoginSink,
                       public IWebBrowserEvents,
                       public ISecureCheck {
public:
    CLoginUI();
    ~CLoginUI() override;

    // ---- IUIComponent / ILoginUI ---------------------------------------------------------
    std::int32_t GetUIType() override { return 0; }
    std::int32_t Initialize(IApplication* host, IMainFrame* frame) override;
    std::int32_t Start() override;
    void Stop() override;
    std::int32_t CanClose() override { return 1; }
    void EnterVerifyCode(std::int32_t cancel) override;
    std::int32_t VerifyAccount() override;
    std::int32_t Uninitialize() override;

    // ---- sinks ---------------------------------------------------------------------------
    std::int32_t GetVersion() override { return 1; }
    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;
    void OnTimer(std::int32_t param) override;

    void OnLoginSuccess(LoginInfo* info, LoginExtraInfo* extra, LoginSigInfo* sig) override;
    void OnLoginFail(const char16_t* text) override;
    void OnVerifyPicture(const char16_t* picturePath) override;
    void OnMatrixPicture(const std::uint8_t* picture, std::int32_t size) override;
    void OnPasswordGuardMethods(std::int32_t count, const std::int32_t* methods,
                                std::int32_t defaultIndex) override;
    void OnPasswordGuardFail(const char16_t* reason) override;
    void OnSavedAccounts(std::int32_t count, const AccountEntry* accounts) override;
    void OnNewPicVerify(const char16_t* url) override;

    void OnGuardAnswer(std::int32_t method, const char16_t* answer) override;
    void OnGuardCancel() override;
    void OnGuardMethodSelected(std::int32_t method) override;
    void OnGuardRefresh() override;

    void OnAutoLoginAccount(const AccountEntry* entry) override;
    void EnableLoginControls(std::int32_t enable) override;

    // The input check: 1 when a request may be sent.
    std::int32_t CheckInput();

    // For tests.
    std::int32_t LastTipCode() const { return m_nLastTip; }
    const AccountEntry& AccountRecord() const { return m_account; }
    bool LoginWaitRunning() const { return m_bWaitTimerRunning; }
    bool UsesSavedPassword() const { return m_bUseSavedPassword; }
    bool PlaceholderShown() const { return m_bPlaceholderShown; }
    IFlow* Flow();
    CAutoLoginDlg* AutoLoginDialog() const { return m_pAutoLogin.get(); }
    CSecurityToolsDlg* SecurityToolsDialog() const { return m_pSecurityTools.get(); }
    CMibaoDlg* MibaoDialog() const { return m_pMibao.get(); }

    // Fills the account box and the password edit from "config\test.ini" ([KXAccount] uin
    // and passward) when the file exists.
    void SetKXAccount();

private:
    template <class I>
    I* Control(const char16_t* name, std::int32_t* id = nullptr);
    bool PreparUI();
    std::int32_t BeginLogin();
    std::int32_t EndLogin();
    void ShowLoading(std::int32_t show);
    void ShowTip(std::int32_t code, const char16_t* text);
    void HideTip();
    void PlaceTip(IUIControl* anchor, const char16_t* text);
    void ShowCapsLockTip();
    void HandleControlEvent(std::int32_t controlId, std::int32_t eventType, IPropertySet* args);
    void HandleWindowMessage(std::int32_t controlId, std::int32_t message, std::uint32_t wParam);
    void HandleChar(IPropertySet* args);
    bool FocusInVerifyDialog();
    plat::HWND OwnerWindow();
    void AskForAgreement(bool enableControls);
    void ToggleKeyboard();
    void ClearRememberedPassword();
    void FailAttempt(const char16_t* text, bool showBox);
    void FinishStep();
    void FeedFlow(std::int32_t input);
    void UpdateAutoLoginButton();
    void AutoLoginButton();
    bool BuildVerifyDialog();
    void NewVerifyPicture();
    std::int32_t SolveNewPicResult(const char16_t* text);
    void FocusControl(IUIControl* control);
    const char16_t* AccountText();
    void SetEditFocusFlags(IUIControl* off, IUIControl* on);
    // The host's selected proxy to the core, before a sign-in (host and core present).
    void PassProxyToCore();

    // Remembered accounts and the command-line sign-in (login_ui_accounts.cc).
    template <class I>
    I* FindControl(const char16_t* name);
    void FillHistoryAccount();
    void ProcessScreenPixCombo(const char16_t* text);
    void SaveLoginHistory();
    void CheckRememberedPassword(const char16_t* account);
    // Whether the password edit holds exactly the remembered password's placeholder.
    bool PasswordIsPlaceholder();
    void DeleteRememberedAccount();
    void LoginFromCommandLine(const char16_t* commandLine);
    void LoginByCmd(std::uint32_t account, const std::uint8_t* hash);

    // Host links.
    IApplication* m_pHost = nullptr;
    IMainFrame* m_pFrame = nullptr;
    ILogin* m_pLogin = nullptr;
    IUIWindow* m_pWindow = nullptr;
    plat::HWND m_hWnd = 0;

    // Components of other modules.
    std::unique_ptr<TVabelPtr<ITimerObjectService>> m_pWaitTimer;
    std::unique_ptr<TVabelPtr<IGameSetting>> m_pGameSetting;
    std::unique_ptr<TVabelPtr<ISettingsStore>> m_pSettings;

    // Dialogs.
    std::unique_ptr<CAutoLoginDlg> m_pAutoLogin;
    std::int32_t m_nAutoLoginCreated = 0;
    std::unique_ptr<CSecurityToolsDlg> m_pSecurityTools;
    std::unique_ptr<CMibaoDlg> m_pMibao;

    // Controls.
    std::int32_t m_nPanelId = 0;          // the sub-layout in "A_Container"
    IUIControl* m_pPanel = nullptr;
    std::int32_t m_nContainerId = 0;      // "C1_Container"
    IUIControl* m_pContainer = nullptr;
    IUIComboBox* m_pAccountBox = nullptr;
    std::int32_t m_nAccountBoxId = 0;
    IUIEdit* m_pPassword = nullptr;
    std::int32_t m_nPasswordId = 0;
    IUICheckBox* m_pRememberUin = nullptr;
    IUICheckBox* m_pRememberPass = nullptr;
    IUICheckBox* m_pLicense = nullptr;
    IUIControl* m_pTips = nullptr;
    IUIControl* m_pKeyboardContainer = nullptr;
    IUIKeyboard* m_pKeyboard = nullptr;
    IUIControl* m_pAutoLoginBtn = nullptr;
    IUIControl* m_pAutoLoginTip = nullptr;
    std::int32_t m_nLoginBtnId = 0;
    std::int32_t m_nAutoLoginBtnId = 0;
    std::int32_t m_nKeyboardBtnId = 0;
    std::int32_t m_nCloseBoardId = 0;
    std::int32_t m_nBackBtnId = 0;
    std::int32_t m_nSecurityToolsId = 0;
    std::int32_t m_nRepairId = 0;
    std::int32_t m_nOtherId = 0;
    std::int32_t m_nUinDelId = 0;
    std::int32_t m_nProxyBtnId = 0;
    std::int32_t m_nMusicId = 0;
    std::int32_t m_nSettingBtnId = 0;
    IUIControl* m_pLoading = nullptr;

    // The verify-code dialog.
    std::int32_t m_nVerifyId = 0;
    IUIControl* m_pVerifyDialog = nullptr;
    IUIPicture* m_pVerifyPicture = nullptr;
    IUIEdit* m_pVerifyEdit = nullptr;
    std::int32_t m_nVerifyEditId = 0;
    std::int32_t m_nVerifyOkId = 0;
    std::int32_t m_nVerifyCancelId = 0;
    std::int32_t m_nVerifyCloseId = 0;
    std::int32_t m_nVerifyUrlId = 0;

    AccountEntry m_account{};
    std::vector<AccountEntry> m_savedAccounts;
    bool m_bUseSavedPassword = false;
    bool m_bPlaceholderShown = false;
    bool m_bTipArmed = false;
    // Tips placed so far, and that count when the last key went down: a key's release keeps
    // the tip its own press showed (Enter on the sign-in button).
    std::uint32_t m_nTipsPlaced = 0;
    std::uint32_t m_nTipsAtKeyDown = 0;
    std::uint32_t m_nFlags = 255;
    bool m_bTestFile = false;
    std::uint32_t m_nMinUin = 0;
    std::uint32_t m_nMaxUin = 0;
    std::int32_t m_nTipX = 110;
    std::int32_t m_nTipY = 0;
    std::int32_t m_nLastTip = -1;
    bool m_bWaitTimerRunning = false;
    bool m_bLoadingTried = false;
    bool m_bVerifyTried = false;
    std::uint32_t m_nRequestTick = 0;

    // ---- pages and tools (login_ui_pages.cc) ----------------------------------------------
public:
    void BeforeNavigate2(const char16_t*) override {}
    void NavigateError(const char16_t*) override {}
    void DocumentComplete(const char16_t*) override {}
    void OnNavigateComplete2(const char16_t* url) override;
    void TitleChange(const char16_t*) override {}

    void SecureCheckSlot0(std::int32_t) override {}
    std::int32_t ShowSecureMessage(const SecureCheckRequest* request) override;
    void OutputSecureTraceInfo(const char16_t* text) override;

    // For tests.
    bool AdvertisementTimedOut() const { return m_bAdTimedOut; }
    bool AdvertisementListened() const { return m_bAdListened; }
    bool AdvertisementDialogShown() const { return m_bAdDialogRunning; }

private:
    std::int32_t PreparADDlg(const LoginInfo* info);
    std::int32_t ShowADDlg(const char16_t* url);
    void CloseAdDialog(std::int32_t controlId);
    void OnAdTimeout();
    void StopAdTimer();
    // Ends the advertisement once: the timer stopped, the browser no longer listened to.
    // False when it had already ended (or never ran): the caller then does nothing.
    bool EndAdvertisement();
    void StopAdBrowserEvents();
    void ReleaseAdBrowser();
    std::int32_t OpenKrdPage(std::uint32_t account);
    void ShowWebPanel(std::int32_t show);
    void LaunchToolControl(std::int32_t controlId);
    void ToggleToolMenu();
    // Hides the tool menu when it is open, the focus back on its button when it was in the
    // menu; whether it was open.
    bool CloseToolMenu();
    void RunRepair();
    bool HandlePageClick(std::int32_t controlId);

    std::unique_ptr<TVabelPtr<IWebBrowser>> m_pWebBrowser;
    std::unique_ptr<TVabelPtr<ITimerObjectService>> m_pAdTimer;
    std::u16string m_szAdUrl;
    std::u16string m_szAdSuccess;
    bool m_bAdTimedOut = false;
    bool m_bAdRunning = false;     // from the page's navigation to the end of the step
    bool m_bAdListened = false;    // advised on the advertisement browser's events
    bool m_bAdLayoutTried = false;
    bool m_bAdDialogRunning = false;
    IUIDialog* m_pADDialog = nullptr;
    std::int32_t m_nAdCloseId = 0;
    std::int32_t m_nAdWebId = 0;
};

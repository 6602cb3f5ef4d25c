// CLoginUI: the login panel, the input check, the sign-in request and its results.

#include "login/login_ui.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/message_box.h"
#include "app/window_handle.h"
#include "framework/bounded_string.h"
#include "framework/config_access.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/property_set.h"
#include "framework/string_helpers.h"
#include "login/new_pic_answer.h"
#include "login/new_pic_dlg.h"
#include "plat/clock.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/wipe.h"

namespace {

constexpr std::int32_t kPromptLoginWaitExpired = 6;
constexpr std::int32_t kPromptLicense = 4;
constexpr std::int32_t kPromptCapsLock = 18;
constexpr std::int32_t kPromptWebVerifyFailed = 46;
constexpr std::int32_t kPromptWebAnswerRefused = 47;
constexpr std::int32_t kPromptCaption = 905;
constexpr std::int32_t kLoginReportFinished = 8;
constexpr std::int32_t kLoginReportFinishedValue = 5;
constexpr ComponentId kDirectAccountId = 0x2000018;
constexpr std::uint32_t kEditFocusProperty = 0x10000a;
constexpr std::uint32_t kPictureMode = 0x200000;
constexpr std::uint32_t kPicturePath = 0x200005;
constexpr std::int32_t kWaitTimerId = 0;
constexpr std::int32_t kAdTimerId = 1;
constexpr std::uint32_t kKeyTab = 9;
constexpr std::uint32_t kKeyEnter = 13;
constexpr std::uint32_t kKeyCapsLock = 20;
constexpr std::uint32_t kKeyBackspace = 8;
constexpr std::uint32_t kKeyEscape = 27;

constexpr char16_t kLoginFailedText[] = u"登录失败";

// Builds the reference that LoadSubLayout takes: the layout file's path followed by the object
// path inside it. For example, "…\Container_Login.tpf" becomes
// "…\Container_Login.tpf/VabelUILayout/UIObject".
std::u16string SubLayoutReference(const std::u16string& path) {
    return path + u"/VabelUILayout/UIObject";
}

// A prompt text of "config\prompt.ini" (the service's buffer is reused by the next call).
std::u16string Prompt(std::int32_t code) {
    // A null from the prompt service becomes an empty string. Blank() counts that as blank, so
    // ShowCapsLockTip shows no tip, and FailAttempt falls back to its built-in failure text.
    const char16_t* text = GetPromptText(code);
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// A null pointer counts as blank, so callers can pass unchecked text, such as a core callback's
// reason, straight in.
bool Blank(const char16_t* text) {
    return text == nullptr || IsBlankString(text) != 0;
}

// The property set is created on the spot. If either the control or the set is missing, nothing is
// written and the call does nothing.
void SetIntProperty(IUIControl* control, std::uint32_t key, std::int32_t value) {
    CPropertySetPtr set;
    if (control == nullptr || set.Get() == nullptr) return;
    set->SetInt(key, value);
    control->SetProperties(set.Get());
}

// Wraps the show change in BeginUpdate/EndUpdate. A null control does nothing, so callers pass
// controls that may never have been found.
void ShowBracketed(IUIControl* control, std::int32_t show) {
    if (control == nullptr) return;
    control->BeginUpdate();
    control->Show(show);
    control->EndUpdate();
}

}  // namespace

// Joins the module directory and the relative path with a backslash. Every caller checks for an
// empty result before it uses the path, and treats empty as "file not there".
std::u16string LoginModuleFile(const char16_t* relative) {
    char16_t path[kConfigPathCapacity] = {};
    // A path cut at the buffer would name another file: none is better, and said.
    if (StringFormat(path, kConfigPathCapacity, 0, u"%s\\%s", GetModuleDir(), relative) == 0) {
        LogError(u"[Login]the client directory is too long for \"%s\": not used", relative);
        return {};
    }
    return path;
}

// Trims spaces at both ends, then accepts 1 to 10 decimal digits whose value fits in 32 bits. On
// any failure, *out is left untouched. Examples: " 12345 " gives 12345; "0000000001" gives 1; ""
// or "   " gives false; "12a" gives false.
bool ParseAccountNumber(const char16_t* text, std::uint32_t* out) {
    if (text == nullptr || out == nullptr) return false;
    std::u16string_view view(text);
    while (!view.empty() && view.front() == u' ') view.remove_prefix(1);
    while (!view.empty() && view.back() == u' ') view.remove_suffix(1);
    // With at most 10 digits, the largest value is 9999999999, so the 64-bit accumulator cannot
    // overflow before the range check below.
    if (view.empty() || view.size() > 10) return false;
    std::uint64_t value = 0;
    for (char16_t c : view) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    // A value of 10 digits can still exceed 32 bits. For example, "4294967296" reaches this line
    // and fails here.
    if (value > 0xFFFFFFFFull) return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}

// The digest is zeroed first, so every failing return leaves 16 zero bytes. The password is
// converted to the ANSI code page, and at most 16 bytes of the result are hashed.
bool LoginPasswordDigest(IFileHash* hash, const char16_t* password, std::uint8_t digest[16]) {
    std::memset(digest, 0, 16);
    if (hash == nullptr || password == nullptr) return false;
    const std::u16string_view wide(password);
    // The hashed length is the smaller of the character count (capped at 16) and the converted
    // byte count. Example: a 20-character ASCII password gives n = 16 and bytes = 20, so take =
    // 16. Four characters that convert to 8 bytes give take = 4.
    const std::size_t n = std::min<std::size_t>(wide.size(), 16);
    // Into a buffer of ours, so that the ANSI copy can be wiped.
    char ansi[kAccountTextCount * 4] = {};
    // An empty password skips conversion and hashes zero bytes. Conversion reads at most
    // kAccountTextCount characters into a buffer of 4 bytes per character. A conversion failure
    // returns 0, which makes take 0.
    const int bytes = wide.empty() ? 0
                                   : plat::WideCharToMultiByte(
                                         plat::GetACP(), 0, wide.data(),
                                         static_cast<int>(std::min<std::size_t>(
                                             wide.size(), kAccountTextCount)),
                                         ansi, static_cast<int>(sizeof(ansi)), nullptr, nullptr);
    // std::max keeps a negative count from turning into a huge size_t.
    const std::size_t take = std::min(n, static_cast<std::size_t>(std::max(bytes, 0)));
    const bool ok = hash->Hash(digest, ansi, static_cast<std::int32_t>(take)) != 0;
    // The ANSI copy is wiped whether the hash succeeded or not.
    plat::Wipe(ansi, sizeof(ansi));
    // On a failed hash, any partial output is cleared, so callers see only zeros.
    if (!ok) std::memset(digest, 0, 16);
    return ok;
}

// *out is zeroed first, so a false return leaves an all-zero record. It returns false when the
// selected index is outside the slot range or when the slot's type is kProxyNone. A type that is
// neither SOCKS5 nor HTTP maps to kLoginProxyNone but still returns true.
bool FillLoginProxyInfo(const ProxyConfig& config, LoginProxyInfo* out) {
    std::memset(out, 0, sizeof(*out));
    if (config.selected < 0 || config.selected >= kProxySlotCount) {
        LogError(u"[Login][CLoginUI::VerifyAccount]proxy index %d is outside 0-2: no proxy",
                 config.selected);
        return false;
    }
    const ProxyInfo& p = config.proxies[config.selected];
    if (p.type == kProxyNone) return false;
    out->cProxy_Type = p.type == kProxySocks5 ? kLoginProxySocks5
                       : p.type == kProxyHttp ? kLoginProxyHttp
                                              : kLoginProxyNone;
    out->reserved1 = 0;
    out->wProxy_Port = p.port;
    // Copies until the source count, the destination limit of kAccountTextCount - 1 characters, or
    // the source terminator, whichever comes first. It always terminates the destination. Example:
    // a 300-character host with a larger limit keeps only kAccountTextCount - 1 characters.
    auto copy = [](char16_t* dst, const char16_t* src, int srcCount) {
        int i = 0;
        for (; i < srcCount && i < kAccountTextCount - 1 && src[i] != u'\0'; ++i) dst[i] = src[i];
        dst[i] = u'\0';
    };
    copy(out->strProxy_Addr, p.host, kProxyHostCount);
    copy(out->strProxy_UserName, p.user, kProxyTextCount);
    copy(out->strProxy_Password, p.password, kProxyTextCount);
    copy(out->strProxy_Domain, p.domain, kProxyTextCount);
    return true;
}

// When config\test.ini exists, CheckInput applies its minuin/maxuin range rule instead of the
// length rule. The tip offsets (defaults 110 and 0) are read once here and used by every PlaceTip.
CLoginUI::CLoginUI() {
    const std::u16string testFile = LoginModuleFile(u"config\\test.ini");
    // An empty path, produced when the module directory was too long, counts as no test file.
    m_bTestFile = !testFile.empty() && plat::FileExists(testFile.c_str());
    if (m_bTestFile) {
        m_nMinUin = static_cast<std::uint32_t>(
            plat::GetPrivateProfileInt(u"KXAccount", u"minuin", 0, testFile.c_str()));
        m_nMaxUin = static_cast<std::uint32_t>(
            plat::GetPrivateProfileInt(u"KXAccount", u"maxuin", 0, testFile.c_str()));
    }
    m_nTipX = GetCommonConfigInt(u"kxLogin", u"tipxoffset", 110);
    m_nTipY = GetCommonConfigInt(u"kxLogin", u"tipyoffset", 0);
    // These helpers are created here because Initialize dereferences them without checks.
    // Uninitialize resets them, so Initialize must not run again after it.
    m_pWaitTimer = std::make_unique<TVabelPtr<ITimerObjectService>>();
    m_pGameSetting = std::make_unique<TVabelPtr<IGameSetting>>();
    m_pSettings = std::make_unique<TVabelPtr<ISettingsStore>>();
    m_pAutoLogin = std::make_unique<CAutoLoginDlg>();
    m_pSecurityTools = std::make_unique<CSecurityToolsDlg>();
    m_pMibao = std::make_unique<CMibaoDlg>();
}

CLoginUI::~CLoginUI() {
    plat::Wipe(&m_account, sizeof(m_account));
}

// `*id` receives the lookup result even when it is 0. Id members of missing controls therefore
// stay 0, and the `!= 0` guards in the event handlers keep them from matching anything.
template <class I>
I* CLoginUI::Control(const char16_t* name, std::int32_t* id) {
    if (m_pWindow == nullptr) return nullptr;
    const std::int32_t found = m_pWindow->GetControlIdByName(name, 0);
    if (id != nullptr) *id = found;
    return found != 0 ? UIControlCast<I>(m_pWindow->GetControl(found)) : nullptr;
}

// The flow module is fetched from the host on each call. The result is null without a host or when
// the lookup fails, and FeedFlow then does nothing.
IFlow* CLoginUI::Flow() {
    IModule* flow = nullptr;
    if (m_pHost == nullptr || m_pHost->GetModule(kModuleTypeFlow, &flow) == 0) return nullptr;
    return static_cast<IFlow*>(flow);
}

// Forces the last slot to a terminator, so the buffer is a terminated string even after CopyText
// or StringCopy filled it to capacity.
const char16_t* CLoginUI::AccountText() {
    m_account.account[kAccountTextCount - 1] = u'\0';
    return m_account.account;
}

// ---- lifecycle ------------------------------------------------------------------------------

std::int32_t CLoginUI::Initialize(IApplication* host, IMainFrame* frame) {
    // If PreparUI fails, the security tools, password-protection dialog, settings store and login
    // core are all skipped. The frame's proxy and music ids are still passed on and may be 0.
    VABEL_GUARDED_CALL(0);
    m_pHost = host;
    m_pFrame = frame;
    m_pWindow = frame != nullptr ? frame->GetUIWindow() : nullptr;
    // Kept for AutoLoginButton, which shows the automatic-login dialog only when creation
    // succeeded. The same value goes to InitLoginAPI.
    m_nAutoLoginCreated = m_pAutoLogin->Create(m_pWindow, this);
    const std::int32_t autoLoginBuilt = m_nAutoLoginCreated;
    if (m_pWindow != nullptr && m_pGameSetting->Get() != nullptr) {
        if (IUIControl* root = m_pWindow->GetRootControlPtr()) {
            (*m_pGameSetting)->Create(m_pWindow, root->GetControlId());
        }
    }
    std::int32_t ok = PreparUI() ? 1 : 0;
    if (ok != 0) m_pSecurityTools->Init(m_pWindow);
    m_hWnd = WindowHandleOf(m_pWindow);
    if (ok != 0) ok = m_pMibao->Init(m_pWindow, this);
    if (ok != 0 && m_pSettings->Get() != nullptr) {
        const std::u16string config = LoginModuleFile(u"config");
        if (!config.empty()) (*m_pSettings)->Initialize(config.c_str());
    }
    // The core gets the sink and its account whether or not the settings store exists: its
    // results are the only way a sign-in reaches the window.
    if (ok != 0 && m_pHost != nullptr) {
        IModule* login = nullptr;
        if (m_pHost->GetModule(kModuleTypeLogin, &login) != 0 && login != nullptr) {
            m_pLogin = static_cast<ILogin*>(login);
            m_pLogin->SetEventSink(this);
            // The core's initialization result becomes Initialize's return value.
            ok = m_pLogin->InitLoginAPI(autoLoginBuilt);
        } else {
            LogError(u"[Login][CLoginUI::Initialize]no login core");
        }
    }
    if (m_pFrame != nullptr) {
        m_pFrame->SetProxyButton2(m_nProxyBtnId);
        m_pFrame->SetMusicCheckBox2(m_nMusicId);
    }
    return ok;
}

// The panel sub-layout is loaded at most once, because m_nPanelId stays nonzero after a successful
// load. `find` fills only members that are still null, so a second call keeps the controls it
// already found. Lookups with an id argument refresh that id every time.
bool CLoginUI::PreparUI() {
    LogInfo(u"[CLogin][CLoginUI::PreparUI]_PreparUI");
    if (m_pWindow == nullptr) return true;
    if (m_nPanelId == 0) {
        const std::int32_t host = m_pWindow->GetControlIdByName(u"A_Container", 0);
        if (host == 0) {
            LogError(u"[Login][CLoginUI::PreparUI]_PreparUI Error Root is null");
        } else if (const std::u16string path = LoginModuleFile(u"ui\\layout\\Container_Login.tpf");
                   !path.empty()) {
            const std::u16string reference = SubLayoutReference(path);
            m_nPanelId = m_pWindow->LoadSubLayout(host, reference.c_str(), 1);
            m_pPanel = m_nPanelId != 0 ? m_pWindow->GetControl(m_nPanelId) : nullptr;
        }
    }
    // The control interface to look up is deduced from the member's pointer type, so each call
    // casts to the member's own type.
    auto find = [this](auto*& member, const char16_t* name, std::int32_t* id = nullptr) {
        if (member == nullptr) {
            member = Control<std::remove_pointer_t<std::remove_reference_t<decltype(member)>>>(
                name, id);
        }
    };
    find(m_pContainer, u"C1_Container", &m_nContainerId);
    find(m_pAccountBox, u"C1_Uin_Edt", &m_nAccountBoxId);
    find(m_pPassword, u"C1_Pass_Edt", &m_nPasswordId);
    find(m_pRememberUin, u"C1_RememberUin_Chk");
    find(m_pRememberPass, u"C1_RememberPass_Chk");
    Control<IUIControl>(u"C1_SetFullScreen_Chk");
    Control<IUIControl>(u"C1_ScreenResolution_Combo");
    Control<IUIControl>(u"C1_ScreenPix_Comb");
    find(m_pLicense, u"C1_License_Chk");
    find(m_pTips, u"C1_Tips");
    // The soft keyboard is taken only when the container's first child is a keyboard control.
    // Otherwise m_pKeyboard stays null, and ToggleKeyboard can hide the container but never show
    // it.
    if (m_pKeyboardContainer == nullptr) {
        m_pKeyboardContainer = Control<IUIControl>(u"softkb_container");
        IUIControl* inner =
            m_pKeyboardContainer != nullptr ? m_pKeyboardContainer->GetFirstChild() : nullptr;
        if (inner != nullptr && inner->GetControlType() == UIT_KEYBOARD) {
            m_pKeyboard = static_cast<IUIKeyboard*>(inner);
        }
    }
    Control<IUIControl>(u"SafeContainer");
    Control<IUIControl>(u"C1_SecurityProcess_Level");
    Control<IUIControl>(u"C1_Static_ProgressBarText");
    Control<IUIControl>(u"C1_Static_CurrentState");
    find(m_pAutoLoginBtn, u"C1_AutoLogin_Btn", &m_nAutoLoginBtnId);
    find(m_pAutoLoginTip, u"Con_AutoLoginTip");
    Control<IUIControl>(u"C1_Login_Btn", &m_nLoginBtnId);
    Control<IUIControl>(u"C1_Keyboard_Btn", &m_nKeyboardBtnId);
    Control<IUIControl>(u"btn_closeboard", &m_nCloseBoardId);
    Control<IUIControl>(u"A_Close_Btn");
    Control<IUIControl>(u"C2_Button_LoginRepair", &m_nRepairId);
    Control<IUIControl>(u"C1_Back_Btn", &m_nBackBtnId);
    Control<IUIControl>(u"C1_Setting_Btn", &m_nSettingBtnId);
    Control<IUIControl>(u"C1_Other1_Btn", &m_nOtherId);
    Control<IUIControl>(u"C1_LicenseUrl_Btn");
    Control<IUIControl>(u"C1_Proxy_Btn_login", &m_nProxyBtnId);
    Control<IUIControl>(u"C1_SecurityTools_Btn", &m_nSecurityToolsId);
    Control<IUIControl>(u"Btn_SecurityCheck");
    Control<IUIControl>(u"Btn_StopSecurityCheck");
    Control<IUIControl>(u"Login_btn_CheckClent");
    Control<IUIControl>(u"C1_Login_StopMusic", &m_nMusicId);
    IUIControl* uinDelete = Control<IUIControl>(u"KXUIN_DEL_Btn", &m_nUinDelId);
    if (m_pFrame != nullptr) {
        m_pFrame->SetFrameValueA(m_nUinDelId);
        m_pFrame->SetRoleView(uinDelete);
        m_pFrame->SetRoleList(m_pAccountBox);
    }
    // Registered so that presses on the delete button reach OnControlMessage, where
    // UIM_LBUTTONDOWN calls DeleteRememberedAccount.
    if (m_nUinDelId != 0) m_pWindow->RegisterHandler(m_nUinDelId, this);
    if (m_pFrame != nullptr) m_pFrame->SetProxyButton2(m_nProxyBtnId);
    if (m_pGameSetting->Get() != nullptr) (*m_pGameSetting)->WatchControl(m_nSettingBtnId);
    // Only the container and the two edits are required. Every other control may stay null, and
    // each use of one checks for that.
    if (m_pContainer == nullptr || m_pAccountBox == nullptr || m_pPassword == nullptr) {
        LogError(u"[Login][CLoginUI::PreparUI]_PreparUI container=%p,account=%p,ps=%p",
                 static_cast<const void*>(m_pContainer), static_cast<const void*>(m_pAccountBox),
                 static_cast<const void*>(m_pPassword));
        return false;
    }
    return true;
}

// A positive "navigation" setting sets bit 0 of m_nFlags, and any other value clears it. Both ways
// the other bits keep their value.
std::int32_t CLoginUI::Start() {
    VABEL_GUARDED_CALL(0);
    const std::int32_t navigation = GetCommonConfigInt(u"kxLogin", u"navigation", 0);
    m_nFlags = navigation > 0 ? (m_nFlags | 1u) : (m_nFlags & ~1u);
    if (m_pHost != nullptr) m_pHost->LaunchProcess(2);
    if (m_pLogin != nullptr) m_pLogin->MarkTime();
    return BeginLogin();
}

// Shows the panel and the root window between listener events. Each Before event can veto its own
// show through `allow`, and the matching After event fires either way.
std::int32_t CLoginUI::BeginLogin() {
    LogInfo(u"[Login][CLoginUI::BeginLogin]_BeginLogin");
    FillHistoryAccount();
    IUIControl* root = m_pWindow != nullptr ? m_pWindow->GetRootControlPtr() : nullptr;
    if (m_pPanel != nullptr && root != nullptr) {
        if (m_pAccountBox != nullptr) m_pAccountBox->SetHover(0);
        if (m_pPassword != nullptr) m_pPassword->SetHover(0);
        ShowWebPanel(1);
        m_pWindow->RegisterHandler(m_nPanelId, this);
        char16_t text[kAccountTextCount] = {};
        if (m_pAccountBox != nullptr) m_pAccountBox->CopyText(text, kAccountTextCount);
        // If the history already put an account in the box, the player starts on the password.
        // Otherwise they start on the account.
        FocusControl(text[0] != u'\0' ? static_cast<IUIControl*>(m_pPassword)
                                      : static_cast<IUIControl*>(m_pAccountBox));
        if (IUIDialog* dialog = UIControlCast<IUIDialog>(root)) dialog->Create();
        EnableLoginControls(1);
        std::int32_t allow = 1;
        // `allow` is reset before each Before event, so a veto of the panel does not carry over to
        // the root.
        Fire(&ILoginUIListener::OnBeforeShowPanel, &allow, m_pWindow);
        // The update bracket spans the root's show too, and closes only after the last listener
        // event.
        m_pPanel->BeginUpdate();
        if (allow != 0) m_pPanel->Show(1);
        Fire(&ILoginUIListener::OnAfterShowPanel, m_pWindow);
        allow = 1;
        Fire(&ILoginUIListener::OnBeforeShowRoot, &allow, m_pWindow);
        if (allow != 0) {
            root->Show(1);
            if (m_pFrame != nullptr) m_pFrame->ShowMainWindow(1);
        }
        Fire(&ILoginUIListener::OnAfterShowRoot, m_pWindow);
        m_pPanel->EndUpdate();
    }
    // With "StartRS" set, a sign-in is started from the process command line right after the panel
    // is shown.
    if (GetCommonConfigInt(u"kxLogin", u"StartRS", 0) != 0) {
        LoginFromCommandLine(plat::GetCommandLine());
    }
    return 1;
}

// Undoes BeginLogin's handler registration and hides the panel and web panel. BeginLogin registers
// again, so the two calls pair up.
std::int32_t CLoginUI::EndLogin() {
    LogInfo(u"[Login][CLoginUI::EndLogin]_EndLogin");
    if (m_pWindow != nullptr && m_nPanelId != 0) m_pWindow->UnregisterHandler(m_nPanelId, this);
    ShowBracketed(m_pPanel, 0);
    if (m_pWindow != nullptr && m_nUinDelId != 0) {
        m_pWindow->UnregisterHandler(m_nUinDelId, this);
    }
    ShowWebPanel(0);
    return 1;
}

// Detaching the sink last means results arriving after Stop no longer reach this window's
// handlers.
void CLoginUI::Stop() {
    VABEL_GUARDED_CALL();
    EndLogin();
    ReleaseAdBrowser();
    // The core must not call a window that has been stopped.
    if (m_pLogin != nullptr) m_pLogin->SetEventSink(nullptr);
}

// Stops both timers before anything they call back into is released. It then detaches the core's
// sink and drops the handler registrations before the owned helpers are destroyed. Afterwards
// every interface member is null, and the method returns 0.
std::int32_t CLoginUI::Uninitialize() {
    if (m_pWaitTimer != nullptr && m_pWaitTimer->Get() != nullptr) (*m_pWaitTimer)->StopTimer();
    m_bWaitTimerRunning = false;
    StopAdTimer();
    ReleaseAdBrowser();
    m_pAdTimer.reset();
    if (m_pLogin != nullptr) m_pLogin->SetEventSink(nullptr);
    if (m_pWindow != nullptr) {
        if (m_nPanelId != 0) m_pWindow->UnregisterHandler(m_nPanelId, this);
        if (m_nUinDelId != 0) m_pWindow->UnregisterHandler(m_nUinDelId, this);
        if (m_nVerifyId != 0) m_pWindow->UnregisterHandler(m_nVerifyId, this);
    }
    m_pLogin = nullptr;
    m_pAutoLogin.reset();
    m_pSecurityTools.reset();
    m_pMibao.reset();
    m_pWaitTimer.reset();
    m_pGameSetting.reset();
    m_pSettings.reset();
    m_pWindow = nullptr;
    m_pFrame = nullptr;
    m_pHost = nullptr;
    return 0;
}

void CLoginUI::FocusControl(IUIControl* control) {
    if (control != nullptr) control->SetFocus();
}

// ---- input check and request -----------------------------------------------------------------

std::int32_t CLoginUI::CheckInput() {
    LogInfo(u"[Login][CLoginUI::CheckInput]_CheckInput");
    if (m_pAccountBox == nullptr || m_pPassword == nullptr) {
        LogError(u"[Login][CLoginUI::CheckInput]_CheckInput Err Edit ptr is null %p %p",
                 static_cast<const void*>(m_pAccountBox), static_cast<const void*>(m_pPassword));
        return 1;
    }
    const std::int32_t accountId = GetCommonConfigInt(u"AuthAccount", u"ID", CID_SSO_ACCOUNT);
    char16_t text[kAccountTextCount] = {};
    m_pAccountBox->CopyText(text, kAccountTextCount);
    const std::int32_t passwordLength = m_pPassword->GetTextLength();
    std::uint32_t number = 0;
    const bool isNumber = ParseAccountNumber(text, &number);
    const std::size_t length = std::char_traits<char16_t>::length(text);

    // The first matching rule sets the tip. With the test file and min 100, max 200: "150" and
    // "20000" pass, while "5000" and "abc" fail. Without it, "1234" fails on length. Next comes a
    // password shorter than 2. Last, any non-digit fails unless the configured ID equals
    // kDirectAccountId.
    std::int32_t tip = kLoginTipValid;
    if (Blank(text)) {
        tip = kLoginTipNoAccount;
    } else if (m_bTestFile && !(isNumber && ((number >= m_nMinUin && number <= m_nMaxUin) ||
                                            number > 10000))) {
        tip = kLoginTipAccount;
    } else if (!m_bTestFile && length < 5) {
        tip = kLoginTipAccount;
    } else if (passwordLength < 2) {
        tip = kLoginTipPassword;
    } else if (accountId != static_cast<std::int32_t>(kDirectAccountId) &&
               std::any_of(text, text + length, [](char16_t c) { return c < u'0' || c > u'9'; })) {
        tip = kLoginTipAccount;
    }
    m_nLastTip = tip;

    // The agreement check runs when the input is valid, and also when there is no tip control to
    // report bad input. An unticked agreement box shows the prompt and makes the result 0.
    std::int32_t result = tip == kLoginTipValid ? 1 : 0;
    if (tip == kLoginTipValid || m_pTips == nullptr) {
        if (m_pLicense != nullptr && m_pLicense->GetCheck() == 0) {
            AskForAgreement(false);
            result = 0;
        }
    }
    // A tip needs the tip control. A listener can veto showing it, and the After event fires
    // either way.
    if (tip != kLoginTipValid && m_pTips != nullptr) {
        std::int32_t allow = 1;
        Fire(&ILoginUIListener::OnBeforeInputTip, &allow, m_pWindow, tip);
        if (allow != 0) ShowTip(tip, Prompt(tip).c_str());
        Fire(&ILoginUIListener::OnAfterInputCheck, m_pWindow);
    }
    return result;
}

// Each placement bumps m_nTipsPlaced, which HandleWindowMessage compares across a key stroke.
// Example: anchor top 100, bottom 130, tip height 20 gives top = max(0, 100 + 10 - 20) + m_nTipY =
// 90, and bottom = 110. With anchor top 5 the sum is -5, which clamps to 0 before m_nTipY is
// added.
void CLoginUI::PlaceTip(IUIControl* anchor, const char16_t* text) {
    if (m_pTips == nullptr || anchor == nullptr) return;
    ++m_nTipsPlaced;
    plat::RECT a{}, t{};
    anchor->GetRect(&a, UIR_LAYOUT);
    m_pTips->GetRect(&t, UIR_LAYOUT);
    const std::int32_t width = t.right - t.left, height = t.bottom - t.top;
    plat::RECT placed{};
    placed.left = a.left + m_nTipX;
    placed.top = std::max(0, a.top + (a.bottom - a.top) / 3 - height) + m_nTipY;
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    m_pTips->BeginUpdate();
    m_pTips->SetRect(&placed);
    if (IUIStatic* inner = UIControlCast<IUIStatic>(m_pTips->GetFirstChild())) {
        inner->SetText(text != nullptr ? text : u"");
    }
    m_pTips->Show(1);
    m_pTips->EndUpdate();
}

// Sets the focus property off on one edit and on the other, in that order.
void CLoginUI::SetEditFocusFlags(IUIControl* off, IUIControl* on) {
    SetIntProperty(off, kEditFocusProperty, 0);
    SetIntProperty(on, kEditFocusProperty, 1);
}

// Password tips anchor on the password edit. Every other code anchors on the account box, and
// kLoginTipAccount also empties both edits so the player starts over.
void CLoginUI::ShowTip(std::int32_t code, const char16_t* text) {
    // The focus moves first: the focus change hides a shown tip.
    if (code == kLoginTipPassword) {
        SetEditFocusFlags(m_pAccountBox, m_pPassword);
        FocusControl(m_pPassword);
        PlaceTip(m_pPassword, text);
    } else {
        FocusControl(m_pAccountBox);
        if (code == kLoginTipAccount) {
            if (m_pAccountBox != nullptr) m_pAccountBox->SetText(u"");
            if (m_pPassword != nullptr) m_pPassword->SetText(u"");
        }
        PlaceTip(m_pAccountBox, text);
    }
}

// Hides only a visible tip, so the update bracket does not run for nothing.
void CLoginUI::HideTip() {
    if (m_pTips != nullptr && m_pTips->IsVisible() != 0) ShowBracketed(m_pTips, 0);
}

void CLoginUI::ShowCapsLockTip() {
    const std::u16string text = Prompt(kPromptCapsLock);
    if (Blank(text.c_str())) return;
    PlaceTip(m_pPassword, text.c_str());
}

// Always returns 1. After the input check, the controls stay disabled and the wait timer runs
// until a result, a cancel or the time-out gives them back. The steps run in order: proxy, account
// copy, digest, listener event, run callback, request, then wiping.
std::int32_t CLoginUI::VerifyAccount() {
    VABEL_GUARDED_CALL(1);
    LogInfo(u"[Login][CLoginUI::VerifyAccount]_VerifyAccount");
    if (CheckInput() == 0 || m_pPassword == nullptr || m_pAccountBox == nullptr ||
        m_pHost == nullptr || m_pLogin == nullptr) {
        LogError(u"[Login][CLoginUI::VerifyAccount]_VerifyAccount Error hash is null");
        return 1;
    }
    if (m_pWindow != nullptr) m_pWindow->SetFocusControl(0);
    EnableLoginControls(0);
    ShowLoading(1);

    PassProxyToCore();

    // Zeroing first means no tail of an earlier, longer account stays behind the new text.
    std::memset(m_account.account, 0, sizeof(m_account.account));
    m_pAccountBox->CopyText(m_account.account, kAccountTextCount);

    // The remembered password stands only behind its untouched placeholder: anything a
    // player typed is the password to send.
    if (m_bUseSavedPassword && !PasswordIsPlaceholder()) {
        m_bUseSavedPassword = false;
        m_bPlaceholderShown = false;
    }
    std::uint8_t digest[16] = {};
    // With the remembered password in use, no digest is computed. The last argument of the request
    // tells the core the remembered password applies.
    if (!m_bUseSavedPassword) {
        TVabelPtr<IFileHash> hash;
        if (hash.Get() != nullptr) {
            char16_t password[kAccountTextCount] = {};
            m_pPassword->CopyText(password, kAccountTextCount);
            LoginPasswordDigest(hash.Get(), password, digest);
            plat::Wipe(password, sizeof(password));
        }
    }
    // m_nRequestTick records when the request was sent.
    m_nRequestTick = plat::GetTickCount();
    Fire(&ILoginUIListener::OnSignInRequest);

    std::uint32_t number = 0;
    if (ParseAccountNumber(AccountText(), &number)) {
        m_pHost->InvokeRunCallback(static_cast<std::int32_t>(number));
    } else {
        LogInfo(u"[Login][CLoginUI::VerifyAccount]the account is no number: no run callback");
    }
    const std::int32_t remember =
        m_pRememberPass != nullptr && m_pRememberPass->GetCheck() != 0 ? 1 : 0;
    // The core receives a pointer to m_account, which lives until the destructor wipes it.
    m_pLogin->VerifyAccount(&m_account, digest, remember, m_bUseSavedPassword ? 1 : 0);
    plat::Wipe(digest, sizeof(digest));
    // The password edit is emptied once the request is sent. The failure paths later put focus
    // back on it for retyping.
    if (m_pPassword != nullptr) m_pPassword->SetText(u"");
    return 1;
}

// Requires m_pHost and m_pLogin to be non-null, which VerifyAccount checks before calling. Both
// structures are wiped after use because they carry proxy credentials.
void CLoginUI::PassProxyToCore() {
    ProxyConfig proxies{};
    if (m_pHost->GetProxyConfig(&proxies) != 0) {
        LoginProxyInfo proxy;
        if (FillLoginProxyInfo(proxies, &proxy)) m_pLogin->SetProxyInfo(&proxy);
        plat::Wipe(&proxy, sizeof(proxy));
    }
    plat::Wipe(&proxies, sizeof(proxies));
}

// The loading layout is attempted once only. A missing file or panel leaves m_pLoading null for
// good. Each call with show nonzero starts the wait timer (kLoginWaitMs), and each call with show
// zero stops it. Every path that ends a sign-in therefore goes through ShowLoading(0), or OnTimer
// would cancel it later.
void CLoginUI::ShowLoading(std::int32_t show) {
    if (!m_bLoadingTried && m_pWindow != nullptr) {
        m_bLoadingTried = true;
        const std::u16string path = LoginModuleFile(u"ui\\layout\\Container_Loading.tpf");
        IUIControl* root = m_pWindow->GetRootControlPtr();
        if (!path.empty() && plat::FileExists(path.c_str()) && m_pPanel != nullptr &&
            root != nullptr) {
            const std::u16string reference = SubLayoutReference(path);
            const std::int32_t id =
                m_pWindow->LoadSubLayout(root->GetControlId(), reference.c_str(), 1);
            m_pLoading = id != 0 ? m_pWindow->GetControl(id) : nullptr;
        }
    }
    ShowBracketed(m_pLoading, show);
    if (m_pWaitTimer == nullptr || m_pWaitTimer->Get() == nullptr) return;
    if (show != 0) {
        m_bWaitTimerRunning = (*m_pWaitTimer)->StartTimer(kLoginWaitMs, this, kWaitTimerId, 0) != 0;
    } else {
        (*m_pWaitTimer)->StopTimer();
        m_bWaitTimerRunning = false;
    }
}

// The param is the id given at StartTimer. When the wait runs out, the core's sign-in is
// cancelled, the password-protection dialog is hidden, and the expired prompt goes through the
// normal failure path.
void CLoginUI::OnTimer(std::int32_t param) {
    VABEL_GUARDED_CALL();
    if (param == kAdTimerId) {
        OnAdTimeout();
        return;
    }
    if (param != kWaitTimerId) return;
    m_bWaitTimerRunning = false;
    if (m_pLogin == nullptr) return;
    m_pLogin->CancelLoglin(AccountText());
    if (m_pMibao != nullptr) m_pMibao->Show(0);
    OnLoginFail(Prompt(kPromptLoginWaitExpired).c_str());
}

// ---- control events -------------------------------------------------------------------------

std::int32_t CLoginUI::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    VABEL_GUARDED_CALL(0);
    if (args == nullptr) return 0;
    const std::int32_t eventType = args->GetInt(UIK_EVENT, 0);
    std::int32_t allow = 1;
    Fire(&ILoginUIListener::OnBeforeControlEvent, &allow, m_pWindow, eventType, controlId);
    if (allow != 0) HandleControlEvent(controlId, eventType, args);
    Fire(&ILoginUIListener::OnAfterControlEvent, m_pWindow, eventType, controlId);
    return 1;
}

// On a click, HandlePageClick gets the first chance, and a true result ends the click there.
void CLoginUI::HandleControlEvent(std::int32_t controlId, std::int32_t eventType,
                                  IPropertySet* args) {
    switch (eventType) {
        case EI_CLICK:
            if (HandlePageClick(controlId)) break;
            if (controlId == m_nLoginBtnId) {
                VerifyAccount();
                // Arms the next left-button press to hide whatever tip the check showed.
                m_bTipArmed = true;
            } else if (controlId == m_nAutoLoginBtnId) {
                EnableLoginControls(0);
                AutoLoginButton();
            } else if (controlId == m_nVerifyOkId && m_nVerifyOkId != 0) {
                EnterVerifyCode(0);
            } else if ((controlId == m_nVerifyCloseId || controlId == m_nVerifyCancelId) &&
                       controlId != 0) {
                EnterVerifyCode(1);
            } else if (controlId == m_nKeyboardBtnId || controlId == m_nCloseBoardId) {
                ToggleKeyboard();
            } else if (controlId == m_nVerifyUrlId && m_nVerifyUrlId != 0) {
                NewVerifyPicture();
            } else if (controlId == m_nSecurityToolsId && m_nSecurityToolsId != 0) {
                if (m_pSecurityTools != nullptr) m_pSecurityTools->Show(1);
            } else if (controlId == m_nBackBtnId) {
                // The back button hides the panel, has the core report elapsed time, and sends the
                // flow its back input.
                ShowBracketed(m_pPanel, 0);
                if (m_pLogin != nullptr) m_pLogin->ReportElapsed();
                FeedFlow(kFlowInputBack);
            }
            break;
        case EI_DIALOG_CLOSE:
            // Escape in the panel would close its dialog: the panel stays.
            if (m_pPanel != nullptr && m_pPanel->GetFirstChild() != nullptr &&
                controlId == m_pPanel->GetFirstChild()->GetControlId()) {
                args->SetInt(UIK_CLOSE_VETO, 1);
            } else if (controlId == m_nVerifyId && m_nVerifyId != 0) {
                // Escape in the verify-code dialog is its cancel button.
                args->SetInt(UIK_CLOSE_VETO, 1);
                EnterVerifyCode(1);
            }
            break;
        case 0x300710:
            // For this event on the account box, a remembered password with more than one
            // character in the edit is dropped, so the new account does not reuse it.
            if (controlId == m_nAccountBoxId && m_pRememberPass != nullptr &&
                m_pPassword != nullptr && m_pPassword->GetTextLength() > 1 &&
                m_bUseSavedPassword && m_pLogin != nullptr) {
                ClearRememberedPassword();
            }
            break;
        case 0x300900:
            // For this event on the password edit while the placeholder stands, the remembered
            // password is dropped and the edit is emptied for typing.
            if (controlId == m_nPasswordId && m_bPlaceholderShown && m_pLogin != nullptr &&
                m_pRememberPass != nullptr) {
                ClearRememberedPassword();
            }
            break;
        case EI_COMBO_DROPDOWN:
            // Dropping down the account list sends the list a select event of its own through the
            // window.
            if (m_pAccountBox != nullptr && m_pWindow != nullptr) {
                if (IUIList* list = m_pAccountBox->GetListControl()) {
                    CPropertySetPtr event;
                    if (event.Get() != nullptr) {
                        event->SetInt(UIK_EVENT, EI_LIST_SELECT);
                        m_pWindow->DeliverEvent(list->GetControlId(), event.Get());
                    }
                }
            }
            break;
        case EI_WINDOW_MESSAGE:
            // Escape closes the open tool menu, as a menu does, and nothing else.
            if (args->GetInt(UIK_MESSAGE, 0) == UIM_KEYDOWN &&
                args->GetUInt(UIK_WPARAM, 0) == kKeyEscape &&
                (args->GetInt(UIK_LPARAM, 0) & UIM_KEY_REPEAT) == 0 && CloseToolMenu()) {
                args->SetInt(UIK_HANDLED, 1);
                break;
            }
            HandleWindowMessage(controlId, args->GetInt(UIK_MESSAGE, 0),
                                args->GetUInt(UIK_WPARAM, 0));
            break;
        case EI_CHAR:
            HandleChar(args);
            break;
        case EI_SOFT_KEY: {
            const std::uint32_t c = args->GetUInt(UIK_SOFT_KEY_CHAR, 0);
            CPropertySetPtr message;
            if (message.Get() == nullptr || m_pPassword == nullptr || m_pWindow == nullptr) break;
            // Backspace from the soft keyboard goes to the edit as a key-down, and every other key
            // as a character. The password edit gets focus first so the message reaches it.
            message->SetInt(UIK_MESSAGE, c == kKeyBackspace ? UIM_KEYDOWN : UIM_CHAR);
            message->SetUInt(UIK_WPARAM, c);
            message->SetInt(UIK_WPARAM, static_cast<std::int32_t>(c));
            FocusControl(m_pPassword);
            m_pWindow->DeliverWindowMessage(message.Get());
            break;
        }
        case EI_SELECTION_CHANGED:
            // Choosing an account from the list checks whether it has a remembered password, then
            // tells the listeners which account was chosen.
            if (controlId == m_nAccountBoxId && m_pAccountBox != nullptr) {
                char16_t text[kAccountTextCount] = {};
                m_pAccountBox->CopyText(text, kAccountTextCount);
                CheckRememberedPassword(text);
                Fire(&ILoginUIListener::OnAccountSelected, m_pWindow,
                     static_cast<const char16_t*>(text));
            }
            break;
        default:
            break;
    }
}

void CLoginUI::HandleWindowMessage(std::int32_t controlId, std::int32_t message,
                                   std::uint32_t wParam) {
    // Computed before the switch, so both focus and key handling see where the focus was when the
    // message arrived.
    const bool focusOnPassword =
        m_pWindow != nullptr && m_nPasswordId != 0 && m_pWindow->GetFocusControlId() == m_nPasswordId;
    switch (message) {
        case UIM_KILLFOCUS:
            HideTip();
            break;
        case UIM_SETFOCUS:
            if (focusOnPassword && plat::CapsLockOn()) ShowCapsLockTip();
            break;
        case UIM_KEYDOWN:
            // A snapshot of the tip counter. At key-up, an unchanged count means no tip was placed
            // during this stroke. Example: the counter is 3 at key-down and still 3 at key-up, so
            // the tip is hidden.
            m_nTipsAtKeyDown = m_nTipsPlaced;
            break;
        case UIM_KEYUP:
            // While Caps Lock is on, the release of Caps Lock or Tab shows the Caps Lock tip if
            // the password has focus. Every other release hides the tip.
            if (!plat::CapsLockOn() || (wParam != kKeyCapsLock && wParam != kKeyTab)) {
                // The tip this stroke's press showed stays for the player to read.
                if (m_nTipsPlaced == m_nTipsAtKeyDown) HideTip();
            } else if (focusOnPassword) {
                ShowCapsLockTip();
            }
            // Releasing Enter in either edit sends the sign-in. The Enter character itself is
            // swallowed in HandleChar.
            if (wParam == kKeyEnter && controlId != 0 &&
                (controlId == m_nAccountBoxId || controlId == m_nPasswordId)) {
                VerifyAccount();
                m_bTipArmed = true;
            }
            break;
        case UIM_LBUTTONDOWN:
            if (m_bTipArmed) {
                HideTip();
                m_bTipArmed = false;
            }
            if (controlId == m_nUinDelId && m_nUinDelId != 0) DeleteRememberedAccount();
            break;
        default:
            break;
    }
}

// The main window, which the window's boxes are centred on and owned by.
plat::HWND CLoginUI::OwnerWindow() {
    return WindowHandleOf(m_pWindow);
}

bool CLoginUI::FocusInVerifyDialog() {
    // Walks from the focused control up through its parents. A hidden or never-built dialog
    // answers false without the walk.
    if (m_pWindow == nullptr || m_pVerifyDialog == nullptr || m_pVerifyDialog->IsVisible() == 0) {
        return false;
    }
    for (IUIControl* c = m_pWindow->GetControl(m_pWindow->GetFocusControlId()); c != nullptr;
         c = c->GetParent()) {
        if (c == m_pVerifyDialog) return true;
    }
    return false;
}

void CLoginUI::HandleChar(IPropertySet* args) {
    // Characters with the flag set are ignored. Tab switches focus between the two edits. Enter is
    // always marked handled, but it sends the verify code only when the verify edit has focus.
    if (args->GetInt(UIK_CHAR_FLAG, 0) != 0) return;
    const std::uint32_t c = args->GetUInt(UIK_CHAR, 0);
    if (c == kKeyTab) {
        if (m_pWindow == nullptr || m_pWindow->GetFocusControlId() == 0 ||
            m_pAccountBox == nullptr || m_pPassword == nullptr) {
            return;
        }
        // Inside the verify-code dialog Tab goes on among its own controls: the password
        // edit behind it takes no input then.
        if (FocusInVerifyDialog()) return;
        // Focus on the password edit goes to the account box. Focus anywhere else goes to the
        // password.
        if (m_pWindow->GetFocusControlId() == m_nPasswordId) {
            SetEditFocusFlags(m_pPassword, m_pAccountBox);
            FocusControl(m_pAccountBox);
        } else {
            SetEditFocusFlags(m_pAccountBox, m_pPassword);
            FocusControl(m_pPassword);
        }
        args->SetInt(UIK_HANDLED, 1);
    } else if (c == kKeyEnter) {
        if (m_pWindow != nullptr && m_nVerifyEditId != 0 &&
            m_pWindow->GetFocusControlId() == m_nVerifyEditId) {
            EnterVerifyCode(0);
        }
        // Marking Enter handled in every case keeps the character from default handling; sign-in
        // on Enter comes from the key-up in HandleWindowMessage.
        args->SetInt(UIK_HANDLED, 1);
    }
}

// Hiding the keyboard returns focus to the password edit. Showing it resets the keys inside one
// update bracket.
void CLoginUI::ToggleKeyboard() {
    if (m_pKeyboardContainer == nullptr) return;
    if (m_pKeyboardContainer->IsVisible() != 0) {
        ShowBracketed(m_pKeyboardContainer, 0);
        FocusControl(m_pPassword);
    } else if (m_pKeyboard != nullptr) {
        m_pKeyboard->BeginUpdate();
        m_pKeyboard->ResetKeys();
        m_pKeyboardContainer->Show(1);
        m_pKeyboard->EndUpdate();
    }
}

// Empties the edit, unticks the remember box, clears both flags and resets the core's login, so
// the next sign-in sends a typed password.
void CLoginUI::ClearRememberedPassword() {
    if (m_pPassword != nullptr) m_pPassword->SetText(u"");
    if (m_pRememberPass != nullptr) m_pRememberPass->SetCheck(0);
    m_bUseSavedPassword = false;
    if (m_pLogin != nullptr) m_pLogin->ResetLogin();
    m_bPlaceholderShown = false;
}

void CLoginUI::FeedFlow(std::int32_t input) {
    if (IFlow* flow = Flow()) flow->Transform(input);
}

// Only the direct children of the panel's first child are switched, and only when that child is a
// dialog. Re-enabling also re-derives the auto-login button from the saved accounts, instead of
// leaving it on whatever the loop set.
void CLoginUI::EnableLoginControls(std::int32_t enable) {
    VABEL_GUARDED_CALL();
    IUIControl* inner = m_pPanel != nullptr ? m_pPanel->GetFirstChild() : nullptr;
    if (inner != nullptr && inner->GetControlType() == UIT_DIALOG) {
        for (IUIControl* c = inner->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            c->Enable(enable);
        }
    }
    if (enable != 0) UpdateAutoLoginButton();
}

// The agreement's prompt (and the controls back, when asked). Then the agreement box takes
// the keys, so that a player on the keyboard ticks it with Space and goes on: Tab to the
// password, Enter.
void CLoginUI::AskForAgreement(bool enableControls) {
    KdrmMessageBox(OwnerWindow(), Prompt(kPromptLicense).c_str(), Prompt(kPromptCaption).c_str(),
                   MB_OK);
    if (enableControls) EnableLoginControls(1);
    FocusControl(m_pLicense);
}

// The tip is visible exactly when saved accounts exist. The button is enabled when accounts exist
// and the automatic-login dialog is not already open, and disabled when none exist.
void CLoginUI::UpdateAutoLoginButton() {
    if (m_pAutoLoginBtn == nullptr || m_pAutoLoginTip == nullptr) return;
    if (!m_savedAccounts.empty()) {
        if (m_pAutoLogin == nullptr || m_pAutoLogin->IsShown() == 0) m_pAutoLoginBtn->Enable(1);
        ShowBracketed(m_pAutoLoginTip, 1);
    } else {
        m_pAutoLoginBtn->Enable(0);
        ShowBracketed(m_pAutoLoginTip, 0);
    }
}

// Called with the controls already disabled by the click. The agreement path and the no-dialog
// path give them back. When the dialog exists, they stay disabled while it is open.
void CLoginUI::AutoLoginButton() {
    if (m_pLicense != nullptr && m_pLicense->GetCheck() == 0) {
        AskForAgreement(true);
        return;
    }
    if (m_pAutoLogin != nullptr && m_nAutoLoginCreated != 0) {
        if (m_pAutoLogin->IsShown() == 0) m_pAutoLogin->ShowDialog();
        return;
    }
    // No automatic-login dialog to choose in: the controls come back.
    EnableLoginControls(1);
}

// ---- results ----------------------------------------------------------------------------------

void CLoginUI::OnLoginSuccess(LoginInfo* info, LoginExtraInfo* extra, LoginSigInfo* sig) {
    // A listener veto skips the whole success handling, but the After event still fires. If any of
    // the three records is null, the process is asked to quit instead of going on.
    VABEL_GUARDED_CALL();
    std::int32_t allow = 1;
    Fire(&ILoginUIListener::OnBeforeLoginSuccess, &allow, m_pWindow);
    if (allow != 0) {
        EnableLoginControls(1);
        SaveLoginHistory();
        if (m_pKeyboardContainer != nullptr && m_pKeyboardContainer->IsVisible() != 0) {
            ShowBracketed(m_pKeyboardContainer, 0);
        }
        LogInfo(u"[Login][CLoginUI::LoginSucess]TransformState Login Success !");
        if (info != nullptr) OpenKrdPage(info->uin);
        if (m_pFrame != nullptr) m_pFrame->EnableNavigation(1);
        if (info == nullptr || extra == nullptr || sig == nullptr) {
            plat::PostQuitMessage(0);
        } else {
            // The record is stamped with the current Unix time before the host stores it.
            info->time = static_cast<std::int32_t>(plat::UnixTime());
            if (m_pHost != nullptr) {
                m_pHost->SetLoginInfo(info);
                m_pHost->SetLoginSigInfo(sig);
            }
            // A shown advertisement finishes the step itself.
            if (PreparADDlg(info) == 0) {
                if (m_pLogin != nullptr) {
                    m_pLogin->Report(kLoginReportFinished, kLoginReportFinishedValue);
                }
                FinishStep();
            }
        }
    }
    Fire(&ILoginUIListener::OnAfterLoginSuccess, m_pWindow);
}

// Stopping the ad timer and hiding the loading view, which stops the wait timer, come before the
// flow moves on. Otherwise a timer firing later would cancel or fail a sign-in that already
// finished.
void CLoginUI::FinishStep() {
    StopAdTimer();
    ShowLoading(0);
    EndLogin();
    FeedFlow(kFlowInputForward);
}

// The listener can veto the failure handling, and the After event fires either way with the same
// text.
void CLoginUI::OnLoginFail(const char16_t* text) {
    VABEL_GUARDED_CALL();
    std::int32_t allow = 1;
    Fire(&ILoginUIListener::OnBeforeLoginFail, &allow, m_pWindow, text);
    if (allow != 0) FailAttempt(text, true);
    Fire(&ILoginUIListener::OnAfterLoginFail, m_pWindow, text);
}

// The edits are disabled only while the modal box is up, so they take no input behind it. With
// showBox false, as when the player closes the web picture, the same cleanup runs without a box.
void CLoginUI::FailAttempt(const char16_t* text, bool showBox) {
    ShowLoading(0);
    EnableLoginControls(1);
    // The next attempt sends the digest of whatever is typed, not the remembered password.
    m_bUseSavedPassword = false;
    if (m_pAccountBox != nullptr) m_pAccountBox->Enable(0);
    if (m_pPassword != nullptr) m_pPassword->Enable(0);
    if (showBox) {
        KdrmMessageBox(OwnerWindow(), Blank(text) ? kLoginFailedText : text,
                       Prompt(kPromptCaption).c_str(), MB_OK);
    }
    if (m_pAccountBox != nullptr) m_pAccountBox->Enable(1);
    if (m_pPassword != nullptr) m_pPassword->Enable(1);
    // Nothing stands behind the placeholder any more: left in the edit, it would be sent as
    // a password of its own.
    if (m_bPlaceholderShown && m_pPassword != nullptr) m_pPassword->SetText(u"");
    m_bPlaceholderShown = false;
    // A verify picture that came while the box was up is the player's next step.
    FocusControl(m_pVerifyDialog != nullptr && m_pVerifyDialog->IsVisible() != 0
                     ? static_cast<IUIControl*>(m_pVerifyEdit)
                     : static_cast<IUIControl*>(m_pPassword));
    // The core's sign-in is cancelled only when an account was recorded, and the
    // password-protection dialog is hidden.
    if (!Blank(AccountText()) && m_pLogin != nullptr) m_pLogin->CancelLoglin(AccountText());
    if (m_pMibao != nullptr) m_pMibao->Show(0);
}

// ---- verify-code picture ----------------------------------------------------------------------

bool CLoginUI::BuildVerifyDialog() {
    // Returns false without changing state when the window, panel, root or layout file is missing.
    // After a load that returns 0, only m_nVerifyId is set (to 0). On success, the dialog's
    // controls and ids are looked up and the dialog is registered for events.
    const std::u16string path = LoginModuleFile(u"ui\\layout\\Dlg_Login_Yzm.tpf");
    IUIControl* root = m_pWindow != nullptr ? m_pWindow->GetRootControlPtr() : nullptr;
    if (m_pWindow == nullptr || m_pPanel == nullptr || root == nullptr || path.empty() ||
        !plat::FileExists(path.c_str())) {
        LogError(u"[Login][CLoginUI::RestoreVerifyUI]_Ondisplayverifypic  Err %p %p",
                 static_cast<const void*>(m_pWindow), static_cast<const void*>(m_pPanel));
        return false;
    }
    const std::u16string reference = SubLayoutReference(path);
    m_nVerifyId = m_pWindow->LoadSubLayout(root->GetControlId(), reference.c_str(), 1);
    if (m_nVerifyId == 0) return false;
    m_pVerifyDialog = m_pWindow->GetControl(m_nVerifyId);
    m_pVerifyPicture = Control<IUIPicture>(u"Dlg_Login_Yzm_Pic1_Con");
    m_pVerifyEdit = Control<IUIEdit>(u"Dlg_Login_Yzm_Enter_Edt", &m_nVerifyEditId);
    Control<IUIControl>(u"Dlg_Virify_OK_Btn", &m_nVerifyOkId);
    Control<IUIControl>(u"Dlg_Virify_Cancel_Btn", &m_nVerifyCancelId);
    Control<IUIControl>(u"Dlg_Virify_Close_Btn", &m_nVerifyCloseId);
    Control<IUIControl>(u"Dlg_url_sta", &m_nVerifyUrlId);
    m_pWindow->RegisterHandler(m_nVerifyId, this);
    return true;
}

// Controls are disabled for the whole exchange. The dialog is built on the first picture only; a
// failed build is not retried, and later pictures then only update the picture control if one
// exists.
void CLoginUI::OnVerifyPicture(const char16_t* picturePath) {
    VABEL_GUARDED_CALL();
    std::int32_t allow = 1;
    Fire(&ILoginUIListener::OnBeforeVerifyPicture, &allow, m_pWindow, picturePath);
    if (allow != 0) {
        EnableLoginControls(0);
        LogInfo(u"[Login][CLoginUI::DisplayVerifyPicture]_OnDisplayVerifyPicture pic=%s",
                picturePath != nullptr ? picturePath : u"");
        if (picturePath == nullptr) {
            LogError(u"[Login][CLoginUI::DisplayVerifyPicture] Pic is not exist!");
        } else {
            if (!m_bVerifyTried) {
                m_bVerifyTried = true;
                BuildVerifyDialog();
            }
            if (m_pVerifyDialog != nullptr) {
                ShowLoading(0);
                m_pVerifyDialog->BeginUpdate();
                m_pVerifyDialog->Show(1);
                m_pVerifyDialog->EndUpdate();
                FocusControl(m_pVerifyEdit);
                if (m_pVerifyEdit != nullptr) m_pVerifyEdit->SetText(u"");
                if (m_pPassword != nullptr) m_pPassword->SetText(u"");
            }
            if (m_pVerifyPicture != nullptr) {
                // The picture's first child is hidden here. NewVerifyPicture shows it again while
                // a fresh picture is requested.
                ShowBracketed(m_pVerifyPicture->GetFirstChild(), 0);
                CPropertySetPtr set;
                if (set.Get() != nullptr) {
                    // The path is cleared first, then mode 2 and the new path are set in a second
                    // SetProperties call.
                    set->SetString(kPicturePath, u"");
                    m_pVerifyPicture->SetProperties(set.Get());
                    set->SetInt(kPictureMode, 2);
                    set->SetString(kPicturePath, picturePath);
                    m_pVerifyPicture->SetProperties(set.Get());
                }
                m_pVerifyPicture->SetHover(0);
            }
            // The picture file is deleted after it has been handed to the picture control.
            plat::DeleteFile(picturePath);
        }
    }
    Fire(&ILoginUIListener::OnAfterVerifyPicture, m_pWindow, picturePath);
}

// A cancel of 0 submits the typed code, or an empty one, with the wait shown again. Any other
// value hides the wait, gives the controls back and cancels the core's sign-in.
void CLoginUI::EnterVerifyCode(std::int32_t cancel) {
    VABEL_GUARDED_CALL();
    if (m_pVerifyEdit == nullptr || m_pWindow == nullptr) return;
    ShowBracketed(m_pVerifyDialog, 0);
    if (cancel == 0) {
        ShowLoading(1);
        if (m_pLogin == nullptr) return;
        if (m_pVerifyEdit->GetTextLength() > 0) {
            char16_t code[kAccountTextCount] = {};
            m_pVerifyEdit->CopyText(code, kAccountTextCount);
            m_pLogin->EnterVerify(code, 0);
        } else {
            LogError(u"[Login][CLoginUI::EnterVerifyCode]_EnterVerify Verify String is null");
            m_pLogin->EnterVerify(u"", 0);
        }
    } else {
        ShowLoading(0);
        EnableLoginControls(1);
        // The sign-in emptied the password: the player types it again, as after a failure.
        FocusControl(m_pPassword);
        if (m_pLogin != nullptr && !Blank(AccountText())) m_pLogin->CancelLoglin(AccountText());
    }
}

void CLoginUI::NewVerifyPicture() {
    // Puts the picture in mode 0, shows its first child, then asks the core for a new picture
    // through OnGuardRefresh.
    if (m_pVerifyPicture != nullptr) {
        SetIntProperty(m_pVerifyPicture, kPictureMode, 0);
        ShowBracketed(m_pVerifyPicture->GetFirstChild(), 1);
    }
    OnGuardRefresh();
}

// ---- password protection, saved accounts, web picture ----------------------------------------

void CLoginUI::OnMatrixPicture(const std::uint8_t* picture, std::int32_t size) {
    // The card picture is shown with m_account.displayName, which OnGuardMethodSelected fills from
    // the core for the matrix-card method.
    VABEL_GUARDED_CALL();
    ShowLoading(0);
    if (m_pMibao == nullptr) return;
    m_pMibao->Show(1);
    m_account.displayName[kAccountTextCount - 1] = u'\0';
    m_pMibao->ShowCardPicture(picture, size, m_account.displayName);
}

void CLoginUI::OnPasswordGuardMethods(std::int32_t count, const std::int32_t* methods,
                                      std::int32_t defaultIndex) {
    VABEL_GUARDED_CALL();
    ShowLoading(0);
    if (m_pMibao == nullptr) return;
    m_pMibao->ClearMethods();
    // A panel left from an earlier prompt must not stand under this prompt's method.
    m_pMibao->HideMethodPanels();
    m_pMibao->Show(1);
    if (count > 0 && methods != nullptr) {
        // Method codes outside the five known ones are skipped. When some are skipped, the
        // dialog's list positions no longer line up with the methods array, and defaultIndex is
        // passed to SelectMethod as given.
        for (std::int32_t i = 0; i < count; ++i) {
            const char16_t* text = nullptr;
            switch (methods[i]) {
                case kGuardMethodQuestion: text = u"密保问题"; break;
                case kGuardMethodSms: text = u"密保手机"; break;
                case kGuardMethodMatrixCard: text = u"密保卡"; break;
                case kGuardMethodMobileToken: text = u"手机令牌"; break;
                case kGuardMethodProductToken: text = u"KX令牌"; break;
                default: break;
            }
            if (text != nullptr) m_pMibao->AddMethod(text, methods[i]);
        }
        m_pMibao->SelectMethod(defaultIndex);
        // Selecting in code tells no one: the default method's panel and data come here,
        // as a player's choice of it would bring them.
        const std::int32_t method = m_pMibao->SelectedMethod();
        if (method != 0) OnGuardMethodSelected(method);
    }
}

void CLoginUI::OnPasswordGuardFail(const char16_t* reason) {
    // The core's sign-in is cancelled first, then the reason goes through the normal failure path.
    // A blank reason shows the built-in failure text.
    VABEL_GUARDED_CALL();
    ShowLoading(0);
    if (m_pLogin != nullptr) m_pLogin->CancelLoglin(AccountText());
    OnLoginFail(reason);
}

void CLoginUI::OnSavedAccounts(std::int32_t count, const AccountEntry* accounts) {
    VABEL_GUARDED_CALL();
    // An invalid count or a null array leaves the list empty, which disables the auto-login
    // button. The dialog gets the same count. If the dialog is open, AutoLoginButton only
    // re-prompts for the agreement when it is unticked, and otherwise returns.
    m_savedAccounts.clear();
    if (count > 0 && accounts != nullptr) m_savedAccounts.assign(accounts, accounts + count);
    UpdateAutoLoginButton();
    if (m_pAutoLogin != nullptr) {
        m_pAutoLogin->SetAccounts(count > 0 && accounts != nullptr ? count : 0, accounts);
        if (m_pAutoLogin->IsShown() != 0) AutoLoginButton();
    }
}

void CLoginUI::OnNewPicVerify(const char16_t* url) {
    VABEL_GUARDED_CALL();
    LogInfo(u"[CLoginUI::OnNewPicVerify]%s", url != nullptr ? url : u"");
    // The player answers on the page: no login wait runs meanwhile.
    ShowLoading(0);
    // `failed` holds the dialog's result or SolveNewPicResult's code. `prompt` stays 0 for success
    // and for a dialog closed by the player.
    std::int32_t failed = 0;
    std::int32_t prompt = 0;
    {
        // The dialog lives only inside this block, so it is gone before the result is acted on.
        CNewPicDlg dialog;
        const std::int32_t rs = dialog.DoModal(m_pWindow, url);
        if (rs != 0) {
            LogError(u"[CLoginUI::OnNewPicVerify]show returned, rs:%d", rs);
            failed = rs;
            prompt = rs == kNewPicClosed ? 0 : kPromptWebVerifyFailed;
        } else {
            const std::u16string text = dialog.GetResult();
            LogInfo(u"[CLoginUI::OnNewPicVerify]got result:%s", MaskSecret(text.c_str()));
            failed = SolveNewPicResult(text.c_str());
            if (failed != 0) {
                LogError(u"[CLoginUI::OnNewPicVerify]SolveNewPicResult failed, rs:%d", failed);
                prompt = kPromptWebAnswerRefused;
            }
        }
    }
    // Example: the core refuses the answer, so SolveNewPicResult returns 3 and the box reads the
    // refused prompt followed by "(ErrorCode:3)". A result of 0 shows the wait again while the
    // core goes on.
    if (failed == 0) {
        ShowLoading(1);  // the answer went to the service
    } else if (prompt == 0) {
        FailAttempt(nullptr, false);  // closed by the player: no box
    } else {
        char16_t text[kAccountTextCount] = {};
        StringFormat(text, kAccountTextCount, 1, u"%s(ErrorCode:%d)", Prompt(prompt).c_str(),
                     failed);
        OnLoginFail(text);
    }
}

// Returns 0 when the core accepts the answer, 1 when the text is not JSON, 2 when the ticket or
// randstr is absent, and 3 when the core refuses it or is missing. Empty values are logged but
// still sent.
std::int32_t CLoginUI::SolveNewPicResult(const char16_t* text) {
    std::string ticket, randstr;
    const std::int32_t parsed =
        ParseNewPicAnswer(text != nullptr ? text : u"", &ticket, &randstr);
    if (parsed == kNewPicAnswerNotJson) {
        LogError(u"[CLoginUI::OnNewPicVerify]parse failed:%s", MaskSecret(text));
        return 1;
    }
    if (parsed != kNewPicAnswerOk) {
        LogInfo(u"[CLoginUI::OnNewPicVerify]ticket or randstr is NOT fund:%s", MaskSecret(text));
        return 2;
    }
    if (ticket.empty() || randstr.empty()) {
        LogInfo(u"[CLoginUI::OnNewPicVerify]ticket or randstr is empty:%s", MaskSecret(text));
    }
    if (m_pLogin != nullptr && m_pLogin->verify_by_web_pict(ticket, randstr)) {
        LogInfo(u"[CLoginUI::OnNewPicVerify]verify_by_web_pict succ");
        return 0;
    }
    LogInfo(u"[CLoginUI::OnNewPicVerify]verify_by_web_pict failed");
    return 3;
}

void CLoginUI::OnGuardAnswer(std::int32_t method, const char16_t* answer) {
    VABEL_GUARDED_CALL();
    if (m_pLogin == nullptr) return;
    // Each method's answer goes to its own core call with the wait shown. The question method and
    // unknown codes fall to the cancel path.
    switch (method) {
        case kGuardMethodSms:
            ShowLoading(1);
            m_pLogin->AnswerPasswordGuardList(answer);
            break;
        case kGuardMethodMatrixCard:
            ShowLoading(1);
            m_pLogin->AnswerPasswordGuard(answer);
            break;
        case kGuardMethodMobileToken:
        case kGuardMethodProductToken:
            ShowLoading(1);
            m_pLogin->AnswerPasswordGuardItems(answer, method);
            break;
        default:
            // Nothing could be sent: waiting would only end in the time-out.
            OnGuardCancel();
            break;
    }
}

void CLoginUI::OnGuardCancel() {
    // OnLoginFail's FailAttempt cancels again when the account is not blank, so the core can see
    // two cancels for one attempt.
    VABEL_GUARDED_CALL();
    if (m_pLogin == nullptr) return;
    m_pLogin->CancelLoglin(AccountText());
    ShowLoading(0);
    EnableLoginControls(1);
    FocusControl(m_pPassword);
    OnLoginFail(u"用户取消密保验证");
}

void CLoginUI::OnGuardMethodSelected(std::int32_t method) {
    VABEL_GUARDED_CALL();
    if (m_pLogin == nullptr) return;
    // Fetches the chosen method's data from the core for the dialog. The matrix-card data is kept
    // in m_account.displayName until OnMatrixPicture shows the card. The question method fetches
    // nothing here.
    switch (method) {
        case kGuardMethodSms: {
            char16_t a[kAccountTextCount] = {}, b[kAccountTextCount] = {},
                     c[kAccountTextCount] = {};
            m_pLogin->GetPGMobileInfo(a, kAccountTextCount, b, kAccountTextCount, c,
                                      kAccountTextCount);
            if (m_pMibao != nullptr) m_pMibao->ShowPhoneSms(a, b, c);
            break;
        }
        case kGuardMethodMatrixCard:
            std::memset(m_account.displayName, 0, sizeof(m_account.displayName));
            m_pLogin->GetPGCoorContent(m_account.displayName, kAccountTextCount);
            break;
        case kGuardMethodMobileToken: {
            const std::int32_t serverTime = m_pLogin->GetPGServerTime();
            if (m_pMibao != nullptr) m_pMibao->ShowMobileToken(serverTime);
            break;
        }
        case kGuardMethodProductToken: {
            std::int32_t needInput = 0;
            char16_t text[kAccountTextCount] = {};
            m_pLogin->GetPasswordGuardItem(&needInput, text, kAccountTextCount);
            if (m_pMibao != nullptr) m_pMibao->ShowKxToken(needInput, text);
            break;
        }
        default:
            break;
    }
    if (m_pPassword != nullptr) {
        m_pPassword->Enable(1);
        m_pPassword->Enable(0);
    }
}

void CLoginUI::OnGuardRefresh() {
    VABEL_GUARDED_CALL();
    if (m_pLogin != nullptr) m_pLogin->RenewVerifyPic();
}

// The copy gives a terminated account string for the box and for m_account. The core still
// receives the caller's original entry. Controls are disabled and the wait starts only when there
// is a core to send to.
void CLoginUI::OnAutoLoginAccount(const AccountEntry* entry) {
    VABEL_GUARDED_CALL();
    if (entry == nullptr) return;
    AccountEntry copy = *entry;
    copy.account[kAccountTextCount - 1] = u'\0';
    if (m_pAccountBox != nullptr) m_pAccountBox->SetText(copy.account);
    StringCopy(m_account.account, kAccountTextCount, copy.account);
    if (m_pLogin != nullptr) {
        EnableLoginControls(0);
        ShowLoading(1);
        m_pLogin->BeginAutoLogin(entry);
    }
}

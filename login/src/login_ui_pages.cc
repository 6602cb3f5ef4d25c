// CLoginUI: the advertisement after a sign-in, the KRD page, the web panel, the tool buttons,
// the repair button and the security-check box.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "app/message_box.h"
#include "framework/config_access.h"
#include "framework/hex_text.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/repair_helper.h"
#include "framework/string_helpers.h"
#include "login/login_ui.h"
#include "plat/cmdline.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/message.h"
#include "plat/process.h"
#include "plat/random.h"
#include "plat/wipe.h"

namespace {

// Shows the advertisement step that follows a sign-in, and also serves the KRD page, the web
// panel, the tool buttons, the repair button and the security-check boxes. PreparADDlg builds the
// page address from configuration, the account number and the web signature in hex. It then opens
// a hidden browser, subscribes to its landings, navigates and starts a time-out. Landings, the
// dialog's close button and the time-out all end the step through EndAdvertisement, whose
// m_bAdRunning gate lets only the first of them report and call FinishStep. The remaining methods
// are independent handlers driven by control ids and configuration values.
constexpr std::int32_t kAdTimerId = 1;
constexpr std::int32_t kReportAdvert = 8;
constexpr std::int32_t kReportAdvertTimedOut = 1;
constexpr std::int32_t kReportAdvertDone = 2;
constexpr std::int32_t kReportAdvertDialogClosed = 3;
constexpr std::int32_t kReportAdvertDialogMissing = 4;
constexpr std::int32_t kReportRepair = 2;
constexpr std::int32_t kReportRepairStarted = 60;
constexpr std::int32_t kReportRepairFailed = 61;
constexpr std::int32_t kRepairQuitCode = 9;
constexpr std::int32_t kToolControlTag = 10000;
constexpr int kRepairArgumentCount = 260;
constexpr int kWebSignatureMax = 128;
constexpr int kWebSignatureHexCount = 520;
constexpr char16_t kNotCloseTitle[] = u"not close";
constexpr char16_t kLoginSection[] = u"kxLogin";

// The advertisement dialog's layout, loaded into the root on first use.
constexpr char16_t kAdLayout[] = u"ui\\layout\\Dlg_Advertisement.tpf";

// A null pointer counts as blank, so callers need no separate null check.
bool Blank(const char16_t* text) {
    return text == nullptr || IsBlankString(text) != 0;
}

// A text of at most `count` characters from a fixed field that may lack its terminator.
std::u16string Field(const char16_t* field, std::size_t count) {
    // The scan stops at `count`, so a field filled to capacity with no terminator yields exactly
    // `count` characters and nothing past the field is read.
    std::size_t n = 0;
    while (n < count && field[n] != u'\0') ++n;
    return std::u16string(field, n);
}

// std::to_string gives ASCII digits, and each one widens unchanged into a char16_t, so 128 becomes
// u"128".
std::u16string Number(std::uint32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// ---- advertisement --------------------------------------------------------------------------

std::int32_t CLoginUI::PreparADDlg(const LoginInfo* info) {
    // Returns 1 only once navigation and the time-out timer are both started; every other exit
    // logs a reason and returns 0.
    if (info == nullptr) {
        LogError(u"[CLoginUI::PreparADDlg]pKXServerLoginInfo is null");
        return 0;
    }
    if (info->uin == 0) {
        LogError(u"[CLoginUI::PreparADDlg]KXnum is null");
        return 0;
    }
    char16_t format[kAdUrlCount] = {};
    GetCommonConfigString(kLoginSection, u"adurl", format, kAdUrlCount, u"");
    if (Blank(format)) {
        LogInfo(u"[CLoginUI::PreparADDlg]szTempURL is null");
        return 0;
    }
    // A signature over kWebSignatureMax (128) bytes is refused before conversion; 128 bytes give
    // 256 hex digits, well within the 520-character buffer.
    char16_t hex[kWebSignatureHexCount] = {};
    if (info->webSigLength > kWebSignatureMax ||
        BinaryData2HexString(info->webSig, info->webSigLength, hex, kWebSignatureHexCount) == 0) {
        LogError(u"[CLoginUI::PreparADDlg]BinaryData2HexString fail");
        return 0;
    }
    char16_t url[kAdUrlCount] = {};
    std::u16string why;
    const bool formatted = FormatPageAddress(format, info->uin, hex, url, kAdUrlCount, &why);
    // The hex text is wiped whether or not formatting succeeded, so the signature's text does not
    // stay in this frame's buffer.
    plat::Wipe(hex, sizeof(hex));
    if (!formatted) {
        LogError(u"[CLoginUI::PreparADDlg]adurl refused: %s", why.c_str());
        return 0;
    }
    // What the log shows instead of the web signature.
    const std::u16string masked =
        u"<" + Number(info->webSigLength) + u" bytes of web signature>";
    // The same format is applied with a placeholder in place of the signature, only for the log;
    // its result is not checked, and the 64 extra characters give the placeholder room.
    char16_t shown[kAdUrlCount + 64] = {};
    FormatPageAddress(format, info->uin, masked.c_str(), shown, kAdUrlCount + 64, nullptr);
    // Drops any browser from an earlier call, unsubscribing it first, so only the new page's
    // landings reach this object.
    ReleaseAdBrowser();
    m_szAdUrl = url;
    // The stack copy is wiped once m_szAdUrl holds the address; ReleaseAdBrowser zeroes the member
    // copy later.
    plat::Wipe(url, sizeof(url));
    char16_t success[kAdUrlCount] = {};
    GetCommonConfigString(kLoginSection, u"adurl_success", success, kAdUrlCount, u"");
    m_szAdSuccess = success;
    // m_bAdRunning stays false until navigation starts, so a time-out or landing arriving before
    // then changes nothing.
    m_bAdTimedOut = false;
    m_bAdRunning = false;

    m_pWebBrowser = std::make_unique<TVabelPtr<IWebBrowser>>();
    if (m_pWebBrowser->Get() == nullptr) {
        m_pWebBrowser.reset();
        LogError(u"[CLoginUI::PreparADDlg]m_pWebBrowser is null");
        return 0;
    }
    if (m_hWnd == 0) {
        LogError(u"[CLoginUI::PreparADDlg]m_hWnd is null");
        return 0;
    }
    if ((*m_pWebBrowser)->CreateStyleWebBrowser(m_hWnd, 0, 0, 0, 0, kWebBrowserChildStyle, 0,
                                                0) == 0) {
        LogError(u"[CLoginUI::PreparADDlg]CreateStyleWebBrowser false");
        return 0;
    }
    // Subscribing routes landings to OnNavigateComplete2; m_bAdListened records it so
    // StopAdBrowserEvents unsubscribes only once.
    EventSourceOf(m_pWebBrowser->Get())->Advise(static_cast<IWebBrowserEvents*>(this), 0);
    m_bAdListened = true;
    // Rand() % 10000 + 1 lies in 1..10000; for example 23456 gives 3457 and the suffix "?v=3457",
    // so each navigation asks for a different address.
    plat::SRand(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::u16string version = u"?v=" + Number(static_cast<std::uint32_t>(
                                                 plat::Rand() % 10000 + 1));
    // The suffixed address must stay shorter than kAdUrlCount, the capacity the address was
    // formatted into.
    if (m_szAdUrl.size() + version.size() >= static_cast<std::size_t>(kAdUrlCount)) {
        LogError(u"[CLoginUI::PreparADDlg]the advertisement address is too long");
        return 0;
    }
    const std::u16string randUrl = m_szAdUrl + version;
    // Without its time-out the page could hold the step for ever: no page then.
    if (m_pAdTimer == nullptr) m_pAdTimer = std::make_unique<TVabelPtr<ITimerObjectService>>();
    if (m_pAdTimer->Get() == nullptr) {
        LogError(u"[CLoginUI::PreparADDlg]no timer: the advertisement is not shown");
        ReleaseAdBrowser();
        return 0;
    }
    LogInfo(u"[CLoginUI::PreparADDlg]szRandURL: %s", (std::u16string(shown) + version).c_str());
    // The step is marked running before Navigate, so a landing raised during navigation already
    // counts toward it.
    m_bAdRunning = true;
    (*m_pWebBrowser)->Navigate(randUrl.c_str());
    // The time-out is the adtimeout setting (default kAdTimeoutDefaultMs) passed through
    // AdvertisementTimeoutMs; when it fires, OnAdTimeout ends the step.
    const std::int32_t timeout =
        AdvertisementTimeoutMs(GetCommonConfigInt(kLoginSection, u"adtimeout", kAdTimeoutDefaultMs));
    (*m_pAdTimer)->StartTimer(timeout, this, kAdTimerId, 0);
    return 1;
}

void CLoginUI::OnNavigateComplete2(const char16_t* url) {
    VABEL_GUARDED_CALL();
    // A null address is handled as an empty one.
    const char16_t* address = url != nullptr ? url : u"";
    // Once the time-out has ended the step, a later landing is only logged.
    if (m_bAdTimedOut) {
        // The address may carry the web signature: only its length is shown.
        LogError(u"[Login][CLoginUI::OnNavigateComplete2]recv lpszURL of %d characters,but time "
                 u"out;",
                 static_cast<std::int32_t>(std::char_traits<char16_t>::length(address)));
        return;
    }
    // The step ends once: a landing after its end, or while the dialog of an earlier one is
    // up, changes nothing.
    if (!m_bAdRunning || m_bAdDialogRunning) return;
    if (m_pWebBrowser == nullptr || m_pWebBrowser->Get() == nullptr) return;
    // Only a landing whose address contains the adurl_success text, compared without case, moves
    // the step on; other landings wait for the timer.
    if (StringFindNoCase(address, m_szAdSuccess.c_str()) == nullptr) return;
    // The page has done its part: no time-out and no further landing from here.
    StopAdTimer();
    StopAdBrowserEvents();
    char16_t title[kAdUrlCount] = {};
    (*m_pWebBrowser)->GetTitle(title, kAdUrlCount);
    // The title is the page's, which anyone the page redirects to chooses: only its length
    // reaches the log.
    LogInfo(u"[CLoginUI::OnNavigateComplete2]szTitle of %d characters",
            static_cast<std::int32_t>(std::char_traits<char16_t>::length(title)));
    // Only a title exactly equal to "not close" keeps the page, in the modal dialog; any other
    // title ends the step as done.
    if (std::u16string_view(title) != kNotCloseTitle) {
        // A false result means another path already ended the step, so it is neither reported nor
        // finished twice.
        if (!EndAdvertisement()) return;
        if (m_pLogin != nullptr) m_pLogin->Report(kReportAdvert, kReportAdvertDone);
        FinishStep();
        return;
    }
    // The address is copied into a string owned by this frame before the modal dialog runs.
    const std::u16string shown(address);
    // ShowADDlg returns 1 after the modal loop ends. If the close button ended it, CloseAdDialog
    // has already ended the step, so EndAdvertisement here returns false.
    if (ShowADDlg(shown.c_str()) != 0) {
        if (m_pLogin != nullptr) m_pLogin->Report(kReportAdvert, kReportAdvertDialogClosed);
        // A dialog closed otherwise than by its button still ends the step.
        if (EndAdvertisement()) FinishStep();
        return;
    }
    // The dialog could not be shown at all: the step still ends, reported as dialog missing.
    if (!EndAdvertisement()) return;
    if (m_pLogin != nullptr) m_pLogin->Report(kReportAdvert, kReportAdvertDialogMissing);
    FinishStep();
}

std::int32_t CLoginUI::ShowADDlg(const char16_t* url) {
    // Returns 1 after the modal loop ends, or 0 when a control or the layout is missing.
    if (Blank(url)) {
        LogError(u"[Login][CLoginUI::ShowADDlg]lpszURL = NULL;");
        return 0;
    }
    if (m_pWindow == nullptr) {
        LogError(u"[Login][CLoginUI::ShowADDlg]m_pMainUI = NULL;");
        return 0;
    }
    IUIControl* root = m_pWindow->GetRootControlPtr();
    if (root == nullptr) {
        LogError(u"[Login][CLoginUI::ShowADDlg]GetRootControlPtr = NULL;");
        return 0;
    }
    // The layout load is attempted once per object, even if it fails; later calls only look the
    // dialog up by name.
    if (!m_bAdLayoutTried) {
        m_bAdLayoutTried = true;
        char16_t path[kConfigPathCapacity] = {};
        const bool named = StringFormat(path, kConfigPathCapacity, 0, u"%s\\%s", GetModuleDir(),
                                        kAdLayout) != 0;
        // The file path followed by "/VabelUILayout/UIObject" names the node inside the layout
        // file that is loaded under the root.
        const std::u16string reference = std::u16string(path) + u"/VabelUILayout/UIObject";
        if (!named || !plat::FileExists(path) ||
            m_pWindow->LoadSubLayout(root->GetControlId(), reference.c_str(), 1) == 0) {
            LogError(u"[Login][CLoginUI::ShowADDlg]GetRootControlPtr = NULL;");
            return 0;
        }
    }
    const std::int32_t dialogId = m_pWindow->GetControlIdByName(u"Dialog_AD", 0);
    if (dialogId == 0) {
        LogError(u"[Login][CLoginUI::ShowADDlg]dwDialog==0;");
        return 0;
    }
    m_pADDialog = UIControlCast<IUIDialog>(m_pWindow->GetControl(dialogId));
    if (m_pADDialog == nullptr) {
        LogError(u"[Login][CLoginUI::ShowADDlg]m_pADDialog==NULL;");
        return 0;
    }
    // The dialog's layout rectangle is relative to the root, so the root's offset is added; a root
    // left of 100 and a dialog left of 20 place the dialog at 120.
    plat::RECT rootRect{};
    root->GetRect(&rootRect, UIR_LAYOUT);
    m_nAdCloseId = m_pWindow->GetControlIdByName(u"Button_AD_Close", 0);
    m_nAdWebId = m_pWindow->GetControlIdByName(u"Web_AD", 0);
    if (m_nAdCloseId != 0) m_pWindow->RegisterHandler(m_nAdCloseId, this);
    if (m_nAdWebId != 0) m_pWindow->RegisterHandler(m_nAdWebId, this);
    auto* web = m_nAdWebId != 0 ? UIControlCast<IUIBrowser>(m_pWindow->GetControl(m_nAdWebId))
                                : nullptr;
    if (web == nullptr) {
        LogError(u"[Login][CLoginUI::ShowADDlg]pWebBrowser==NULL;");
        return 0;
    }
    web->Navigate(url, 0, 0, 0, 0);
    plat::RECT rect{};
    m_pADDialog->GetRect(&rect, UIR_LAYOUT);
    m_pADDialog->SetWindowPos(-1, rootRect.left + rect.left, rootRect.top + rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, 64);
    m_pADDialog->SetWindowPos(-2, 0, 0, 0, 0, 3);
    ShowLoading(0);
    // The flag brackets the modal loop. While it is set, landings are ignored and CloseAdDialog
    // may call EndModal.
    m_bAdDialogRunning = true;
    m_pADDialog->DoModal();
    m_bAdDialogRunning = false;
    // The handlers are unregistered once the modal loop returns, so the dialog's controls no
    // longer route here.
    if (m_pWindow != nullptr) {
        if (m_nAdCloseId != 0) m_pWindow->UnregisterHandler(m_nAdCloseId, this);
        if (m_nAdWebId != 0) m_pWindow->UnregisterHandler(m_nAdWebId, this);
    }
    return 1;
}

void CLoginUI::CloseAdDialog(std::int32_t controlId) {
    // EndModal runs only while the modal loop is running; the step then ends at most once through
    // EndAdvertisement.
    if (m_pADDialog != nullptr && m_bAdDialogRunning) m_pADDialog->EndModal(controlId);
    if (!EndAdvertisement()) return;
    FinishStep();
}

void CLoginUI::OnAdTimeout() {
    // The step is marked timed out before it ends, so landings that arrive later are only logged.
    if (m_pLogin == nullptr || !m_bAdRunning) return;
    m_bAdTimedOut = true;
    if (!EndAdvertisement()) return;
    LogError(u"[CLoginUI::OnTimeout]Advert is timeout");
    m_pLogin->Report(kReportAdvert, kReportAdvertTimedOut);
    FinishStep();
}

bool CLoginUI::EndAdvertisement() {
    // This is the single gate for the step's end: the first caller gets true, and every later
    // caller gets false until PreparADDlg starts a new step.
    if (!m_bAdRunning) return false;
    m_bAdRunning = false;
    StopAdTimer();
    StopAdBrowserEvents();
    return true;
}

void CLoginUI::StopAdTimer() {
    if (m_pAdTimer != nullptr && m_pAdTimer->Get() != nullptr) (*m_pAdTimer)->StopTimer();
}

void CLoginUI::StopAdBrowserEvents() {
    if (m_bAdListened && m_pWebBrowser != nullptr && m_pWebBrowser->Get() != nullptr) {
        EventSourceOf(m_pWebBrowser->Get())->Unadvise(static_cast<IWebBrowserEvents*>(this));
    }
    m_bAdListened = false;
}

void CLoginUI::ReleaseAdBrowser() {
    StopAdBrowserEvents();
    m_bAdRunning = false;
    m_pWebBrowser.reset();
    // The characters are zeroed before clear() because clear() keeps the buffer's storage.
    std::fill(m_szAdUrl.begin(), m_szAdUrl.end(), u'\0');
    m_szAdUrl.clear();
}

// ---- KRD page and web panel -----------------------------------------------------------------

std::int32_t CLoginUI::OpenKrdPage(std::uint32_t account) {
    // Returns 1 only when the KRD browser accepts the address built from the KRD/KRDURL format and
    // the account, with no signature.
    if (m_pWindow == nullptr) return 0;
    const std::int32_t id = m_pWindow->GetControlIdByName(u"Web_KRD", 0);
    if (m_pFrame != nullptr) m_pFrame->WatchControl(id);
    auto* web = id != 0 ? UIControlCast<IUIBrowser>(m_pWindow->GetControl(id)) : nullptr;
    if (web == nullptr) return 0;
    char16_t format[kKrdUrlCount] = {};
    GetCommonConfigString(u"KRD", u"KRDURL", format, kKrdUrlCount, u"");
    if (Blank(format)) return 0;
    char16_t url[kKrdUrlCount] = {};
    std::u16string why;
    if (!FormatPageAddress(format, account, nullptr, url, kKrdUrlCount, &why)) {
        LogError(u"[Login][CLoginUI::OpenKrdPage]KRDURL refused: %s", why.c_str());
        return 0;
    }
    return web->Navigate(url, 0, 0, 0, 0) != 0 ? 1 : 0;
}

void CLoginUI::ShowWebPanel(std::int32_t show) {
    // The three browser controls are disabled first. A showweb value below 1 forces the panel
    // hidden whatever `show` asks for.
    if (m_pFrame == nullptr) return;
    const std::int32_t showWeb = GetCommonConfigInt(kLoginSection, u"showweb", 0);
    // Navigation is disabled unless bit 0 of m_nFlags is set.
    if ((m_nFlags & 1u) == 0) m_pFrame->EnableNavigation(0);
    m_pFrame->EnableControl(u"WebBrowser", 0);
    m_pFrame->EnableControl(u"WebBws_Login", 0);
    m_pFrame->EnableControl(u"WebBws_Dir", 0);
    if (showWeb < 1) {
        show = 0;
    } else if (show == 1) {
        const std::int32_t left = GetCommonConfigInt(kLoginSection, u"webleft", -1);
        const std::int32_t top = GetCommonConfigInt(kLoginSection, u"webtop", -1);
        const std::int32_t right = GetCommonConfigInt(kLoginSection, u"webright", -1);
        const std::int32_t bottom = GetCommonConfigInt(kLoginSection, u"webbottom", -1);
        m_pFrame->SaveWebDialogState();
        // -1 marks an unset coordinate, so WebDialog is placed only when all four are configured;
        // webleft 10 with webtop unset places nothing.
        if (left != -1 && top != -1 && right != -1 && bottom != -1) {
            m_pFrame->PlaceControl(left, top, right, bottom, u"WebDialog");
        }
    }
    m_pFrame->EnableControl(u"WebDialog", show);
    m_pFrame->EnableControl(u"WebBws_Login", show);
}

// ---- tools ----------------------------------------------------------------------------------

bool CLoginUI::HandlePageClick(std::int32_t controlId) {
    // Every click is first offered to the tool launcher. The return is true only for the ad close,
    // tool menu and repair ids.
    LaunchToolControl(controlId);
    if (controlId == 0) return false;
    if (controlId == m_nAdCloseId) {
        CloseAdDialog(controlId);
    } else if (controlId == m_nOtherId) {
        ToggleToolMenu();
    } else if (controlId == m_nRepairId) {
        RunRepair();
    } else {
        return false;
    }
    return true;
}

void CLoginUI::LaunchToolControl(std::int32_t controlId) {
    if (m_pWindow == nullptr || controlId == 0) return;
    IUIControl* control = m_pWindow->GetControl(controlId);
    // Only controls whose integer tag is 10000 are tools; their string tag holds the launch
    // description.
    if (control == nullptr || control->GetIntTag() != kToolControlTag) return;
    char16_t text[kToolTextCount] = {};
    control->GetStringTag(text, kToolTextCount);
    if (text[0] == u'\0') return;
    LaunchDescription tool;
    if (!ParseLaunchDescription(text, &tool)) return;
    // The parameters reach the program split by the command-line rules; no shell sees them.
    std::u16string commandLine = plat::QuoteProgramName(tool.file);
    if (!tool.params.empty()) commandLine += u" " + tool.params;
    const char16_t* workDir = tool.workDir.empty() ? nullptr : tool.workDir.c_str();
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION process;
    bool started = plat::CreateProcess(tool.file.c_str(), commandLine.c_str(), nullptr, nullptr,
                                       false, 0, nullptr, workDir, &startup, &process);
    // The error is read at once, before any other call can replace it.
    std::uint32_t error = started ? 0 : plat::GetLastError();
    // A document rather than a program: the link opener gets it as its one argument.
    if (!started && (error == plat::ERROR_ACCESS_DENIED || error == plat::ERROR_BAD_EXE_FORMAT) &&
        plat::FileExists(tool.file.c_str())) {
        char16_t opener[kToolTextCount] = {};
        GetCommonConfigString(kLinkOpenerSection, kLinkOpenerKey, opener, kToolTextCount,
                              kDefaultLinkOpener);
        // An empty configured opener falls back to kDefaultLinkOpener.
        if (opener[0] == u'\0') StringCopy(opener, kToolTextCount, kDefaultLinkOpener);
        const std::u16string openerLine = plat::JoinCommandLine({opener, tool.file});
        started = plat::CreateProcess(nullptr, openerLine.c_str(), nullptr, nullptr, false, 0,
                                      nullptr, workDir, &startup, &process);
        error = started ? 0 : plat::GetLastError();
    }
    if (!started) {
        LogError(u"[Login][CLoginUI::RunTool]ShellExecuteEx %s, param %s, dir %s fail, error %u",
                 tool.file.c_str(), tool.params.c_str(), tool.workDir.c_str(), error);
        return;
    }
    // Both handles are closed at once; the launched program is not waited for.
    plat::CloseHandle(process.hThread);
    plat::CloseHandle(process.hProcess);
    // The tool's exit flag quits the message loop, but only after a successful start.
    if (tool.exit) plat::PostQuitMessage(0);
}

void CLoginUI::ToggleToolMenu() {
    if (m_pHost == nullptr || m_pWindow == nullptr) return;
    const std::int32_t id = m_pWindow->GetControlIdByName(u"tool_menu", 0);
    IUIControl* menu = id != 0 ? m_pWindow->GetControl(id) : nullptr;
    if (menu == nullptr) return;
    menu->BeginUpdate();
    menu->Show(menu->IsVisible() != 0 ? 0 : 1);
    menu->EndUpdate();
}

bool CLoginUI::CloseToolMenu() {
    if (m_pWindow == nullptr) return false;
    const std::int32_t id = m_pWindow->GetControlIdByName(u"tool_menu", 0);
    IUIControl* menu = id != 0 ? m_pWindow->GetControl(id) : nullptr;
    // Returns true only when the menu was visible and is now hidden.
    if (menu == nullptr || menu->IsVisible() == 0) return false;
    bool focusInside = false;
    // The walk goes from the focused control up through its parents to find whether focus sits
    // inside the menu.
    for (IUIControl* c = m_pWindow->GetControl(m_pWindow->GetFocusControlId()); c != nullptr;
         c = c->GetParent()) {
        focusInside = focusInside || c == menu;
    }
    menu->BeginUpdate();
    menu->Show(0);
    menu->EndUpdate();
    // Focus that was inside the now-hidden menu moves to the button that opens it.
    if (focusInside && m_nOtherId != 0) m_pWindow->SetFocusControl(m_nOtherId);
    return true;
}

void CLoginUI::RunRepair() {
    char16_t arguments[kRepairArgumentCount] = {};
    IUIControl* button = m_pWindow != nullptr ? m_pWindow->GetControl(m_nRepairId) : nullptr;
    // The repair arguments come from the repair button's string tag; without the button they stay
    // empty.
    if (button != nullptr) button->GetStringTag(arguments, kRepairArgumentCount);
    CRepairHelper helper;
    const plat::HANDLE process = helper.RunRepairEXE(arguments, kDefaultRepairToolName);
    if (process != nullptr) {
        plat::CloseHandle(process);
        if (m_pLogin != nullptr) m_pLogin->Report(kReportRepair, kReportRepairStarted);
    } else {
        const auto error = static_cast<std::int32_t>(plat::GetLastError());
        // A failure report adds the error to 61, so error 2 is reported as 63.
        if (m_pLogin != nullptr) m_pLogin->Report(kReportRepair, kReportRepairFailed + error);
    }
    // The host quits with code 9 whether or not the repair tool started.
    if (m_pHost != nullptr) m_pHost->Quit(kRepairQuitCode);
}

// ---- ISecureCheck -----------------------------------------------------------------------------

std::int32_t CLoginUI::ShowSecureMessage(const SecureCheckRequest* request) {
    VABEL_GUARDED_CALL(0);
    if (request == nullptr) return 0;
    // Each field is read only up to its fixed size, so unterminated request fields are cut at 260
    // or 32 characters.
    const std::u16string caption = Field(request->caption, 260);
    const std::u16string text = Field(request->text, 260);
    const std::u16string first = Field(request->button1, 32);
    const std::u16string second = Field(request->button2, 32);
    // Kind 1 shows one button and kind 2 shows two. Kind 0 passes only the caption. Any other kind
    // returns 0 without showing anything.
    switch (request->kind) {
        case 1:
            return KdrmMessageBoxEx(0, text.c_str(), caption.c_str(), first.c_str(), nullptr,
                                    nullptr, nullptr, 1);
        case 2:
            return KdrmMessageBoxEx(0, text.c_str(), caption.c_str(), first.c_str(),
                                    second.c_str(), nullptr, nullptr, 2);
        case 0:
            return KdrmMessageBoxEx(0, nullptr, caption.c_str(), nullptr, nullptr, nullptr,
                                    nullptr, 2);
        default:
            return 0;
    }
}

void CLoginUI::OutputSecureTraceInfo(const char16_t* text) {
    VABEL_GUARDED_CALL();
    LogInfo(u"[Login][CLoginUI::OutputSecureTraceInfo]ISecureCheck,%s",
            text != nullptr ? text : u"");
}

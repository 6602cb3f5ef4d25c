// CLoginUI: the remembered accounts (history, last account, login options, the remembered
// password's placeholder, deleting an account), the screen-size list, the test file's fill,
// and the sign-in from a launcher's login token.

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/bounded_string.h"
#include "framework/config_access.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/string_helpers.h"
#include "framework/vabel_ptr.h"
#include "login/login_token.h"
#include "login/login_ui.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/ini.h"
#include "plat/text.h"
#include "plat/wipe.h"

namespace {

constexpr char16_t kPasswordPlaceholder[] = u"*********";
// Accounts of the history the account box lists.
constexpr int kHistoryShown = 8;

bool Blank(const char16_t* text) {
    return text == nullptr || IsBlankString(text) != 0;
}

// Builds a view of text up to its first NUL or count characters, whichever comes first, then drops
// leading and trailing spaces only (tabs stay). For example, u"  1920x1080 " gives "1920x1080".
// The view does not own the characters, so text must outlive it.
std::u16string_view TrimmedView(const char16_t* text, std::size_t count) {
    std::u16string_view view(text, std::find(text, text + count, u'\0') - text);
    while (!view.empty() && view.front() == u' ') view.remove_prefix(1);
    while (!view.empty() && view.back() == u' ') view.remove_suffix(1);
    return view;
}

// A terminated copy of at most count - 1 characters of view into out[count].
void CopyView(std::u16string_view view, char16_t* out, std::size_t count) {
    // count must be at least 1, because count - 1 would wrap at zero. The rest of out is filled
    // with NULs. For example, a 12-character view with count 8 copies 7 characters and one NUL.
    const std::size_t n = std::min(view.size(), count - 1);
    std::copy_n(view.data(), n, out);
    std::fill(out + n, out + count, u'\0');
}

}  // namespace

// Converts in two passes: the first pass only asks for the needed length, which includes the
// terminator because the length is -1. The second pass converts into a temporary string that is
// wiped when the function returns. Returns 0 only for a null argument or a zero size, otherwise 1.
int WideToUtf8Bounded(const char16_t* text, char* out, unsigned size) {
    if (text == nullptr || out == nullptr || size == 0) return 0;
    const int needed = plat::WideCharToMultiByte(65001, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return 1;
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    const plat::WipeStringOnExit<char> guard(utf8);
    const int written = plat::WideCharToMultiByte(65001, 0, text, -1, utf8.data(), needed,
                                                  nullptr, nullptr);
    if (written <= 0) return 1;
    // written counts the terminator, so take can include it. For example, "ab" gives written 3,
    // and with size 10 take is 3; out[3] then adds one more NUL.
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(written), size - 1);
    std::memcpy(out, utf8.data(), take);
    out[take] = '\0';
    return 1;
}

template <class I>
I* CLoginUI::FindControl(const char16_t* name) {
    // Returns null when there is no window or the name maps to id 0, which means the control was
    // not found.
    if (m_pWindow == nullptr) return nullptr;
    const std::int32_t id = m_pWindow->GetControlIdByName(name, 0);
    return id != 0 ? UIControlCast<I>(m_pWindow->GetControl(id)) : nullptr;
}

// ---- the history, the last account and the options -----------------------------------------

void CLoginUI::FillHistoryAccount() {
    // The store is fetched again on every call. Without it nothing is filled, not even the
    // options.
    ISettingsStore* store = m_pSettings != nullptr ? m_pSettings->Get() : nullptr;
    if (store == nullptr) return;
    if (m_pAccountBox != nullptr) {
        m_pAccountBox->RemoveAllItems();
        AccountHistory history{};
        if (store->GetAccountHistory(&history) != 0) {
            // The count is capped by three limits. A negative count runs no iterations.
            const int shown = std::min<int>({history.count, kHistoryShown, kAccountHistoryCapacity});
            for (int i = 0; i < shown; ++i) {
                AccountHistoryEntry& entry = history.entries[i];
                // Forces a terminator on each entry before the box copies it.
                entry.account[kSettingsTextCount - 1] = u'\0';
                m_pAccountBox->AddItem(entry.account);
            }
        }
        bool remembered = false;
        char16_t last[kSettingsTextCount] = {};
        if (store->GetLastAccount(last) != 0) {
            last[kSettingsTextCount - 1] = u'\0';
            if (!Blank(last)) {
                m_pAccountBox->SetText(last);
                // Only a non-blank last account is asked about a saved password.
                remembered = m_pLogin != nullptr && m_pLogin->HasSavedPassword(last) != 0;
                if (remembered && m_pPassword != nullptr) {
                    m_pPassword->SetText(kPasswordPlaceholder);
                    // Both flags are set together. The sign-in reads m_bUseSavedPassword to decide
                    // whether to use the remembered password.
                    m_bPlaceholderShown = true;
                    // The placeholder stands for the remembered password: the sign-in must
                    // use it, not the placeholder's digest.
                    m_bUseSavedPassword = true;
                    if (m_pRememberPass != nullptr) m_pRememberPass->SetCheck(1);
                }
            }
        }
        // Runs when the last account is missing or blank, or has no saved password. It also clears
        // any password typed earlier.
        if (!remembered) {
            if (m_pPassword != nullptr) m_pPassword->SetText(u"");
            // No placeholder shown: nothing stands for a remembered password.
            m_bPlaceholderShown = false;
            m_bUseSavedPassword = false;
        }
    }

    LoginOptions options{};
    // Options are read only after the account part is done. If they cannot be read, the checkboxes
    // and combos keep their current state.
    if (store->GetLoginOptions(&options) == 0) return;
    if (m_pRememberUin != nullptr) m_pRememberUin->SetCheck(options.rememberAccount != 0 ? 1 : 0);
    if (m_pRememberPass != nullptr) {
        m_pRememberPass->SetCheck(options.rememberPassword != 0 ? 1 : 0);
    }
    if (auto* resolution = FindControl<IUIComboBox>(u"C1_ScreenResolution_Combo")) {
        const std::int32_t count = resolution->GetItemCount();
        const std::int32_t index = options.resolutionIndex;
        if (index >= 0 && index < count) {
            resolution->SetCurSel(index);
        } else if (index == -1) {
            const std::int32_t tag = resolution->GetIntTag();
            if (tag >= 0 && tag < count) {
                LogInfo(u"[CLoginUI::FillHistoryAccount] 设置默认分辨率索引: %d", tag);
                resolution->SetCurSel(tag);
            }
        }
    }
    if (auto* fullScreen = FindControl<IUICheckBox>(u"C1_SetFullScreen_Chk")) {
        // SaveLoginHistory writes 1 for checked and 2 for unchecked, so 2 unchecks the box. A
        // value of 0, from options never saved with the box, shows it checked.
        fullScreen->SetCheck(options.fullScreen == 0 || options.fullScreen == 1 ? 1 : 0);
    }
    // Terminated so ProcessScreenPixCombo never reads past the buffer.
    options.screenSize[kScreenSizeTextCount - 1] = u'\0';
    ProcessScreenPixCombo(options.screenSize);
}

// Selects the first non-blank item equal to text once both are trimmed of spaces. For example, "
// 1280x720" matches the item "1280x720 ". If nothing matches, the trimmed text is appended and
// chosen. The int tag is the last fallback.
void CLoginUI::ProcessScreenPixCombo(const char16_t* text) {
    auto* box = FindControl<IUIComboBox>(u"C1_ScreenPix_Comb");
    if (box == nullptr || text == nullptr) return;
    const std::int32_t before = box->GetItemCount();
    bool notFound = true;
    if (Blank(text)) {
        LogInfo(u"[CLoginUI::ProcessScreenPixCombo] 读取到屏幕分辨率为空");
    } else {
        char16_t target[kScreenSizeTextCount] = {};
        CopyView(TrimmedView(text, kScreenSizeTextCount), target, kScreenSizeTextCount);
        char16_t lastItem[kScreenSizeTextCount] = {};
        // The loop stops at the first match because notFound becomes false.
        for (std::int32_t i = 0; i < before && notFound; ++i) {
            char16_t raw[kScreenSizeTextCount] = {};
            box->CopyItemText(i, raw, kScreenSizeTextCount);
            char16_t item[kScreenSizeTextCount] = {};
            CopyView(TrimmedView(raw, kScreenSizeTextCount), item, kScreenSizeTextCount);
            // Blank items are skipped and never become lastItem, which is used only for the log.
            if (item[0] == u'\0') continue;
            CopyView(item, lastItem, kScreenSizeTextCount);
            if (std::u16string_view(item) == std::u16string_view(target)) {
                LogInfo(u"[Login][CLoginUI::ProcessScreenPixCombo] Read ScreenPix(%s): Match",
                        item);
                box->SetCurSel(i);
                notFound = false;
            }
        }
        // A size the list lacks is added and chosen, also when the list is empty or ends in
        // blank items.
        if (notFound) {
            LogInfo(u"[Login][CLoginUI::ProcessScreenPixCombo] Read ScreenPix(%s)  do not Match (%s)",
                    lastItem, target);
            box->AddItem(target);
            // The new item is chosen only if the add grew the list by exactly one. It then sits at
            // index before.
            if (box->GetItemCount() == before + 1) {
                LogInfo(u"[CLoginUI::ProcessScreenPixCombo] 设置追加分辨率索引: %d", before + 1);
                box->SetCurSel(before);
                notFound = false;
            }
        }
    }
    // Reached when text is blank or the added item did not appear.
    if (notFound) {
        const std::int32_t tag = box->GetIntTag();
        if (tag >= 0 && tag < box->GetItemCount()) {
            LogInfo(u"[CLoginUI::ProcessScreenPixCombo] 设置默认分辨率索引: %d", tag);
            box->SetCurSel(tag);
        }
    }
    // The box is shown on every path that has both a box and a text.
    box->Show(1);
}

void CLoginUI::SaveLoginHistory() {
    ISettingsStore* store = m_pSettings != nullptr ? m_pSettings->Get() : nullptr;
    if (store == nullptr) return;
    const std::int32_t rememberUin =
        m_pRememberUin != nullptr && m_pRememberUin->GetCheck() != 0 ? 1 : 0;
    const std::int32_t rememberPass =
        m_pRememberPass != nullptr && m_pRememberPass->GetCheck() != 0 ? 1 : 0;
    // The account goes into the history only when either remember box is checked. The options
    // below are always saved.
    if ((rememberUin != 0 || rememberPass != 0) && m_pAccountBox != nullptr) {
        AccountHistoryEntry entry{};
        m_pAccountBox->CopyText(entry.account, kSettingsTextCount);
        entry.account[kSettingsTextCount - 1] = u'\0';
        store->AddAccountHistory(&entry);
    }
    LoginOptions options{};
    options.rememberAccount = rememberUin;
    options.rememberPassword = rememberPass;
    auto* resolution = FindControl<IUIComboBox>(u"C1_ScreenResolution_Combo");
    // -1 when there is no resolution combo; FillHistoryAccount reads that back as "use the tag
    // default".
    options.resolutionIndex = resolution != nullptr ? resolution->GetCurSel() : -1;
    if (auto* fullScreen = FindControl<IUICheckBox>(u"C1_SetFullScreen_Chk")) {
        // Without the checkbox, fullScreen keeps its initial 0, which FillHistoryAccount reads
        // back as checked.
        options.fullScreen = fullScreen->GetCheck() != 0 ? 1 : 2;
    }
    if (auto* size = FindControl<IUIComboBox>(u"C1_ScreenPix_Comb")) {
        char16_t raw[kScreenSizeTextCount] = {};
        size->CopyText(raw, kScreenSizeTextCount);
        // Stored trimmed so that ProcessScreenPixCombo compares it against trimmed items.
        CopyView(TrimmedView(raw, kScreenSizeTextCount), options.screenSize,
                 kScreenSizeTextCount);
    }
    store->SaveLoginOptions(&options);
}

bool CLoginUI::PasswordIsPlaceholder() {
    if (m_pPassword == nullptr) return false;
    char16_t text[kAccountTextCount] = {};
    // The copied text is wiped before returning, so no clear copy of the typed password stays on
    // the stack. A typed password equal to the placeholder also counts as the placeholder.
    m_pPassword->CopyText(text, kAccountTextCount);
    const bool same = std::u16string_view(text) == kPasswordPlaceholder;
    plat::Wipe(text, sizeof(text));
    return same;
}

void CLoginUI::CheckRememberedPassword(const char16_t* account) {
    if (m_pPassword == nullptr || m_pLogin == nullptr) return;
    // A null or blank account counts as not remembered.
    const bool remembered = !Blank(account) && m_pLogin->HasSavedPassword(account) != 0;
    // The placeholder is shown only when the remember box exists. Otherwise the password is
    // cleared and both flags are reset.
    if (remembered && m_pRememberPass != nullptr) {
        m_pPassword->SetText(kPasswordPlaceholder);
        m_pRememberPass->SetCheck(1);
        m_bUseSavedPassword = true;
        m_bPlaceholderShown = true;
    } else {
        m_pPassword->SetText(u"");
        if (m_pRememberPass != nullptr) m_pRememberPass->SetCheck(0);
        m_bUseSavedPassword = false;
        m_bPlaceholderShown = false;
    }
}

void CLoginUI::DeleteRememberedAccount() {
    if (m_pFrame == nullptr) return;
    char16_t account[kAccountTextCount] = {};
    // RemoveSelectedRole fills account. A return of 0 means nothing was removed and nothing else
    // changes.
    if (m_pFrame->RemoveSelectedRole(account) == 0) return;
    account[kAccountTextCount - 1] = u'\0';
    if (m_pLogin == nullptr) return;
    if (m_pWindow != nullptr && m_nUinDelId != 0) {
        // Hides the delete button for the removed account.
        if (IUIControl* button = m_pWindow->GetControl(m_nUinDelId)) button->Show(0);
    }
    m_pLogin->DeleteSavedAccount(account);
    if (ISettingsStore* store = m_pSettings != nullptr ? m_pSettings->Get() : nullptr) {
        char16_t last[kSettingsTextCount] = {};
        if (store->GetLastAccount(last) != 0) {
            last[kSettingsTextCount - 1] = u'\0';
            // Compared without case. Clearing the last account keeps the next FillHistoryAccount
            // from restoring the deleted one.
            if (!Blank(last) && IsSameTextNoCase(last, account) != 0) store->SetLastAccount(u"");
        }
    }
    // Clears the box and both flags so no placeholder stands for the deleted password.
    if (m_pPassword != nullptr) {
        m_pPassword->SetText(u"");
        if (m_pRememberPass != nullptr) m_pRememberPass->SetCheck(0);
        m_bUseSavedPassword = false;
        m_bPlaceholderShown = false;
    }
}

void CLoginUI::SetKXAccount() {
    LogInfo(u"[Login][CLoginUI::SetKXAccount]CLoginUI::SetKXAccount()");
    char16_t path[kAccountTextCount] = {};
    // Does nothing if the path cannot be formatted or the file is absent.
    if (StringFormat(path, kAccountTextCount, 0, u"%s\\config\\test.ini", GetModuleDir()) == 0 ||
        !plat::FileExists(path)) {
        return;
    }
    char16_t uin[kAccountTextCount] = {};
    char16_t password[kAccountTextCount] = {};
    // Only the password buffer is wiped on exit; uin is not.
    const plat::WipeOnExit passwordGuard(password);
    // A missing key yields an empty string, which is still added and shown.
    plat::GetPrivateProfileString(u"KXAccount", u"uin", u"", uin, kAccountTextCount, path);
    plat::GetPrivateProfileString(u"KXAccount", u"passward", u"", password, kAccountTextCount,
                                  path);
    if (m_pAccountBox != nullptr) {
        m_pAccountBox->AddItem(uin);
        m_pAccountBox->SetText(uin);
    }
    if (m_pPassword != nullptr) m_pPassword->SetText(password);
}

// ---- the sign-in from the launcher's login token --------------------------------------------

void CLoginUI::LoginFromCommandLine(const char16_t* commandLine) {
    std::uint32_t account = 0;
    std::uint8_t hash[kTextConverterHashBytes] = {};
    // The hash is wiped when this function returns, which is after LoginByCmd has used it.
    const plat::WipeOnExit hashGuard(hash);
    TVabelPtr<ISymmetryCrypt> cipher;
    TVabelPtr<ITextConverter> converter;
    // A null command line is treated as empty and decodes to a status rather than a crash.
    const LoginTokenStatus status =
        DecodeLoginToken(commandLine != nullptr ? commandLine : u"", cipher.Get(),
                         converter.Get(), &account, hash);
    if (status != LoginTokenStatus::kOk) {
        // Only the reason: nothing of the token is ever written down.
        if (status == LoginTokenStatus::kNoToken) {
            LogInfo(u"[Login][CLoginUI::LoginByCmd]no login token on the command line");
        } else {
            LogError(u"[Login][CLoginUI::LoginByCmd]the login token is refused: %s",
                     LoginTokenStatusText(status));
        }
        return;
    }
    LoginByCmd(account, hash);
    // Set after any successful decode, even when LoginByCmd returned early because a control was
    // missing.
    m_bTipArmed = true;
}

void CLoginUI::LoginByCmd(std::uint32_t account, const std::uint8_t* hash) {
    LogInfo(u"[Login][CLoginUI::LoginByCmd]_LoginByCmd");
    // Returns before any UI change if one of these is missing.
    if (m_pPassword == nullptr || m_pAccountBox == nullptr || m_pHost == nullptr ||
        m_pLogin == nullptr) {
        return;
    }
    // Order matters: focus is cleared, the controls are disabled and loading is shown before the
    // proxy is passed on and the request goes out.
    if (m_pWindow != nullptr) m_pWindow->SetFocusControl(0);
    EnableLoginControls(0);
    ShowLoading(1);

    PassProxyToCore();

    // Zeroed first so no earlier account text remains past the new digits. For example, 123456
    // becomes u"123456".
    std::memset(m_account.account, 0, sizeof(m_account.account));
    StringFormat(m_account.account, kAccountTextCount, 0, u"%u", account);
    m_pAccountBox->SetText(m_account.account);

    // The tick is recorded before listeners hear of the sign-in request.
    m_nRequestTick = plat::GetTickCount();
    Fire(&ILoginUIListener::OnSignInRequest);
    const std::int32_t remember =
        m_pRememberPass != nullptr && m_pRememberPass->GetCheck() != 0 ? 1 : 0;
    m_pLogin->VerifyAccount(&m_account, hash, remember, 0);
    // The password box is emptied after the request has been handed to m_pLogin.
    m_pPassword->SetText(u"");
}

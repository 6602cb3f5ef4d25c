// CAutoLoginDlg and CSecurityToolsDlg.

#include "login/login_dialogs.h"

#include <cstring>

#include "app/dialog_place.h"
#include "app/window_handle.h"
#include "framework/bounded_string.h"
#include "framework/property_set.h"
#include "framework/string_helpers.h"

namespace {

// Size of one list row and of the remembered selection; both buffers use it so the
// case-insensitive comparison sees rows built the same way.
constexpr std::int32_t kRowTextCount = 260;
constexpr std::uint32_t kKeyEnter = 13;

}  // namespace

// ---- CAutoLoginDlg --------------------------------------------------------------------------

CAutoLoginDlg::~CAutoLoginDlg() {
    // Each step is undone only when Create got that far; an id of 0 or a null pointer marks a step
    // that did not happen.
    if (m_pList != nullptr) {
        m_pList->RemoveAllItems();
        m_pList = nullptr;
    }
    if (m_pWindow != nullptr) {
        if (m_nDialogId != 0) m_pWindow->UnregisterHandler(m_nDialogId, this);
        if (m_nSubLayoutId != 0) m_pWindow->RemoveSubLayout(m_nSubLayoutId);
    }
}

// Keeps window and sink even on failure. Loads the dialog's sub-layout under the window's root
// control and looks up its controls by name. Returns 0 when the window, root or sub-layout is
// missing, otherwise 1, even if some named controls were not found and so stay 0 or null.
std::int32_t CAutoLoginDlg::Create(IUIWindow* window, IAutoLoginSink* sink) {
    m_pWindow = window;
    m_pSink = sink;
    if (window == nullptr) return 0;
    IUIControl* root = window->GetRootControlPtr();
    if (root == nullptr) return 0;
    m_nSubLayoutId =
        window->LoadSubLayout(root->GetControlId(), u"Dlg_AutoLogin.tpf/VabelUILayout/UIObject", 1);
    if (m_nSubLayoutId == 0) return 0;
    m_nCloseId = window->GetControlIdByName(u"Button_AutoClose", 0);
    m_nCancelId = window->GetControlIdByName(u"Button_CancelAutoLogin", 0);
    m_nSelectId = window->GetControlIdByName(u"Button_SelectKX", 0);
    m_nDialogId = window->GetControlIdByName(u"Dlg_AutoLogin", 0);
    m_nListId = window->GetControlIdByName(u"ListBox_KXLogin", 0);
    if (m_nListId != 0) m_pList = UIControlCast<IUIList>(window->GetControl(m_nListId));
    window->RegisterHandler(m_nDialogId, this);
    if (m_nDialogId != 0) m_pDialog = window->GetControl(m_nDialogId);
    return 1;
}

// Replaces the kept accounts and rebuilds the list, keeping the player's chosen row when its text
// is still present, else choosing the first row. Returns 0 without a list, 1 once the list was
// rebuilt.
std::int32_t CAutoLoginDlg::SetAccounts(std::int32_t count, const AccountEntry* entries) {
    if (m_pList == nullptr) return 0;
    std::vector<AccountEntry> accounts;
    // The accounts are copied, so the caller's array need not outlive the call; Confirm later
    // indexes this copy by row.
    if (count > 0 && entries != nullptr) accounts.assign(entries, entries + count);
    char16_t selected[kRowTextCount] = {};
    const std::int32_t row = m_pList->GetCurSel();
    // The chosen row's text is read before RemoveAllItems clears the list.
    if (row >= 0) m_pList->CopyItemText(row, selected, kRowTextCount);
    m_accounts = std::move(accounts);
    std::int32_t result = 0;
    if (m_nListId != 0) {
        m_pList->RemoveAllItems();
        bool chosen = false;
        for (AccountEntry& entry : m_accounts) {
            // Terminating both fields keeps the format from reading past either, and this
            // terminated copy is what Confirm later hands to the sink.
            entry.account[kAccountTextCount - 1] = u'\0';
            entry.displayName[kAccountTextCount - 1] = u'\0';
            char16_t text[kRowTextCount] = {};
            StringFormat(text, kRowTextCount, 1, u"%s(%s)", entry.displayName, entry.account);
            const std::int32_t index = m_pList->AddItem(text);
            // Only the first matching row is chosen, so with duplicate rows the earlier one wins;
            // an empty remembered text never matches.
            if (!chosen && index >= 0 && selected[0] != u'\0' &&
                IsSameTextNoCase(text, selected) != 0) {
                m_pList->SetCurSel(index);
                chosen = true;
            }
        }
        // With the old choice gone and three accounts, row 0 ends up chosen; an empty list leaves
        // no row chosen.
        if (!chosen && m_pList->GetItemCount() > 0) m_pList->SetCurSel(0);
        result = 1;
    }
    return result;
}

// Each opening re-creates the dialog and forgets any half-made Enter stroke, so a release
// belonging to an earlier stroke cannot confirm.
void CAutoLoginDlg::Show(std::int32_t show) {
    if (m_pDialog == nullptr) return;
    if (show != 0) {
        if (IUIDialog* dialog = UIControlCast<IUIDialog>(m_pDialog)) dialog->Create();
        m_bEnterClickedButton = false;
        m_bEnterWentDown = false;
    }
    m_pDialog->Show(show);
    // The Enter handling checks m_nShown before acting on any key.
    m_nShown = show;
    // The list takes the keys, so that Up and Down choose the row Enter signs in with.
    if (show != 0) {
        IUIControl* list = m_pList;
        if (list != nullptr && list->IsVisible() != 0 && list->IsEnabled() != 0) {
            list->SetFocus();
        } else {
            m_pDialog->SetFocus();
        }
    }
}

void CAutoLoginDlg::Decline() {
    // The controls come back first: the focus goes back, as the dialog hides, to the one it
    // was opened from.
    if (m_pSink != nullptr) m_pSink->EnableLoginControls(1);
    Show(0);
}

// Hands the sink a local copy of the chosen account, valid only during the call. A row outside the
// kept accounts, including no row (-1), declines instead. Returns 0 only when list or sink is
// missing.
std::int32_t CAutoLoginDlg::Confirm() {
    if (m_pList == nullptr || m_pSink == nullptr) return 0;
    const std::int32_t row = m_pList->GetCurSel();
    if (row >= 0 && static_cast<std::size_t>(row) < m_accounts.size()) {
        AccountEntry chosen = m_accounts[static_cast<std::size_t>(row)];
        m_pSink->OnAutoLoginAccount(&chosen);
        Show(0);
    } else {
        // Nothing to sign in with: the player gets the controls back.
        Decline();
    }
    return 1;
}

// Returns 0 for every message; its handling shows only through the flags it sets on args.
std::int32_t CAutoLoginDlg::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    if (args == nullptr) return 0;
    const std::int32_t event = args->GetInt(UIK_EVENT, 0);
    // Only the dialog's own close is taken; a close arriving with control id 0 is ignored.
    if (event == EI_DIALOG_CLOSE && controlId == m_nDialogId && controlId != 0) {
        // Escape or the window's close: the player declined, as with the cancel button.
        args->SetInt(UIK_CLOSE_VETO, 1);
        Decline();
    } else if (event == EI_WINDOW_MESSAGE && args->GetUInt(UIK_WPARAM, 0) == kKeyEnter) {
        const std::int32_t message = args->GetInt(UIK_MESSAGE, 0);
        const bool repeat = (args->GetInt(UIK_LPARAM, 0) & UIM_KEY_REPEAT) != 0;
        if (message == UIM_KEYDOWN && repeat) {
            // A held Enter chooses once, on the stroke that began here.
        } else if (message == UIM_KEYDOWN) {
            // Enter on a button clicks it: that click is the player's choice.
            IUIControl* control = m_pWindow != nullptr ? m_pWindow->GetControl(controlId) : nullptr;
            const std::int32_t kind = control != nullptr ? control->GetControlType() : 0;
            // Whether Enter fell on a button or check box is kept for the release, which then
            // leaves the choice to that control's own click.
            m_bEnterClickedButton = kind == UIT_BUTTON || kind == UIT_CHECK_BOX;
            // Recorded only while shown, so a press made while the dialog is hidden cannot confirm
            // on its release.
            m_bEnterWentDown = m_nShown != 0;
            // The release chooses: the dialog's default button must not answer the press.
            if (m_bEnterWentDown && !m_bEnterClickedButton) args->SetInt(UIK_HANDLED, 1);
        } else if (message == UIM_KEYUP) {
            const bool clicked = m_bEnterClickedButton;
            const bool wentDown = m_bEnterWentDown;
            m_bEnterClickedButton = false;
            m_bEnterWentDown = false;
            // Only a shown dialog takes Enter, only once per stroke, and only a stroke that
            // began in it: the release of the Enter that opened the dialog is no choice.
            if (!clicked && wentDown && m_nShown != 0) Confirm();
        }
    } else if (event == EI_CLICK && controlId != 0) {
        // The close and cancel buttons both decline; the select button confirms the chosen row.
        if (controlId == m_nCloseId || controlId == m_nCancelId) {
            Decline();
        } else if (controlId == m_nSelectId) {
            Confirm();
        }
    }
    return 0;
}

// ---- CSecurityToolsDlg ----------------------------------------------------------------------

CSecurityToolsDlg::CSecurityToolsDlg() : m_window(nullptr, CID_UI_WINDOW) {}

// Handler id 1 matches the one registered in Init; the window is unregistered and unloaded
// whenever the wrapper holds one, whether or not Init ran.
CSecurityToolsDlg::~CSecurityToolsDlg() {
    if (m_window.Get() != nullptr) {
        m_window->UnregisterHandler(1, this);
        m_window->Unload();
    }
}

// Fails when the wrapper holds no window or the layout does not load. Otherwise it registers for
// messages under id 1, looks up its two buttons and returns LoadLayout's result.
std::int32_t CSecurityToolsDlg::Init(IUIWindow* owner) {
    if (m_window.Get() == nullptr) return 0;
    m_window->SetOwnerWindow(owner);
    m_owner = owner;
    const std::int32_t loaded = m_window->LoadLayout(u"Dlg_SecurityTools.tpf", 0);
    if (loaded == 0) return 0;
    m_window->RegisterHandler(1, this);
    m_nCheckClientId = m_window->GetControlIdByName(u"Btn_CheckClient", 0);
    m_nCloseId = m_window->GetControlIdByName(u"Btn_Close", 0);
    return loaded;
}

// The root dialog is looked up again on every call. Showing places it over its owner and then
// calls DoModal; hiding ends the modal run with 0. Returns 1 once a dialog was found.
std::int32_t CSecurityToolsDlg::Show(std::int32_t show) {
    if (m_window.Get() == nullptr) return 0;
    m_pRoot = m_window->GetRootControlPtr();
    IUIDialog* dialog = UIControlCast<IUIDialog>(m_pRoot);
    if (dialog == nullptr) return 0;
    dialog->Create();
    dialog->Show(show);
    if (show != 0) {
        // Placement comes before DoModal, so the dialog already sits over its owner when the modal
        // run starts.
        PlaceOnOwner(dialog);
        dialog->DoModal();
    } else {
        dialog->EndModal(0);
    }
    return 1;
}

// Centred on the owner's window at every opening, at the layout's size.
void CSecurityToolsDlg::PlaceOnOwner(IUIDialog* dialog) {
    PlaceCentredOnOwner(dialog, WindowHandleOf(m_owner));
}

std::int32_t CSecurityToolsDlg::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    if (args == nullptr) return 0;
    // Only the close button is handled; it hides the dialog through Show(0), which ends the modal
    // run.
    if (args->GetInt(UIK_EVENT, 0) == EI_CLICK && controlId != 0 && controlId == m_nCloseId) {
        Show(0);
    }
    return 0;
}

// The small dialogs of the login window.
//
// CAutoLoginDlg lists the accounts that may sign in without a password ("Dlg_AutoLogin.tpf",
// loaded into the login window's own UI window) and reports the row the player picks, or
// that the player declined, to the window's IAutoLoginSink.
//
// CSecurityToolsDlg is a modal dialog of its own UI window ("Dlg_SecurityTools.tpf") whose
// only behaviour is to close itself.
//
// Both are members of the login window, built and destroyed with it. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ui_window.h"
#include "framework/sink.h"
#include "framework/vabel_ptr.h"
#include "login/login_ui_sinks.h"

class CAutoLoginDlg final : public CControlEventSink {
public:
    CAutoLoginDlg() = default;
    ~CAutoLoginDlg();
    CAutoLoginDlg(const CAutoLoginDlg&) = delete;
    CAutoLoginDlg& operator=(const CAutoLoginDlg&) = delete;

    // Loads the sub-layout into the window's root and finds its controls; the dialog stays
    // hidden. 1, or 0 without a window, a root or the sub-layout.
    std::int32_t Create(IUIWindow* window, IAutoLoginSink* sink);
    // Replaces the accounts and refills the list, keeping the selected account selected when
    // it is still there (else row 0). 1, or 0 without a list.
    std::int32_t SetAccounts(std::int32_t count, const AccountEntry* entries);
    void Show(std::int32_t show);
    void ShowDialog() { Show(1); }
    std::int32_t IsShown() const { return m_nShown; }
    // Hands the selected row to the sink (none past the end), or gives the controls back
    // when there is nothing to choose; hides the dialog. 1, or 0 without a list or a sink.
    std::int32_t Confirm();

    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

private:
    // Hides the dialog without a choice: the controls come back, and the focus to where it
    // was when the dialog opened (the window gives it back).
    void Decline();

    IUIWindow* m_pWindow = nullptr;
    IUIControl* m_pDialog = nullptr;
    std::int32_t m_nCloseId = 0;
    std::int32_t m_nCancelId = 0;
    std::int32_t m_nSelectId = 0;
    std::int32_t m_nSubLayoutId = 0;
    std::int32_t m_nDialogId = 0;
    std::int32_t m_nListId = 0;
    IUIList* m_pList = nullptr;
    std::int32_t m_nShown = 0;
    // The last Enter went down on a button, which the engine clicked: its release is no
    // confirmation of its own.
    bool m_bEnterClickedButton = false;
    // Enter went down in the shown dialog: only such a stroke's release confirms.
    bool m_bEnterWentDown = false;
    IAutoLoginSink* m_pSink = nullptr;
    std::vector<AccountEntry> m_accounts;
};

class CSecurityToolsDlg final : public CControlEventSink {
public:
    CSecurityToolsDlg();
    ~CSecurityToolsDlg();
    CSecurityToolsDlg(const CSecurityToolsDlg&) = delete;
    CSecurityToolsDlg& operator=(const CSecurityToolsDlg&) = delete;

    // Loads the layout into its own window, owned by `owner`; the load's result.
    std::int32_t Init(IUIWindow* owner);
    // 1 runs the modal loop until the dialog closes; 0 ends it. 1, or 0 without a window
    // or a root.
    std::int32_t Show(std::int32_t show);

    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

    IUIWindow* Window() const { return m_window.Get(); }

private:
    void PlaceOnOwner(IUIDialog* dialog);

    TVabelPtr<IUIWindow> m_window;
    IUIWindow* m_owner = nullptr;
    std::int32_t m_nCheckClientId = 0;
    std::int32_t m_nCloseId = 0;
    IUIControl* m_pRoot = nullptr;
};

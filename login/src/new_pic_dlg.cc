// CNewPicDlg: the web picture verification dialog.
#include "login/new_pic_dlg.h"

#include "framework/log_client.h"
#include "framework/property_set.h"
#include "plat/window.h"

namespace {

// Loaded by DoModal as a sub-layout under the window's root control, and named in the log line
// when that load fails.
constexpr char16_t kLayoutReference[] = u"new_pic.tpf/VabelUILayout/UIObject";
// Window-order values passed to SetWindowPos: DoModal shows the dialog with the first and then
// applies the second without moving or sizing it, so the dialog comes to the front once but does
// not stay above every window.
constexpr std::int32_t kHwndTopmost = -1;
constexpr std::int32_t kHwndNoTopmost = -2;

}  // namespace

// Both objects start with the reference from new, which the destructor releases. SetExternal gives
// the handler its own reference to the external, so the external lives as long as anything still
// holds the handler.
CNewPicDlg::CNewPicDlg()
    : m_pHandler(new CExternalUIHandler), m_pExternal(new CNewPicExternal(this)) {
    m_pHandler->SetExternal(m_pExternal);
}

// DetachOwner runs before the releases because the external can outlive this dialog through the
// handler's reference, and its Invoke reaches the owner only while m_pDlg is non-null.
CNewPicDlg::~CNewPicDlg() {
    // Removing the sub-layout frees the web control's documents and their hold on the handler.
    if (m_pWindow != nullptr && m_nSubLayoutId != 0) m_pWindow->RemoveSubLayout(m_nSubLayoutId);
    m_pExternal->DetachOwner();
    m_pHandler->Release();
    m_pExternal->Release();
}

// Returns 0 when the page answered and kNewPicClosed when the run ended any other way. Setup
// failures return 1 to 6, one code per step that finds nothing. A null window returns 0 without
// running.
std::int32_t CNewPicDlg::DoModal(IUIWindow* window, const char16_t* url) {
    if (window == nullptr) return 0;
    m_pWindow = window;
    IUIControl* root = window->GetRootControlPtr();
    if (root == nullptr) {
        LogError(u"[CNewPicDlg::DoModal]no root control");
        return 1;
    }
    // The root's layout rectangle is read before the sub-layout loads, and its origin later
    // offsets the dialog's position.
    const std::int32_t rootId = root->GetControlId();
    plat::RECT rootRect{};
    root->GetRect(&rootRect, UIR_LAYOUT);
    // A result of 0 means the load failed. A nonzero id stays stored even if later steps fail, so
    // the destructor still removes the sub-layout.
    m_nSubLayoutId = window->LoadSubLayout(rootId, kLayoutReference, 1);
    if (m_nSubLayoutId == 0) {
        LogError(u"[CNewPicDlg::DoModal]load %s failed", kLayoutReference);
        return 2;
    }
    const std::int32_t dialogId = window->GetControlIdByName(u"Dialog_NewPic", 0);
    m_nWebId = window->GetControlIdByName(u"Web_NewPic", 0);
    m_nCloseId = window->GetControlIdByName(u"Button_NewPic_Close", 0);
    if (dialogId == 0 || m_nWebId == 0 || m_nCloseId == 0) {
        LogError(u"[CNewPicDlg::DoModal]controls missing: dialog %d, web %d, close %d", dialogId,
                 m_nWebId, m_nCloseId);
        return 3;
    }
    m_pDialog = UIControlCast<IUIDialog>(window->GetControl(dialogId));
    if (m_pDialog == nullptr) return 4;
    auto* web = UIControlCast<IUIBrowser>(window->GetControl(m_nWebId));
    if (web == nullptr) return 5;
    IWebBrowser2* browser = web->GetBrowser();
    if (browser == nullptr) return 6;

    // The page's events: without them no handler reaches the page, which could never answer.
    plat::ComPtr<plat::IConnectionPointContainer> container;
    plat::ComPtr<plat::IConnectionPoint> point;
    if (browser->QueryInterface(plat::IID_IConnectionPointContainer,
                                reinterpret_cast<void**>(container.Put())) != plat::S_OK ||
        !container ||
        container->FindConnectionPoint(plat::DIID_DWebBrowserEvents2, point.Put()) !=
            plat::S_OK ||
        !point) {
        LogError(u"[CNewPicDlg::DoModal]the web control offers no DWebBrowserEvents2");
        return 6;
    }
    // The sink lives on this stack frame. No return lies between Advise and Unadvise, so the sink
    // is never left connected once DoModal returns.
    CWebBrowserEventSink events;
    std::uint32_t cookie = 0;
    if (point->Advise(events.SetPageSink(this), &cookie) != plat::S_OK) {
        LogError(u"[CNewPicDlg::DoModal]advise failed");
        return 6;
    }
    // m_nDialogId is set only after every check has passed, so OnControlMessage's dialog-close
    // branch cannot match a failed setup.
    m_nDialogId = dialogId;
    window->RegisterHandler(m_nDialogId, this);
    window->RegisterHandler(m_nCloseId, this);
    window->RegisterHandler(m_nWebId, this);
    web->Navigate(url != nullptr ? url : u"", 0, 0, 0, 0);

    plat::RECT rect{};
    m_pDialog->GetRect(&rect, UIR_LAYOUT);
    // The position is the root's origin plus the dialog's layout offset. For example, a root at
    // (100,50) and a dialog at (20,30)-(420,330) give a 400×300 dialog placed at (120,80).
    m_pDialog->SetWindowPos(kHwndTopmost, rootRect.left + rect.left, rootRect.top + rect.top,
                            rect.right - rect.left, rect.bottom - rect.top, plat::SWP_SHOWWINDOW);
    m_pDialog->SetWindowPos(kHwndNoTopmost, 0, 0, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOMOVE);
    // Blocks until EndModal is called, either by EndDialog on the page's answer or by
    // OnControlMessage on a close.
    m_pDialog->DoModal();
    // Reads the string that NotifyStartEditContent stored. It is empty when the page never
    // answered.
    m_strResult = m_pExternal->Result();

    point->Unadvise(cookie);
    window->UnregisterHandler(m_nDialogId, this);
    window->UnregisterHandler(m_nCloseId, this);
    window->UnregisterHandler(m_nWebId, this);
    // Only the page's own call is its answer: a run ended with 0 otherwise (the launcher's
    // quit, the window going away) is a close, never an empty answer.
    return m_bAnswered ? 0 : kNewPicClosed;
}

// Called by the external when the page answers. m_bAnswered is set before EndModal(0) so that
// DoModal returns 0.
void CNewPicDlg::EndDialog() {
    if (m_pDialog == nullptr) return;
    m_bAnswered = true;
    m_pDialog->EndModal(0);
}

// Runs for each NavigateComplete2 the sink forwards. It installs m_pHandler on the current
// document so that the page's window.external reaches CNewPicExternal through GetExternal. Returns
// 1 only when SetUIHandler succeeds.
std::int32_t CNewPicDlg::OnNavigateComplete(const char16_t*) {
    IUIControl* control = m_pWindow != nullptr ? m_pWindow->GetControl(m_nWebId) : nullptr;
    auto* web = control != nullptr ? UIControlCast<IUIBrowser>(control) : nullptr;
    IWebBrowser2* browser = web != nullptr ? web->GetBrowser() : nullptr;
    if (browser == nullptr) return 0;
    plat::ComPtr<plat::IDispatch> document;
    if (browser->get_Document(document.Put()) != plat::S_OK || !document) return 0;
    plat::ComPtr<plat::IHTMLDocument2> html;
    if (document->QueryInterface(plat::IID_IHTMLDocument2,
                                 reinterpret_cast<void**>(html.Put())) != plat::S_OK ||
        !html) {
        return 0;
    }
    plat::ComPtr<plat::ICustomDoc> custom;
    if (html->QueryInterface(plat::IID_ICustomDoc, reinterpret_cast<void**>(custom.Put())) !=
            plat::S_OK ||
        !custom) {
        return 0;
    }
    plat::ComPtr<plat::IDocHostUIHandler> handler;
    if (m_pHandler->QueryInterface(plat::IID_IDocHostUIHandler,
                                   reinterpret_cast<void**>(handler.Put())) != plat::S_OK) {
        return 0;
    }
    return custom->SetUIHandler(handler.Get()) == plat::S_OK ? 1 : 0;
}

std::int32_t CNewPicDlg::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    if (m_pDialog == nullptr || args == nullptr) return 0;
    const std::int32_t event = args->GetInt(UIK_EVENT, 0);
    // A click on close or any watched-control event ends the run with that control's id.
    // m_bAnswered stays false, so DoModal reports kNewPicClosed.
    if ((event == EI_CLICK && controlId == m_nCloseId) || event == EI_WATCHED_CONTROL) {
        m_pDialog->EndModal(controlId);
    } else if (event == EI_DIALOG_CLOSE && controlId == m_nDialogId && controlId != 0) {
        // Escape or the window's close is the close button: ended with 0, the run would pass
        // for the page's own (empty) answer.
        args->SetInt(UIK_CLOSE_VETO, 1);
        // The veto stops the framework's own close. Ending with the close button's id, which
        // DoModal checked is nonzero, keeps m_bAnswered false.
        m_pDialog->EndModal(m_nCloseId);
    }
    return 0;
}

// CNewPicDlg: the web picture verification of the login window. A modal dialog of the
// window's own UI window ("new_pic.tpf") holding a web control; the page shown there ends the
// verification by calling window.external.NotifyStartEditContent(text), and the dialog gives
// that text back. The login window builds it as a local object, calls DoModal, then
// GetResult. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/ui_window.h"
#include "framework/sink.h"
#include "login/web_host.h"

// DoModal results besides 0 (the page answered) and 1-6 (the step that could not be done).
inline constexpr std::int32_t kNewPicClosed = 200;

class CNewPicDlg final : public IWebPageSink, public IControlEventSink {
public:
    CNewPicDlg();
    ~CNewPicDlg() override;
    CNewPicDlg(const CNewPicDlg&) = delete;
    CNewPicDlg& operator=(const CNewPicDlg&) = delete;

    // Shows the dialog modally over `window`'s root on the page at `url`. 0: the page
    // answered (or no window: nothing shown); 200: closed without an answer; 1 no root,
    // 2 no sub-layout, 3 a control name missing, 4 no dialog, 5 no web control, 6 no
    // automation object or no event connection point. Called once per object.
    std::int32_t DoModal(IUIWindow* window, const char16_t* url);
    std::u16string GetResult() const { return m_strResult; }
    // Ends the modal loop with 0 as the page's answer; nothing without a dialog control.
    void EndDialog();

    // IWebPageSink: installs the host handler on the web control's new document; 1 when
    // installed.
    std::int32_t OnNavigateComplete(const char16_t* url) override;

    // IControlEventSink: the close button's click or the watched event ends the loop with
    // the control's id; the dialog's close (Escape, the window's close) as the close button.
    std::int32_t GetVersion() override { return 0; }
    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

private:
    IUIWindow* m_pWindow = nullptr;
    IUIDialog* m_pDialog = nullptr;
    std::int32_t m_nDialogId = 0;
    std::int32_t m_nCloseId = 0;
    std::int32_t m_nWebId = 0;
    std::int32_t m_nSubLayoutId = 0;
    CExternalUIHandler* m_pHandler = nullptr;  // one reference held
    CNewPicExternal* m_pExternal = nullptr;    // one reference held, and the handler's
    std::u16string m_strResult;
    bool m_bAnswered = false;  // the page called NotifyStartEditContent
};

// CMibaoDlg: the password-protection dialog of the login window ("ui\layout\Dlg_mibao2.tpf",
// loaded into the login window's UI window on its first showing). It offers the account's
// methods in a combo box, shows the chosen method's panel (SMS, matrix card, mobile token with
// a running clock, KX token), checks the answer's length and reports the method with the
// answer, or a cancel, to the window's IMibaoSink. UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/ui_window.h"
#include "framework/sink.h"
#include "framework/timer_service.h"
#include "framework/vabel_ptr.h"
#include "login/login_ui_sinks.h"

// Where a card picture goes: a fresh BMP file for the picture control, or false (logged)
// when the bytes do not decode or the file cannot be written. The caller deletes the file.
using CardPictureWriter = bool (*)(const std::uint8_t* data, std::int32_t size,
                                   std::u16string* bmpPath, std::int32_t* width,
                                   std::int32_t* height);

class CMibaoDlg final : public CControlEventSink, public IIntervalTimerSink {
public:
    CMibaoDlg();
    ~CMibaoDlg();
    CMibaoDlg(const CMibaoDlg&) = delete;
    CMibaoDlg& operator=(const CMibaoDlg&) = delete;

    std::int32_t Init(IUIWindow* window, IMibaoSink* sink);
    void Show(std::int32_t show);
    void ClearMethods();
    void AddMethod(const char16_t* text, std::int32_t method);
    void SelectMethod(std::int32_t index);
    // The method of the selected row; 0 when no row is selected.
    std::int32_t SelectedMethod();
    // Hides the four answer panels: a new prompt shows only its chosen method's panel.
    void HideMethodPanels();
    void ShowCardPicture(const std::uint8_t* data, std::int32_t size, const char16_t* coordinates);
    void ShowPhoneSms(const char16_t* mobileText, const char16_t* smsContent,
                      const char16_t* smsTarget);
    void ShowMobileToken(std::int32_t serverTime);
    void ShowKxToken(std::int32_t needInput, const char16_t* info);

    std::int32_t GetVersion() override { return 1; }
    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;
    void OnTimer(std::int32_t id) override;

    // For tests: the card picture writer (the default decodes JPEG into a BMP file).
    void SetCardPictureWriter(CardPictureWriter writer) { m_writer = writer; }

private:
    template <class I>
    I* Find(const char16_t* name, std::int32_t* id = nullptr);
    void Prepare(IUIControl* root);
    void Confirm();
    void ShowTipPanel(IUIControl* tip);
    void HideTips();
    void SetTokenTime(std::int64_t t);
    void CardCellAdvance(std::int32_t controlId, std::uint32_t c);
    void Cancel();
    static void SetText(IUIControl* control, const char16_t* text);
    static void ShowPanel(IUIControl* panel, std::int32_t show);

    // Hears only the dialog's own close (Escape, the window's close), which is its cancel;
    // the dialog's other events keep to the controls registered above.
    class CloseSink final : public CControlEventSink {
    public:
        explicit CloseSink(CMibaoDlg* owner) : m_pOwner(owner) {}
        std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

    private:
        CMibaoDlg* m_pOwner;
    };
    CloseSink m_closeSink{this};

    IUIWindow* m_pWindow = nullptr;
    IUIControl* m_pContainer = nullptr;
    IUIEdit* m_pAnswer = nullptr;
    IUIEdit* m_pCard[3] = {nullptr, nullptr, nullptr};
    IUIEdit* m_pToken = nullptr;
    IUIEdit* m_pMobile = nullptr;
    IUIEdit* m_pKxToken = nullptr;
    IUIControl* m_pTipMobile = nullptr;
    IUIControl* m_pTipCard = nullptr;
    IUIControl* m_pTipToken = nullptr;
    IUIControl* m_pTipKx = nullptr;
    std::int32_t m_nSubLayoutId = 0;
    std::int32_t m_nOkId = 0;
    std::int32_t m_nCancelId = 0;
    std::int32_t m_nCloseId = 0;
    std::int32_t m_nCardId[3] = {0, 0, 0};
    bool m_bPrepared = false;
    IUIComboBox* m_pCombo = nullptr;
    std::int32_t m_nComboId = 0;
    IUIControl* m_pPanelCard = nullptr;
    std::int32_t m_nPanelCardId = 0;
    IUIControl* m_pPanelToken = nullptr;
    IUIControl* m_pPanelMobile = nullptr;
    IUIControl* m_pPanelKx = nullptr;
    IMibaoSink* m_pSink = nullptr;
    std::unique_ptr<TVabelPtr<IWatchTimer>> m_pTimer;
    std::int32_t m_nTicks = 0;
    std::int64_t m_nTokenBase = 0;
    std::int32_t m_nNoInput = 0;
    CardPictureWriter m_writer;
};

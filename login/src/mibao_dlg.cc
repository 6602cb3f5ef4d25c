// CMibaoDlg.

#include "login/mibao_dlg.h"

#include <ctime>
#include <string>

#include "framework/bounded_string.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/property_set.h"
#include "framework/string_helpers.h"
#include "login/card_picture.h"
#include "plat/file.h"

namespace {

constexpr std::int32_t kTextCount = 260;
constexpr std::int32_t kInfoCount = 1024;
constexpr std::uint32_t kPictureMode = 0x200000;
constexpr std::uint32_t kPicturePath = 0x200005;
constexpr std::int32_t kTokenTimerId = 0;
constexpr char16_t kTipText[] = u"请输入验证码";
// Confirm compares the combo box's visible text with these four names, ignoring case, to choose
// which edit boxes form the answer.
constexpr char16_t kMethodCard[] = u"密保卡";
constexpr char16_t kMethodToken[] = u"手机令牌";
constexpr char16_t kMethodMobile[] = u"密保手机";
constexpr char16_t kMethodKx[] = u"KX令牌";

std::u16string EditText(IUIEdit* edit) {
    // A missing edit box or a null text both give an empty string.
    if (edit == nullptr) return {};
    const char16_t* text = edit->GetText();
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string Number(long long value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

// m_writer starts as WriteCardPictureBmp; ShowCardPicture calls it to turn the picture bytes into
// a file and its size.
CMibaoDlg::CMibaoDlg()
    : m_pTimer(std::make_unique<TVabelPtr<IWatchTimer>>()), m_writer(&WriteCardPictureBmp) {}

CMibaoDlg::~CMibaoDlg() {
    // The timer is stopped before it is released, and the same ids Prepare registered are
    // unregistered, the sub-layout one from the close sink.
    if (m_pTimer != nullptr && m_pTimer->Get() != nullptr) (*m_pTimer)->KillTimer();
    m_pTimer.reset();
    if (m_pWindow != nullptr) {
        for (std::int32_t id : {m_nComboId, m_nPanelCardId, m_nOkId, m_nCloseId, m_nCancelId}) {
            if (id != 0) m_pWindow->UnregisterHandler(id, this);
        }
        if (m_nSubLayoutId != 0) m_pWindow->UnregisterHandler(m_nSubLayoutId, &m_closeSink);
    }
}

std::int32_t CMibaoDlg::Init(IUIWindow* window, IMibaoSink* sink) {
    // Only stores the pointers; no control is looked up until the first Show(1).
    m_pWindow = window;
    m_pSink = sink;
    return 1;
}

template <class I>
I* CMibaoDlg::Find(const char16_t* name, std::int32_t* id) {
    // The id is written even when it is 0, so a missing control reads as 0. A failed cast still
    // leaves a nonzero id with a null result.
    if (m_pWindow == nullptr) return nullptr;
    const std::int32_t found = m_pWindow->GetControlIdByName(name, 0);
    if (id != nullptr) *id = found;
    return found != 0 ? UIControlCast<I>(m_pWindow->GetControl(found)) : nullptr;
}

void CMibaoDlg::SetText(IUIControl* control, const char16_t* text) {
    if (control == nullptr) return;
    // An edit box is tried first, then a static; any other control is left unchanged.
    if (IUIEdit* edit = UIControlCast<IUIEdit>(control)) {
        edit->SetText(text);
    } else if (IUIStatic* label = UIControlCast<IUIStatic>(control)) {
        label->SetText(text);
    }
}

void CMibaoDlg::ShowPanel(IUIControl* panel, std::int32_t show) {
    if (panel == nullptr) return;
    panel->BeginUpdate();
    panel->Show(show);
    panel->EndUpdate();
}

void CMibaoDlg::Prepare(IUIControl* root) {
    // The reference buffer is twice the path's size to fit the path plus its node suffix.
    char16_t reference[kTextCount * 2] = {};
    char16_t path[kTextCount] = {};
    JoinModuleDir(u"ui\\layout\\Dlg_mibao2.tpf", path, kTextCount);
    StringFormat(reference, kTextCount * 2, 0, u"%s/VabelUILayout/UIObject", path);
    m_nSubLayoutId = m_pWindow->LoadSubLayout(root->GetControlId(), reference, 1);
    m_pContainer = m_nSubLayoutId != 0 ? m_pWindow->GetControl(m_nSubLayoutId) : nullptr;
    // Pointers are cached only while still null, so a later Prepare keeps those already found.
    if (m_pAnswer == nullptr) m_pAnswer = Find<IUIEdit>(u"Edit_Anwser");
    const char16_t* cards[3] = {u"Edit_Anwser1", u"Edit_Anwser2", u"Edit_Anwser3"};
    for (int i = 0; i < 3; ++i) {
        if (m_pCard[i] == nullptr) m_pCard[i] = Find<IUIEdit>(cards[i], &m_nCardId[i]);
    }
    if (m_pToken == nullptr) m_pToken = Find<IUIEdit>(u"Edit_Token_Anwser");
    if (m_pMobile == nullptr) m_pMobile = Find<IUIEdit>(u"Edit_MobileAnwser");
    if (m_pKxToken == nullptr) m_pKxToken = Find<IUIEdit>(u"Ed_KXToken");
    if (m_pTipMobile == nullptr) m_pTipMobile = Find<IUIControl>(u"C_TipsPGMobile");
    if (m_pTipCard == nullptr) m_pTipCard = Find<IUIControl>(u"C_TipsPGMBK");
    if (m_pTipToken == nullptr) m_pTipToken = Find<IUIControl>(u"C_TipsPGToken");
    if (m_pTipKx == nullptr) m_pTipKx = Find<IUIControl>(u"C_TipsKXToken");
    Find<IUIControl>(u"But_PGOk", &m_nOkId);
    Find<IUIControl>(u"PG2_Cancel", &m_nCancelId);
    Find<IUIControl>(u"PG2_Close", &m_nCloseId);
    if (m_pCombo == nullptr) m_pCombo = Find<IUIComboBox>(u"ComboxMibao", &m_nComboId);
    if (m_pPanelCard == nullptr) m_pPanelCard = Find<IUIControl>(u"C_PGMBK", &m_nPanelCardId);
    if (m_pPanelToken == nullptr) m_pPanelToken = Find<IUIControl>(u"C_PGToken");
    if (m_pPanelMobile == nullptr) m_pPanelMobile = Find<IUIControl>(u"C_PGMobile");
    if (m_pPanelKx == nullptr) m_pPanelKx = Find<IUIControl>(u"CKXToken");
    for (std::int32_t id : {m_nComboId, m_nPanelCardId, m_nOkId, m_nCloseId, m_nCancelId}) {
        if (id != 0) m_pWindow->RegisterHandler(id, this);
    }
    if (m_nSubLayoutId != 0) m_pWindow->RegisterHandler(m_nSubLayoutId, &m_closeSink);
    // Set even if the layout failed to load, so Show never retries Prepare.
    m_bPrepared = true;
}

void CMibaoDlg::Show(std::int32_t show) {
    if (m_pWindow == nullptr) return;
    // A hidden dialog's token prompt is over: the next one says again what it needs.
    if (show == 0) m_nNoInput = 0;
    IUIControl* root = m_pWindow->GetRootControlPtr();
    // The first Show(1) loads the layout; every other call clears the card, mobile and token
    // edits.
    if (!m_bPrepared && root != nullptr && show == 1) {
        Prepare(root);
    } else {
        for (IUIEdit* edit : {m_pCard[0], m_pCard[1], m_pCard[2], m_pMobile, m_pToken, m_pKxToken}) {
            if (edit != nullptr) edit->SetText(u"");
        }
    }
    ShowPanel(m_pContainer, show);
}

void CMibaoDlg::ClearMethods() {
    if (m_pCombo != nullptr) m_pCombo->RemoveAllItems();
}

void CMibaoDlg::AddMethod(const char16_t* text, std::int32_t method) {
    // A blank or null text adds no row, so rows follow only the added items: adding A, a blank,
    // then B puts B on row 1.
    if (m_pCombo == nullptr || text == nullptr || IsBlankText(text) != 0) return;
    m_pCombo->AddItem(text);
    // The method code is tied to the row just added, the last one.
    m_pCombo->SetItemData(m_pCombo->GetItemCount() - 1, method);
}

void CMibaoDlg::SelectMethod(std::int32_t index) {
    if (m_pCombo != nullptr) m_pCombo->SetCurSel(index);
}

std::int32_t CMibaoDlg::SelectedMethod() {
    if (m_pCombo == nullptr) return 0;
    const std::int32_t row = m_pCombo->GetCurSel();
    // No selection (a negative row) gives method 0.
    return row >= 0 ? m_pCombo->GetItemData(row) : 0;
}

void CMibaoDlg::HideMethodPanels() {
    for (IUIControl* panel : {m_pPanelMobile, m_pPanelCard, m_pPanelToken, m_pPanelKx}) {
        ShowPanel(panel, 0);
    }
}

void CMibaoDlg::ShowPhoneSms(const char16_t* mobileText, const char16_t* smsContent,
                             const char16_t* smsTarget) {
    // All four panels and the mobile edit must exist; the other panels are hidden before the
    // mobile one is shown.
    if (m_pPanelMobile == nullptr || m_pPanelToken == nullptr || m_pPanelCard == nullptr ||
        m_pPanelKx == nullptr || m_pMobile == nullptr || m_pWindow == nullptr) {
        return;
    }
    ShowPanel(m_pPanelToken, 0);
    ShowPanel(m_pPanelCard, 0);
    ShowPanel(m_pPanelKx, 0);
    SetText(Find<IUIControl>(u"Sta_MobileText"), mobileText != nullptr ? mobileText : u"");
    char16_t content[kTextCount] = {};
    StringFormat(content, kTextCount, 1,
                 u"请用该手机编辑短信\"%s\"发送到%s,\t 将收到的8位验证码填入下框中:",
                 smsContent != nullptr ? smsContent : u"", smsTarget != nullptr ? smsTarget : u"");
    SetText(Find<IUIControl>(u"Sta_Content"), content);
    m_pMobile->SetText(u"");
    m_pMobile->SetFocus();
    ShowPanel(m_pPanelMobile, 1);
}

void CMibaoDlg::ShowMobileToken(std::int32_t serverTime) {
    if (m_pPanelMobile == nullptr || m_pPanelToken == nullptr || m_pPanelCard == nullptr ||
        m_pPanelKx == nullptr || m_pWindow == nullptr) {
        return;
    }
    ShowPanel(m_pPanelMobile, 0);
    ShowPanel(m_pPanelCard, 0);
    ShowPanel(m_pPanelKx, 0);
    ShowPanel(m_pPanelToken, 1);
    // Any running tick is stopped before the base time is reset, so ticks from an earlier prompt
    // do not count.
    if (m_pTimer->Get() != nullptr) (*m_pTimer)->KillTimer();
    m_nTokenBase = serverTime;
    m_nTicks = 0;
    SetTokenTime(m_nTokenBase);
    if (m_pToken != nullptr) {
        m_pToken->SetText(u"");
        m_pToken->SetFocus();
    }
    // Each 1000 ms tick adds one second; a base of 1700000000 shows 1700000003 after three ticks.
    if (m_pTimer->Get() != nullptr) (*m_pTimer)->SetTimer(1000, kTokenTimerId, this);
}

void CMibaoDlg::OnTimer(std::int32_t) {
    ++m_nTicks;
    SetTokenTime(m_nTokenBase + m_nTicks);
}

void CMibaoDlg::SetTokenTime(std::int64_t t) {
    const std::time_t when = static_cast<std::time_t>(t);
    // If localtime_r fails, the label keeps its old text.
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return;
    const std::u16string minute = Number(local.tm_min), second = Number(local.tm_sec);
    // Minutes and seconds are padded to two digits, so 5 shows as "05"; the hour is not padded.
    const std::u16string text = Number(local.tm_year + 1900) + u"年" + Number(local.tm_mon + 1) +
                                u"月" + Number(local.tm_mday) + u"日 " + Number(local.tm_hour) +
                                u":" + (minute.size() < 2 ? u"0" + minute : minute) + u":" +
                                (second.size() < 2 ? u"0" + second : second);
    SetText(Find<IUIControl>(u"Sta_TokentTime"), text.substr(0, kTextCount - 1).c_str());
}

void CMibaoDlg::ShowKxToken(std::int32_t needInput, const char16_t* info) {
    if (m_pPanelMobile == nullptr || m_pPanelToken == nullptr || m_pPanelCard == nullptr ||
        m_pPanelKx == nullptr || m_pTipKx == nullptr || m_pKxToken == nullptr ||
        m_pWindow == nullptr) {
        return;
    }
    ShowPanel(m_pPanelMobile, 0);
    ShowPanel(m_pPanelCard, 0);
    ShowPanel(m_pPanelToken, 0);
    ShowPanel(m_pPanelKx, 1);
    IUIControl* tokenInfo = Find<IUIControl>(u"TokenInfo");
    IUIControl* editBox = Find<IUIControl>(u"Con_EditToken");
    IUIControl* tip = Find<IUIControl>(u"C_TipsKXToken");
    if (tip != nullptr && tip->IsVisible() != 0) ShowPanel(tip, 0);
    // Each prompt says anew whether the token is typed.
    m_nNoInput = needInput == 0 ? 1 : 0;
    std::u16string copied;
    if (editBox != nullptr) {
        m_pKxToken->SetText(u"");
        // The info text is cut to 1023 characters. Without the edit container, the info label is
        // set empty.
        copied = info != nullptr ? std::u16string(info).substr(0, kInfoCount - 1) : u"";
        if (needInput != 0) {
            ShowPanel(editBox, 1);
            m_pKxToken->SetFocus();
        } else {
            ShowPanel(editBox, 0);
        }
    }
    SetText(tokenInfo, copied.c_str());
}

void CMibaoDlg::ShowCardPicture(const std::uint8_t* data, std::int32_t size,
                                const char16_t* coordinates) {
    if (data == nullptr || m_pPanelMobile == nullptr || m_pPanelToken == nullptr ||
        m_pPanelCard == nullptr || m_pPanelKx == nullptr || m_pWindow == nullptr) {
        return;
    }
    ShowPanel(m_pPanelMobile, 0);
    ShowPanel(m_pPanelToken, 0);
    ShowPanel(m_pPanelKx, 0);
    IUIControl* picture = Find<IUIControl>(u"Con_Pic");
    if (picture == nullptr) return;
    std::u16string path;
    std::int32_t width = 0, height = 0;
    // written is true only when the writer exists and reports success; width and height then come
    // from it.
    const bool written = m_writer != nullptr && m_writer(data, size, &path, &width, &height);
    CPropertySetPtr set;
    if (set.Get() != nullptr) {
        // A picture that does not decode shows nothing rather than an old file.
        set->SetInt(kPictureMode, written ? 2 : 0);
        set->SetString(kPicturePath, written ? path.c_str() : u"");
        picture->SetProperties(set.Get());
        picture->SetHover(0);
        if (written) {
            plat::RECT r{};
            picture->GetRect(&r, UIR_LAYOUT);
            // The control keeps its top-left corner and takes the picture's size.
            r.right = r.left + width;
            r.bottom = r.top + height;
            picture->SetRect(&r);
            picture->Show(1);
        }
    }
    // The written file is deleted once the properties have been set.
    if (written) plat::DeleteFile(path.c_str());
    SetText(Find<IUIControl>(u"Sta_NO"), coordinates != nullptr ? coordinates : u"");
    for (IUIEdit* edit : m_pCard) {
        if (edit != nullptr) edit->SetText(u"");
    }
    if (m_pCard[0] != nullptr) m_pCard[0]->SetFocus();
    ShowPanel(m_pPanelCard, 1);
}

void CMibaoDlg::ShowTipPanel(IUIControl* tip) {
    if (tip == nullptr) return;
    SetText(tip->GetFirstChild(), kTipText);
    ShowPanel(tip, 1);
}

void CMibaoDlg::HideTips() {
    for (IUIControl* tip : {m_pTipMobile, m_pTipCard, m_pTipToken, m_pTipKx}) {
        if (tip != nullptr && tip->IsVisible() != 0) ShowPanel(tip, 0);
    }
}

void CMibaoDlg::Confirm() {
    if (m_pSink == nullptr || m_pCombo == nullptr) return;
    char16_t method[kTextCount] = {};
    // The method is chosen by the combo box's visible text; an unknown text leaves the answer
    // empty.
    m_pCombo->CopyText(method, kTextCount);
    std::u16string answer;
    if (IsSameTextNoCase(method, kMethodCard) != 0 && m_pTipCard != nullptr) {
        for (IUIEdit* edit : m_pCard) {
            const std::u16string part = EditText(edit);
            // A cell's text is added only while the total stays under 260 characters; fewer than 6
            // characters in all shows the tip and keeps the dialog open.
            if (answer.size() + part.size() < static_cast<std::size_t>(kTextCount)) answer += part;
        }
        if (answer.size() < 6) return ShowTipPanel(m_pTipCard);
    } else if (IsSameTextNoCase(method, kMethodToken) != 0 && m_pToken != nullptr &&
               m_pTipToken != nullptr) {
        answer = EditText(m_pToken);
        if (answer.size() < 6) return ShowTipPanel(m_pTipToken);
    } else if (IsSameTextNoCase(method, kMethodMobile) != 0 && m_pMobile != nullptr &&
               m_pTipMobile != nullptr) {
        answer = EditText(m_pMobile);
        // A phone answer needs 8 characters, while the card, token and KX answers need 6.
        if (answer.size() < 8) return ShowTipPanel(m_pTipMobile);
    } else if (IsSameTextNoCase(method, kMethodKx) != 0 && m_pKxToken != nullptr &&
               m_pTipKx != nullptr) {
        if (m_nNoInput == 0) {
            answer = EditText(m_pKxToken);
            if (answer.size() < 6) return ShowTipPanel(m_pTipKx);
        }
    }
    Show(0);  // clears the no-input flag too
    if (IsBlankText(answer.c_str()) != 0) {
        m_pSink->OnGuardCancel();
        return;
    }
    const std::int32_t row = m_pCombo->GetCurSel();
    // The answer goes out with the method code of the selected row, or 0 when nothing is selected.
    m_pSink->OnGuardAnswer(row >= 0 ? m_pCombo->GetItemData(row) : 0, answer.c_str());
}

void CMibaoDlg::CardCellAdvance(std::int32_t controlId, std::uint32_t c) {
    // Two characters in a cell move focus forward. Backspace (8) in an empty second or third cell
    // moves it back one cell.
    if (m_pCard[0] == nullptr || m_pCard[1] == nullptr || m_pCard[2] == nullptr) return;
    if (controlId == m_nCardId[0] && m_pCard[0]->GetTextLength() == 2) {
        m_pCard[1]->SetFocus();
    } else if (controlId == m_nCardId[1]) {
        if (m_pCard[1]->GetTextLength() == 2) {
            m_pCard[2]->SetFocus();
        } else if (c == 8 && m_pCard[1]->GetTextLength() == 0) {
            m_pCard[0]->SetFocus();
        }
    } else if (controlId == m_nCardId[2] && c == 8 && m_pCard[2]->GetTextLength() == 0) {
        m_pCard[1]->SetFocus();
    }
}

void CMibaoDlg::Cancel() {
    Show(0);
    if (m_pSink != nullptr) m_pSink->OnGuardCancel();
}

std::int32_t CMibaoDlg::CloseSink::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    if (args == nullptr || args->GetInt(UIK_EVENT, 0) != EI_DIALOG_CLOSE) return 0;
    // Only a dialog-close event on the loaded sub-layout is handled; other controls pass through.
    if (controlId != m_pOwner->m_nSubLayoutId || controlId == 0) return 0;
    // Without the veto the close would hide the dialog and leave the sign-in waiting.
    args->SetInt(UIK_CLOSE_VETO, 1);
    m_pOwner->Cancel();
    return 0;
}

std::int32_t CMibaoDlg::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    if (args == nullptr) return 0;
    const std::int32_t event = args->GetInt(UIK_EVENT, 0);
    // Every path returns 0. Clicks route to Confirm or Cancel, and a selection change reports the
    // row's method code.
    if (event == EI_CLICK && controlId != 0) {
        if (controlId == m_nOkId) {
            Confirm();
        } else if (controlId == m_nCancelId || controlId == m_nCloseId) {
            Cancel();
        }
    } else if (event == EI_SELECTION_CHANGED && controlId == m_nComboId && m_pCombo != nullptr) {
        const std::int32_t row = m_pCombo->GetCurSel();
        if (m_pSink != nullptr && row >= 0) m_pSink->OnGuardMethodSelected(m_pCombo->GetItemData(row));
    } else if (event == EI_WINDOW_MESSAGE) {
        const std::int32_t message = args->GetInt(UIK_MESSAGE, 0);
        if (message == UIM_KILLFOCUS || message == UIM_KEYDOWN) {
            HideTips();
        } else if (message == UIM_CHAR) {
            // Only the low byte of the character is passed, so backspace arrives as 8.
            CardCellAdvance(controlId, static_cast<std::uint32_t>(args->GetInt(UIK_WPARAM, 0)) & 0xFF);
        }
    }
    return 0;
}

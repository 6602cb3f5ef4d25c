// The proxy settings dialog.

#include "proxy_setting_dlg.h"

#include <cstring>
#include <string>

#include "app/dialog_place.h"
#include "app/message_box.h"
#include "app/window_handle.h"
#include "framework/bounded_string.h"
#include "framework/config_access.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/property_set.h"
#include "plat/window.h"
#include "plat/window_geometry.h"
#include "plat/wipe.h"

namespace {

// Ids passed to GetPromptText: the caption shared by every box of this dialog, then the texts for
// a bad entry, a failed test and a passed test.
constexpr int kPromptCaption = 905;
constexpr int kPromptBadEntry = 917;
constexpr int kPromptFailed = 918;
constexpr int kPromptSucceeded = 919;

// Capacity, in characters, of the paths that ScalePath2AbsolutePath builds here.
constexpr int kPathCount = 520;

// Copies a terminated text into dst[N] only when it fits below `limit` characters.
template <std::size_t N>
void CopyIfShorter(char16_t (&dst)[N], const char16_t* src, std::size_t limit) {
    if (src == nullptr) return;
    const std::size_t n = std::char_traits<char16_t>::length(src);
    // A text that does not fit leaves dst exactly as it was, not cleared; `n >= N` keeps room for
    // the terminator. With N = 4, "abc" (n = 3) is copied and "abcd" is skipped.
    if (n >= limit || n >= N) return;
    // The whole buffer is zeroed first, so the terminator and any tail left by an older, longer
    // value become zero.
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src, n * sizeof(char16_t));
}

std::int32_t TypeOfPosition(std::int32_t position) {
    // Follows the combo order that FillControls sets: 0 is none, 1 is SOCKS5, 2 is HTTP. Any other
    // position counts as none.
    return position == 1 ? kProxySocks5 : position == 2 ? kProxyHttp : kProxyNone;
}

}  // namespace

CProxySettingDlg::CProxySettingDlg() : m_layout(nullptr, CID_UI_WINDOW) {}

CProxySettingDlg::~CProxySettingDlg() {
    // Only the root id was registered (in ShowDialog), so it is the only one unregistered here.
    if (m_layout.Get() != nullptr) {
        if (m_rootId != 0) m_layout->UnregisterHandler(m_rootId, this);
    }
    ReleaseConnectors();
    // m_current holds the password, so it is wiped before the object goes away.
    plat::Wipe(&m_current, sizeof m_current);
}

std::int32_t CProxySettingDlg::Attach(IUIWindow* owner, IApplication* app) {
    m_owner = owner;
    m_app = app;
    if (m_store.Get() != nullptr) {
        char16_t config[kPathCount] = {};
        ScalePath2AbsolutePath(u"config", config, kPathCount);
        m_store->Initialize(config);
        ProxySettings record{};
        m_store->GetProxySettings(&record);
        // Without a set record in the store, every field stays zero. A stored text that is too
        // long stays empty, because CopyIfShorter skips it.
        std::memset(&m_current, 0, sizeof m_current);
        if (record.setFlag != 0) {
            m_current.type = record.type == kProxySettingsHttp     ? kProxyHttp
                             : record.type == kProxySettingsSocks5 ? kProxySocks5
                                                                   : kProxyNone;
            CopyIfShorter(m_current.host, record.address, kProxyHostCount);
            m_current.port = record.port;
            CopyIfShorter(m_current.user, record.user, kProxyTextCount);
            CopyIfShorter(m_current.password, record.password, kProxyTextCount);
            CopyIfShorter(m_current.domain, record.domain, kProxyTextCount);
        }
        // The record holds the stored password, so it is wiped once copied.
        plat::Wipe(&record, sizeof record);
    }
    // The order is required. ShowDialog(0) looks up the controls, LoadControls sets the combo from
    // m_current, and only then can _SetProxyParam2App read that combo's Selection.
    ShowDialog(0);
    LoadControls();
    _SetProxyParam2App(m_current);
    return 1;
}

std::int32_t CProxySettingDlg::ShowDialog(std::int32_t modal) {
    IUIWindow* layout = m_layout.Get();
    if (layout == nullptr) return 0;
    // The layout is loaded and the control pointers are looked up once. Later openings reuse them.
    if (m_built == 0) {
        if (m_app != nullptr && m_owner != nullptr) {
            // The owner's window is kept so that PlaceDialog can centre on it at each opening.
            if (const plat::HWND owner = WindowHandleOf(m_owner)) {
                m_ownerWindow = owner;
                if (plat::IsWindow(m_ownerWindow)) layout->SetParentWindow(m_ownerWindow);
            }
        }
        char16_t path[kPathCount] = {};
        ScalePath2AbsolutePath(u"ui\\layout\\Dlg_ProxySetting.tpf", path, kPathCount);
        m_rootId = layout->LoadLayout(path, 0);
        m_testButton = layout->GetControlIdByName(u"Dlg_ProxySetting_Test_Btn", 0);
        m_okButton = layout->GetControlIdByName(u"Dlg_ProxySetting_OK_Btn", 0);
        m_cancelButton = layout->GetControlIdByName(u"Dlg_ProxySetting_Cancel_Btn", 0);
        m_closeButton = layout->GetControlIdByName(u"Dlg_Close_Btn", 0);
        m_dialog = UIControlCast<IUIDialog>(layout->GetControl(m_rootId));
        auto find = [&](const char16_t* name) {
            return layout->GetControl(layout->GetControlIdByName(name, 0));
        };
        m_combo = UIControlCast<IUIComboBox>(find(u"Dlg_Type_Combo"));
        m_address = UIControlCast<IUIEdit>(find(u"Dlg_Adress_Edt"));
        m_port = UIControlCast<IUIEdit>(find(u"Dlg_Port_Edt"));
        m_user = UIControlCast<IUIEdit>(find(u"Dlg_User_Edt"));
        m_password = UIControlCast<IUIEdit>(find(u"Dlg_Pass_Edt"));
        m_domain = UIControlCast<IUIEdit>(find(u"Dlg_Domain_Edt"));
        // Only the root id gets the handler; OnControlMessage tells the controls apart by the id
        // it receives.
        layout->RegisterHandler(m_rootId, this);
        m_built = 1;
    }
    // Each modal opening refills the controls from m_current, so edits left after a Cancel or
    // Close are dropped.
    if (modal != 0) LoadControls();
    if (m_dialog == nullptr) return 0;
    m_dialog->Create();
    if (modal == 0) {
        m_dialog->Show(0);
        return 0;
    }
    PlaceDialog();
    // The `m_okButton != 0` check stops an ending by no control (id 0) from counting as OK in a
    // layout without an OK button.
    return m_dialog->DoModal() == m_okButton && m_okButton != 0 ? 1 : 0;
}

// Centred on the main window at every opening.
void CProxySettingDlg::PlaceDialog() {
    if (m_dialog != nullptr) PlaceCentredOnOwner(m_dialog, m_ownerWindow);
}

void CProxySettingDlg::LoadControls() {
    const ProxyInfo entry = m_current;
    FillControls(entry, 1);
    // Only the fields are disabled; the combo stays usable so another type can be chosen.
    if (entry.type == kProxyNone) EnableFields(0);
}

// The entry comes by value so this copy, which holds the password, can be wiped. setCombo 0 leaves
// the user's combo choice untouched.
void CProxySettingDlg::FillControls(ProxyInfo entry, std::int32_t setCombo) {
    if (setCombo != 0 && m_combo != nullptr) {
        if (entry.type == kProxyNone) m_combo->SetCurSel(0);
        if (entry.type == kProxySocks5) m_combo->SetCurSel(1);
        if (entry.type == kProxyHttp) m_combo->SetCurSel(2);
    }
    if (m_address != nullptr) m_address->SetText(entry.host);
    if (m_port != nullptr) {
        char16_t port[12] = {};
        // A 16-bit port needs at most 5 digits, well inside 12 characters.
        StringFormat(port, 12, 1, u"%u", static_cast<unsigned>(entry.port));
        m_port->SetText(port);
    }
    if (m_user != nullptr) m_user->SetText(entry.user);
    if (m_password != nullptr) m_password->SetText(entry.password);
    if (m_domain != nullptr) m_domain->SetText(entry.domain);
    plat::Wipe(&entry, sizeof entry);
}

void CProxySettingDlg::EnableFields(std::int32_t enable) {
    IUIWindow* layout = m_layout.Get();
    if (layout == nullptr) return;
    for (IUIEdit* edit : {m_address, m_port, m_user, m_password, m_domain}) {
        if (edit != nullptr) edit->Enable(enable);
    }
    // The test button follows the fields, so a test can only start with a proxy type selected.
    if (IUIControl* test = layout->GetControl(m_testButton)) test->Enable(enable);
}

void CProxySettingDlg::RecordForIndex(ProxyInfo* out, std::int32_t index) {
    // Only the position that matches the current type gets the saved values; every other position
    // gets a blank record. For example, with a SOCKS5 record saved, choosing HTTP clears the
    // fields, and choosing SOCKS5 again brings the saved ones back.
    if ((index == 1 && m_current.type == kProxySocks5) ||
        (index == 2 && m_current.type == kProxyHttp)) {
        *out = m_current;
    } else {
        std::memset(out, 0, sizeof *out);
    }
}

// The combo's position; outside the three records it is "no proxy".
std::int32_t CProxySettingDlg::Selection() {
    if (m_combo == nullptr) return 0;
    const std::int32_t i = m_combo->GetCurSel();
    // The bound check keeps the index inside the proxies array. A combo with nothing selected
    // gives a negative position, which becomes 0.
    if (i < 0 || i >= kProxySlotCount) {
        LogInfo(u"[GameSettingUI]selection %d is outside the proxy records: no proxy", i);
        return 0;
    }
    return i;
}

// Each value goes both into the selected slot of out and into m_current, so m_current takes the
// edits even when they are only tested and never saved.
void CProxySettingDlg::ReadControls(ProxyConfig* out) {
    if (out == nullptr) return;
    const std::int32_t i = Selection();
    out->selected = i;
    ProxyInfo& record = out->proxies[i];
    if (m_address != nullptr) {
        const char16_t* address = m_address->GetText();
        if (address != nullptr) {
            CopyIfShorter(record.host, address, kProxyHostCount);
            CopyIfShorter(m_current.host, address, kProxyHostCount);
        }
    }
    if (m_port != nullptr) {
        char16_t text[128] = {};
        std::uint32_t port = 0;
        const char16_t* value = m_port->GetText();
        if (value != nullptr && StringCopy(text, 128, value) == 1) {
            // The loop stops at the first non-digit, and the break past 0xFFFFFF keeps the sum
            // from overflowing 32 bits on long inputs.
            for (const char16_t* p = text; *p >= u'0' && *p <= u'9'; ++p) {
                port = port * 10 + static_cast<std::uint32_t>(*p - u'0');
                if (port > 0xFFFFFFu) break;
            }
            const bool digitsOnly = text[0] != u'\0' &&
                                    std::u16string_view(text).find_first_not_of(u"0123456789") ==
                                        std::u16string_view::npos;
            // A number outside the port range is no port: it would wrap to another one.
            if (!digitsOnly || port > 0xFFFFu) port = 0;
        }
        record.port = static_cast<std::uint16_t>(port);
        m_current.port = static_cast<std::uint16_t>(port);
    }
    if (m_user != nullptr) {
        CopyIfShorter(record.user, m_user->GetText(), kProxyTextCount);
        CopyIfShorter(m_current.user, m_user->GetText(), kProxyTextCount);
    }
    if (m_domain != nullptr) {
        CopyIfShorter(record.domain, m_domain->GetText(), kProxyTextCount);
        CopyIfShorter(m_current.domain, m_domain->GetText(), kProxyTextCount);
    }
    if (m_password != nullptr) {
        char16_t password[kProxyTextCount] = {};
        // The password is read through a local buffer, which is wiped after both copies.
        m_password->CopyText(password, kProxyTextCount);
        CopyIfShorter(record.password, password, kProxyTextCount);
        CopyIfShorter(m_current.password, password, kProxyTextCount);
        plat::Wipe(password, sizeof password);
    }
    record.type = TypeOfPosition(i);
    m_current.type = TypeOfPosition(i);
}

void CProxySettingDlg::_SetProxyParam2App(const ProxyInfo& entry) {
    if (m_combo == nullptr || m_app == nullptr) return;
    ProxyConfig config{};
    // The count is set before the application fills the config.
    config.count = kProxySlotCount;
    m_app->GetProxyConfig(&config);
    const std::int32_t i = Selection();
    LogInfo(u"[GameSettingUI]_SetProxyParam2App dwIndex=%d", i);
    config.selected = i;
    // Only the selected slot is replaced; the other slots keep the values the application
    // returned.
    config.proxies[i] = entry;
    m_app->SetProxyConfig(&config);
    plat::Wipe(&config, sizeof config);
}

void CProxySettingDlg::SaveSettings(ProxyInfo entry) {
    const std::int32_t i = Selection();
    // After ReadControls, m_current.type matches positions 1 and 2, so their stored record is
    // m_current. Position 0 stores a blank record that is still marked as set.
    RecordForIndex(&entry, i);
    ProxySettings record{};
    record.setFlag = 1;
    record.type = entry.type == kProxySocks5 ? kProxySettingsSocks5
                  : entry.type == kProxyHttp ? kProxySettingsHttp
                                             : kProxySettingsNone;
    record.port = entry.port;
    // A field longer than kProxySettingsTextCount is stored empty.
    CopyIfShorter(record.address, entry.host, kProxySettingsTextCount);
    CopyIfShorter(record.user, entry.user, kProxySettingsTextCount);
    CopyIfShorter(record.password, entry.password, kProxySettingsTextCount);
    CopyIfShorter(record.domain, entry.domain, kProxySettingsTextCount);
    if (m_store.Get() != nullptr) m_store->SetProxySettings(&record);
    plat::Wipe(&record, sizeof record);
    plat::Wipe(&entry, sizeof entry);
}

std::int32_t CProxySettingDlg::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    if (args == nullptr) return 0;
    const std::int32_t event = args->GetInt(UIK_EVENT, 0);
    if (event == EI_CLICK) {
        // On OK, the edits are pushed to the application, the modal run is ended with the OK id,
        // and then the store is written.
        if (controlId == m_okButton && m_okButton != 0) {
            ProxyConfig config{};
            ReadControls(&config);
            const ProxyInfo entry = config.proxies[config.selected];
            _SetProxyParam2App(entry);
            if (m_dialog != nullptr) m_dialog->EndModal(m_okButton);
            SaveSettings(entry);
            plat::Wipe(&config, sizeof config);
        } else if ((controlId == m_cancelButton && m_cancelButton != 0) ||
                   (controlId == m_closeButton && m_closeButton != 0)) {
            // Cancel and Close end with their own ids, so ShowDialog answers 0 and nothing is
            // saved.
            if (m_dialog != nullptr) m_dialog->EndModal(controlId);
        } else if (controlId == m_testButton && m_testButton != 0) {
            _TestProxy();
        }
    } else if (event == EI_SELECTION_CHANGED && m_combo != nullptr &&
               controlId == m_combo->GetControlId()) {
        const std::int32_t i = Selection();
        // A selection change does not touch the combo (setCombo 0); it only enables the fields and
        // shows the saved or blank values for the new position.
        EnableFields(i != 0 ? 1 : 0);
        ProxyInfo entry{};
        RecordForIndex(&entry, i);
        FillControls(entry, 0);
        plat::Wipe(&entry, sizeof entry);
    }
    return 0;
}

void CProxySettingDlg::ShowBox(int prompt) {
    char16_t caption[kPromptTextCapacity] = {};
    StringCopy(caption, kPromptTextCapacity, GetPromptText(kPromptCaption));
    // The box has no parent window and only an OK button.
    KdrmMessageBox(0, GetPromptText(prompt), caption, MB_OK);
}

std::int32_t CProxySettingDlg::_TestProxy() {
    // Connectors from an earlier test are released, and fresh ones are made for this test.
    ReleaseConnectors();
    CreateChildComponentById(&m_http, CID_HTTP_PROXY_CONNECTOR, nullptr);
    CreateChildComponentById(&m_socks5, CID_SOCKS5_PROXY_CONNECTOR, nullptr);
    LogInfo(u"[GameSettingUI]_TestProxy Start!");
    if (m_combo == nullptr || m_app == nullptr) return 0;
    const std::int32_t i = Selection();
    ProxyConfig config{};
    ReadControls(&config);
    const ProxyInfo entry = config.proxies[config.selected];
    plat::Wipe(&config, sizeof config);
    bool blank = true;
    // A host that is empty or made only of spaces and tabs counts as blank.
    for (const char16_t* p = entry.host; *p != u'\0'; ++p) blank = blank && (*p == u' ' || *p == u'\t');
    if (blank || entry.port == 0) {
        ShowBox(kPromptBadEntry);
        return 0;
    }
    _SetProxyParam2App(entry);
    LogInfo(u"[GameSettingUI]_TestProxy proxy type=%d, \t\t\tip=%s port=%d name=%s  domain=%s",
            entry.type, entry.host, static_cast<int>(entry.port), entry.user, entry.domain);
    bool started = false;
    if (i == 1 && m_socks5 != nullptr) {
        if (m_socks5->Setup(&entry, this) != 0) {
            LogInfo(u"[GameSettingUI]_TestProxy connet sockte5");
            if (m_socks5->Connect(entry.host, entry.port) != 0) {
                LogInfo(u"[GameSettingUI]_TestProxy connet sockte5 success!");
                started = true;
            } else {
                LogInfo(u"[GameSettingUI]_TestProxy connet sockte5 fails!");
            }
        } else {
            LogInfo(u"[GameSettingUI]_TestProxy Create sockte5 fails");
        }
    } else if (i == 2 && m_http != nullptr) {
        if (m_http->Setup(&entry, this) != 0) {
            LogInfo(u"[GameSettingUI]_TestProxy connet http");
            if (m_http->Connect(entry.host, entry.port) != 0) {
                LogInfo(u"[GameSettingUI]_TestProxy connet http success!");
                started = true;
            } else {
                LogInfo(u"[GameSettingUI]_TestProxy connet http fails!");
            }
        } else {
            LogInfo(u"[GameSettingUI]_TestProxy Create http fails");
        }
    }
    // A successful Connect only starts the test. The result comes later through OnConnected,
    // _OnCennetFail or _OnClosed, which all end in EndTest; the fields stay disabled until then.
    if (started) {
        EnableFields(0);
        return 1;
    }
    ShowBox(kPromptFailed);
    // After the box, the dialog is centred on its owner again.
    PlaceDialog();
    ReleaseConnectors();
    return 0;
}

void CProxySettingDlg::ReleaseConnectors() {
    if (m_http != nullptr) ReleaseChildComponent(&m_http);
    if (m_socks5 != nullptr) ReleaseChildComponent(&m_socks5);
}

void CProxySettingDlg::EndTest(bool connected) {
    // The connector is chosen by m_current.type, which ReadControls set from the selected position
    // when the test started.
    IConnector* connector = m_current.type == kProxySocks5 ? m_socks5
                            : m_current.type == kProxyHttp ? m_http
                                                           : nullptr;
    if (connector != nullptr) connector->Close();
    ShowBox(connected ? kPromptSucceeded : kPromptFailed);
    // The fields are enabled again whatever the result, undoing the disabling done when the test
    // started.
    EnableFields(1);
    ReleaseConnectors();
}

void CProxySettingDlg::OnConnected() {
    EndTest(true);
}

void CProxySettingDlg::_OnCennetFail(std::int32_t error) {
    LogInfo(u"[GemeSettingUI]_OnCennetFail err=%d", error);
    EndTest(false);
}

void CProxySettingDlg::OnReceived(std::uint8_t*, std::int32_t) {
    // Received data is only logged; the test judges by the connect and close callbacks alone.
    LogInfo(u"OnReceived(LPBYTE lpBytes, int nLen)");
}

void CProxySettingDlg::_OnClosed(std::int32_t error) {
    LogInfo(u"[GemeSettingUI]_OnClosed err=%d", error);
    // A close, like a failed connect, reports the test as failed.
    EndTest(false);
}

// CProxySettingDlg: the proxy settings dialog ("ui\layout\Dlg_ProxySetting.tpf"): no proxy,
// SOCKS5 or HTTP with address, port, user, password and domain; kept in the settings store
// (component 4), handed to the application as ProxyConfig, and tested through the proxy
// connectors (55 HTTP, 56 SOCKS5) against the proxy's own address and port. Owned by the
// main frame; UI thread only.
//
// A combo selection outside the three records (-1 among them) counts as "no proxy" and is
// logged; it never indexes the records. The password is never logged; the password edit
// draws dots, and the settings store keeps it in its owner-only file.
#pragma once

#include <cstdint>

#include "app/application.h"
#include "app/login_records.h"
#include "app/proxy_connector.h"
#include "app/ui_window.h"
#include "framework/component_holder.h"
#include "framework/settings_store.h"
#include "framework/sink.h"
#include "framework/vabel_ptr.h"

class CProxySettingDlg final : public CControlEventSink,
                               public IConnectionSink,
                               public CComponentHolder {
public:
    CProxySettingDlg();
    ~CProxySettingDlg() override;
    CProxySettingDlg(const CProxySettingDlg&) = delete;
    CProxySettingDlg& operator=(const CProxySettingDlg&) = delete;

    std::int32_t Attach(IUIWindow* owner, IApplication* app);
    std::int32_t ShowDialog(std::int32_t modal);
    void ReadControls(ProxyConfig* out);

    std::int32_t GetVersion() override { return 1; }
    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

    void OnConnected() override;
    void _OnCennetFail(std::int32_t error) override;
    void OnReceived(std::uint8_t* bytes, std::int32_t length) override;
    void _OnClosed(std::int32_t error) override;

    // The entry the controls show (for the main frame and tests).
    const ProxyInfo& CurrentEntry() const { return m_current; }
    // The layout window of the dialog (tests).
    IUIWindow* LayoutWindow() const { return m_layout.Get(); }

private:
    void LoadControls();
    void FillControls(ProxyInfo entry, std::int32_t setCombo);
    void EnableFields(std::int32_t enable);
    void RecordForIndex(ProxyInfo* out, std::int32_t index);
    void PlaceDialog();
    void _SetProxyParam2App(const ProxyInfo& entry);
    void SaveSettings(ProxyInfo entry);
    std::int32_t _TestProxy();
    std::int32_t Selection();
    void ShowBox(int prompt);
    void ReleaseConnectors();
    void EndTest(bool connected);

    std::int32_t m_built = 0;
    TVabelPtr<IUIWindow> m_layout;
    IUIWindow* m_owner = nullptr;
    IApplication* m_app = nullptr;
    std::int32_t m_testButton = 0;
    std::int32_t m_okButton = 0;
    std::int32_t m_cancelButton = 0;
    std::int32_t m_closeButton = 0;
    std::int32_t m_rootId = 0;
    IUIDialog* m_dialog = nullptr;
    IUIComboBox* m_combo = nullptr;
    IUIEdit* m_address = nullptr;
    IUIEdit* m_port = nullptr;
    IUIEdit* m_user = nullptr;
    IUIEdit* m_password = nullptr;
    IUIEdit* m_domain = nullptr;
    IConnector* m_socks5 = nullptr;
    IConnector* m_http = nullptr;
    plat::HWND m_ownerWindow = 0;
    TVabelPtr<ISettingsStore> m_store;
    ProxyInfo m_current{};
};

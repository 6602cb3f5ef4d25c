// CMainFrameUI: the launcher's main window ("ui\LayOut\mainframe.tpf"). A member object of
// the UI frame, handed to every step window and plug-in as its IMainFrame. It owns the main
// layout window, the tray icon and its one-item menu (owned by a hidden message window), the
// proxy dialog, the role picture and remembered roles, the version labels, the web page area,
// the music check boxes and the close listeners. UI thread only.
//
// The movie and the music are its CMainFrameMedia's: "flash.ocx" plays into the picture
// "Container_Flash" and "sound.dll" plays [music]; without them the media stay off and media
// playing follows the music boxes alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/login_records.h"
#include "app/main_frame.h"
#include "framework/settings_store.h"
#include "framework/sink.h"
#include "framework/vabel_ptr.h"
#include "main_frame_media.h"
#include "plat/icon.h"
#include "plat/menu.h"

class CProxySettingDlg;

class CMainFrameUI final : public IMainFrame,
                           public CControlEventSink,
                           public ITraySink,
                           public IWindowMessageSink {
public:
    // The UI frame that owns this main frame (kept for callers; may be null in tests).
    explicit CMainFrameUI(void* owner = nullptr);
    ~CMainFrameUI();
    CMainFrameUI(const CMainFrameUI&) = delete;
    CMainFrameUI& operator=(const CMainFrameUI&) = delete;

    // IMainFrame
    std::int32_t Initialize(const char16_t* caption, std::int32_t shown) override;
    void EnableNavigation(std::int32_t enable) override;
    void EnableCloseButton(std::int32_t enable) override;
    void Uninitialize() override;
    IUIWindow* GetUIWindow() override;
    void ShowMainWindow(std::int32_t restore) override;
    void HideMainWindow() override;
    void EnableControl(const char16_t* name, std::int32_t enable) override;
    std::int32_t BringToFront() override;
    std::int32_t BringWindowToFront(plat::HWND window) override;
    void RecreateTrayIcon() override;
    void SetTrayState(std::int32_t value) override;
    void PlaceControl(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                      const char16_t* name) override;
    void SetControlUrl(const char16_t* url, const char16_t* name) override;
    void SaveWebDialogState() override;
    std::int32_t GetWebDialogState(plat::RECT* rect, char16_t* url, std::int32_t count) override;
    void SetProxyButton2(std::int32_t controlId) override;
    void SetProxyButton3(std::int32_t controlId) override;
    void SetFrameValueA(std::int32_t value) override { m_frameValueA = value; }
    void SetRoleList(IUIComboBox* combo) override;
    void SetRoleView(IUIControl* view) override;
    std::int32_t RemoveSelectedRole(char16_t* removed) override;
    void SetMusicCheckBox2(std::int32_t controlId) override;
    void SetMusicCheckBox3(std::int32_t controlId) override;
    void SetMusicCheckBox4(std::int32_t controlId) override;
    void SetVersionText(const char16_t* text) override;
    void SetHighVersionText(const char16_t* text, bool alsoVersion) override;
    void WatchControl(std::int32_t controlId) override;
    std::int32_t GetWatchFlag() override { return m_watchFlag; }
    void SetFrameValueB(std::int32_t value) override { m_frameValueB = value; }
    void SetFrameValueC(std::int32_t value) override { m_frameValueC = value; }
    void AddCloseListener(ICloseListener* listener) override;
    void RemoveCloseListener(ICloseListener* listener) override;
    void RefreshBrowser(const char16_t* name) override;

    // Outside the interface: the UI frame calls it right after Initialize.
    void SetApplication(IApplication* app);

    // IControlEventSink (GetVersion is shared with the other sinks: 1).
    std::int32_t GetVersion() override { return 1; }
    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

    // ITraySink
    void OnTray1() override {}
    void OnTray2() override {}
    void OnTray3() override {}
    void OnTrayClick() override;
    void OnTrayRClick() override;
    void OnTrayDbClk() override;
    void OnTray7() override {}

    // IWindowMessageSink: always 0.
    std::int32_t OnWindowMessage(plat::HWND window, std::uint32_t message, plat::WPARAM wparam,
                                 plat::LPARAM lparam, std::int32_t extra) override;

    // Internal steps, public for the UI frame and tests.
    void RestoreOrMinimize(std::int32_t restore);
    void RunCloseListeners();
    std::uint32_t NextRolePictureIndex();
    void OnRoleSelected(std::int32_t index);
    std::int32_t InitTrayIcon();
    void InitRightMenu(std::int32_t shown);
    void ShowRightMenu();

    // State for the UI frame and tests.
    plat::HMENU TrayMenu() const { return m_trayMenu; }
    plat::HWND MenuOwnerWindow() const { return m_menuOwner; }
    plat::HWND MainWindow() const { return m_mainWindow; }
    std::int32_t IsMinimized() const { return m_minimized; }
    std::int32_t IsShown() const { return m_shown; }
    std::int32_t MediaPlaying() const { return m_media.MediaPlaying(); }
    const CMainFrameMedia& Media() const { return m_media; }
    std::size_t CloseListenerCount() const { return m_closeListeners.size(); }
    CProxySettingDlg* ProxyDialog() const { return m_proxyDialog.get(); }
    const ProxyConfig& CurrentProxyConfig() const { return *m_proxyConfig; }

private:
    IUIControl* Control(const char16_t* name);
    std::int32_t ControlId(const char16_t* name);
    void ApplyRolePicture(IPropertySet* props);
    bool IsProxyButton(std::int32_t id) const;
    bool IsMusicBox(std::int32_t id) const;
    void OnMusicBox(std::int32_t id);
    void SetMusicBox(std::int32_t slot, std::int32_t controlId);
    std::u16string BrowserAddress(IUIControl* control);
    void ReleaseTrayIcon();
    std::int32_t RoleViewRow(bool* inList);
    void PlaceRoleView();
    void PlaceRoleViewAfterInput();

    [[maybe_unused]] void* m_owner = nullptr;
    std::unique_ptr<TVabelPtr<IUIWindow>> m_layout;
    std::unique_ptr<TVabelPtr<ITrayIcon>> m_tray;
    std::unique_ptr<TVabelPtr<IMessageWindow>> m_messageWindow;
    plat::HMENU m_trayMenu = nullptr;
    plat::HWND m_menuOwner = 0;
    plat::HWND m_mainWindow = 0;
    std::int32_t m_closeButton = 0, m_minButton = 0, m_mainDialog = 0;
    std::int32_t m_minimized = 0;
    std::int32_t m_initialized = 0;
    std::int32_t m_shown = 0;
    std::u16string m_versionText;
    std::int32_t m_proxyButtons[3] = {};
    std::int32_t m_musicBoxes[4] = {};
    std::int32_t m_frameValueA = 0;
    IUIComboBox* m_roleCombo = nullptr;
    IUIControl* m_roleView = nullptr;
    std::unique_ptr<CProxySettingDlg> m_proxyDialog;
    IApplication* m_app = nullptr;
    std::unique_ptr<ProxyConfig> m_proxyConfig;
    std::vector<ICloseListener*> m_closeListeners;  // newest first
    std::int32_t m_watchFlag = 0, m_watchedControl = 0, m_watchArmed = 0;
    plat::RECT m_webRect{};
    std::u16string m_webAddress;
    plat::RECT m_roleViewRect{};
    bool m_placingRoleView = false;      // PlaceRoleView runs (its own events come back)
    bool m_roleViewPlacePosted = false;  // a placement after the input is on its way
    std::int32_t m_roleListId = 0;
    std::unique_ptr<TVabelPtr<ISettingsStore>> m_store;
    std::int32_t m_frameValueC = 0, m_frameValueB = 0;
    plat::HICON m_smallIcon = nullptr, m_bigIcon = nullptr;
    // The movie and the music; the one source of media playing.
    CMainFrameMedia m_media;
};

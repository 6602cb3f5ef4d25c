// The launcher's main window as the flow's windows and plug-ins see it: IMainFrame, handed to
// every step window and plug-in by the UI frame, and ICloseListener, told when the player asks
// to close the launcher. The main frame's own sinks (ITraySink, IWindowMessageSink) and the
// other modules' components it drives (tray icon 23, message window 33, image property 336)
// have their headers beside this one.
//
// Other modules call every operation here by position: declared in slot order; never reorder.
// IMainFrame has no IComponent part: the main frame is a member of the UI frame, not a
// component. Everything runs on the launcher's UI thread.
#pragma once

#include <cstdint>

#include "app/image_property.h"
#include "app/message_window.h"
#include "app/tray_icon.h"
#include "app/ui_window.h"
#include "plat/message.h"
#include "plat/window_geometry.h"

// The tray menu's one command, sent to the menu owner as WM_COMMAND.
inline constexpr std::uint32_t IDM_QUIT = 1;
// Posted to the main window (EI_WINDOW_MESSAGE key 0) to restore it.
inline constexpr std::int32_t UM_RESTORE_MAINFRAME = 0x6667;

// Told when the player asks to close the launcher (the window's close, its "Button_OK", the
// tray menu's quit). Newest listener first.
struct ICloseListener {
    virtual void OnMainFrameClose() = 0;  // 0

protected:
    ICloseListener() = default;
    ICloseListener(const ICloseListener&) = default;
    ICloseListener& operator=(const ICloseListener&) = default;
    ~ICloseListener() = default;
};

struct IMainFrame {
    // 0: builds the window from "ui\LayOut\mainframe.tpf" with `caption`; `shown` is kept for
    // restores. 1 on success; a second call gives the first result and builds nothing.
    virtual std::int32_t Initialize(const char16_t* caption, std::int32_t shown) = 0;
    // 1: enables the navigation controls (children of "A_Container" named "...Navigation...").
    virtual void EnableNavigation(std::int32_t enable) = 0;
    // 2: enables "A_Close_Btn".
    virtual void EnableCloseButton(std::int32_t enable) = 0;
    // 3: tears the window down.
    virtual void Uninitialize() = 0;
    // 4: the main layout window (null before Initialize).
    virtual IUIWindow* GetUIWindow() = 0;
    // 5: restores (1) or minimises (0); restoring also marks the window shown.
    virtual void ShowMainWindow(std::int32_t restore) = 0;
    // 6: hides the root dialog.
    virtual void HideMainWindow() = 0;
    // 7: shows and enables (non-zero) or hides and disables the named control.
    virtual void EnableControl(const char16_t* name, std::int32_t enable) = 0;
    // 8: brings the main window to the front; 0 without one.
    virtual std::int32_t BringToFront() = 0;
    // 9: brings `window` and its first owned window to the front; 0 for no window.
    virtual std::int32_t BringWindowToFront(plat::HWND window) = 0;
    // 10: makes the tray icon afresh.
    virtual void RecreateTrayIcon() = 0;
    // 11: the tray icon's state.
    virtual void SetTrayState(std::int32_t value) = 0;
    // 12: places the named control (layout terms).
    virtual void PlaceControl(std::int32_t left, std::int32_t top, std::int32_t right,
                              std::int32_t bottom, const char16_t* name) = 0;
    // 13: the address the named control shows.
    virtual void SetControlUrl(const char16_t* url, const char16_t* name) = 0;
    // 14: remembers the rectangle of "WebDialog" and the address of "WebBrowser".
    virtual void SaveWebDialogState() = 0;
    // 15: the remembered rectangle into *rect (when not null) and address into url[count];
    // 1 when the address was copied.
    virtual std::int32_t GetWebDialogState(plat::RECT* rect, char16_t* url,
                                           std::int32_t count) = 0;
    // 16, 17: further controls that open the proxy dialog.
    virtual void SetProxyButton2(std::int32_t controlId) = 0;
    virtual void SetProxyButton3(std::int32_t controlId) = 0;
    // 18: a value kept for callers.
    virtual void SetFrameValueA(std::int32_t value) = 0;
    // 19: the role (account) box; 20: the control shown beside its selected row.
    virtual void SetRoleList(IUIComboBox* combo) = 0;
    virtual void SetRoleView(IUIControl* view) = 0;
    // 21: asks to delete the selected role; on OK removes it from the box and the settings
    // store, copies it into removed[260] and gives 1; else 0.
    virtual std::int32_t RemoveSelectedRole(char16_t* removed) = 0;
    // 22-24: further music check boxes.
    virtual void SetMusicCheckBox2(std::int32_t controlId) = 0;
    virtual void SetMusicCheckBox3(std::int32_t controlId) = 0;
    virtual void SetMusicCheckBox4(std::int32_t controlId) = 0;
    // 25: the text of "A_Version_Sta" (fewer than 260 characters, else unchanged).
    virtual void SetVersionText(const char16_t* text) = 0;
    // 26: the text of "A_Version_HighSta"; `alsoVersion` sets "A_Version_Sta" too. A bool
    // by the binary contract: callers pass one byte, the rest of its register undefined.
    virtual void SetHighVersionText(const char16_t* text, bool alsoVersion) = 0;
    // 27: arms the watch on a control; 28: 1 once it reported EI_WATCHED_CONTROL.
    virtual void WatchControl(std::int32_t controlId) = 0;
    virtual std::int32_t GetWatchFlag() = 0;
    // 29, 30: values kept for callers.
    virtual void SetFrameValueB(std::int32_t value) = 0;
    virtual void SetFrameValueC(std::int32_t value) = 0;
    // 31: a non-null listener goes first; 32: removes the first entry equal to it.
    virtual void AddCloseListener(ICloseListener* listener) = 0;
    virtual void RemoveCloseListener(ICloseListener* listener) = 0;
    // 33: reloads the named browser control's page (a fresh "v=" parameter).
    virtual void RefreshBrowser(const char16_t* name) = 0;

protected:
    IMainFrame() = default;
    IMainFrame(const IMainFrame&) = default;
    IMainFrame& operator=(const IMainFrame&) = default;
    ~IMainFrame() = default;
};

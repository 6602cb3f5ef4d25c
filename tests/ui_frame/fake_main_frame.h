// A main frame for the UI frame's tests: records what the frame asks of it (its caption, the
// application, the close listeners, its tear-down) and lets a test play the player's close.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/ui_frame.h"

namespace ui_frame_test {

// Stands in for the main frame in both of its roles: Frame hands back this same object, so a test
// reads what either interface was told from one set of public fields. The frame does not own the
// stored application pointer.
class FakeMainFrame final : public IMainFrame, public IEmbeddedMainFrame {
public:
    // ---- IEmbeddedMainFrame
    IMainFrame* Frame() override { return this; }
    void SetApplication(IApplication* app) override { application = app; }

    // ---- IMainFrame
    std::int32_t Initialize(const char16_t* text, std::int32_t shown) override {
        // Counts every call, keeps a null text as an empty caption and records the shown flag. It
        // returns whatever initResult holds, so a test can make initialization fail.
        ++initialized;
        caption = text != nullptr ? text : u"";
        shownFlag = shown;
        return initResult;
    }
    // Calls with empty bodies record nothing. Those that must answer return 0, except GetUIWindow
    // and GetWatchFlag, which return fields a test sets.
    void EnableNavigation(std::int32_t) override {}
    void EnableCloseButton(std::int32_t) override {}
    void Uninitialize() override { ++uninitialized; }
    IUIWindow* GetUIWindow() override { return window; }
    void ShowMainWindow(std::int32_t) override {}
    void HideMainWindow() override {}
    void EnableControl(const char16_t*, std::int32_t) override {}
    std::int32_t BringToFront() override { return 0; }
    std::int32_t BringWindowToFront(plat::HWND) override { return 0; }
    void RecreateTrayIcon() override {}
    void SetTrayState(std::int32_t) override {}
    void PlaceControl(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      const char16_t*) override {}
    void SetControlUrl(const char16_t*, const char16_t*) override {}
    void SaveWebDialogState() override {}
    std::int32_t GetWebDialogState(plat::RECT*, char16_t*, std::int32_t) override { return 0; }
    void SetProxyButton2(std::int32_t) override {}
    void SetProxyButton3(std::int32_t) override {}
    void SetFrameValueA(std::int32_t) override {}
    void SetRoleList(IUIComboBox*) override {}
    void SetRoleView(IUIControl*) override {}
    std::int32_t RemoveSelectedRole(char16_t*) override { return 0; }
    void SetMusicCheckBox2(std::int32_t) override {}
    void SetMusicCheckBox3(std::int32_t) override {}
    void SetMusicCheckBox4(std::int32_t) override {}
    void SetVersionText(const char16_t*) override {}
    void SetHighVersionText(const char16_t*, bool) override {}
    void WatchControl(std::int32_t) override {}
    std::int32_t GetWatchFlag() override { return watchFlag; }
    void SetFrameValueB(std::int32_t) override {}
    void SetFrameValueC(std::int32_t) override {}
    void AddCloseListener(ICloseListener* listener) override {
        // Inserts at the front, so Close tells the most recently added listener first. A null
        // listener is ignored, and adding the same one twice keeps both entries.
        if (listener != nullptr) listeners.insert(listeners.begin(), listener);
    }
    void RemoveCloseListener(ICloseListener* listener) override {
        auto it = std::find(listeners.begin(), listeners.end(), listener);
        // Erases only the first match, so a listener added twice stays once; an unknown listener
        // is ignored.
        if (it != listeners.end()) listeners.erase(it);
    }
    void RefreshBrowser(const char16_t*) override {}

    // The player closes the main window.
    void Close() {
        // Iterates a copy so a listener may remove itself or others during OnMainFrameClose
        // without breaking the loop; those removed mid-loop are still told.
        const auto snapshot = listeners;
        for (ICloseListener* l : snapshot) l->OnMainFrameClose();
    }

    std::int32_t watchFlag = 0;  // what GetWatchFlag answers
    IUIWindow* window = nullptr;  // what GetUIWindow answers
    std::int32_t initResult = 1;
    int initialized = 0;
    int uninitialized = 0;
    std::u16string caption;
    // Stays -1 until Initialize is called.
    std::int32_t shownFlag = -1;
    IApplication* application = nullptr;
    std::vector<ICloseListener*> listeners;
};

}  // namespace ui_frame_test

// CGameSetting, component 0x565 (CID_GAME_SETTING): the modal game settings dialog. Its
// layout ("Dlg_GameSetting.tpf") names each option control "<section>$<key>"; the component
// loads every such control from the dynamic settings file, falling back to the default
// file, and writes them back to the dynamic file on OK. Kinds: radio group (the selected
// item's name), check box ("1"/"0"), text box (the text), number (decimal).
//
// Names and values are read and written up to 259 characters both ways, so what is saved
// loads back the same. A section, key or value holding CR or LF is never written (it would
// add lines to the file): it is refused with a log line and the stored value stays.
// UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ui_window.h"
#include "framework/component_impl.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"
#include "framework/sink.h"

struct IGameSetting : IComponent {
    static constexpr ComponentId kComponentId = CID_GAME_SETTING;

    // Slot 8. Loads the dialog into `containerId` of `window`; 1 when every control of the
    // dialog was found (1 at once for container 0, 0 for a null window).
    virtual std::int32_t Create(IUIWindow* window, std::int32_t containerId) = 0;
    // Slot 9. 1: loads the controls and runs the dialog modally (returns when it ends);
    // 0: ends the run.
    virtual void Show(std::int32_t show) = 0;
    // Slot 10. A control whose click opens (or, while shown, closes) the dialog.
    virtual void WatchControl(std::int32_t controlId) = 0;
    // Slot 11 ("Uninitialize"): marks the component closed; later calls do nothing.
    virtual void UninitializeSetting() = 0;
    // Slots 12 (Close, the release hook) and 13 (GetRegistryPath) are the component base's.
};

inline constexpr int kGameSettingPathCount = 520;
inline constexpr int kGameSettingTextCount = 260;  // names and values, with terminator

class CGameSetting final : public TComponentImpl<IGameSetting, CID_GAME_SETTING>,
                           public CControlEventSink,
                           public TStringHelper,
                           public TPathHelper,
                           public TLogHelper {
public:
    CGameSetting();
    ~CGameSetting() override;

    std::int32_t Create(IUIWindow* window, std::int32_t containerId) override;
    void Show(std::int32_t show) override;
    void WatchControl(std::int32_t controlId) override;
    void UninitializeSetting() override;
    // Slot 12: Close.
    std::int32_t Uninitialize() override;

    std::int32_t OnControlMessage(std::int32_t controlId, IPropertySet* args) override;

    // Applies `value` to the control named `name` anywhere in the window, by its kind.
    void SetControlValueByName(const char16_t* name, const char16_t* value);

    // The files in use (tests).
    const char16_t* DefaultFilePath() const { return m_defaultFile; }
    const char16_t* DynamicFilePath() const { return m_dynamicFile; }

private:
    void LoadSettingPaths();
    bool ResolveSettingPath(const char16_t* text, char16_t* out, int count);
    void LoadControls(IUIControl* control, std::int32_t defaultOnly);
    void SaveSettings();
    void SaveControls(IUIControl* control);
    bool ReadSettingValue(const char16_t* section, const char16_t* key, char16_t* value, int size,
                          std::int32_t defaultOnly);
    void ApplyValue(IUIControl* control, const char16_t* value, IUIControl* searchRoot);
    void WriteValue(const char16_t* section, const char16_t* key, const char16_t* value);
    bool MakeParentDirectory(const char16_t* file);

    IUIWindow* m_window = nullptr;
    std::int32_t m_closed = 0;
    IUIControl* m_hostContainer = nullptr;
    std::int32_t m_hostContainerId = 0;
    std::int32_t m_settingsContainerId = 0;
    std::int32_t m_dialogId = 0;
    IUIControl* m_settingsContainer = nullptr;
    std::int32_t m_okButton = 0;
    std::int32_t m_cancelButton = 0;
    std::int32_t m_defaultButton = 0;
    std::vector<std::int32_t> m_watched;
    char16_t m_defaultFile[kGameSettingPathCount] = {};
    char16_t m_dynamicFile[kGameSettingPathCount] = {};
};

// The game settings dialog.

#include "app/game_setting.h"

#include <cstring>
#include <string>

#include "framework/config_access.h"
#include "framework/property_set.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/ini.h"
#include "plat/shell_folder.h"
#include "plat/text.h"

namespace {

// Runs a modal settings dialog whose controls map onto INI keys: a control named "<section>$<key>"
// holds that key. Create loads the dialog layout and finds its OK, Cancel and Default buttons.
// Show fills the controls from the dynamic file, falling back to the default file, and runs the
// dialog modally. OnControlMessage routes clicks: OK writes every mapped control back into the
// dynamic file, Default reloads from the default file alone, and Cancel or the dialog's own close
// just hide it. Uninitialize drops the handler registrations made by Show and WatchControl.
constexpr char16_t kLayoutReference[] = u"Dlg_GameSetting.tpf/VabelUILayout/UIObject";
constexpr char16_t kAppDataToken[] = u"CSIDL_APPDATA";

// Control kinds that hold a setting.
constexpr std::int32_t kKindRadioGroup = 347;
constexpr std::int32_t kKindCheckBox = 370;
constexpr std::int32_t kKindTextBox = 372;
constexpr std::int32_t kKindNumber = 394;

// Splits "<section>$<key>" at the first "$". False for a name without "$", with "$" first,
// or with a part that does not fit `count`.
bool SplitControlName(const char16_t* name, char16_t* section, char16_t* key, int count) {
    // Example: "video$width" gives section "video" and key "width", and "a$b$c" gives "a" and
    // "b$c". "video$" succeeds with an empty key. Each part needs room for its terminator, so a
    // part of count characters fails.
    const std::u16string_view n = name;
    const std::size_t at = n.find(u'$');
    if (at == std::u16string_view::npos || at == 0) return false;
    const std::u16string_view s = n.substr(0, at), k = n.substr(at + 1);
    if (s.size() >= static_cast<std::size_t>(count) || k.size() >= static_cast<std::size_t>(count)) {
        return false;
    }
    s.copy(section, s.size());
    section[s.size()] = u'\0';
    k.copy(key, k.size());
    key[k.size()] = u'\0';
    return true;
}

bool HasLineBreak(const char16_t* text) {
    // A null text counts as having no line break.
    for (const char16_t* p = text; p != nullptr && *p != u'\0'; ++p) {
        if (*p == u'\r' || *p == u'\n') return true;
    }
    return false;
}

// The first control named `name` below `root` (children in order, each followed by its own
// subtree; exact, case-sensitive).
IUIControl* FindItemByName(IUIControl* root, const char16_t* name) {
    if (root == nullptr) return nullptr;
    // The root itself is never compared; only its descendants are, depth first.
    for (IUIControl* c = root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        char16_t own[kGameSettingTextCount] = {};
        c->GetName(own, kGameSettingTextCount);
        if (plat::StrCmp(own, name) == 0) return c;
        if (IUIControl* found = FindItemByName(c, name)) return found;
    }
    return nullptr;
}

}  // namespace

CGameSetting::CGameSetting() {
    // These defaults hold unless LoadSettingPaths, called from Create, resolves replacements from
    // the common configuration.
    ScalePath2AbsolutePath(u"config\\defaultsetting.ini", m_defaultFile, kGameSettingPathCount);
    ScalePath2AbsolutePath(u"config\\Dynamic\\gamesetting.ini", m_dynamicFile,
                           kGameSettingPathCount);
}

CGameSetting::~CGameSetting() = default;

std::int32_t CGameSetting::Create(IUIWindow* window, std::int32_t containerId) {
    VABEL_GUARDED_CALL(0);
    if (window == nullptr) return 0;
    // A zero container id returns success without loading anything, so m_window and the button ids
    // stay unset.
    if (containerId == 0) return 1;
    LoadSettingPaths();
    MakeParentDirectory(m_defaultFile);
    m_window = window;
    m_hostContainerId = containerId;
    m_hostContainer = window->GetControl(containerId);
    if (m_hostContainer == nullptr) return 0;
    m_dialogId = window->LoadSubLayout(containerId, kLayoutReference, 1);
    // Each button is looked up only after the previous one was found. Success therefore means the
    // Default button, and with it OK and Cancel, exists inside the settings container.
    bool found = false;
    m_settingsContainerId = window->GetControlIdByName(u"Dlg_GameSetting_Con", 0);
    if (m_settingsContainerId != 0) {
        m_settingsContainer = window->GetControl(m_settingsContainerId);
        m_okButton = window->GetControlIdInContainer(u"Dlg_GameSetting_OK_Btn", m_settingsContainerId);
        if (m_okButton != 0) {
            m_cancelButton =
                window->GetControlIdInContainer(u"Dlg_GameSetting_Cancel_Btn", m_settingsContainerId);
        }
        if (m_cancelButton != 0) {
            m_defaultButton =
                window->GetControlIdInContainer(u"Dlg_GameSetting_Default_Btn", m_settingsContainerId);
        }
        found = m_defaultButton != 0;
    }
    // Runs even when the container was not found; LoadControls returns at once on null.
    LoadControls(m_settingsContainer, 0);
    return found ? 1 : 0;
}

void CGameSetting::LoadSettingPaths() {
    CCommonConfigRef config;
    char16_t text[kGameSettingPathCount] = {};
    bool defaultFailed = false;
    if (GetCommonConfigString(u"gamesetting", u"defaultfile", text, kGameSettingPathCount, u"") &&
        text[0] != u'\0') {
        // ResolveSettingPath writes its output only on success, so a failed value leaves the
        // built-in default path in place.
        defaultFailed = !ResolveSettingPath(text, m_defaultFile, kGameSettingPathCount);
    }
    text[0] = u'\0';
    if (GetCommonConfigString(u"gamesetting", u"dynamicfile", text, kGameSettingPathCount, u"") &&
        text[0] != u'\0' && !defaultFailed) {
        ResolveSettingPath(text, m_dynamicFile, kGameSettingPathCount);
    }
}

bool CGameSetting::ResolveSettingPath(const char16_t* text, char16_t* out, int count) {
    if (text == nullptr || text[0] == u'\0') return false;
    char16_t path[kGameSettingPathCount] = {};
    // The token is found case-insensitively and replaced by the application-data folder, so
    // "CSIDL_APPDATA\\Game\\s.ini" becomes that folder followed by "\\Game\\s.ini".
    if (plat::StrStrI(text, kAppDataToken) != nullptr) {
        char16_t folder[260] = {};
        if (!plat::SHGetSpecialFolderPath(0, folder, plat::CSIDL_APPDATA, false)) return false;
        StringReplaceAll(text, kAppDataToken, folder, path, kGameSettingPathCount);
        // A replacement that did not fit stops half way: such a path names another file.
        if (path[0] == u'\0' || plat::StrStrI(path, kAppDataToken) != nullptr) return false;
    } else {
        // Without the token the text is copied as is, and refused when it and its terminator
        // exceed the buffer.
        if (std::char_traits<char16_t>::length(text) >= kGameSettingPathCount) return false;
        std::memcpy(path, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
    }
    char16_t absolute[kGameSettingPathCount] = {};
    if (!ScalePath2AbsolutePath(path, absolute, kGameSettingPathCount)) return false;
    if (!NormalizePath(absolute, kGameSettingPathCount)) return false;
    // out gets the result only when the whole normalized path and its terminator fit count; on any
    // failure out is untouched.
    if (std::char_traits<char16_t>::length(absolute) >= static_cast<std::size_t>(count)) return false;
    std::memcpy(out, absolute, (std::char_traits<char16_t>::length(absolute) + 1) * sizeof(char16_t));
    return true;
}

bool CGameSetting::MakeParentDirectory(const char16_t* file) {
    char16_t dir[kGameSettingPathCount] = {};
    // A file with no parent part counts as success, as does a directory that already exists; only
    // a failed create returns false.
    if (!GetParentPath(file, dir, kGameSettingPathCount) || dir[0] == u'\0') return true;
    if (IsPathExist(dir)) return true;
    if (plat::CreateDirectory(dir)) return true;
    LogError(u"Create Dir : %s Fail!ErrorCode : %d", static_cast<const char16_t*>(dir),
             static_cast<int>(plat::GetLastError()));
    return false;
}

void CGameSetting::Show(std::int32_t show) {
    VABEL_GUARDED_CALL();
    if (m_settingsContainer == nullptr || m_window == nullptr) {
        LogError(u"Error! Valid pointer when CGameSetting::Show(.)");
        return;
    }
    IUIDialog* dialog = UIControlCast<IUIDialog>(m_window->GetControl(m_dialogId));
    if (show != 0) {
        // Reloading on every show discards edits left from a cancelled visit, so controls open
        // with the stored values.
        LoadControls(m_settingsContainer, 0);
        m_window->RegisterHandler(m_settingsContainerId, this);
        // The dialog's own close (Escape, the window's close) is heard on the dialog.
        if (m_dialogId != 0) m_window->RegisterHandler(m_dialogId, this);
        // Handlers are registered before the dialog is created and run, so its clicks and its
        // close reach OnControlMessage.
        if (dialog != nullptr) {
            dialog->Create();
            dialog->DoModal();
        }
    } else {
        m_window->UnregisterHandler(m_settingsContainerId, this);
        if (m_dialogId != 0) m_window->UnregisterHandler(m_dialogId, this);
        if (dialog != nullptr) dialog->EndModal(0);
    }
}

void CGameSetting::WatchControl(std::int32_t controlId) {
    VABEL_GUARDED_CALL();
    if (controlId == 0 || m_window == nullptr) return;
    // Watched ids are kept so that Uninitialize can unregister them and OnControlMessage can treat
    // a click on one as a show/hide toggle.
    m_watched.push_back(controlId);
    m_window->RegisterHandler(controlId, this);
}

void CGameSetting::UninitializeSetting() {
    // Sets m_closed only once; later calls return at once.
    if (m_closed != 0) return;
    m_closed = 1;
}

std::int32_t CGameSetting::Uninitialize() {
    if (m_closed == 0) UninitializeSetting();
    // The registrations go with the component: the window must not call a freed sink.
    if (m_window != nullptr) {
        if (m_settingsContainerId != 0) m_window->UnregisterHandler(m_settingsContainerId, this);
        if (m_dialogId != 0) m_window->UnregisterHandler(m_dialogId, this);
        for (std::int32_t id : m_watched) m_window->UnregisterHandler(id, this);
    }
    return 0;
}

std::int32_t CGameSetting::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    if (args == nullptr) return 0;
    if (args->GetInt(UIK_EVENT, 0) == EI_DIALOG_CLOSE && controlId == m_dialogId &&
        m_dialogId != 0) {
        // Escape or the window's close: what Cancel does, and nothing else closes.
        args->SetInt(UIK_CLOSE_VETO, 1);
        Show(0);
        return 0;
    }
    if (args->GetInt(UIK_EVENT, 0) != EI_CLICK) return 0;
    // Each id test also needs a nonzero id, so a button that was never found (id 0) cannot match a
    // message from control 0.
    if (controlId == m_okButton && m_okButton != 0) {
        // OK saves before hiding. Cancel only hides, so edits are dropped and the next Show
        // reloads the stored values.
        SaveSettings();
        Show(0);
    } else if (controlId == m_cancelButton && m_cancelButton != 0) {
        Show(0);
    } else if (controlId == m_defaultButton && m_defaultButton != 0) {
        // Default refills the controls from the default file only and writes nothing; the dynamic
        // file changes only if OK follows.
        LoadControls(m_settingsContainer, 1);
    } else {
        for (std::int32_t id : m_watched) {
            if (id != controlId) continue;
            // A watched control toggles the dialog: it hides when the container is visible and
            // shows otherwise.
            if (m_settingsContainer != nullptr) Show(m_settingsContainer->IsVisible() ? 0 : 1);
            break;
        }
    }
    return 0;
}

bool CGameSetting::ReadSettingValue(const char16_t* section, const char16_t* key, char16_t* value,
                                    int size, std::int32_t defaultOnly) {
    value[0] = u'\0';
    // The dynamic file wins unless defaultOnly is set. An empty value there counts as missing, so
    // a key stored empty falls back to the default file.
    if (defaultOnly == 0 && IsFileExist(m_dynamicFile, 1)) {
        plat::GetPrivateProfileString(section, key, u"", value, static_cast<std::uint32_t>(size),
                                      m_dynamicFile);
        if (value[0] != u'\0') return true;
    }
    if (IsFileExist(m_defaultFile, 1)) {
        plat::GetPrivateProfileString(section, key, u"", value, static_cast<std::uint32_t>(size),
                                      m_defaultFile);
    }
    // False when neither file gives a non-empty value; the caller then leaves the control as it
    // is.
    return value[0] != u'\0';
}

void CGameSetting::ApplyValue(IUIControl* control, const char16_t* value, IUIControl* searchRoot) {
    switch (control->GetControlType()) {
        case kKindRadioGroup: {
            auto* group = UIControlCast<IUIRadioGroup>(control);
            // A radio group's stored value is the name of the item to select, searched below
            // searchRoot; an unknown name leaves the selection unchanged.
            IUIControl* item = FindItemByName(searchRoot, value);
            if (group != nullptr && item != nullptr) group->SelectId(item->GetControlId());
            break;
        }
        case kKindCheckBox:
            // Check boxes and number controls both take the value through StringToInt.
            if (auto* box = UIControlCast<IUICheckBox>(control)) box->SetCheck(StringToInt(value));
            break;
        case kKindTextBox:
            if (auto* text = UIControlCast<IUITextBox>(control)) text->SetText(value);
            break;
        case kKindNumber:
            if (auto* number = UIControlCast<IUINumber>(control)) number->SetValue(StringToInt(value), 1);
            break;
        default:
            break;
    }
}

void CGameSetting::LoadControls(IUIControl* control, std::int32_t defaultOnly) {
    if (control == nullptr) return;
    char16_t name[kGameSettingTextCount] = {};
    control->GetName(name, kGameSettingTextCount);
    char16_t section[kGameSettingTextCount], key[kGameSettingTextCount];
    // A control whose name has no valid "<section>$<key>" is not a setting, but its children are
    // still visited below.
    if (SplitControlName(name, section, key, kGameSettingTextCount)) {
        char16_t value[kGameSettingTextCount] = {};
        if (ReadSettingValue(section, key, value, kGameSettingTextCount, defaultOnly)) {
            ApplyValue(control, value, m_settingsContainer);
        }
    }
    for (IUIControl* c = control->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        LoadControls(c, defaultOnly);
    }
}

void CGameSetting::SaveSettings() {
    // The dynamic file is created empty when missing; CREATE_NEW fails rather than truncate an
    // existing file. Saving goes on even when the directory or the file could not be made.
    const bool dirOk = MakeParentDirectory(m_dynamicFile);
    if (dirOk && !IsFileExist(m_dynamicFile, 1)) {
        plat::HANDLE file = plat::CreateFile(m_dynamicFile, plat::GENERIC_READ | plat::GENERIC_WRITE,
                                             plat::CREATE_NEW, plat::FILE_ATTRIBUTE_NORMAL);
        if (file == plat::INVALID_HANDLE_VALUE) {
            LogError(u"Create File %s fail!ErrorCode : %d", static_cast<const char16_t*>(m_dynamicFile),
                     static_cast<int>(plat::GetLastError()));
        } else {
            plat::CloseHandle(file);
        }
    }
    SaveControls(m_settingsContainer);
}

void CGameSetting::WriteValue(const char16_t* section, const char16_t* key, const char16_t* value) {
    // A line break would add lines of its own to the file: the stored value stays.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        LogError(u"Refused setting [%s] %s: a line break in its name or value",
                 section, key);
        return;
    }
    plat::WritePrivateProfileString(section, key, value, m_dynamicFile);
}

void CGameSetting::SaveControls(IUIControl* control) {
    if (control == nullptr) return;
    char16_t name[kGameSettingTextCount] = {};
    control->GetName(name, kGameSettingTextCount);
    char16_t section[kGameSettingTextCount], key[kGameSettingTextCount];
    if (SplitControlName(name, section, key, kGameSettingTextCount)) {
        char16_t value[kGameSettingTextCount] = {};
        switch (control->GetControlType()) {
            case kKindRadioGroup: {
                auto* group = UIControlCast<IUIRadioGroup>(control);
                // Mirrors ApplyValue: the selected item's control name is stored, so renaming an
                // item breaks reading values saved under the old name.
                IUIControl* item = group != nullptr && m_window != nullptr
                                       ? m_window->GetControl(group->GetSelectedId())
                                       : nullptr;
                if (item == nullptr) {
                    LogError(u"Error! when save excluder info: [%s]", static_cast<const char16_t*>(name));
                } else {
                    item->GetName(value, kGameSettingTextCount);
                    WriteValue(section, key, value);
                }
                break;
            }
            case kKindCheckBox:
                if (auto* box = UIControlCast<IUICheckBox>(control)) {
                    // Any nonzero check state is stored as "1".
                    WriteValue(section, key, box->GetCheck() != 0 ? u"1" : u"0");
                }
                break;
            case kKindTextBox:
                if (auto* text = UIControlCast<IUITextBox>(control)) {
                    text->CopyText(value, kGameSettingTextCount);
                    WriteValue(section, key, value);
                }
                break;
            case kKindNumber:
                if (auto* number = UIControlCast<IUINumber>(control)) {
                    IntToString(number->GetValue(), value, kGameSettingTextCount);
                    WriteValue(section, key, value);
                }
                break;
            default:
                break;
        }
    }
    for (IUIControl* c = control->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        SaveControls(c);
    }
}

void CGameSetting::SetControlValueByName(const char16_t* name, const char16_t* value) {
    if (m_window == nullptr || name == nullptr || value == nullptr) return;
    IUIControl* control = m_window->GetControl(m_window->GetControlIdByName(name, 0));
    // Unlike LoadControls, radio items are searched from the window's root control, so the item
    // need not sit inside the settings container.
    if (control != nullptr) ApplyValue(control, value, m_window->GetRootControlPtr());
}

// The launcher's main window.

#include "main_frame_ui.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/message_box.h"
#include "app/window_handle.h"
#include "framework/bounded_string.h"
#include "framework/config_access.h"
#include "framework/event_source.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/property_set.h"
#include "framework/string_helpers.h"
#include "plat/debug.h"
#include "plat/file.h"
#include "plat/ids.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/text.h"
#include "plat/window.h"
#include "plat/window_geometry.h"
#include "proxy_setting_dlg.h"

namespace {

constexpr int kPathCount = 520;
// This is the bound, in characters, for control names, version text, account names, prompt
// messages and browser addresses passed to controls.
constexpr std::size_t kTextCount = 260;
constexpr std::size_t kAddressCount = 520;

constexpr int kPromptRemoveRole = 44;
constexpr int kPromptRemoveRoleCaption = 405;
constexpr int kPromptQuit = 920;

// Posted to the main window: the account list's delete button is placed once the input in
// hand is over.
constexpr std::uint32_t kPlaceRoleViewMessage =
    static_cast<std::uint32_t>(UM_RESTORE_MAINFRAME) + 1;

// These are the Win32 values of MB_OKCANCEL and IDOK, used by KdrmMessageBox in
// RemoveSelectedRole.
constexpr std::uint32_t kMbOkCancel = 1;
constexpr std::int32_t kIdOk = 1;

std::u16string Absolute(const char16_t* relative) {
    char16_t path[kPathCount] = {};
    ScalePath2AbsolutePath(relative, path, kPathCount);
    // When the path cannot be resolved, the buffer stays zeroed and the result is an empty string.
    return path;
}

std::u16string Trimmed(std::u16string_view s) {
    // Only space, tab, CR and LF are trimmed. For example, " Alice\r\n" becomes "Alice".
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::u16string(s);
}

// The address with a fresh "v=n" parameter: an existing "v=" parameter of the query is
// replaced; otherwise it is appended with "?" or, when there is a query already, "&".
std::u16string WithVersionParameter(std::u16string address, int n) {
    std::u16string fragment;
    // The fragment is set aside and appended again at the end, so "a.htm?x=1#top" with n 42
    // becomes "a.htm?x=1&v=42#top".
    if (const auto hash = address.find(u'#'); hash != std::u16string::npos) {
        fragment = address.substr(hash);
        address.resize(hash);
    }
    const std::u16string value = u"v=" + plat::AsciiToUtf16(std::to_string(n));
    const auto query = address.find(u'?');
    // An address without a query gets one. "a.htm" becomes "a.htm?v=42", and an empty address
    // becomes "?v=42".
    if (query == std::u16string::npos) return address + u"?" + value + fragment;
    std::size_t at = query + 1;
    while (at <= address.size()) {
        std::size_t end = address.find(u'&', at);
        if (end == std::u16string::npos) end = address.size();
        // Each parameter between '?' and '&' is checked for the "v=" prefix. In "a.htm?x=1&v=7",
        // the second parameter's text up to the next '&' becomes "v=42".
        if (address.compare(at, 2, u"v=") == 0) {
            address.replace(at, end - at, value);
            return address + fragment;
        }
        at = end + 1;
    }
    // A query that ends in '?' or '&' gets no extra separator. "a.htm?" becomes "a.htm?v=42", and
    // "a.htm?x=1" becomes "a.htm?x=1&v=42".
    const bool bare = address.back() == u'?' || address.back() == u'&';
    return address + (bare ? u"" : u"&") + value + fragment;
}

}  // namespace

// Exposed for tests of the refresh address.
std::u16string MainFrameRefreshAddress(const std::u16string& address, int n) {
    return WithVersionParameter(address, n);
}

CMainFrameUI::CMainFrameUI(void* owner)
    : m_owner(owner),
      m_proxyDialog(std::make_unique<CProxySettingDlg>()),
      m_proxyConfig(std::make_unique<ProxyConfig>()),
      m_store(std::make_unique<TVabelPtr<ISettingsStore>>(nullptr, CID_SETTINGS_STORE)) {
    // The proxy settings start all zero before SetApplication reads the dialog's controls into
    // them.
    std::memset(m_proxyConfig.get(), 0, sizeof(ProxyConfig));
    // This seeds rand for the "v=" numbers that RefreshBrowser appends.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

CMainFrameUI::~CMainFrameUI() {
    // A layout that exists without m_initialized marks a failed Initialize. It is still torn down
    // here, so handlers, tray and media are released.
    if (m_initialized != 0 || m_layout) Uninitialize();
    if (m_smallIcon) plat::DestroyIcon(m_smallIcon);
    if (m_bigIcon) plat::DestroyIcon(m_bigIcon);
    if (m_trayMenu) plat::DestroyMenu(m_trayMenu);
}

// ---- lookups ---------------------------------------------------------------------------------

std::int32_t CMainFrameUI::ControlId(const char16_t* name) {
    IUIWindow* layout = GetUIWindow();
    if (layout == nullptr || name == nullptr) return 0;
    return layout->GetControlIdByName(name, 0);
}

IUIControl* CMainFrameUI::Control(const char16_t* name) {
    IUIWindow* layout = GetUIWindow();
    if (layout == nullptr || name == nullptr) return nullptr;
    const std::int32_t id = layout->GetControlIdByName(name, 0);
    return id != 0 ? layout->GetControl(id) : nullptr;
}

IUIWindow* CMainFrameUI::GetUIWindow() { return m_layout ? m_layout->Get() : nullptr; }

// ---- initialisation --------------------------------------------------------------------------

std::int32_t CMainFrameUI::Initialize(const char16_t* caption, std::int32_t shown) {
    // A second call after success returns 1 without building anything again.
    if (m_initialized != 0) return 1;
    // After a failed run, m_initialized is 0, so later calls return 0 without retrying.
    if (m_layout) return m_initialized;  // a failed first run: its result stands
    // 1. The components this window drives.
    m_layout = std::make_unique<TVabelPtr<IUIWindow>>(nullptr, CID_UI_WINDOW);
    m_tray = std::make_unique<TVabelPtr<ITrayIcon>>(nullptr, CID_TRAY_ICON);
    m_messageWindow = std::make_unique<TVabelPtr<IMessageWindow>>(nullptr, CID_MESSAGE_WINDOW);
    m_shown = shown;
    IUIWindow* layout = GetUIWindow();
    if (layout == nullptr) return 0;
    // 2. The layout.
    const std::u16string path = Absolute(u"ui\\LayOut\\mainframe.tpf");
    if (ITrayIcon* tray = m_tray->Get()) {
        EventSourceOf(tray)->Advise(static_cast<ITraySink*>(this), 0);
    }
    // The tray sink is advised before the layout loads. ok is later forced to 1 whenever the root
    // dialog exists, whatever LoadLayout returned.
    std::int32_t ok = layout->LoadLayout(path.c_str(), 0);
    // 3. The login page's own window stays hidden.
    if (IUIControl* web = Control(u"WebDlg_Login")) {
        if (const plat::HWND h = web->GetWindowHandle()) plat::ShowWindow(h, plat::SW_HIDE);
    }
    // 4. The root dialog, its caption and the role picture.
    if (auto* root = UIControlCast<IUIDialog>(layout->GetRootControlPtr())) {
        root->Create();
        // The root dialog is created hidden. RestoreOrMinimize shows it later, only while m_shown
        // is non-zero.
        root->Show(0);
        ok = 1;
        CPropertySetPtr props;
        if (props.Get() != nullptr) {
            props->SetString(UIP_CAPTION, caption != nullptr ? caption : u"");
            root->SetProperties(props.Get());
            ApplyRolePicture(props.Get());
        }
    }
    // 5. The controls this window handles.
    m_closeButton = ControlId(u"A_Close_Btn");
    m_minButton = ControlId(u"A_Min_Btn");
    m_proxyButtons[0] = ControlId(u"C1_Proxy_Btn_main");
    m_musicBoxes[0] = ControlId(u"C1_Main_StopMusic");
    m_mainDialog = ControlId(u"MainDlg_Login");
    // Only the main dialog gets a direct handler here. Clicks, check changes and other control
    // events reach OnControlMessage through the window's event source.
    layout->RegisterHandler(m_mainDialog, this);
    EventSourceOf(layout)->Advise(static_cast<IControlEventSink*>(this), 0);
    // 6. The tray icon and its menu.
    ok = (ok != 0 && InitTrayIcon() != 0) ? 1 : 0;
    if (ok != 0) InitRightMenu(shown);
    // 7. Message boxes are owned by the main window; then the movie.
    m_mainWindow = WindowHandleOf(layout);
    {
        TVabelPtr<IKdrmMessageBox> box(nullptr, CID_MESSAGE_BOX);
        // Message boxes are parented to the main window, which is read only after the tray icon is
        // set up.
        if (box.Get() != nullptr) box->SetParentWindow(m_mainWindow);
    }
    m_media.Attach(layout, m_mainWindow, m_store->Get());
    // InitFlash needs the layout and main window from Attach. PlayFlash returns 0 without effect
    // when InitFlash found no host. Neither result affects `ok`.
    m_media.InitFlash();
    m_media.PlayFlash();
    // 8. The web page over its container.
    IUIControl* webDlg = Control(u"WebDlg");
    IUIControl* b1 = Control(u"B1_Container");
    if (webDlg != nullptr && b1 != nullptr) {
        // The engine places a dialog in screen terms, so the container's are taken.
        plat::RECT r{};
        // The container's screen rect becomes the web dialog's position and size relative to the
        // main window handle.
        b1->GetRect(&r, UIR_SCREEN);
        if (auto* dialog = UIControlCast<IUIDialog>(webDlg)) {
            dialog->SetWindowPos(static_cast<std::int32_t>(m_mainWindow), r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, 64);
        }
    }
    // 9. The movie's container is the media's, kept by InitFlash.
    // 10. Music as the settings say.
    std::int32_t enabled = 0;
    if (ISettingsStore* store = m_store->Get()) {
        const std::u16string config = Absolute(u"config");
        // The store must be initialised with the config directory before GetMusicEnabled is read.
        // Without a store, music starts as disabled.
        store->Initialize(config.c_str());
        enabled = store->GetMusicEnabled();
    }
    m_media.StartMusicAtInit(enabled);
    if (enabled == 0) {
        // Only the first music box is checked here. The other boxes are registered later through
        // SetMusicBox, which checks them while nothing plays.
        if (auto* box = UIControlCast<IUICheckBox>(layout->GetControl(m_musicBoxes[0]))) {
            box->SetCheck(1);
        }
    }
    // 11.
    m_initialized = ok;
    return ok;
}

void CMainFrameUI::ApplyRolePicture(IPropertySet* props) {
    IUIControl* container = Control(u"Role_container");
    if (container == nullptr) return;
    // This advances the persisted index, so each run can show the next role picture.
    const std::uint32_t n = NextRolePictureIndex();
    char16_t spec[kPathCount] = {};
    StringFormat(spec, kPathCount, 1, u"ONEIMAGE:role\\charactor_%u.png;Tile;null;Tile;null;", n);
    TVabelPtr<IImageProperty> images(nullptr, CID_IMAGE_PROPERTY);
    if (images.Get() == nullptr) return;
    images->Begin(container->GetControlId());
    // The image spec is added under "Background" for the container and applied through the same
    // property set as the root dialog's caption.
    images->AddImage(u"Background", spec, props);
    images->End();
    container->SetProperties(props);
}

void CMainFrameUI::SetApplication(IApplication* app) {
    m_app = app;
    if (m_proxyDialog) {
        m_proxyDialog->Attach(GetUIWindow(), app);
        // The dialog's controls are read into the configuration owned here. The application
        // receives a pointer to that same object, so later dialog changes reach it without another
        // call.
        m_proxyDialog->ReadControls(m_proxyConfig.get());
    }
    if (app != nullptr) app->SetProxyConfig(m_proxyConfig.get());
}

void CMainFrameUI::Uninitialize() {
    // 1. The music state.
    m_media.SaveMusicState();
    // 2, 3.
    m_mainWindow = 0;
    // A posted placement message may still arrive, but m_roleCombo and m_roleView are cleared
    // below, so PlaceRoleView will do nothing.
    m_roleViewPlacePosted = false;
    ReleaseTrayIcon();
    // 4.
    if (IUIWindow* layout = GetUIWindow()) {
        // The unused slots of both arrays hold id 0. Unregistering them is harmless because every
        // slot is simply passed through.
        for (std::int32_t id : m_proxyButtons) layout->UnregisterHandler(id, this);
        for (std::int32_t id : m_musicBoxes) layout->UnregisterHandler(id, this);
        layout->UnregisterHandler(m_mainDialog, this);
        EventSourceOf(layout)->Unadvise(static_cast<IControlEventSink*>(this));
    }
    // 5. The proxy dialog goes before the layout window that owns its window.
    m_proxyDialog.reset();
    m_layout.reset();
    // 6. The menu owner window and whatever is queued for it.
    if (m_menuOwner != 0 && plat::IsWindow(m_menuOwner)) {
        plat::MSG m;
        // Messages still queued for the menu owner are removed before the window is destroyed, so
        // none of them reaches OnWindowMessage afterwards.
        while (plat::PeekMessage(&m, m_menuOwner, 0, 0, plat::PM_REMOVE)) {
        }
        plat::DestroyWindow(m_menuOwner);
    }
    m_menuOwner = 0;
    // 7. The media keep no pointer into the layout that is gone.
    m_media.UnloadFlash();
    m_media.Attach(nullptr, 0, nullptr);
    m_messageWindow.reset();
    m_roleCombo = nullptr;
    m_roleView = nullptr;
    m_initialized = 0;
}

void CMainFrameUI::ReleaseTrayIcon() {
    if (m_tray && m_tray->Get() != nullptr) {
        m_tray->Get()->Remove();
        EventSourceOf(m_tray->Get())->Unadvise(static_cast<ITraySink*>(this));
    }
    // The tray icon is removed and its sink unadvised before the component is released. A later
    // RecreateTrayIcon builds a fresh one.
    m_tray.reset();
}

// ---- simple slots ----------------------------------------------------------------------------

void CMainFrameUI::EnableNavigation(std::int32_t enable) {
    IUIControl* container = Control(u"A_Container");
    if (container == nullptr) return;
    for (IUIControl* c = container->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        // Only container children of A_Container whose name contains "Navigation" are toggled.
        // Names are read into 260 characters.
        if (c->GetControlType() != UIT_CONTAINER) continue;
        char16_t name[kTextCount] = {};
        c->GetName(name, static_cast<std::int32_t>(kTextCount));
        if (std::u16string_view(name).find(u"Navigation") != std::u16string_view::npos) {
            c->Enable(enable);
        }
    }
}

void CMainFrameUI::EnableCloseButton(std::int32_t enable) {
    if (IUIControl* c = Control(u"A_Close_Btn")) c->Enable(enable);
}

void CMainFrameUI::ShowMainWindow(std::int32_t restore) {
    RestoreOrMinimize(restore);
    // Any non-zero value restores, but only exactly 1 marks the window as shown. For example,
    // ShowMainWindow(2) on a hidden window restores it without showing the root dialog.
    if (restore == 1) m_shown = 1;
    // A step fills the account box before it shows the window.
    PlaceRoleView();
}

void CMainFrameUI::HideMainWindow() {
    if (IUIWindow* layout = GetUIWindow()) {
        // The window is hidden through the root dialog, and m_shown is cleared, so later restores
        // keep the root hidden until ShowMainWindow(1).
        if (IUIControl* root = layout->GetRootControlPtr()) root->Show(0);
    }
    m_shown = 0;
}

void CMainFrameUI::EnableControl(const char16_t* name, std::int32_t enable) {
    if (IUIControl* c = Control(name)) {
        // Visibility and enabled state are set together from the same flag, so a hidden control is
        // also disabled.
        c->Show(enable);
        c->Enable(enable);
    }
}

std::int32_t CMainFrameUI::BringToFront() {
    if (!plat::IsWindow(m_mainWindow)) return 0;
    return BringWindowToFront(m_mainWindow);
}

namespace {

struct EnumContext {
    plat::HWND parent;
};

bool EnumOwned(plat::HWND hwnd, plat::LPARAM lparam) {
    plat::OutputDebugString(u"CMain::EnumWindowsProc");
    auto* context = reinterpret_cast<EnumContext*>(lparam);
    // Windows whose parent is not the target are skipped. The first one that matches ends the
    // enumeration: it is shown and brought to the foreground if visible, and hidden otherwise.
    if (plat::GetParent(hwnd) != context->parent) return true;
    if (plat::IsWindowVisible(hwnd)) {
        plat::ShowWindow(hwnd, plat::SW_SHOW);
        plat::SetForegroundWindow(hwnd);
    } else {
        plat::ShowWindow(hwnd, plat::SW_HIDE);
    }
    return false;
}

}  // namespace

std::int32_t CMainFrameUI::BringWindowToFront(plat::HWND window) {
    if (!plat::IsWindow(window)) return 0;
    plat::WINDOWPLACEMENT placement;
    // A minimized window is restored before it is shown, since showing it alone would leave it
    // minimized.
    if (plat::GetWindowPlacement(window, &placement) &&
        placement.showCmd == static_cast<std::uint32_t>(plat::SW_SHOWMINIMIZED)) {
        plat::ShowWindow(window, plat::SW_RESTORE);
    }
    plat::ShowWindow(window, plat::SW_SHOW);
    plat::SetForegroundWindow(window);
    EnumContext context{window};
    return plat::EnumWindows(&EnumOwned, reinterpret_cast<plat::LPARAM>(&context)) ? 1 : 0;
}

void CMainFrameUI::RecreateTrayIcon() {
    // The old component's sink is unadvised before its holder is replaced, so the old tray no
    // longer calls this object.
    if (m_tray && m_tray->Get() != nullptr) {
        EventSourceOf(m_tray->Get())->Unadvise(static_cast<ITraySink*>(this));
    }
    m_tray = std::make_unique<TVabelPtr<ITrayIcon>>(nullptr, CID_TRAY_ICON);
    if (ITrayIcon* tray = m_tray->Get()) {
        EventSourceOf(tray)->Advise(static_cast<ITraySink*>(this), 0);
        InitTrayIcon();
    }
}

void CMainFrameUI::SetTrayState(std::int32_t value) {
    if (m_tray && m_tray->Get() != nullptr) m_tray->Get()->SetState(value);
}

void CMainFrameUI::PlaceControl(std::int32_t left, std::int32_t top, std::int32_t right,
                                std::int32_t bottom, const char16_t* name) {
    IUIControl* c = Control(name);
    if (c == nullptr) return;
    CPropertySetPtr first, second;
    if (first.Get() == nullptr || second.Get() == nullptr) return;
    IPropertySet* set = first.Get();
    set->SetInt(UIP_X, left);
    set->SetInt(UIP_Y, top);
    // Width and height come from the corners. (10, 20, 110, 70) gives x 10, y 20 and a 100×50
    // size.
    set->SetInt(UIP_WIDTH, right - left);
    set->SetInt(UIP_HEIGHT, bottom - top);
    set->SetString(UIP_NAME, u"");
    // The same properties are applied twice: first under an empty name, then under the name
    // "MainDlg_Login".
    c->SetProperties(set);
    set->SetString(UIP_NAME, u"MainDlg_Login");
    c->SetProperties(set);
}

void CMainFrameUI::SetControlUrl(const char16_t* url, const char16_t* name) {
    IUIControl* c = Control(name);
    if (c == nullptr) return;
    CPropertySetPtr props;
    if (props.Get() == nullptr) return;
    props->SetString(UIP_URL, url != nullptr ? url : u"");
    c->SetProperties(props.Get());
}

std::u16string CMainFrameUI::BrowserAddress(IUIControl* control) {
    auto* browser = UIControlCast<IUIBrowser>(control);
    if (browser == nullptr) return {};
    IWebBrowser2* automation = browser->GetBrowser();
    if (automation == nullptr) return {};
    plat::BSTR url = nullptr;
    std::u16string out;
    // A result of 0 is S_OK. The BSTR is copied, then freed here, and any failure returns an empty
    // string.
    if (automation->get_LocationURL(&url) == 0 && url != nullptr) {
        out = url;
        plat::SysFreeString(url);
    }
    return out;
}

void CMainFrameUI::SaveWebDialogState() {
    if (IUIControl* dialog = Control(u"WebDialog")) dialog->GetRect(&m_webRect, UIR_LAYOUT);
    IUIControl* browser = Control(u"WebBrowser");
    if (browser == nullptr) return;
    const std::u16string address = BrowserAddress(browser);
    // An empty address, or one of 520 characters or more, keeps the previously saved address.
    if (!address.empty() && address.size() < kAddressCount) m_webAddress = address;
}

std::int32_t CMainFrameUI::GetWebDialogState(plat::RECT* rect, char16_t* url,
                                             std::int32_t count) {
    if (rect != nullptr) *rect = m_webRect;
    // `count` includes the terminator, so a 10-character address needs at least 11. When it does
    // not fit, the function returns 0, but the rect has still been filled.
    if (url == nullptr || count <= 0 || m_webAddress.size() >= static_cast<std::size_t>(count)) {
        return 0;
    }
    std::memcpy(url, m_webAddress.c_str(), (m_webAddress.size() + 1) * sizeof(char16_t));
    return 1;
}

void CMainFrameUI::SetProxyButton2(std::int32_t controlId) { m_proxyButtons[1] = controlId; }
void CMainFrameUI::SetProxyButton3(std::int32_t controlId) { m_proxyButtons[2] = controlId; }

void CMainFrameUI::SetMusicBox(std::int32_t slot, std::int32_t controlId) {
    m_musicBoxes[slot] = controlId;
    IUIWindow* layout = GetUIWindow();
    // The id is stored even without a layout. While nothing plays, the new box is checked so that
    // it agrees with the others.
    if (layout == nullptr || m_media.MediaPlaying() != 0) return;
    if (auto* box = UIControlCast<IUICheckBox>(layout->GetControl(controlId))) {
        if (box->GetCheck() == 0) box->SetCheck(1);
    }
}

void CMainFrameUI::SetMusicCheckBox2(std::int32_t controlId) { SetMusicBox(1, controlId); }
void CMainFrameUI::SetMusicCheckBox3(std::int32_t controlId) { SetMusicBox(2, controlId); }
void CMainFrameUI::SetMusicCheckBox4(std::int32_t controlId) { SetMusicBox(3, controlId); }

void CMainFrameUI::SetVersionText(const char16_t* text) {
    if (text == nullptr || GetUIWindow() == nullptr || text[0] == u'\0') return;
    auto* label = UIControlCast<IUIStatic>(Control(u"A_Version_Sta"));
    if (label == nullptr) return;
    // Text of 260 characters or more does not replace the stored text, and the label then shows
    // the previous version text.
    if (std::char_traits<char16_t>::length(text) < kTextCount) m_versionText = text;
    label->SetText(m_versionText.c_str());
}

void CMainFrameUI::SetHighVersionText(const char16_t* text, bool alsoVersion) {
    if (text == nullptr || GetUIWindow() == nullptr || text[0] == u'\0') return;
    auto* label = UIControlCast<IUIStatic>(Control(u"A_Version_HighSta"));
    if (label == nullptr) return;
    // Both labels share the one version text.
    if (std::char_traits<char16_t>::length(text) < kTextCount) m_versionText = text;
    // SetVersionText stores the same text again and sets the other label, so both labels show one
    // value.
    if (alsoVersion) SetVersionText(text);
    label->SetText(m_versionText.c_str());
}

void CMainFrameUI::WatchControl(std::int32_t controlId) {
    m_watchedControl = controlId;
    // Once armed, an EI_WATCHED_CONTROL event from this id sets m_watchFlag in OnControlMessage.
    m_watchArmed = 1;
}

// ---- close listeners -------------------------------------------------------------------------

void CMainFrameUI::AddCloseListener(ICloseListener* listener) {
    // New listeners go to the front, so the last one added is called first. The same listener may
    // be added twice and then runs twice.
    if (listener != nullptr) m_closeListeners.insert(m_closeListeners.begin(), listener);
}

void CMainFrameUI::RemoveCloseListener(ICloseListener* listener) {
    auto it = std::find(m_closeListeners.begin(), m_closeListeners.end(), listener);
    // Only the first occurrence of the listener is removed.
    if (it != m_closeListeners.end()) m_closeListeners.erase(it);
}

// Over a snapshot, so that a listener may add or remove listeners; one removed meanwhile is
// not called.
void CMainFrameUI::RunCloseListeners() {
    const std::vector<ICloseListener*> snapshot = m_closeListeners;
    for (ICloseListener* listener : snapshot) {
        if (listener == nullptr) continue;
        if (std::find(m_closeListeners.begin(), m_closeListeners.end(), listener) ==
            m_closeListeners.end()) {
            continue;
        }
        listener->OnMainFrameClose();
    }
}

// ---- browser ---------------------------------------------------------------------------------

void CMainFrameUI::RefreshBrowser(const char16_t* name) {
    IUIControl* c = Control(name);
    if (c == nullptr) return;
    std::u16string address = BrowserAddress(c);
    // An address of 260 characters or more is dropped, so the refresh loads just "?v=n".
    if (address.size() >= kTextCount) address.clear();
    // n lies in 1..10000. A fresh value on each refresh changes the address, so the browser loads
    // the page again.
    const int n = std::rand() % 10000 + 1;
    const std::u16string next = WithVersionParameter(address, n);
    // A result of 260 characters or more is not applied, and the browser keeps its page.
    if (next.size() >= kTextCount) return;
    CPropertySetPtr props;
    if (props.Get() == nullptr) return;
    props->SetString(UIP_URL, next.c_str());
    c->SetProperties(props.Get());
}

// ---- roles -----------------------------------------------------------------------------------

std::uint32_t CMainFrameUI::NextRolePictureIndex() {
    const std::u16string file = Absolute(u"config\\LoginQ.dat");
    const std::uint32_t value = plat::GetPrivateProfileInt(u"RolePic", u"Index", 0, file.c_str());
    // Without the file, the stored (or default 0) index is returned and nothing is written.
    if (!plat::FileExists(file.c_str())) return value;
    std::uint32_t n = value + 1;
    char16_t picture[kPathCount] = {};
    StringFormat(picture, kPathCount, 1, u"ui\\Res\\role\\charactor_%u.png", n);
    // The index wraps when the next picture is missing. With Index 3, charactor_4.png gives 4;
    // without it the index becomes 0.
    if (!plat::FileExists(Absolute(picture).c_str())) n = 0;
    char16_t text[16] = {};
    StringFormat(text, 16, 1, u"%u", n);
    // The profile write replaces the file atomically: a crash keeps the old index.
    plat::WritePrivateProfileString(u"RolePic", u"Index", text, file.c_str());
    return n;
}

void CMainFrameUI::SetRoleList(IUIComboBox* combo) {
    m_roleCombo = combo;
    if (combo == nullptr) return;
    IUIList* list = combo->GetListControl();
    // The list's id is kept so that OnControlMessage can recognise events from the list as well as
    // from the combo.
    m_roleListId = list != nullptr ? list->GetControlId() : 0;
    // The view is linked to the list only here, when the view was set first.
    if (m_roleView != nullptr && list != nullptr) m_roleView->SetPartner(list);
    PlaceRoleView();
}

void CMainFrameUI::SetRoleView(IUIControl* view) {
    m_roleView = view;
    // The view's rect at this moment becomes its home position. OnRoleSelected moves it vertically
    // from there, and PlaceRoleView returns it there.
    if (view != nullptr) view->GetRect(&m_roleViewRect, UIR_LAYOUT);
    PlaceRoleView();
}

void CMainFrameUI::OnRoleSelected(std::int32_t index) {
    if (m_roleCombo == nullptr || m_roleView == nullptr) return;
    IUIList* list = m_roleCombo->GetListControl();
    if (list == nullptr) return;
    IUIControl* item = list->GetItem(index);
    if (item == nullptr) return;
    IUIControl* parent = m_roleView->GetParent();
    if (parent == nullptr) return;
    plat::RECT r{}, p{};
    item->GetRect(&r, UIR_SCREEN);
    parent->GetRect(&p, UIR_SCREEN);
    plat::RECT moved = m_roleViewRect;
    const std::int32_t height = moved.bottom - moved.top;
    // The view keeps its horizontal place and height and moves to the row's offset within its
    // parent. A row at screen top 340 under a parent at 300, with height 24, gives top 40 and
    // bottom 64.
    moved.top = r.top - p.top;
    moved.bottom = moved.top + height;
    m_roleView->SetRect(&moved);
    m_roleView->Show(1);
    m_roleView->Redraw();
}

// The row the role view (the account list's delete button) acts on now: in the open list the
// list's chosen row, which only the player's choice sets and a deletion clears; with the list
// closed the row of the saved account the box shows. -1: none. `inList`: beside a list row.
std::int32_t CMainFrameUI::RoleViewRow(bool* inList) {
    *inList = false;
    IUIList* list = m_roleCombo != nullptr ? m_roleCombo->GetListControl() : nullptr;
    if (list == nullptr) return -1;
    const std::int32_t count = list->GetItemCount();
    if (list->IsVisible() != 0) {
        *inList = true;
        const std::int32_t chosen = list->GetCurSel();
        // A selection outside 0..count-1, including -1 after a deletion, means no row.
        return chosen >= 0 && chosen < count ? chosen : -1;
    }
    char16_t shown[kTextCount] = {};
    m_roleCombo->CopyText(shown, static_cast<std::int32_t>(kTextCount));
    const std::u16string account = Trimmed(shown);
    if (account.empty()) return -1;
    for (std::int32_t i = 0; i < count; ++i) {
        char16_t row[kTextCount] = {};
        list->CopyItemText(i, row, static_cast<std::int32_t>(kTextCount));
        // The match ignores surrounding blanks and letter case, so a box showing " Alice " finds
        // the row "alice". The first matching row wins.
        if (plat::EqualsI(Trimmed(row), account)) return i;
    }
    return -1;
}

// The delete button shows exactly where it acts: beside the open list's chosen row, beside
// the closed box that shows a saved account; else it is hidden, back at its own place. Beside
// a row it stands on the controls the open list covers: the login layout puts it last among
// them, so that it is drawn over them and a press there reaches it.
void CMainFrameUI::PlaceRoleView() {
    if (m_roleCombo == nullptr || m_roleView == nullptr || m_placingRoleView) return;
    m_placingRoleView = true;  // hiding a focused button moves the focus: events come back
    bool inList = false;
    const std::int32_t row = RoleViewRow(&inList);
    if (row >= 0 && inList) {
        OnRoleSelected(row);
    } else {
        plat::RECT home = m_roleViewRect;
        m_roleView->SetRect(&home);
        // With the list closed, the view stays at its home position and is visible only when the
        // box shows a saved account.
        m_roleView->Show(row >= 0 ? 1 : 0);
        m_roleView->Redraw();
    }
    m_placingRoleView = false;
}

// Once the input in hand is over: a list that opens does so after it tells its opening, and
// its rows stand where they will be drawn only then.
void CMainFrameUI::PlaceRoleViewAfterInput() {
    if (m_roleViewPlacePosted || m_mainWindow == 0) return;
    // At most one placement message is pending at a time. The flag clears when OnControlMessage
    // handles the message, and a failed post leaves it false so the next call tries again.
    m_roleViewPlacePosted =
        plat::PostMessage(m_mainWindow, kPlaceRoleViewMessage, 0, 0) ? true : false;
}

std::int32_t CMainFrameUI::RemoveSelectedRole(char16_t* removed) {
    if (m_roleCombo == nullptr || removed == nullptr) return 0;
    // The account the delete button stands for now (never one that only moved up into a
    // deleted row's place).
    bool inList = false;
    // The row is decided before the prompt, from the same rule that places the button, so the
    // deleted account is the one the button stood beside.
    const std::int32_t row = RoleViewRow(&inList);
    IUIList* rows = m_roleCombo->GetListControl();
    if (row < 0 || rows == nullptr) {
        LogInfo(u"[MainFrameUI][CMainFrameUI::RemoveSelectedRole]no account chosen: nothing "
                u"to delete");
        m_roleCombo->SetFocus();
        PlaceRoleView();
        return 0;
    }
    char16_t text[kTextCount] = {};
    // The row's text comes from the combo's list: the combo itself has no such slot.
    rows->CopyItemText(row, text, static_cast<std::int32_t>(kTextCount));
    // Prompt 44 with its first "$$$" replaced; a message that would not fit stays empty.
    std::u16string message = GetPromptText(kPromptRemoveRole);
    if (const auto at = message.find(u"$$$"); at != std::u16string::npos) {
        // The account's text replaces only the first "$$$".
        message.replace(at, 3, text);
    }
    if (message.size() >= kTextCount) message.clear();
    const std::u16string caption = GetPromptText(kPromptRemoveRoleCaption);
    std::int32_t result = 0;
    if (KdrmMessageBox(0, message.c_str(), caption.c_str(), kMbOkCancel) == kIdOk &&
        m_store->Get() != nullptr) {
        char16_t current[kTextCount] = {};
        m_roleCombo->CopyText(current, static_cast<std::int32_t>(kTextCount));
        // The box's text is cleared only when it shows the deleted account, ignoring blanks and
        // case.
        if (plat::EqualsI(Trimmed(current), Trimmed(text))) m_roleCombo->SetText(u"");
        m_roleCombo->DeleteItem(row);
        m_roleCombo->SetCurSel(-1);  // no row is chosen after a deletion
        m_store->Get()->RemoveRole(text);
        const std::size_t n = std::char_traits<char16_t>::length(text);
        // The removed account is copied out only when it fits 260 characters with its terminator.
        // The function returns 1 only after a confirmed deletion.
        if (n < kTextCount) std::memcpy(removed, text, (n + 1) * sizeof(char16_t));
        result = 1;
    }
    // Focus returns to the account box and the button is placed again, whether the prompt was
    // confirmed or cancelled.
    m_roleCombo->SetFocus();
    PlaceRoleView();
    return result;
}

// ---- events ----------------------------------------------------------------------------------

bool CMainFrameUI::IsProxyButton(std::int32_t id) const {
    // Unused slots hold 0, so id 0 is rejected first and can never match one.
    return id != 0 && std::find(std::begin(m_proxyButtons), std::end(m_proxyButtons), id) !=
                          std::end(m_proxyButtons);
}

bool CMainFrameUI::IsMusicBox(std::int32_t id) const {
    return id != 0 && std::find(std::begin(m_musicBoxes), std::end(m_musicBoxes), id) !=
                          std::end(m_musicBoxes);
}

std::int32_t CMainFrameUI::OnControlMessage(std::int32_t controlId, IPropertySet* args) {
    IUIWindow* layout = GetUIWindow();
    if (layout == nullptr || args == nullptr) return 0;
    const std::int32_t event = args->GetInt(UIK_EVENT, 0);
    // Without a message field, the value is 1.
    const std::int32_t value = args->GetInt(UIK_MESSAGE, 1);
    // The OK button is looked up by name on every event, so it works without being registered.
    const std::int32_t okButton = ControlId(u"Button_OK");
    switch (event) {
        case EI_WINDOW_MESSAGE:
            if (value == UM_RESTORE_MAINFRAME) RestoreOrMinimize(1);
            if (value == static_cast<std::int32_t>(kPlaceRoleViewMessage)) {
                m_roleViewPlacePosted = false;
                PlaceRoleView();
            }
            break;
        case EI_DIALOG_CLOSE:
            // The window hears the closes of the dialogs inside it too (game settings, the
            // login panel's): only its own close asks to quit, and only when no sink nearer
            // the dialog kept it.
            if (controlId != m_mainDialog || m_mainDialog == 0) break;
            if (args->GetInt(UIK_CLOSE_VETO, 0) != 0) break;
            // The veto is marked here so that the close counts as handled from this point on.
            args->PutInt(UIK_CLOSE_VETO, 1);
            // No key ends the launcher: Escape that reaches the window itself (nothing of
            // its own was open) leaves it as it is.
            if (args->GetInt(UIK_CLOSE_CAUSE, 0) == UICC_ESCAPE) {
                LogInfo(u"[MainFrameUI][CMainFrameUI::OnControlMessage]EI_DIALOG_CLOSE by "
                        u"Escape: kept open");
                break;
            }
            LogInfo(u"[MainFrameUI][CMainFrameUI::OnControlMessage]EI_DIALOG_CLOSE");
            RunCloseListeners();
            break;
        case EI_CLICK:
            if (controlId == m_closeButton && controlId != 0) {
                LogInfo(u"[MainFrameUI][CMainFrameUI::OnControlMessage]OnClose");
            }
            if (controlId == m_minButton && controlId != 0) {
                LogInfo(u"[MainFrameUI][CMainFrameUI::OnControlMessage]MinimizeBtn");
                // The minimize button does nothing while the window is already minimized.
                if (m_minimized == 0) {
                    LogInfo(u"[MainFrameUI][CMainFrameUI::OnControlMessage]MinimizeBtn, "
                            u"EnableMinimize");
                    RestoreOrMinimize(0);
                }
            }
            if (IsProxyButton(controlId) && m_proxyDialog) {
                m_proxyDialog->Attach(layout, m_app);
                // The settings are read and passed on only when the dialog returns 1 and an
                // application is set.
                if (m_proxyDialog->ShowDialog(1) == 1 && m_app != nullptr) {
                    m_proxyDialog->ReadControls(m_proxyConfig.get());
                    m_app->SetProxyConfig(m_proxyConfig.get());
                }
            }
            if (controlId == okButton && okButton != 0) {
                LogInfo(u"[MainFrameUI][CMainFrameUI::OnControlMessage]OnCancel");
                RunCloseListeners();
            }
            break;
        case EI_CHECK_CHANGED:
        case EI_CHECK_CHANGED_OFF:
            // Both check events go to OnMusicBox, which reads the box's current state instead of
            // relying on which event arrived.
            if (IsMusicBox(controlId)) OnMusicBox(controlId);
            break;
        case EI_WATCHED_CONTROL:
            // This only sets m_watchFlag while armed and only for the watched id; nothing here
            // clears it.
            if (m_watchArmed != 0 && controlId == m_watchedControl) m_watchFlag = 1;
            break;
        default:
            break;
    }
    // The account box and its list: the delete button follows what they show, now and once
    // the input is over. A list opening comes without a row (the login window tells it as
    // one): the chosen row stays as it was.
    if (m_roleCombo != nullptr && controlId != 0 &&
        (controlId == m_roleListId || controlId == m_roleCombo->GetControlId())) {
        PlaceRoleView();
        PlaceRoleViewAfterInput();
    }
    return 0;
}

void CMainFrameUI::OnMusicBox(std::int32_t controlId) {
    IUIWindow* layout = GetUIWindow();
    auto* box = UIControlCast<IUICheckBox>(layout->GetControl(controlId));
    if (box == nullptr) return;
    // The media decide the new state from the clicked box. The result is 1 while movie and music
    // play.
    const std::int32_t playing = m_media.OnMusicCheckChanged(box->GetCheck() != 0);
    // A box is checked exactly when nothing plays.
    for (std::int32_t id : m_musicBoxes) {
        auto* other = UIControlCast<IUICheckBox>(layout->GetControl(id));
        // A box whose check equals the playing value is out of step. When play stops (0), every
        // unchecked box is checked; when it resumes (1), every checked box is cleared.
        if (other != nullptr && other->GetCheck() == playing) {
            other->SetCheck(playing == 0 ? 1 : 0);
        }
    }
}

std::int32_t CMainFrameUI::OnWindowMessage(plat::HWND, std::uint32_t message, plat::WPARAM wparam,
                                           plat::LPARAM, std::int32_t) {
    LogInfo(u"[MainFrameUI][CMainFrameUI::OnWindowMessage]");
    // The tray menu's quit item arrives as WM_COMMAND with IDM_QUIT in the low word, sent to the
    // menu owner window that ShowRightMenu created with this object as its sink.
    if (message == plat::WM_COMMAND && (wparam & 0xFFFF) == IDM_QUIT) {
        RunCloseListeners();
        LogInfo(u"[MainFrameUI][CMainFrameUI::OnWindowMessage]IDM_QUIT, OnCancel");
    }
    return 0;
}

// ---- tray ------------------------------------------------------------------------------------

std::int32_t CMainFrameUI::InitTrayIcon() {
    ITrayIcon* tray = m_tray ? m_tray->Get() : nullptr;
    if (tray == nullptr || tray->Create() == 0) {
        LogError(u"[MainFrameUI][][MainFrameUI][CMainFrameUI::InitTrayIcon] Create TrayIcon fail");
        return 0;
    }
    LogInfo(u"[MainFrameUI][CMainFrameUI::InitTrayIcon] Create TrayIcon success");
    const std::u16string icon = Absolute(u"ui\\Res\\tray.ico");
    // Icons from an earlier call, such as one from RecreateTrayIcon, are destroyed before new ones
    // are loaded, so each icon handle is held once.
    if (m_smallIcon) plat::DestroyIcon(m_smallIcon);
    if (m_bigIcon) plat::DestroyIcon(m_bigIcon);
    m_smallIcon = static_cast<plat::HICON>(
        plat::LoadImage(nullptr, icon.c_str(), plat::IMAGE_ICON, 16, 16, plat::LR_LOADFROMFILE));
    tray->SetIcon(u"", m_smallIcon);
    tray->SetSmallIcon(m_smallIcon);
    tray->Show();
    // The 64×64 icon goes to the window's big icon, and the 16×16 one to both the tray and the
    // window's small icon.
    m_bigIcon = static_cast<plat::HICON>(
        plat::LoadImage(nullptr, icon.c_str(), plat::IMAGE_ICON, 64, 64, plat::LR_LOADFROMFILE));
    if (const plat::HWND h = WindowHandleOf(GetUIWindow())) {
        plat::SendMessage(h, plat::WM_SETICON, plat::ICON_BIG,
                          reinterpret_cast<plat::LPARAM>(m_bigIcon));
        plat::SendMessage(h, plat::WM_SETICON, plat::ICON_SMALL,
                          reinterpret_cast<plat::LPARAM>(m_smallIcon));
    }
    return 1;
}

void CMainFrameUI::InitRightMenu(std::int32_t shown) {
    LogInfo(u"[MainFrameUI][CMainFrameUI::InitRightMenu]ShowUI = %d", shown);
    // One menu with one item for the life of the window, however often this runs.
    if (m_trayMenu != nullptr) return;
    m_trayMenu = plat::CreatePopupMenu();
    if (m_trayMenu != nullptr) {
        plat::AppendMenu(m_trayMenu, plat::MF_STRING, IDM_QUIT, GetPromptText(kPromptQuit));
    }
}

void CMainFrameUI::OnTrayClick() { LogInfo(u"[MainFrameUI][CMainFrameUI::OnTrayClick]"); }

void CMainFrameUI::OnTrayRClick() {
    LogInfo(u"[MainFrameUI][CMainFrameUI::OnTrayRClick]");
    ShowRightMenu();
}

void CMainFrameUI::ShowRightMenu() {
    LogInfo(u"[MainFrameUI][CMainFrameUI::ShowRightMenu]");
    IMessageWindow* window = m_messageWindow ? m_messageWindow->Get() : nullptr;
    if (m_trayMenu == nullptr || window == nullptr) return;
    plat::POINT p;
    plat::GetCursorPos(&p);
    // The message window fills m_menuOwner, which the popup menu uses as its owner. A chosen item
    // therefore comes back through OnWindowMessage.
    window->Create(&m_menuOwner, static_cast<IWindowMessageSink*>(this));
    plat::TrackPopupMenu(m_trayMenu, plat::TPM_RIGHTALIGN | plat::TPM_BOTTOMALIGN, p.x, p.y, 0,
                         m_menuOwner, nullptr);
}

void CMainFrameUI::OnTrayDbClk() {
    LogInfo(u"[MainFrameUI][CMainFrameUI::OnTrayDbClk]ShowUI = %d", m_minimized);
    const plat::HWND foreground = plat::GetForegroundWindow();
    std::uint32_t pid = 0;
    plat::GetWindowThreadProcessId(foreground, &pid);
    LogInfo(u"[MainFrameUI][CMainFrameUI::OnTrayDbClk]Main FrameWnd 0x%x, ForeGroundWIndow : "
            u"0x%x, ProcessID = %d",
            m_mainWindow, foreground, static_cast<std::int32_t>(pid));
    // A foreground window of this process means the launcher is already in front, so a double
    // click minimizes it. Otherwise it is restored and brought to the front.
    if (pid == plat::GetCurrentProcessId()) {
        RestoreOrMinimize(0);
    } else {
        RestoreOrMinimize(1);
        BringToFront();
    }
}

void CMainFrameUI::RestoreOrMinimize(std::int32_t restore) {
    IUIWindow* layout = GetUIWindow();
    if (layout == nullptr) return;
    auto* root = UIControlCast<IUIDialog>(layout->GetRootControlPtr());
    if (restore != 0) {
        if (root != nullptr) {
            root->Create();
            plat::OutputDebugString(u"Maximize window");
            root->Restore();
            // The root is shown only while m_shown is set, so a window hidden with HideMainWindow
            // is restored but stays hidden.
            if (m_shown != 0) root->Show(1);
            m_minimized = 0;
        }
        const plat::HWND host = m_media.PlayerHostWindow();
        // The player's host is shown again only while media play. When minimizing, it is minimized
        // whatever the media state.
        if (host != 0 && m_media.MediaPlaying() != 0) plat::ShowWindow(host, plat::SW_SHOWNORMAL);
    } else {
        if (root != nullptr) {
            plat::OutputDebugString(u"Minimize window");
            root->Minimize();
            m_minimized = 1;
        }
        const plat::HWND host = m_media.PlayerHostWindow();
        if (host != 0) plat::ShowWindow(host, plat::SW_MINIMIZE);
    }
}

// The tray icon, the hidden message window and the image-property builder.
#include "shell_components.h"

#include <algorithm>

#include "engine.h"
#include "framework/property_set.h"
#include "plat/debug.h"
#include "plat/text.h"
#include "plat/clock.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "text_draw.h"
#include <cairo.h>

namespace uilayout {

// ---- tray icon ---------------------------------------------------------------------------------

namespace {

// Class name shared by every tray window; it is registered on the first PutOnScreen and tracked by
// g_trayClassRegistered.
constexpr char16_t kTrayClass[] = u"VabelUITray";
constexpr int kTraySize = 24;
bool g_trayClassRegistered = false;

// Finds the CTrayIcon through the window's user data; once TakeOffScreen clears that pointer,
// every message goes to DefWindowProc.
plat::LRESULT TrayProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                       plat::LPARAM lparam) {
    auto* tray = reinterpret_cast<CTrayIcon*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
    if (tray) {
        switch (message) {
            case plat::WM_PAINT:
                tray->Paint();
                return 0;
            case plat::WM_LBUTTONUP:
            case plat::WM_RBUTTONUP:
                tray->ScreenClick(message == plat::WM_RBUTTONUP);
                return 0;
            case plat::WM_CLOSE:
                return 0;  // the icon goes when the shell removes it
            default:
                break;
        }
    }
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

// Called from UnregisterMessageWindowClass; the flag makes a repeated call do nothing.
void UnregisterTrayClass() {
    if (!g_trayClassRegistered) return;
    plat::UnregisterClass(kTrayClass, nullptr);
    g_trayClassRegistered = false;
}

}  // namespace

// Each icon adds itself to the engine here and removes itself on destruction, so Engine::TrayIcons
// and Engine::Tray only see icons not yet destroyed.
CTrayIcon::CTrayIcon() { Engine::Get().AddTray(this); }

CTrayIcon::~CTrayIcon() {
    // The window goes first, so that no message reaches this object while it leaves the engine's
    // list.
    TakeOffScreen();
    Engine::Get().RemoveTray(this);
}

void CTrayIcon::PutOnScreen() {
    // Returns early when a window already exists, so repeated Show calls make at most one window.
    if (m_hwnd || !plat::ScreenAvailable()) return;
    if (!g_trayClassRegistered) {
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &TrayProc;
        wc.lpszClassName = kTrayClass;
        // A failed registration leaves the flag false, so the next PutOnScreen tries again.
        g_trayClassRegistered = plat::RegisterClass(&wc) != 0;
    }
    m_hwnd = plat::CreateWindowEx(0, kTrayClass, m_state.tip.c_str(), plat::WS_POPUP, 0, 0,
                                  kTraySize, kTraySize, 0, nullptr, nullptr, nullptr);
    if (!m_hwnd) return;
    // TrayProc finds the icon through this pointer; messages sent before this point go to
    // DefWindowProc.
    plat::SetWindowLongPtr(m_hwnd, plat::GWLP_USERDATA, reinterpret_cast<plat::LONG_PTR>(this));
    plat::SetWindowPos(m_hwnd, 0, 0, 0, kTraySize, kTraySize, plat::SWP_NOZORDER);
    // If the platform will not place the window as a tray window, it is destroyed and m_hwnd
    // reset, so a later Show retries.
    if (!plat::ShowOnScreen(m_hwnd, 0, plat::ScreenWindowKind::kTray)) {
        TakeOffScreen();
        return;
    }
    plat::ShowWindow(m_hwnd, plat::SW_SHOW);
    Paint();
}

void CTrayIcon::TakeOffScreen() {
    if (!m_hwnd) return;
    plat::SetWindowLongPtr(m_hwnd, plat::GWLP_USERDATA, 0);
    plat::DestroyWindow(m_hwnd);
    m_hwnd = 0;
}

// A plain badge with the tip's first letter: the icon's pixels are not at hand here.
void CTrayIcon::Paint() {
    if (!m_hwnd) return;
    // Draws into an offscreen ARGB32 surface of kTraySize square, then hands its pixels and stride
    // to plat::PutScreenImage.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTraySize, kTraySize);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_rgb(cr, 0x3A / 255.0, 0x5F / 255.0, 0x8F / 255.0);
    cairo_paint(cr);
    TextStyle style;
    style.color = 0xFFFFFFFFu;
    style.center = true;
    style.fit = false;
    style.bold = true;
    style.size = 14;
    // Only the tip's first UTF-16 unit is drawn; an empty tip gives an empty string.
    DrawText(cr, 0, 0, kTraySize, kTraySize, m_state.tip.substr(0, 1), style);
    cairo_destroy(cr);
    // The flush is needed before the pixel data is read directly after cairo drawing.
    cairo_surface_flush(img);
    plat::PutScreenImage(m_hwnd,
                         reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(img)),
                         kTraySize, kTraySize, cairo_image_surface_get_stride(img));
    cairo_surface_destroy(img);
}

void CTrayIcon::ScreenClick(bool right) {
    if (right) {
        Input(TrayInput::kRightClick);
        return;
    }
    // A second left click soon after the first is a double click.
    const std::uint32_t now = plat::GetTickCount();
    // m_lastClick 0 means no first click is pending, and the unsigned subtraction stays correct
    // across a tick-count wrap. Clicks at 1000 and 1300 make a double click and reset m_lastClick
    // to 0, so a third click at 1400 is a single click again.
    const bool twice = m_lastClick != 0 && now - m_lastClick <= 500;
    m_lastClick = twice ? 0 : now;
    Input(twice ? TrayInput::kDoubleClick : TrayInput::kClick);
}

std::int32_t CTrayIcon::Create() {
    VABEL_GUARDED_CALL(0);
    ++m_state.create_calls;
    // Each forced failure the engine holds is used up by one call, and create_calls counts failing
    // calls too.
    if (Engine::Get().TakeTrayCreateFailure()) return 0;
    m_state.created = true;
    return 1;
}

std::int32_t CTrayIcon::SetIcon(const char16_t* tip, plat::HICON icon) {
    VABEL_GUARDED_CALL(0);
    // SetIcon, SetSmallIcon and Show all refuse with 0 until Create has succeeded; SetState does
    // not check.
    if (!m_state.created) return 0;
    m_state.tip = tip != nullptr ? tip : u"";
    m_state.icon = icon;
    if (m_hwnd) {
        // Only a window already on screen is updated; otherwise PutOnScreen uses the new tip when
        // it creates the window.
        plat::SetWindowText(m_hwnd, m_state.tip.c_str());
        Paint();
    }
    return 1;
}

std::int32_t CTrayIcon::SetSmallIcon(plat::HICON icon) {
    VABEL_GUARDED_CALL(0);
    if (!m_state.created) return 0;
    m_state.small_icon = icon;
    return 1;
}

std::int32_t CTrayIcon::Remove() {
    VABEL_GUARDED_CALL(0);
    // Returns 1 only if the icon had been created, so a second Remove returns 0.
    const bool was = m_state.created;
    m_state.created = false;
    m_state.shown = false;
    TakeOffScreen();
    return was ? 1 : 0;
}

std::int32_t CTrayIcon::Show() {
    VABEL_GUARDED_CALL(0);
    if (!m_state.created) return 0;
    m_state.shown = true;
    // shown is set even when PutOnScreen makes no window, so Input and Engine::Tray still work
    // without a screen.
    PutOnScreen();
    return 1;
}

std::int32_t CTrayIcon::SetState(std::int32_t state) {
    VABEL_GUARDED_CALL(0);
    m_state.state = state;
    return 1;
}

void CTrayIcon::Advise(ISink* sink, std::int32_t cookie) {
    CEventSourceBase::Advise(sink, cookie);
    // A null sink still goes to the base class but is kept out of m_listeners, whose size State
    // reports.
    if (sink != nullptr) m_listeners.insert(sink);
}

std::int32_t CTrayIcon::Unadvise(ISink* sink) {
    m_listeners.erase(sink);
    return CEventSourceBase::Unadvise(sink);
}

std::int32_t CTrayIcon::Uninitialize() {
    m_state.created = false;
    m_state.shown = false;
    TakeOffScreen();
    return 0;
}

TrayState CTrayIcon::State() const {
    TrayState s = m_state;
    s.listeners = static_cast<std::int32_t>(m_listeners.size());
    return s;
}

bool CTrayIcon::Input(TrayInput input) {
    VABEL_GUARDED_CALL(false);
    // Input from the screen and from Engine::Tray is refused unless the icon is both created and
    // shown.
    if (!m_state.created || !m_state.shown) return false;
    switch (input) {
        case TrayInput::kClick:
            Fire(&ITraySink::OnTrayClick);
            break;
        case TrayInput::kRightClick:
            Fire(&ITraySink::OnTrayRClick);
            break;
        case TrayInput::kDoubleClick:
            Fire(&ITraySink::OnTrayDbClk);
            break;
    }
    return true;
}

void Engine::RemoveTray(CTrayIcon* tray) {
    m_trays.erase(std::remove(m_trays.begin(), m_trays.end(), tray), m_trays.end());
}

bool Engine::TakeTrayCreateFailure() {
    // Number of forced Create failures still pending; zero or less means Create succeeds.
    if (m_trayCreateFailures <= 0) return false;
    --m_trayCreateFailures;
    return true;
}

std::vector<TrayState> Engine::TrayIcons() {
    std::vector<TrayState> out;
    for (CTrayIcon* t : m_trays) out.push_back(t->State());
    return out;
}

// `index` counts positions in m_trays; each refusal reports its reason through Fail.
bool Engine::Tray(std::size_t index, TrayInput input) {
    if (index >= m_trays.size()) {
        Fail("Tray refused: no tray icon " + std::to_string(index));
        return false;
    }
    if (!m_trays[index]->Input(input)) {
        Fail("Tray refused: tray icon " + std::to_string(index) +
             " is not shown in the notification area");
        return false;
    }
    return true;
}

// ---- message window ----------------------------------------------------------------------------

namespace {

constexpr char16_t kMessageWindowClass[] = u"VabelMessageWindow";
bool g_messageClassRegistered = false;

// Every message goes to the sink first, then to default handling. On WM_NCDESTROY the user data is
// cleared and owner->Forget is called with the window, so later messages to the handle find no
// owner.
plat::LRESULT MessageWindowProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                                plat::LPARAM lparam) {
    auto* owner =
        reinterpret_cast<CMessageWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
    if (owner != nullptr) {
        if (IWindowMessageSink* sink = owner->sink()) {
            sink->OnWindowMessage(hwnd, message, wparam, lparam, 0);
        }
        if (message == plat::WM_NCDESTROY) {
            plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, 0);
            owner->Forget(hwnd);
        }
    }
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace

// Also unregisters the tray class, so one call covers both window classes.
void UnregisterMessageWindowClass() {
    UnregisterTrayClass();
    if (!g_messageClassRegistered) return;
    plat::UnregisterClass(kMessageWindowClass, nullptr);
    g_messageClassRegistered = false;
}

CMessageWindow::~CMessageWindow() { DestroyOwnWindow(); }

// Keeps an existing window while plat::IsWindow says it is alive and only replaces the sink;
// otherwise it makes a new one. *out is zeroed first, so it is 0 on failure.
std::int32_t CMessageWindow::Create(plat::HWND* out, IWindowMessageSink* sink) {
    VABEL_GUARDED_CALL(0);
    if (out != nullptr) *out = 0;
    m_sink = sink;
    if (m_hwnd == 0 || !plat::IsWindow(m_hwnd)) {
        if (!g_messageClassRegistered) {
            plat::WNDCLASS wc;
            wc.lpfnWndProc = &MessageWindowProc;
            wc.lpszClassName = kMessageWindowClass;
            g_messageClassRegistered = plat::RegisterClass(&wc) != 0;
        }
        // Top-level and hidden, so that other processes of the user can find it.
        m_hwnd = plat::CreateWindowEx(0, kMessageWindowClass, kMessageWindowClass, plat::WS_POPUP,
                                      0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        if (m_hwnd == 0) return 0;
        plat::SetWindowLongPtr(m_hwnd, plat::GWLP_USERDATA, reinterpret_cast<plat::LONG_PTR>(this));
    }
    if (out != nullptr) *out = m_hwnd;
    return 1;
}

void CMessageWindow::DestroyOwnWindow() {
    if (m_hwnd == 0) return;
    const plat::HWND hwnd = m_hwnd;
    // The user data is cleared before DestroyWindow, so the messages that call sends find no owner
    // and neither reach the sink nor call Forget.
    m_hwnd = 0;
    m_sink = nullptr;
    if (plat::IsWindow(hwnd)) {
        plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, 0);
        plat::DestroyWindow(hwnd);
    }
}

std::int32_t CMessageWindow::Uninitialize() {
    DestroyOwnWindow();
    return 0;
}

// ---- image property ----------------------------------------------------------------------------

std::int32_t CImageProperty::Begin(std::int32_t controlId) {
    VABEL_GUARDED_CALL(0);
    // A second Begin without End just replaces the control id.
    m_open = true;
    m_control = controlId;
    return 1;
}

std::int32_t CImageProperty::End() {
    VABEL_GUARDED_CALL(0);
    // Returns 1 only when a Begin was pending.
    const bool was = m_open;
    m_open = false;
    m_control = 0;
    return was ? 1 : 0;
}

std::int32_t CImageProperty::AddImage(const char16_t* name, const char16_t* images,
                                      IPropertySet* target) {
    VABEL_GUARDED_CALL(0);
    if (!m_open || name == nullptr || images == nullptr || target == nullptr) return 0;
    if (!plat::EqualsI(name, u"Background")) return 0;
    // "ONEIMAGE:<file>;..." with a file.
    const std::u16string_view spec(images);
    constexpr std::u16string_view kOneImage = u"ONEIMAGE:";
    // Rejects specs without the prefix or with an empty file part, such as "ONEIMAGE:" or
    // "ONEIMAGE:;x". The whole string, prefix included, is stored.
    if (!plat::StartsWithI(spec, kOneImage) || spec.size() == kOneImage.size() ||
        spec[kOneImage.size()] == u';') {
        return 0;
    }
    return target->PutString(UIP_BACKGROUND_IMAGE, images);
}

}  // namespace uilayout

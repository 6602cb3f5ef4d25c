// The tray icon, the hidden message window and the image-property builder.
#include "shell_components.h"

#include <algorithm>

#include "engine.h"
#include "framework/property_set.h"
#include "plat/debug.h"
#include "plat/text.h"
#include "plat/window.h"

namespace uilayout {

// ---- tray icon ---------------------------------------------------------------------------------

CTrayIcon::CTrayIcon() { Engine::Get().AddTray(this); }

CTrayIcon::~CTrayIcon() { Engine::Get().RemoveTray(this); }

std::int32_t CTrayIcon::Create() {
    VABEL_GUARDED_CALL(0);
    ++m_state.create_calls;
    if (Engine::Get().TakeTrayCreateFailure()) return 0;
    m_state.created = true;
    return 1;
}

std::int32_t CTrayIcon::SetIcon(const char16_t* tip, plat::HICON icon) {
    VABEL_GUARDED_CALL(0);
    if (!m_state.created) return 0;
    m_state.tip = tip != nullptr ? tip : u"";
    m_state.icon = icon;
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
    const bool was = m_state.created;
    m_state.created = false;
    m_state.shown = false;
    return was ? 1 : 0;
}

std::int32_t CTrayIcon::Show() {
    VABEL_GUARDED_CALL(0);
    if (!m_state.created) return 0;
    m_state.shown = true;
    return 1;
}

std::int32_t CTrayIcon::SetState(std::int32_t state) {
    VABEL_GUARDED_CALL(0);
    m_state.state = state;
    return 1;
}

void CTrayIcon::Advise(ISink* sink, std::int32_t cookie) {
    CEventSourceBase::Advise(sink, cookie);
    if (sink != nullptr) m_listeners.insert(sink);
}

std::int32_t CTrayIcon::Unadvise(ISink* sink) {
    m_listeners.erase(sink);
    return CEventSourceBase::Unadvise(sink);
}

std::int32_t CTrayIcon::Uninitialize() {
    m_state.created = false;
    m_state.shown = false;
    return 0;
}

TrayState CTrayIcon::State() const {
    TrayState s = m_state;
    s.listeners = static_cast<std::int32_t>(m_listeners.size());
    return s;
}

bool CTrayIcon::Input(TrayInput input) {
    VABEL_GUARDED_CALL(false);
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
    if (m_trayCreateFailures <= 0) return false;
    --m_trayCreateFailures;
    return true;
}

std::vector<TrayState> Engine::TrayIcons() {
    std::vector<TrayState> out;
    for (CTrayIcon* t : m_trays) out.push_back(t->State());
    return out;
}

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

void UnregisterMessageWindowClass() {
    if (!g_messageClassRegistered) return;
    plat::UnregisterClass(kMessageWindowClass, nullptr);
    g_messageClassRegistered = false;
}

CMessageWindow::~CMessageWindow() { DestroyOwnWindow(); }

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
    m_open = true;
    m_control = controlId;
    return 1;
}

std::int32_t CImageProperty::End() {
    VABEL_GUARDED_CALL(0);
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
    if (!plat::StartsWithI(spec, kOneImage) || spec.size() == kOneImage.size() ||
        spec[kOneImage.size()] == u';') {
        return 0;
    }
    return target->PutString(UIP_BACKGROUND_IMAGE, images);
}

}  // namespace uilayout

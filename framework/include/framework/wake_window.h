// The hidden message-only window through which other threads wake an object on its own
// thread: they post the wake message to the window, and the window calls the owner's
// Dispatch() there. One class object per kind of owner, a global of the module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "plat/message.h"
#include "plat/window.h"

template <class Owner, std::uint32_t WakeMessage>
class TWakeWindowClass {
public:
    // The class is named `prefix` and this object's address: classes are process-wide, and a
    // process may hold two copies of one module (the same module from two client folders).
    constexpr explicit TWakeWindowClass(const char* prefix) : m_prefix(prefix) {}

    // A new window that calls owner->Dispatch() for each wake message; 0 when the class or the
    // window cannot be made.
    plat::HWND Create(Owner* owner) {
        if (!Register()) return 0;
        const plat::HWND hwnd = plat::CreateWindowEx(0, m_name, u"", 0, 0, 0, 0, 0,
                                                     plat::HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (hwnd != 0) {
            plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA,
                                   reinterpret_cast<plat::LONG_PTR>(owner));
        }
        return hwnd;
    }

    // Wakes the owner of the window (from any thread).
    static void Wake(plat::HWND hwnd) { plat::PostMessage(hwnd, WakeMessage, 0, 0); }

    // Detaches the owner (a wake still queued finds none) and destroys the window.
    static void Destroy(plat::HWND* hwnd) {
        if (*hwnd == 0) return;
        plat::SetWindowLongPtr(*hwnd, plat::GWLP_USERDATA, 0);
        plat::DestroyWindow(*hwnd);
        *hwnd = 0;
    }

    // At the module's unload, after its last window.
    void Unregister() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_registered) plat::UnregisterClass(m_name, nullptr);
        m_registered = false;
    }

private:
    bool Register() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_registered) return true;
        if (m_name[0] == 0) {
            char text[64];
            snprintf(text, sizeof(text), "%s%p", m_prefix, static_cast<const void*>(this));
            for (int i = 0; text[i] != 0 && i < 63; ++i) m_name[i] = static_cast<char16_t>(text[i]);
        }
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = m_name;
        m_registered = plat::RegisterClass(&wc) != 0;
        return m_registered;
    }

    static plat::LRESULT Proc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                              plat::LPARAM lparam) {
        if (message == WakeMessage) {
            auto* owner = reinterpret_cast<Owner*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
            if (owner != nullptr) owner->Dispatch();
            return 0;
        }
        return plat::DefWindowProc(hwnd, message, wparam, lparam);
    }

    const char* m_prefix;
    std::mutex m_mutex;
    bool m_registered = false;
    // Plain storage: the name is still needed by the module's last clean-up.
    char16_t m_name[64] = {};
};

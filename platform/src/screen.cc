// The screen over X11: one xcb connection per process, owned by the thread that opened it and
// served by that thread's message loop; top-level windows mirrored onto X windows; X input
// turned into Windows-shaped messages (plat/screen.h).
#include "plat/screen.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "loop_internal.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/ids.h"
#include "plat/menu.h"
#include "plat/window.h"
#include "plat/window_geometry.h"
#include "xlib_internal.h"

namespace plat {

namespace {

enum class State { kClosed, kOpen, kFailed, kLost };

struct ScreenWindow {
    HWND hwnd = 0;
    xcb_window_t xid = 0;
    RECT rect;  // as last given to the X window, screen terms
    std::u16string title;
    bool mapped = false;
    bool iconic = false;
    bool paint_pending = false;
    bool popup = false;
    bool tray = false;
    xcb_window_t owner = 0;         // the window it is transient for
    xcb_window_t return_focus = 0;  // who had the input focus before it took it
    std::uint64_t shown = 0;        // when it was last mapped, in the order of maps
    bool take_when_mapped = false;  // mapped by another thread: the owner thread takes the
                                    // keyboard for it when the map arrives
};

struct Atoms {
    xcb_atom_t wm_protocols, wm_delete_window, wm_state, wm_change_state, net_wm_name,
        utf8_string, net_active_window, net_wm_pid, system_tray, system_tray_opcode, xembed_info,
        net_wm_state, net_wm_state_above;
};

struct Screen {
    std::mutex mutex;
    State state = State::kClosed;
    std::uint32_t tid = 0;
    std::uint32_t watch = 0;
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
    Atoms atoms{};
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* keys = nullptr;
    std::int32_t keyboard = -1;
    std::uint8_t xkb_first_event = 0;
    std::map<HWND, ScreenWindow> windows;
    std::map<xcb_window_t, HWND> by_xid;
    std::uint64_t maps = 0;
    bool told_refusal = false;
    HWND modal = 0;  // the window whose modal run holds the keyboard
    // Keys held down, for the whole process: a repeat may land in another of our windows
    // than its first press (a box closes on the press, the repeats reach the window below).
    std::set<xkb_keycode_t> keys_down;
    // The server sends a held key's repeats as presses alone; without that, each repeat comes
    // as a release and a press of the same key at the same time.
    bool detectable_repeat = false;
};

std::atomic<bool> g_open{false};
std::atomic<ScreenChoice> g_choice{ScreenChoice::kAuto};

Screen& S() {
    static auto* screen = new Screen;  // outlives every thread
    return *screen;
}

// Work that calls back into the window layer, run once the screen's lock is released.
using Deferred = std::vector<std::function<void()>>;

void RunDeferred(Deferred& work) {
    for (auto& f : work) f();
}

void Say(const std::string& text) {
    OutputDebugString(("screen: " + text + "\n").c_str());
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// Reads the keymap and keyboard state from the server again (after a mapping change).
bool LoadKeymap(Screen& s) {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(s.xkb, s.conn, s.keyboard,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    xkb_state* keys = xkb_x11_state_new_from_device(keymap, s.conn, s.keyboard);
    if (!keys) {
        xkb_keymap_unref(keymap);
        return false;
    }
    if (s.keys) xkb_state_unref(s.keys);
    if (s.keymap) xkb_keymap_unref(s.keymap);
    s.keymap = keymap;
    s.keys = keys;
    return true;
}

// The image format the engine draws in (32-bit 0xAARRGGBB, little-endian) must be the
// server's, so that an image goes out as it is and a screenshot equals the picture.
bool SameImageFormat(Screen& s, std::string* why) {
    const xcb_setup_t* setup = xcb_get_setup(s.conn);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || s.screen->root_depth != 24) {
        *why = "the display is not 24-bit little-endian";
        return false;
    }
    bool bpp32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == 24) bpp32 = f.data->bits_per_pixel == 32;
    }
    bool rgb = false;
    for (auto d = xcb_screen_allowed_depths_iterator(s.screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == s.screen->root_visual) {
                rgb = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                      v.data->red_mask == 0xFF0000u && v.data->green_mask == 0xFF00u &&
                      v.data->blue_mask == 0xFFu;
            }
        }
    }
    if (!bpp32 || !rgb) *why = "the display's visual is not 32-bit RGB";
    return bpp32 && rgb;
}

void OnReadable(int, std::uint32_t);

// Opens the display for the calling thread; the lock is held.
bool OpenLocked(Screen& s) {
    // The choice holds for windows shown from now on, also once the display is open.
    const char* display = std::getenv("DISPLAY");
    const char* env = std::getenv("KDRM_SCREEN");
    if (g_choice.load() == ScreenChoice::kNone || (env && std::strcmp(env, "none") == 0)) {
        return false;
    }
    if (s.state == State::kOpen) return s.tid == GetCurrentThreadId();
    if (s.state != State::kClosed || !display || !*display) return false;
    std::string why;
    int number = 0;
    // Missing X libraries leave windows headless, as a display that cannot be opened does.
    if (xlib::Load(&why)) {
        s.conn = xcb_connect(display, &number);
        if (xcb_connection_has_error(s.conn)) why = "cannot open display " + std::string(display);
    }
    if (why.empty()) {
        auto it = xcb_setup_roots_iterator(xcb_get_setup(s.conn));
        for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
        s.screen = it.rem ? it.data : nullptr;
        if (!s.screen) why = "display " + std::string(display) + " has no such screen";
    }
    if (why.empty()) SameImageFormat(s, &why);
    if (why.empty()) {
        std::uint16_t major = 0, minor = 0;
        s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!s.xkb || !xkb_x11_setup_xkb_extension(s.conn, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                   XKB_X11_MIN_MINOR_XKB_VERSION,
                                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major,
                                                   &minor, &s.xkb_first_event, nullptr)) {
            why = "the display has no keyboard extension";
        } else {
            s.keyboard = xkb_x11_get_core_keyboard_device_id(s.conn);
            if (s.keyboard < 0 || !LoadKeymap(s)) why = "cannot read the display's keymap";
        }
    }
    if (why.empty()) {
        const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        const std::uint16_t map_parts =
            XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
            XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
            XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
            XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events(s.conn, static_cast<xcb_xkb_device_spec_t>(s.keyboard), events, 0,
                              events, map_parts, map_parts, nullptr);
        const std::uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
            s.conn,
            xcb_xkb_per_client_flags(s.conn, static_cast<xcb_xkb_device_spec_t>(s.keyboard),
                                     detectable, detectable, 0, 0, 0),
            nullptr);
        s.detectable_repeat = flags && (flags->value & detectable) != 0;
        std::free(flags);
        s.atoms.wm_protocols = Intern(s.conn, "WM_PROTOCOLS");
        s.atoms.wm_delete_window = Intern(s.conn, "WM_DELETE_WINDOW");
        s.atoms.wm_state = Intern(s.conn, "WM_STATE");
        s.atoms.wm_change_state = Intern(s.conn, "WM_CHANGE_STATE");
        s.atoms.net_wm_name = Intern(s.conn, "_NET_WM_NAME");
        s.atoms.utf8_string = Intern(s.conn, "UTF8_STRING");
        s.atoms.net_active_window = Intern(s.conn, "_NET_ACTIVE_WINDOW");
        s.atoms.net_wm_pid = Intern(s.conn, "_NET_WM_PID");
        const std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(number);
        s.atoms.system_tray = Intern(s.conn, tray.c_str());
        s.atoms.system_tray_opcode = Intern(s.conn, "_NET_SYSTEM_TRAY_OPCODE");
        s.atoms.xembed_info = Intern(s.conn, "_XEMBED_INFO");
        s.atoms.net_wm_state = Intern(s.conn, "_NET_WM_STATE");
        s.atoms.net_wm_state_above = Intern(s.conn, "_NET_WM_STATE_ABOVE");
        s.watch = WatchDescriptor(xcb_get_file_descriptor(s.conn), kDescriptorReadable, &OnReadable);
        if (s.watch == 0) why = "the message loop cannot watch the display";
    }
    if (!why.empty()) {
        Say(why + "; windows stay headless");
        if (s.keys) xkb_state_unref(s.keys);
        if (s.keymap) xkb_keymap_unref(s.keymap);
        if (s.xkb) xkb_context_unref(s.xkb);
        s.keys = nullptr;
        s.keymap = nullptr;
        s.xkb = nullptr;
        if (s.conn) xcb_disconnect(s.conn);
        s.conn = nullptr;
        s.state = State::kFailed;
        return false;
    }
    s.tid = GetCurrentThreadId();
    s.state = State::kOpen;
    g_open.store(true);
    Say("showing windows on display " + std::string(display));
    return true;
}

void SetTitleProperties(Screen& s, xcb_window_t xid, const std::u16string& title) {
    const std::string utf8 = Utf16ToUtf8(title, ConvertMode::kSubstitute).value_or("?");
    const auto n = static_cast<std::uint32_t>(utf8.size());
    xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, xid, s.atoms.net_wm_name,
                        s.atoms.utf8_string, 8, n, utf8.data());
    // Old window managers read WM_NAME, which carries Latin-1: the UTF-8 bytes are the
    // closest that every one of them shows something for.
    xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        n, utf8.data());
}

// A fixed size at the engine's place: the window manager neither resizes nor places it.
void SetSizeHints(Screen& s, xcb_window_t xid, const RECT& r) {
    const std::uint32_t w = static_cast<std::uint32_t>(std::max(1, r.right - r.left));
    const std::uint32_t h = static_cast<std::uint32_t>(std::max(1, r.bottom - r.top));
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 4 | 16 | 32;  // USPosition, PPosition, PMinSize, PMaxSize
    hints[1] = static_cast<std::uint32_t>(r.left);
    hints[2] = static_cast<std::uint32_t>(r.top);
    hints[3] = w;
    hints[4] = h;
    hints[5] = hints[7] = w;
    hints[6] = hints[8] = h;
    xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

void Configure(Screen& s, const ScreenWindow& sw) {
    const std::uint32_t values[4] = {
        static_cast<std::uint32_t>(sw.rect.left), static_cast<std::uint32_t>(sw.rect.top),
        static_cast<std::uint32_t>(std::max(1, sw.rect.right - sw.rect.left)),
        static_cast<std::uint32_t>(std::max(1, sw.rect.bottom - sw.rect.top))};
    xcb_configure_window(s.conn, sw.xid,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
}

// Asks the system tray to take the icon's window (XEMBED), or, with none running, keeps it
// above the others in the bottom right corner; the lock is held.
void DockInTray(Screen& s, ScreenWindow& sw, Deferred* later) {
    const std::uint32_t info[2] = {0, 1};  // XEMBED version 0, mapped
    xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, sw.xid, s.atoms.xembed_info,
                        s.atoms.xembed_info, 32, 2, info);
    xcb_window_t tray = XCB_NONE;
    if (auto* r = xcb_get_selection_owner_reply(
            s.conn, xcb_get_selection_owner(s.conn, s.atoms.system_tray), nullptr)) {
        tray = r->owner;
        std::free(r);
    }
    if (tray != XCB_NONE) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = tray;
        ev.type = s.atoms.system_tray_opcode;
        ev.data.data32[0] = XCB_CURRENT_TIME;
        ev.data.data32[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
        ev.data.data32[2] = sw.xid;
        xcb_send_event(s.conn, 0, tray, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&ev));
        Say("the tray icon docks in the system tray");
        return;
    }
    xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, sw.xid, s.atoms.net_wm_state,
                        XCB_ATOM_ATOM, 32, 1, &s.atoms.net_wm_state_above);
    const int w = sw.rect.right - sw.rect.left, h = sw.rect.bottom - sw.rect.top;
    const int x = s.screen->width_in_pixels - w - 8, y = s.screen->height_in_pixels - h - 8;
    const HWND hwnd = sw.hwnd;
    later->push_back([hwnd, x, y] {
        SetWindowPos(hwnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    });
}

// Whether a window manager runs: one client selects SubstructureRedirect on the root. Without
// one nobody gives our windows the keyboard, which then follows the pointer (PointerRoot).
// Asked on the owner thread only (its replies must not leave events unseen in xcb's queue);
// elsewhere the answer is yes, which keeps to asking a window manager.
bool WindowManagerRuns(Screen& s) {
    if (s.tid != GetCurrentThreadId()) return true;
    auto* r = xcb_get_window_attributes_reply(
        s.conn, xcb_get_window_attributes(s.conn, s.screen->root), nullptr);
    const bool runs = r && (r->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    std::free(r);
    return runs;
}

xcb_window_t InputFocus(Screen& s) {
    auto* r = xcb_get_input_focus_reply(s.conn, xcb_get_input_focus(s.conn), nullptr);
    const xcb_window_t focus = r ? r->focus : static_cast<xcb_window_t>(XCB_NONE);
    std::free(r);
    return focus;
}

ScreenWindow* FindXid(Screen& s, xcb_window_t xid);
void SendToRoot(Screen& s, xcb_window_t xid, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1);

// Gives the keyboard to a mapped window of ours, with no window manager to do it.
void TakeInputFocus(Screen& s, ScreenWindow& sw, xcb_timestamp_t time) {
    const xcb_window_t before = InputFocus(s);
    if (before == sw.xid) return;
    sw.return_focus = before;
    xcb_set_input_focus(s.conn, XCB_INPUT_FOCUS_POINTER_ROOT, sw.xid, time);
}

// A window that stands for the program: neither a menu, nor the tray icon, nor a dialog of
// another window.
bool IsMainWindow(const ScreenWindow& sw) {
    return !sw.popup && !sw.tray && sw.owner == 0;
}

// Who gets the keyboard when `gone`, which has it, goes away: the window it took it from, else
// its owner, else the main window shown last, while shown; the pointer (PointerRoot) else.
xcb_window_t HeirOfKeyboard(Screen& s, const ScreenWindow& gone) {
    for (xcb_window_t candidate : {gone.return_focus, gone.owner}) {
        ScreenWindow* o = candidate ? FindXid(s, candidate) : nullptr;
        if (o && o->mapped && o != &gone) return o->xid;
    }
    const ScreenWindow* last = nullptr;
    for (const auto& [hwnd, sw] : s.windows) {
        if (&sw != &gone && sw.mapped && IsMainWindow(sw) && (!last || sw.shown > last->shown)) {
            last = &sw;
        }
    }
    return last ? last->xid : static_cast<xcb_window_t>(XCB_INPUT_FOCUS_POINTER_ROOT);
}

// A window of ours that had the keyboard goes away (hidden or destroyed): another of ours
// that is shown gets it (HeirOfKeyboard), else the keyboard follows the pointer again.
void ReturnInputFocus(Screen& s, ScreenWindow& sw) {
    if (InputFocus(s) != sw.xid) return;
    xcb_set_input_focus(s.conn, XCB_INPUT_FOCUS_POINTER_ROOT, HeirOfKeyboard(s, sw),
                        XCB_CURRENT_TIME);
}

// A main window shown while none of ours has the keyboard takes it (the first at start):
// without a window manager the keyboard would follow the pointer. Owner thread only.
void TakeInputFocusIfFree(Screen& s, ScreenWindow& sw) {
    ScreenWindow* holder = FindXid(s, InputFocus(s));
    if (holder && holder->mapped) return;
    if (WindowManagerRuns(s)) {
        SendToRoot(s, sw.xid, s.atoms.net_active_window, 2, XCB_CURRENT_TIME);
    } else {
        TakeInputFocus(s, sw, XCB_CURRENT_TIME);
    }
}

// The window that keeps the keyboard when `clicked` is clicked: the shown window of the modal
// run, when that is another one (the clicked one is disabled behind it); null: none.
ScreenWindow* KeyboardHolder(Screen& s, const ScreenWindow& clicked) {
    auto it = s.windows.find(s.modal);
    if (it != s.windows.end() && it->second.mapped && it->second.xid != clicked.xid) {
        return &it->second;
    }
    return nullptr;
}

void SendToRoot(Screen& s, xcb_window_t xid, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xid;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    xcb_send_event(s.conn, 0, s.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

struct WindowState {
    bool exists = false;
    bool visible = false;
    bool iconic = false;
    RECT rect;
    std::u16string title;
};

// The platform's state of a window, read with no screen lock held.
WindowState ReadState(HWND hwnd) {
    WindowState st;
    st.exists = GetWindowRect(hwnd, &st.rect);
    if (!st.exists) return st;
    st.visible = IsWindowVisible(hwnd);
    st.iconic = IsIconic(hwnd);
    st.title = GetWindowText(hwnd);
    return st;
}

// Makes the X window show the platform's state; the lock is held.
void Apply(Screen& s, ScreenWindow& sw, const WindowState& st, bool activate) {
    const bool moved = st.rect.left != sw.rect.left || st.rect.top != sw.rect.top;
    const bool resized = st.rect.right - st.rect.left != sw.rect.right - sw.rect.left ||
                         st.rect.bottom - st.rect.top != sw.rect.bottom - sw.rect.top;
    if (moved || resized) {
        sw.rect = st.rect;
        SetSizeHints(s, sw.xid, sw.rect);
        Configure(s, sw);
    }
    if (st.title != sw.title) {
        sw.title = st.title;
        SetTitleProperties(s, sw.xid, sw.title);
    }
    const bool show = st.visible && !st.iconic;
    if (st.visible && st.iconic && !sw.iconic) {
        // ICCCM: a window manager iconifies a window asked so; without one it stays.
        SendToRoot(s, sw.xid, s.atoms.wm_change_state, 3, 0);
    }
    sw.iconic = st.iconic;
    if (show && !sw.mapped) {
        xcb_map_window(s.conn, sw.xid);
        sw.mapped = true;
        sw.shown = ++s.maps;
        if (IsMainWindow(sw) && !activate) {
            // Another thread must not wait for replies (events read meanwhile would sit
            // unseen in xcb's queue): the owner thread takes the keyboard when the map
            // arrives.
            if (s.tid == GetCurrentThreadId()) {
                TakeInputFocusIfFree(s, sw);
            } else {
                sw.take_when_mapped = true;
            }
        }
        if (sw.popup) {
            // A menu takes the pointer and keyboard while it shows; unmapping it lets go.
            const std::uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS |
                                         XCB_EVENT_MASK_BUTTON_RELEASE |
                                         XCB_EVENT_MASK_POINTER_MOTION;
            xcb_discard_reply(s.conn, xcb_grab_pointer(s.conn, 0, sw.xid, events,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                       XCB_NONE, XCB_NONE, XCB_CURRENT_TIME)
                                          .sequence);
            xcb_discard_reply(s.conn, xcb_grab_keyboard(s.conn, 0, sw.xid, XCB_CURRENT_TIME,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)
                                          .sequence);
        }
    } else if (!st.visible && sw.mapped) {
        if (!sw.popup && !WindowManagerRuns(s)) ReturnInputFocus(s, sw);
        xcb_unmap_window(s.conn, sw.xid);
        // ICCCM: withdrawing also tells the window manager with a synthetic unmap.
        xcb_unmap_notify_event_t ev{};
        ev.response_type = XCB_UNMAP_NOTIFY;
        ev.event = s.screen->root;
        ev.window = sw.xid;
        xcb_send_event(s.conn, 0, s.screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        sw.mapped = false;
    }
    if (activate && show) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(s.conn, sw.xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        if (WindowManagerRuns(s)) {
            SendToRoot(s, sw.xid, s.atoms.net_active_window, 2, XCB_CURRENT_TIME);
        } else if (!sw.popup) {
            TakeInputFocus(s, sw, XCB_CURRENT_TIME);
        }
    }
}

ScreenWindow* Find(Screen& s, HWND hwnd) {
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : &it->second;
}

HWND HwndOf(Screen& s, xcb_window_t xid) {
    auto it = s.by_xid.find(xid);
    return it == s.by_xid.end() ? 0 : it->second;
}

ScreenWindow* FindXid(Screen& s, xcb_window_t xid) {
    const HWND hwnd = HwndOf(s, xid);
    return hwnd ? Find(s, hwnd) : nullptr;
}

LPARAM PointParam(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                               static_cast<std::uint32_t>(x & 0xFFFF));
}

std::uint32_t VirtualKey(xkb_keysym_t sym, std::uint32_t utf32) {
    if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return 'A' + (sym - XKB_KEY_a);
    if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z) return 'A' + (sym - XKB_KEY_A);
    if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return '0' + (sym - XKB_KEY_0);
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F12) return VK_F1 + (sym - XKB_KEY_F1);
    switch (sym) {
        case XKB_KEY_BackSpace: return VK_BACK;
        case XKB_KEY_Tab:
        case XKB_KEY_ISO_Left_Tab: return VK_TAB;
        case XKB_KEY_Return:
        case XKB_KEY_KP_Enter: return VK_RETURN;
        case XKB_KEY_Shift_L:
        case XKB_KEY_Shift_R: return VK_SHIFT;
        case XKB_KEY_Control_L:
        case XKB_KEY_Control_R: return VK_CONTROL;
        case XKB_KEY_Alt_L:
        case XKB_KEY_Alt_R: return VK_MENU;
        case XKB_KEY_Caps_Lock: return VK_CAPITAL;
        case XKB_KEY_Escape: return VK_ESCAPE;
        case XKB_KEY_space: return VK_SPACE;
        case XKB_KEY_End:
        case XKB_KEY_KP_End: return VK_END;
        case XKB_KEY_Home:
        case XKB_KEY_KP_Home: return VK_HOME;
        case XKB_KEY_Left:
        case XKB_KEY_KP_Left: return VK_LEFT;
        case XKB_KEY_Up:
        case XKB_KEY_KP_Up: return VK_UP;
        case XKB_KEY_Right:
        case XKB_KEY_KP_Right: return VK_RIGHT;
        case XKB_KEY_Down:
        case XKB_KEY_KP_Down: return VK_DOWN;
        case XKB_KEY_Delete:
        case XKB_KEY_KP_Delete: return VK_DELETE;
        default: return utf32 != 0 ? VK_PACKET : 0;
    }
}

union XkbEvent {
    struct {
        std::uint8_t response_type;
        std::uint8_t xkbType;
        std::uint16_t sequence;
        xcb_timestamp_t time;
        std::uint8_t deviceID;
    } any;
    xcb_xkb_state_notify_event_t state_notify;
};

// True for an event another client sent with XSendEvent (the server marks it).
bool Synthetic(const xcb_generic_event_t* ev) { return (ev->response_type & 0x80) != 0; }

// Handles one event; the lock is held. Sets *round_trip when it waited for a reply (events
// read meanwhile sit in xcb's queue, where the descriptor no longer shows them).
void Handle(Screen& s, xcb_generic_event_t* ev, Deferred* later, bool* round_trip) {
    const std::uint8_t type = ev->response_type & 0x7F;
    if (type == 0) return;  // an error of a request nobody waits for (focus on an unmapped window)
    if (type == s.xkb_first_event && s.xkb_first_event != 0) {
        const auto* x = reinterpret_cast<const XkbEvent*>(ev);
        if (x->any.deviceID != s.keyboard) return;
        if (x->any.xkbType == XCB_XKB_STATE_NOTIFY) {
            const auto& st = x->state_notify;
            xkb_state_update_mask(s.keys, st.baseMods, st.latchedMods, st.lockedMods,
                                  static_cast<xkb_layout_index_t>(st.baseGroup),
                                  static_cast<xkb_layout_index_t>(st.latchedGroup),
                                  static_cast<xkb_layout_index_t>(st.lockedGroup));
        } else {
            // A new keyboard or a changed mapping (xdotool binds a spare key for each
            // character it cannot type otherwise).
            LoadKeymap(s);
            *round_trip = true;
        }
        return;
    }
    switch (type) {
        case XCB_EXPOSE: {
            const auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
            const HWND hwnd = HwndOf(s, e->window);
            ScreenWindow* sw = hwnd ? Find(s, hwnd) : nullptr;
            if (sw && e->count == 0 && !sw->paint_pending) {
                sw->paint_pending = true;
                PostMessage(hwnd, WM_PAINT, 0, 0);
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            const HWND hwnd = HwndOf(s, e->window);
            ScreenWindow* sw = hwnd ? Find(s, hwnd) : nullptr;
            if (!sw) break;
            int x = e->x, y = e->y;
            if ((ev->response_type & 0x80) == 0) {
                // A real event is in the parent's terms: a window manager's frame, maybe.
                auto cookie =
                    xcb_translate_coordinates(s.conn, e->window, s.screen->root, 0, 0);
                xcb_translate_coordinates_reply_t* r =
                    xcb_translate_coordinates_reply(s.conn, cookie, nullptr);
                *round_trip = true;
                if (!r) break;
                x = r->dst_x;
                y = r->dst_y;
                std::free(r);
            }
            if (x != sw->rect.left || y != sw->rect.top) {
                const int w = sw->rect.right - sw->rect.left, h = sw->rect.bottom - sw->rect.top;
                sw->rect = RECT{x, y, x + w, y + h};
                later->push_back([hwnd, x, y] {
                    SetWindowPos(hwnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                });
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
            const HWND hwnd = HwndOf(s, e->window);
            ScreenWindow* sw = hwnd ? Find(s, hwnd) : nullptr;
            if (!sw || e->atom != s.atoms.wm_state || e->state != XCB_PROPERTY_NEW_VALUE) break;
            auto cookie =
                xcb_get_property(s.conn, 0, e->window, s.atoms.wm_state, s.atoms.wm_state, 0, 2);
            xcb_get_property_reply_t* r = xcb_get_property_reply(s.conn, cookie, nullptr);
            *round_trip = true;
            if (!r) break;
            if (r->format == 32 && xcb_get_property_value_length(r) >= 4) {
                const auto state = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
                const bool iconic = state == 3;
                if (iconic != sw->iconic && (state == 1 || state == 3)) {
                    sw->iconic = iconic;
                    sw->mapped = !iconic;
                    later->push_back([hwnd, iconic] {
                        if (iconic) {
                            CloseWindow(hwnd);
                        } else {
                            OpenIcon(hwnd);
                        }
                    });
                }
            }
            std::free(r);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
            const HWND hwnd = HwndOf(s, e->window);
            if (hwnd && e->type == s.atoms.wm_protocols && e->format == 32 &&
                e->data.data32[0] == s.atoms.wm_delete_window) {
                PostMessage(hwnd, WM_CLOSE, 0, 0);
            }
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            // Leaving for a window inside (none of ours has any) is no leave; a grab's
            // crossing is not either.
            const auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
            if (e->detail == XCB_NOTIFY_DETAIL_INFERIOR || e->mode != XCB_NOTIFY_MODE_NORMAL) break;
            if (const HWND hwnd = HwndOf(s, e->event)) PostMessage(hwnd, WM_MOUSELEAVE, 0, 0);
            break;
        }
        case XCB_MOTION_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
            if (const HWND hwnd = HwndOf(s, e->event)) {
                SetCursorPos(e->root_x, e->root_y);
                PostMessage(hwnd, WM_MOUSEMOVE, 0, PointParam(e->event_x, e->event_y));
            }
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            const auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
            const HWND hwnd = HwndOf(s, e->event);
            // Another client's XSendEvent, not the player's hand: any program on the display
            // could click for them.
            if (!hwnd || Synthetic(ev)) break;
            SetCursorPos(e->root_x, e->root_y);
            const bool press = type == XCB_BUTTON_PRESS;
            const LPARAM at = PointParam(e->event_x, e->event_y);
            // A window the player clicks takes the keyboard, as a window manager would give it;
            // not one a modal run blocks: the run's window keeps it and comes to the front.
            // The tray icon's window never takes it.
            ScreenWindow* clicked = press ? Find(s, hwnd) : nullptr;
            if (clicked && clicked->mapped && !clicked->popup && !clicked->tray &&
                !WindowManagerRuns(s)) {
                ScreenWindow* holder = KeyboardHolder(s, *clicked);
                if (holder) {
                    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
                    xcb_configure_window(s.conn, holder->xid, XCB_CONFIG_WINDOW_STACK_MODE,
                                         &above);
                }
                TakeInputFocus(s, holder ? *holder : *clicked, e->time);
                *round_trip = true;
            }
            if (e->detail == 1) {
                PostMessage(hwnd, press ? WM_LBUTTONDOWN : WM_LBUTTONUP, press ? 1 : 0, at);
            } else if (e->detail == 3) {
                PostMessage(hwnd, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, press ? 2 : 0, at);
            } else if ((e->detail == 4 || e->detail == 5) && press) {
                const int delta = e->detail == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
                PostMessage(hwnd, WM_MOUSEWHEEL,
                            static_cast<WPARAM>(static_cast<std::uint16_t>(delta)) << 16,
                            PointParam(e->root_x, e->root_y));
            }
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
            const HWND hwnd = HwndOf(s, e->event);
            // Another client's XSendEvent: any program on the display could type into the
            // password edit. Real keyboards, and XTEST, come from the server itself.
            if (!hwnd || !s.keys || Synthetic(ev)) break;
            const xkb_keycode_t code = e->detail;
            const bool press = type == XCB_KEY_PRESS;
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(s.keys, code);
            std::uint32_t utf32 = press ? xkb_state_key_get_utf32(s.keys, code) : 0;
            const std::uint32_t vk = VirtualKey(sym, utf32);
            // Shift+Tab is ISO_Left_Tab, which has no character: Windows still gives it '\t',
            // and the focus moves backward on that character.
            if (press && vk == VK_TAB && utf32 == 0) utf32 = '\t';
            // A press of a key already down is a repeat (Windows' "previous key state").
            const bool repeat = press ? !s.keys_down.insert(code).second : false;
            if (!press) s.keys_down.erase(code);
            if (vk == 0) break;
            // lParam as Windows has it (repeat 1, the scan code, the previous state and the
            // transition bits), and the character of the moment above bit 32 for
            // TranslateMessage.
            std::uint64_t param = 1u | ((code & 0xFFu) << 16);
            if (repeat) param |= kKeyWasDown;
            if (!press) param |= 0xC0000000u;
            param |= static_cast<std::uint64_t>(utf32 & 0x1FFFFFu) << 32;
            PostMessage(hwnd, press ? WM_KEYDOWN : WM_KEYUP, vk, static_cast<LPARAM>(param));
            break;
        }
        case XCB_KEYMAP_NOTIFY: {
            // The keys held when one of our windows took the keyboard (or the pointer entered
            // it), as the server saw them then: presses and releases given while another
            // client had the keyboard never reached us. A key held since then repeats
            // rather than acts as a fresh press. The map leaves out keycodes 0-7, which no key
            // has.
            if (Synthetic(ev)) break;
            const auto* e = reinterpret_cast<xcb_keymap_notify_event_t*>(ev);
            s.keys_down.clear();
            for (xkb_keycode_t code = 8; code < 256; ++code) {
                if ((e->keys[code / 8 - 1] >> (code % 8)) & 1) s.keys_down.insert(code);
            }
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
            ScreenWindow* sw = e->event == e->window ? FindXid(s, e->window) : nullptr;
            if (!sw || !sw->take_when_mapped) break;
            sw->take_when_mapped = false;
            if (sw->mapped) {
                TakeInputFocusIfFree(s, *sw);
                *round_trip = true;
            }
            break;
        }
        case XCB_FOCUS_OUT: {
            // A window of ours that had the keyboard was hidden by another thread, which
            // cannot ask who has the keyboard: the server gave it to the pointer.
            const auto* e = reinterpret_cast<xcb_focus_out_event_t*>(ev);
            ScreenWindow* sw = FindXid(s, e->event);
            if (!sw || sw->mapped || sw->popup || e->detail == XCB_NOTIFY_DETAIL_POINTER ||
                e->detail == XCB_NOTIFY_DETAIL_INFERIOR || e->mode == XCB_NOTIFY_MODE_GRAB ||
                e->mode == XCB_NOTIFY_MODE_UNGRAB || WindowManagerRuns(s)) {
                break;
            }
            const xcb_window_t now = InputFocus(s);
            *round_trip = true;
            if (now == XCB_INPUT_FOCUS_POINTER_ROOT || now == XCB_NONE) {
                const xcb_window_t heir = HeirOfKeyboard(s, *sw);
                if (heir != XCB_INPUT_FOCUS_POINTER_ROOT) {
                    xcb_set_input_focus(s.conn, XCB_INPUT_FOCUS_POINTER_ROOT, heir,
                                        XCB_CURRENT_TIME);
                }
            }
            break;
        }
        case XCB_MAPPING_NOTIFY:
            LoadKeymap(s);
            *round_trip = true;
            break;
        default:
            break;
    }
}

// A release and a press of the same key at the same time into the same window: the server's
// auto-repeat, not the player's hand.
bool IsRepeatPair(const xcb_generic_event_t* release, const xcb_generic_event_t* next) {
    if ((next->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    const auto* up = reinterpret_cast<const xcb_key_release_event_t*>(release);
    const auto* down = reinterpret_cast<const xcb_key_press_event_t*>(next);
    return up->detail == down->detail && up->time == down->time && up->event == down->event;
}

// Ends the screen after the connection broke; the lock is held, on the owner thread.
void LoseLocked(Screen& s) {
    Say("the connection to the display was lost; ending the message loop");
    UnwatchDescriptor(s.watch);
    s.watch = 0;
    xcb_disconnect(s.conn);
    s.conn = nullptr;
    s.windows.clear();
    s.by_xid.clear();
    s.state = State::kLost;
    g_open.store(false);
    PostQuitMessage(1);
}

// Takes every event xcb holds or can read now; the lock is held, on the owner thread.
void DrainLocked(Screen& s, Deferred* later) {
    if (s.state != State::kOpen || s.tid != GetCurrentThreadId()) return;
    bool round_trip = true;
    while (round_trip) {
        round_trip = false;
        // Without detectable auto-repeat a held key's repeat is a release and a press of the
        // same key at the same time: the release is held back until the next event shows
        // which it is, and dropped when it is a repeat's, so the press counts as a repeat.
        xcb_generic_event_t* release = nullptr;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(s.conn)) {
            if (release) {
                const bool pair = IsRepeatPair(release, ev);
                if (!pair) Handle(s, release, later, &round_trip);
                std::free(release);
                release = nullptr;
            }
            if (!s.detectable_repeat && (ev->response_type & 0x7F) == XCB_KEY_RELEASE) {
                release = ev;
                continue;
            }
            Handle(s, ev, later, &round_trip);
            std::free(ev);
        }
        if (release) {
            Handle(s, release, later, &round_trip);
            std::free(release);
        }
    }
    xcb_flush(s.conn);
    if (xcb_connection_has_error(s.conn)) LoseLocked(s);
}

void OnReadable(int, std::uint32_t) {
    Screen& s = S();
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        DrainLocked(s, &later);
    }
    RunDeferred(later);
}

// After requests of the owner thread: xcb may have read events while writing them.
void FlushLocked(Screen& s, Deferred* later) {
    if (s.state != State::kOpen) return;
    if (s.tid == GetCurrentThreadId()) {
        DrainLocked(s, later);
    } else {
        xcb_flush(s.conn);
    }
}

}  // namespace

namespace detail {

void ScreenSync(HWND hwnd, bool activate) {
    if (!g_open.load()) return;
    Screen& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!Find(s, hwnd)) return;
    }
    const WindowState st = ReadState(hwnd);
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ScreenWindow* sw = s.state == State::kOpen ? Find(s, hwnd) : nullptr;
        if (!sw || !st.exists) return;
        Apply(s, *sw, st, activate);
        FlushLocked(s, &later);
    }
    RunDeferred(later);
}

void ScreenForget(HWND hwnd) {
    if (!g_open.load()) return;
    Screen& s = S();
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ScreenWindow* sw = s.state == State::kOpen ? Find(s, hwnd) : nullptr;
        if (!sw) return;
        // Destroyed while it has the keyboard, it would leave it to the pointer (PointerRoot).
        if (sw->mapped && !sw->popup && !WindowManagerRuns(s)) ReturnInputFocus(s, *sw);
        xcb_destroy_window(s.conn, sw->xid);
        s.by_xid.erase(sw->xid);
        s.windows.erase(hwnd);
        FlushLocked(s, &later);
    }
    RunDeferred(later);
}

bool ScreenTranslate(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN) return false;
    const auto utf32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(msg->lParam) >> 32);
    if (utf32 == 0 || utf32 > 0x10FFFF || (utf32 >= 0xD800 && utf32 <= 0xDFFF)) return false;
    // The character carries its key's flags, the repeat mark among them.
    const LPARAM flags = static_cast<LPARAM>(static_cast<std::uint64_t>(msg->lParam) & 0xFFFFFFFFu);
    if (utf32 >= 0x10000) {
        const std::uint32_t v = utf32 - 0x10000;
        PostMessage(msg->hwnd, WM_CHAR, 0xD800 + (v >> 10), flags);
        PostMessage(msg->hwnd, WM_CHAR, 0xDC00 + (v & 0x3FF), flags);
    } else {
        PostMessage(msg->hwnd, WM_CHAR, utf32, flags);
    }
    return true;
}

}  // namespace detail

void SetScreenChoice(ScreenChoice choice) {
    g_choice.store(choice);
}

bool ScreenAvailable() {
    Screen& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return OpenLocked(s);
}

bool ScreenLost() {
    Screen& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.state == State::kLost;
}

bool ShowOnScreen(HWND hwnd, HWND owner, ScreenWindowKind kind) {
    std::uint32_t pid = 0;
    if (GetWindowThreadProcessId(hwnd, &pid) != GetCurrentThreadId() ||
        pid != GetCurrentProcessId() || GetParent(hwnd) != 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Screen& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!OpenLocked(s)) {
            if (s.state == State::kOpen && !s.told_refusal) {
                s.told_refusal = true;
                Say("windows of another thread than the display's stay headless");
            }
            return false;
        }
        if (Find(s, hwnd)) return true;
    }
    const WindowState st = ReadState(hwnd);
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.state != State::kOpen) return false;
        ScreenWindow sw;
        sw.hwnd = hwnd;
        sw.xid = xcb_generate_id(s.conn);
        sw.rect = st.rect;
        sw.title = st.title;
        sw.popup = kind == ScreenWindowKind::kPopUp;
        sw.tray = kind == ScreenWindowKind::kTray;
        const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
        const std::uint32_t values[3] = {
            s.screen->white_pixel, sw.popup ? 1u : 0u,
            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW |
                XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                XCB_EVENT_MASK_KEYMAP_STATE | XCB_EVENT_MASK_FOCUS_CHANGE |
                XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(s.conn, XCB_COPY_FROM_PARENT, sw.xid, s.screen->root,
                          static_cast<std::int16_t>(st.rect.left),
                          static_cast<std::int16_t>(st.rect.top),
                          static_cast<std::uint16_t>(std::clamp(st.rect.right - st.rect.left, 1, 32767)),
                          static_cast<std::uint16_t>(std::clamp(st.rect.bottom - st.rect.top, 1, 32767)),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s.screen->root_visual, mask, values);
        SetTitleProperties(s, sw.xid, sw.title);
        SetSizeHints(s, sw.xid, sw.rect);
        xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, sw.xid, s.atoms.wm_protocols,
                            XCB_ATOM_ATOM, 32, 1, &s.atoms.wm_delete_window);
        static const char kClass[] = "kdrm\0Kdrm";
        xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, sw.xid, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, sizeof(kClass), kClass);
        const std::uint32_t pid_value = GetCurrentProcessId();
        xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, sw.xid, s.atoms.net_wm_pid,
                            XCB_ATOM_CARDINAL, 32, 1, &pid_value);
        if (kind == ScreenWindowKind::kTray) {
            DockInTray(s, sw, &later);
        }
        if (ScreenWindow* o = owner ? Find(s, owner) : nullptr) {
            xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, sw.xid, XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WINDOW, 32, 1, &o->xid);
            sw.owner = o->xid;
        }
        s.by_xid[sw.xid] = hwnd;
        ScreenWindow& placed = s.windows[hwnd] = sw;
        Apply(s, placed, st, false);
        FlushLocked(s, &later);
    }
    RunDeferred(later);
    return true;
}

void SetScreenModalWindow(HWND hwnd) {
    Screen& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.modal = hwnd;
}

bool IsOnScreen(HWND hwnd) {
    if (!g_open.load()) return false;
    Screen& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return Find(s, hwnd) != nullptr;
}

bool PutScreenImage(HWND hwnd, const std::uint32_t* pixels, int width, int height, int stride) {
    if (!g_open.load() || !pixels || width <= 0 || height <= 0 || stride < width * 4) return false;
    Screen& s = S();
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ScreenWindow* sw = s.state == State::kOpen ? Find(s, hwnd) : nullptr;
        if (!sw) return false;
        sw->paint_pending = false;
        // A graphics context per image keeps no state between images; bands of rows keep
        // each request below the server's limit.
        const xcb_gcontext_t gc = xcb_generate_id(s.conn);
        xcb_create_gc(s.conn, gc, sw->xid, 0, nullptr);
        const std::size_t limit = std::max<std::size_t>(
            static_cast<std::size_t>(xcb_get_maximum_request_length(s.conn)) * 4, 65536);
        const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
        const int band = static_cast<int>(std::max<std::size_t>(1, (limit - 1024) / row_bytes));
        std::vector<std::uint8_t> rows;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
        for (int y = 0; y < height; y += band) {
            const int n = std::min(band, height - y);
            const std::uint8_t* data = bytes + static_cast<std::size_t>(y) * stride;
            if (static_cast<std::size_t>(stride) != row_bytes) {
                rows.resize(row_bytes * n);
                for (int i = 0; i < n; ++i) {
                    std::memcpy(&rows[row_bytes * i], data + static_cast<std::size_t>(i) * stride,
                                row_bytes);
                }
                data = rows.data();
            }
            xcb_put_image(s.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, sw->xid, gc,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(n), 0,
                          static_cast<std::int16_t>(y), 0, 24,
                          static_cast<std::uint32_t>(row_bytes * n), data);
        }
        xcb_free_gc(s.conn, gc);
        FlushLocked(s, &later);
    }
    RunDeferred(later);
    return true;
}

std::uint32_t ScreenWindowId(HWND hwnd) {
    if (!g_open.load()) return 0;
    Screen& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    ScreenWindow* sw = Find(s, hwnd);
    return sw ? sw->xid : 0;
}

bool ScreenCapsLock() {
    if (!g_open.load()) return false;
    Screen& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.keys &&
           xkb_state_led_name_is_active(s.keys, XKB_LED_NAME_CAPS) > 0;
}

namespace {
std::atomic<int> g_capsLockState{-1};
}  // namespace

bool CapsLockOn() {
    const int fixed = g_capsLockState.load();
    return fixed >= 0 ? fixed != 0 : ScreenCapsLock();
}

void SetCapsLockState(int state) {
    g_capsLockState.store(state < 0 ? -1 : (state != 0 ? 1 : 0));
}

}  // namespace plat

// The window table, window classes and the window calls.
#include "plat/window.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "loop_internal.h"
#include "plat/icon.h"
#include "plat/ids.h"
#include "plat/text.h"
#include "plat/window_geometry.h"
#include "plat/xwindow.h"

namespace plat {

namespace detail {

namespace {

// The name keeps the case it was registered with; the table's key is its lower-cased form.
struct ClassRecord {
    std::u16string name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
};

// One mutex guards the maps, the counters and the mutable fields of the records, such as title,
// style, parent and icons. windows holds both local windows and proxies of remote ones, but
// proxies are never put in order. remote_by_endpoint finds the proxy of an endpoint name.
struct WindowTable {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::vector<HWND> order;  // this process's windows, oldest first
    std::map<std::string, HWND> remote_by_endpoint;
    HWND next = 0x00010000;
    std::map<std::u16string, ClassRecord> classes;  // by lower-cased name
    // Atoms of registered classes count up from here, because 0xC000 belongs to the built-in
    // static class.
    ATOM next_atom = 0xC001;
};

WindowTable& Table() {
    // Built once, with the static class already registered on DefWindowProc.
    static WindowTable* table = [] {
        auto* t = new WindowTable;  // outlives every thread
        t->classes[u"static"] = ClassRecord{u"static", &DefWindowProc, nullptr, 0xC000};
        return t;
    }();
    return *table;
}

// A handle value not in use: even numbers from 0x10000 upwards, round the 32-bit range.
HWND AllocateHandle(WindowTable& t) {
    // The caller holds the table mutex. At 0xFFFF0000 the counter goes back to 0x10000, and
    // handles still in the table are skipped.
    for (;;) {
        HWND h = t.next;
        t.next = t.next >= 0xFFFF0000u ? 0x00010000u : t.next + 2;
        if (t.windows.count(h) == 0) return h;
    }
}

// The caller holds the table mutex. Setting destroyed makes LookupWindow refuse a record that
// others still hold through shared_ptr.
void EraseRecord(WindowTable& t, HWND hwnd) {
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return;
    it->second->destroyed = true;
    if (it->second->remote) t.remote_by_endpoint.erase(it->second->endpoint);
    t.windows.erase(it);
    t.order.erase(std::remove(t.order.begin(), t.order.end(), hwnd), t.order.end());
}

// The record of a window of this process owned by the calling thread, or null with the last
// error set.
std::shared_ptr<WindowRecord> OwnWindow(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->remote || w->tid != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

// Unlike OwnWindow, this accepts remote proxies and windows of other threads.
std::shared_ptr<WindowRecord> AnyWindow(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Sets the title of a window; on its owner thread a top-level window listens under the new
// name from then on.
void SetTitle(const std::shared_ptr<WindowRecord>& w, std::u16string_view text) {
    {
        // The title is written under the table mutex, because every reader takes that mutex.
        std::lock_guard<std::mutex> lock(Table().mutex);
        w->title.assign(text);
    }
    // Only the owner thread restarts listening; on any other thread the listener keeps its old
    // name.
    if (w->listener && w->tid == GetCurrentThreadId()) {
        if (auto queue = w->queue.lock()) {
            StopListening(*w, *queue);
            StartListening(*w, *queue);
        }
    }
    ScreenSync(w->hwnd);
}

int CopyText(const std::u16string& text, char16_t* buffer, int count) {
    if (!buffer || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Copies at most count - 1 characters and always terminates: "Hello" with count 3 gives "He"
    // and returns 2.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(count - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = u'\0';
    return static_cast<int>(n);
}

// Finds or creates the proxy record of a remote endpoint. A given class name or title overwrites
// the proxy's own, so the proxy reports the strings it was last searched by.
HWND ProxyFor(const xwindow::Endpoint& ep, const char16_t* class_name, const char16_t* title) {
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.remote_by_endpoint.find(ep.name);
    std::shared_ptr<WindowRecord> w;
    if (it != t.remote_by_endpoint.end()) {
        w = t.windows[it->second];
    } else {
        w = std::make_shared<WindowRecord>();
        w->hwnd = AllocateHandle(t);
        w->remote = true;
        w->endpoint = ep.name;
        w->remote_pid = ep.pid;
        w->remote_tid = ep.tid;
        w->remote_hwnd = ep.hwnd;
        t.windows[w->hwnd] = w;
        t.remote_by_endpoint[ep.name] = w->hwnd;
    }
    if (class_name) w->class_name = class_name;
    if (title) w->title = title;
    return w->hwnd;
}

}  // namespace

std::mutex& WindowTableMutex() {
    return Table().mutex;
}

std::shared_ptr<WindowRecord> LookupWindow(HWND hwnd) {
    // Handle 0 is never a window.
    if (hwnd == 0) return nullptr;
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    // Destroyed records stay invisible even while some caller still holds them.
    if (it == t.windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

// Walks this process's windows breadth-first. out grows while it is walked by index, so
// grandchildren are reached too. The start handle is always the first entry, whether or not it
// exists, and message-only windows are left out.
std::vector<HWND> WindowAndDescendants(HWND hwnd) {
    std::vector<HWND> out{hwnd};
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (HWND h : t.order) {
            auto& w = t.windows[h];
            if (w->parent == out[i] && !w->message_only) out.push_back(h);
        }
    }
    return out;
}

LRESULT CallLocalWindow(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam,
                        bool from_send, bool* delivered) {
    if (delivered) *delivered = false;
    // The procedure is read under the mutex but called after the mutex is released, so it may call
    // back into the table functions. Only the owner thread of a live local window gets a call, and
    // delivered tells the caller whether one happened.
    WNDPROC proc = nullptr;
    {
        WindowTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it != t.windows.end() && !it->second->destroyed && !it->second->remote &&
            it->second->tid == GetCurrentThreadId()) {
            proc = it->second->proc;
        }
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (delivered) *delivered = true;
    DispatchScope scope(from_send);
    return proc(hwnd, message, wparam, lparam);
}

// Records are collected under the mutex, but StopListening runs outside it. No WM_DESTROY is sent
// and timers are not killed.
void ForgetThreadWindows(std::uint32_t tid) {
    std::vector<std::shared_ptr<WindowRecord>> mine;
    {
        WindowTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto& [h, w] : t.windows) {
            if (!w->remote && w->tid == tid) mine.push_back(w);
        }
    }
    for (auto& w : mine) {
        if (w->listener) {
            if (auto queue = w->queue.lock()) StopListening(*w, *queue);
        }
        WindowTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        EraseRecord(t, w->hwnd);
    }
}

}  // namespace detail

using detail::AnyWindow;
using detail::OwnWindow;
using detail::Table;
using detail::WindowRecord;
using detail::WindowTable;

ATOM RegisterClass(const WNDCLASS* wc) {
    // Class names are case-insensitive, so registering "Main" after "MAIN" fails with
    // ERROR_CLASS_ALREADY_EXISTS.
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || !*wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::u16string key = ToLower(wc->lpszClassName);
    if (t.classes.count(key) != 0) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ATOM atom = t.next_atom++;
    t.classes[key] = detail::ClassRecord{wc->lpszClassName, wc->lpfnWndProc, wc->hInstance, atom};
    return atom;
}

bool UnregisterClass(const char16_t* class_name, HINSTANCE) {
    if (!class_name) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::u16string key = ToLower(class_name);
    auto it = t.classes.find(key);
    if (it == t.classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    // The built-in static class is always in use. Any other class is in use while a local window
    // carries its name, in any case. The instance argument is ignored.
    bool in_use = key == u"static";
    for (auto& [h, w] : t.windows) {
        if (!w->remote && EqualsI(w->class_name, class_name)) in_use = true;
    }
    if (in_use) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    t.classes.erase(it);
    return true;
}

HWND CreateWindowEx(std::uint32_t ex_style, const char16_t* class_name, const char16_t* title,
                    std::uint32_t style, int x, int y, int width, int height, HWND parent,
                    HMENU menu, HINSTANCE instance, void* param) {
    // A window belongs to the calling thread's queue, so a thread without a queue cannot create
    // windows.
    auto queue = detail::CurrentQueue();
    if (!queue) return 0;
    auto w = std::make_shared<WindowRecord>();
    {
        WindowTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto cls = class_name ? t.classes.find(ToLower(class_name)) : t.classes.end();
        if (cls == t.classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return 0;
        }
        // A parent must be a live local window. HWND_MESSAGE makes a message-only window whose
        // parent is 0.
        if (parent != 0 && parent != HWND_MESSAGE) {
            auto p = t.windows.find(parent);
            if (p == t.windows.end() || p->second->destroyed || p->second->remote) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
        }
        w->hwnd = detail::AllocateHandle(t);
        w->tid = GetCurrentThreadId();
        w->queue = queue;
        w->class_name = cls->second.name;
        w->title = title ? title : u"";
        w->proc = cls->second.proc;
        w->style = style;
        w->ex_style = ex_style;
        w->message_only = parent == HWND_MESSAGE;
        w->parent = parent == HWND_MESSAGE ? 0 : parent;
        w->id = reinterpret_cast<LONG_PTR>(menu);
        w->instance = instance;
        // The record is in the table before any message is sent, so the procedure can look up its
        // own handle during creation.
        t.windows[w->hwnd] = w;
        t.order.push_back(w->hwnd);
    }
    HWND hwnd = w->hwnd;
    // Only top-level windows that are not message-only listen. If that fails, the record is
    // removed without any message.
    if (w->parent == 0 && !w->message_only && !detail::StartListening(*w, *queue)) {
        PreserveLastError keep;
        std::lock_guard<std::mutex> lock(Table().mutex);
        detail::EraseRecord(Table(), hwnd);
        return 0;
    }
    // Aggregate order follows CREATESTRUCT, where height and width come before y and x.
    CREATESTRUCT cs{param, instance, menu,  w->parent, height,     width,
                    y,     x,        style, title,     class_name, ex_style};
    // A WM_NCCREATE result of 0 undoes creation without WM_DESTROY. A WM_CREATE result of -1 goes
    // through DestroyWindow, which sends WM_DESTROY and WM_NCDESTROY.
    if (detail::CallLocalWindow(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs), false) == 0) {
        if (w->listener) detail::StopListening(*w, *queue);
        std::lock_guard<std::mutex> lock(Table().mutex);
        detail::EraseRecord(Table(), hwnd);
        SetLastError(ERROR_CANNOT_MAKE);
        return 0;
    }
    if (detail::CallLocalWindow(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), false) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_CANNOT_MAKE);
        return 0;
    }
    return hwnd;
}

bool DestroyWindow(HWND hwnd) {
    // Only the owner thread can destroy a window.
    auto w = OwnWindow(hwnd);
    if (!w) return false;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        if (w->destroying) return true;  // destroyed from its own WM_DESTROY
        w->destroying = true;
    }
    // Children are collected after WM_DESTROY, so children created during it are handled too.
    detail::CallLocalWindow(hwnd, WM_DESTROY, 0, 0, false);
    std::vector<std::shared_ptr<WindowRecord>> children;
    {
        WindowTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (HWND h : t.order) {
            auto& c = t.windows[h];
            if (c->parent == hwnd) children.push_back(c);
        }
    }
    // Same-thread children are destroyed recursively, each with its own messages, before the
    // parent's WM_NCDESTROY.
    for (auto& c : children) {
        if (c->tid == GetCurrentThreadId()) {
            DestroyWindow(c->hwnd);
        } else {
            std::lock_guard<std::mutex> lock(Table().mutex);
            c->parent = 0;  // a child of another thread outlives its parent as a top-level window
        }
    }
    // The record is erased last, after its screen state, timers and listener are released.
    detail::CallLocalWindow(hwnd, WM_NCDESTROY, 0, 0, false);
    detail::ScreenForget(hwnd);
    detail::KillWindowTimers(*w);
    if (w->listener) {
        if (auto queue = w->queue.lock()) detail::StopListening(*w, *queue);
    }
    std::lock_guard<std::mutex> lock(Table().mutex);
    detail::EraseRecord(Table(), hwnd);
    return true;
}

LRESULT DefWindowProc(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCREATE:
            // Returning 1 lets CreateWindowEx go on.
            return 1;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT: {
            auto w = AnyWindow(hwnd);
            // The text of a proxy cannot be set here.
            if (!w || w->remote) return 0;
            const auto* text = reinterpret_cast<const char16_t*>(lparam);
            detail::SetTitle(w, text ? std::u16string_view(text) : std::u16string_view());
            return 1;
        }
        case WM_GETTEXT: {
            auto w = AnyWindow(hwnd);
            if (!w) return 0;
            std::u16string title;
            {
                std::lock_guard<std::mutex> lock(Table().mutex);
                title = w->title;
            }
            // wparam is the buffer size in characters. A size of 0 returns 0 before CopyText could
            // set an error, and sizes above INT32_MAX are capped.
            if (wparam == 0) return 0;
            return detail::CopyText(title, reinterpret_cast<char16_t*>(lparam),
                                    static_cast<int>(std::min<WPARAM>(wparam, INT32_MAX)));
        }
        case WM_SETICON:
        case WM_GETICON: {
            auto w = AnyWindow(hwnd);
            if (!w || w->remote) return 0;
            std::lock_guard<std::mutex> lock(Table().mutex);
            // Any wparam other than ICON_BIG reads the small slot. Only ICON_BIG and ICON_SMALL
            // can set a slot, and setting returns the previous value.
            LPARAM* slot = wparam == ICON_BIG ? &w->icon_big : &w->icon_small;
            if (message == WM_GETICON) return *slot;
            if (wparam != ICON_BIG && wparam != ICON_SMALL) return 0;
            const LPARAM previous = *slot;
            *slot = lparam;
            return previous;
        }
        default:
            return 0;
    }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, std::uint32_t message, WPARAM wparam,
                       LPARAM lparam) {
    // A null procedure yields 0 without a call.
    if (!proc) return 0;
    return proc(hwnd, message, wparam, lparam);
}

bool IsWindow(HWND hwnd) {
    auto w = detail::LookupWindow(hwnd);
    if (!w) return false;
    if (!w->remote) return true;
    // A proxy counts as alive only while RemoteAlive confirms its endpoint. A dead proxy is
    // erased, so later lookups of the handle fail.
    if (detail::RemoteAlive(*w)) return true;
    std::lock_guard<std::mutex> lock(Table().mutex);
    detail::EraseRecord(Table(), hwnd);
    return false;
}

// Works on local windows only; the index selects one field, read under the table mutex.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    auto w = AnyWindow(hwnd);
    if (!w) return 0;
    if (w->remote) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Table().mutex);
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->ex_style);
        case GWLP_USERDATA:
            return w->user_data;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

// Returns the old value, so 0 stands both for an old value of 0 and for an error. Style values are
// truncated to 32 bits, and a null window procedure is refused.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    auto w = AnyWindow(hwnd);
    if (!w) return 0;
    if (w->remote) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Table().mutex);
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_WNDPROC:
            if (value == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_ID:
            old = w->id;
            w->id = value;
            return old;
        case GWL_STYLE:
            old = static_cast<LONG_PTR>(w->style);
            w->style = static_cast<std::uint32_t>(value);
            return old;
        case GWL_EXSTYLE:
            old = static_cast<LONG_PTR>(w->ex_style);
            w->ex_style = static_cast<std::uint32_t>(value);
            return old;
        case GWLP_USERDATA:
            old = w->user_data;
            w->user_data = value;
            return old;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

std::u16string GetWindowText(HWND hwnd) {
    auto w = AnyWindow(hwnd);
    if (!w) return std::u16string();
    // The title is copied out under the mutex, because SetTitle may change it.
    std::lock_guard<std::mutex> lock(Table().mutex);
    return w->title;
}

int GetWindowText(HWND hwnd, char16_t* buffer, int count) {
    // An invalid handle returns 0 here without touching the buffer.
    if (!AnyWindow(hwnd)) return 0;
    return detail::CopyText(GetWindowText(hwnd), buffer, count);
}

int GetWindowTextLength(HWND hwnd) {
    // An invalid handle gives length 0.
    return static_cast<int>(GetWindowText(hwnd).size());
}

bool SetWindowText(HWND hwnd, const char16_t* text) {
    auto w = AnyWindow(hwnd);
    if (!w) return false;
    if (w->remote) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Goes through SendMessage so the window procedure sees WM_SETTEXT; null text becomes the
    // empty string. Success means the procedure returned nonzero.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != 0;
}

// The name comes back as the class was registered: a window created with "main" from class "Main"
// returns "Main".
int GetClassName(HWND hwnd, char16_t* buffer, int count) {
    auto w = AnyWindow(hwnd);
    if (!w) return 0;
    std::u16string name;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        name = w->class_name;
    }
    return detail::CopyText(name, buffer, count);
}

HWND GetParent(HWND hwnd) {
    auto w = AnyWindow(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(Table().mutex);
    return w->parent;
}

std::uint32_t GetWindowThreadProcessId(HWND hwnd, std::uint32_t* process_id) {
    auto w = AnyWindow(hwnd);
    if (!w) return 0;
    // Proxies answer with the ids recorded from their endpoint.
    if (w->remote) {
        if (process_id) *process_id = w->remote_pid;
        return w->remote_tid;
    }
    if (process_id) *process_id = GetCurrentProcessId();
    return w->tid;
}

// Every command except SW_HIDE sets WS_VISIBLE, the minimising ones included. The result is
// whether the window was visible before.
bool ShowWindow(HWND hwnd, int command) {
    auto w = AnyWindow(hwnd);
    if (!w) return false;
    if (w->remote) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        was = (w->style & WS_VISIBLE) != 0;
        if (command == SW_HIDE) {
            w->style &= ~WS_VISIBLE;
        } else {
            w->style |= WS_VISIBLE;
        }
    }
    // The commands that minimise or restore as they show (window_geometry.h keeps the state).
    if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE ||
        command == SW_FORCEMINIMIZE) {
        CloseWindow(hwnd);
    } else if (command == SW_RESTORE || command == SW_SHOWNORMAL) {
        OpenIcon(hwnd);
    }
    detail::ScreenSync(hwnd);
    return was;
}

bool IsWindowVisible(HWND hwnd) {
    auto w = detail::LookupWindow(hwnd);
    // Proxies always count as hidden.
    if (!w || w->remote) return false;
    std::lock_guard<std::mutex> lock(Table().mutex);
    return (w->style & WS_VISIBLE) != 0;
}

HWND FindWindow(const char16_t* class_name, const char16_t* title) {
    return FindWindowEx(0, 0, class_name, title);
}

// Local windows come first, newest first. When the search is among top-level windows, matching
// endpoints of other processes follow as proxies. Names compare case-insensitively locally but by
// hash remotely. after continues the search past that handle in this combined list.
HWND FindWindowEx(HWND parent, HWND after, const char16_t* class_name, const char16_t* title) {
    std::vector<HWND> candidates;
    {
        WindowTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = t.order.rbegin(); it != t.order.rend(); ++it) {
            const auto& w = t.windows[*it];
            // parent 0 selects top-level windows that are not message-only, HWND_MESSAGE selects
            // the message-only ones, and any other handle selects that parent's direct children.
            bool placed = parent == 0              ? (w->parent == 0 && !w->message_only)
                          : parent == HWND_MESSAGE ? w->message_only
                                                   : w->parent == parent;
            if (!placed) continue;
            if (class_name && !EqualsI(w->class_name, class_name)) continue;
            if (title && !EqualsI(w->title, title)) continue;
            candidates.push_back(*it);
        }
    }
    if (parent == 0) {
        // The 0 hash of an absent filter is never compared, because matches checks the pointer
        // first.
        std::uint32_t class_hash = class_name ? xwindow::ClassHash(class_name) : 0;
        std::uint64_t title_hash = title ? xwindow::TitleHash(title) : 0;
        const std::uint32_t self = GetCurrentProcessId();
        auto matches = [&](const xwindow::Endpoint& ep) {
            // Windows of this process are excluded here, since the local walk already found them.
            return ep.pid != self && (!class_name || ep.class_hash == class_hash) &&
                   (!title || ep.title_hash == title_hash);
        };
        for (const auto& ep : xwindow::ListEndpoints(matches)) {
            candidates.push_back(detail::ProxyFor(ep, class_name, title));
        }
    }
    std::size_t start = 0;
    if (after != 0) {
        auto pos = std::find(candidates.begin(), candidates.end(), after);
        // With candidates {A, B, C}, after B starts at C; an after handle that is not in the list
        // gives no match.
        start = pos == candidates.end() ? candidates.size() : (pos - candidates.begin()) + 1;
    }
    if (start < candidates.size()) return candidates[start];
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

// Enumerates only local top-level windows, newest first, from a snapshot. The callback runs
// without the mutex, so it may create or destroy windows, and windows destroyed meanwhile are
// skipped.
bool EnumWindows(WNDENUMPROC callback, LPARAM lparam) {
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<HWND> top;
    {
        WindowTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = t.order.rbegin(); it != t.order.rend(); ++it) {
            const auto& w = t.windows[*it];
            if (w->parent == 0 && !w->message_only) top.push_back(*it);
        }
    }
    for (HWND h : top) {
        if (!detail::LookupWindow(h)) continue;
        // A false result from the callback stops the walk and makes the result false.
        if (!callback(h, lparam)) return false;
    }
    return true;
}

namespace xwindow {

std::string LocalEndpointName(HWND hwnd) {
    auto w = detail::LookupWindow(hwnd);
    // Returns an empty name for invalid handles and proxies.
    if (!w || w->remote) return std::string();
    std::lock_guard<std::mutex> lock(Table().mutex);
    return w->endpoint;
}

}  // namespace xwindow

}  // namespace plat

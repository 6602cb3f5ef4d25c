// Geometry, z-order, parent, placement and foreground of this process's windows. The state
// lives beside the window table, keyed by handle and tied to the window record it was made
// for, so that a handle reused by a new window never inherits an old rectangle.
#include "plat/window_geometry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "loop_internal.h"
#include "plat/ids.h"

namespace plat {

namespace {

// Per-window state. The weak record ties an entry to the window it was made for; an entry whose
// record no longer locks to the current window under that handle counts as absent.
struct Geometry {
    std::weak_ptr<detail::WindowRecord> record;
    RECT rect;
    bool minimized = false;
    // HWND_BOTTOM placements give negative values, so those windows sort below windows never
    // ordered.
    std::int64_t order = 0;  // higher is nearer the top of its band; 0 never ordered
};

// One mutex guards every field. next_order starts at 1 so the first HWND_TOP beats never-ordered
// windows (0). next_bottom is decremented before use, so the first HWND_BOTTOM gets -1.
struct GeometryTable {
    std::mutex mutex;
    std::map<HWND, Geometry> windows;
    std::int64_t next_order = 1;
    std::int64_t next_bottom = 0;  // counts down for HWND_BOTTOM
    // The handle is kept beside a weak record so GetForegroundWindow can reject a handle that now
    // names another window.
    HWND foreground = 0;
    std::weak_ptr<detail::WindowRecord> foreground_record;
};

GeometryTable& Geometries() {
    static auto* table = new GeometryTable;  // outlives every thread
    return *table;
}

// A local window's record, or null with the last error set.
std::shared_ptr<detail::WindowRecord> LocalWindow(HWND hwnd) {
    auto w = detail::LookupWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Windows of other processes (remote) have no geometry here.
    if (w->remote) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

// The entry of a window, made (empty) on first use; the table's mutex must be held.
Geometry& EntryFor(GeometryTable& t, const std::shared_ptr<detail::WindowRecord>& w) {
    auto it = t.windows.find(w->hwnd);
    // A hit needs the same record. A handle reused by a new window fails the comparison and gets a
    // fresh entry.
    if (it != t.windows.end() && it->second.record.lock() == w) return it->second;
    // Drop entries of windows that are gone while we are here.
    for (auto e = t.windows.begin(); e != t.windows.end();) {
        e = e->second.record.expired() ? t.windows.erase(e) : std::next(e);
    }
    Geometry g;
    g.record = w;
    // Assignment replaces any stale entry stored under the same handle.
    return t.windows[w->hwnd] = g;
}

// Takes the window table's mutex. Callers here release the geometry mutex first, so the two locks
// are never held together.
HWND ParentOf(const std::shared_ptr<detail::WindowRecord>& w) {
    std::lock_guard<std::mutex> lock(detail::WindowTableMutex());
    return w->parent;
}

void SetStyleBits(const std::shared_ptr<detail::WindowRecord>& w, std::uint32_t set,
                  std::uint32_t clear, bool ex = false) {
    std::lock_guard<std::mutex> lock(detail::WindowTableMutex());
    std::uint32_t& style = ex ? w->ex_style : w->style;
    // Clear is applied before set, so a bit named in both ends up set.
    style = (style & ~clear) | set;
}

}  // namespace

// Stored rectangles are relative to the parent. The result adds each ancestor's left/top. Example:
// a child at {10,10,50,30} under a root at {100,200,…} gives {110,210,150,230}.
bool GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto w = LocalWindow(hwnd);
    if (!w) return false;
    RECT out;
    bool first = true;
    // Walk up, adding each parent's origin.
    for (int depth = 0; w && depth < 64; ++depth) {
        RECT r;
        {
            GeometryTable& t = Geometries();
            std::lock_guard<std::mutex> lock(t.mutex);
            r = EntryFor(t, w).rect;
        }
        if (first) {
            out = r;
            first = false;
        } else {
            out.left += r.left;
            out.right += r.left;
            out.top += r.top;
            out.bottom += r.top;
        }
        HWND parent = ParentOf(w);
        w = parent ? detail::LookupWindow(parent) : nullptr;
    }
    *rect = out;
    return true;
}

bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, std::uint32_t flags) {
    auto w = LocalWindow(hwnd);
    if (!w) return false;
    if ((flags & SWP_NOZORDER) == 0) {
        // Topmost style is changed before the geometry lock is taken.
        if (insert_after == HWND_TOPMOST) SetStyleBits(w, WS_EX_TOPMOST, 0, true);
        if (insert_after == HWND_NOTOPMOST) SetStyleBits(w, 0, WS_EX_TOPMOST, true);
    }
    {
        GeometryTable& t = Geometries();
        std::lock_guard<std::mutex> lock(t.mutex);
        Geometry& g = EntryFor(t, w);
        // Moving keeps the current width and height.
        if ((flags & SWP_NOMOVE) == 0) {
            const int width = g.rect.right - g.rect.left;
            const int height = g.rect.bottom - g.rect.top;
            g.rect = RECT{x, y, x + width, y + height};
        }
        // Sizing keeps left/top. It runs after the move, so with both flags clear the rect becomes
        // {x, y, x+cx, y+cy}. Negative sizes clamp to 0.
        if ((flags & SWP_NOSIZE) == 0) {
            g.rect.right = g.rect.left + std::max(cx, 0);
            g.rect.bottom = g.rect.top + std::max(cy, 0);
        }
        if ((flags & SWP_NOZORDER) == 0) {
            if (insert_after == HWND_BOTTOM) {
                g.order = --t.next_bottom;
            } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST ||
                       insert_after == HWND_NOTOPMOST) {
                g.order = t.next_order++;
            } else if (auto other = detail::LookupWindow(insert_after); other && !other->remote) {
                // Right below `other`: shift everything above it up by one.
                const std::int64_t below = EntryFor(t, other).order;
                for (auto& [h, e] : t.windows) {
                    // Example: other has 5 and a third window has 6. They become 6 and 7, and this
                    // window takes 5, just under other. If other was never ordered (0), every
                    // never-ordered window is raised too.
                    if (e.order >= below && h != hwnd) ++e.order;
                }
                g.order = below;
                // Keeps the next HWND_TOP above other's new order (below+1).
                t.next_order = std::max(t.next_order, below + 2);
            }
        }
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    // With both flags, the hide request is issued last.
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    detail::ScreenSync(hwnd);
    return true;
}

// Topmost windows come first, then descending order. The stable sort keeps enumeration order among
// ties. Example: topmost A (0), B (3), C (-1) gives A, B, C.
std::vector<HWND> GetZOrder() {
    struct Item {
        HWND hwnd;
        bool topmost;
        std::int64_t order;
        std::size_t age;
    };
    std::vector<Item> items;
    std::size_t age = 0;
    EnumWindows(
        [](HWND h, LPARAM p) {
            // The vector arrives through the LPARAM.
            reinterpret_cast<std::vector<Item>*>(p)->push_back(Item{h, false, 0, 0});
            return true;
        },
        reinterpret_cast<LPARAM>(&items));
    for (auto& item : items) {
        item.age = age++;
        auto w = detail::LookupWindow(item.hwnd);
        if (!w) continue;
        {
            std::lock_guard<std::mutex> lock(detail::WindowTableMutex());
            item.topmost = (w->ex_style & WS_EX_TOPMOST) != 0;
        }
        GeometryTable& t = Geometries();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(item.hwnd);
        // A missing or stale entry leaves order 0.
        if (it != t.windows.end() && it->second.record.lock() == w) item.order = it->second.order;
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.topmost != b.topmost) return a.topmost;
        return a.order > b.order;
    });
    std::vector<HWND> out;
    for (auto& item : items) out.push_back(item.hwnd);
    return out;
}

HWND SetParent(HWND hwnd, HWND new_parent) {
    auto w = LocalWindow(hwnd);
    if (!w) return 0;
    if (new_parent != 0) {
        auto p = LocalWindow(new_parent);
        if (!p) {
            // This overwrites the error LocalWindow set, so a remote parent also reports an
            // invalid handle.
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Walks up from the new parent. Finding hwnd there, as when parenting a window to its own
        // grandchild, would make a cycle.
        for (auto a = p; a; a = a->parent ? detail::LookupWindow(a->parent) : nullptr) {
            if (a->hwnd == hwnd) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
        }
    }
    HWND old = 0;
    bool was_top = false;
    {
        std::lock_guard<std::mutex> lock(detail::WindowTableMutex());
        old = w->parent;
        // Captured before the change. Message-only windows never count as top-level.
        was_top = w->parent == 0 && !w->message_only;
        w->parent = new_parent;
        if (new_parent) {
            // Parenting clears WS_POPUP; unparenting clears only WS_CHILD.
            w->style = (w->style | WS_CHILD) & ~WS_POPUP;
        } else {
            w->style &= ~WS_CHILD;
        }
    }
    // Only the owner thread serves the window's socket.
    if (w->tid == GetCurrentThreadId() && !w->message_only) {
        if (auto queue = w->queue.lock()) {
            // Only top-level windows listen: becoming a child stops listening, becoming top-level
            // starts it. Nothing happens if the queue is gone.
            if (was_top && new_parent != 0 && w->listener) detail::StopListening(*w, *queue);
            if (!was_top && new_parent == 0 && !w->listener) detail::StartListening(*w, *queue);
        }
    }
    // A success returning 0 (no old parent) leaves last error 0, while every failure path sets a
    // nonzero error.
    SetLastError(0);
    return old;
}

bool GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    if (!placement) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto w = LocalWindow(hwnd);
    if (!w) return false;
    GeometryTable& t = Geometries();
    std::lock_guard<std::mutex> lock(t.mutex);
    Geometry& g = EntryFor(t, w);
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = 0;
    // Hidden outranks minimized.
    placement->showCmd = !IsWindowVisible(hwnd) ? SW_HIDE
                         : g.minimized          ? SW_SHOWMINIMIZED
                                                : SW_SHOWNORMAL;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    // This is the parent-relative rect, not offset by ancestors as in GetWindowRect.
    placement->rcNormalPosition = g.rect;
    return true;
}

namespace {
// Only the flag changes; the rectangle is kept. CloseWindow sets it and OpenIcon clears it.
bool SetMinimized(HWND hwnd, bool minimized) {
    auto w = LocalWindow(hwnd);
    if (!w) return false;
    {
        GeometryTable& t = Geometries();
        std::lock_guard<std::mutex> lock(t.mutex);
        EntryFor(t, w).minimized = minimized;
    }
    detail::ScreenSync(hwnd);
    return true;
}
}  // namespace

bool CloseWindow(HWND hwnd) {
    return SetMinimized(hwnd, true);
}

bool OpenIcon(HWND hwnd) {
    return SetMinimized(hwnd, false);
}

bool IsIconic(HWND hwnd) {
    // Unlike LocalWindow, this sets no last error and creates no entry. Unknown, remote or stale
    // windows read as not minimized.
    auto w = detail::LookupWindow(hwnd);
    if (!w || w->remote) return false;
    GeometryTable& t = Geometries();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    return it != t.windows.end() && it->second.record.lock() == w && it->second.minimized;
}

bool SetForegroundWindow(HWND hwnd) {
    auto w = LocalWindow(hwnd);
    if (!w) return false;
    // Climbs to the root ancestor, at most 64 steps, stopping at a parent that no longer resolves.
    // The root is what gets stored.
    for (int depth = 0; depth < 64; ++depth) {
        HWND parent = ParentOf(w);
        if (parent == 0) break;
        auto p = detail::LookupWindow(parent);
        if (!p) break;
        w = p;
    }
    {
        GeometryTable& t = Geometries();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.foreground = w->hwnd;
        t.foreground_record = w;
    }
    detail::ScreenSync(w->hwnd, true);
    return true;
}

HWND GetForegroundWindow() {
    GeometryTable& t = Geometries();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto w = t.foreground_record.lock();
    // Returns 0 once the stored window is destroyed or released, or its record has a different
    // handle.
    if (!w || w->destroyed || w->hwnd != t.foreground) return 0;
    return t.foreground;
}

}  // namespace plat

// Pop-up menus in one process-wide table, picked by the process's menu hook; the cursor
// position.
#include "plat/menu.h"

#include <atomic>
#include <map>
#include <mutex>

#include "plat/error.h"
#include "plat/ids.h"

namespace plat {

namespace {

// All fields are guarded by mutex. Handles are the map keys. They start at 0x100 and step by 4,
// and next only grows, so a destroyed menu's handle is never handed out again.
struct MenuTable {
    std::mutex mutex;
    std::map<std::uintptr_t, std::vector<PopupMenuItem>> menus;
    std::uintptr_t next = 0x100;
    PopupMenuHook hook;
};

MenuTable& Menus() {
    // The table is allocated and never deleted, so menu calls still work while static objects are
    // being destroyed at exit.
    static auto* table = new MenuTable;
    return *table;
}

std::atomic<std::int32_t> g_cursorX{0}, g_cursorY{0};

std::uintptr_t Key(HMENU menu) { return reinterpret_cast<std::uintptr_t>(menu); }

// Any other flag bit makes AppendMenu fail with ERROR_INVALID_PARAMETER.
constexpr std::uint32_t kAllowedFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR;

}  // namespace

HMENU CreatePopupMenu() {
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.menus.emplace(value, std::vector<PopupMenuItem>{});
    return reinterpret_cast<HMENU>(value);
}

bool AppendMenu(HMENU menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text) {
    // A string item's id must fit in 16 bits because TrackPopupMenu sends it as the low word of
    // WM_COMMAND's wparam. For a separator, both the id and the text are ignored.
    if ((flags & ~kAllowedFlags) != 0 || ((flags & MF_SEPARATOR) == 0 && id > 0xFFFF)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.menus.find(Key(menu));
    if (it == t.menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    PopupMenuItem item;
    item.flags = flags;
    if ((flags & MF_SEPARATOR) == 0) {
        item.id = static_cast<std::uint32_t>(id);
        if (text != nullptr) item.text = text;
    }
    it->second.push_back(std::move(item));
    return true;
}

int GetMenuItemCount(HMENU menu) {
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.menus.find(Key(menu));
    if (it == t.menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(it->second.size());
}

std::uint32_t GetMenuItemID(HMENU menu, int position) {
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.menus.find(Key(menu));
    if (it == t.menus.end() || position < 0 ||
        static_cast<std::size_t>(position) >= it->second.size()) {
        // 0xFFFFFFFF is returned both for a missing menu or position and for a separator, and the
        // last error is left unchanged.
        return 0xFFFFFFFFu;
    }
    const PopupMenuItem& item = it->second[static_cast<std::size_t>(position)];
    return (item.flags & MF_SEPARATOR) ? 0xFFFFFFFFu : item.id;
}

bool DestroyMenu(HMENU menu) {
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.menus.erase(Key(menu)) == 0) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    return true;
}

PopupMenuHook SetPopupMenuHook(PopupMenuHook hook) {
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> lock(t.mutex);
    PopupMenuHook previous = std::move(t.hook);
    t.hook = std::move(hook);
    return previous;
}

int TrackPopupMenu(HMENU menu, std::uint32_t flags, int x, int y, int reserved, HWND owner,
                   const RECT*) {
    if (reserved != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::uint32_t owner_pid = 0;
    if (!IsWindow(owner) || GetWindowThreadProcessId(owner, &owner_pid) == 0 ||
        owner_pid != GetCurrentProcessId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    PopupMenuRequest request;
    PopupMenuHook hook;
    {
        MenuTable& t = Menus();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.menus.find(Key(menu));
        if (it == t.menus.end()) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return 0;
        }
        request.items = it->second;
        hook = t.hook;
    }
    request.menu = menu;
    request.flags = flags;
    request.x = x;
    request.y = y;
    request.owner = owner;
    // With no hook installed, nothing is picked.
    std::uint32_t picked = hook ? hook(request) : 0;
    // Only an enabled string item can be picked.
    bool pickable = false;
    for (const PopupMenuItem& item : request.items) {
        // The hook's answer counts only if it equals the id of a string item that is neither
        // grayed nor disabled; any other value becomes 0. For example, if the hook returns 7 but
        // the item with id 7 is MF_GRAYED, the result is 0 and no WM_COMMAND is posted.
        if ((item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0 && item.id == picked) {
            pickable = true;
        }
    }
    if (!pickable) picked = 0;
    // With TPM_RETURNCMD the picked id (or 0) is returned and nothing is posted. Otherwise the
    // result is 1 whether or not anything was picked.
    if (flags & TPM_RETURNCMD) return static_cast<int>(picked);
    if (picked != 0 && (flags & TPM_NONOTIFY) == 0) {
        PostMessage(owner, WM_COMMAND, picked & 0xFFFFu, 0);
    }
    return 1;
}

bool GetCursorPos(POINT* point) {
    if (point == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The position is only what SetCursorPos last stored, starting at (0, 0). It is process-wide
    // and is not read from any screen.
    point->x = g_cursorX.load();
    point->y = g_cursorY.load();
    return true;
}

bool SetCursorPos(int x, int y) {
    g_cursorX.store(x);
    g_cursorY.store(y);
    return true;
}

}  // namespace plat

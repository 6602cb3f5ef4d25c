// Input from the screen: the mouse and keyboard messages a root's window receives, hit-tested
// in drawing order and handed to the same input functions the test driver calls.
#include <algorithm>

#include "engine.h"
#include "plat/screen.h"
#include "text_draw.h"

namespace uilayout {

namespace {

bool Inside(const plat::RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

plat::RECT ClientRect(const Node* n) {
    const plat::POINT at = ClientOrigin(n);
    return plat::RECT{at.x, at.y, at.x + n->rect.right - n->rect.left,
                      at.y + n->rect.bottom - n->rect.top};
}

// The rows of a list sit `scroll` rows higher than their rectangles say.
int ScrollAbove(const Node* n) {
    int dy = 0;
    for (const Node* p = n->parent; p; p = p->parent) {
        if (p->kind == UIT_LIST) dy += p->scroll * 20;
    }
    return dy;
}

// The topmost visible control at x, y below `n` (drawing order: later children on top).
Node* Hit(Node* n, int x, int y) {
    if (!n->visible && n->parent) return nullptr;
    plat::RECT r = ClientRect(n);
    const int dy = ScrollAbove(n);
    r.top -= dy;
    r.bottom -= dy;
    if (!Inside(r, x, y)) return nullptr;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
        if (n->kind == UIT_COMBO_BOX && *it == n->list) continue;  // open ones are hit first
        if (Node* c = Hit(*it, x, y)) return c;
    }
    return n;
}

Node* HitOpenList(Node* n, int x, int y) {
    if (!n->visible) return nullptr;
    if (n->kind == UIT_COMBO_BOX && n->list && n->list->visible) {
        if (Node* c = Hit(n->list, x, y)) return c;
    }
    for (Node* c : n->children) {
        if (Node* hit = HitOpenList(c, x, y)) return hit;
    }
    return nullptr;
}

// Whether x (the root's client terms) is on a combo box's arrow, as the drawing places it.
bool OnArrow(const Node* combo, int x) {
    return x >= ClientRect(combo).right - 18;
}

// Closes every open combo box list but `keep`, noting their combo boxes; whether one closed.
bool CloseLists(Node* n, const Node* keep, std::vector<std::int32_t>* closed_ids) {
    bool closed = false;
    if (n->kind == UIT_COMBO_BOX && n->list && n->list != keep && n->list->visible) {
        n->list->visible = false;
        closed_ids->push_back(n->id);
        closed = true;
    }
    for (Node* c : n->children) closed |= CloseLists(c, keep, closed_ids);
    return closed;
}

// Containers and decorations take no click of their own.
bool Clickable(const Node* n) {
    switch (n->kind) {
        case UIT_DIALOG:
        case UIT_CONTAINER:
        case UIT_RADIO_GROUP:
        case UIT_LIST:
        case UIT_PROGRESS:
        case UIT_SECURITY_LEVEL:
            return false;
        default:
            return true;
    }
}

int LowWord(plat::LPARAM v) {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(v) & 0xFFFF);
}

int HighWord(plat::LPARAM v) {
    return static_cast<std::int16_t>((static_cast<std::uint32_t>(v) >> 16) & 0xFFFF);
}

}  // namespace

bool Below(const Node* n, const Node* scope) {
    for (; n; n = n->parent) {
        if (n == scope) return true;
    }
    return false;
}

bool TakesFocus(const Node* n) {
    switch (n->kind) {
        case UIT_EDIT:
        case UIT_TEXT_BOX:
        case UIT_COMBO_BOX:
        case UIT_NUMBER:
        case UIT_BUTTON:
        case UIT_CHECK_BOX:
        case UIT_RADIO:
        case UIT_LIST:
            return n->VisibleToRoot() && n->EnabledToRoot();
        default:
            return false;
    }
}

plat::POINT ClientOrigin(const Node* n) {
    plat::POINT at;
    for (const Node* p = n; p && p->parent; p = p->parent) {
        at.x += p->rect.left;
        at.y += p->rect.top;
    }
    return at;
}

void FitDropDown(Node* combo) {
    Node* l = combo->list;
    if (!l) return;
    const int w = combo->rect.right - combo->rect.left, h = combo->rect.bottom - combo->rect.top;
    const int rows = std::clamp(l->ItemCount(), 1, 5);
    l->rect = plat::RECT{0, h, w, h + rows * 20};
    l->scroll = std::clamp(l->scroll, 0, std::max(0, l->ItemCount() - 5));
}

bool CUIWindow::CloseOpenLists(bool restore) {
    if (!m_root) return false;
    std::vector<std::int32_t> open;
    std::vector<Node*> stack{m_root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->kind == UIT_COMBO_BOX && n->list && n->list->visible) open.push_back(n->id);
        for (Node* c : n->children) stack.push_back(c);
    }
    if (open.empty()) return false;
    CloseLists(m_root, nullptr, &m_closedLists);
    Dirty();
    for (std::int32_t id : open) {
        Node* combo = Find(id);
        if (!restore || !combo) continue;
        if (combo->selected != combo->open_selected) InputSelect(combo, combo->open_selected);
        if ((combo = Find(id)) && combo->text != combo->open_text) {
            combo->SetTextValue(combo->open_text);
        }
    }
    TellListsClosed();
    return true;
}

void CUIWindow::TellListsClosed() {
    std::vector<std::int32_t> closed;
    closed.swap(m_closedLists);
    for (std::int32_t id : closed) {
        if (Node* combo = Find(id)) FireSimple(combo, EI_COMBO_CLOSEUP);
    }
}

void CUIWindow::ListClosedByCode(Node* combo) {
    m_closedLists.push_back(combo->id);
    // Never inside the caller's call (it may go on with the combo box): after the input in
    // hand, or when the loop gets to it.
    if (m_root && m_root->hwnd) plat::PostMessage(m_root->hwnd, kListsClosedMessage, 0, 0);
}

void CUIWindow::OpenList(Node* combo) {
    if (!combo->list || combo->ItemCount() == 0) return;
    FitDropDown(combo);
    Node* l = combo->list;
    combo->open_selected = combo->selected;
    combo->open_text = combo->text;
    if (combo->selected >= 0) {
        if (combo->selected < l->scroll) l->scroll = combo->selected;
        if (combo->selected >= l->scroll + 5) l->scroll = combo->selected - 4;
    }
    l->visible = true;
    Dirty();
}

void CUIWindow::ClickArrow(Node* combo) {
    const std::int32_t id = combo->id;
    const bool was_open = combo->list && combo->list->visible;
    if (CloseLists(m_root, nullptr, &m_closedLists)) Dirty();
    InputClick(combo);
    Node* n = Find(id);
    if (n && !was_open && n->kind == UIT_COMBO_BOX) OpenList(n);
    TellListsClosed();
}

void CUIWindow::PlaceCaret(Node* n, int x) {
    const std::u16string shown =
        n->password ? std::u16string(n->text.size(), u'\u25CF') : n->text;
    const double local = x - ClientOrigin(n).x - 4;
    std::size_t at = shown.size();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Before the character when the point is left of its middle.
        if (TextWidth(shown.substr(0, i)) + TextWidth(shown.substr(i, 1)) / 2 > local) {
            at = i;
            break;
        }
    }
    const std::int32_t caret = at >= shown.size() ? -1 : static_cast<std::int32_t>(at);
    if (caret != n->caret) {
        n->caret = caret;
        n->Changed();
    }
}

Node* CUIWindow::InputScope() {
    auto& stack = Engine::Get().modal_stack();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (!it->ended) return it->window == this ? Find(it->dialog_id) : nullptr;
    }
    return m_root;
}

bool CUIWindow::IsPopup(Node* node) {
    if (!node || node->kind != UIT_DIALOG || !node->parent) return false;
    if (node->loaded_hidden) return true;
    for (const ModalRun& run : Engine::Get().modal_stack()) {
        if (run.window == this && run.dialog_id == node->id && !run.ended) return true;
    }
    return false;
}

namespace {

// The innermost shown, enabled pop-up below `n` (among siblings the one shown last), else n.
Node* InnermostPopup(CUIWindow* w, Node* n) {
    Node* best = nullptr;
    std::vector<Node*> stack(n->children.begin(), n->children.end());
    while (!stack.empty()) {
        Node* c = stack.back();
        stack.pop_back();
        if (!c->visible || !c->enabled) continue;
        if (w->IsPopup(c)) {
            if (!best || c->shown_seq > best->shown_seq) best = c;
            continue;  // its own pop-ups are looked for below it
        }
        stack.insert(stack.end(), c->children.begin(), c->children.end());
    }
    return best ? InnermostPopup(w, best) : n;
}

}  // namespace

Node* CUIWindow::KeyScope() {
    Node* scope = InputScope();
    return scope ? InnermostPopup(this, scope) : nullptr;
}

Node* CUIWindow::ScopeOf(Node* node) {
    Node* modal = InputScope();
    for (Node* n = node; n; n = n->parent) {
        if (n == modal || !n->parent || IsPopup(n)) return n;
    }
    return nullptr;
}

bool CUIWindow::ShiftDown() const {
    for (std::uint32_t vk : {0x10u, 0xA0u, 0xA1u}) {
        if (m_keysDown.count(vk)) return true;
    }
    return false;
}

bool CUIWindow::TakesInput(Node* node) {
    Node* scope = KeyScope();
    return node && scope && node->VisibleToRoot() && node->EnabledToRoot() && Below(node, scope);
}

Node* CUIWindow::KeyTarget() {
    Node* scope = KeyScope();
    if (!scope) return nullptr;
    Node* f = focus();
    return f && TakesInput(f) ? f : scope;
}

Node* CUIWindow::NextFocusable(Node* scope, Node* after, bool backward) {
    std::vector<Node*> order;
    std::vector<Node*> stack{scope};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (!n->visible && n != scope) continue;
        if (TakesFocus(n)) order.push_back(n);
        if (n->kind == UIT_COMBO_BOX || n->kind == UIT_LIST) continue;  // rows take no focus
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
    if (order.empty()) return nullptr;
    if (backward) std::reverse(order.begin(), order.end());
    auto at = std::find(order.begin(), order.end(), after);
    if (at == order.end() || ++at == order.end()) return order.front();
    return *at;
}

Node* CUIWindow::PressedAt(int x, int y) {
    if (!m_root) return nullptr;
    Node* hit = HitOpenList(m_root, x, y);
    // Beside an open list's rows is what lies under the list.
    if (hit && hit->kind == UIT_LIST) hit = nullptr;
    return hit ? hit : Hit(m_root, x, y);
}

bool CUIWindow::ScreenInput(std::uint32_t message, plat::WPARAM wparam, plat::LPARAM lparam) {
    if (!m_root) return false;
    Node* scope = InputScope();
    switch (message) {
        case plat::WM_MOUSELEAVE:
            // The pointer left the window: nothing is under it any more.
            if (Node* old = Find(m_hover)) {
                old->hover = false;
                Dirty();
            }
            m_hover = 0;
            break;
        case plat::WM_MOUSEMOVE: {
            Node* hit = HitOpenList(m_root, LowWord(lparam), HighWord(lparam));
            if (!hit) hit = Hit(m_root, LowWord(lparam), HighWord(lparam));
            const std::int32_t id = hit && scope && Below(hit, scope) ? hit->id : 0;
            if (id != m_hover) {
                if (Node* old = Find(m_hover)) old->hover = false;
                if (Node* now = Find(id)) now->hover = true;
                m_hover = id;
                Dirty();
            }
            break;
        }
        case plat::WM_LBUTTONDOWN:
        case plat::WM_LBUTTONUP: {
            const int x = LowWord(lparam), y = HighWord(lparam);
            Node* hit = PressedAt(x, y);
            if (!hit || !scope || !Below(hit, scope)) {
                m_pressed = 0;
                break;
            }
            if (message == plat::WM_LBUTTONDOWN) {
                m_pressed = hit->id;
                break;
            }
            // A click is a press and a release on one control.
            const bool same = m_pressed == hit->id;
            m_pressed = 0;
            if (!same) break;
            Node* list = hit->kind == UIT_LIST_ITEM ? hit->parent : nullptr;
            // A click beside an open list closes it and goes on to the control clicked.
            const bool was_open = hit->kind == UIT_COMBO_BOX && hit->list && hit->list->visible;
            if (CloseLists(m_root, list, &m_closedLists)) Dirty();
            if (!hit->VisibleToRoot() || !hit->EnabledToRoot()) break;
            const std::int32_t id = hit->id;
            if (hit->kind == UIT_RICH_TEXT || hit->kind == UIT_KEYBOARD) {
                for (const Node::HitArea& a : hit->areas) {
                    if (!Inside(a.rect, x, y)) continue;
                    if (hit->kind == UIT_RICH_TEXT) {
                        InputLink(hit, a.value);
                    } else {
                        InputSoftKey(hit, static_cast<char16_t>(a.value));
                    }
                    break;
                }
            } else if (hit->kind == UIT_COMBO_BOX && !hit->drop_list && !OnArrow(hit, x)) {
                // A click on a combo box's text takes the focus and places the caret: the
                // list opens from the arrow only.
                MoveFocus(hit);
                if (Node* n = Find(id)) PlaceCaret(n, x);
            } else if (Clickable(hit)) {
                InputClick(hit);
                if (Node* n = Find(id)) {
                    if (n->kind == UIT_COMBO_BOX && n->list) {
                        // The arrow closes an open list, and opens one that has rows.
                        if (!was_open) OpenList(n);
                        Dirty();
                    } else if (n->kind == UIT_EDIT || n->kind == UIT_TEXT_BOX) {
                        PlaceCaret(n, x);
                    } else if (list && list->parent && list->parent->list == list) {
                        list->visible = false;  // a row chosen closes the combo box's list
                        m_closedLists.push_back(list->parent->id);
                        Dirty();
                    }
                }
            } else if (TakesFocus(hit)) {
                MoveFocus(hit);
            }
            break;
        }
        case plat::WM_MOUSEWHEEL: {
            // The wheel's point is in screen terms.
            const plat::RECT root = m_root->ScreenRect();
            const int x = LowWord(lparam) - root.left, y = HighWord(lparam) - root.top;
            // An open drop-down list lies over everything else.
            Node* hit = HitOpenList(m_root, x, y);
            if (!hit) hit = Hit(m_root, x, y);
            while (hit && hit->kind != UIT_LIST) hit = hit->parent;
            if (!hit || !scope || !Below(hit, scope)) break;
            const int delta = static_cast<std::int16_t>((wparam >> 16) & 0xFFFF);
            const int rows = hit->ItemCount();
            const int page = std::max(1, (hit->rect.bottom - hit->rect.top) / 20);
            const int scroll =
                std::clamp(hit->scroll - delta / plat::WHEEL_DELTA, 0, std::max(0, rows - page));
            if (scroll != hit->scroll) {
                hit->scroll = scroll;
                Dirty();
            }
            break;
        }
        case plat::WM_KEYDOWN:
        case plat::WM_KEYUP:
        case plat::WM_CHAR: {
            // A key goes down at the focus while it takes input, else at the dialog that
            // takes input; its character and release go only where it went down.
            const auto vk = static_cast<std::uint32_t>(wparam);
            const bool repeat =
                (static_cast<std::uint64_t>(lparam) & plat::kKeyWasDown) != 0;
            if (message == plat::WM_KEYDOWN) {
                if (Node* target = KeyTarget()) {
                    InputKeyDown(target, vk, repeat);
                } else {
                    m_keysDown.erase(vk);  // another window's modal run has the keyboard
                    m_charTarget = 0;
                }
            } else if (message == plat::WM_KEYUP) {
                InputKeyRelease(vk);
            } else {
                InputKeyChar(static_cast<char16_t>(wparam), repeat);
            }
            break;
        }
        default:
            return false;
    }
    TellListsClosed();
    AfterInput();
    return true;
}

}  // namespace uilayout

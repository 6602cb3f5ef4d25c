// The control kinds: one class per kind, each the interface of its kind over the common node.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine.h"
#include "web_browser.h"
#include "plat/bstr.h"
#include "plat/text.h"
#include "plat/window.h"

namespace uilayout {

namespace {

// Pairs a control kind with the name a layout file uses for it in "Type".
struct KindName {
    std::int32_t kind;
    const char16_t* name;
};

// One table maps each layout "Type" to its GetControlType value.
constexpr KindName kKinds[] = {
    {UIT_DIALOG, u"Dialog"},
    {UIT_CONTAINER, u"Container"},
    {UIT_STATIC, u"Static"},
    {UIT_BUTTON, u"Button"},
    {UIT_RICH_TEXT, u"RichText"},
    {UIT_EDIT, u"Edit"},
    {UIT_CHECK_BOX, u"CheckBox"},
    {UIT_RADIO_GROUP, u"RadioGroup"},
    {UIT_RADIO, u"Radio"},
    {UIT_NUMBER, u"Number"},
    {UIT_TEXT_BOX, u"TextBox"},
    {UIT_COMBO_BOX, u"ComboBox"},
    {UIT_LIST, u"List"},
    {UIT_LIST_ITEM, u"ListItem"},
    {UIT_BROWSER, u"Browser"},
    {UIT_PICTURE, u"Picture"},
    {UIT_PROGRESS, u"Progress"},
    {UIT_KEYBOARD, u"Keyboard"},
    {UIT_SECURITY_LEVEL, u"SecurityLevel"},
};

}  // namespace

// Case-insensitive linear search through kKinds: "checkbox" and "CheckBox" both give
// UIT_CHECK_BOX. An unknown name gives 0, which matches no entry of the table.
std::int32_t KindOfTypeName(std::u16string_view type) {
    for (const auto& k : kKinds) {
        if (plat::EqualsI(type, k.name)) return k.kind;
    }
    return 0;
}

// Narrows each name once, on first request, into a static slot parallel to kKinds. The returned
// pointer then stays valid for the life of the process and is never rebuilt. A kind not in the
// table gives "?".
const char* TypeNameOfKind(std::int32_t kind) {
    static std::string names[sizeof(kKinds) / sizeof(kKinds[0])];
    for (std::size_t i = 0; i < sizeof(kKinds) / sizeof(kKinds[0]); ++i) {
        if (kKinds[i].kind == kind) {
            if (names[i].empty()) names[i] = Narrow(kKinds[i].name);
            return names[i].c_str();
        }
    }
    return "?";
}

// ---- Node -----------------------------------------------------------------------------------

std::uint64_t NewNodeSerial() {
    // The counter starts at 0 and is incremented before it is returned, so the first serial is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// A node owns its children: deleting a node deletes its whole subtree.
Node::~Node() {
    for (Node* c : children) delete c;
}

plat::RECT Node::ScreenRect() const {
    if (!parent) {
        plat::RECT r = rect;
        if (hwnd) plat::GetWindowRect(hwnd, &r);
        return r;
    }
    plat::RECT base = parent->ScreenRect();
    return plat::RECT{base.left + rect.left, base.top + rect.top, base.left + rect.right,
                      base.top + rect.bottom};
}

// True only when this node and every ancestor up to the root are visible. One hidden container
// hides its whole subtree.
bool Node::VisibleToRoot() const {
    for (const Node* n = this; n; n = n->parent) {
        if (!n->visible) return false;
    }
    return true;
}

// Same walk as VisibleToRoot, but for the enabled flag.
bool Node::EnabledToRoot() const {
    for (const Node* n = this; n; n = n->parent) {
        if (!n->enabled) return false;
    }
    return true;
}

// Returns the nearest platform window handle, starting at this node and going up. It is 0 when no
// node on the path has one.
plat::HWND Node::WindowHandle() const {
    for (const Node* n = this; n; n = n->parent) {
        if (n->hwnd) return n->hwnd;
    }
    return 0;
}

// Includes this node, so a dialog returns itself. Returns nullptr when no dialog lies on the path
// to the root.
Node* Node::Dialog() {
    for (Node* n = this; n; n = n->parent) {
        if (n->kind == UIT_DIALOG) return n;
    }
    return nullptr;
}

// Copies at most count - 1 characters, always adds a terminator, and returns the number of
// characters copied. For example, "Hello" with count 4 gives "Hel" and returns 3. A null buffer or
// count <= 0 writes nothing and returns 0.
std::int32_t Node::CopyOut(const std::u16string& s, char16_t* buffer, std::int32_t count) const {
    if (!buffer || count <= 0) return 0;
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(count - 1));
    std::copy_n(s.data(), n, buffer);
    buffer[n] = u'\0';
    return static_cast<std::int32_t>(n);
}

// Marks the owning window for repaint. A node not yet attached to a window does nothing.
void Node::Changed() {
    if (window) window->Dirty();
}

// For rich text, a new text is appended rather than replacing the old. Its link indexes are
// shifted past every link already present, so link numbers stay unique across calls. For example,
// with existing links 0 and 1, base is 2 and a new link 0 becomes link 2. Every other kind
// replaces the text outright. Either way the caret is reset to -1 and a repaint is requested.
void Node::SetTextValue(std::u16string value) {
    if (kind == UIT_RICH_TEXT) {
        auto more = ParseRichText(value);
        std::int32_t base = 0;
        for (const auto& r : runs) base = std::max(base, r.link + 1);
        for (auto& r : more) {
            if (r.link >= 0) r.link += base;
        }
        runs.insert(runs.end(), more.begin(), more.end());
        text += value;
    } else {
        text = std::move(value);
    }
    caret = -1;
    Changed();
}

// Rich text is rebuilt from its parsed runs, with each line-break run becoming "\n". The raw
// markup kept in `text` is not shown. Every other kind returns `text` as stored.
std::u16string Node::DisplayText() const {
    if (kind == UIT_RICH_TEXT) {
        std::u16string out;
        for (const auto& r : runs) out += r.line_break ? u"\n" : r.text;
        return out;
    }
    if (kind == UIT_LIST_ITEM || kind == UIT_RADIO) return text;
    return text;
}

// A combo box keeps its rows on its separate `list` node, so row lookups go through that node.
// Other kinds use their own children. Returns nullptr for a missing list or an index outside
// 0..size-1.
Node* Node::Item(std::int32_t index) const {
    const Node* l = kind == UIT_COMBO_BOX ? list : this;
    if (!l || index < 0 || index >= static_cast<std::int32_t>(l->children.size())) return nullptr;
    return l->children[index];
}

// A combo box without a list node counts 0 rows.
std::int32_t Node::ItemCount() const {
    const Node* l = kind == UIT_COMBO_BOX ? list : this;
    return l ? static_cast<std::int32_t>(l->children.size()) : 0;
}

// A missing row returns -1 and, when the buffer allows it, leaves it as an empty string. This
// keeps a caller's buffer from holding stale text.
std::int32_t Node::CopyItemTextOut(std::int32_t index, char16_t* buffer, std::int32_t count) const {
    const Node* row = Item(index);
    if (!row) {
        if (buffer && count > 0) buffer[0] = u'\0';
        return -1;
    }
    return CopyOut(row->text, buffer, count);
}

// Returns 1 on success and 0 for a missing row, with nothing stored.
std::int32_t Node::SetItemDataOf(std::int32_t index, std::int32_t data) {
    Node* row = Item(index);
    if (!row) return 0;
    row->item_data = data;
    return 1;
}

// A missing row reads as 0, the same value as a row whose data is 0.
std::int32_t Node::ItemDataOf(std::int32_t index) const {
    const Node* row = Item(index);
    return row ? row->item_data : 0;
}

// Applies only the properties present in the set; anything absent keeps its current value.
void Node::ApplyProperties(IPropertySet* set) {
    if (!set) return;
    if (set->HasInt(UIP_X) || set->HasInt(UIP_Y) || set->HasInt(UIP_WIDTH) ||
        set->HasInt(UIP_HEIGHT)) {
        // Position and size are merged with the current rect. For example, rect {10,10,110,60}
        // with only X = 30 becomes {30,10,130,60}. Negative sizes are stored as 0 width or height.
        const std::int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
        const std::int32_t x = set->HasInt(UIP_X) ? set->GetInt(UIP_X, 0) : rect.left;
        const std::int32_t y = set->HasInt(UIP_Y) ? set->GetInt(UIP_Y, 0) : rect.top;
        const std::int32_t nw = set->HasInt(UIP_WIDTH) ? set->GetInt(UIP_WIDTH, 0) : w;
        const std::int32_t nh = set->HasInt(UIP_HEIGHT) ? set->GetInt(UIP_HEIGHT, 0) : h;
        rect = plat::RECT{x, y, x + std::max(nw, 0), y + std::max(nh, 0)};
        // Only child platform windows are moved from here; a root's position is left to its own
        // window.
        if (hwnd && parent) plat::SetWindowPos(hwnd, 0, x, y, nw, nh, plat::SWP_NOZORDER);
    }
    auto str = [&](std::uint32_t key, std::u16string* out) {
        if (const char16_t* s = set->GetStringPtr(key)) *out = s;
    };
    str(UIP_ICON, &icon);
    str(UIP_BACKGROUND_IMAGE, &background);
    // The layout's name property is stored in partner_name, not in `name`.
    str(UIP_NAME, &partner_name);
    if (set->HasString(UIP_URL)) {
        str(UIP_URL, &url);
    }
    if (set->HasString(UIP_CAPTION)) {
        str(UIP_CAPTION, &caption);
        // A caption on a root node also becomes its platform window's title.
        if (hwnd && !parent) plat::SetWindowText(hwnd, caption.c_str());
    }
    if (kind == UIT_PICTURE && set->HasInt(UIP_PICTURE_MODE)) {
        // 2 with a path shows that file, read at once (the caller deletes it); else nothing.
        bitmap.clear();
        // Any picture-mode setting first clears the current image. A mode other than 2, or an
        // empty or missing path, therefore leaves the picture blank.
        bitmap_width = bitmap_height = 0;
        const char16_t* path = set->GetStringPtr(UIP_PICTURE_PATH);
        if (set->GetInt(UIP_PICTURE_MODE, 0) == 2 && path != nullptr && *path != u'\0') {
            std::vector<std::uint32_t> pixels;
            std::int32_t w = 0, h = 0;
            std::string error;
            if (LoadPictureFile(path, &pixels, &w, &h, &error)) {
                bitmap = std::move(pixels);
                bitmap_width = w;
                bitmap_height = h;
            } else {
                // A picture file that fails to load leaves the control blank and writes the reason
                // to the debug output; no error is returned.
                plat::OutputDebugString(u"UILayout[Error]: picture \"" + std::u16string(path) +
                                        u"\" cannot be shown: " +
                                        std::u16string(error.begin(), error.end()) + u"\n");
            }
        }
    }
    Changed();
}

// ---- The common interface -------------------------------------------------------------------

namespace {

// Implements the common IUIControl slots once for every kind, over the shared Node data. Each
// kind's class adds only its own slots. Iface returns the interface pointer that callers receive
// for this node.
template <class I>
class TControl : public I, public Node {
public:
    TControl(std::int32_t k) { kind = k; }
    IUIControl* Iface() override { return static_cast<I*>(this); }

    // IComponent: controls belong to their window.
    ComponentId GetComponentID() override { return CID_UI_WINDOW; }
    std::int32_t GetVersion() override { return 1; }
    // Release and auto-release do nothing, because a control's lifetime is tied to the node tree
    // and its window, not to reference counts.
    void Release(std::int32_t) override {}
    std::int32_t GetAutoRelease() override { return 0; }
    void SetAutoRelease(std::int32_t) override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    void Reserved8() override {}
    void SetPartner(IUIControl* p) override { partner = p; }
    void SetProperties(IPropertySet* set) override { ApplyProperties(set); }
    void Reserved11() override {}
    IUIControl* GetParent() override { return parent ? parent->Iface() : nullptr; }
    std::int32_t GetControlId() override { return id; }
    // UIR_SCREEN, or any request on a root, gives the screen rect; every other mode gives the
    // parent-relative rect. A null out pointer returns nullptr.
    plat::RECT* GetRect(plat::RECT* out, std::int32_t mode) override {
        if (!out) return nullptr;
        *out = mode == UIR_SCREEN || !parent ? ScreenRect() : rect;
        return out;
    }
    // Uses the whole ancestor chain, while IsEnabled below reads only this node's own flag.
    std::int32_t IsVisible() override { return VisibleToRoot() ? 1 : 0; }
    std::int32_t IsEnabled() override { return enabled ? 1 : 0; }
    void Reserved17() override {}
    void Reserved18() override {}
    void Reserved19() override {}
    // The platform window, when there is one, is moved before the stored rect is replaced. The
    // stored rect is taken as given in both cases.
    void SetRect(const plat::RECT* r) override {
        if (!r) return;
        if (!parent && hwnd) {
            plat::SetWindowPos(hwnd, 0, r->left, r->top, r->right - r->left, r->bottom - r->top,
                               plat::SWP_NOZORDER);
        } else if (hwnd) {
            plat::SetWindowPos(hwnd, 0, r->left, r->top, r->right - r->left, r->bottom - r->top,
                               plat::SWP_NOZORDER);
        }
        rect = *r;
        Changed();
    }
    // Only a hidden-to-shown transition notifies the engine and the window, so showing an already
    // visible control does not fire "shown" handling twice. Hiding asks the window to move focus
    // out of the hidden subtree.
    void Show(std::int32_t show) override {
        const bool was = visible;
        visible = show != 0;
        if (hwnd) plat::ShowWindow(hwnd, show ? plat::SW_SHOW : plat::SW_HIDE);
        Changed();
        if (!was && visible && window) {
            Engine::Get().OnShown(window, this);
            window->Shown(this);
        }
        if (!visible && window) window->FocusLeavesHidden(this);
    }
    void Enable(std::int32_t enable) override {
        enabled = enable != 0;
        Changed();
    }
    void SetHover(std::int32_t h) override {
        hover = h != 0;
        Changed();
    }
    void Reserved24() override {}
    void SetFocus() override {
        if (window) window->MoveFocus(this);
    }
    void Reserved26() override {}
    void Destroy() override {
        if (window) window->RemoveNode(this);
    }
    // BeginUpdate and EndUpdate nest: the depth never goes below 0. EndUpdate requests a repaint
    // even when calls are unbalanced.
    void BeginUpdate() override { ++update_depth; }
    void EndUpdate() override {
        if (update_depth > 0) --update_depth;
        Changed();
    }
    void Redraw() override { Changed(); }
    void Reserved31() override {}
    void Reserved32() override {}
    IUIControl* GetFirstChild() override {
        return children.empty() ? nullptr : children.front()->Iface();
    }
    IUIControl* GetLastChild() override {
        return children.empty() ? nullptr : children.back()->Iface();
    }
    IUIControl* GetNextSibling() override { return Sibling(1); }
    IUIControl* GetPrevSibling() override { return Sibling(-1); }
    void Reserved37() override {}
    void Reserved38() override {}
    void Reserved39() override {}
    std::int32_t GetIntTag() override { return int_tag; }
    void Reserved41() override {}
    void Reserved42() override {}
    void Reserved43() override {}
    std::int32_t GetStringTag(char16_t* buffer, std::int32_t count) override {
        return CopyOut(string_tag, buffer, count);
    }
    std::int32_t GetName(char16_t* buffer, std::int32_t count) override {
        return CopyOut(name, buffer, count);
    }
    void Reserved46() override {}
    std::int32_t GetControlType() override { return kind; }
    void Reserved48() override {}
    void Reserved49() override {}
    void Reserved50() override {}
    void Reserved51() override {}
    void Reserved52() override {}
    void Reserved53() override {}
    void Reserved54() override {}
    void Reserved55() override {}
    void Reserved56() override {}
    void Reserved57() override {}
    void Reserved58() override {}
    plat::HWND GetWindowHandle() override { return WindowHandle(); }
    void Reserved60() override {}
    void Reserved61() override {}
    void Reserved62() override {}
    void Reserved63() override {}
    void Reserved64() override {}

protected:
    // Finds this node among its parent's children and steps by `step` (1 is next, -1 is previous).
    // Returns nullptr for a root, a node missing from its parent's list, or a step past either
    // end.
    IUIControl* Sibling(int step) {
        if (!parent) return nullptr;
        auto& s = parent->children;
        auto it = std::find(s.begin(), s.end(), static_cast<Node*>(this));
        if (it == s.end()) return nullptr;
        const auto index = (it - s.begin()) + step;
        if (index < 0 || index >= static_cast<std::ptrdiff_t>(s.size())) return nullptr;
        return s[index]->Iface();
    }
};

class CDialog final : public TControl<IUIDialog> {
public:
    CDialog() : TControl(UIT_DIALOG) {}
    // Creation only makes sure the window has its platform window; it always reports 1.
    std::int32_t Create() override {
        if (window) window->EnsureWindow(this);
        return 1;
    }
    void Minimize() override {
        if (hwnd) plat::CloseWindow(hwnd);
        Changed();
    }
    void Reserved67() override {}
    // As SW_RESTORE: out of the minimised state, and shown.
    void Restore() override {
        const bool was = visible;
        visible = true;
        if (hwnd) plat::ShowWindow(hwnd, plat::SW_RESTORE);
        Changed();
        if (!was && window) window->Shown(this);
    }
    // Without an owning window there is nothing to run, and the result is 0.
    std::int32_t DoModal() override { return window ? window->RunModal(this) : 0; }
    void EndModal(std::int32_t code) override {
        if (window) window->EndModal(this, code);
    }
    void Reserved71() override {}
    void Reserved72() override {}
    // The platform window is created first if needed. Without a handle the call fails with 0.
    std::int32_t SetWindowPos(std::int32_t insertAfter, std::int32_t x, std::int32_t y,
                              std::int32_t w, std::int32_t h, std::uint32_t flags) override {
        if (window) window->EnsureWindow(this);
        if (!hwnd) return 0;
        // A dialog below the root is placed in screen terms, kept in the root's.
        std::int32_t lx = x, ly = y;
        // For example, a parent at screen left 200 and x = 250 give lx = 50, the value both passed
        // to the platform and stored.
        if (parent) {
            plat::RECT base = parent->ScreenRect();
            lx -= base.left;
            ly -= base.top;
        }
        const bool ok =
            plat::SetWindowPos(hwnd, static_cast<plat::HWND>(insertAfter), lx, ly, w, h, flags);
        if (ok) {
            const bool was = visible;
            // A nested dialog updates its stored rect from the arguments. SWP_NOMOVE keeps the old
            // position with the old size, and SWP_NOSIZE keeps the old size. A root instead
            // re-reads its rectangle from the platform window.
            if (parent) {
                if (!(flags & plat::SWP_NOMOVE)) {
                    const std::int32_t cw = rect.right - rect.left, ch = rect.bottom - rect.top;
                    rect = plat::RECT{lx, ly, lx + cw, ly + ch};
                }
                if (!(flags & plat::SWP_NOSIZE)) {
                    rect.right = rect.left + w;
                    rect.bottom = rect.top + h;
                }
            } else {
                plat::GetWindowRect(hwnd, &rect);
            }
            // The show and hide flags also update the visible flag, so VisibleToRoot agrees with
            // the platform window.
            if (flags & plat::SWP_SHOWWINDOW) visible = true;
            if (flags & plat::SWP_HIDEWINDOW) visible = false;
            Changed();
            if ((flags & plat::SWP_HIDEWINDOW) && window) window->FocusLeavesHidden(this);
            // Shown is reported only on a transition to visible. Focus leaves the dialog first
            // when it is being hidden.
            if (!was && visible && window) window->Shown(this);
        }
        return ok ? 1 : 0;
    }
};

class CContainer final : public TControl<IUIContainer> {
public:
    CContainer() : TControl(UIT_CONTAINER) {}
    std::int32_t Create() override {
        if (window) window->EnsureWindow(this);
        return 1;
    }
};

class CStatic final : public TControl<IUIStatic> {
public:
    CStatic() : TControl(UIT_STATIC) {}
    void SetText(const char16_t* t) override { SetTextValue(t ? t : u""); }
    const char16_t* GetText() override { return text.c_str(); }
};

class CButton final : public TControl<IUIButton> {
public:
    explicit CButton(std::int32_t k = UIT_BUTTON) : TControl(k) {}
    void Reserved65() override {}
    void SetText(const char16_t* t) override { SetTextValue(t ? t : u""); }
};

class CRichText final : public TControl<IUIRichText> {
public:
    CRichText() : TControl(UIT_RICH_TEXT) {}
    void Reserved65() override {}
    void SetText(const char16_t* t) override { SetTextValue(t ? t : u""); }
    void Clear() override {
        runs.clear();
        text.clear();
        Changed();
    }
};

class CEdit final : public TControl<IUIEdit> {
public:
    CEdit() : TControl(UIT_EDIT) {}
    const char16_t* GetText() override { return text.c_str(); }
    void SetText(const char16_t* t) override { SetTextValue(t ? t : u""); }
    void Reserved67() override {}
    void Reserved68() override {}
    void Reserved69() override {}
    std::int32_t GetTextLength() override { return static_cast<std::int32_t>(text.size()); }
    std::int32_t CopyText(char16_t* buffer, std::int32_t count) override {
        return CopyOut(text, buffer, count);
    }
};

// The check state is stored as 0 or 1: any nonzero value checks the box.
class CCheckBox final : public TControl<IUICheckBox> {
public:
    CCheckBox() : TControl(UIT_CHECK_BOX) {}
    std::int32_t GetCheck() override { return checked; }
    void SetCheck(std::int32_t c) override {
        checked = c != 0 ? 1 : 0;
        Changed();
    }
};

class CRadioGroup final : public TControl<IUIRadioGroup> {
public:
    CRadioGroup() : TControl(UIT_RADIO_GROUP) {}
    void Reserved65() override {}
    void Reserved66() override {}
    // Any selection of 0 or below reads as 0, meaning no radio is chosen.
    std::int32_t GetSelectedId() override { return selected > 0 ? selected : 0; }
    // Checks only the child radio whose id equals rid and unchecks all the others. An id that
    // matches no child leaves every radio unchecked but is still stored as the selection.
    void SelectId(std::int32_t rid) override {
        for (Node* c : children) c->checked = c->id == rid ? 1 : 0;
        selected = rid;
        Changed();
    }
};

class CNumber final : public TControl<IUINumber> {
public:
    // The upper bound starts at the largest int32 value, so SetValue clamps only against `low`
    // until a range is set.
    CNumber() : TControl(UIT_NUMBER) { high = 0x7FFFFFFF; }
    void Reserved65() override {}
    void Reserved66() override {}
    void Reserved67() override {}
    void Reserved68() override {}
    void Reserved69() override {}
    void Reserved70() override {}
    std::int32_t GetValue() override { return pos; }
    // The value is clamped into low..high and mirrored as decimal text. For example, with low 0
    // and high 10, a value of 15 stores pos 10 and text "10".
    void SetValue(std::int32_t v, std::int32_t) override {
        pos = std::clamp(v, low, high);
        text = Widen(std::to_string(pos));
        Changed();
    }
};

class CTextBox final : public TControl<IUITextBox> {
public:
    CTextBox() : TControl(UIT_TEXT_BOX) {}
    void Reserved65() override {}
    void Reserved66() override {}
    void Reserved67() override {}
    void Reserved68() override {}
    void Reserved69() override {}
    void Reserved70() override {}
    void Reserved71() override {}
    void Reserved72() override {}
    void SetText(const char16_t* t) override { SetTextValue(t ? t : u""); }
    std::int32_t CopyText(char16_t* buffer, std::int32_t count) override {
        return CopyOut(text, buffer, count);
    }
};

// Rows of a list (and of a combo box's list) are child controls of kind UIT_LIST_ITEM.
Node* AddRow(Node* l, const char16_t* t) {
    // Each row is 20 units tall, spans the list's width and is stacked by index. The third row
    // (index 2) gets top 40 and bottom 60. Rows take ids from the window's sequence, or 0 when the
    // list has no window.
    Node* row = MakeNode(UIT_LIST_ITEM);
    row->window = l->window;
    row->parent = l;
    row->text = t ? t : u"";
    row->id = l->window ? l->window->NextId() : 0;
    const std::int32_t index = static_cast<std::int32_t>(l->children.size());
    const std::int32_t width = l->rect.right - l->rect.left;
    row->rect = plat::RECT{0, index * 20, width, index * 20 + 20};
    l->children.push_back(row);
    // When this list is a combo box's drop-down, the drop-down is refitted to the new row count.
    if (l->parent && l->parent->list == l) FitDropDown(l->parent);
    l->Changed();
    return row;
}

// Restacks all rows after a deletion so that row i again sits at top i * 20.
void RelayoutRows(Node* l) {
    const std::int32_t width = l->rect.right - l->rect.left;
    for (std::size_t i = 0; i < l->children.size(); ++i) {
        const std::int32_t top = static_cast<std::int32_t>(i) * 20;
        l->children[i]->rect = plat::RECT{0, top, width, top + 20};
    }
}

// Returns 1 on deletion and 0 for a null list or an index out of range.
std::int32_t DeleteRow(Node* l, std::int32_t index) {
    if (!l || index < 0 || index >= static_cast<std::int32_t>(l->children.size())) return 0;
    Node* row = l->children[index];
    if (l->window) {
        l->window->RemoveNode(row);
    }
    // The selection follows its row. With selected at 3, deleting row 1 makes it 2, while deleting
    // row 3 clears it to -1.
    if (l->selected == index) l->selected = -1;
    if (l->selected > index) --l->selected;
    RelayoutRows(l);
    if (l->parent && l->parent->list == l) {
        FitDropDown(l->parent);
        if (l->children.empty() && l->visible) {
            l->visible = false;  // an open list with no rows left closes, and says so
            if (l->window) l->window->ListClosedByCode(l->parent);
        }
    }
    l->Changed();
    return 1;
}

// Deletes from the last row back through DeleteRow, so each deletion gets the same selection and
// drop-down bookkeeping. The selection is cleared at the end.
void ClearRows(Node* l) {
    if (!l) return;
    while (!l->children.empty()) DeleteRow(l, static_cast<std::int32_t>(l->children.size()) - 1);
    l->selected = -1;
}

class CList final : public TControl<IUIList> {
public:
    CList() : TControl(UIT_LIST) {}
    void Reserved65() override {}
    void Reserved66() override {}
    void Reserved67() override {}
    // The new row is always last, so its index is the child count minus one.
    std::int32_t AddItem(const char16_t* t) override {
        AddRow(this, t);
        return static_cast<std::int32_t>(children.size()) - 1;
    }
    std::int32_t DeleteItem(std::int32_t index) override { return DeleteRow(this, index); }
    void RemoveAllItems() override { ClearRows(this); }
    std::int32_t GetItemCount() override { return ItemCount(); }
    std::int32_t GetCurSel() override { return selected; }
    // -1 clears the selection. An index outside -1..count-1 returns -1 and leaves the selection
    // unchanged.
    std::int32_t SetCurSel(std::int32_t index) override {
        if (index < -1 || index >= ItemCount()) return -1;
        selected = index;
        Changed();
        return index;
    }
    void Reserved74() override {}
    std::int32_t CopyItemText(std::int32_t index, char16_t* buffer, std::int32_t count) override {
        return CopyItemTextOut(index, buffer, count);
    }
    void Reserved76() override {}
    void Reserved77() override {}
    std::int32_t SetItemData(std::int32_t index, std::int32_t data) override {
        return SetItemDataOf(index, data);
    }
    std::int32_t GetItemData(std::int32_t index) override { return ItemDataOf(index); }
    void Reserved80() override {}
    void Reserved81() override {}
    void Reserved82() override {}
    void Reserved83() override {}
    void Reserved84() override {}
    void Reserved85() override {}
    IUIControl* GetItem(std::int32_t index) override {
        Node* row = Item(index);
        return row ? row->Iface() : nullptr;
    }
};

class CComboBox final : public TControl<IUIComboBox> {
public:
    CComboBox() : TControl(UIT_COMBO_BOX) {}
    void Reserved65() override {}
    void Reserved66() override {}
    // Rows live on the separate list node; a combo box without one refuses rows with -1.
    std::int32_t AddItem(const char16_t* t) override {
        if (!list) return -1;
        AddRow(list, t);
        Changed();
        return ItemCount() - 1;
    }
    // DeleteRow has already adjusted the list's selection, so the combo copies it back. A
    // drop-down list then shows the chosen row's text, or an empty text when none is chosen.
    std::int32_t DeleteItem(std::int32_t index) override {
        const std::int32_t r = DeleteRow(list, index);
        if (list) selected = list->selected;
        if (drop_list) ShowChosenRow();
        return r;
    }
    void RemoveAllItems() override {
        ClearRows(list);
        selected = -1;
        if (drop_list) ShowChosenRow();
    }
    std::int32_t GetItemCount() override { return ItemCount(); }
    std::int32_t GetCurSel() override { return selected; }
    // Keeps the combo and its list selecting the same row, and copies that row's text into the
    // edit text. Clearing with -1 leaves the current text as it was.
    std::int32_t SetCurSel(std::int32_t index) override {
        if (index < -1 || index >= ItemCount()) return -1;
        selected = index;
        if (list) list->selected = index;
        if (Node* row = Item(index)) text = row->text;
        Changed();
        return index;
    }
    void SetText(const char16_t* t) override {
        const std::u16string value = t ? t : u"";
        if (!drop_list) {
            SetTextValue(value);
            return;
        }
        // A drop-down list shows only a row: a text chooses the row that has it.
        for (std::int32_t i = 0; i < ItemCount(); ++i) {
            if (Item(i)->text == value) {
                SetCurSel(i);
                return;
            }
        }
    }
    std::int32_t CopyText(char16_t* buffer, std::int32_t count) override {
        return CopyOut(text, buffer, count);
    }
    std::int32_t CopyItemText(std::int32_t index, char16_t* buffer, std::int32_t count) override {
        return CopyItemTextOut(index, buffer, count);
    }
    void Reserved76() override {}
    void Reserved77() override {}
    std::int32_t SetItemData(std::int32_t index, std::int32_t data) override {
        return SetItemDataOf(index, data);
    }
    std::int32_t GetItemData(std::int32_t index) override { return ItemDataOf(index); }
    void Reserved80() override {}
    void Reserved81() override {}
    void Reserved82() override {}
    void Reserved83() override {}
    IUIList* GetListControl() override {
        return list ? static_cast<IUIList*>(list->Iface()) : nullptr;
    }

private:
    // Shows the selected row's text, or an empty text when nothing is selected.
    void ShowChosenRow() {
        Node* row = Item(selected);
        SetTextValue(row ? row->text : u"");
    }
};

class CBrowser final : public TControl<IUIBrowser> {
public:
    // The browser object is built with this control as its owner.
    CBrowser() : TControl(UIT_BROWSER), m_object(this) {}
    void Reserved65() override {}
    void Reserved66() override {}
    void Reserved67() override {}
    void Reserved68() override {}
    void Reserved69() override {}
    // Only the address is used; the other arguments are ignored and the call always reports 1.
    std::int32_t Navigate(const char16_t* address, std::int32_t, std::int32_t, std::int32_t,
                          std::int32_t) override {
        m_object.NavigateTo(address ? address : u"");
        return 1;
    }
    IWebBrowser2* GetBrowser() override { return &m_object; }

private:
    CBrowserObject m_object;
};

class CPicture final : public TControl<IUIPicture> {
public:
    CPicture() : TControl(UIT_PICTURE) {}
    std::int32_t SetBitmap(std::int32_t w, std::int32_t h, const std::uint32_t* rows,
                           std::int32_t stride) override {
        // Refuses null pixels, sizes of 0 or below or above 8192, and a stride (in bytes) shorter
        // than one row of 32-bit pixels.
        if (!rows || w <= 0 || h <= 0 || w > 8192 || h > 8192 ||
            stride < w * static_cast<std::int32_t>(sizeof(std::uint32_t))) {
            return 0;
        }
        bitmap.assign(static_cast<std::size_t>(w) * h, 0);
        const auto* bytes = reinterpret_cast<const unsigned char*>(rows);
        // Copies row by row so that the stored bitmap is packed tightly whatever the source
        // stride. With w = 3 and stride 16, for example, 12 bytes are taken from each 16-byte
        // source row.
        for (std::int32_t y = 0; y < h; ++y) {
            std::memcpy(&bitmap[static_cast<std::size_t>(y) * w], bytes + std::size_t(y) * stride,
                        static_cast<std::size_t>(w) * sizeof(std::uint32_t));
        }
        bitmap_width = w;
        bitmap_height = h;
        // A new frame shows in the next picture but asks for none of its own: a movie
        // would otherwise save one per frame. The screen shows it at once.
        if (window) window->ScreenDirty();
        return 1;
    }
};

class CProgress final : public TControl<IUIProgress> {
public:
    CProgress() : TControl(UIT_PROGRESS) {}
    // The high end is never below the low end, and the current position is clamped again into the
    // new range. For example, lo 10 and hi 5 give a range of 10..10 and move pos to 10.
    void SetRange(std::int32_t lo, std::int32_t hi, std::int32_t) override {
        low = lo;
        high = std::max(lo, hi);
        pos = std::clamp(pos, low, high);
        Changed();
    }
    void Reserved66() override {}
    void SetPos(std::int32_t p, std::int32_t) override {
        pos = std::clamp(p, low, high);
        Changed();
    }
    std::int32_t GetPos() override { return pos; }
    void Reserved69() override {}
    void Reserved70() override {}
    void Reserved71() override {}
    void Reserved72() override {}
    void Reserved73() override {}
    void Reserved74() override {}
    void ShowPercent(std::int32_t show) override {
        show_percent = show != 0;
        Changed();
    }
};

class CKeyboard final : public TControl<IUIKeyboard> {
public:
    CKeyboard() : TControl(UIT_KEYBOARD) {}
    void Reserved65() override {}
    void Reserved66() override {}
    void ResetKeys() override { Changed(); }
};

class CSecurityLevel final : public TControl<IUISecurityLevel> {
public:
    CSecurityLevel() : TControl(UIT_SECURITY_LEVEL) {}
    // Levels outside 0..3 are clamped to the nearest end.
    void SetLevel(std::int32_t l) override {
        level = std::clamp(l, 0, 3);
        Changed();
    }
    std::int32_t GetLevel() override { return level; }
};

}  // namespace

// Radio buttons and list rows reuse the button class, with their own kind values. Any kind not
// listed gives nullptr, which callers must check.
Node* MakeNode(std::int32_t kind) {
    switch (kind) {
        case UIT_DIALOG:
            return new CDialog;
        case UIT_CONTAINER:
            return new CContainer;
        case UIT_STATIC:
            return new CStatic;
        case UIT_BUTTON:
            return new CButton;
        case UIT_RADIO:
            return new CButton(UIT_RADIO);
        case UIT_LIST_ITEM:
            return new CButton(UIT_LIST_ITEM);
        case UIT_RICH_TEXT:
            return new CRichText;
        case UIT_EDIT:
            return new CEdit;
        case UIT_CHECK_BOX:
            return new CCheckBox;
        case UIT_RADIO_GROUP:
            return new CRadioGroup;
        case UIT_NUMBER:
            return new CNumber;
        case UIT_TEXT_BOX:
            return new CTextBox;
        case UIT_COMBO_BOX:
            return new CComboBox;
        case UIT_LIST:
            return new CList;
        case UIT_BROWSER:
            return new CBrowser;
        case UIT_PICTURE:
            return new CPicture;
        case UIT_PROGRESS:
            return new CProgress;
        case UIT_KEYBOARD:
            return new CKeyboard;
        case UIT_SECURITY_LEVEL:
            return new CSecurityLevel;
        default:
            return nullptr;
    }
}

}  // namespace uilayout

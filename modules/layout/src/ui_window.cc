// The layout window: loading layouts, the control tree, name lookup, handlers, event dispatch,
// input and modal runs.
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "engine.h"
#include "framework/property_set.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/file.h"
#include "plat/path.h"
#include "plat/screen.h"
#include "plat/text.h"
#include "plat/window.h"

namespace uilayout {

namespace {

constexpr std::uint64_t kMaxLayoutBytes = 4u << 20;
constexpr int kMaxDepth = 64;
constexpr int kMaxControls = 20000;
constexpr int kMaxCoordinate = 32767;
constexpr char16_t kDialogClass[] = u"VabelUIDialog";
constexpr char16_t kControlClass[] = u"VabelUIControl";

void Trace(const std::u16string& text) {
    plat::OutputDebugString(u"UILayout[Error]: " + text + u"\n");
}

plat::LRESULT CALLBACK_DialogProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                                  plat::LPARAM lparam) {
    if (message == plat::WM_CLOSE) {
        auto* w = reinterpret_cast<CUIWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
        if (w && w->root() && w->root()->hwnd == hwnd) {
            w->InputClose(w->root(), UICC_WINDOW);
            w->AfterInput();
            return 0;
        }
    }
    if (message == kShownAnswersMessage) {
        Engine::Get().RunShownAnswers();
        return 0;
    }
    if (message == kListsClosedMessage) {
        auto* w = reinterpret_cast<CUIWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
        if (w && w->root() && w->root()->hwnd == hwnd) {
            w->TellListsClosed();
            w->AfterInput();
        }
        return 0;
    }
    // Application messages to the root (another instance asking to restore it, say) reach
    // the sinks as EI_WINDOW_MESSAGE on the root.
    if (message >= plat::WM_USER && message <= 0xFFFF) {
        auto* w = reinterpret_cast<CUIWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
        if (w && w->root() && w->root()->hwnd == hwnd) {
            w->FireMessage(w->root(), static_cast<std::int32_t>(message),
                           static_cast<std::uint32_t>(wparam));
            w->AfterInput();
            return 0;
        }
    }
    if ((message >= plat::WM_KEYDOWN && message <= plat::WM_MOUSEWHEEL) ||
        message == plat::WM_MOUSELEAVE) {
        auto* w = reinterpret_cast<CUIWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
        if (w && w->root() && w->root()->hwnd == hwnd && w->ScreenInput(message, wparam, lparam)) {
            return 0;
        }
    }
    if (message == plat::WM_PAINT) {
        auto* w = reinterpret_cast<CUIWindow*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
        if (w) w->Paint();
        return 0;
    }
    if (message == plat::WM_CLOSE) return 0;  // closing is the engine's, never a destroy
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

plat::LRESULT ControlProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                          plat::LPARAM lparam) {
    if (message == plat::WM_CLOSE) return 0;
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

bool g_classesRegistered = false;

void RegisterClasses() {
    if (g_classesRegistered) return;
    g_classesRegistered = [] {
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &CALLBACK_DialogProc;
        wc.lpszClassName = kDialogClass;
        plat::RegisterClass(&wc);
        wc.lpfnWndProc = &ControlProc;
        wc.lpszClassName = kControlClass;
        plat::RegisterClass(&wc);
        return true;
    }();
}

}  // namespace

// The classes' procedures are this module's code: they go with it.
void UnregisterWindowClasses() {
    if (!g_classesRegistered) return;
    plat::UnregisterClass(kDialogClass, nullptr);
    plat::UnregisterClass(kControlClass, nullptr);
    g_classesRegistered = false;
}

namespace {

bool IsAbsolute(std::u16string_view p) {
    return (p.size() >= 2 && p[1] == u':') || (!p.empty() && (p[0] == u'\\' || p[0] == u'/'));
}

// Where a layout file name leads: absolute as given; a relative path with a folder against
// the client directory; a bare name in "ui\layout".
std::u16string ResolveLayoutPath(std::u16string_view file) {
    if (IsAbsolute(file)) return std::u16string(file);
    std::u16string dir = plat::GetExecutableDirectory();
    if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
    if (file.find_first_of(u"\\/") != std::u16string_view::npos) return dir + std::u16string(file);
    return dir + u"ui\\layout\\" + std::u16string(file);
}

std::u16string FileNameOf(std::u16string_view path) {
    const auto cut = path.find_last_of(u"\\/");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// Reads a layout file and walks the JSON path; null with an error.
bool ReadLayoutObject(const std::u16string& file, const std::vector<std::string>& keys,
                      Json::Value* out, std::u16string* error) {
    std::string bytes;
    const std::u16string path = ResolveLayoutPath(file);
    if (!plat::ReadWholeFile(path.c_str(), &bytes, kMaxLayoutBytes)) {
        *error = u"cannot read layout " + path;
        return false;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value doc;
    std::string errs;
    bool parsed = false;
    try {
        parsed = reader->parse(bytes.data(), bytes.data() + bytes.size(), &doc, &errs);
    } catch (const std::exception& e) {
        errs = e.what();
    }
    if (!parsed) {
        *error = u"layout " + path + u" is not valid JSON: " + Widen(errs);
        return false;
    }
    const Json::Value* at = &doc;
    for (const auto& key : keys) {
        if (!at->isObject() || !at->isMember(key)) {
            *error = u"layout " + path + u" has no " + Widen(key);
            return false;
        }
        at = &(*at)[key];
    }
    if (!at->isObject()) {
        *error = u"layout " + path + u": the control is not an object";
        return false;
    }
    *out = *at;
    return true;
}

std::u16string Str(const Json::Value& v, const char* key) {
    const Json::Value& s = v[key];
    return s.isString() ? Widen(s.asString()) : std::u16string();
}

std::int32_t Int(const Json::Value& v, const char* key, std::int32_t fallback) {
    const Json::Value& s = v[key];
    return s.isInt() ? s.asInt() : fallback;
}

bool Bool(const Json::Value& v, const char* key, bool fallback) {
    const Json::Value& s = v[key];
    return s.isBool() ? s.asBool() : fallback;
}

}  // namespace

std::string Narrow(std::u16string_view s) {
    return plat::Utf16ToUtf8(s, plat::ConvertMode::kSubstitute).value_or("?");
}

std::u16string Widen(std::string_view s) {
    return plat::Utf8ToUtf16(s, plat::ConvertMode::kSubstitute).value_or(u"?");
}

// ---- life -------------------------------------------------------------------------------------

CUIWindow::CUIWindow() {
    RegisterClasses();
    Engine::Get().AddWindow(this);
}

CUIWindow::~CUIWindow() {
    Engine::Get().RemoveWindow(this);
    if (m_root) {
        DestroyWindows(m_root);
        delete m_root;
    }
    for (Node* n : m_graveyard) delete n;
}

std::int32_t CUIWindow::Uninitialize() {
    Unload();
    return 0;
}

void CUIWindow::Unload() {
    if (!m_root) return;
    for (auto& run : Engine::Get().modal_stack()) {
        if (run.window == this && !run.ended) {
            run.ended = true;
            run.result = 0;
        }
    }
    DestroyWindows(m_root);
    m_handlers.clear();
    m_focus = 0;
    m_focusCameFrom = {};
    m_graveyard.push_back(m_root);
    m_root = nullptr;
    m_layoutFile.clear();
    FlushGraveyard();
}

void CUIWindow::FlushGraveyard() {
    if (m_dispatchDepth > 0) return;
    for (Node* n : m_graveyard) delete n;
    m_graveyard.clear();
}

void CUIWindow::DestroyWindows(Node* node) {
    for (Node* c : node->children) DestroyWindows(c);
    if (node->hwnd) {
        plat::SetWindowLongPtr(node->hwnd, plat::GWLP_USERDATA, 0);
        plat::DestroyWindow(node->hwnd);
        node->hwnd = 0;
    }
    node->window = nullptr;
}

// ---- loading --------------------------------------------------------------------------------

Node* CUIWindow::BuildTree(const void* json, Node* parent, const std::u16string& file,
                           std::u16string* error) {
    struct Builder {
        CUIWindow* self;
        const std::u16string& file;
        std::u16string* error;
        std::int32_t next_id;
        int count = 0;

        Node* Build(const Json::Value& v, Node* parent, int depth) {
            if (depth > kMaxDepth || ++count > kMaxControls) {
                *error = u"layout " + file + u" is nested too deep or too large";
                return nullptr;
            }
            if (!v.isObject()) {
                *error = u"layout " + file + u": a control is not an object";
                return nullptr;
            }
            const std::u16string type = Str(v, "Type");
            const std::int32_t kind = KindOfTypeName(type);
            if (kind == 0 || kind == UIT_LIST_ITEM) {
                *error = u"layout " + file + u": unknown control type \"" + type + u"\"";
                return nullptr;
            }
            Node* n = MakeNode(kind);
            n->window = self;
            n->parent = parent;
            n->id = next_id++;
            n->name = Str(v, "Name");
            const Json::Value& r = v["Rect"];
            if (r.isArray() && r.size() == 4 && r[0].isInt() && r[1].isInt() && r[2].isInt() &&
                r[3].isInt()) {
                // Coordinates stay in a range where no sum of them overflows.
                const int x = std::clamp(r[0].asInt(), -kMaxCoordinate, kMaxCoordinate);
                const int y = std::clamp(r[1].asInt(), -kMaxCoordinate, kMaxCoordinate);
                n->rect = plat::RECT{x, y, x + std::clamp(r[2].asInt(), 0, kMaxCoordinate),
                                     y + std::clamp(r[3].asInt(), 0, kMaxCoordinate)};
            }
            n->visible = Bool(v, "Visible", true);
            n->loaded_hidden = kind == UIT_DIALOG && !n->visible;
            n->enabled = Bool(v, "Enabled", true);
            n->password = Bool(v, "Password", false);
            n->drop_list = kind == UIT_COMBO_BOX && Str(v, "Style") == u"DropList";
            n->own_window = Bool(v, "Window", kind == UIT_DIALOG || kind == UIT_BROWSER);
            n->role = Str(v, "Role");
            n->default_button = Str(v, "Default");
            n->int_tag = Int(v, "Tag", 0);
            n->caption = Str(v, "Caption");
            n->icon = Str(v, "Icon");
            n->url = Str(v, "Url");
            n->background = Str(v, "Background");
            n->checked = Bool(v, "Checked", false) ? 1 : 0;
            n->level = std::clamp(Int(v, "Level", 0), 0, 3);
            const Json::Value& range = v["Range"];
            if (range.isArray() && range.size() == 2 && range[0].isInt() && range[1].isInt()) {
                n->low = range[0].asInt();
                n->high = std::max(n->low, range[1].asInt());
            }
            n->pos =
                std::clamp(Int(v, kind == UIT_NUMBER ? "Value" : "Pos", n->low), n->low, n->high);
            // A number shows its value unless the layout gives it a text.
            if (kind == UIT_NUMBER) n->text = Widen(std::to_string(n->pos));
            if (kind != UIT_NUMBER || v["Text"].isString()) n->SetTextValue(Str(v, "Text"));
            n->has_string_tag = v["StringTag"].isString();
            n->string_tag = n->has_string_tag ? Str(v, "StringTag") : n->text;
            if (kind == UIT_COMBO_BOX || kind == UIT_LIST) {
                Node* l = n;
                if (kind == UIT_COMBO_BOX) {
                    l = MakeNode(UIT_LIST);
                    l->window = self;
                    l->parent = n;
                    l->id = next_id++;
                    l->visible = false;
                    const int w = n->rect.right - n->rect.left, h = n->rect.bottom - n->rect.top;
                    l->rect = plat::RECT{0, h, w, h + 20};
                    n->children.push_back(l);
                    n->list = l;
                }
                const Json::Value& items = v["Items"];
                if (items.isArray()) {
                    for (const auto& item : items) {
                        if (!item.isString() && !item.isObject()) {
                            *error = u"layout " + file + u": an item of \"" + n->name +
                                     u"\" is neither a text nor an object";
                            delete n;
                            return nullptr;
                        }
                        Node* row = MakeNode(UIT_LIST_ITEM);
                        row->window = self;
                        row->parent = l;
                        row->id = next_id++;
                        row->text = item.isString() ? Widen(item.asString()) : Str(item, "Text");
                        row->item_data = item.isObject() ? Int(item, "Data", 0) : 0;
                        const int i = static_cast<int>(l->children.size());
                        row->rect =
                            plat::RECT{0, i * 20, l->rect.right - l->rect.left, i * 20 + 20};
                        l->children.push_back(row);
                    }
                }
                if (kind == UIT_COMBO_BOX) FitDropDown(n);
                const std::int32_t sel = Int(v, "Selected", -1);
                if (sel >= 0 && sel < n->ItemCount()) {
                    n->selected = sel;
                    l->selected = sel;
                    if (kind == UIT_COMBO_BOX && n->text.empty()) n->text = n->Item(sel)->text;
                }
            }
            const Json::Value& children = v["Children"];
            if (!children.isNull() && !children.isArray()) {
                *error = u"layout " + file + u": Children of \"" + n->name + u"\" is not a list";
                delete n;
                return nullptr;
            }
            for (const auto& c : children) {
                Node* child = Build(c, n, depth + 1);
                if (!child) {
                    delete n;
                    return nullptr;
                }
                n->children.push_back(child);
                if (kind == UIT_RADIO_GROUP && child->kind == UIT_RADIO && child->checked) {
                    n->selected = child->id;
                }
            }
            n->layout = file;
            return n;
        }
    };
    Builder b{this, file, error, NextId()};
    try {
        return b.Build(*static_cast<const Json::Value*>(json), parent, 0);
    } catch (const std::exception& e) {
        *error = u"layout " + file + u": " + Widen(e.what());
        return nullptr;
    }
}

std::int32_t CUIWindow::NextId() {
    std::int32_t highest = 0;
    std::vector<Node*> stack;
    if (m_root) stack.push_back(m_root);
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        highest = std::max(highest, n->id);
        for (Node* c : n->children) stack.push_back(c);
    }
    return highest + 1;
}

std::int32_t CUIWindow::LoadLayout(const char16_t* path, std::int32_t) {
    VABEL_GUARDED_CALL(0);
    if (!path || !*path) return 0;
    Json::Value object;
    std::u16string error;
    if (!ReadLayoutObject(path, {"VabelUILayout", "UIObject"}, &object, &error)) {
        Trace(error);
        return 0;
    }
    if (KindOfTypeName(Str(object, "Type")) != UIT_DIALOG) {
        Trace(u"layout " + std::u16string(path) + u": the root control is not a Dialog");
        return 0;
    }
    Unload();
    const std::u16string file = FileNameOf(path);
    Node* root = BuildTree(&object, nullptr, file, &error);
    if (!root) {
        Trace(error);
        return 0;
    }
    m_root = root;
    m_layoutFile = file;
    // A root dialog waits hidden until its owner shows it (Show, SetWindowPos with the show
    // flag, DoModal), whatever the file says: a window never opens by itself.
    m_root->visible = false;
    // Platform windows: the root's (top-level, owned), then those its controls ask for.
    std::vector<Node*> stack{m_root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->own_window) EnsureWindow(n);
        for (Node* c : n->children) stack.push_back(c);
    }
    Dirty();
    AfterInput();
    return m_root->id;
}

std::int32_t CUIWindow::LoadSubLayout(std::int32_t containerId, const char16_t* reference,
                                      std::int32_t) {
    VABEL_GUARDED_CALL(0);
    Node* container = Find(containerId);
    if (!container || !reference) return 0;
    const std::u16string ref = reference;
    const auto at = plat::FindI(ref, u".tpf/");
    std::u16string file = ref;
    std::vector<std::string> keys{"VabelUILayout", "UIObject"};
    if (at != std::u16string::npos) {
        file = ref.substr(0, at + 4);
        keys.clear();
        std::string rest = Narrow(ref.substr(at + 5));
        std::size_t from = 0;
        while (from <= rest.size()) {
            const auto slash = rest.find('/', from);
            const std::string key =
                rest.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            if (!key.empty()) keys.push_back(key);
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
    }
    Json::Value object;
    std::u16string error;
    if (!ReadLayoutObject(file, keys, &object, &error)) {
        Trace(error);
        return 0;
    }
    Node* sub = BuildTree(&object, container, FileNameOf(file), &error);
    if (!sub) {
        Trace(error);
        return 0;
    }
    container->children.push_back(sub);
    std::vector<Node*> stack{sub};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->own_window) EnsureWindow(n);
        for (Node* c : n->children) stack.push_back(c);
    }
    Dirty();
    AfterInput();
    return sub->id;
}

void CUIWindow::EnsureWindow(Node* n) {
    if (n->hwnd || !n->window) return;
    const plat::RECT s = n->ScreenRect();
    if (!n->parent) {
        n->hwnd = plat::CreateWindowEx(
            0, kDialogClass, (n->caption.empty() ? n->name : n->caption).c_str(), plat::WS_POPUP,
            s.left, s.top, s.right - s.left, s.bottom - s.top, 0, nullptr, nullptr, nullptr);
        if (!n->hwnd) return;
        plat::SetWindowLongPtr(n->hwnd, plat::GWLP_USERDATA,
                               reinterpret_cast<plat::LONG_PTR>(this));
        plat::SetWindowPos(n->hwnd, plat::HWND_TOP, n->rect.left, n->rect.top,
                           n->rect.right - n->rect.left, n->rect.bottom - n->rect.top, 0);
        // Only roots are shown on a screen: dialogs below them are drawn in them.
        if (plat::ShowOnScreen(n->hwnd, m_owner)) InstallMenuHook();
    } else {
        Node* top = n->parent;
        while (top->parent) top = top->parent;
        if (!top->hwnd) EnsureWindow(top);
        if (!top->hwnd) return;
        const plat::RECT base = top->ScreenRect();
        n->hwnd = plat::CreateWindowEx(0, kControlClass, n->name.c_str(), plat::WS_CHILD,
                                       s.left - base.left, s.top - base.top, s.right - s.left,
                                       s.bottom - s.top, top->hwnd, nullptr, nullptr, nullptr);
        if (!n->hwnd) return;
        plat::SetWindowPos(n->hwnd, plat::HWND_TOP, s.left - base.left, s.top - base.top,
                           s.right - s.left, s.bottom - s.top, 0);
    }
    if (n->visible) plat::ShowWindow(n->hwnd, plat::SW_SHOW);
}

std::int32_t CUIWindow::SetParentWindow(plat::HWND owner) {
    if (owner != 0 && !plat::IsWindow(owner)) return 0;
    m_owner = owner;
    return 1;
}

void CUIWindow::SetOwnerWindow(IUIWindow* owner) {
    m_ownerWindow = owner;
    if (CUIWindow* o = Engine::Get().WindowOf(owner)) m_owner = o->RootHandle();
}

std::u16string CUIWindow::Caption() const {
    if (!m_root) return std::u16string();
    if (!m_root->caption.empty()) return m_root->caption;
    return m_root->hwnd ? plat::GetWindowText(m_root->hwnd) : std::u16string();
}

// ---- the tree -------------------------------------------------------------------------------

Node* CUIWindow::Find(std::int32_t id) const {
    if (id == 0 || !m_root) return nullptr;
    std::vector<Node*> stack{m_root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->id == id) return n;
        for (Node* c : n->children) stack.push_back(c);
    }
    return nullptr;
}

Node* CUIWindow::FindByName(Node* from, std::u16string_view name, bool record) {
    Node* found = nullptr;
    if (from && !name.empty()) {
        // Depth-first, children in order, first match.
        std::vector<Node*> stack{from};
        while (!stack.empty() && !found) {
            Node* n = stack.back();
            stack.pop_back();
            if (n->name == name) found = n;
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                stack.push_back(*it);
        }
    }
    if (record) Engine::Get().RecordLookup(this, name, found != nullptr);
    return found;
}

std::int32_t CUIWindow::GetControlIdByName(const char16_t* name, std::int32_t) {
    if (!name) return 0;
    Node* n = FindByName(m_root, name, true);
    return n ? n->id : 0;
}

std::int32_t CUIWindow::GetControlIdInContainer(const char16_t* name, std::int32_t containerId) {
    if (!name) return 0;
    Node* n = FindByName(Find(containerId), name, true);
    return n ? n->id : 0;
}

IUIControl* CUIWindow::GetControl(std::int32_t id) {
    Node* n = Find(id);
    return n ? n->Iface() : nullptr;
}

IUIControl* CUIWindow::GetRootControlPtr() {
    return m_root ? m_root->Iface() : nullptr;
}

void CUIWindow::Collect(Node* node, std::vector<std::int32_t>* ids) {
    ids->push_back(node->id);
    for (Node* c : node->children) Collect(c, ids);
}

void CUIWindow::RemoveNode(Node* node) {
    if (!node) return;
    if (node == m_root) {
        Unload();
        return;
    }
    // Pop-ups removed give the focus back as hidden ones do.
    const NodeRecord removed = RecordOf(node);
    FocusLeavesHidden(node, true);
    if (!(node = Recorded(removed))) return;  // a sink removed it meanwhile
    std::vector<std::int32_t> ids;
    Collect(node, &ids);
    for (std::int32_t id : ids) {
        m_handlers.erase(id);
        if (m_focus == id) m_focus = 0;
        for (auto& run : Engine::Get().modal_stack()) {
            if (run.window == this && run.dialog_id == id && !run.ended) {
                run.ended = true;
                run.result = 0;
            }
        }
    }
    DestroyWindows(node);
    auto& siblings = node->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    if (node->parent->kind == UIT_COMBO_BOX && node->parent->list == node) {
        node->parent->list = nullptr;
    }
    node->parent->Changed();
    node->parent = nullptr;
    m_graveyard.push_back(node);
    FlushGraveyard();
    Dirty();
}

std::int32_t CUIWindow::RemoveSubLayout(std::int32_t id) {
    VABEL_GUARDED_CALL(0);
    Node* n = Find(id);
    if (!n) return 0;
    RemoveNode(n);
    AfterInput();
    return 1;
}

// ---- handlers and dispatch --------------------------------------------------------------------

std::int32_t CUIWindow::RegisterHandler(std::int32_t id, IControlEventSink* sink) {
    if (!sink || !Find(id)) return 0;
    auto range = m_handlers.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == sink) return 1;
    }
    m_handlers.emplace(id, sink);
    return 1;
}

std::int32_t CUIWindow::UnregisterHandler(std::int32_t id, IControlEventSink* sink) {
    auto range = m_handlers.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == sink) {
            m_handlers.erase(it);
            return 1;
        }
    }
    return 0;
}

void CUIWindow::Advise(ISink* sink, std::int32_t) {
    if (!sink) return;
    Unadvise(sink);
    m_listeners.push_back(static_cast<IControlEventSink*>(sink));
}

std::int32_t CUIWindow::Unadvise(ISink* sink) {
    auto it =
        std::find(m_listeners.begin(), m_listeners.end(), static_cast<IControlEventSink*>(sink));
    if (it == m_listeners.end()) return 0;
    m_listeners.erase(it);
    return 1;
}

std::int32_t CUIWindow::Fire(Node* node, IPropertySet* args) {
    if (!node || !args) return 0;
    CCallGuard guard(&m_nLockCount, &m_nInitialized, this);
    ++m_dispatchDepth;
    const std::int32_t id = node->id;
    // The control's handlers, then its ancestors' (nearest first), then the listeners: a
    // snapshot taken now; a sink removed meanwhile is skipped, each sink is called once.
    std::vector<std::pair<std::int32_t, IControlEventSink*>> order;
    for (Node* n = node; n; n = n->parent) {
        auto range = m_handlers.equal_range(n->id);
        for (auto it = range.first; it != range.second; ++it) order.emplace_back(n->id, it->second);
    }
    for (IControlEventSink* l : m_listeners) order.emplace_back(0, l);
    std::set<IControlEventSink*> called;
    for (const auto& [owner, sink] : order) {
        if (called.count(sink)) continue;
        bool still = false;
        if (owner == 0) {
            still = std::find(m_listeners.begin(), m_listeners.end(), sink) != m_listeners.end();
        } else {
            auto range = m_handlers.equal_range(owner);
            for (auto it = range.first; it != range.second; ++it) still |= it->second == sink;
        }
        if (!still) continue;
        called.insert(sink);
        sink->OnControlMessage(id, args);
    }
    --m_dispatchDepth;
    FlushGraveyard();
    return args->GetInt(UIK_HANDLED, 0);
}

std::int32_t CUIWindow::FireSimple(Node* node, std::int32_t event) {
    CPropertySetPtr args;
    if (!args.Get()) return 0;
    args->SetInt(UIK_EVENT, event);
    args->SetInt(UIK_CONTROL, node->id);
    return Fire(node, args.Get());
}

std::int32_t CUIWindow::FireMessage(Node* node, std::int32_t message, std::uint32_t wparam,
                                     std::int32_t lparam) {
    CPropertySetPtr args;
    if (!args.Get()) return 0;
    args->SetInt(UIK_EVENT, EI_WINDOW_MESSAGE);
    args->SetInt(UIK_CONTROL, node->id);
    args->SetInt(UIK_MESSAGE, message);
    args->SetUInt(UIK_WPARAM, wparam);
    args->SetInt(UIK_WPARAM, static_cast<std::int32_t>(wparam));
    args->SetInt(UIK_LPARAM, lparam);
    return Fire(node, args.Get());
}

// ---- input ------------------------------------------------------------------------------------

std::size_t CaretIndex(const Node* n) {
    return n->caret < 0 || static_cast<std::size_t>(n->caret) > n->text.size()
               ? n->text.size()
               : static_cast<std::size_t>(n->caret);
}

void InsertAtCaret(Node* n, char16_t c) {
    const std::size_t at = CaretIndex(n);
    const bool at_end = at == n->text.size();
    std::u16string text = n->text;
    text.insert(at, 1, c);
    n->SetTextValue(std::move(text));
    if (!at_end) n->caret = static_cast<std::int32_t>(at + 1);
}

void EraseBeforeCaret(Node* n) {
    const std::size_t at = CaretIndex(n);
    if (at == 0) return;
    const bool at_end = at == n->text.size();
    std::u16string text = n->text;
    text.erase(at - 1, 1);
    n->SetTextValue(std::move(text));
    if (!at_end) n->caret = static_cast<std::int32_t>(at - 1);
}

void EraseAtCaret(Node* n) {
    const std::size_t at = CaretIndex(n);
    if (at >= n->text.size()) return;
    std::u16string text = n->text;
    text.erase(at, 1);
    n->SetTextValue(std::move(text));
    if (at < n->text.size()) n->caret = static_cast<std::int32_t>(at);
}

void CUIWindow::MoveFocus(Node* to) {
    ++m_focusMoves;
    Node* old = Find(m_focus);
    if (old == to) return;
    if (ScopeOf(old) != ScopeOf(to)) m_focusCameFrom = RecordOf(old);
    const std::int32_t to_id = to ? to->id : 0;
    if (old) {
        m_focus = 0;
        FireMessage(old, UIM_KILLFOCUS, 0);
    }
    m_focus = to_id;
    if (Node* now = Find(to_id)) FireMessage(now, UIM_SETFOCUS, 0);
    Dirty();
}

void CUIWindow::Shown(Node* node) {
    static std::uint64_t seq = 0;
    node->shown_seq = ++seq;
    if (IsPopup(node)) {
        FocusIntoPopup(node);
    } else if (node->parent) {
        FocusIntoView(node);
    }
}

void CUIWindow::FocusIntoView(Node* view) {
    if (!view->VisibleToRoot() || !view->EnabledToRoot()) return;
    // Only where the keys go now: a view behind a pop-up or another window's modal run
    // takes nothing.
    Node* scope = KeyScope();
    if (!scope || !Below(view, scope)) return;
    Node* f = focus();
    if (f && TakesFocus(f) && TakesInput(f)) return;  // a control takes keys: it keeps them
    Node* to = nullptr;
    if (view->kind == UIT_DIALOG && !view->default_button.empty()) {
        Node* button = FindByName(view, view->default_button, false);
        if (button && TakesFocus(button)) to = button;
    }
    if (!to) to = FirstKeyTaker(view);
    if (to) MoveFocus(to);
}

namespace {

// The first control below `from` (itself included), shown and in layout order, that `wanted`
// picks; a combo box's or list's rows are never looked at.
template <class Wanted>
Node* FirstShownBelow(Node* from, Wanted wanted) {
    std::vector<Node*> stack{from};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n != from && !n->visible) continue;
        if (wanted(n)) return n;
        if (n->kind == UIT_COMBO_BOX || n->kind == UIT_LIST) continue;  // rows take no focus
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

}  // namespace

Node* CUIWindow::FirstKeyTaker(Node* from) {
    return FirstShownBelow(
        from, [](const Node* n) { return TakesFocus(n) && !plat::EqualsI(n->role, u"close"); });
}

Node* CUIWindow::FirstFocusOf(Node* dialog) {
    Node* text = FirstShownBelow(dialog, [](const Node* n) {
        const bool text_like = n->kind == UIT_EDIT || n->kind == UIT_TEXT_BOX ||
                               (n->kind == UIT_COMBO_BOX && !n->drop_list) ||
                               n->kind == UIT_NUMBER || n->kind == UIT_LIST;
        return text_like && n->VisibleToRoot() && n->EnabledToRoot();
    });
    if (text) return text;
    if (!dialog->default_button.empty()) {
        Node* button = FindByName(dialog, dialog->default_button, false);
        if (button && button->VisibleToRoot() && button->EnabledToRoot()) return button;
        // A Default that cannot take it now (going on not offered yet): the control the
        // player can use first.
        if (Node* first = FirstKeyTaker(dialog)) return first;
    }
    return dialog;
}

void CUIWindow::FocusIntoPopup(Node* dialog) {
    if (!dialog->VisibleToRoot() || !dialog->EnabledToRoot()) return;
    auto inside = [dialog](const Node* n) {
        for (; n; n = n->parent) {
            if (n == dialog) return true;
        }
        return false;
    };
    Node* f = focus();
    if (dialog->parent && !dialog->returns_focus) {
        // It gives back the focus it found outside (nowhere counts); when code focused inside
        // it before the show, the one the focus came from.
        Node* before = f && inside(f) ? Recorded(m_focusCameFrom) : f;
        dialog->returns_focus = true;
        dialog->return_focus = RecordOf(before && !inside(before) ? before : nullptr);
    }
    // Code that already focused a control inside keeps it.
    if (f && f != dialog && inside(f) && f->VisibleToRoot() && f->EnabledToRoot()) return;
    MoveFocus(FirstFocusOf(dialog));
}

NodeRecord CUIWindow::RecordOf(Node* node) const {
    return node ? NodeRecord{node->id, node->serial} : NodeRecord{};
}

Node* CUIWindow::Recorded(const NodeRecord& record) const {
    Node* n = record.id != 0 ? Find(record.id) : nullptr;
    return n && n->serial == record.serial ? n : nullptr;
}

std::int32_t CUIWindow::SetFocusControl(std::int32_t id) {
    Node* n = Find(id);
    if (id != 0 && !n) return 0;
    MoveFocus(n);
    return 1;
}

std::int32_t CUIWindow::GetFocusControlId() {
    return Find(m_focus) ? m_focus : 0;
}

bool CUIWindow::InputClick(Node* node, bool keepFocus) {
    VABEL_GUARDED_CALL(false);
    const std::int32_t id = node->id;
    if (!keepFocus) MoveFocus(node);
    if (!(node = Find(id))) return true;
    if (FireMessage(node, UIM_LBUTTONDOWN, 0) != 0) return true;
    if (!(node = Find(id))) return true;
    // The engine changes state first, then tells.
    if (node->kind == UIT_CHECK_BOX) {
        node->checked = node->checked ? 0 : 1;
        node->Changed();
    } else if (node->kind == UIT_RADIO && node->parent && node->parent->kind == UIT_RADIO_GROUP) {
        static_cast<IUIRadioGroup*>(node->parent->Iface())->SelectId(node->id);
    } else if (node->kind == UIT_LIST_ITEM && node->parent) {
        Node* l = node->parent;
        const auto& rows = l->children;
        const auto index = std::find(rows.begin(), rows.end(), node) - rows.begin();
        return InputSelect(l, static_cast<std::int32_t>(index));
    }
    const std::int32_t handled = FireSimple(node, EI_CLICK);
    if (!(node = Find(id))) return true;
    if (node->kind == UIT_CHECK_BOX) {
        FireSimple(node, node->checked ? EI_CHECK_CHANGED : EI_CHECK_CHANGED_OFF);
    } else if (node->kind == UIT_RADIO && node->parent) {
        FireSimple(node->parent, EI_SELECTION_CHANGED);
    } else if (node->kind == UIT_COMBO_BOX) {
        FireSimple(node, EI_COMBO_DROPDOWN);
    } else if (handled == 0 && plat::EqualsI(node->role, u"close")) {
        if (Node* d = node->Dialog()) InputClose(d, UICC_CLOSE_BUTTON);
    }
    return true;
}

bool CUIWindow::InputSelect(Node* node, std::int32_t index) {
    VABEL_GUARDED_CALL(false);
    const std::int32_t id = node->id;
    if (node->kind == UIT_RADIO_GROUP) {
        if (index < 0 || index >= static_cast<std::int32_t>(node->children.size())) return false;
        return InputClick(node->children[index]);
    }
    if (node->kind != UIT_LIST && node->kind != UIT_COMBO_BOX) return false;
    if (index < -1 || index >= node->ItemCount()) return false;
    Node* l = node->kind == UIT_COMBO_BOX ? node->list : node;
    Node* combo = node->kind == UIT_COMBO_BOX
                      ? node
                      : (node->parent && node->parent->list == node ? node->parent : nullptr);
    const std::int32_t combo_id = combo ? combo->id : 0;
    if (l) {
        l->selected = index;
        l->Changed();
    }
    if (combo) {
        static_cast<IUIComboBox*>(combo->Iface())->SetCurSel(index);
    }
    if (l) {
        CPropertySetPtr args;
        if (args.Get()) {
            args->SetInt(UIK_EVENT, EI_LIST_SELECT);
            args->SetInt(UIK_CONTROL, l->id);
            args->SetInt(UIK_LIST_INDEX, index);
            Fire(l, args.Get());
        }
    }
    if (Node* c = Find(combo_id)) FireSimple(c, EI_SELECTION_CHANGED);
    (void)id;
    return true;
}

namespace {

bool TakesText(const Node* n) {
    return n->kind == UIT_EDIT || n->kind == UIT_TEXT_BOX ||
           (n->kind == UIT_COMBO_BOX && !n->drop_list) || n->kind == UIT_NUMBER;
}

char16_t FoldCase(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
}

// The row a drop-down list's typed character moves to: the next one after the chosen row
// whose text starts with it (without regard to ASCII case), round from the top; -1 for none.
std::int32_t RowStartingWith(const Node* combo, char16_t c) {
    const std::int32_t count = combo->ItemCount();
    for (std::int32_t step = 1; step <= count; ++step) {
        const std::int32_t row = ((combo->selected < 0 ? -1 : combo->selected) + step) % count;
        const std::u16string& text = combo->Item(row)->text;
        if (!text.empty() && FoldCase(text[0]) == FoldCase(c)) return row;
    }
    return -1;
}

}  // namespace

// The characters a key types as a keyboard translates it.
char16_t CharOfKey(std::uint32_t vk) {
    switch (vk) {
        case 8:
        case 9:
        case 13:
        case 27:
            return static_cast<char16_t>(vk);
        default:
            return 0;
    }
}

bool CUIWindow::AnnounceEdit(Node* node) {
    const std::int32_t id = node->id;
    FireSimple(node, node->kind == UIT_COMBO_BOX ? EI_COMBO_EDIT : EI_EDIT_CHANGE);
    return Find(id) != nullptr;
}

bool CUIWindow::InputKey(Node* node, std::uint32_t vk) {
    VABEL_GUARDED_CALL(false);
    if (!node) node = KeyTarget();
    if (!node) return false;
    const std::int32_t id = node->id;
    if (!InputKeyDown(node, vk)) return true;
    // The character and the release belong to the control the key went down on, and are
    // dropped when that no longer takes input (a modal run the key opened, say).
    auto pressed = [&]() -> Node* {
        Node* n = Find(id);
        return n && TakesInput(n) ? n : nullptr;
    };
    if (const char16_t c = CharOfKey(vk)) {
        if (Node* n = pressed()) InputChar(n, c);
    }
    const auto it = m_keysDown.find(vk);
    if (it != m_keysDown.end() && it->second == id) m_keysDown.erase(it);
    for (CUIWindow* w : Engine::Get().windows()) {
        if (w != this) w->ForgetKey(vk);
    }
    if (Node* n = pressed()) InputKeyUp(n, vk);
    return true;
}

bool CUIWindow::InputKeyDown(Node* node, std::uint32_t vk, bool repeat) {
    VABEL_GUARDED_CALL(false);
    if (!node) return false;
    const std::int32_t id = node->id;
    // Set before anything runs: a modal run the key opens serves this stroke's character and
    // release, which must not reach the run's dialog. A repeat leaves the release where the
    // first press put it (nowhere here when the key went down in another window).
    if (!repeat) m_keysDown[vk] = id;
    m_charTarget = id;
    const bool once = vk == 13 || vk == 27 || vk == 0x20;  // act once per press
    // Enter with a drop-down list open closes it with the row chosen, Escape with the row it
    // had when it opened; nothing else, the stroke's character and release included.
    if (!repeat && (vk == 13 || vk == 27) && CloseOpenLists(vk == 27)) {
        m_keysDown[vk] = 0;
        m_charTarget = 0;
        return false;
    }
    const std::int32_t handled =
        FireMessage(node, UIM_KEYDOWN, vk,
                    static_cast<std::int32_t>(1u | (repeat ? plat::kKeyWasDown : 0u)));
    if (handled != 0 || !(node = Find(id)) || (repeat && once)) return true;
    Node* list = node->kind == UIT_LIST_ITEM ? node->parent : node;
    if (vk == 27) {
        // Escape closes the keyboard's scope: a pop-up, a modal run's dialog, else the root;
        // never a dialog that is content of its window.
        if (Node* d = ScopeOf(node)) InputClose(d, UICC_ESCAPE);
    } else if (vk == 13 && node->kind == UIT_BUTTON) {
        InputClick(node);
    } else if (vk == 13) {
        // On anything but a button, Enter is the scope's "Default" button; the focus stays
        // where it is, as a dialog manager leaves it, so typing goes on where it was.
        if (Node* button = DefaultButtonOf(node)) InputClick(button, true);
    } else if (vk == 0x20 && (node->kind == UIT_BUTTON || node->kind == UIT_CHECK_BOX ||
                              node->kind == UIT_RADIO)) {
        InputClick(node);  // Space clicks a button, toggles a check box, selects a radio
    } else if ((vk == 0x26 || vk == 0x28) && list &&
               (list->kind == UIT_LIST || list->kind == UIT_COMBO_BOX)) {
        // Up and Down move the selection a row, the row kept in view.
        const std::int32_t count = list->ItemCount();
        Node* rows = list->kind == UIT_COMBO_BOX ? list->list : list;
        const std::int32_t from = rows ? rows->selected : -1;
        const std::int32_t to =
            std::clamp(from < 0 ? (vk == 0x28 ? 0 : count - 1) : from + (vk == 0x28 ? 1 : -1), 0,
                       count - 1);
        if (count > 0 && to != from) {
            const std::int32_t list_id = list->id;
            InputSelect(list, to);
            Node* l = Find(list_id);
            if (l && l->kind == UIT_COMBO_BOX) l = l->list && l->list->visible ? l->list : nullptr;
            if (l && l->kind == UIT_LIST) {
                const std::int32_t page = std::max(1, (l->rect.bottom - l->rect.top) / 20);
                if (to < l->scroll) l->scroll = to;
                if (to >= l->scroll + page) l->scroll = to - page + 1;
                l->Changed();
            }
        }
    } else if (TakesText(node) && node->kind != UIT_NUMBER) {
        // Backspace is the character's work; Delete and the caret keys the key's.
        const std::size_t at = CaretIndex(node);
        if (vk == 0x2E) {  // Delete
            if (at < node->text.size() && AnnounceEdit(node) && (node = Find(id))) {
                EraseAtCaret(node);
            }
        } else if (vk == 0x25 && at > 0) {  // Left
            node->caret = static_cast<std::int32_t>(at - 1);
            node->Changed();
        } else if (vk == 0x27 && at < node->text.size()) {  // Right
            node->caret = at + 1 >= node->text.size() ? -1 : static_cast<std::int32_t>(at + 1);
            node->Changed();
        } else if (vk == 0x24) {  // Home
            node->caret = node->text.empty() ? -1 : 0;
            node->Changed();
        } else if (vk == 0x23) {  // End
            node->caret = -1;
            node->Changed();
        }
    }
    return true;
}

Node* CUIWindow::DefaultButtonOf(Node* node) {
    Node* scope = ScopeOf(node);
    for (Node* d = node->Dialog(); d; d = d->parent ? d->parent->Dialog() : nullptr) {
        if (!d->default_button.empty()) {
            Node* button = FindByName(d, d->default_button, false);
            return button && button->VisibleToRoot() && button->EnabledToRoot() ? button
                                                                                : nullptr;
        }
        if (d == scope) break;
    }
    return nullptr;
}

bool CUIWindow::InputKeyUp(Node* node, std::uint32_t vk) {
    VABEL_GUARDED_CALL(false);
    if (!node) return false;
    FireMessage(node, UIM_KEYUP, vk);
    return true;
}

bool CUIWindow::InputKeyChar(char16_t c, bool repeat) {
    VABEL_GUARDED_CALL(false);
    // Enter and Escape act once per press: the verify edit submits on Enter's character.
    if (repeat && (c == u'\r' || c == 0x1B)) return false;
    Node* n = Find(m_charTarget);
    if (!n || !TakesInput(n)) return false;
    return InputChar(n, c);
}

void CUIWindow::ForgetKey(std::uint32_t vk) {
    m_keysDown.erase(vk);
}

void CUIWindow::ForgetKeys() {
    m_keysDown.clear();
    m_charTarget = 0;
}

bool CUIWindow::InputKeyRelease(std::uint32_t vk) {
    VABEL_GUARDED_CALL(false);
    // One keyboard: a key released here is down nowhere else (a window that got its press
    // would otherwise hold it for ever, Shift turning every Tab there backward).
    for (CUIWindow* w : Engine::Get().windows()) {
        if (w != this) w->ForgetKey(vk);
    }
    const auto it = m_keysDown.find(vk);
    if (it == m_keysDown.end()) return false;
    Node* n = Find(it->second);
    m_keysDown.erase(it);
    if (!n || !TakesInput(n)) return false;
    return InputKeyUp(n, vk);
}

bool CUIWindow::FireChar(Node* node, char16_t c) {
    CPropertySetPtr args;
    if (!args.Get()) return true;
    args->SetInt(UIK_EVENT, EI_CHAR);
    args->SetInt(UIK_CONTROL, node->id);
    args->SetInt(UIK_CHAR_FLAG, 0);
    args->SetUInt(UIK_CHAR, c);
    args->SetInt(UIK_CHAR, c);
    return Fire(node, args.Get()) != 0;
}

bool CUIWindow::InputChar(Node* node, char16_t c) {
    VABEL_GUARDED_CALL(false);
    if (!node) return false;
    const std::int32_t id = node->id;
    if (FireChar(node, c)) return true;
    if (!(node = Find(id))) return true;
    if (c == u'\t') {
        // Tab (Shift+Tab: backward) moves the focus in layout order inside the scope.
        if (Node* scope = ScopeOf(node)) {
            if (Node* next = NextFocusable(scope, node, ShiftDown())) MoveFocus(next);
        }
        return true;
    }
    const bool printable = c >= 0x20 && c != 0x7F;
    if (node->drop_list && printable) {
        // A drop-down list takes no text: a character moves the choice to a row it starts.
        const std::int32_t row = RowStartingWith(node, c);
        if (row >= 0 && row != node->selected) InputSelect(node, row);
        return true;
    }
    if (!TakesText(node) || (!printable && c != 8)) return true;  // other keys did their work
    // A Backspace with nothing before the caret changes nothing, but the edit still took it
    // (a card's empty cell goes back to the one before).
    if (c == 8 && CaretIndex(node) == 0) {
        FireMessage(node, UIM_CHAR, c);
        return true;
    }
    if (!AnnounceEdit(node) || !(node = Find(id))) return true;
    if (c == 8) {
        EraseBeforeCaret(node);
    } else {
        InsertAtCaret(node, c);
    }
    if (node->kind == UIT_NUMBER) {
        const long v = std::strtol(Narrow(node->text).c_str(), nullptr, 10);
        node->pos = static_cast<std::int32_t>(std::clamp<long>(v, node->low, node->high));
    }
    // Sinks that count the text (a card's cells) hear the character once it is in.
    FireMessage(node, UIM_CHAR, c);
    return true;
}

bool CUIWindow::InputClearText(Node* node) {
    VABEL_GUARDED_CALL(false);
    if (!node) return false;
    const std::int32_t id = node->id;
    if (node->drop_list) return true;  // its text is its chosen row
    if (TakesText(node) && !node->text.empty() && (!AnnounceEdit(node) || !(node = Find(id)))) {
        return true;
    }
    node->SetTextValue(u"");
    return true;
}

void CUIWindow::FocusLeavesHidden(Node* node, bool removing) {
    if (!node || !m_root) return;
    if (node == m_root) {
        // A hidden root keeps its focus, and its pop-ups their records, for its next showing;
        // the keys held in it get their releases elsewhere, if anywhere.
        ForgetKeys();
        return;
    }
    auto below = [node](const Node* n) {
        for (; n; n = n->parent) {
            if (n == node) return true;
        }
        return false;
    };
    // The innermost pop-up hidden now around `n` (below `node`) that records a focus to give.
    auto holder_of = [node](Node* n) -> Node* {
        for (; n; n = n->parent) {
            if (n->returns_focus) return n;
            if (n == node) break;
        }
        return nullptr;
    };
    std::vector<Node*> holders;  // the pop-ups hidden now, itself or through it, with records
    std::vector<Node*> stack{node};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->returns_focus) holders.push_back(n);
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
    // The focus goes back when it is in one of them (or nowhere: the one shown last) to the
    // control that pop-up recorded; one recorded inside what hides now passes on to the
    // record of its own pop-up, as if the pop-ups hid one by one.
    Node* f = focus();
    Node* giver = nullptr;
    if (!f) {
        for (Node* h : holders) {
            if (!giver || h->shown_seq > giver->shown_seq) giver = h;
        }
    } else if (below(f)) {
        giver = holder_of(f);
    }
    const bool gives = giver != nullptr;
    Node* back = nullptr;
    for (std::size_t hops = 0; giver && hops < holders.size(); ++hops) {
        back = Recorded(giver->return_focus);
        giver = back && below(back) ? holder_of(back) : nullptr;
    }
    // A pop-up shown over them (hidden later, out of order) that recorded a control inside
    // takes over what they would have given back.
    if (!holders.empty()) {
        std::vector<Node*> all{m_root};
        while (!all.empty()) {
            Node* p = all.back();
            all.pop_back();
            all.insert(all.end(), p->children.begin(), p->children.end());
            if (!p->returns_focus || below(p)) continue;
            Node* at = Recorded(p->return_focus);
            for (std::size_t hops = 0; at && below(at) && hops < holders.size(); ++hops) {
                Node* h = holder_of(at);
                if (!h) break;
                p->return_focus = h->return_focus;
                at = Recorded(h->return_focus);
            }
        }
    }
    for (Node* h : holders) {
        h->returns_focus = false;
        h->return_focus = {};
    }
    if (!m_root->visible) return;
    if (gives) {
        // While it is shown and enabled; else to the scope now on top.
        if (!back || !back->VisibleToRoot() || !back->EnabledToRoot()) back = KeyScope();
        MoveFocus(back ? back : m_root);
        return;
    }
    if (!f || !below(f) || removing) return;  // focus code moved outside meanwhile stays
    // A focus hidden inside a pop-up stays with that pop-up while it is shown.
    Node* scope = node->parent ? ScopeOf(node->parent) : nullptr;
    MoveFocus(scope && scope->VisibleToRoot() ? scope : m_root);
}

bool CUIWindow::InputClose(Node* dialog, std::int32_t cause) {
    VABEL_GUARDED_CALL(false);
    if (!dialog) return false;
    const std::int32_t id = dialog->id;
    CPropertySetPtr args;
    if (!args.Get()) return false;
    args->SetInt(UIK_EVENT, EI_DIALOG_CLOSE);
    args->SetInt(UIK_CONTROL, id);
    args->SetInt(UIK_CLOSE_CAUSE, cause);
    Fire(dialog, args.Get());
    if (args->GetInt(UIK_CLOSE_VETO, 0) == 1) return true;
    if (Node* d = Find(id)) {
        static_cast<IUIControl*>(d->Iface())->Show(0);
        EndModal(d, 0);
    }
    return true;
}

bool CUIWindow::InputLink(Node* node, std::int32_t index) {
    VABEL_GUARDED_CALL(false);
    std::u16string href;
    for (const auto& r : node->runs) {
        if (r.link == index) {
            href = r.href;
            break;
        }
    }
    if (href.empty()) return false;
    CPropertySetPtr args;
    if (!args.Get()) return false;
    args->SetInt(UIK_EVENT, EI_LINK_CLICK);
    args->SetInt(UIK_CONTROL, node->id);
    args->SetString(UIK_LINK_URL, href.c_str());
    Fire(node, args.Get());
    return true;
}

bool CUIWindow::InputSoftKey(Node* keyboard, char16_t c) {
    VABEL_GUARDED_CALL(false);
    CPropertySetPtr args;
    if (!args.Get()) return false;
    args->SetInt(UIK_EVENT, EI_SOFT_KEY);
    args->SetInt(UIK_CONTROL, keyboard->id);
    args->SetUInt(UIK_SOFT_KEY_CHAR, c);
    args->SetInt(UIK_SOFT_KEY_CHAR, c);
    Fire(keyboard, args.Get());
    return true;
}

std::int32_t CUIWindow::DeliverWindowMessage(IPropertySet* message) {
    VABEL_GUARDED_CALL(0);
    if (!message) return 0;
    Node* node = Find(m_focus);
    if (!node) return 0;
    const std::int32_t msg = message->GetInt(UIK_MESSAGE, 0);
    const std::uint32_t wparam = message->HasUInt(UIK_WPARAM)
                                     ? message->GetUInt(UIK_WPARAM, 0)
                                     : static_cast<std::uint32_t>(message->GetInt(UIK_WPARAM, 0));
    // Keys and characters never reach a focus that takes no input.
    if (msg == UIM_KEYDOWN) return InputKey(KeyTarget(), wparam) ? 1 : 0;
    if (msg == UIM_CHAR) {
        Node* target = KeyTarget();
        return target && InputChar(target, static_cast<char16_t>(wparam)) ? 1 : 0;
    }
    FireMessage(node, msg, wparam);
    AfterInput();
    return 1;
}

std::int32_t CUIWindow::DeliverEvent(std::int32_t id, IPropertySet* args) {
    VABEL_GUARDED_CALL(0);
    Node* node = Find(id);
    if (!node || !args) return 0;
    const std::int32_t event = args->GetInt(UIK_EVENT, 0);
    if (event == EI_LIST_SELECT && args->HasInt(UIK_LIST_INDEX) &&
        (node->kind == UIT_LIST || node->kind == UIT_COMBO_BOX)) {
        InputSelect(node, args->GetInt(UIK_LIST_INDEX, 0));
    } else if (event == EI_CLICK) {
        InputClick(node);
    } else {
        Fire(node, args);
    }
    AfterInput();
    return 1;
}

std::int32_t CUIWindow::GetProperty(IPropertySet* out, std::uint32_t key) {
    if (!out || key != UIK_WINDOW_HANDLE || !m_root || !m_root->hwnd) return 0;
    out->SetUInt(UIK_WINDOW_HANDLE, m_root->hwnd);
    return 1;
}

// ---- modal runs -------------------------------------------------------------------------------

std::int32_t CUIWindow::RunModal(Node* dialog) {
    VABEL_GUARDED_CALL(0);
    Engine& engine = Engine::Get();
    EnsureWindow(dialog);
    static_cast<IUIControl*>(dialog->Iface())->Show(1);
    const std::int32_t dialog_id = dialog->id;
    ModalRecord record;
    record.layout = dialog->layout.empty() ? m_layoutFile : dialog->layout;
    record.caption = Caption();
    // A root run again starts afresh, as a dialog does at each opening: the focus its last
    // run left is not kept (focus that code set since then is).
    if (!dialog->parent && m_rootRanModally && m_focusMoves == m_focusMovesAtRunEnd) {
        MoveFocus(FirstFocusOf(dialog));
        if (!(dialog = Find(dialog_id))) return 0;
    }
    // The focus moves into the run's dialog, which alone takes input (a pop-up loaded
    // hidden did so as it showed).
    if (!dialog->returns_focus) FocusIntoPopup(dialog);
    if (!(dialog = Find(dialog_id))) return 0;
    // A modal pop-up takes the keyboard, wherever the pointer is, and keeps it when the player
    // clicks a window it blocks.
    if (plat::IsOnScreen(RootHandle())) {
        plat::SetForegroundWindow(RootHandle());
        plat::SetScreenModalWindow(RootHandle());
    }
    ModalRun run{this, dialog_id};
    run.record = engine.modal_stack().size();
    engine.modal_stack().push_back(run);
    const std::size_t index = engine.modal_stack().size() - 1;
    Dirty();
    AfterInput();
    engine.OnModalEntry(index);
    std::uint64_t idle_since = plat::RealClock()->MonotonicMillis();
    bool failed = false;
    while (!engine.modal_stack()[index].ended) {
        plat::MSG msg;
        if (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
            if (msg.message == plat::WM_QUIT) {
                // The enclosing loop must see the quit too.
                plat::PostQuitMessage(static_cast<int>(msg.wParam));
                engine.modal_stack()[index].ended = true;
                engine.modal_stack()[index].result = 0;
                break;
            }
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
            // A timer (a movie's frames, a clock) or a repaint is no progress of the run:
            // counting it would keep an unanswered run waiting for ever.
            if (msg.message != plat::WM_TIMER && msg.message != plat::WM_PAINT) {
                idle_since = plat::RealClock()->MonotonicMillis();
            }
            continue;
        }
        if (!engine.armed()) {
            plat::WaitMessage();
            continue;
        }
        if (engine.TryAnswer(index)) {
            idle_since = plat::RealClock()->MonotonicMillis();
            continue;
        }
        if (plat::RealClock()->MonotonicMillis() - idle_since >= engine.idle_limit_ms()) {
            engine.Fail("a modal run of " + Narrow(record.layout) + " got no answer within " +
                        std::to_string(engine.idle_limit_ms()) + " ms\n" + DumpWindow(this));
            engine.modal_stack()[index].ended = true;
            engine.modal_stack()[index].result = 0;
            failed = true;
            break;
        }
        plat::RealClock()->Sleep(1);
    }
    const std::int32_t result = engine.modal_stack()[index].result;
    failed = failed || engine.modal_stack()[index].failed;
    engine.modal_stack().erase(engine.modal_stack().begin() + static_cast<std::ptrdiff_t>(index));
    // The keyboard goes back to the run around this one, if any.
    plat::HWND holder = 0;
    for (auto it = engine.modal_stack().rbegin(); it != engine.modal_stack().rend(); ++it) {
        if (!it->ended) {
            holder = it->window->RootHandle();
            break;
        }
    }
    plat::SetScreenModalWindow(holder);
    if (Node* d = Find(dialog_id)) {
        record.text = WindowText(this);
        static_cast<IUIControl*>(d->Iface())->Show(0);
        if (!d->parent) {
            m_rootRanModally = true;
            m_focusMovesAtRunEnd = m_focusMoves;
        }
    }
    record.result = result;
    record.failed = failed;
    engine.AddRecord(record);
    Dirty();
    AfterInput();
    return result;
}

void CUIWindow::EndModal(Node* dialog, std::int32_t id) {
    auto& stack = Engine::Get().modal_stack();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->window == this && it->dialog_id == dialog->id && !it->ended) {
            it->ended = true;
            it->result = id;
            return;
        }
    }
}

void CUIWindow::Dirty() {
    if (!m_dirty && m_root && m_root->hwnd &&
        (Engine::Get().taking_pictures() || Engine::Get().strict() ||
         plat::IsOnScreen(m_root->hwnd))) {
        m_paintPosted = true;
        plat::PostMessage(m_root->hwnd, plat::WM_PAINT, 0, 0);
    }
    m_dirty = true;
}

void CUIWindow::ScreenDirty() {
    if (m_paintPosted || !m_root || !m_root->hwnd || !plat::IsOnScreen(m_root->hwnd)) return;
    m_paintPosted = true;
    plat::PostMessage(m_root->hwnd, plat::WM_PAINT, 0, 0);
}

void CUIWindow::Paint() {
    m_paintPosted = false;
    // What the loop gets to draw, once the code's calls are done (a sub-layout is grafted
    // shown and hidden by its owner within one call): strict mode checks its texts here.
    if (Engine::Get().strict()) Engine::Get().CheckDrawnText(this);
    if (m_dirty) {
        AfterInput();
        return;  // drawn, or held until a batch ends
    }
    // An expose or a new movie frame: the screen only, no screenshot.
    Engine::Get().Picture(this, true);
}

void CUIWindow::AfterInput() {
    // Lists that code closed during the input (their last row deleted) are told now.
    if (!m_closedLists.empty()) TellListsClosed();
    if (!m_dirty) return;
    // Inside a batch (BeginUpdate) the picture waits for its end.
    std::vector<Node*> stack;
    if (m_root) stack.push_back(m_root);
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->update_depth > 0) return;
        for (Node* c : n->children) stack.push_back(c);
    }
    m_dirty = false;
    Engine::Get().Picture(this);
}

}  // namespace uilayout

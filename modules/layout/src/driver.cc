// The engine's process-wide state and the test driver over it.
#include <json/json.h>

#include <algorithm>
#include <fstream>

#include "engine.h"
#include "web_browser.h"
#include "plat/debug.h"
#include "plat/file.h"
#include "plat/ids.h"
#include "plat/screen.h"
#include "plat/text.h"
#include "plat/window.h"

namespace uilayout {

// Holds the driver's process-wide state in one Engine that is made on first use and never deleted,
// and turns test calls into input on live windows. Windows join with AddWindow and leave with
// RemoveWindow, and every public IUIWindow or IUIControl pointer is resolved through that list. A
// window or control that has gone makes the call record a failure instead of touching its nodes.
// Input calls check that the node is visible and enabled up to its root, hand the event to the
// window, then call AfterInput only if the window is still registered. Answer rules, added one by
// one or loaded from JSON, are matched against modal runs by TryAnswer and against newly shown
// controls by OnShown, which queues them for RunShownAnswers. Reset clears the failures, answers,
// held keys and checks between tests.
Engine& Engine::Get() {
    static Engine* engine = new Engine;  // lives as long as the module's code
    return *engine;
}

// Windows are kept in creation order, so the newest-first searches and the fallback to
// m_windows.back() depend on the newest being last. Adding the same window twice stores it twice.
void Engine::AddWindow(CUIWindow* w) {
    m_windows.push_back(w);
}

void Engine::RemoveWindow(CUIWindow* w) {
    // Erase-remove drops every entry equal to w, so a window that was added twice is fully gone
    // afterwards.
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
}

// Maps a public window pointer back to its registered CUIWindow by comparing the upcast of each
// entry, and returns null for a window that is not in the list. Callers use it both to convert a
// pointer and to test whether a window survived an input.
CUIWindow* Engine::WindowOf(IUIWindow* w) const {
    for (CUIWindow* c : m_windows) {
        if (static_cast<IUIWindow*>(c) == w) return c;
    }
    return nullptr;
}

// Failures are not fatal. The message goes to the debug output with a prefix and is kept in
// m_failures until Reset, and the caller decides whether to go on.
void Engine::Fail(std::string message) {
    plat::OutputDebugString(("UILayout[Test]: " + message + "\n").c_str());
    m_failures.push_back(std::move(message));
}

void Engine::RecordLookup(CUIWindow* w, std::u16string_view name, bool found) {
    // Lookups are recorded only in strict mode. A miss then becomes a failure, and with a log
    // folder set each lookup is appended to a file named by process id, so each process writes its
    // own file.
    if (!m_strict) return;
    m_lookups.push_back(Lookup{w->layout_file(), std::u16string(name), found});
    if (!m_lookupLog.empty()) {
        std::ofstream out(
            m_lookupLog + "/lookups-" + std::to_string(plat::GetCurrentProcessId()) + ".tsv",
            std::ios::app);
        // Columns are the layout file, the control name, and 1 if found else 0. The stream is
        // opened for append and closes at the end of this block.
        out << Narrow(w->layout_file()) << '\t' << Narrow(name) << '\t' << (found ? 1 : 0) << '\n';
    }
    if (!found) {
        Fail("strict layout check: no control \"" + Narrow(name) + "\" in " +
             Narrow(w->layout_file()));
    }
}

// Windows, open modal runs, the screenshot folder, the picture counter and m_armed are left as
// they are.
void Engine::Reset() {
    // A test that stopped between a KeyDown and its KeyUp leaves nothing held for the next.
    m_keysHeld.clear();
    // Each window drops its own key state as well, to match the cleared m_keysHeld.
    for (CUIWindow* w : m_windows) w->ForgetKeys();
    m_records.clear();
    m_failures.clear();
    m_answers.clear();
    m_pendingShown.clear();
    m_answerUses.clear();
    m_lookups.clear();
    m_hook = nullptr;
    m_lookupLog.clear();
    // Strict checking and the lookup log stay off until a test sets them again.
    m_idleLimitMs = kDefaultIdleLimitMs;
    m_strict = false;
    m_placeholdersSeen.clear();
}

std::vector<IUIWindow*> Engine::Windows() {
    // Returns a copy, so a caller can iterate over it while input adds or removes windows.
    return std::vector<IUIWindow*>(m_windows.begin(), m_windows.end());
}

IUIWindow* Engine::FindWindowByLayout(std::u16string_view file) {
    // Searches newest first, so when the same layout is open twice the most recent window wins.
    // Windows without a root are skipped.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        if ((*it)->root() && plat::EqualsI((*it)->layout_file(), file)) return *it;
    }
    return nullptr;
}

IUIWindow* Engine::FindWindowByCaption(std::u16string_view caption) {
    // The caption must be equal in full, not just contained. The search runs newest first.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        if ((*it)->root() && (*it)->Caption() == caption) return *it;
    }
    return nullptr;
}

IUIWindow* Engine::FindWindowByHandle(plat::HWND hwnd) {
    // Searches in registration order and considers only windows that have a root.
    for (CUIWindow* w : m_windows) {
        if (w->root() && w->RootHandle() == hwnd) return w;
    }
    return nullptr;
}

std::vector<IUIWindow*> Engine::ModalStack() {
    // Lists the windows of the open modal runs from first to last; the last is the innermost run
    // that PressKey falls back to.
    std::vector<IUIWindow*> out;
    for (const auto& run : m_modal) out.push_back(run.window);
    return out;
}

// Resolves a slash-separated path one name at a time, each looked up under the node the previous
// part found. Example: "page/ok" finds "page" under the root, then "ok" under it. If any part is
// missing, at becomes null and the result is null.
IUIControl* Engine::Find(IUIWindow* window, std::u16string_view path) {
    CUIWindow* w = WindowOf(window);
    if (!w) return nullptr;
    Node* at = w->root();
    std::size_t from = 0;
    while (at) {
        const auto slash = path.find(u'/', from);
        const auto part =
            path.substr(from, slash == std::u16string_view::npos ? path.npos : slash - from);
        at = w->FindByName(at, part, false);
        // The last part has no slash after it, so the walk stops once that part has been looked
        // up.
        if (slash == std::u16string_view::npos) break;
        from = slash + 1;
    }
    return at ? at->Iface() : nullptr;
}

// Walks every live window's tree depth-first for the node behind a public control pointer. A
// pointer from a closed window is reported as a failure named by what, and null is returned
// instead.
Node* Engine::NodeOf(IUIControl* control, const char* what) {
    for (CUIWindow* w : m_windows) {
        std::vector<Node*> stack;
        if (w->root()) stack.push_back(w->root());
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            if (n->Iface() == control) return n;
            for (Node* c : n->children) stack.push_back(c);
        }
    }
    Fail(std::string(what) + ": not a control of a live window");
    return nullptr;
}

// Refuses input a player could not give: a control hidden or disabled anywhere up to its root
// fails with a dump of its window. A null node returns false with no new failure, because NodeOf
// already recorded one.
bool Engine::Usable(Node* n, const char* what) {
    if (!n) return false;
    if (!n->VisibleToRoot()) {
        Fail(std::string(what) + " refused: \"" + Narrow(n->name) + "\" is hidden\n" +
             DumpWindow(n->window));
        return false;
    }
    if (!n->EnabledToRoot()) {
        Fail(std::string(what) + " refused: \"" + Narrow(n->name) + "\" is disabled\n" +
             DumpWindow(n->window));
        return false;
    }
    return true;
}

ControlState Engine::State(IUIControl* control) {
    // An unknown control yields a default ControlState after NodeOf has recorded the failure.
    ControlState s;
    Node* n = NodeOf(control, "State");
    if (!n) return s;
    s.id = n->id;
    s.kind = n->kind;
    s.name = n->name;
    s.text = n->DisplayText();
    // A root has no parent to be placed in, so both rectangles report its screen position.
    s.layout_rect = n->parent ? n->rect : n->ScreenRect();
    s.screen_rect = n->ScreenRect();
    s.shown = n->visible;
    // shown is the node's own flag, while visible is VisibleToRoot, the same test Usable applies.
    s.visible = n->VisibleToRoot();
    s.enabled = n->enabled;
    // Focused only if the owning window's focus is this very node.
    s.focused = n->window && n->window->focus() == n;
    s.checked = n->checked;
    s.selected = n->kind == UIT_RADIO_GROUP ? n->selected : n->selected;
    // Items and their data are filled side by side, so items[i] and item_data[i] describe the same
    // row.
    for (std::int32_t i = 0; i < n->ItemCount(); ++i) {
        s.items.push_back(n->Item(i)->text);
        s.item_data.push_back(n->Item(i)->item_data);
    }
    s.int_tag = n->int_tag;
    s.string_tag = n->string_tag;
    s.url = n->url;
    // A root's caption comes from its window, not from the node's own field.
    s.caption = n->parent ? n->caption : n->window->Caption();
    s.icon = n->icon;
    s.background = n->background;
    for (const auto& r : n->runs) {
        if (r.link >= 0 && static_cast<std::size_t>(r.link) >= s.links.size())
            s.links.push_back(r.href);
    }
    s.low = n->low;
    s.high = n->high;
    s.pos = n->pos;
    s.hwnd = n->hwnd;
    return s;
}

// The click's handlers may remove the window, so AfterInput runs only if WindowOf still finds it.
// The click's own result is returned either way.
bool Engine::Click(IUIControl* control) {
    Node* n = NodeOf(control, "Click");
    if (!Usable(n, "Click")) return false;
    CUIWindow* w = n->window;
    const bool ok = w->InputClick(n);
    if (WindowOf(w)) w->AfterInput();
    return ok;
}

bool Engine::Type(IUIControl* control, std::u16string_view text) {
    Node* n = NodeOf(control, "Type");
    if (!Usable(n, "Type")) return false;
    CUIWindow* w = n->window;
    // The id is used later instead of n, because handlers run for each character and n may not
    // survive them.
    const std::int32_t id = n->id;
    w->MoveFocus(n);
    // Each character goes where a player's would: to the focus, which a sink may have moved
    // (a card's next cell, Tab), else to the control typed into.
    for (char16_t c : text) {
        Node* at = w->focus();
        if (!at) at = w->Find(id);
        // Typing stops when neither the focus nor the original control can be found.
        if (!at) break;
        // A focus that is hidden or disabled takes no character: the dialog that takes
        // input gets it, as on the screen.
        if (!at->VisibleToRoot() || !at->EnabledToRoot()) at = w->KeyTarget();
        if (!at) break;
        w->InputChar(at, c);
    }
    if (WindowOf(w)) w->AfterInput();
    // Returns true even if typing stopped early; only the refusal above returns false.
    return true;
}

bool Engine::SetChecked(IUIControl* control, bool checked) {
    Node* n = NodeOf(control, "SetChecked");
    if (!Usable(n, "SetChecked")) return false;
    // Clicks only when the state differs, so setting an already checked box to true succeeds
    // without any input.
    if ((n->checked != 0) == checked) return true;
    return Click(control);
}

bool Engine::Select(IUIControl* control, std::int32_t index) {
    Node* n = NodeOf(control, "Select");
    if (!Usable(n, "Select")) return false;
    CUIWindow* w = n->window;
    const bool ok = w->InputSelect(n, index);
    // An index the window's InputSelect rejects records a failure naming the row. AfterInput runs
    // either way.
    if (!ok) Fail("Select: no row " + std::to_string(index) + " in \"" + Narrow(n->name) + "\"");
    if (WindowOf(w)) w->AfterInput();
    return ok;
}

bool Engine::PressKey(IUIControl* control, std::uint32_t vk) {
    Node* n = nullptr;
    CUIWindow* w = nullptr;
    // With no control, n stays null and the window's InputKey picks the target. With a control,
    // the key goes to it after the usable check.
    if (control) {
        n = NodeOf(control, "PressKey");
        if (!Usable(n, "PressKey")) return false;
        w = n->window;
    } else {
        // The focused control of the innermost modal run's window, else of the newest window.
        w = !m_modal.empty() ? m_modal.back().window
                             : (m_windows.empty() ? nullptr : m_windows.back());
        if (!w) return false;
    }
    const bool ok = w->InputKey(n, vk);
    if (WindowOf(w)) w->AfterInput();
    return ok;
}

bool Engine::KeyDown(IUIControl* control, std::uint32_t vk) {
    Node* n = nullptr;
    CUIWindow* w = nullptr;
    // Unlike PressKey, a null control is resolved here to the window's KeyTarget, and the down
    // fails if there is none.
    if (control) {
        n = NodeOf(control, "KeyDown");
        if (!Usable(n, "KeyDown")) return false;
        w = n->window;
    } else {
        w = !m_modal.empty() ? m_modal.back().window
                             : (m_windows.empty() ? nullptr : m_windows.back());
        if (w) n = w->KeyTarget();
        if (!n) return false;
    }
    // A key already down with no KeyUp since is held: this down is its repeat.
    const bool repeat = !m_keysHeld.insert(vk).second;
    // Example: two KeyDown calls for the same vk with no KeyUp between them give repeat false,
    // then true.
    w->InputKeyDown(n, vk, repeat);
    // The platform translates the down into its character at once, before any release.
    if (WindowOf(w)) {
        // Keys for which CharOfKey gives 0 send only the down. The WindowOf check above covers a
        // window closed by the down's handlers.
        if (const char16_t c = CharOfKey(vk)) w->InputKeyChar(c, repeat);
    }
    if (WindowOf(w)) w->AfterInput();
    return true;
}

bool Engine::KeyUp(IUIWindow* window, std::uint32_t vk) {
    CUIWindow* w = window ? WindowOf(window)
                          : (!m_modal.empty() ? m_modal.back().window
                                              : (m_windows.empty() ? nullptr : m_windows.back()));
    // The key is released from m_keysHeld before the window check, so even a KeyUp that reaches no
    // window ends the hold, and the next KeyDown is not a repeat.
    m_keysHeld.erase(vk);
    if (!w) return false;
    const bool reached = w->InputKeyRelease(vk);
    if (WindowOf(w)) w->AfterInput();
    return reached;
}

bool Engine::DropDown(IUIControl* control) {
    Node* n = NodeOf(control, "DropDown");
    if (!Usable(n, "DropDown")) return false;
    // Only combo boxes are accepted. The list is opened through ClickArrow on the control.
    if (n->kind != UIT_COMBO_BOX) {
        Fail("DropDown: \"" + Narrow(n->name) + "\" is not a combo box");
        return false;
    }
    CUIWindow* w = n->window;
    w->ClickArrow(n);
    if (WindowOf(w)) w->AfterInput();
    return true;
}

IUIControl* Engine::ControlAt(IUIWindow* window, std::int32_t x, std::int32_t y) {
    CUIWindow* w = WindowOf(window);
    // Returns null for an unknown window or when PressedAt finds no node at the point.
    Node* n = w ? w->PressedAt(x, y) : nullptr;
    return n ? n->Iface() : nullptr;
}

bool Engine::ClickLink(IUIControl* control, std::int32_t index) {
    Node* n = NodeOf(control, "ClickLink");
    if (!Usable(n, "ClickLink")) return false;
    const bool ok = n->window->InputLink(n, index);
    // A link index the window rejects records a failure naming the index and the control.
    if (!ok)
        Fail("ClickLink: no link " + std::to_string(index) + " in \"" + Narrow(n->name) + "\"");
    return ok;
}

bool Engine::Close(IUIWindow* window) {
    CUIWindow* w = WindowOf(window);
    if (!w || !w->root()) {
        Fail("Close: not a loaded window");
        return false;
    }
    // The root itself must pass the visible and enabled check. UICC_DRIVER is passed along to
    // InputClose with the root.
    if (!Usable(w->root(), "Close")) return false;
    const bool ok = w->InputClose(w->root(), UICC_DRIVER);
    if (WindowOf(w)) w->AfterInput();
    return ok;
}

bool Engine::Post(IUIWindow* window, std::uint32_t message, plat::WPARAM wparam,
                  plat::LPARAM lparam) {
    CUIWindow* w = WindowOf(window);
    // Fails for an unknown window or one without a root handle. Otherwise the message is only
    // queued, so nothing runs before this returns.
    if (!w || !w->RootHandle()) return false;
    return plat::PostMessage(w->RootHandle(), message, wparam, lparam);
}

bool Engine::FireWatched(IUIControl* control) {
    Node* n = NodeOf(control, "FireWatched");
    if (!n) return false;
    // Fires EI_WATCHED_CONTROL directly, without the visible and enabled check that other input
    // gets.
    n->window->FireSimple(n, EI_WATCHED_CONTROL);
    return true;
}

CBrowserObject* Engine::BrowserOf(IUIControl* control, const char* what) {
    Node* n = NodeOf(control, what);
    if (!n) return nullptr;
    // Only a UIT_BROWSER node is cast to IUIBrowser; any other kind records a failure. Its browser
    // object is then used as a CBrowserObject.
    auto* browser = n->kind == UIT_BROWSER ? static_cast<IUIBrowser*>(n->Iface()) : nullptr;
    if (!browser) {
        Fail(std::string(what) + ": \"" + Narrow(n->name) + "\" is not a browser");
        return nullptr;
    }
    return static_cast<CBrowserObject*>(browser->GetBrowser());
}

bool Engine::CompleteNavigation(IUIControl* control, std::u16string_view url) {
    CBrowserObject* browser = BrowserOf(control, "CompleteNavigation");
    if (!browser) return false;
    browser->CompleteNavigation(std::u16string(url));
    return true;
}

// Ends the navigation with the given status instead of completing it.
bool Engine::FailNavigation(IUIControl* control, std::u16string_view url, std::int32_t status) {
    CBrowserObject* browser = BrowserOf(control, "FailNavigation");
    if (!browser) return false;
    browser->FailNavigation(std::u16string(url), status);
    return true;
}

std::int32_t Engine::CallExternal(IUIControl* control, std::u16string_view method,
                                  const std::vector<std::u16string>& args) {
    CBrowserObject* browser = BrowserOf(control, "CallExternal");
    // E_FAIL means the control is no browser. Any other result that is not S_OK is recorded
    // together with the browser's explanation in why.
    if (!browser) return plat::E_FAIL;
    std::string why;
    const plat::HRESULT hr = browser->CallExternal(std::u16string(method), args, &why);
    if (hr != plat::S_OK) Fail("CallExternal " + Narrow(method) + ": " + why);
    return hr;
}

bool Engine::SoftKey(IUIControl* keyboard, char16_t c) {
    Node* n = NodeOf(keyboard, "SoftKey");
    // The usable check applies to the keyboard control, then its window handles c and its result
    // is returned.
    if (!Usable(n, "SoftKey")) return false;
    return n->window->InputSoftKey(n, c);
}

// ---- answers --------------------------------------------------------------------------------

void Engine::AddAnswer(const Answer& answer) {
    // Each answer gets a use counter at the same index, which TryAnswer and OnShown compare with
    // times.
    m_answers.push_back(answer);
    m_answerUses.push_back(0);
    m_armed = true;
}

// All or nothing: every answer is parsed and checked into a local list first, and the answers are
// added only if all of them pass. A bad file leaves the existing answers untouched.
bool Engine::LoadAnswers(const std::u16string& path, std::string* error) {
    std::string bytes;
    std::string unused;
    // A null error is pointed at a local string, so the writes below need no checks.
    if (!error) error = &unused;
    if (!plat::ReadWholeFile(path.c_str(), &bytes, 1u << 20)) {
        *error = "cannot read " + Narrow(path);
        return false;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value doc;
    std::string errs;
    bool ok = false;
    // The parser may throw. Its message becomes the error text, so a throw and a syntax error are
    // reported the same way.
    try {
        ok = reader->parse(bytes.data(), bytes.data() + bytes.size(), &doc, &errs);
    } catch (const std::exception& e) {
        errs = e.what();
    }
    if (!ok) {
        *error = Narrow(path) + " is not valid JSON: " + errs;
        return false;
    }
    if (!doc.isObject() || !doc["answers"].isArray()) {
        *error = Narrow(path) + " has no \"answers\" list";
        return false;
    }
    std::vector<Answer> parsed;
    for (const auto& a : doc["answers"]) {
        if (!a.isObject()) {
            *error = "an answer is not an object";
            return false;
        }
        Answer r;
        // A missing or non-string key reads as empty, which the checks below treat as unset.
        auto str = [&](const char* key) {
            return a[key].isString() ? Widen(a[key].asString()) : std::u16string();
        };
        r.layout = str("layout");
        r.caption = str("caption");
        r.expect = str("expect");
        r.click = str("click");
        r.close = a["close"].isBool() && a["close"].asBool();
        // end is set only by an integer, whose value becomes end_id. Example: "end": 2 gives end
        // true and end_id 2.
        r.end = a["end"].isInt();
        r.end_id = r.end ? a["end"].asInt() : 0;
        // times defaults to 1. Zero or a negative number sets no limit, because the matchers skip
        // the count test when times is not above 0.
        r.times = a["times"].isInt() ? a["times"].asInt() : 1;
        r.on = str("on");
        r.control = str("control");
        // An empty on marks an answer for modal runs; the only other value allowed is "shown".
        if (!r.on.empty() && r.on != u"shown") {
            *error = "answer \"on\" must be \"shown\"";
            return false;
        }
        // type, check and select map control paths to values. A value of the wrong JSON type
        // rejects the whole file.
        if (a["type"].isObject()) {
            for (const auto& key : a["type"].getMemberNames()) {
                if (!a["type"][key].isString()) {
                    *error = "answer type \"" + key + "\" is not a text";
                    return false;
                }
                r.type.emplace_back(Widen(key), Widen(a["type"][key].asString()));
            }
        }
        if (a["check"].isObject()) {
            for (const auto& key : a["check"].getMemberNames()) {
                if (!a["check"][key].isBool()) {
                    *error = "answer check \"" + key + "\" is not true or false";
                    return false;
                }
                r.check.emplace_back(Widen(key), a["check"][key].asBool());
            }
        }
        if (a["select"].isObject()) {
            for (const auto& key : a["select"].getMemberNames()) {
                if (!a["select"][key].isInt()) {
                    *error = "answer select \"" + key + "\" is not a row number";
                    return false;
                }
                r.select.emplace_back(Widen(key), a["select"][key].asInt());
            }
        }
        if (a["page"].isObject()) {
            for (const auto& key : a["page"].getMemberNames()) {
                if (!a["page"][key].isString()) {
                    *error = "answer page \"" + key + "\" is not a text";
                    return false;
                }
                r.page.emplace_back(Widen(key), Widen(a["page"][key].asString()));
            }
        } else if (a.isMember("page")) {
            *error = "answer \"page\" is not an object";
            return false;
        }
        // A page needs a modal run's dialog, and shown answers have none.
        if (!r.page.empty() && !r.on.empty()) {
            *error = "answer \"page\" is for modal runs only";
            return false;
        }
        // Every answer must carry a finishing action; type, check and select alone are not enough.
        if (r.click.empty() && !r.close && !r.end && r.page.empty()) {
            *error = "an answer needs \"click\", \"close\", \"end\" or \"page\"";
            return false;
        }
        parsed.push_back(std::move(r));
    }
    for (const auto& r : parsed) AddAnswer(r);
    return true;
}

void Engine::OnModalEntry(std::size_t index) {
    // The hook gets the run's window and its dialog control, or null if the dialog id no longer
    // resolves.
    if (m_hook) {
        CUIWindow* w = m_modal[index].window;
        Node* dialog = w->Find(m_modal[index].dialog_id);
        auto hook = m_hook;  // the hook may replace itself
        hook(w, dialog ? dialog->Iface() : nullptr);
    }
}

// Applies the first answer, in the order added, that is meant for modal runs, has uses left, and
// matches the dialog's layout and part of the window caption. Returns true once one is applied,
// even if applying it failed.
bool Engine::TryAnswer(std::size_t index) {
    CUIWindow* w = m_modal[index].window;
    Node* dialog = w->Find(m_modal[index].dialog_id);
    if (!dialog) return false;
    // A dialog from its own sub-layout is matched by that file, otherwise by the window's file.
    const std::u16string layout = dialog->layout.empty() ? w->layout_file() : dialog->layout;
    for (std::size_t i = 0; i < m_answers.size(); ++i) {
        const Answer& a = m_answers[i];
        if (!a.on.empty()) continue;  // not for modal runs
        if (a.times > 0 && m_answerUses[i] >= a.times) continue;
        if (!a.layout.empty() && !plat::EqualsI(a.layout, layout)) continue;
        // The caption test looks for a substring: "Save" matches the caption "Save changes?".
        if (!a.caption.empty() && w->Caption().find(a.caption) == std::u16string::npos) continue;
        // The use is counted before ApplyAnswer runs, so a run started from inside it already sees
        // this use as spent.
        ++m_answerUses[i];
        const Answer rule = a;  // the list may grow while it runs
        if (!ApplyAnswer(rule, w, index)) {
            // A failed answer ends the run rather than leave it waiting for ever.
            if (index < m_modal.size()) {
                m_modal[index].failed = true;
                m_modal[index].ended = true;
            }
        }
        return true;
    }
    return false;
}

// Checks shown answers against a control that has just been shown and queues each match. Nothing
// is applied here; if anything was queued, kShownAnswersMessage is posted to the root's handle.
void Engine::OnShown(CUIWindow* w, Node* node) {
    if (!w || !node) return;
    // The file the control came from: its own sub-layout's, or the window's.
    const Node* from = node;
    while (from && from->layout.empty()) from = from->parent;
    const std::u16string layout = from ? from->layout : w->layout_file();
    bool queued = false;
    for (std::size_t i = 0; i < m_answers.size(); ++i) {
        const Answer& a = m_answers[i];
        if (a.on != u"shown") continue;
        if (a.times > 0 && m_answerUses[i] >= a.times) continue;
        if (!a.layout.empty() && !plat::EqualsI(a.layout, layout)) continue;
        // With no control named, only a node with its own sub-layout matches. With a control
        // named, the node's name must equal it.
        if (a.control.empty() ? node->layout.empty() : node->name != a.control) continue;
        if (!a.caption.empty() && w->Caption().find(a.caption) == std::u16string::npos) continue;
        // Every matching answer is queued, not just the first as in TryAnswer.
        ++m_answerUses[i];
        m_pendingShown.push_back(PendingShown{w, node->id, i});
        queued = true;
    }
    Node* root = w->root();
    if (queued && root && root->hwnd) plat::PostMessage(root->hwnd, kShownAnswersMessage, 0, 0);
}

// The queue is swapped out first, so answers queued while these run wait for the next call instead
// of growing the list being walked.
void Engine::RunShownAnswers() {
    std::vector<PendingShown> pending;
    pending.swap(m_pendingShown);
    for (const PendingShown& p : pending) {
        // The window may have gone, or the control been hidden again, meanwhile.
        if (std::find(m_windows.begin(), m_windows.end(), p.window) == m_windows.end()) continue;
        Node* node = p.window->Find(p.control);
        if (!node || !node->visible || p.rule >= m_answers.size()) continue;
        const Answer rule = m_answers[p.rule];
        // The index size_t(-1) matches no modal run, so end does nothing and a page finds no
        // dialog.
        ApplyAnswer(rule, p.window, static_cast<std::size_t>(-1));
    }
}

// Order: the expect check, then the select, type and check values, then the page, then at most one
// finishing action, where click wins over close and close over end. Each failure clears ok but
// does not stop later steps.
bool Engine::ApplyAnswer(const Answer& a, CUIWindow* w, std::size_t index) {
    bool ok = true;
    if (!a.expect.empty() && WindowText(w).find(a.expect) == std::u16string::npos) {
        Fail("the window of " + Narrow(w->layout_file()) + " does not show \"" + Narrow(a.expect) +
             "\"\n" + DumpWindow(w));
        ok = false;
    }
    // Each missing control records its own failure and clears ok, and that step is skipped.
    auto control = [&](const std::u16string& name) -> IUIControl* {
        IUIControl* c = Find(w, name);
        if (!c) {
            Fail("answer: no control \"" + Narrow(name) + "\" in " + Narrow(w->layout_file()));
            ok = false;
        }
        return c;
    };
    for (const auto& [name, index] : a.select) {
        if (IUIControl* c = control(name)) ok = Select(c, index) && ok;
    }
    for (const auto& [name, text] : a.type) {
        if (IUIControl* c = control(name)) {
            // The answer replaces the text as a player would: an edit the sinks hear.
            Node* n = NodeOf(c, "answer");
            if (n && n->VisibleToRoot() && n->EnabledToRoot()) n->window->InputClearText(n);
            ok = Type(c, text) && ok;
        }
    }
    for (const auto& [name, checked] : a.check) {
        if (IUIControl* c = control(name)) ok = SetChecked(c, checked) && ok;
    }
    if (!a.page.empty()) ok = AnswerPage(a, w, index) && ok;
    if (!a.click.empty()) {
        if (IUIControl* c = control(a.click)) ok = Click(c) && ok;
    } else if (a.close) {
        ok = Close(w) && ok;
    } else if (a.end && index < m_modal.size()) {
        m_modal[index].ended = true;
        m_modal[index].result = a.end_id;
    }
    return ok;
}

// Finds the first browser in the dialog, completes its navigation with an empty url, then calls
// each page method with its text as the only argument, stopping at the first failure.
bool Engine::AnswerPage(const Answer& a, CUIWindow* w, std::size_t index) {
    Node* dialog = index < m_modal.size() ? w->Find(m_modal[index].dialog_id) : nullptr;
    // The run's first browser, depth-first in layout order.
    Node* web = nullptr;
    std::vector<Node*> stack;
    if (dialog) stack.push_back(dialog);
    while (!stack.empty() && !web) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->kind == UIT_BROWSER) web = n;
        // Children are pushed in reverse, so the first child is popped first and the walk follows
        // layout order.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
    if (!web) {
        Fail("answer page: no browser in the modal dialog of " + Narrow(w->layout_file()));
        return false;
    }
    const std::int32_t id = web->id;
    if (!CompleteNavigation(web->Iface(), u"")) return false;
    for (const auto& [method, text] : a.page) {
        Node* at = w->Find(id);  // a sink may have removed it
        if (!at) {
            Fail("answer page: the browser went away");
            return false;
        }
        if (CallExternal(at->Iface(), method, {text}) != plat::S_OK) return false;
    }
    return true;
}

std::string Engine::Dump(IUIWindow* window) {
    CUIWindow* w = WindowOf(window);
    // An unknown window gives a placeholder line instead of a failure.
    return w ? DumpWindow(w) : std::string("(no such window)\n");
}

bool Engine::SavePicture(IUIWindow* window, const std::string& host_path) {
    CUIWindow* w = WindowOf(window);
    std::string error;
    // Unlike Dump, an unknown window counts as a failure here.
    if (!w || !DrawWindow(w, host_path, &error)) {
        Fail("picture " + host_path + ": " + (w ? error : std::string("no such window")));
        return false;
    }
    return true;
}

void Engine::SetScreenshotFolder(const std::string& host_dir) {
    m_screenshotDir = host_dir;
}

// Only visible nodes are checked, since a hidden node's children are never pushed. Any drawn text
// still holding "${" fails, and for the root that text is its caption.
void Engine::CheckDrawnText(CUIWindow* w) {
    Node* root = w->root();
    if (!root || !root->visible) return;
    std::vector<Node*> stack{root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (!n->visible) continue;
        for (Node* c : n->children) stack.push_back(c);
        const std::u16string text = n->parent ? n->DisplayText() : n->caption;
        if (text.find(u"${") == std::u16string::npos) continue;
        std::string line = "drawn text holds a placeholder: \"" + Narrow(n->name) + "\" of " +
                           Narrow(w->layout_file()) + " shows \"" + Narrow(text) + "\"";
        // The same message is reported only once until Reset clears m_placeholdersSeen.
        if (std::find(m_placeholdersSeen.begin(), m_placeholdersSeen.end(), line) !=
            m_placeholdersSeen.end()) {
            continue;
        }
        m_placeholdersSeen.push_back(line);
        Fail(line + "\n" + DumpWindow(w));
    }
}

// Draws the window once and uses that image for both targets: a numbered PNG in the screenshot
// folder when files are wanted and the root is visible, and the window's handle when it is on
// screen.
void Engine::Picture(CUIWindow* w, bool screen_only) {
    if (!w->root()) return;
    const plat::HWND hwnd = w->RootHandle();
    const bool on_screen = hwnd && plat::IsOnScreen(hwnd);
    const bool file = !screen_only && !m_screenshotDir.empty() && w->root()->visible;
    if (!on_screen && !file) return;
    std::string error;
    Image image = DrawImage(w, &error);
    if (image && file) {
        char name[32];
        // The counter gives each file a four-digit prefix, and slashes become underscores.
        // Example: the third picture of "dlg/main.xml" is written as "0003-dlg_main.xml.png".
        std::snprintf(name, sizeof(name), "%04u-", ++m_pictureCount);
        std::string base = Narrow(w->layout_file());
        for (char& c : base) {
            if (c == '/' || c == '\\') c = '_';
        }
        WriteImage(image.get(), m_screenshotDir + "/" + name + base + ".png", &error);
    }
    if (image && on_screen) ShowImage(image.get(), hwnd);
    // Drawing and writing errors only go to the debug output; they are not recorded as failures.
    if (!error.empty()) {
        plat::OutputDebugString(("UILayout[Error]: screenshot: " + error + "\n").c_str());
    }
}

}  // namespace uilayout

// Inner types of the layout engine: the control node that every control kind stands on, the
// layout window component, and the process-wide engine state (live windows, modal runs, the
// test driver's answers and records).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ui_window.h"
#include "framework/component_impl.h"
#include "framework/event_source.h"
#include "layout/driver.h"
#include "plat/window_geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace uilayout {

// A player is about to edit the text of a combo box (0x300710) or of an edit, text box or
// number (0x300900): a typed character, Backspace, Delete or an answer replacing the text,
// never SetText or a row chosen.
inline constexpr std::int32_t EI_COMBO_EDIT = 0x300710;
inline constexpr std::int32_t EI_EDIT_CHANGE = 0x300900;

class CUIWindow;
class CTrayIcon;
class CBrowserObject;

// One run of marked-up text of a rich text control.
struct TextRun {
    std::u16string text;
    std::u16string href;  // non-empty inside <a href>
    std::uint32_t color = 0xFF000000u;
    bool line_break = false;  // a <br> (text empty)
    std::int32_t link = -1;   // which link of the control, in order
};

// Parses rich text markup; unknown tags are dropped, entities &lt; &gt; &amp; &quot; &nbsp;
// are decoded.
std::vector<TextRun> ParseRichText(std::u16string_view markup);

// A serial of its own for each control made, never handed out again (ids are, once their
// control is gone).
std::uint64_t NewNodeSerial();

// A control as recorded to find it again later: its id and serial, so that a control that took
// the id after it went is not taken for it. id 0: none.
struct NodeRecord {
    std::int32_t id = 0;
    std::uint64_t serial = 0;
};

// What every control is: its state, its place in the tree. The kind classes add the
// interface of their kind (controls.cc).
class Node {
public:
    virtual ~Node();
    virtual IUIControl* Iface() = 0;

    const std::uint64_t serial = NewNodeSerial();
    CUIWindow* window = nullptr;
    Node* parent = nullptr;
    std::vector<Node*> children;  // owned

    std::int32_t id = 0;
    std::int32_t kind = 0;
    std::u16string name;
    std::u16string layout;  // the file a sub-layout root (or the root) came from
    plat::RECT rect;        // in the parent's terms
    bool visible = true;
    bool enabled = true;
    bool hover = false;
    bool password = false;
    bool drop_list = false;   // a combo box whose text is only its chosen row ("DropList")
    bool own_window = false;  // has a platform window
    plat::HWND hwnd = 0;
    std::u16string role;  // "close" for a button that closes its dialog
    std::u16string default_button;  // a dialog's "Default": the button Enter clicks
    // A dialog the layout loads hidden ("Visible": false) is a pop-up: shown, it takes the
    // keyboard. A dialog shown with its window is content and never does.
    bool loaded_hidden = false;
    std::uint64_t shown_seq = 0;    // when it last went from hidden to shown
    // A shown pop-up gives the focus back on hiding to the control that had it as it showed
    // (none: the focus was nowhere), recorded then and forgotten as it hides.
    bool returns_focus = false;
    NodeRecord return_focus;
    std::u16string text;
    std::u16string string_tag;
    bool has_string_tag = false;
    std::int32_t int_tag = 0;
    std::u16string caption, icon, url, background, partner_name;
    IUIControl* partner = nullptr;
    std::int32_t checked = 0;
    std::int32_t selected = -1;  // list / combo row; radio group: the selected radio's id
    std::int32_t item_data = 0;
    std::int32_t low = 0, high = 100, pos = 0;  // progress and number
    bool show_percent = false;
    std::int32_t level = 0;
    std::int32_t update_depth = 0;
    std::vector<TextRun> runs;  // rich text
    std::int32_t bitmap_width = 0, bitmap_height = 0;
    std::vector<std::uint32_t> bitmap;
    Node* list = nullptr;  // a combo box's list (open while visible)
    // A combo box's row and text when its list opened, which Escape puts back.
    std::int32_t open_selected = -1;
    std::u16string open_text;
    std::int32_t caret = -1;   // an edit's caret: the characters before it, -1 at the end
    std::int32_t scroll = 0;   // a list's first row shown
    // Areas the drawing routine found, in the root's client terms: a rich text's links and an
    // on-screen keyboard's keys, with the link's index or the key's character.
    struct HitArea {
        plat::RECT rect;
        std::int32_t value;
    };
    std::vector<HitArea> areas;

    // Common operations the interfaces forward to.
    plat::RECT ScreenRect() const;
    bool VisibleToRoot() const;
    bool EnabledToRoot() const;
    plat::HWND WindowHandle() const;
    Node* Dialog();  // nearest dialog, itself included
    std::int32_t CopyOut(const std::u16string& s, char16_t* buffer, std::int32_t count) const;
    void Changed();  // a visible change: asks for a picture
    void SetTextValue(std::u16string value);
    // The plain text a reader sees (rich text without markup, a combo's text, ...).
    std::u16string DisplayText() const;
    void ApplyProperties(IPropertySet* set);
    Node* Item(std::int32_t index) const;  // a list's row
    std::int32_t ItemCount() const;
    // A row's text (-1 and an empty buffer for no such row) and item data (0 for none).
    std::int32_t CopyItemTextOut(std::int32_t index, char16_t* buffer, std::int32_t count) const;
    std::int32_t SetItemDataOf(std::int32_t index, std::int32_t data);
    std::int32_t ItemDataOf(std::int32_t index) const;
};

// Makes a control of a kind (UIT_*); null for an unknown kind.
Node* MakeNode(std::int32_t kind);
// The kind of a layout "Type" name, 0 when unknown; and the name of a kind.
std::int32_t KindOfTypeName(std::u16string_view type);
const char* TypeNameOfKind(std::int32_t kind);

struct CUIWindowBases : IUIWindow, IEventSource {
protected:
    ~CUIWindowBases() = default;
};

class CUIWindow final : public TComponentImpl<CUIWindowBases, CID_UI_WINDOW> {
public:
    CUIWindow();
    ~CUIWindow() override;

    // IUIWindow
    std::int32_t LoadLayout(const char16_t* path, std::int32_t flags) override;
    std::int32_t LoadSubLayout(std::int32_t containerId, const char16_t* reference,
                               std::int32_t flags) override;
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    std::int32_t SetParentWindow(plat::HWND owner) override;
    void Unload() override;
    void Reserved15() override {}
    std::int32_t RemoveSubLayout(std::int32_t id) override;
    void Reserved17() override {}
    void Reserved18() override {}
    void Reserved19() override {}
    void Reserved20() override {}
    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}
    std::int32_t GetControlIdByName(const char16_t* name, std::int32_t reserved) override;
    std::int32_t GetControlIdInContainer(const char16_t* name, std::int32_t containerId) override;
    IUIControl* GetControl(std::int32_t id) override;
    IUIControl* GetRootControlPtr() override;
    std::int32_t SetFocusControl(std::int32_t id) override;
    std::int32_t GetFocusControlId() override;
    std::int32_t RegisterHandler(std::int32_t id, IControlEventSink* sink) override;
    std::int32_t UnregisterHandler(std::int32_t id, IControlEventSink* sink) override;
    void Reserved32() override {}
    void Reserved33() override {}
    std::int32_t GetProperty(IPropertySet* out, std::uint32_t key) override;
    void Reserved35() override {}
    void Reserved36() override {}
    std::int32_t DeliverWindowMessage(IPropertySet* message) override;
    void Reserved38() override {}
    std::int32_t DeliverEvent(std::int32_t id, IPropertySet* args) override;
    void Reserved40() override {}
    void Reserved41() override {}
    void Reserved42() override {}
    void Reserved43() override {}
    void Reserved44() override {}
    void Reserved45() override {}
    void SetOwnerWindow(IUIWindow* owner) override;

    // IEventSource
    void Advise(ISink* sink, std::int32_t cookie) override;
    std::int32_t Unadvise(ISink* sink) override;

    std::int32_t Uninitialize() override;

    // ---- engine side ----
    Node* root() const { return m_root; }
    Node* Find(std::int32_t id) const;
    Node* FindByName(Node* from, std::u16string_view name, bool record);
    const std::u16string& layout_file() const { return m_layoutFile; }
    std::u16string Caption() const;
    plat::HWND RootHandle() const { return m_root ? m_root->hwnd : 0; }
    Node* focus() const { return Find(m_focus); }

    // Fires an event at a control: its handlers, then the window's listeners, each sink
    // once, over a snapshot. Returns the args' UIK_HANDLED.
    std::int32_t Fire(Node* node, IPropertySet* args);
    std::int32_t FireSimple(Node* node, std::int32_t event);
    std::int32_t FireMessage(Node* node, std::int32_t message, std::uint32_t wparam,
                             std::int32_t lparam = 0);

    // Input, as a user gives it; each refuses (false) a control that is hidden or disabled.
    // A click moves the focus to what it clicks, unless `keepFocus` (Enter on the Default).
    bool InputClick(Node* node, bool keepFocus = false);
    // A whole key stroke as a keyboard gives it: the key's down (and its default), the
    // character it types (Backspace, Tab, Enter, Escape), then its up. Null: the control that
    // takes keys now (KeyTarget).
    bool InputKey(Node* node, std::uint32_t vk);
    // A key's down at `node`, remembered as the control its character and release go to.
    // A held key's repeat (`repeat`) reaches the sinks with kKeyWasDown in its lParam but
    // does nothing of the engine's own for Enter, Space and Escape (no click, toggle or
    // close), and leaves where the key's release goes as its first press set it.
    bool InputKeyDown(Node* node, std::uint32_t vk, bool repeat = false);
    bool InputKeyUp(Node* node, std::uint32_t vk);
    // The character of the last key that went down in this window, and a key's release: each
    // goes only to the control that key went down on, while that still takes input (shown,
    // enabled, inside the dialog that takes input); else it is dropped. Whether it reached one.
    // A repeat's Enter and Escape characters are not delivered; other characters repeat.
    bool InputKeyChar(char16_t c, bool repeat = false);
    bool InputKeyRelease(std::uint32_t vk);
    // Whether a control takes keys now: shown, enabled, inside KeyScope.
    bool TakesInput(Node* node);
    // Where keys go now: the focus while it takes input, else the keyboard's scope (null when
    // another window's modal run holds the keyboard).
    Node* KeyTarget();
    // The keyboard's scope: the innermost shown, enabled pop-up inside InputScope (the one
    // shown last among siblings), else InputScope itself.
    Node* KeyScope();
    // The scope a control's keys act in: its nearest pop-up or modal run's dialog, else the
    // root.
    Node* ScopeOf(Node* node);
    bool IsPopup(Node* node);
    // A dialog went from hidden to shown (Show, SetWindowPos, Restore).
    void Shown(Node* node);
    // A pop-up (or a modal run's dialog) shows: it records where the focus was before, and
    // the focus moves in unless code already put it inside (FirstFocusOf).
    void FocusIntoPopup(Node* dialog);
    NodeRecord RecordOf(Node* node) const;
    // The control recorded, while it is there: null once it is gone, its id reused or not.
    Node* Recorded(const NodeRecord& record) const;
    // A pop-up's first shown, enabled edit, text box, editable combo box, number or list,
    // else its shown, enabled Default button; when it names a Default that cannot take the
    // focus, its first control that takes keys (FirstKeyTaker); else the dialog itself.
    Node* FirstFocusOf(Node* dialog);
    // The first shown, enabled control below `from` that takes keys, in layout order, that is
    // no close button; null for none.
    Node* FirstKeyTaker(Node* from);
    // A view (a control below the root that is no pop-up) went from hidden to shown: while
    // no control takes keys at the focus, the focus moves to the view's Default, else to its
    // first control that takes keys.
    void FocusIntoView(Node* view);
    // Whether Shift is held: pressed in this window with no release since (a release that
    // reached any window of ours, or the window hidden, ends the hold).
    bool ShiftDown() const;
    // A key's hold ends: its release reached another window of ours.
    void ForgetKey(std::uint32_t vk);
    // Every key's hold ends: the window is hidden (it gets no release any more) or the
    // driver starts afresh.
    void ForgetKeys();
    // A typed character: EI_CHAR (flag 0), then, unless a sink took it, a text control takes a
    // printable character or Backspace (its edit event first, message 258 after) and Tab moves
    // the focus to the next control.
    bool InputChar(Node* node, char16_t c);
    // The character event alone; whether a sink took the character (set key 7).
    bool FireChar(Node* node, char16_t c);
    // A player empties a text control (an answer about to type into it): its edit event first.
    bool InputClearText(Node* node);
    // Tells the sinks that a player is about to edit the text of `node` (EI_COMBO_EDIT or
    // EI_EDIT_CHANGE); whether the control is still there afterwards.
    bool AnnounceEdit(Node* node);
    // `node` was hidden (or is about to be removed: `removing`): the pop-ups hidden with it
    // (itself, or shown inside it) forget their records, and the one the focus is in (or, with
    // the focus nowhere, the last shown) gives it back (FocusIntoPopup); a pop-up shown over
    // them that recorded a control inside takes over what they would give back. Else a focus
    // inside a hidden control passes to the nearest shown scope around it (a removed one
    // leaves the focus nowhere). Only while the root is shown: a hidden root keeps its focus
    // and records, and forgets the keys held in it.
    void FocusLeavesHidden(Node* node, bool removing = false);
    // A close of the dialog (EI_DIALOG_CLOSE with UIK_CLOSE_CAUSE = cause, a UICC_* value).
    bool InputClose(Node* dialog, std::int32_t cause);
    bool InputLink(Node* node, std::int32_t index);
    bool InputSelect(Node* node, std::int32_t index);
    bool InputSoftKey(Node* keyboard, char16_t c);
    void MoveFocus(Node* to);
    // Closes every open combo box list of the window, each with the row it shows (`restore`:
    // with the row and text it had when it opened, its sinks told); whether one was open.
    bool CloseOpenLists(bool restore = false);
    // Tells each combo box whose list closed since the last call (EI_COMBO_CLOSEUP).
    void TellListsClosed();
    // Code closed a combo box's open list (its last row deleted): told once the input in
    // hand is over, or when the message loop gets to it.
    void ListClosedByCode(Node* combo);
    // Opens a combo box's list (when it has rows) over the window, the chosen row in view.
    void OpenList(Node* combo);
    // A click on a combo box's arrow: the click, then its list closes when it was open, else
    // opens.
    void ClickArrow(Node* combo);
    // The button Enter clicks for `node`: the "Default" of its nearest dialog up to its scope
    // that names one, when that button is shown and enabled.
    Node* DefaultButtonOf(Node* node);
    // An edit's or combo box's caret to the character nearest to x (the root's client terms).
    void PlaceCaret(Node* node, int x);

    // Input from the screen: the root window's mouse and keyboard messages (screen_input.cc);
    // false for other messages.
    bool ScreenInput(std::uint32_t message, plat::WPARAM wparam, plat::LPARAM lparam);
    // The control a press at x, y (the root's client terms) lands on; null outside the root.
    Node* PressedAt(int x, int y);
    // The dialog that takes input now: the innermost modal run's when it is this window's,
    // null when another window's run holds it, else the root.
    Node* InputScope();
    // The first control that takes the focus in layout order below `scope`, after `after`
    // (null: from the start; `backward`: before it, from the end), wrapping round; null when
    // none does.
    Node* NextFocusable(Node* scope, Node* after, bool backward = false);

    // Removes a subtree (handlers included); deletion waits for the outer dispatch to end.
    void RemoveNode(Node* node);
    void EnsureWindow(Node* node);
    std::int32_t RunModal(Node* dialog);
    void EndModal(Node* dialog, std::int32_t id);
    // Something visible changed: a picture is due, taken after the input in hand or, when
    // pictures are being taken, by a paint message as the loop gets to it.
    void Dirty();
    void AfterInput();  // takes a picture when something visible changed
    // A change only the screen shows (a movie frame): a repaint without a screenshot.
    void ScreenDirty();
    void Paint();  // WM_PAINT: what is due, or the screen again after an expose

    std::int32_t NextId();

private:
    friend class Engine;
    Node* BuildTree(const void* json, Node* parent, const std::u16string& file,
                    std::u16string* error);
    void DestroyTree(Node* node);
    void DestroyWindows(Node* node);
    void Collect(Node* node, std::vector<std::int32_t>* ids);
    void FlushGraveyard();
    bool Usable(Node* node, const char* what);

    Node* m_root = nullptr;
    std::u16string m_layoutFile;
    plat::HWND m_owner = 0;
    IUIWindow* m_ownerWindow = nullptr;
    std::int32_t m_focus = 0;
    // The focus before it last moved into another pop-up: what a pop-up that code focused
    // inside before its show gives back.
    NodeRecord m_focusCameFrom;
    // Focus moves asked for (by input or code), and their count when the root's last modal
    // run ended: the same count at the next run means the focus is that run's leftover.
    std::uint64_t m_focusMoves = 0;
    std::uint64_t m_focusMovesAtRunEnd = 0;
    bool m_rootRanModally = false;
    std::multimap<std::int32_t, IControlEventSink*> m_handlers;
    std::vector<IControlEventSink*> m_listeners;
    std::int32_t m_dispatchDepth = 0;
    std::vector<Node*> m_graveyard;
    bool m_dirty = false;
    bool m_paintPosted = false;
    std::int32_t m_pressed = 0;  // the control the left button went down on
    // The control each key held down went down on (virtual key to id), and the one the
    // character of the last key down belongs to.
    std::map<std::uint32_t, std::int32_t> m_keysDown;
    std::int32_t m_charTarget = 0;
    std::int32_t m_hover = 0;
    std::vector<std::int32_t> m_closedLists;  // combo boxes whose open list closed
};

// The character a key types as a keyboard translates it (Backspace, Tab, Enter, Escape), 0
// for none.
char16_t CharOfKey(std::uint32_t vk);

// A combo box's list is as tall as its rows (20 pixels each), at most five rows; more scroll.
void FitDropDown(Node* combo);

// A control's top left corner in its root's client terms (the root at 0,0).
plat::POINT ClientOrigin(const Node* n);

// Whether `n` is `scope` or lies below it.
bool Below(const Node* n, const Node* scope);
// A shown, enabled control of a kind that takes keys (a stop of Tab).
bool TakesFocus(const Node* n);

// An edit's caret as an index into its text, and the edits at it (the caret moves along).
std::size_t CaretIndex(const Node* n);
void InsertAtCaret(Node* n, char16_t c);
void EraseBeforeCaret(Node* n);
void EraseAtCaret(Node* n);

// One modal run in progress.
struct ModalRun {
    CUIWindow* window;
    std::int32_t dialog_id;
    bool ended = false;
    bool failed = false;  // an expectation of its answer failed
    std::int32_t result = 0;
    std::size_t record = 0;
};

// The message that runs the queued "on": "shown" answers (below WM_USER: never a sink's).
inline constexpr std::uint32_t kShownAnswersMessage = 0x03A1;
// The message that tells the combo boxes whose lists code closed (below WM_USER too).
inline constexpr std::uint32_t kListsClosedMessage = 0x03A2;

// Process-wide state of the engine and its test driver.
class Engine : public ILayoutDriver {
public:
    static Engine& Get();

    void AddWindow(CUIWindow* w);
    void RemoveWindow(CUIWindow* w);
    const std::vector<CUIWindow*>& windows() const { return m_windows; }
    std::vector<ModalRun>& modal_stack() { return m_modal; }
    void Fail(std::string message);
    void AddRecord(const ModalRecord& record) { m_records.push_back(record); }
    void RecordLookup(CUIWindow* w, std::u16string_view name, bool found);
    // Draws the window once for a screenshot (when a folder is set) and for the screen
    // (when it is on one, or `screen_only`, which writes no screenshot).
    void Picture(CUIWindow* w, bool screen_only = false);
    bool armed() const { return m_armed; }
    bool strict() const { return m_strict; }
    // Strict mode: a shown control whose drawn text still holds a "${" placeholder is a
    // failure (each control and text once).
    void CheckDrawnText(CUIWindow* w);
    bool taking_pictures() const { return !m_screenshotDir.empty(); }
    bool TryAnswer(std::size_t index);  // applies a matching rule; true when one was applied
    // A control went from hidden to shown: the "on": "shown" rules it matches are queued and
    // applied when the window's loop gets to them (never inside the caller's Show).
    void OnShown(CUIWindow* w, Node* node);
    void RunShownAnswers();
    void OnModalEntry(std::size_t index);
    std::uint32_t idle_limit_ms() const { return m_idleLimitMs; }
    CUIWindow* WindowOf(IUIWindow* w) const;

    // ILayoutDriver
    void Arm() override { m_armed = true; }
    void Reset() override;
    std::vector<IUIWindow*> Windows() override;
    IUIWindow* FindWindowByLayout(std::u16string_view file) override;
    IUIWindow* FindWindowByCaption(std::u16string_view caption) override;
    IUIWindow* FindWindowByHandle(plat::HWND hwnd) override;
    std::vector<IUIWindow*> ModalStack() override;
    IUIControl* Find(IUIWindow* window, std::u16string_view path) override;
    ControlState State(IUIControl* control) override;
    bool Click(IUIControl* control) override;
    bool Type(IUIControl* control, std::u16string_view text) override;
    bool SetChecked(IUIControl* control, bool checked) override;
    bool Select(IUIControl* control, std::int32_t index) override;
    bool PressKey(IUIControl* control, std::uint32_t vk) override;
    bool ClickLink(IUIControl* control, std::int32_t index) override;
    bool Close(IUIWindow* window) override;
    bool Post(IUIWindow* window, std::uint32_t message, plat::WPARAM wparam,
              plat::LPARAM lparam) override;
    bool FireWatched(IUIControl* control) override;
    bool CompleteNavigation(IUIControl* control, std::u16string_view url) override;
    bool SoftKey(IUIControl* keyboard, char16_t c) override;
    bool FailNavigation(IUIControl* browser, std::u16string_view url,
                        std::int32_t status) override;
    std::int32_t CallExternal(IUIControl* browser, std::u16string_view method,
                              const std::vector<std::u16string>& args) override;
    void AddAnswer(const Answer& answer) override;
    bool LoadAnswers(const std::u16string& path, std::string* error) override;
    void SetModalHook(ModalHook hook) override { m_hook = std::move(hook); }
    void SetIdleLimit(std::uint32_t ms) override { m_idleLimitMs = ms; }
    std::vector<ModalRecord> ModalRecords() override { return m_records; }
    std::vector<std::string> Failures() override { return m_failures; }
    void ClearFailures() override { m_failures.clear(); }
    std::string Dump(IUIWindow* window) override;
    bool SavePicture(IUIWindow* window, const std::string& host_path) override;
    void SetScreenshotFolder(const std::string& host_dir) override;
    void SetStrict(bool strict) override { m_strict = strict; }
    std::vector<Lookup> Lookups() override { return m_lookups; }
    void SetLookupLog(const std::string& host_dir) override { m_lookupLog = host_dir; }
    std::vector<TrayState> TrayIcons() override;
    bool Tray(std::size_t index, TrayInput input) override;
    void FailTrayCreate(std::int32_t count) override { m_trayCreateFailures = count; }
    bool KeyDown(IUIControl* control, std::uint32_t vk) override;
    bool KeyUp(IUIWindow* window, std::uint32_t vk) override;
    bool DropDown(IUIControl* combo) override;
    IUIControl* ControlAt(IUIWindow* window, std::int32_t x, std::int32_t y) override;

    // Tray icons register while they live; Create asks whether it must fail.
    void AddTray(CTrayIcon* tray) { m_trays.push_back(tray); }
    void RemoveTray(CTrayIcon* tray);
    bool TakeTrayCreateFailure();

private:
    Node* NodeOf(IUIControl* control, const char* what);
    // The automation object of a browser control, or null with a recorded failure.
    CBrowserObject* BrowserOf(IUIControl* control, const char* what);
    bool Usable(Node* node, const char* what);
    bool ApplyAnswer(const Answer& a, CUIWindow* w, std::size_t index);
    bool AnswerPage(const Answer& a, CUIWindow* w, std::size_t index);

    std::vector<CUIWindow*> m_windows;
    std::set<std::uint32_t> m_keysHeld;  // keys the driver holds down (KeyDown without KeyUp)
    std::vector<ModalRun> m_modal;
    std::vector<ModalRecord> m_records;
    std::vector<std::string> m_failures;
    std::vector<Answer> m_answers;
    std::vector<std::int32_t> m_answerUses;
    struct PendingShown {
        CUIWindow* window;
        std::int32_t control;
        std::size_t rule;
    };
    std::vector<PendingShown> m_pendingShown;
    std::vector<Lookup> m_lookups;
    ModalHook m_hook;
    std::uint32_t m_idleLimitMs = kDefaultIdleLimitMs;
    std::string m_screenshotDir;
    std::string m_lookupLog;
    std::uint32_t m_pictureCount = 0;
    std::vector<CTrayIcon*> m_trays;
    std::int32_t m_trayCreateFailures = 0;
    bool m_armed = false;
    bool m_strict = false;
    std::vector<std::string> m_placeholdersSeen;
};

// Text dump and picture of a window (dump.cc, picture.cc).
std::string DumpWindow(CUIWindow* w);
std::u16string WindowText(CUIWindow* w);  // every text a reader sees, one per line
// The window drawn into an ARGB32 image the size of its root (null with an error), written
// to a PNG file, or put on the window's screen window; DrawWindow draws and writes.
using Image = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
Image DrawImage(CUIWindow* w, std::string* error);
bool WriteImage(cairo_surface_t* image, const std::string& host_path, std::string* error);
bool ShowImage(cairo_surface_t* image, plat::HWND hwnd);
bool DrawWindow(CUIWindow* w, const std::string& host_path, std::string* error);

// Reads a PNG (through cairo) or a 24/32-bit BMP (framework/bmp_image.h) of at most
// kBmpMaxSide on either side into 0xAARRGGBB pixels; false with the reason.
bool LoadPictureFile(const std::u16string& path, std::vector<std::uint32_t>* pixels,
                     std::int32_t* width, std::int32_t* height, std::string* error);

void UnregisterWindowClasses();
// The screen's pop-up menus as the platform's menu hook, unless another hook is installed
// (popup_menu.cc); removed with the module.
void InstallMenuHook();
void RemoveMenuHook();
void UnregisterMessageWindowClass();

std::string Narrow(std::u16string_view s);
std::u16string Widen(std::string_view s);

}  // namespace uilayout

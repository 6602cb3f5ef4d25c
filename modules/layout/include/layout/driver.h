// The layout engine's test driver: finds windows and controls, reads their state, gives
// input through the same dispatch as a user's (refusing hidden or disabled controls),
// answers modal runs from scripted rules, records every modal run, dumps windows as text and
// draws them as pictures.
//
// The engine module ("UILayout.dll") exports UILayoutDriver, which gives the one driver of
// the process. Arm (or an answer added) arms the engine for tests and headless runs: a modal
// run that no rule, hook or pending message moves then fails after the idle limit instead of
// waiting for ever; unarmed, a modal run waits for messages as a real one does.
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_window.h"
#include "plat/icon.h"

inline constexpr std::uint32_t kDefaultIdleLimitMs = 2000;

// Everything a test may read of a control.
struct ControlState {
    std::int32_t id = 0;
    std::int32_t kind = 0;
    std::u16string name;
    std::u16string text;  // what a reader sees (markup removed, passwords as they are)
    plat::RECT layout_rect, screen_rect;
    bool shown = false;    // itself
    bool visible = false;  // itself and every ancestor
    bool enabled = false;
    bool focused = false;
    std::int32_t checked = 0;
    std::int32_t selected = -1;
    std::vector<std::u16string> items;
    std::vector<std::int32_t> item_data;
    std::int32_t int_tag = 0;
    std::u16string string_tag, url, caption, icon, background;
    std::vector<std::u16string> links;  // rich text link addresses, in order
    std::int32_t low = 0, high = 0, pos = 0;
    plat::HWND hwnd = 0;
};

// "When a window from `layout` opens (and its caption contains `caption`, its text contains
// `expect`), select these rows, type these texts, set these check boxes, then click `click`
// (or close it, or end it with `end_id`)." A rule serves `times` runs (0: every one); rules are tried in order.
// With `on` = u"shown" the rule is for what is not modal: it fires when its control is shown.
struct Answer {
    std::u16string layout;   // file name, without regard to case; empty: any
    std::u16string caption;  // contained in the caption; empty: any
    std::u16string expect;   // must be contained in the window's text, else the run fails
    std::vector<std::pair<std::u16string, std::u16string>> type;  // control, text
    std::vector<std::pair<std::u16string, bool>> check;           // control, checked
    std::vector<std::pair<std::u16string, std::int32_t>> select;  // list/combo/radio, row
    std::u16string click;                                         // control to click
    bool close = false;
    bool end = false;
    std::int32_t end_id = 0;
    std::int32_t times = 1;
    // u"shown": the rule answers no modal run but the showing of `control` (a control of a
    // window or sub-layout from `layout`; empty: the sub-layout's root) once the loop gets
    // to it after the Show.
    std::u16string on;
    std::u16string control;
    // Modal runs only: after the edits and before `click`, the dialog's first browser
    // completes its navigation and each (method, text) is called on window.external.
    std::vector<std::pair<std::u16string, std::u16string>> page;
};

struct ModalRecord {
    std::u16string layout, caption, text;
    std::int32_t result = 0;
    bool failed = false;  // ended by the idle limit or a failed expectation
};

struct Lookup {
    std::u16string layout;  // the window's layout file
    std::u16string name;
    bool found = false;
};

using ModalHook = std::function<void(IUIWindow* window, IUIControl* dialog)>;

// Everything a test may read of a tray icon (component 23).
struct TrayState {
    bool created = false;  // in the notification area (Create, not yet Remove)
    bool shown = false;
    std::u16string tip;
    plat::HICON icon = nullptr, small_icon = nullptr;
    std::int32_t state = 0;
    std::int32_t create_calls = 0;
    std::int32_t listeners = 0;
};

// Input on a tray icon.
enum class TrayInput { kClick, kRightClick, kDoubleClick };

class ILayoutDriver {
public:
    virtual void Arm() = 0;
    // Forgets (the engine stays armed) rules, hook, records, failures, lookups; idle limit and
    // strict mode to defaults.
    virtual void Reset() = 0;

    // ---- finding ----
    virtual std::vector<IUIWindow*> Windows() = 0;  // live windows, oldest first
    virtual IUIWindow* FindWindowByLayout(std::u16string_view file) = 0;  // newest first
    virtual IUIWindow* FindWindowByCaption(std::u16string_view caption) = 0;
    virtual IUIWindow* FindWindowByHandle(plat::HWND hwnd) = 0;
    virtual std::vector<IUIWindow*> ModalStack() = 0;  // innermost last
    // A control by name, or by a path of names "Outer/Inner" (each found below the last).
    virtual IUIControl* Find(IUIWindow* window, std::u16string_view path) = 0;
    virtual ControlState State(IUIControl* control) = 0;

    // ---- input: false (and a recorded failure) for a hidden or disabled control ----
    virtual bool Click(IUIControl* control) = 0;
    // Focuses the control, then gives each character to the focus (which a sink may move).
    virtual bool Type(IUIControl* control, std::u16string_view text) = 0;
    virtual bool SetChecked(IUIControl* control, bool checked) = 0;        // clicks when it differs
    virtual bool Select(IUIControl* control, std::int32_t index) = 0;      // list, combo, radio
    // A whole stroke: down, the character the key types, up (null control: the focus while it
    // takes input, else the dialog that takes input); the character and the up go only to the
    // control the key went down on, and are dropped when it no longer takes input.
    virtual bool PressKey(IUIControl* control, std::uint32_t vk) = 0;
    virtual bool ClickLink(IUIControl* control, std::int32_t index) = 0;
    virtual bool Close(IUIWindow* window) = 0;  // the root dialog's close
    virtual bool Post(IUIWindow* window, std::uint32_t message, plat::WPARAM wparam,
                      plat::LPARAM lparam) = 0;  // to its root platform window
    // EI_WATCHED_CONTROL (0x300A05) on the control.
    virtual bool FireWatched(IUIControl* control) = 0;
    // A browser's navigation completes: its address becomes `url` (empty: kept), a new
    // document replaces the old, and the advised DWebBrowserEvents2 sinks hear
    // NavigateComplete2 (252). No control event is fired.
    virtual bool CompleteNavigation(IUIControl* control, std::u16string_view url) = 0;
    virtual bool SoftKey(IUIControl* keyboard, char16_t c) = 0;

    // ---- modal runs ----
    virtual void AddAnswer(const Answer& answer) = 0;
    // Reads rules from a JSON file (schema in the module's README). False with a reason.
    virtual bool LoadAnswers(const std::u16string& path, std::string* error) = 0;
    virtual void SetModalHook(ModalHook hook) = 0;  // called as each modal run starts
    virtual void SetIdleLimit(std::uint32_t ms) = 0;
    virtual std::vector<ModalRecord> ModalRecords() = 0;

    // Every refusal, unanswered run and failed expectation, in order.
    virtual std::vector<std::string> Failures() = 0;
    virtual void ClearFailures() = 0;

    // ---- text and pictures ----
    virtual std::string Dump(IUIWindow* window) = 0;
    virtual bool SavePicture(IUIWindow* window, const std::string& host_path) = 0;
    // A picture into this host folder each time a window changes visibly ("" stops).
    virtual void SetScreenshotFolder(const std::string& host_dir) = 0;

    // ---- strict mode: every name looked up is recorded; a missing one is a failure ----
    virtual void SetStrict(bool strict) = 0;
    virtual std::vector<Lookup> Lookups() = 0;
    // Also appends each lookup of strict mode, as the UTF-8 line "layout<TAB>name<TAB>0|1",
    // to "lookups-<process id>.tsv" in this host folder ("" stops), for the layout check
    // that runs them against the shipped layouts.
    virtual void SetLookupLog(const std::string& host_dir) = 0;

    // ---- tray icons (component 23), oldest first ----
    virtual std::vector<TrayState> TrayIcons() = 0;
    // Clicks the tray icon at `index` of TrayIcons(): its listeners hear it at once. False
    // (and a recorded failure) for no such icon or one not shown in the notification area.
    virtual bool Tray(std::size_t index, TrayInput input) = 0;
    // The next `count` tray icon Create calls fail, as when the notification area refuses.
    virtual void FailTrayCreate(std::int32_t count) = 0;

    // ---- browsers (appended: the slots above keep their places) ----
    // The advised sinks hear NavigateError (271) with `status`; address and document stay.
    virtual bool FailNavigation(IUIControl* browser, std::u16string_view url,
                                std::int32_t status) = 0;
    // What a page's script does with window.external.<method>(args...): the current
    // document's host handler gives window.external, which is asked for the name's dispatch
    // id and called as a method with the strings. The HRESULT; anything but S_OK is also a
    // recorded failure (no document or handler, no external object, an unknown name, a
    // refused call).
    virtual std::int32_t CallExternal(IUIControl* browser, std::u16string_view method,
                                      const std::vector<std::u16string>& args) = 0;

    // ---- a key's press and release held apart (appended) ----
    // A key goes down (and types its character, as the platform translates the down) at the
    // control (null: where keys go now, in the innermost modal run's window or the newest
    // window: the focus while it takes input, else the dialog that takes input). Refused
    // like PressKey for a hidden or disabled control.
    virtual bool KeyDown(IUIControl* control, std::uint32_t vk) = 0;
    // The key comes up in `window` (null: the innermost modal run's window, else the newest):
    // the release reaches only the control the key went down on in that window, while it
    // still takes input. Whether it reached one (a dropped release is no failure).
    virtual bool KeyUp(IUIWindow* window, std::uint32_t vk) = 0;
    // A click on a combo box's arrow: its list opens over the window when it has rows (and
    // closes when it was open). Refused for a hidden or disabled control or another kind.
    virtual bool DropDown(IUIControl* combo) = 0;

    // ---- what the pointer finds (appended) ----
    // The control a press at x, y of the window (its root's client terms) lands on, as the
    // screen's input hit-tests it: an open drop-down list's row first, else the topmost shown
    // control in drawing order. Null outside the root.
    virtual IUIControl* ControlAt(IUIWindow* window, std::int32_t x, std::int32_t y) = 0;

protected:
    ~ILayoutDriver() = default;
};

// The engine module's export.
using PFN_UILayoutDriver = ILayoutDriver* (*)();
inline constexpr const char* kUILayoutDriverExport = "UILayoutDriver";

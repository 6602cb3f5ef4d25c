// The layout window services: component 186 (CID_UI_WINDOW) of another module, the layout
// engine. One IUIWindow per window, holding a tree of controls loaded from a layout file; an
// IUIControl per control, and one interface per control kind continuing it from slot 65.
//
// Other modules call every operation here by position, so each interface is declared in slot
// order, with Reserved placeholders for the positions no caller names; never reorder.
// Controls belong to their window: a control pointer stays valid until the control is
// removed (RemoveSubLayout, Destroy) or the window is released. Release on a control does
// nothing.
//
// Event arguments are an IPropertySet (framework/property_set.h) made by the engine for the
// call; handlers are IControlEventSink (framework/sink.h). Everything runs on the UI thread.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/property_set.h"
#include "framework/sink.h"
#include "plat/bstr.h"
#include "plat/com.h"
#include "plat/debug.h"
#include "plat/message.h"
#include "plat/window_geometry.h"

// ---- Event identifiers, in args key 4 -------------------------------------------------------
inline constexpr std::int32_t EI_WINDOW_MESSAGE = 0x300010;  // key 0 message, key 1 wParam
inline constexpr std::int32_t EI_CHAR = 0x300020;            // 0x300021 flag, 0x300022 char
inline constexpr std::int32_t EI_DIALOG_CLOSE = 0x300100;    // a sink sets 0x300101 = 1 to veto
inline constexpr std::int32_t EI_CLICK = 0x300200;
inline constexpr std::int32_t EI_CHECK_CHANGED = 0x300203;      // the box became checked
inline constexpr std::int32_t EI_CHECK_CHANGED_OFF = 0x300204;  // the box became unchecked
inline constexpr std::int32_t EI_LINK_CLICK = 0x300400;         // UIK_LINK_URL holds the address
inline constexpr std::int32_t EI_COMBO_DROPDOWN = 0x300720;
inline constexpr std::int32_t EI_COMBO_CLOSEUP = 0x300721;  // its open list closed
inline constexpr std::int32_t EI_SELECTION_CHANGED = 0x300730;
inline constexpr std::int32_t EI_WATCHED_CONTROL = 0x300A05;
inline constexpr std::int32_t EI_LIST_SELECT = 0x300F04;  // UIK_LIST_INDEX holds the row
inline constexpr std::int32_t EI_SOFT_KEY = 0x301A00;     // UIK_SOFT_KEY_CHAR holds the key

// ---- Argument keys ---------------------------------------------------------------------------
inline constexpr std::uint32_t UIK_MESSAGE = 0;  // int: window message
inline constexpr std::uint32_t UIK_WPARAM = 1;   // unsigned: its wParam (virtual key, char)
inline constexpr std::uint32_t UIK_LPARAM = 2;   // int: its lParam (a key's flags below)
inline constexpr std::uint32_t UIK_EVENT = 4;    // int: the event identifier
inline constexpr std::uint32_t UIK_CONTROL = 5;  // int: the control the event is about
inline constexpr std::uint32_t UIK_HANDLED = 7;  // int: 1 set by a sink skips the default action
inline constexpr std::uint32_t UIK_CHAR_FLAG = 0x300021;      // int 1
inline constexpr std::uint32_t UIK_CHAR = 0x300022;           // unsigned: the character
inline constexpr std::uint32_t UIK_CLOSE_VETO = 0x300101;     // int: 1 keeps the dialog open
inline constexpr std::uint32_t UIK_CLOSE_CAUSE = 0x300102;    // int: a UICC_* value
inline constexpr std::uint32_t UIK_LINK_URL = 0x300401;       // string
inline constexpr std::uint32_t UIK_LIST_INDEX = 0x300F01;     // int
inline constexpr std::uint32_t UIK_SOFT_KEY_CHAR = 0x301A01;  // unsigned
inline constexpr std::uint32_t UIK_WINDOW_HANDLE = 0x300005;  // unsigned, from GetProperty

// ---- What closed a dialog (EI_DIALOG_CLOSE, key UIK_CLOSE_CAUSE) ----------------------------
// A window may treat these apart: Escape only leaves a pop-up, never the application.
inline constexpr std::int32_t UICC_ESCAPE = 1;        // the Escape key
inline constexpr std::int32_t UICC_WINDOW = 2;        // the window's close (WM_CLOSE, its ×)
inline constexpr std::int32_t UICC_CLOSE_BUTTON = 3;  // a button of "Role": "close"
inline constexpr std::int32_t UICC_DRIVER = 4;        // the test driver's Close

// ---- Window messages the engine reports in EI_WINDOW_MESSAGE --------------------------------
inline constexpr std::int32_t UIM_SETFOCUS = 7;
inline constexpr std::int32_t UIM_KILLFOCUS = 8;
inline constexpr std::int32_t UIM_KEYDOWN = 256;
inline constexpr std::int32_t UIM_KEYUP = 257;
inline constexpr std::int32_t UIM_CHAR = 258;
inline constexpr std::int32_t UIM_LBUTTONDOWN = 513;
// UIK_LPARAM bit of UIM_KEYDOWN: a held key's repeat. Enter, Space and Escape act once per
// press, so a sink that acts on one of them leaves its repeats alone.
inline constexpr std::int32_t UIM_KEY_REPEAT = 0x40000000;

// ---- Control properties (SetProperties) ------------------------------------------------------
inline constexpr std::uint32_t UIP_X = 0x100001;  // ints, layout terms
inline constexpr std::uint32_t UIP_Y = 0x100002;
inline constexpr std::uint32_t UIP_WIDTH = 0x100003;
inline constexpr std::uint32_t UIP_HEIGHT = 0x100004;
inline constexpr std::uint32_t UIP_ICON = 0x10001F;  // string
// String: the picture of the image property component 336, "ONEIMAGE:<file>;..." with the
// file relative to "ui\res" or the client directory.
inline constexpr std::uint32_t UIP_BACKGROUND_IMAGE = 0x100020;
inline constexpr std::uint32_t UIP_NAME = 0x10010C;     // string: the partner name (kept)
inline constexpr std::uint32_t UIP_URL = 0x10020C;      // string: the address a browser shows
inline constexpr std::uint32_t UIP_CAPTION = 0x101A02;  // string: the window caption
// Pictures: mode 2 shows the PNG or BMP file of UIP_PICTURE_PATH, read at once; 0 nothing.
inline constexpr std::uint32_t UIP_PICTURE_MODE = 0x200000;
inline constexpr std::uint32_t UIP_PICTURE_PATH = 0x200005;  // string: Windows-form path

// ---- GetControlType values -------------------------------------------------------------------
inline constexpr std::int32_t UIT_CONTAINER = 290;
inline constexpr std::int32_t UIT_BUTTON = 330;
inline constexpr std::int32_t UIT_STATIC = 339;  // text
inline constexpr std::int32_t UIT_RICH_TEXT = 340;
inline constexpr std::int32_t UIT_DIALOG = 345;
inline constexpr std::int32_t UIT_RADIO_GROUP = 347;
inline constexpr std::int32_t UIT_RADIO = 348;
inline constexpr std::int32_t UIT_EDIT = 350;
inline constexpr std::int32_t UIT_CHECK_BOX = 370;
inline constexpr std::int32_t UIT_TEXT_BOX = 372;
inline constexpr std::int32_t UIT_COMBO_BOX = 373;
inline constexpr std::int32_t UIT_LIST = 380;
inline constexpr std::int32_t UIT_LIST_ITEM = 381;
inline constexpr std::int32_t UIT_NUMBER = 394;
inline constexpr std::int32_t UIT_BROWSER = 400;
inline constexpr std::int32_t UIT_PICTURE = 410;
inline constexpr std::int32_t UIT_PROGRESS = 420;
inline constexpr std::int32_t UIT_SECURITY_LEVEL = 430;
inline constexpr std::int32_t UIT_KEYBOARD = 1393;

// GetRect modes.
inline constexpr std::int32_t UIR_LAYOUT = 0;  // relative to the parent control
inline constexpr std::int32_t UIR_SCREEN = 1;

struct IUIControl;
struct IUIList;

// ---- The window --------------------------------------------------------------------------------
struct IUIWindow : IComponent {
    // 8: loads the layout file (an absolute path, or relative to "ui\layout" of the client
    // directory); the root dialog gets id 1 and a platform window. 1 (the root id) or 0.
    virtual std::int32_t LoadLayout(const char16_t* path, std::int32_t flags) = 0;
    // 9: grafts the control tree at `reference` ("File.tpf/VabelUILayout/UIObject") into
    // container `containerId`; its ids follow the highest in use. Its root id, or 0.
    virtual std::int32_t LoadSubLayout(std::int32_t containerId, const char16_t* reference,
                                       std::int32_t flags) = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    // 13: the owner of the root dialog's window, before LoadLayout. 1, or 0 for a non-window.
    virtual std::int32_t SetParentWindow(plat::HWND owner) = 0;
    // 14: destroys every control and platform window; the window may load again.
    virtual void Unload() = 0;
    virtual void Reserved15() = 0;
    // 16: removes a sub-layout (its controls and their handlers); 1 or 0.
    virtual std::int32_t RemoveSubLayout(std::int32_t id) = 0;
    virtual void Reserved17() = 0;
    virtual void Reserved18() = 0;
    virtual void Reserved19() = 0;
    virtual void Reserved20() = 0;
    virtual void Reserved21() = 0;
    virtual void Reserved22() = 0;
    virtual void Reserved23() = 0;
    // 24: the id of the first control of that name, depth-first from the root; 0 = none.
    virtual std::int32_t GetControlIdByName(const char16_t* name, std::int32_t reserved) = 0;
    // 25: the same inside container `containerId` (depth-first below it).
    virtual std::int32_t GetControlIdInContainer(const char16_t* name,
                                                 std::int32_t containerId) = 0;
    // 26, 27: a control by id; the root dialog. Null when none.
    virtual IUIControl* GetControl(std::int32_t id) = 0;
    virtual IUIControl* GetRootControlPtr() = 0;
    // 28: gives the focus to control `id` (0: none); 29: the focused control's id.
    virtual std::int32_t SetFocusControl(std::int32_t id) = 0;
    virtual std::int32_t GetFocusControlId() = 0;
    // 30, 31: registers / removes a handler for control `id`; 1 or 0.
    virtual std::int32_t RegisterHandler(std::int32_t id, IControlEventSink* sink) = 0;
    virtual std::int32_t UnregisterHandler(std::int32_t id, IControlEventSink* sink) = 0;
    virtual void Reserved32() = 0;
    virtual void Reserved33() = 0;
    // 34: copies a window property into `out`: UIK_WINDOW_HANDLE (unsigned) is the root
    // dialog's platform window. 1 or 0.
    virtual std::int32_t GetProperty(IPropertySet* out, std::uint32_t key) = 0;
    virtual void Reserved35() = 0;
    virtual void Reserved36() = 0;
    // 37: delivers the window message held in `message` (UIK_MESSAGE, UIK_WPARAM) to the
    // focused control, as input; 1 when a control took it.
    virtual std::int32_t DeliverWindowMessage(IPropertySet* message) = 0;
    virtual void Reserved38() = 0;
    // 39: dispatches the event held in `args` (UIK_EVENT) to control `id`, default action
    // included; 1 when the control exists.
    virtual std::int32_t DeliverEvent(std::int32_t id, IPropertySet* args) = 0;
    virtual void Reserved40() = 0;
    virtual void Reserved41() = 0;
    virtual void Reserved42() = 0;
    virtual void Reserved43() = 0;
    virtual void Reserved44() = 0;
    virtual void Reserved45() = 0;
    // 46: the owning layout window (its root window becomes the owner of this one's).
    virtual void SetOwnerWindow(IUIWindow* owner) = 0;

protected:
    ~IUIWindow() = default;
};

// ---- Any control --------------------------------------------------------------------------------
struct IUIControl : IComponent {
    virtual void Reserved8() = 0;
    // 9: keeps a partner control (shown in dumps; nothing else).
    virtual void SetPartner(IUIControl* partner) = 0;
    // 10: applies the UIP_* properties the set holds.
    virtual void SetProperties(IPropertySet* properties) = 0;
    virtual void Reserved11() = 0;
    // 12: the parent control (null for the root); 13: the id.
    virtual IUIControl* GetParent() = 0;
    virtual std::int32_t GetControlId() = 0;
    // 14: the rectangle (UIR_LAYOUT: the parent's terms, the root's in screen terms;
    // UIR_SCREEN) into `rect`, which it returns; null for a null rect.
    virtual plat::RECT* GetRect(plat::RECT* rect, std::int32_t mode) = 0;
    // 15: 1 when the control and every ancestor are shown.
    virtual std::int32_t IsVisible() = 0;
    // 16: 1 when enabled.
    virtual std::int32_t IsEnabled() = 0;
    virtual void Reserved17() = 0;
    virtual void Reserved18() = 0;
    virtual void Reserved19() = 0;
    // 20: moves the control (layout terms).
    virtual void SetRect(const plat::RECT* rect) = 0;
    // 21, 22: shows / enables (non-zero) or hides / disables.
    virtual void Show(std::int32_t show) = 0;
    virtual void Enable(std::int32_t enable) = 0;
    // 23: the hover highlight (0 clears it).
    virtual void SetHover(std::int32_t hover) = 0;
    virtual void Reserved24() = 0;
    // 25: takes the keyboard focus.
    virtual void SetFocus() = 0;
    virtual void Reserved26() = 0;
    // 27: removes the control and its children from the window.
    virtual void Destroy() = 0;
    // 28, 29: bracket a batch of changes; one picture is taken when the outer batch ends.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // 30: asks for a new picture.
    virtual void Redraw() = 0;
    virtual void Reserved31() = 0;
    virtual void Reserved32() = 0;
    // 33: the first child (for containers: the inner control); 34: the last.
    virtual IUIControl* GetFirstChild() = 0;
    virtual IUIControl* GetLastChild() = 0;
    // 35, 36: the next / previous sibling.
    virtual IUIControl* GetNextSibling() = 0;
    virtual IUIControl* GetPrevSibling() = 0;
    virtual void Reserved37() = 0;
    virtual void Reserved38() = 0;
    virtual void Reserved39() = 0;
    // 40: the integer tag of the layout ("Tag").
    virtual std::int32_t GetIntTag() = 0;
    virtual void Reserved41() = 0;
    virtual void Reserved42() = 0;
    virtual void Reserved43() = 0;
    // 44: copies the string tag ("StringTag" of the layout, else the text the layout gave the
    // control, so that placeholders survive SetText) into buffer[count], cut with a
    // terminator; the characters copied.
    virtual std::int32_t GetStringTag(char16_t* buffer, std::int32_t count) = 0;
    // 45: copies the name, cut to count with a terminator; the characters copied.
    virtual std::int32_t GetName(char16_t* buffer, std::int32_t count) = 0;
    virtual void Reserved46() = 0;
    // 47: the kind (UIT_*).
    virtual std::int32_t GetControlType() = 0;
    virtual void Reserved48() = 0;
    virtual void Reserved49() = 0;
    virtual void Reserved50() = 0;
    virtual void Reserved51() = 0;
    virtual void Reserved52() = 0;
    virtual void Reserved53() = 0;
    virtual void Reserved54() = 0;
    virtual void Reserved55() = 0;
    virtual void Reserved56() = 0;
    virtual void Reserved57() = 0;
    virtual void Reserved58() = 0;
    // 59: the control's platform window (dialogs, browsers, controls marked "Window"); for
    // other controls, that of the nearest ancestor that has one.
    virtual plat::HWND GetWindowHandle() = 0;
    virtual void Reserved60() = 0;
    virtual void Reserved61() = 0;
    virtual void Reserved62() = 0;
    virtual void Reserved63() = 0;
    virtual void Reserved64() = 0;

protected:
    ~IUIControl() = default;
};

// ---- Kinds, from slot 65
// --------------------------------------------------------------------------
struct IUIDialog : IUIControl {
    // 65: makes its platform window if missing; 1.
    virtual std::int32_t Create() = 0;
    virtual void Minimize() = 0;  // 66
    virtual void Reserved67() = 0;
    virtual void Restore() = 0;  // 68: out of the minimised state, and shown (SW_RESTORE)
    // 69: shows the dialog and runs a nested message loop until EndModal; the id given to it
    // (0 for a close or a quit met inside, which is posted again).
    virtual std::int32_t DoModal() = 0;
    virtual void EndModal(std::int32_t id) = 0;  // 70
    virtual void Reserved71() = 0;
    virtual void Reserved72() = 0;
    // 73: places its window (plat::SetWindowPos; x, y in screen terms for the root).
    virtual std::int32_t SetWindowPos(std::int32_t insertAfter, std::int32_t x, std::int32_t y,
                                      std::int32_t width, std::int32_t height,
                                      std::uint32_t flags) = 0;

protected:
    ~IUIDialog() = default;
};

struct IUIContainer : IUIControl {
    virtual std::int32_t Create() = 0;  // 65: as IUIDialog::Create

protected:
    ~IUIContainer() = default;
};

struct IUIStatic : IUIControl {
    virtual void SetText(const char16_t* text) = 0;  // 65
    // 66: the text, valid until the next change of this control.
    virtual const char16_t* GetText() = 0;

protected:
    ~IUIStatic() = default;
};

struct IUIButton : IUIControl {
    virtual void Reserved65() = 0;
    virtual void SetText(const char16_t* text) = 0;  // 66

protected:
    ~IUIButton() = default;
};

struct IUIRichText : IUIControl {
    virtual void Reserved65() = 0;
    // 66: appends marked-up text (<font ...>, <br>, <a href="...">); 67: empties it.
    virtual void SetText(const char16_t* text) = 0;
    virtual void Clear() = 0;

protected:
    ~IUIRichText() = default;
};

struct IUIEdit : IUIControl {
    // 65: the text, valid until the next change of this control.
    virtual const char16_t* GetText() = 0;
    virtual void SetText(const char16_t* text) = 0;  // 66
    virtual void Reserved67() = 0;
    virtual void Reserved68() = 0;
    virtual void Reserved69() = 0;
    virtual std::int32_t GetTextLength() = 0;  // 70
    // 71: copies the text, cut to count with a terminator; the characters copied.
    virtual std::int32_t CopyText(char16_t* buffer, std::int32_t count) = 0;

protected:
    ~IUIEdit() = default;
};

struct IUICheckBox : IUIControl {
    virtual std::int32_t GetCheck() = 0;            // 65
    virtual void SetCheck(std::int32_t check) = 0;  // 66 (no event)

protected:
    ~IUICheckBox() = default;
};

struct IUIRadioGroup : IUIControl {
    virtual void Reserved65() = 0;
    virtual void Reserved66() = 0;
    virtual std::int32_t GetSelectedId() = 0;    // 67: the selected radio's id, or 0
    virtual void SelectId(std::int32_t id) = 0;  // 68

protected:
    ~IUIRadioGroup() = default;
};

struct IUINumber : IUIControl {
    virtual void Reserved65() = 0;
    virtual void Reserved66() = 0;
    virtual void Reserved67() = 0;
    virtual void Reserved68() = 0;
    virtual void Reserved69() = 0;
    virtual void Reserved70() = 0;
    virtual std::int32_t GetValue() = 0;                                 // 71
    virtual void SetValue(std::int32_t value, std::int32_t redraw) = 0;  // 72 (kept in range)

protected:
    ~IUINumber() = default;
};

// A combo box's SetText and CopyText sit in the same slots (73, 74) as a text box's.
struct IUITextBox : IUIControl {
    virtual void Reserved65() = 0;
    virtual void Reserved66() = 0;
    virtual void Reserved67() = 0;
    virtual void Reserved68() = 0;
    virtual void Reserved69() = 0;
    virtual void Reserved70() = 0;
    virtual void Reserved71() = 0;
    virtual void Reserved72() = 0;
    virtual void SetText(const char16_t* text) = 0;                           // 73
    virtual std::int32_t CopyText(char16_t* buffer, std::int32_t count) = 0;  // 74

protected:
    ~IUITextBox() = default;
};

struct IUIComboBox : IUIControl {
    virtual void Reserved65() = 0;
    virtual void Reserved66() = 0;
    virtual std::int32_t AddItem(const char16_t* text) = 0;   // 67: its index, or -1
    virtual std::int32_t DeleteItem(std::int32_t index) = 0;  // 68
    virtual void RemoveAllItems() = 0;                        // 69
    virtual std::int32_t GetItemCount() = 0;                  // 70
    virtual std::int32_t GetCurSel() = 0;                     // 71: -1 for none
    virtual std::int32_t SetCurSel(std::int32_t index) = 0;   // 72 (the text follows)
    virtual void SetText(const char16_t* text) = 0;           // 73
    virtual std::int32_t CopyText(char16_t* buffer, std::int32_t count) = 0;  // 74
    virtual std::int32_t CopyItemText(std::int32_t index, char16_t* buffer,
                                      std::int32_t count) = 0;  // 75
    virtual void Reserved76() = 0;
    virtual void Reserved77() = 0;
    virtual std::int32_t SetItemData(std::int32_t index, std::int32_t data) = 0;  // 78
    virtual std::int32_t GetItemData(std::int32_t index) = 0;                     // 79
    virtual void Reserved80() = 0;
    virtual void Reserved81() = 0;
    virtual void Reserved82() = 0;
    virtual void Reserved83() = 0;
    virtual IUIList* GetListControl() = 0;  // 84

protected:
    ~IUIComboBox() = default;
};

struct IUIList : IUIControl {
    virtual void Reserved65() = 0;
    virtual void Reserved66() = 0;
    virtual void Reserved67() = 0;
    virtual std::int32_t AddItem(const char16_t* text) = 0;   // 68: its index, or -1
    virtual std::int32_t DeleteItem(std::int32_t index) = 0;  // 69
    virtual void RemoveAllItems() = 0;                        // 70
    virtual std::int32_t GetItemCount() = 0;                  // 71
    virtual std::int32_t GetCurSel() = 0;                     // 72: -1 for none
    virtual std::int32_t SetCurSel(std::int32_t index) = 0;   // 73
    virtual void Reserved74() = 0;
    virtual std::int32_t CopyItemText(std::int32_t index, char16_t* buffer,
                                      std::int32_t count) = 0;  // 75
    virtual void Reserved76() = 0;
    virtual void Reserved77() = 0;
    virtual std::int32_t SetItemData(std::int32_t index, std::int32_t data) = 0;  // 78
    virtual std::int32_t GetItemData(std::int32_t index) = 0;                     // 79
    virtual void Reserved80() = 0;
    virtual void Reserved81() = 0;
    virtual void Reserved82() = 0;
    virtual void Reserved83() = 0;
    virtual void Reserved84() = 0;
    virtual void Reserved85() = 0;
    // 86: the row's control (kind UIT_LIST_ITEM), or null.
    virtual IUIControl* GetItem(std::int32_t index) = 0;

protected:
    ~IUIList() = default;
};

// The automation object of a browser control, in the slots of the automation interface
// that callers use: IDispatch (3-6, no members offered), 11 Navigate, 18 get_Document, 30
// get_LocationURL. It answers QueryInterface for IUnknown, IDispatch, IWebBrowser2 and
// IConnectionPointContainer, whose one connection point (DWebBrowserEvents2) hears
// BeforeNavigate2 (250) on Navigate and NavigateComplete2 (252) when a navigation completes.
// Owned by its control, like the control's own interfaces: AddRef and Release count nothing,
// and the object and its connection point live until the control is removed.
struct IWebBrowser2 : plat::IDispatch {
    virtual void Reserved7() = 0;
    virtual void Reserved8() = 0;
    virtual void Reserved9() = 0;
    virtual void Reserved10() = 0;
    virtual std::int32_t Navigate(plat::BSTR url, void* flags, void* target, void* post,
                                  void* headers) = 0;  // 11
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    virtual void Reserved16() = 0;
    virtual void Reserved17() = 0;
    // 18: the document of the last completed navigation (IDispatch, answering IHTMLDocument2
    // and ICustomDoc) with a reference for the caller, S_OK; before any, null and S_FALSE.
    virtual std::int32_t get_Document(plat::IDispatch** document) = 0;
    virtual void Reserved19() = 0;
    virtual void Reserved20() = 0;
    virtual void Reserved21() = 0;
    virtual void Reserved22() = 0;
    virtual void Reserved23() = 0;
    virtual void Reserved24() = 0;
    virtual void Reserved25() = 0;
    virtual void Reserved26() = 0;
    virtual void Reserved27() = 0;
    virtual void Reserved28() = 0;
    virtual void Reserved29() = 0;
    // 30: a new BSTR with the address shown (the caller frees it with SysFreeString).
    virtual std::int32_t get_LocationURL(plat::BSTR* url) = 0;

protected:
    ~IWebBrowser2() = default;
};

struct IUIBrowser : IUIControl {
    virtual void Reserved65() = 0;
    virtual void Reserved66() = 0;
    virtual void Reserved67() = 0;
    virtual void Reserved68() = 0;
    virtual void Reserved69() = 0;
    // 70: records the address to show (flags and the rest are ignored); 1.
    virtual std::int32_t Navigate(const char16_t* url, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t) = 0;
    // 71: the automation object, owned by the control (no reference is added).
    virtual IWebBrowser2* GetBrowser() = 0;

protected:
    ~IUIBrowser() = default;
};

struct IUIPicture : IUIControl {
    // 65: copies a 32-bit picture (rows of `stride` bytes, 0xAARRGGBB) shown at the control's
    // rectangle; 1, or 0 for bad sizes.
    virtual std::int32_t SetBitmap(std::int32_t width, std::int32_t height,
                                   const std::uint32_t* rows, std::int32_t stride) = 0;

protected:
    ~IUIPicture() = default;
};

struct IUIProgress : IUIControl {
    virtual void SetRange(std::int32_t low, std::int32_t high, std::int32_t redraw) = 0;  // 65
    virtual void Reserved66() = 0;
    virtual void SetPos(std::int32_t pos, std::int32_t redraw) = 0;  // 67 (kept in range)
    virtual std::int32_t GetPos() = 0;                               // 68
    virtual void Reserved69() = 0;
    virtual void Reserved70() = 0;
    virtual void Reserved71() = 0;
    virtual void Reserved72() = 0;
    virtual void Reserved73() = 0;
    virtual void Reserved74() = 0;
    virtual void ShowPercent(std::int32_t show) = 0;  // 75: draws "n%" over the bar

protected:
    ~IUIProgress() = default;
};

struct IUIKeyboard : IUIControl {
    virtual void Reserved65() = 0;
    virtual void Reserved66() = 0;
    // 67: lays the keys out afresh (before the keyboard is shown); a key click fires
    // EI_SOFT_KEY with UIK_SOFT_KEY_CHAR.
    virtual void ResetKeys() = 0;

protected:
    ~IUIKeyboard() = default;
};

struct IUISecurityLevel : IUIControl {
    virtual void SetLevel(std::int32_t level) = 0;  // 65: 0 to 3
    virtual std::int32_t GetLevel() = 0;            // 66

protected:
    ~IUISecurityLevel() = default;
};

// ---- Checked casts -----------------------------------------------------------------------------
// The kinds each interface serves.
template <class I>
struct UIKindOf;
#define KDRM_UI_KIND(I, test)                                           \
    template <>                                                         \
    struct UIKindOf<I> {                                                \
        static bool Accepts(std::int32_t k) { return (void)k, (test); } \
        static constexpr const char16_t* kName = u## #I;                \
    }
KDRM_UI_KIND(IUIControl, true);
KDRM_UI_KIND(IUIDialog, k == UIT_DIALOG);
KDRM_UI_KIND(IUIContainer, k == UIT_CONTAINER);
KDRM_UI_KIND(IUIStatic, k == UIT_STATIC);
KDRM_UI_KIND(IUIButton, k == UIT_BUTTON || k == UIT_RADIO || k == UIT_LIST_ITEM);
KDRM_UI_KIND(IUIRichText, k == UIT_RICH_TEXT);
KDRM_UI_KIND(IUIEdit, k == UIT_EDIT);
KDRM_UI_KIND(IUICheckBox, k == UIT_CHECK_BOX);
KDRM_UI_KIND(IUIRadioGroup, k == UIT_RADIO_GROUP);
KDRM_UI_KIND(IUINumber, k == UIT_NUMBER);
KDRM_UI_KIND(IUITextBox, k == UIT_TEXT_BOX);
KDRM_UI_KIND(IUIComboBox, k == UIT_COMBO_BOX);
KDRM_UI_KIND(IUIList, k == UIT_LIST);
KDRM_UI_KIND(IUIBrowser, k == UIT_BROWSER);
KDRM_UI_KIND(IUIPicture, k == UIT_PICTURE);
KDRM_UI_KIND(IUIProgress, k == UIT_PROGRESS);
KDRM_UI_KIND(IUIKeyboard, k == UIT_KEYBOARD);
KDRM_UI_KIND(IUISecurityLevel, k == UIT_SECURITY_LEVEL);
#undef KDRM_UI_KIND

// The control as the interface of kind I, or null (with a line on the debugger output) when
// it is of another kind: calling a kind's slot on another kind would run some other operation.
template <class I>
I* UIControlCast(IUIControl* control) {
    if (control == nullptr) return nullptr;
    if (UIKindOf<I>::Accepts(control->GetControlType())) return static_cast<I*>(control);
    char16_t name[64] = {};
    control->GetName(name, 64);
    plat::OutputDebugString(std::u16string(u"UILayout[Error]: control \"") + name +
                            u"\" is not a " + UIKindOf<I>::kName + u"\n");
    return nullptr;
}

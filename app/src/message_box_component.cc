// CKdrmMessageBox: notices, questions and the security box, drawn by the layout engine from
// the "Dlg_Com*" and "Dlg_Security*" layouts and run modally on the UI thread. The default
// parent window lives in the process-wide key/value store, so boxes of every module share
// it. A link in a box text opens on a worker thread through the configured opener.

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "app/dialog_place.h"
#include "app/message_box.h"
#include "app/message_box_component.h"
#include "app/message_box_store.h"
#include "app/ui_window.h"
#include "app/window_handle.h"
#include "framework/bounded_string.h"
#include "framework/component_impl.h"
#include "framework/config_access.h"
#include "framework/event_source.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/property_set.h"
#include "framework/sink.h"
#include "framework/vabel_ptr.h"
#include "plat/clock.h"
#include "plat/cmdline.h"
#include "plat/debug.h"
#include "plat/handle.h"
#include "plat/process.h"
#include "plat/text.h"
#include "plat/thread.h"
#include "plat/wait.h"
#include "plat/window.h"
#include "plat/window_geometry.h"

namespace {

constexpr std::int32_t kPathCapacity = 260;
constexpr std::int32_t kCaptionCapacity = 260;
constexpr std::uint32_t kMaxButtonSet = MB_RETRYCANCEL;
constexpr std::uint32_t kMaxIconBits = 0x40;
constexpr std::uint32_t kSwpNoSize = 0x1, kSwpNoMove = 0x2;
constexpr std::int32_t kHwndTopmost = -1, kHwndNoTopmost = -2;

constexpr const char16_t* kIconNames[] = {u"info", u"error", u"question", u"warning", u"Info"};

struct ButtonSetResults {
    std::int32_t ok;
    std::int32_t other;
};
constexpr ButtonSetResults kResults[] = {
    {1, 0},               // OK
    {IDOK, IDCANCEL},     // OK, Cancel
    {IDABORT, IDRETRY},   // Abort, Retry, Ignore
    {IDYES, IDNO},        // Yes, No, Cancel
    {IDYES, IDNO},        // Yes, No
    {IDRETRY, IDCANCEL},  // Retry, Cancel
};

// What the link worker needs, owned by the worker.
struct LinkJob {
    std::u16string opener;
    std::u16string address;
};

// Only web addresses are handed to the opener, and only ones without blanks or control
// characters, so the opener can never take one for an option or a file.
bool IsWebAddress(const std::u16string& address) {
    const std::u16string lower = plat::ToLower(address);
    std::size_t rest = 0;
    if (lower.rfind(u"http://", 0) == 0) {
        rest = 7;
    } else if (lower.rfind(u"https://", 0) == 0) {
        rest = 8;
    } else {
        return false;
    }
    if (address.size() <= rest) return false;
    for (char16_t c : address) {
        if (c <= u' ' || c == 0x7F) return false;
    }
    return true;
}

// The worker: starts the opener with the address as its one argument and does not wait.
std::uint32_t OpenLinkThread(void* parameter) {
    std::unique_ptr<LinkJob> job(static_cast<LinkJob*>(parameter));
    const std::u16string commandLine = plat::JoinCommandLine({job->opener, job->address});
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    if (!plat::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, false, 0, nullptr,
                             nullptr, &startup, &info)) {
        const std::string error = std::to_string(plat::GetLastError());
        plat::OutputDebugString(u"[CKdrmMessageBox]the link opener \"" + job->opener +
                                u"\" could not be started, error " +
                                std::u16string(error.begin(), error.end()) + u"\n");
        return 0xFFFFFFFFu;
    }
    plat::CloseHandle(info.hThread);
    plat::CloseHandle(info.hProcess);
    return 0;
}

class CKdrmMessageBox final : public TComponentImpl<IKdrmMessageBox, CID_MESSAGE_BOX>,
                              public CControlEventSink {
public:
    CKdrmMessageBox() {
        if (CreateChildComponentById<IUIWindow>(&m_pWindow, CID_UI_WINDOW, nullptr) != 0) {
            EventSourceOf(m_pWindow)->Advise(static_cast<IControlEventSink*>(this), 0);
        }
    }
    ~CKdrmMessageBox() override { Finish(); }

    std::int32_t DoModal(plat::HWND parent, const char16_t* text, const char16_t* caption,
                         std::uint32_t type, std::int32_t useStoredParent) override {
        VABEL_GUARDED_CALL(0);
        const std::uint32_t buttons = type % 16;
        const std::uint32_t icon = type - buttons;
        if (!CanShow(u"DoModal")) return kMessageBoxNotShown;
        if (buttons > kMaxButtonSet || icon > kMaxIconBits) {
            LogError(u"[CKdrmMessageBox::DoModal]unsupported type 0x%x: the box is not shown",
                     type);
            return kMessageBoxNotShown;
        }
        if (text == nullptr) text = u"";
        LogInfo(u"[CKdrmMessageBox::DoModal] lpszText = %s", text);

        const bool big = plat::StrLen(text) > static_cast<std::size_t>(kMessageBoxSmallTextMax);
        const bool one = buttons == MB_OK;
        const char16_t* layout = big ? (one ? u"ui\\Layout\\Dlg_ComBig1.tpf"
                                            : u"ui\\Layout\\Dlg_ComBig2.tpf")
                                     : (one ? u"ui\\Layout\\Dlg_ComSmall1.tpf"
                                            : u"ui\\Layout\\Dlg_ComSmall2.tpf");
        const ButtonSetResults results = kResults[buttons];
        KeepLinkAddress(text);

        parent = ResolveParent(parent, useStoredParent);
        IUIDialog* dialog = LoadRoot(layout, parent, u"DoModal");
        if (dialog == nullptr) return kMessageBoxNotShown;

        m_bSecurity = false;
        if (IUIControl* c = Control(u"Iconbox_Iditify")) {
            CPropertySetPtr props;
            if (props.Get() != nullptr) {
                const std::u16string value =
                    std::u16string(u"dirbtn_type1.xml/Iconbox/") + kIconNames[icon / 16];
                props->SetString(UIP_ICON, value.c_str());
                c->SetProperties(props.Get());
            }
        }
        SetBoxText(text);
        if (caption != nullptr && caption[0] != u'\0') {
            if (auto* c = UIControlCast<IUIStatic>(Control(u"Static_Caption"))) c->SetText(caption);
        }
        // Only the two-button layouts carry a second button; a one-button box has no Cancel
        // to look up, and Cancel() then ends it with id 0, as the layout lacks one anyway.
        m_cancelId = one ? 0 : Register(u"Button_Cancel");
        m_closeId = Register(u"Button_Close");
        m_okId = m_pWindow->GetControlIdByName(u"Button_Ok", 0);
        if (IUIControl* ok = m_pWindow->GetControl(m_okId)) {
            ok->SetFocus();
            m_pWindow->RegisterHandler(m_okId, this);
        }

        const std::int32_t ended = RunModal(dialog, parent);
        // An ending by no control (Escape, a close) never counts as the OK button, even in a
        // layout that lacks one.
        return m_okId != 0 && ended == m_okId ? results.ok : results.other;
    }

    std::int32_t SetParentWindow(plat::HWND window) override {
        VABEL_GUARDED_CALL(0);
        if (m_store.Get() == nullptr) return 0;
        std::uint32_t key = 0, disposition = 0;
        if (m_store->CreateKey(kKeyValueRootMessageBox, kMessageBoxKeyName, 1, 3, &key,
                               &disposition, 0) == 0) {
            return 0;
        }
        const std::uint32_t handle = window;
        return m_store->SetValue(key, kMessageBoxParentValue, kKeyValueParentWindowType, &handle,
                                 sizeof(handle)) != 0
                   ? 1
                   : 0;
    }

    std::int32_t DoModal_Ex(plat::HWND parent, const char16_t* text, const char16_t* caption,
                            const char16_t* button1, const char16_t* button2,
                            const char16_t* button3, const char16_t* button4, std::uint32_t layout,
                            std::int32_t useStoredParent) override {
        VABEL_GUARDED_CALL(0);
        const char16_t* file = u"ui\\Layout\\Dlg_Security1.tpf";
        switch (layout) {
            case 1: break;
            case 2: file = u"ui\\Layout\\Dlg_Security2.tpf"; break;
            case 3: file = u"ui\\Layout\\Dlg_Security3.tpf"; break;
            case 4: file = u"ui\\Layout\\Dlg_Security4.tpf"; break;
            default: LogInfo(u"[CKdrmMessageBox::DoModal_Ex] uType = %d", layout); break;
        }
        if (m_pWindow == nullptr) {
            LogError(u"[CKdrmMessageBox::DoModal_Ex]no layout engine window: the box is not shown");
            return kMessageBoxNotShown;
        }
        if (text == nullptr) text = u"";
        LogInfo(u"[CKdrmMessageBox::DoModal_Ex] lpszText = %s", text);

        parent = ResolveParent(parent, useStoredParent);
        IUIDialog* dialog = LoadRoot(file, parent, u"DoModal_Ex");
        if (dialog == nullptr) return kMessageBoxNotShown;

        m_bSecurity = true;
        SetBoxText(text);
        if (auto* c = UIControlCast<IUIStatic>(Control(u"Static_Caption"))) {
            std::u16string title;
            if (caption != nullptr && caption[0] != u'\0') {
                title = caption;
            } else if (const char16_t* current = c->GetText()) {
                title = current;
            }
            char16_t project[kCaptionCapacity] = {};
            CLiveUpdateConfig::GetTaskInfo(u"ProjectOption", u"projectname", project,
                                           kCaptionCapacity);
            char16_t full[kCaptionCapacity] = {};
            StringFormat(full, kCaptionCapacity, 1, u"%s %s", project, title.c_str());
            c->SetText(full);
        }
        m_closeId = Register(u"Button_Close");
        const char16_t* texts[4] = {button1, button2, button3, button4};
        const char16_t* names[4] = {u"Button_1", u"Button_2", u"Button_3", u"Button_4"};
        const std::int32_t present = SecurityButtonCount(layout);
        for (std::int32_t i = 0; i < 4; ++i) {
            m_buttonIds[i] = 0;
            if (i >= present) continue;
            m_buttonIds[i] = m_pWindow->GetControlIdByName(names[i], 0);
            IUIControl* c = m_pWindow->GetControl(m_buttonIds[i]);
            if (c == nullptr) continue;
            if (i == 0) c->SetFocus();
            if (auto* b = UIControlCast<IUIButton>(c)) b->SetText(texts[i] != nullptr ? texts[i] : u"");
            m_pWindow->RegisterHandler(m_buttonIds[i], this);
        }

        const std::int32_t ended = RunModal(dialog, parent);
        // Ids of buttons the layout lacks are 0 and never match: an ending by no control
        // (Escape, a close) answers as closed.
        if (ended != 0) {
            for (std::int32_t i = 0; i < 4; ++i) {
                if (m_buttonIds[i] == ended) return i + 1;
            }
        }
        return 0;
    }

    void Cancel() override {
        VABEL_GUARDED_CALL();
        if (m_pWindow == nullptr) return;
        if (auto* dialog = UIControlCast<IUIDialog>(m_pWindow->GetRootControlPtr())) {
            dialog->EndModal(m_cancelId);
        }
    }

    // The template's release hook answers void in some bases and an int32 in others; this
    // class has no result to give either way.
    using HookResult = decltype(std::declval<TComponentImpl<IKdrmMessageBox, CID_MESSAGE_BOX>&>()
                                    .Uninitialize());
    HookResult Uninitialize() override {
        Finish();
        return HookResult();
    }

    // IControlEventSink
    std::int32_t OnControlMessage(std::int32_t id, IPropertySet* args) override {
        VABEL_GUARDED_CALL(0);
        if (m_pWindow == nullptr || args == nullptr) return 0;
        const std::int32_t kind = args->GetInt(UIK_EVENT, 0);
        const std::int32_t message = args->GetInt(UIK_MESSAGE, 0);
        if (kind == EI_WINDOW_MESSAGE && message == UIM_KEYDOWN &&
            args->GetUInt(UIK_WPARAM, 0) == 13) {
            // A held Enter closes the box once; its repeats must not answer the next box.
            if ((args->GetInt(UIK_LPARAM, 0) & UIM_KEY_REPEAT) != 0) return 0;
            // Enter on a button is that button's: the engine clicks it. Anywhere else it is
            // the box's default button, OK (the security box's first button).
            if (id != 0 && IsButton(id)) return 0;
            args->SetInt(UIK_HANDLED, 1);
            EndModal(m_bSecurity ? m_buttonIds[0] : m_okId);
            return 0;
        }
        if (kind == EI_CLICK && id != 0 && IsButton(id)) {
            EndModal(id);
            return 0;
        }
        if (kind == EI_LINK_CLICK && id != 0 && id == m_textId) StartLinkThread();
        return 0;
    }

private:
    bool CanShow(const char16_t* operation) {
        if (m_pWindow == nullptr) {
            LogError(u"[CKdrmMessageBox::%s]no layout engine window: the box is not shown",
                     operation);
            return false;
        }
        if (m_store.Get() == nullptr) {
            LogError(u"[CKdrmMessageBox::%s]no key/value store: the box is not shown", operation);
            return false;
        }
        return true;
    }

    // The number of custom buttons a security layout carries (layout N has N).
    static std::int32_t SecurityButtonCount(std::uint32_t layout) {
        return layout >= 1 && layout <= 4 ? static_cast<std::int32_t>(layout) : 1;
    }

    bool IsButton(std::int32_t id) const {
        if (id == m_okId || id == m_cancelId || id == m_closeId) return true;
        for (std::int32_t b : m_buttonIds) {
            if (id == b) return true;
        }
        return false;
    }

    IUIControl* Control(const char16_t* name) {
        return m_pWindow->GetControl(m_pWindow->GetControlIdByName(name, 0));
    }

    // The control's id, registered for its events when the layout has it; 0 otherwise.
    std::int32_t Register(const char16_t* name) {
        const std::int32_t id = m_pWindow->GetControlIdByName(name, 0);
        if (m_pWindow->GetControl(id) == nullptr) return 0;
        m_pWindow->RegisterHandler(id, this);
        return id;
    }

    void SetBoxText(const char16_t* text) {
        m_textId = 0;
        if (auto* rich = UIControlCast<IUIRichText>(Control(u"RichTextBox_Text"))) {
            rich->Clear();
            rich->SetText(text);
            m_textId = rich->GetControlId();
            m_pWindow->RegisterHandler(m_textId, this);
        }
    }

    // The address of the first link of the text, kept for a later link click.
    void KeepLinkAddress(const char16_t* text) {
        const char16_t* start = FindSubString(text, u"a href=\"");
        if (start == nullptr) return;
        start += 8;
        const char16_t* end = FindChar(start, u'"');
        if (end == nullptr || end == start) return;
        SafeStrNCopy(m_szLinkAddress, kMessageBoxTextCapacity, start,
                     static_cast<int>(end - start));
    }

    plat::HWND ResolveParent(plat::HWND parent, std::int32_t useStoredParent) {
        if (parent == 0 && useStoredParent != 0 && m_store.Get() != nullptr) {
            std::uint32_t key = 0, type = 0, handle = 0, size = sizeof(handle);
            if (m_store->OpenKey(kKeyValueRootMessageBox, kMessageBoxKeyName, 1, 3, &key) != 0 &&
                m_store->QueryValue(key, kMessageBoxParentValue, &type, &handle, &size) != 0 &&
                size == sizeof(handle)) {
                parent = handle;
            }
        }
        return parent;
    }

    // Loads the layout under the parent; its root dialog, or null (logged).
    IUIDialog* LoadRoot(const char16_t* layout, plat::HWND parent, const char16_t* operation) {
        char16_t path[kPathCapacity] = {};
        ScalePath2AbsolutePath(layout, path, kPathCapacity);
        m_okId = m_cancelId = m_closeId = m_textId = 0;
        for (std::int32_t& b : m_buttonIds) b = 0;
        if (parent != 0 && plat::IsWindow(parent)) m_pWindow->SetParentWindow(parent);
        if (m_pWindow->LoadLayout(path, 0) == 0) {
            LogError(u"[CKdrmMessageBox::%s]the layout %s cannot be loaded: the box is not shown",
                     operation, path);
            return nullptr;
        }
        auto* dialog = UIControlCast<IUIDialog>(m_pWindow->GetRootControlPtr());
        if (dialog == nullptr) {
            LogError(u"[CKdrmMessageBox::%s]the layout %s has no root dialog: the box is not shown",
                     operation, path);
        }
        return dialog;
    }

    // Places the dialog relative to the parent, runs it modally and destroys it; the id the
    // run ended with.
    std::int32_t RunModal(IUIDialog* dialog, plat::HWND parent) {
        const plat::HWND own = WindowHandleOf(m_pWindow);
        if (own != 0 && plat::IsWindow(own)) plat::SetForegroundWindow(own);
        // Centred on the parent whatever its size (the layouts' own offsets fit only one
        // parent size); without a parent, where the layout puts it.
        PlaceCentredOnOwner(dialog, parent, kHwndTopmost);
        dialog->SetWindowPos(kHwndNoTopmost, 0, 0, 0, 0, kSwpNoSize | kSwpNoMove);
        dialog->Create();
        const std::int32_t ended = dialog->DoModal();
        dialog->Destroy();
        return ended;
    }

    void EndModal(std::int32_t id) {
        if (auto* dialog = UIControlCast<IUIDialog>(m_pWindow->GetRootControlPtr())) {
            dialog->EndModal(id);
        }
    }

    void StartLinkThread() {
        const std::u16string address = m_szLinkAddress;
        if (!IsWebAddress(address)) {
            LogError(u"[CKdrmMessageBox]link refused, only http and https addresses open: %s",
                     address.c_str());
            return;
        }
        char16_t opener[kPathCapacity] = {};
        StringCopy(opener, kPathCapacity, kDefaultLinkOpener);
        {
            CCommonConfigRef config;
            GetCommonConfigString(kLinkOpenerSection, kLinkOpenerKey, opener, kPathCapacity,
                                  kDefaultLinkOpener);
        }
        if (opener[0] == u'\0') StringCopy(opener, kPathCapacity, kDefaultLinkOpener);
        JoinLinkThread();
        auto* job = new (std::nothrow) LinkJob{opener, address};
        if (job == nullptr) return;
        m_hLinkThread = plat::CreateThread(nullptr, 0, &OpenLinkThread, job, 0, nullptr);
        if (m_hLinkThread == nullptr) {
            delete job;
            LogError(u"[CKdrmMessageBox]the link thread could not be started");
            return;
        }
        LogInfo(u"[CKdrmMessageBox]opening %s with %s", address.c_str(), opener);
    }

    // The worker only starts the opener, so waiting for it is short; nothing is killed.
    void JoinLinkThread() {
        if (m_hLinkThread == nullptr) return;
        plat::WaitForSingleObject(m_hLinkThread, plat::INFINITE);
        plat::CloseHandle(m_hLinkThread);
        m_hLinkThread = nullptr;
    }

    void Finish() {
        if (m_pWindow != nullptr) {
            EventSourceOf(m_pWindow)->Unadvise(static_cast<IControlEventSink*>(this));
            ReleaseChildComponent(&m_pWindow);
        }
        JoinLinkThread();
    }

    IUIWindow* m_pWindow = nullptr;
    TVabelPtr<IKeyValueStore> m_store;
    char16_t m_szLinkAddress[kMessageBoxTextCapacity] = {};
    plat::HANDLE m_hLinkThread = nullptr;
    CLiveUpdateConfig m_liveUpdateConfig;
    bool m_bSecurity = false;
    std::int32_t m_okId = 0, m_cancelId = 0, m_closeId = 0, m_textId = 0;
    std::int32_t m_buttonIds[4] = {};
};

}  // namespace

IComponent* CreateKdrmMessageBox() {
    return CreateComponentInstance<CKdrmMessageBox>();
}

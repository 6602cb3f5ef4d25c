// The demo's stand-in step windows: what the update, login and launch windows do for the flow
// (each shows its window when started and feeds the input its button stands for), nothing of
// their real work. The login stand-in keeps the typed account number as the application's
// login information; the launch stand-in shows that account and the server the player chose.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/game_info.h"
#include "app/main_frame.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/property_set.h"
#include "framework/registry.h"
#include "scripted_signin.h"
#include "steps/step_window.h"

namespace {

constexpr char16_t kText[] = u"Static_Text";
constexpr char16_t kAccountEdit[] = u"Edit_Account";

std::u16string Number(std::int64_t n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// States 1 and 4.
class CDemoUpdateUI final : public TStepWindow<CID_UPDATE_UI> {
protected:
    const char16_t* LayoutFile() override { return u"Dlg_DemoUpdate.tpf"; }
    bool Prepare(IUIWindow*) override {
        IModule* flow = nullptr;
        std::int32_t state = 0;
        if (Host() != nullptr && Host()->GetModule(kModuleTypeFlow, &flow) != 0) {
            state = static_cast<IFlow*>(flow)->GetState();
        }
        if (IUIStatic* text = ControlOf<IUIStatic>(kText)) {
            text->SetText(state == 4 ? u"Second update (state 4): the game files are current."
                                     : u"First update (state 1): the client is current.");
        }
        if (IUIProgress* bar = ControlOf<IUIProgress>(u"Progress_Update")) bar->SetPos(100, 1);
        return true;
    }
};

// State 2. With the client's sign-in file it signs in through the login core by itself
// (scripted_signin.h), and shows its window only when that cannot start or leaves the flow here.
class CDemoLoginUI final : public TStepWindow<CID_LOGIN_UI> {
public:
    std::int32_t Start() override {
        if (!CScriptedSignIn::FilePresent()) return TStepWindow::Start();
        VABEL_GUARDED_CALL(0);
        if (Frame() != nullptr) Frame()->ShowMainWindow(1);
        return m_signIn.Begin(Host()) ? 1 : TStepWindow::Start();
    }
    void Stop() override {
        m_signIn.End();
        TStepWindow::Stop();
    }
    std::int32_t Uninitialize() override {
        m_signIn.End();
        return TStepWindow::Uninitialize();
    }

protected:
    const char16_t* LayoutFile() override { return u"Dlg_DemoLogin.tpf"; }

    // Going on needs an account number (digits, at most 10, above 0 and within 32 bits).
    bool Accept(std::int32_t input) override {
        if (input != kFlowInputForward) return true;
        m_uin = 0;
        IUIEdit* edit = ControlOf<IUIEdit>(kAccountEdit);
        char16_t text[16] = {};
        if (edit == nullptr || edit->GetTextLength() <= 0 || edit->GetTextLength() > 10) {
            return false;
        }
        edit->CopyText(text, 16);
        std::uint64_t value = 0;
        for (const char16_t* p = text; *p != u'\0'; ++p) {
            if (*p < u'0' || *p > u'9') return false;
            value = value * 10 + static_cast<std::uint64_t>(*p - u'0');
        }
        if (value == 0 || value > 0xFFFFFFFFu) return false;
        m_uin = static_cast<std::uint32_t>(value);
        return true;
    }

    // "Button_Proxy" stands for the main window's own proxy button: the run ends, the click is
    // handed to "C1_Proxy_Btn_main" of the main layout (whose main frame opens the proxy
    // dialog), and the window comes back.
    bool EndsForAnotherRun(std::int32_t controlId) override {
        return Layout() != nullptr && controlId == Layout()->GetControlIdByName(u"Button_Proxy", 0);
    }
    void BetweenRuns(std::int32_t) override {
        IUIWindow* main = Frame() != nullptr ? Frame()->GetUIWindow() : nullptr;
        const std::int32_t proxyButton =
            main != nullptr ? main->GetControlIdByName(u"C1_Proxy_Btn_main", 0) : 0;
        CPropertySetPtr args;
        if (proxyButton == 0 || args.Get() == nullptr) return;
        args->SetInt(UIK_EVENT, EI_CLICK);
        args->SetInt(UIK_CONTROL, proxyButton);
        main->DeliverEvent(proxyButton, args.Get());
    }

    void OnEnded(std::int32_t input) override {
        if (input != kFlowInputForward || Host() == nullptr) return;
        LoginInfo info;
        std::memset(&info, 0, sizeof(info));
        info.cbSize = static_cast<decltype(info.cbSize)>(sizeof(info));
        info.uin = m_uin;
        Host()->SetLoginInfo(&info);
    }

private:
    void SignedIn(std::int32_t input) {
        VABEL_GUARDED_CALL();
        IModule* flow = nullptr;
        const bool moved = Host() != nullptr && Host()->GetModule(kModuleTypeFlow, &flow) != 0 &&
                           flow != nullptr && static_cast<IFlow*>(flow)->Transform(input) != 0;
        if (!moved && input != kFlowInputForward) TStepWindow::Start();
    }

    std::uint32_t m_uin = 0;
    CScriptedSignIn m_signIn{[this](std::int32_t input) { SignedIn(input); }};
};

// State 5.
class CDemoLaunchUI final : public TStepWindow<CID_LAUNCH_UI> {
protected:
    const char16_t* LayoutFile() override { return u"Dlg_DemoLaunch.tpf"; }
    bool Prepare(IUIWindow*) override {
        std::u16string text = u"Account ";
        LoginInfo info;
        std::memset(&info, 0, sizeof(info));
        text +=
            Host() != nullptr && Host()->GetLoginInfo(&info) != 0 ? Number(info.uin) : u"(none)";
        text += u" on ";
        IModule* module = nullptr;
        auto block = std::unique_ptr<ServerBlock>(new (std::nothrow) ServerBlock());
        if (block != nullptr && Host() != nullptr &&
            Host()->GetModule(kModuleTypeGameInfo, &module) != 0 &&
            static_cast<IGameInfoModule*>(module)->GetServerList(block.get()) != 0 &&
            block->selected >= 0 && block->selected < static_cast<std::int32_t>(block->count)) {
            block->selectedName[std::size(block->selectedName) - 1] = u'\0';
            text += block->selectedName;
            text += u" (world ";
            text += Number(block->rows[block->selected].serverId);
            text += u")";
        } else {
            text += u"the configured game (no server chosen)";
        }
        if (IUIStatic* label = ControlOf<IUIStatic>(kText)) label->SetText(text.c_str());
        return true;
    }
};

constexpr ComponentClass kComponentClasses[] = {
    ComponentClassOf<CDemoLoginUI>(CID_LOGIN_UI),
    ComponentClassOf<CDemoUpdateUI>(CID_UPDATE_UI),
    ComponentClassOf<CDemoLaunchUI>(CID_LAUNCH_UI),
};

__attribute__((constructor)) void OnModuleLoad() {
    RegisterComponentClasses(kComponentClasses, std::size(kComponentClasses));
    ModuleProcessAttach(plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnModuleLoad)));
}

__attribute__((destructor)) void OnModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace

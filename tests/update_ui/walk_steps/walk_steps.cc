// "WalkSteps.dll": the login (state 2) and launch (state 5) steps of the update walk, so that
// a whole run of the launcher reaches the second update without a sign-in server or a game.
// Each shows "Dlg_WalkStep.tpf" (the test writes it into the client) and feeds the flow the
// input of the button that ended it. The login step's "Button_Proxy" hands the click to the
// main window's proxy button, so the player's proxy choice goes through the main frame's
// dialog, and going on signs in as 10001.

#include <cstring>

#include "framework/module_exports.h"
#include "framework/property_set.h"
#include "framework/registry.h"
#include "steps/step_window.h"

namespace {

constexpr char16_t kLayout[] = u"Dlg_WalkStep.tpf";
constexpr std::uint32_t kWalkAccount = 10001;

class CWalkLoginStep final : public TStepWindow<CID_LOGIN_UI> {
protected:
    const char16_t* LayoutFile() override { return kLayout; }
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
        info.uin = kWalkAccount;
        Host()->SetLoginInfo(&info);
    }
};

class CWalkLaunchStep final : public TStepWindow<CID_LAUNCH_UI> {
protected:
    const char16_t* LayoutFile() override { return kLayout; }
};

constexpr ComponentClass kComponentClasses[] = {
    ComponentClassOf<CWalkLoginStep>(CID_LOGIN_UI),
    ComponentClassOf<CWalkLaunchStep>(CID_LAUNCH_UI),
};

__attribute__((constructor)) void OnModuleLoad() {
    RegisterComponentClasses(kComponentClasses, std::size(kComponentClasses));
    ModuleProcessAttach(plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnModuleLoad)));
}

__attribute__((destructor)) void OnModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace

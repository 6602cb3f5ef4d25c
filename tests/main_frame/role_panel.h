// The login panel's account box and its delete button, grafted into the main window where
// the login window puts them, with the login window's part played by a stand-in: the main
// frame's role list and role view without the login window.
#pragma once

#include <vector>

#include "main_frame_fixture.h"

namespace main_frame_test {

// What the login window does with its account box (tested with the login window): it tells
// each opening of the list on as a row chosen with no row number, and the delete button's
// press asks the main frame to delete, then hides the button.
class LoginStandIn final : public CControlEventSink {
public:
    std::int32_t OnControlMessage(std::int32_t id, IPropertySet* args) override {
        const std::int32_t event = args->GetInt(UIK_EVENT, 0);
        if (event == EI_COMBO_DROPDOWN && id == combo) {
            CPropertySetPtr chosen;
            chosen->SetInt(UIK_EVENT, EI_LIST_SELECT);
            window->DeliverEvent(list, chosen.Get());
        } else if (event == EI_WINDOW_MESSAGE && id == button &&
                   args->GetInt(UIK_MESSAGE, 0) == UIM_LBUTTONDOWN) {
            char16_t removed[260] = {};
            if (frame->RemoveSelectedRole(removed) != 0) window->GetControl(button)->Show(0);
        }
        return 0;
    }

    IMainFrame* frame = nullptr;
    IUIWindow* window = nullptr;
    std::int32_t combo = 0, list = 0, button = 0;
};

struct RolePanel {
    // Grafts the panel into the frame's window, fills the box with `accounts` and hands the
    // box and the button to the frame, the stand-in registered.
    void Graft(ILayoutDriver* driver, CMainFrameUI* frame,
               const std::vector<const char16_t*>& accounts) {
        // The grafted names are not the main layout's own: they stay out of its check.
        driver->SetStrict(false);
        window = frame->GetUIWindow();
        ASSERT_NE(window, nullptr);
        const std::int32_t container = window->GetControlIdByName(u"A_Container", 0);
        panel = window->LoadSubLayout(container, u"Container_Login.tpf/VabelUILayout/UIObject", 1);
        ASSERT_NE(panel, 0);
        window->GetControl(panel)->Show(1);
        combo = UIControlCast<IUIComboBox>(driver->Find(window, u"C1_Uin_Edt"));
        view = driver->Find(window, u"KXUIN_DEL_Btn");
        ASSERT_NE(combo, nullptr);
        ASSERT_NE(view, nullptr);
        home = driver->State(view).layout_rect;
        combo->RemoveAllItems();
        for (const char16_t* account : accounts) combo->AddItem(account);
        login.frame = frame;
        login.window = window;
        login.combo = combo->GetControlId();
        login.list = combo->GetListControl()->GetControlId();
        login.button = view->GetControlId();
        window->RegisterHandler(panel, &login);
        window->RegisterHandler(login.button, &login);
        frame->SetRoleView(view);
        frame->SetRoleList(combo);
    }

    // Takes the stand-in's registrations back while the window lives.
    void Ungraft() {
        if (window == nullptr || panel == 0) return;
        window->UnregisterHandler(panel, &login);
        window->UnregisterHandler(login.button, &login);
        panel = 0;
    }

    IUIWindow* window = nullptr;
    IUIComboBox* combo = nullptr;
    IUIControl* view = nullptr;
    std::int32_t panel = 0;
    plat::RECT home{};
    LoginStandIn login;
};

}  // namespace main_frame_test

// A temporary client directory (drive C:) with layouts written by the test, the layout
// engine module loaded once per process, and its test driver. A test that fails leaves the
// picture and the text of each window beside its log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ui_window.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "layout/driver.h"
#include "plat/module.h"
#include "plat/path.h"
#include "slot_of.h"
#include "temp_client_test.h"

namespace layout_test {

inline plat::HMODULE EngineModule() {
    static plat::HMODULE module = [] {
        std::u16string path;
        plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &path);
        return plat::LoadLibrary(path.c_str());
    }();
    return module;
}

inline ILayoutDriver* Driver() {
    auto get = reinterpret_cast<PFN_UILayoutDriver>(
        plat::GetProcAddress(EngineModule(), kUILayoutDriverExport));
    return get ? get() : nullptr;
}

// A control of kind I; the test fails when the control is missing.
template <class I>
I* As(IUIControl* c) {
    EXPECT_NE(c, nullptr);
    return static_cast<I*>(c);
}

class LayoutTest : public kdrm_test::TempClientTest {
protected:
    LayoutTest() : TempClientTest(u'C', "kdrm_layout") {}

    void SetUp() override {
        TempClientTest::SetUp();
        if (HasFatalFailure()) return;
        MakeHostDir("client/ui/layout");
        ASSERT_NE(EngineModule(), nullptr) << plat::LastModuleLoadMessage();
        driver_ = Driver();
        ASSERT_NE(driver_, nullptr);
        driver_->Reset();
        driver_->Arm();
        driver_->SetIdleLimit(300);
    }

    void TearDown() override {
        // Refused input, unanswered runs and failed expectations fail the test.
        for (const std::string& f : driver_->Failures()) ADD_FAILURE() << f;
        if (HasFailure()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            int i = 0;
            for (IUIWindow* w : driver_->Windows()) {
                const std::string base = std::string(KDRM_TEST_BINARY_DIR) + "/layout-" +
                                         info->name() + "-" + std::to_string(i++);
                driver_->SavePicture(w, base + ".png");
                std::cout << driver_->Dump(w);
            }
        }
        for (IUIWindow* w : windows_) w->Release(1);
        windows_.clear();
        driver_->Reset();
        TempClientTest::TearDown();
    }

    void WriteLayout(const std::string& name, const std::string& json) {
        std::ofstream out(Host("client/ui/layout/" + name), std::ios::binary);
        out << json;
    }

    // A new window (released at the end of the test).
    IUIWindow* NewWindow() {
        auto create = reinterpret_cast<PFN_CreateComponent>(
            plat::GetProcAddress(EngineModule(), "CreateComponent"));
        IComponent* c = create ? create(CID_UI_WINDOW, 0) : nullptr;
        EXPECT_NE(c, nullptr);
        auto* w = static_cast<IUIWindow*>(c);
        if (w) windows_.push_back(w);
        return w;
    }

    // Loads a layout and shows its root, as the window's owner would before the player
    // meets it (a loaded root waits hidden until shown).
    IUIWindow* Load(const std::u16string& file) {
        IUIWindow* w = NewWindow();
        EXPECT_EQ(w->LoadLayout(file.c_str(), 0), 1)
            << "layout " << std::string(file.begin(), file.end());
        if (IUIControl* root = w->GetRootControlPtr()) root->Show(1);
        return w;
    }

    IUIControl* Named(IUIWindow* w, const char16_t* name) {
        return w->GetControl(w->GetControlIdByName(name, 0));
    }

    // Forgets a window released by the test itself.
    void Forget(IUIWindow* w) {
        windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
    }

    ILayoutDriver* driver_ = nullptr;
    std::vector<IUIWindow*> windows_;
};

// The layouts most tests use.
inline const char* kMainLayout = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Main","Caption":"Main","Rect":[100,50,400,300],"Children":[
  {"Type":"Container","Name":"Panel","Rect":[10,30,380,200],"Children":[
    {"Type":"Edit","Name":"Edit_User","Rect":[10,10,200,24],"Text":"${NAME} here"},
    {"Type":"Edit","Name":"Edit_Pass","Rect":[10,40,200,24],"Password":true},
    {"Type":"CheckBox","Name":"Check_Remember","Rect":[10,70,150,20],"Text":"Remember"},
    {"Type":"Button","Name":"Button_Ok","Rect":[10,100,80,24],"Text":"OK"},
    {"Type":"Static","Name":"Label","Rect":[100,100,100,20],"Text":"Hello"},
    {"Type":"ComboBox","Name":"Combo","Rect":[220,10,150,24],"Items":["one",{"Text":"two","Data":22}]},
    {"Type":"Progress","Name":"Bar","Rect":[10,130,300,16],"Range":[0,100],"Pos":40},
    {"Type":"RichText","Name":"RichTextBox_Text","Rect":[10,150,360,40]}]},
  {"Type":"Container","Name":"Other","Rect":[10,240,380,50],"Children":[
    {"Type":"Button","Name":"Button_Ok","Rect":[0,0,80,24],"Text":"Second OK"},
    {"Type":"Button","Name":"Button_Hidden","Visible":false,"Rect":[90,0,80,24]},
    {"Type":"Button","Name":"Button_Off","Enabled":false,"Rect":[90,0,80,24]},
    {"Type":"Button","Name":"A_Close_Btn","Role":"close","Rect":[180,0,80,24],"Text":"Close"},
    {"Type":"Browser","Name":"WebBrowser","Rect":[270,0,100,40]}]}]}}})";

inline const char* kSubLayout = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Sub","Rect":[20,20,200,100],"Children":[
  {"Type":"Button","Name":"Button_Sub","Rect":[5,5,60,20],"Text":"Sub"}]}}})";

// Records every event a sink sees.
struct Seen {
    std::string who;
    std::int32_t control;
    std::int32_t event;
    std::int32_t message;
};

class RecordingSink final : public CControlEventSink {
public:
    RecordingSink(std::string name, std::vector<Seen>* log) : name_(std::move(name)), log_(log) {}
    std::int32_t OnControlMessage(std::int32_t id, IPropertySet* args) override {
        log_->push_back(Seen{name_, id, args->GetInt(UIK_EVENT, 0), args->GetInt(UIK_MESSAGE, 0)});
        if (then) then(id, args);
        return 0;
    }
    std::function<void(std::int32_t, IPropertySet*)> then;

private:
    std::string name_;
    std::vector<Seen>* log_;
};

}  // namespace layout_test

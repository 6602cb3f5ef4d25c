// The game settings dialog, made by the library through the factory, loaded into a host
// window as the login window does, opened by its settings button and answered through the
// layout engine's test driver.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>

#include "app/game_setting.h"
#include "framework/vabel_ptr.h"
#include "library_layout_fixture.h"
#include "plat/ini.h"
#include "plat/path.h"
#include "slot_of.h"

namespace {

using layout_test::LibraryLayoutTest;

constexpr char kHostLayout[] = R"({"VabelUILayout":{"UIObject":{
 "Type":"Dialog","Name":"Dlg_Login","Caption":"Login","Rect":[50,50,500,420],"Children":[
  {"Type":"Button","Name":"C1_Setting_Btn","Rect":[10,10,80,24],"Text":"Settings"},
  {"Type":"Container","Name":"Login_Setting_Con","Rect":[0,40,480,360]}]}}})";

// The login window calls the dialog by position.
TEST(GameSettingSlots, OperationsSitInTheirSlots) {
    // Each number is the position by which the login window calls this operation. Adding, removing
    // or reordering a virtual method ahead of it shifts the number and fails here.
    EXPECT_EQ(SlotOf(&IGameSetting::Create), 8);
    EXPECT_EQ(SlotOf(&IGameSetting::Show), 9);
    EXPECT_EQ(SlotOf(&IGameSetting::WatchControl), 10);
    EXPECT_EQ(SlotOf(&IGameSetting::UninitializeSetting), 11);
    EXPECT_EQ(SlotOf(&CGameSetting::Uninitialize), 12);  // Close, the release hook
    EXPECT_EQ(SlotOf(&CGameSetting::GetRegistryPath), 13);
    // The exact pointer-to-member type of Create is pinned, because a caller that goes by position
    // is built against this signature. A changed parameter or return type would not show up as a
    // slot change.
    static_assert(std::is_same_v<decltype(&IGameSetting::Create),
                                 std::int32_t (IGameSetting::*)(IUIWindow*, std::int32_t)>);
    // A virtual destructor would take entries in the virtual table and could move the positions
    // checked above.
    static_assert(!std::has_virtual_destructor_v<IGameSetting>);
    EXPECT_EQ(SlotOf(&IControlEventSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IControlEventSink::OnControlMessage), 1);
}

// Each test gets a private root with the factory, the library, the shipped layouts, a host layout
// and the default settings file. Tests then open the component in a host window and drive its
// modal run through onDialog.
class GameSettingTest : public LibraryLayoutTest {
protected:
    void SetUp() override {
        LibraryLayoutTest::SetUp();
        if (HasFatalFailure()) return;
        driver_->SetIdleLimit(15000);
        // Every name the dialog looks up must be in the shipped layout. The dialog lives in a
        // host window of the test's own, so the names are judged here, not by the layout check.
        driver_->SetStrict(true);
        // Vabel.ini below names one DLL per numbered section. The layout engine's entry is the
        // Windows form of its host path, narrowed one UTF-16 unit per char, so that path must be
        // plain ASCII.
        Place(KDRM_VABFACT_PATH, "VabFact.dll");
        Place(KDRM_LIBRARY_PATH, "libkdrm.so");
        CopyShippedLayouts();
        // Open looks up Login_Setting_Con for Create and C1_Setting_Btn for WatchControl, so those
        // names in kHostLayout must stay as they are.
        WriteLayout("Dlg_Host.tpf", kHostLayout);
        std::u16string engine;
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_UILAYOUT_PATH, &engine));
        WriteFile("Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[186]\r\nDLL=" +
                                   std::string(engine.begin(), engine.end()) +
                                   "\r\n[1381]\r\nDLL=libkdrm.so\r\n");
        // The default file is copied here, never linked to the source tree. The first test
        // compares this copy with the source byte for byte to prove that nothing writes to it.
        std::filesystem::create_directories(Root() + "/client/config");
        std::filesystem::copy_file(std::string(KDRM_TEST_SOURCE_DIR) + "/client/config/defaultsetting.ini",
                                   Root() + "/client/config/defaultsetting.ini");
        ASSERT_NO_FATAL_FAILURE(LoadLibraryAndFactory());
        // The driver calls this hook when a modal run starts. Forwarding to onDialog lets each
        // RunDialog call decide what happens inside that run.
        driver_->SetModalHook([this](IUIWindow* w, IUIControl*) {
            if (onDialog) onDialog(w);
        });
    }

    void TearDown() override {
        // The component is given back before the library is unloaded below, which expects every
        // component to be returned.
        setting.reset();
        driver_->SetModalHook(nullptr);
        driver_->SetStrict(false);
        // Only the dialog's own names are this test's to judge (the host is the test's).
        for (const std::string& f : driver_->Failures()) {
            const bool strict = f.find("strict layout check") != std::string::npos;
            if (!strict || f.find("Dlg_GameSetting") != std::string::npos) ADD_FAILURE() << f;
        }
        driver_->ClearFailures();
        UnloadLibraryAndFactory("every game setting component is given back");
        LibraryLayoutTest::TearDown();
    }

    // A new host window with the component loaded into it and its settings button watched,
    // as a run of the login window has it.
    IGameSetting* Open(std::int32_t expectCreate = 1) {
        // Any earlier component is released before a new one is made, so a second Open in one test
        // behaves like a later run of the login window.
        setting.reset();
        setting.emplace();
        if ((*setting).Get() == nullptr) {
            ADD_FAILURE() << "no game setting component";
            return nullptr;
        }
        host = Load(u"Dlg_Host.tpf");
        auto* root = UIControlCast<IUIDialog>(host->GetRootControlPtr());
        // The host dialog is created and shown before the component is loaded into its container.
        root->Create();
        root->Show(1);
        // expectCreate is 1 normally and 0 when the layout lacks the dialog's controls. A mismatch
        // is recorded but does not stop the test, so the caller still gets the component.
        EXPECT_EQ((*setting)->Create(host, host->GetControlIdByName(u"Login_Setting_Con", 0)),
                  expectCreate);
        (*setting)->WatchControl(host->GetControlIdByName(u"C1_Setting_Btn", 0));
        return (*setting).Get();
    }

    // Opens the dialog with the settings button; `edit` runs inside the modal run.
    void RunDialog(std::function<void(IUIWindow*)> edit) {
        // Clicking the settings button runs the modal run inside Click. runs counts the hook's
        // calls, so a click that opens no run, or more than one run, fails here.
        int runs = 0;
        onDialog = [&](IUIWindow* w) {
            ++runs;
            edit(w);
        };
        EXPECT_TRUE(driver_->Click(driver_->Find(host, u"C1_Setting_Btn")));
        // onDialog captures runs and edit by reference, and both die with this call. It is cleared
        // so that a later modal run cannot reach them.
        onDialog = nullptr;
        EXPECT_EQ(runs, 1);
        // Whatever button edit pressed must have ended the run and hidden the dialog.
        EXPECT_FALSE(driver_->State(driver_->Find(host, u"Dlg_GameSetting")).visible);
    }

    // The dialog's controls are found through the host window because the component is loaded into
    // the host's container.
    IUIControl* C(const char16_t* name) { return driver_->Find(host, name); }
    bool Checked(const char16_t* name) { return UIControlCast<IUICheckBox>(C(name))->GetCheck() != 0; }
    int Number(const char16_t* name) { return UIControlCast<IUINumber>(C(name))->GetValue(); }
    std::u16string Selected(const char16_t* group) {
        // The group's selected id is turned back into the control's name. An id with no control
        // gives an empty name.
        IUIControl* item = host->GetControl(UIControlCast<IUIRadioGroup>(C(group))->GetSelectedId());
        return item != nullptr ? driver_->State(item).name : u"";
    }
    std::u16string Text(const char16_t* name) {
        // The buffer starts zeroed and CopyText is given its full size of 1024.
        char16_t buffer[1024] = {};
        UIControlCast<IUITextBox>(C(name))->CopyText(buffer, 1024);
        return buffer;
    }
    std::u16string Dynamic(const char16_t* section, const char16_t* key) {
        char16_t value[1024] = {};
        plat::GetPrivateProfileString(section, key, u"<none>", value, 1024,
                                      u"C:\\client\\config\\Dynamic\\gamesetting.ini");
        return value;
    }
    std::string DynamicBytes() {
        // A missing file opens as an empty stream, so the result is then an empty string.
        std::ifstream in(Root() + "/client/config/Dynamic/gamesetting.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // An optional is used so that Open can destroy and rebuild the component within one test.
    std::optional<TVabelPtr<IGameSetting>> setting;
    IUIWindow* host = nullptr;
    std::function<void(IUIWindow*)> onDialog;
};

TEST_F(GameSettingTest, DefaultsLoadEditsAreSavedOnOkAndComeBackInALaterRun) {
    Open();
    // The default file's values, over what the layout gave.
    EXPECT_TRUE(Checked(u"video$fullscreen"));
    EXPECT_EQ(Number(u"video$mode"), 2);
    EXPECT_EQ(Selected(u"video$quality"), u"quality_medium");
    // Loading alone writes nothing; the dynamic file first appears on OK.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/client/config/Dynamic/gamesetting.ini"));

    RunDialog([&](IUIWindow*) {
        EXPECT_TRUE(driver_->State(C(u"Dlg_GameSetting")).visible);
        EXPECT_TRUE(driver_->SetChecked(C(u"video$fullscreen"), false));
        EXPECT_TRUE(driver_->Select(C(u"video$quality"), 2));
        EXPECT_TRUE(driver_->SetChecked(C(u"sound$music"), false));
        EXPECT_TRUE(driver_->Type(C(u"player$nickname"), u"Hero of the North"));
        UIControlCast<IUINumber>(C(u"video$mode"))->SetValue(3, 1);
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn")));
    });
    EXPECT_EQ(Dynamic(u"video", u"fullscreen"), u"0");
    EXPECT_EQ(Dynamic(u"video", u"mode"), u"3");
    EXPECT_EQ(Dynamic(u"video", u"quality"), u"quality_high");
    EXPECT_EQ(Dynamic(u"sound", u"music"), u"0");
    // sound.enabled was never touched, yet OK writes it, which shows every value is saved, not
    // only the changed ones.
    EXPECT_EQ(Dynamic(u"sound", u"enabled"), u"1") << "the default is saved too";
    EXPECT_EQ(Dynamic(u"player", u"nickname"), u"Hero of the North");
    // The default file is never written.
    std::ifstream shipped(std::string(KDRM_TEST_SOURCE_DIR) + "/client/config/defaultsetting.ini");
    std::ifstream used(Root() + "/client/config/defaultsetting.ini");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shipped), {}),
              std::string(std::istreambuf_iterator<char>(used), {}));

    // A later run shows the saved values.
    Open();
    EXPECT_FALSE(Checked(u"video$fullscreen"));
    EXPECT_EQ(Number(u"video$mode"), 3);
    EXPECT_EQ(Selected(u"video$quality"), u"quality_high");
    EXPECT_FALSE(Checked(u"sound$music"));
    EXPECT_EQ(Text(u"player$nickname"), u"Hero of the North");
}

// The sound group is a captioned frame whose boxes stand below its caption line, and the
// quality's choices are radios.
TEST_F(GameSettingTest, TheSoundGroupHasItsCaptionAndTheQualityIsRadios) {
    Open();
    const ControlState group = driver_->State(C(u"Dlg_Sound_Group"));
    EXPECT_EQ(group.caption, u"声音");
    for (const char16_t* box : {u"sound$enabled", u"sound$music"}) {
        const ControlState s = driver_->State(C(box));
        // layout_rect is relative to the frame: top must clear 16 for the caption line, and bottom
        // must not pass the frame's own height (bottom minus top).
        EXPECT_GE(s.layout_rect.top, 16) << "over the frame's caption line";
        EXPECT_LE(s.layout_rect.bottom, group.layout_rect.bottom - group.layout_rect.top);
    }
    for (const char16_t* radio : {u"quality_low", u"quality_medium", u"quality_high"}) {
        EXPECT_EQ(driver_->State(C(radio)).kind, UIT_RADIO);
    }
}

TEST_F(GameSettingTest, CancelSavesNothingAndDefaultRestoresTheDefaultsUntilOk) {
    Open();
    RunDialog([&](IUIWindow*) {
        EXPECT_TRUE(driver_->SetChecked(C(u"video$fullscreen"), false));
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn")));
    });
    // This byte snapshot is the baseline for proving that Default followed by Cancel writes
    // nothing at all.
    const std::string saved = DynamicBytes();
    ASSERT_NE(saved.find("fullscreen=0"), std::string::npos);

    RunDialog([&](IUIWindow*) {
        EXPECT_FALSE(Checked(u"video$fullscreen"));
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_Default_Btn")));
        EXPECT_TRUE(Checked(u"video$fullscreen")) << "the default shows at once";
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_Cancel_Btn")));
    });
    EXPECT_EQ(DynamicBytes(), saved) << "Default then Cancel changes no file";

    RunDialog([&](IUIWindow*) {
        // Show reloads the file, so the Default pressed in the cancelled run does not carry over
        // into this one.
        EXPECT_FALSE(Checked(u"video$fullscreen")) << "showing loads the saved value again";
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_Default_Btn")));
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn")));
    });
    EXPECT_EQ(Dynamic(u"video", u"fullscreen"), u"1");

    // A second click on the settings button while the dialog shows closes it.
    RunDialog([&](IUIWindow*) { EXPECT_TRUE(driver_->Click(C(u"C1_Setting_Btn"))); });
}

// Values and names up to 259 characters are saved whole and load back the same.
TEST_F(GameSettingTest, LongValuesAndNamesRoundTrip) {
    // The radio group's name is 40 + 1 + 45 = 86 characters, split at "$" into section and key.
    // The chosen item's name is 5 + 60 = 65 characters.
    const std::u16string section(40, u's'), key(45, u'k');
    const std::u16string item = u"item_" + std::u16string(60, u'x');
    const std::u16string name = section + u"$" + key;
    // The names are ASCII, so narrowing them one unit per char to embed them in the layout JSON
    // keeps them whole.
    const std::string n8(name.begin(), name.end()), i8(item.begin(), item.end());
    // This replaces the shipped dialog layout with a small one that still holds every name the
    // dialog looks up, because strict mode stays on.
    WriteLayout("Dlg_GameSetting.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Dlg_GameSetting","Visible":false,"Rect":[0,0,300,200],"Children":[
      {"Type":"Container","Name":"Dlg_GameSetting_Con","Rect":[0,0,300,200],"Children":[
        {"Type":"TextBox","Name":"player$nickname","Rect":[0,0,200,20]},
        {"Type":"RadioGroup","Name":")" + n8 + R"(","Rect":[0,30,200,20],"Children":[
          {"Type":"Radio","Name":"short","Rect":[0,0,50,20],"Checked":true},
          {"Type":"Radio","Name":")" + i8 + R"(","Rect":[60,0,50,20]}]},
        {"Type":"Button","Name":"Dlg_GameSetting_OK_Btn","Rect":[0,60,50,20]},
        {"Type":"Button","Name":"Dlg_GameSetting_Cancel_Btn","Rect":[60,60,50,20]},
        {"Type":"Button","Name":"Dlg_GameSetting_Default_Btn","Rect":[120,60,50,20]}]}]}}})");
    // 259 characters is the longest value that the test above says must round-trip whole.
    const std::u16string longText(259, u'n');
    Open();
    RunDialog([&](IUIWindow*) {
        UIControlCast<IUITextBox>(C(u"player$nickname"))->SetText(longText.c_str());
        EXPECT_TRUE(driver_->Select(C(name.c_str()), 1));
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn")));
    });
    EXPECT_EQ(Dynamic(u"player", u"nickname"), longText);
    EXPECT_EQ(Dynamic(section.c_str(), key.c_str()), item);

    Open();
    EXPECT_EQ(Text(u"player$nickname"), longText);
    EXPECT_EQ(Selected(name.c_str()), item) << "the long name is looked up whole when loading";
}

TEST_F(GameSettingTest, ALineBreakIsRefusedWithALogLineAndTheOldValueStays) {
    Open();
    RunDialog([&](IUIWindow*) {
        EXPECT_TRUE(driver_->Type(C(u"player$nickname"), u"Keeper"));
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn")));
    });
    ASSERT_EQ(Dynamic(u"player", u"nickname"), u"Keeper");
    // Each bad value holds a CR, an LF or both. The first would add a [video] section to the file
    // if it were written as it stands.
    for (const char16_t* bad : {u"two\r\n[video]\r\nfullscreen=1", u"a\nb", u"c\rd"}) {
        RunDialog([&](IUIWindow*) {
            UIControlCast<IUITextBox>(C(u"player$nickname"))->SetText(bad);
            EXPECT_TRUE(driver_->SetChecked(C(u"video$fullscreen"), false));
            EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn")));
        });
        // The refused value leaves the last saved nickname, while the fullscreen change made in
        // the same run is still written.
        EXPECT_EQ(Dynamic(u"player", u"nickname"), u"Keeper");
        EXPECT_EQ(Dynamic(u"video", u"fullscreen"), u"0") << "the other settings are saved";
    }
    // The file must hold only one [video] header, so no line break ever got into it.
    EXPECT_EQ(DynamicBytes().find("[video]", DynamicBytes().find("[video]") + 1), std::string::npos);
    EXPECT_NE(Logged().find("Refused setting [player] nickname: a line break"), std::string::npos);
}

TEST_F(GameSettingTest, ConfiguredPathsBelowTheApplicationDataFolder) {
    // XDG_CONFIG_HOME is saved so it can be restored at the end. Setting it to Root()/AppData is
    // what CSIDL_APPDATA in the configured path resolves below here.
    const char* old = getenv("XDG_CONFIG_HOME");
    const std::string saved = old != nullptr ? old : "";
    std::filesystem::create_directories(Root() + "/AppData/Game");
    setenv("XDG_CONFIG_HOME", (Root() + "/AppData").c_str(), 1);
    WriteFile("config/commonconfig.cfg",
              "[gamesetting]\r\ndefaultfile=config\\defaultsetting.ini\r\n"
              "dynamicfile=CSIDL_APPDATA\\Game\\GS.ini\r\n");
    Open();
    RunDialog([&](IUIWindow*) { EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn"))); });
    // The resolved path is normalised to lower case: "c:\appdata\game\gs.ini".
    EXPECT_TRUE(std::filesystem::exists(Root() + "/AppData/Game/gs.ini"));
    // Once dynamicfile is configured, the default dynamic location is not used.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/client/config/Dynamic/gamesetting.ini"));
    if (old != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(GameSettingTest, WithoutTheDialogsControlsCreateFailsAndShowRefuses) {
    WriteLayout("Dlg_GameSetting.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Dlg_GameSetting","Visible":false,"Rect":[0,0,300,200]}}})");
    // This dialog has none of the names the component looks up, so the strict check is turned off
    // here.
    driver_->SetStrict(false);
    IGameSetting* gs = Open(0);
    ASSERT_NE(gs, nullptr);
    // Show is refused only because Create found no container; no modal run starts, so the hook
    // does not fire.
    gs->Show(1);  // no settings container: refused, no modal run
    EXPECT_NE(Logged().find("Error! Valid pointer when CGameSetting::Show(.)"), std::string::npos);
    // A null window makes Create fail whatever id is given. Passing host with id 0 succeeds and
    // reloads the component.
    EXPECT_EQ(gs->Create(nullptr, 5), 0);
    EXPECT_EQ(gs->Create(host, 0), 1);
    // A second UninitializeSetting on an already uninitialized component must do no harm.
    gs->UninitializeSetting();
    gs->UninitializeSetting();
}

}  // namespace

namespace {

// A settings folder that cannot be made: logged, nothing written, the dialog still closes.
TEST_F(GameSettingTest, AFolderThatCannotBeMadeIsLoggedAndTheDialogStillCloses) {
    // The dynamic path passes through an existing regular file (defaultsetting.ini), so creating
    // the folder "sub" below it must fail.
    WriteFile("config/commonconfig.cfg",
              "[gamesetting]\r\ndynamicfile=config\\defaultsetting.ini\\sub\\gs.ini\r\n");
    Open();
    RunDialog([&](IUIWindow*) {
        EXPECT_TRUE(driver_->SetChecked(C(u"video$fullscreen"), false));
        EXPECT_TRUE(driver_->Click(C(u"Dlg_GameSetting_OK_Btn")));
    });
    // The path in the log is the resolved Windows form in lower case. The error code after it is
    // left open.
    EXPECT_NE(Logged().find("Create Dir : c:\\client\\config\\defaultsetting.ini\\sub Fail!ErrorCode : "),
              std::string::npos)
        << Logged();
    // The failed folder creation must leave the default file as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(Root() + "/client/config/defaultsetting.ini"));
}

}  // namespace

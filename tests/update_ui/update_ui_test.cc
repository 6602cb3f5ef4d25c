// The update window driven on the main frame: its slots, starts, progress view, buttons,
// questions and the core's callbacks.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <cairo.h>

#include "dlengine/task_strategy_control.h"
#include "plat/codepage.h"
#include "plat/path.h"
#include "slot_of.h"
#include "tool_copies.h"
#include "update_ui_fixture.h"

namespace update_ui_test {
namespace {

// A conversion that fails throws from value(), and the test fails with it.
std::string U8(const std::u16string& s) {
    return plat::Utf16ToUtf8(s, plat::ConvertMode::kSubstitute).value();
}

// Other modules call the window by vtable position, so these checks pin each method's slot. The
// last four pin the prompts MapBranchErrorToPrompt gives some entry codes.
TEST(UpdateUISlots, PositionsOtherModulesCall) {
    EXPECT_EQ(SlotOf(&IUpdateUI::GetUIType), 8);
    EXPECT_EQ(SlotOf(&IUpdateUI::CanClose), 12);
    EXPECT_EQ(SlotOf(&IUpdateUI::EngineCommand11), 13);
    EXPECT_EQ(SlotOf(&IUpdateUI::Reserved14), 14);
    EXPECT_EQ(SlotOf(&IUpdateUI::VersionUpdateInfo), 15);
    EXPECT_EQ(SlotOf(&IUpdateUI::ShowMessage), 16);
    using Slots = TUpdateUISlots<IUpdateUI, CID_UPDATE_UI>;
    EXPECT_EQ(SlotOf(&Slots::Uninitialize), kUpdateUISlotUninitialize);
    EXPECT_EQ(SlotOf(&Slots::GetRegistryPath), kUpdateUISlotGetRegistryPath);
    EXPECT_EQ(SlotOf(&Slots::GetProxyButtonId), 19);
    EXPECT_EQ(SlotOf(&Slots::SetShowProxyButton), 20);
    EXPECT_EQ(SlotOf(&Slots::GetLocalVersion), 21);
    EXPECT_EQ(SlotOf(&Slots::StartUpdate), kUpdateUISlotStartUpdate);
    EXPECT_EQ(SlotOf(&IUpdateUIListener::OnQueryContinue), 1);
    EXPECT_EQ(SlotOf(&IUpdateUIListener::BeforeStartUpdate), 7);
    EXPECT_EQ(SlotOf(&IUpdateUIListener::BeforeFinish), 9);
    EXPECT_EQ(SlotOf(&IUpdateUIListener::BeforeVersionInfo), 10);
    EXPECT_EQ(SlotOf(&IUpdateUIListener::AfterClick), 15);
    EXPECT_EQ(SlotOf(&IUpdateUIListener::Reserved16), 16);
    EXPECT_EQ(MapBranchErrorToPrompt(100), 0x2C0001C0);
    EXPECT_EQ(MapBranchErrorToPrompt(104), 0x2C0001C9);
    EXPECT_EQ(MapBranchErrorToPrompt(106), 0x2C0001E8);
    EXPECT_EQ(MapBranchErrorToPrompt(7), 0x2C0001E9);
}

// A click as the layout engine delivers it.
class ClickArgs {
public:
    // The event key set to a click is what the window's control handler looks for.
    ClickArgs() { set_->SetInt(UIK_EVENT, EI_CLICK); }
    // Lets a temporary ClickArgs be passed straight to OnControlMessage; the set lives until the
    // end of that call.
    operator IPropertySet*() const { return set_.Get(); }

private:
    CPropertySetPtr set_;
};

// Vetoes what it is told to.
struct Veto final : CUpdateUIListener {
    bool start = false, versionInfo = false;
    // Counts the BeforeProgressBars calls, which shows whether a record got as far as the bars.
    int bars = 0;
    void BeforeStartUpdate(std::int32_t* allow, IUIWindow*) override {
        if (start) *allow = 0;
    }
    void BeforeVersionInfo(std::int32_t* allow, IUIWindow*, const VersionUpdateInfo*) override {
        if (versionInfo) *allow = 0;
    }
    void BeforeProgressBars(std::int32_t*, IUIWindow*) override { ++bars; }
};

// State 4 is the second step. The start passes the login's 10001 and the game information's world
// 102, runs mode 0, and reports on channel 5.
TEST_F(UpdateUITest, StartInTheSecondStepRunsModeZeroOnChannelFiveWithTheChosenWorld) {
    app_.flow.state = 4;
    app_.gameInfo.world = 102;
    EXPECT_EQ(ui_->Start(), 1);
    ASSERT_EQ(app_.update.starts.size(), 1u);
    EXPECT_EQ(app_.update.starts[0], std::make_pair(10001, 102));
    EXPECT_EQ(ui_->GetUpdateMode(), 0);
    EXPECT_EQ(ui_->ReportChannel(), 5);
    EXPECT_TRUE(Visible(u"Con_Connetting")) << "connecting while the engine starts";
    EXPECT_FALSE(Visible(u"C2_Container"));

    // Back in state 1, a second start switches the channel to 1 and keeps the refresh timer that
    // is already running.
    app_.flow.state = 1;
    EXPECT_EQ(ui_->StartUpdate(1), 1);
    EXPECT_EQ(ui_->ReportChannel(), 1);
    EXPECT_EQ(ui_->GetRetiredTimerCount(), 0u) << "a second start starts no second timer";
    EXPECT_TRUE(ui_->RefreshRunning());
}

TEST_F(UpdateUITest, WithoutAWorldFromTheGameInformationTheLastUpdatesWorldIsUsed) {
    // Both 0 and -1 from the game information count as no world, so each falls back to worldid=77
    // in LoginQ.dat.
    for (std::int32_t answer : {0, -1}) {
        app_.gameInfo.world = answer;
        WriteFile("config/LoginQ.dat", "[update]\r\nworldid=77\r\n");
        app_.update.starts.clear();
        ui_->Start();
        ASSERT_EQ(app_.update.starts.size(), 1u);
        EXPECT_EQ(app_.update.starts[0].second, 77) << answer;
    }
    // With the file gone, the world falls back to 0.
    std::filesystem::remove(Root() + "/client/config/LoginQ.dat");
    app_.update.starts.clear();
    ui_->Start();
    EXPECT_EQ(app_.update.starts.at(0).second, 0);
}

TEST_F(UpdateUITest, ListenersVetoTheStartAndARecord) {
    Veto veto;
    veto.start = true;
    EventSourceOf(ui_)->Advise(&veto, 0);
    // The veto stops the start before the core is asked, so nothing is recorded and no refresh
    // runs.
    EXPECT_EQ(Begin(), 0);
    EXPECT_TRUE(app_.update.starts.empty());
    EXPECT_FALSE(ui_->RefreshRunning());

    veto.start = false;
    veto.versionInfo = true;
    ASSERT_EQ(Begin(), 1);
    const VersionUpdateInfo r = Record(kVersionPhaseDownload, 40);
    app_.update.sink->OnUpdateNotify(&r);
    // Phase 0 and no bars: a vetoed record reaches neither the progress state nor the bars.
    EXPECT_EQ(ui_->Progress().phase, 0) << "the record was held back";
    EXPECT_EQ(veto.bars, 0);
    veto.versionInfo = false;
    app_.update.sink->OnUpdateNotify(&r);
    // The same record, once allowed, sets the download phase and reaches the bars.
    EXPECT_EQ(ui_->Progress().phase, 1);
    EXPECT_EQ(veto.bars, 1);
    EventSourceOf(ui_)->Unadvise(&veto);
}

TEST_F(UpdateUITest, ADownloadRecordFillsThePlaceholdersAndBars) {
    ASSERT_EQ(Begin(), 1);
    VersionUpdateInfo r = Record(kVersionPhaseDownload, 40);
    // 38 bytes are the 18 characters of the path and the terminator.
    std::memcpy(r.file, u"data\\maps\\town.map", 38);
    const VersionUpdateInfo before = r;
    app_.update.sink->OnUpdateNotify(&r);
    // A byte comparison of the whole record; Record zeroes the padding, so it is well defined.
    EXPECT_EQ(std::memcmp(&before, &r, sizeof(r)), 0) << "the engine's record is not written";
    EXPECT_FALSE(Visible(u"Con_Connetting"));
    EXPECT_EQ(U8(Text(u"C2_Static_DownloadFile")), "正在下载 data\\maps\\town.map");
    EXPECT_EQ(U8(Text(u"C2_Static_DownloadSpeed")), "64 KB/s");
    EXPECT_EQ(U8(Text(u"C2_Static_FileSize")).substr(U8(Text(u"C2_Static_FileSize")).size() - 7),
              "4.00 MB");
    const ControlState fix = StateOf(u"C2_Process_Fix");
    EXPECT_TRUE(fix.visible);
    EXPECT_EQ(fix.pos, 36) << "40 percent of the download is 36 of the whole";
    // A text this phase does not fill keeps the first fill's, never its raw placeholder.
    EXPECT_EQ(U8(Text(u"C2_Static_DownloadProcess")), "0%");

    // A stalled record keeps the last speed in the window, not in the engine's record.
    VersionUpdateInfo stalled = Record(kVersionPhaseDownload, 41);
    // The speed-0 record goes to the window, but the shown speed stays at the last nonzero value.
    stalled.speed = 0;
    app_.update.sink->OnUpdateNotify(&stalled);
    EXPECT_EQ(stalled.speed, 0) << "the core still sees the stall";
    EXPECT_EQ(U8(Text(u"C2_Static_DownloadSpeed")), "64 KB/s");

    // The refresh tick creeps the shown total without a record.
    const double download = ui_->Progress().percents[0];
    // One refresh period with no new record.
    clock_.Advance(kUpdateUIRefreshMs);
    Pump();
    EXPECT_GE(ui_->Progress().percents[0], download);
    // The shown total may rise with the tick, but here it stays below 42.
    EXPECT_LT(ui_->Progress().percents[0], 42.0);
}

// A pass writes only the texts it has a value for: a refresh tick leaves the speed and the
// time left as the last record wrote them, and a Cancel in the download phase changes those
// two alone. Before the first record, no text shows a raw placeholder; in a text that is
// set, a placeholder without a value is a blank.
TEST_F(UpdateUITest, APassLeavesTheTextsItHasNoValueFor) {
    // Before any record the texts are set from their templates with nothing to fill.
    ASSERT_EQ(Begin(), 1);
    const char16_t* const kTexts[] = {u"C2_Static_UpdateVersion", u"C2_Static_Fix",
                                      u"C2_Static_FileSize",      u"C2_Static_DownloadSpeed",
                                      u"C2_Static_LeftTime",      u"C2_Static_DownloadFile",
                                      u"C2_Static_InstallFile",   u"C2_Static_Installing"};
    for (const char16_t* name : kTexts) {
        EXPECT_EQ(Text(name).find(u"${"), std::u16string::npos) << U8(name) << ": " << U8(Text(name));
    }
    // The time-left value is still empty, so the label is left with its trailing spaces instead of
    // a placeholder.
    EXPECT_EQ(U8(Text(u"C2_Static_LeftTime")), "剩余  ");

    VersionUpdateInfo r = Record(kVersionPhaseDownload, 40);
    app_.update.sink->OnUpdateNotify(&r);
    const std::string speed = U8(Text(u"C2_Static_DownloadSpeed"));
    const std::string left = U8(Text(u"C2_Static_LeftTime"));
    ASSERT_EQ(speed, "64 KB/s");
    ASSERT_EQ(left.rfind("剩余 00:", 0), 0u) << left;
    clock_.Advance(kUpdateUIRefreshMs);
    Pump();
    EXPECT_EQ(U8(Text(u"C2_Static_DownloadSpeed")), speed);
    EXPECT_EQ(U8(Text(u"C2_Static_LeftTime")), left);
    EXPECT_EQ(U8(Text(u"C2_Static_UpdateVersion")).rfind("版本 ", 0), 0u);
    EXPECT_NE(U8(Text(u"C2_Static_UpdateVersion")).find("-> 1.2.0  main"), std::string::npos)
        << U8(Text(u"C2_Static_UpdateVersion"));

    // Cancel in the download phase: the speed and the time left, nothing else.
    const std::u16string version = Text(u"C2_Static_UpdateVersion");
    // Snapshots of three texts that the Cancel below must not change.
    const std::u16string sizes = Text(u"C2_Static_FileSize");
    const std::u16string total = Text(u"C2_Static_Fix");
    ASSERT_NE(U8(sizes).find(" / 4.00 MB"), std::string::npos) << U8(sizes);
    ASSERT_EQ(U8(total).rfind("总进度 ", 0), 0u);
    const int stops = app_.update.stops;
    // Ok to the cancel question. A kind 1 download then stops the core, as
    // CancelByKindPhaseAndAnswer also shows.
    Answer(u"Button_Ok");
    IUIControl* cancel = Find(u"C2_Button_Cancel");
    ASSERT_NE(cancel, nullptr);
    ui_->OnControlMessage(cancel->GetControlId(), ClickArgs());
    ASSERT_EQ(app_.update.stops, stops + 1);
    EXPECT_EQ(U8(Text(u"C2_Static_LeftTime")), "剩余 Unknown");
    EXPECT_EQ(U8(Text(u"C2_Static_DownloadSpeed")), "0 B/s");
    EXPECT_EQ(Text(u"C2_Static_UpdateVersion"), version);
    EXPECT_EQ(Text(u"C2_Static_FileSize"), sizes);
    EXPECT_EQ(Text(u"C2_Static_Fix"), total);
}

// Times left that cannot be told (beyond 2^32 seconds, or negative from an install percent
// above 100) read as the unknown time, never as a wrapped number.
TEST_F(UpdateUITest, TimesLeftThatDoNotFitReadUnknown) {
    ASSERT_EQ(Begin(), 1);
    // 5 GiB at 1 byte a second.
    VersionUpdateInfo r = Record(kVersionPhaseDownload, 1);
    // 5 × 1048576 KiB is 5 GiB, that is 5368709120 bytes. At one byte a second that many seconds
    // is more than 2^32 = 4294967296.
    r.requiredKiB = 5 * 1048576;
    r.speed = 1;
    app_.update.sink->OnUpdateNotify(&r);
    EXPECT_EQ(U8(Text(u"C2_Static_LeftTime")), "剩余 Unknown");
    // A running install whose record says 150 percent.
    VersionUpdateInfo first = Record(kVersionPhaseInstall, 10);
    // The first install record; the one after it, five virtual seconds later, claims 150 percent.
    app_.update.sink->OnUpdateNotify(&first);
    // Time passes between the records, so the time left is computed from two readings and not from
    // a single record.
    clock_.Advance(5000);
    VersionUpdateInfo over = Record(kVersionPhaseInstall, 150);
    app_.update.sink->OnUpdateNotify(&over);
    EXPECT_EQ(U8(Text(u"C2_Static_LeftTime")), "剩余 Unknown");
    // A negative percent also reads unknown, five seconds after the 150 percent record.
    VersionUpdateInfo negative = Record(kVersionPhaseInstall, -20);
    clock_.Advance(5000);
    app_.update.sink->OnUpdateNotify(&negative);
    EXPECT_EQ(U8(Text(u"C2_Static_LeftTime")), "剩余 Unknown");
}

// Position 13 answers the int of the core's engine command 11, as callers by position read it.
TEST_F(UpdateUITest, Slot13ForwardsToTheCoreAndAnswersAnInt) {
    // Calls position 13 through the interface pointer and reads an int. The fake's command11 count
    // shows that the call reached the core.
    EXPECT_EQ((CallSlot<std::int32_t>(static_cast<IUpdateUI*>(ui_), 13)), 1);
    EXPECT_EQ(app_.update.command11, 1);
}

// The core's version list is read to its field's end, terminated or not.
TEST_F(UpdateUITest, AVersionListFillingItsFieldIsReadToItsEnd) {
    // The fake fills the whole field with 'v' and writes no terminator.
    app_.update.fillVersionList = true;
    ASSERT_EQ(Begin(), 1);
    VersionUpdateInfo r = Record(kVersionPhaseDownload, 10);
    app_.update.sink->OnUpdateNotify(&r);
    app_.update.sink->OnVersionList();
    ASSERT_FALSE(app_.reports.strings.empty());
    const auto& last = app_.reports.strings.back();
    EXPECT_EQ(last.id, 4);
    // 260 'v's, the whole field, between the branch name and the closing ';'.
    EXPECT_EQ(last.text, u"更新序列:main:" + std::u16string(260, u'v') + u";");
}

// The views of the install (2), configuration (7) and check (8) phases, a record each on a
// fresh run: which controls show, which bar carries the percent, and the cancel button.
TEST_F(UpdateUITest, PhaseViewsOfInstallConfigurationAndCheck) {
    // One view per case. `shown` and `hidden` list controls, `bar` is the bar expected to carry
    // the percent, and `cancelEnabled` is the Cancel button's state.
    struct Case {
        const char* name;
        std::int32_t phase;
        std::int32_t percent;
        std::int32_t kind;
        std::int32_t cancelState;
        std::vector<const char16_t*> shown;
        std::vector<const char16_t*> hidden;
        const char16_t* bar;  // the bar that shows, or null
        bool cancelEnabled;
    };
    const Case cases[] = {
        {"configuration 40", kVersionPhaseConfiguration, 40, 1, 0,
         {u"C2_Static_FileSize", u"C2_Static_DownloadConfig", u"C2_Container_DownloadConfig",
          u"C2_Static_UpdateVersion", u"C2_Static_LeftTime"},
         {u"C2_Container_Download", u"C2_Container_Install", u"C2_Static_DownloadProcess",
          u"C2_Static_DownloadSpeed", u"C2_Static_IntallProcess", u"C2_Static_Installing",
          u"C2_Static_CheckFileCRC", u"C2_Static_Fix", u"C2_Process_Fix",
          u"C2_Process_CheckFileCRC"},
         u"C2_Process_DownloadConfig", true},
        {"configuration 100", kVersionPhaseConfiguration, 100, 1, 0,
         {u"C2_Static_DownloadConfig"},
         {u"C2_Static_UpdateVersion", u"C2_Static_FileSize", u"C2_Static_LeftTime"},
         u"C2_Process_DownloadConfig", true},
        {"check 40", kVersionPhaseCheckFiles, 40, 1, 0,
         {u"C2_Static_CheckFileCRC", u"C2_Static_UpdateVersion"},
         {u"C2_Container_Download", u"C2_Container_Install", u"C2_Static_DownloadConfig",
          u"C2_Static_FileSize", u"C2_Static_Fix", u"C2_Process_Fix",
          u"C2_Process_DownloadConfig"},
         u"C2_Process_CheckFileCRC", true},
        {"install 50", kVersionPhaseInstall, 50, 1, 0,
         {u"C2_Static_Fix", u"C2_Static_FileSize", u"C2_Static_Installing", u"C2_Container_Download"},
         {u"C2_Container_DownloadConfig", u"C2_Container_Install", u"C2_Static_DownloadConfig",
          u"C2_Static_CheckFileCRC", u"C2_Static_IntallProcess", u"C2_Static_DownloadSpeed",
          u"C2_Static_DownloadProcess", u"C2_Static_DownloadSuccess",
          u"C2_Process_DownloadConfig", u"C2_Process_CheckFileCRC"},
         u"C2_Process_Fix", false},
        {"install 50 of kind 6 with a speed", kVersionPhaseInstall, 50, 6, 0,
         {u"C2_Static_Installing", u"C2_Static_DownloadSpeed"},
         {u"C2_Static_IntallProcess"},
         u"C2_Process_Fix", false},
        {"download, cancel state 1000", kVersionPhaseDownload, 30, 1, 1000,
         {u"C2_Static_DownloadSpeed", u"C2_Static_Fix", u"C2_Static_FileSize"},
         {u"C2_Container_DownloadConfig", u"C2_Container_Install", u"C2_Static_IntallProcess"},
         u"C2_Process_Fix", false},
        {"download, cancel state 0", kVersionPhaseDownload, 30, 1, 0,
         {u"C2_Static_LeftTime"}, {}, u"C2_Process_Fix", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case releases the window and builds a new one, so no phase or view carries over
        // from the case before.
        if (ui_ != nullptr) ui_->Release(0);
        ui_ = new CUpdateUI;
        ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
        ASSERT_EQ(Begin(), 1);
        VersionUpdateInfo r = Record(c.phase, c.percent);
        // Kind and cancel state override Record's, so the kind 6 and cancel-state 1000 cases
        // change only these.
        r.kind = c.kind;
        r.cancelState = c.cancelState;
        app_.update.sink->OnUpdateNotify(&r);
        for (const char16_t* name : c.shown) EXPECT_TRUE(StateOf(name).shown) << U8(name);
        for (const char16_t* name : c.hidden) EXPECT_FALSE(StateOf(name).shown) << U8(name);
        if (c.bar != nullptr) {
            EXPECT_TRUE(StateOf(c.bar).shown) << U8(c.bar);
        }
        // Cancel is disabled in the install cases and with cancel state 1000, enabled elsewhere.
        EXPECT_EQ(StateOf(u"C2_Button_Cancel").enabled, c.cancelEnabled);
    }
}

// The configuration phase has a bar of its own when the layout has "C2_Process_DownloadConfig";
// without it the whole bar shows configuration and check as halves of one run.
TEST_F(UpdateUITest, TheConfigurationBarWithAndWithoutItsControl) {
    for (const bool withBar : {true, false}) {
        SCOPED_TRACE(withBar);
        if (!withBar) {
            // Edits the layout file on disk before the new window loads it, so no control of that
            // name exists.
            const std::string path = Root() + "/client/ui/layout/Container_Update.tpf";
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t at = text.find("\"C2_Process_DownloadConfig\"");
            ASSERT_NE(at, std::string::npos);
            // The 27 characters replaced are the quoted name: 25 characters and two quotes.
            text.replace(at, 27, "\"C2_Process_Elsewhere\"");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        }
        if (ui_ != nullptr) ui_->Release(0);
        ui_ = new CUpdateUI;
        ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
        ASSERT_EQ(Begin(), 1);
        VersionUpdateInfo r = Record(kVersionPhaseConfiguration, 40);
        app_.update.sink->OnUpdateNotify(&r);
        // 40 with its own bar. Without one it is 20: 40 percent of the configuration half of the
        // run.
        const double overall = ui_->Progress().overall;
        if (withBar) {
            EXPECT_GE(overall, 40.0);
            EXPECT_LT(overall, 41.0);
            EXPECT_TRUE(StateOf(u"C2_Process_DownloadConfig").shown);
            EXPECT_FALSE(StateOf(u"C2_Process_Fix").shown);
        } else {
            EXPECT_GE(overall, 20.0);
            EXPECT_LT(overall, 20.5);
            EXPECT_TRUE(StateOf(u"C2_Process_Fix").shown);
        }
    }
}

// The release hook lets go of everything: the core stopped and its sink cleared, the refresh
// ended, the layout gone from the main window.
TEST_F(UpdateUITest, UninitializeLetsGoOfTheCoreAndTheLayout) {
    ASSERT_EQ(Begin(), 1);
    VersionUpdateInfo r = Record(kVersionPhaseDownload, 10);
    app_.update.sink->OnUpdateNotify(&r);
    ASSERT_TRUE(ui_->RefreshRunning());
    ASSERT_NE(Find(u"C2_Button_Cancel"), nullptr);
    const int stops = app_.update.stops;
    // Uninitialize returns 0 both times; the second call finds everything already let go.
    EXPECT_EQ(ui_->Uninitialize(), 0);
    EXPECT_EQ(app_.update.sink, nullptr);
    EXPECT_EQ(app_.update.stops, stops + 1);
    EXPECT_FALSE(ui_->RefreshRunning());
    EXPECT_EQ(Find(u"C2_Button_Cancel"), nullptr);
    EXPECT_EQ(Find(u"C2_Static_LeftTime"), nullptr);
    EXPECT_EQ(ui_->Uninitialize(), 0) << "a second call finds nothing to do";
}

// The chosen world goes to "config\LoginQ.dat" when the core asks to continue, and 0 when
// the client updates itself or the update finishes.
TEST_F(UpdateUITest, TheWorldIdIsWrittenOnContinueSelfUpdateAndFinish) {
    // Puts the version-protocol library in the client and names it in updateconfig, on top of the
    // fixture's text.
    Place(KDRM_VERPROTOCOL_PATH, "VerProtocol.dll");
    std::ifstream in(Root() + "/client/updateconfig.cfg", std::ios::binary);
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteFile("updateconfig.cfg", config + "[VersionFileInfo]\r\nverprotocal=VerProtocol.dll\r\n");
    app_.gameInfo.world = 31;
    ASSERT_EQ(Begin(), 1);
    // Reads the value of worldid up to the line's end, or "(none)" when the file has no such key.
    const auto world = [this] {
        std::ifstream file(Root() + "/client/config/LoginQ.dat", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t at = text.find("worldid=");
        return at == std::string::npos ? std::string("(none)")
                                       : text.substr(at + 8, text.find_first_of("\r\n", at) - at - 8);
    };
    std::int32_t allow = 1;
    // Continue writes the chosen 31; self update and finish write 0. The alternation shows that
    // each call writes the file.
    app_.update.sink->OnQueryContinue(&allow);
    EXPECT_EQ(world(), "31");
    app_.update.sink->OnSelfUpdate();
    EXPECT_EQ(world(), "0");
    app_.update.sink->OnQueryContinue(&allow);
    EXPECT_EQ(world(), "31");
    app_.update.sink->OnUpdateFinished();
    EXPECT_EQ(world(), "0");
}

TEST_F(UpdateUITest, AnotherBranchsRecordShowsTheLocalVersions) {
    ASSERT_EQ(Begin(), 1);
    VersionUpdateInfo r = Record(kVersionPhaseDownload, 10);
    // A record of branch 101 with another target. The main branch's version texts must not pick up
    // 9.9.9.
    r.branchId = 101;
    std::memcpy(r.targetVersion, u"9.9.9", 12);
    app_.update.sink->OnUpdateNotify(&r);
    EXPECT_NE(U8(StateOf(u"A_Version_HighSta").text), "9.9.9");
    EXPECT_EQ(U8(Text(u"C2_Static_UpdateVersion")).find("9.9.9"), std::string::npos);
}

// Per case: the record's kind and phase, the answer to the question, the expected
// engine-command-13 calls and stops, and whether the last report is (2, 2, 1).
struct CancelCase {
    std::int32_t kind, phase;
    bool ok;
    int command13, stops;
    bool reported;
};

TEST_F(UpdateUITest, CancelByKindPhaseAndAnswer) {
    const CancelCase cases[] = {
        {1, kVersionPhaseDownload, true, 0, 1, true},
        {1, kVersionPhaseDownload, false, 0, 0, false},
        // An advised download ends through the engine, the core keeps running.
        {2, kVersionPhaseDownload, true, 1, 0, true},
        {9, kVersionPhaseDownload, true, 1, 0, true},
        {2, kVersionPhaseDownload, false, 0, 0, false},
        // The install goes on whatever the answer.
        {1, kVersionPhaseInstall, true, 0, 0, false},
        {1, kVersionPhaseInstall, false, 0, 0, false},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " phase " + std::to_string(c.phase) +
                     (c.ok ? " ok" : " cancel"));
        ASSERT_EQ(Begin(), 1);
        VersionUpdateInfo r = Record(c.phase, 30);
        r.kind = c.kind;
        app_.update.sink->OnUpdateNotify(&r);
        // Counters and reports are reset after the record, so only the click's effects are
        // counted.
        app_.update.stops = 0;
        app_.update.command13 = 0;
        app_.reports.values.clear();
        driver_->ClearFailures();
        Answer(c.ok ? u"Button_Ok" : u"Button_Cancel");
        // Yes during the install is followed by a second box, which is answered Ok as well.
        if (c.phase == kVersionPhaseInstall && c.ok) Answer(u"Button_Ok");
        // The button is disabled during the install: the click goes to the window directly.
        IUIControl* cancel = Find(u"C2_Button_Cancel");
        ASSERT_NE(cancel, nullptr);
        // Sent straight to the window, not clicked through the layout, so the disabled button does
        // not block it.
        ui_->OnControlMessage(cancel->GetControlId(), ClickArgs());
        EXPECT_EQ(app_.update.command13, c.command13);
        EXPECT_EQ(app_.update.stops, c.stops);
        // Counts as reported only if the last value is exactly (2, 2, 1).
        const bool reported = !app_.reports.values.empty() &&
                              app_.reports.values.back() == RecordingReports::Value{2, 2, 1};
        EXPECT_EQ(reported, c.reported);
        // A stopped core also ends the refresh and shows the time left as unknown.
        if (c.stops != 0) {
            EXPECT_EQ(U8(Text(u"C2_Static_LeftTime")), "剩余 Unknown");
            EXPECT_FALSE(ui_->RefreshRunning());
        }
    }
}

TEST_F(UpdateUITest, CanCloseAsksOnlyDuringARunAndTheFinishClosesTheQuestion) {
    // Phase 0 before any run: CanClose agrees without opening a box.
    EXPECT_EQ(ui_->CanClose(), 1) << "phase 0: no question";
    EXPECT_TRUE(driver_->ModalRecords().empty());
    ASSERT_EQ(Begin(), 1);
    const VersionUpdateInfo r = Record(kVersionPhaseDownload, 20);
    app_.update.sink->OnUpdateNotify(&r);
    Answer(u"Button_Cancel");
    // Cancel keeps the window; the next question, answered Ok, lets it close.
    EXPECT_EQ(ui_->CanClose(), 0);
    Answer(u"Button_Ok");
    EXPECT_EQ(ui_->CanClose(), 1);
    // The core finishes while the question is open: the box goes, the step ends.
    driver_->SetModalHook([this](IUIWindow*, IUIControl*) {
        driver_->SetModalHook(nullptr);
        app_.update.sink->OnUpdateFinished();
    });
    EXPECT_EQ(ui_->CanClose(), 0) << "cancelled, not agreed";
    // The finish moves the flow with input 1, even though the question was cancelled.
    EXPECT_EQ(app_.flow.inputs, std::vector<std::int32_t>{1});
}

TEST_F(UpdateUITest, CloseButtonQuitsOnlyWhileConnecting) {
    // Clicked before any start, the close button neither quits nor stops the core.
    const std::int32_t close = Find(u"A_Close_Btn")->GetControlId();
    ui_->OnControlMessage(close, ClickArgs());
    EXPECT_TRUE(app_.quits.empty());
    EXPECT_EQ(app_.update.stops, 0);
    ASSERT_EQ(Begin(), 1);
    // While connecting, the same click stops the core and quits with kUpdateUIQuitWhileConnecting.
    ui_->OnControlMessage(close, ClickArgs());
    EXPECT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitWhileConnecting});
    EXPECT_EQ(app_.update.stops, 1);
}

TEST_F(UpdateUITest, FailureViewsAndTheWayBackToLogin) {
    ASSERT_EQ(Begin(), 1);
    // The way back to login sends 2 to the flow and opens no box.
    app_.update.sink->OnUpdateFail(ERR_BACK_TO_LOGIN);
    EXPECT_EQ(app_.flow.inputs, std::vector<std::int32_t>{2});
    EXPECT_TRUE(driver_->ModalRecords().empty()) << "no box for the way back";

    // A branch failure: the first failing entry explains itself, then the tip of the code.
    ASSERT_EQ(Begin(), 1);
    // Two entries, the second failing with 104 under the name "a" (4 bytes: the letter and its
    // terminator). Entry 0 stays zeroed and is passed over.
    app_.update.info.count = 2;
    app_.update.info.entries[1].errorCode = 104;
    std::memcpy(app_.update.info.entries[1].branchName, u"a", 4);
    Answer(u"Button_Ok");
    app_.update.sink->OnUpdateFail(0x2C0001C8);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    // The prompt for code 104 is section [738197961], filled with the entry's name and its code.
    EXPECT_NE(U8(driver_->ModalRecords()[0].text).find("Branch a failed: 104"), std::string::npos);
    EXPECT_TRUE(Visible(u"C2_Static_UpdateFail"));
    // 0x2C0001C8 is 738197960 in decimal, which has a section of its own in updateconfig.cfg.
    EXPECT_EQ(U8(Text(u"C2_Static_UpdateFail")), "Some branch failed (738197960)");
    EXPECT_TRUE(Visible(u"C2_Button_Retry"));
    EXPECT_FALSE(ui_->RefreshRunning());

    // A count past the record's entries reads no further than the record.
    app_.update.info.count = 1000;
    // With no failing entry left, no box opens; the count check is in the message below.
    app_.update.info.entries[1].errorCode = 0;
    app_.update.sink->OnUpdateFail(0x2C0001C8);
    EXPECT_EQ(driver_->ModalRecords().size(), 1u) << "no failing entry: no box";

    // Other codes take the default tip.
    app_.update.sink->OnUpdateFail(264);
    // 264 has no section, so the default tip carries it.
    EXPECT_EQ(U8(Text(u"C2_Static_UpdateFail")), "Failed with 264");
}

TEST_F(UpdateUITest, ARefusedStartExplainsItselfAndShowsTheFailView) {
    // 0x2C00015C is 738197852 in decimal. Its prompt fills ${APPID} with branch 101 and
    // ${BRANCHNAME} with the configured name "side".
    app_.update.startResult = 0;
    app_.update.refusal.branchId = 101;
    app_.update.refusal.errorCode = 0x2C00015C;
    Answer(u"Button_Ok");
    EXPECT_EQ(Begin(), 0);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_NE(U8(driver_->ModalRecords()[0].text).find("No space for 101 side"), std::string::npos);
    // Find returns null: the connecting view was never put up.
    EXPECT_EQ(Find(u"Con_Connetting"), nullptr) << "never connecting";
    EXPECT_TRUE(Visible(u"C2_Static_UpdateFail"));
    EXPECT_FALSE(ui_->RefreshRunning());
}

// The engine's picture of the main window, as the player sees it (ARGB rows).
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    // Whether `r` (the window's terms) differs between the two pictures.
    bool Differs(const Picture& other, const plat::RECT& r) const {
        // Both loops are clamped to this picture's size, so a rectangle partly outside it reads
        // only pixels inside. The other picture is taken of the same window.
        for (int y = std::max(0, r.top); y < std::min(height, r.bottom); ++y) {
            for (int x = std::max(0, r.left); x < std::min(width, r.right); ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                if (pixels[at] != other.pixels[at]) return true;
            }
        }
        return false;
    }
};

// Saves the window's picture at `path` and reads it back.
void TakePicture(ILayoutDriver* driver, IUIWindow* window, const std::string& path,
                 Picture* out) {
    // Assertions here return from this function only. Callers wrap it in ASSERT_NO_FATAL_FAILURE
    // so that a failure ends the test.
    ASSERT_TRUE(driver->SavePicture(window, path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    out->width = cairo_image_surface_get_width(png);
    out->height = cairo_image_surface_get_height(png);
    // The row stride may be larger than width × 4, so rows are copied one by one.
    const int stride = cairo_image_surface_get_stride(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    out->pixels.resize(static_cast<std::size_t>(out->width) * out->height);
    for (int y = 0; y < out->height; ++y) {
        std::memcpy(&out->pixels[static_cast<std::size_t>(y) * out->width],
                    data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(out->width) * 4);
    }
    cairo_surface_destroy(png);
}

// The fail view's 重试 has the focus as it shows, also after a retry that failed again: Enter
// retries at once. Tab goes round the window's stops, each drawing its mark as the focus
// reaches it.
TEST_F(UpdateUITest, RetryTakesTheFocusInTheFailViewAndEveryStopDrawsItsMark) {
    IUIControl* retry = Find(u"C2_Button_Retry");
    ASSERT_NE(retry, nullptr);
    // A run ended by code 264, which has no tip of its own.
    const auto failedRun = [&] {
        ASSERT_EQ(Begin(), 1);
        app_.update.sink->OnUpdateFail(264);
    };
    struct Case {
        const char* what;
        std::function<void()> reach;
    };
    const Case cases[] = {
        {"a failed update", failedRun},
        {"a retry that failed again",
         [&] {
             failedRun();
             ASSERT_TRUE(driver_->Click(retry));
             app_.update.sink->OnUpdateFail(264);
         }},
        {"a refused start",
         [&] {
             // A refused start, with the same code and branch as in
             // ARefusedStartExplainsItselfAndShowsTheFailView.
             app_.update.startResult = 0;
             app_.update.refusal.branchId = 101;
             app_.update.refusal.errorCode = 0x2C00015C;
             Answer(u"Button_Ok");
             EXPECT_EQ(Begin(), 0);
             // Restored so the later Enter retry, and later cases, are accepted.
             app_.update.startResult = 1;
         }},
    };
    const std::string path = Root() + "/focus.png";
    const auto picture = [&](Picture* out) { TakePicture(driver_, Window(), path, out); };
    // The root's screen rectangle gives the origin for turning control rectangles into picture
    // coordinates.
    const plat::RECT root = driver_->State(Window()->GetRootControlPtr()).screen_rect;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Focus is cleared before each case, so the view has to give focus itself.
        Window()->SetFocusControl(0);
        ASSERT_NO_FATAL_FAILURE(c.reach());
        ASSERT_TRUE(Visible(u"C2_Button_Retry"));
        EXPECT_EQ(Window()->GetFocusControlId(), retry->GetControlId()) << "重试 has no focus";
        // Round the stops from the focus: each draws its mark when the focus comes to it.
        Picture before;
        ASSERT_NO_FATAL_FAILURE(picture(&before));
        std::vector<std::string> stops;
        // At most 20 Tab presses (key 9). The loop ends when focus comes back to 重试.
        for (int i = 0; i < 20; ++i) {
            IUIControl* at = Window()->GetControl(Window()->GetFocusControlId());
            // If the focus id names no control, the key goes to the root.
            ASSERT_TRUE(driver_->PressKey(at != nullptr ? at : Window()->GetRootControlPtr(), 9));
            const ControlState stop =
                driver_->State(Window()->GetControl(Window()->GetFocusControlId()));
            Picture now;
            ASSERT_NO_FATAL_FAILURE(picture(&now));
            // The stop's screen rectangle, shifted by the root's origin into picture coordinates.
            const plat::RECT r{stop.screen_rect.left - root.left, stop.screen_rect.top - root.top,
                               stop.screen_rect.right - root.left,
                               stop.screen_rect.bottom - root.top};
            EXPECT_TRUE(now.Differs(before, r)) << U8(stop.name) << " draws no focus mark";
            stops.push_back(U8(stop.name));
            // Each picture becomes the base for the next, so every stop is compared with the
            // picture taken just before its focus arrived.
            before = now;
            if (stop.id == retry->GetControlId()) break;
        }
        EXPECT_EQ(stops.back(), "C2_Button_Retry") << "Tab never came back to 重试";
        // Enter at the focus, 重试, runs the update again.
        const std::size_t starts = app_.update.starts.size();
        // Key 13, Enter, at the focused control.
        ASSERT_TRUE(driver_->PressKey(Window()->GetControl(Window()->GetFocusControlId()), 13));
        EXPECT_EQ(app_.update.starts.size(), starts + 1) << "Enter did not retry";
    }
}

// Each view that shows where nothing has the focus gives it to its first control that takes
// keys, which draws its mark: the progress view, the success view the first time it shows
// (after the progress), the view after a declined repair question, the view after the engine
// stopped.
TEST_F(UpdateUITest, EveryViewShowsWithItsFocusAndItsMark) {
    // Both [liveupdate] settings are on, so the success view waits for the buttons instead of
    // ending the step.
    WriteFile("config/commonconfig.cfg",
              "[client]\r\nmainbranch=100\r\n[branch100]\r\npath=game\r\nname=main\r\n"
              "[liveupdate]\r\nupdateui=1\r\ncommonupdateui=1\r\n");
    struct Case {
        const char* what;
        std::function<void()> reach;
        const char16_t* focus;
    };
    const Case cases[] = {
        {"the progress view", [&] { app_.update.sink->OnNeedUpdate(); }, u"C2_Button_Cancel"},
        {"the success view after the progress",
         [&] {
             app_.update.sink->OnNeedUpdate();
             app_.update.sink->OnShowUpdateSuccess();
             app_.update.sink->OnUpdateFinished();
         },
         u"C2_Button_StartGame"},
        {"the view after a declined repair question",
         [&] {
             Answer(u"Button_Cancel");
             EXPECT_EQ(app_.update.sink->OnNeedRepairClient(u"-t", 0), 0);
         },
         u"C2_Button_Cancel"},
        {"the view after the engine stopped",
         [&] {
             app_.update.sink->OnEngineStarted();
             app_.update.sink->OnEngineStopped();
         },
         u"C2_Button_Cancel"},
    };
    const std::string path = Root() + "/view.png";
    const auto picture = [&](Picture* out) { TakePicture(driver_, Window(), path, out); };
    const plat::RECT root = driver_->State(Window()->GetRootControlPtr()).screen_rect;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh window for each case, so each view is the first of its run.
        if (ui_ != nullptr) ui_->Release(0);
        ui_ = new CUpdateUI;
        ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
        Window()->SetFocusControl(0);
        ASSERT_EQ(Begin(), 1);
        ASSERT_NO_FATAL_FAILURE(c.reach());
        ASSERT_TRUE(Visible(c.focus));
        EXPECT_EQ(Window()->GetFocusControlId(), Find(c.focus)->GetControlId())
            << "nothing has the focus";
        // Its mark: the control is drawn otherwise once the focus leaves it.
        Picture with, without;
        ASSERT_NO_FATAL_FAILURE(picture(&with));
        // Focus moves to the root, so the second picture shows the control without its mark.
        Window()->SetFocusControl(Window()->GetRootControlPtr()->GetControlId());
        ASSERT_NO_FATAL_FAILURE(picture(&without));
        const plat::RECT at = StateOf(c.focus).screen_rect;
        EXPECT_TRUE(with.Differs(without, plat::RECT{at.left - root.left, at.top - root.top,
                                                     at.right - root.left, at.bottom - root.top}))
            << "no focus mark";
    }
}

TEST_F(UpdateUITest, SuccessEndsTheStepOrWaitsForTheButtons) {
    ASSERT_EQ(Begin(), 1);
    // SetUp's config has no [liveupdate], so the finish ends the step at once with input 1.
    app_.update.sink->OnUpdateFinished();
    EXPECT_EQ(app_.flow.inputs, std::vector<std::int32_t>{1});
    EXPECT_FALSE(ui_->RefreshRunning());
    ASSERT_GE(app_.reports.strings.size(), 2u);
    // With no targets, results or version list, the two statistics texts are just their labels.
    EXPECT_EQ(app_.reports.strings[0].text, u"更新目标:更新结果:");
    EXPECT_EQ(app_.reports.strings[1].text, u"更新序列:");
    EXPECT_EQ((app_.reports.values.front()), (RecordingReports::Value{2, 3, 1}));

    // In the first step the client's own update may restart it.
    app_.flow.inputs.clear();
    // The client check now answers 0. The finish then sends nothing to the flow, and a WM_QUIT is
    // posted instead.
    app_.update.checkResult = 0;
    ASSERT_EQ(Begin(), 1);
    app_.update.sink->OnUpdateFinished();
    EXPECT_TRUE(app_.flow.inputs.empty());
    plat::MSG m;
    // Drains this thread's queue and notes any quit, so the posted quit does not reach a later
    // test.
    bool quit = false;
    while (plat::PeekMessage(&m, 0, 0, 0, plat::PM_REMOVE)) quit |= m.message == plat::WM_QUIT;
    EXPECT_TRUE(quit);
}

// The panel as the player reads it through a run: no "下载进度 :" label with nothing after it
// (its value, ${DOWNLOADPROCESS}, is never filled), one proxy button (the bottom bar's, as the
// sample client's showproxybutton=0 says) in every view, and no connecting window left over
// the view that says the game is current.
TEST_F(UpdateUITest, EachViewShowsOnlyTextsItCanFillAndOneProxyButton) {
    WriteFile("config/commonconfig.cfg",
              "[client]\r\nmainbranch=100\r\n[branch100]\r\npath=game\r\nname=main\r\n"
              "[liveupdate]\r\nupdateui=1\r\nshowproxybutton=0\r\n");
    ui_->Release(0);
    ui_ = new CUpdateUI;
    ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
    frame_->ShowMainWindow(1);
    // Counts visible controls by text over the whole tree, depth-first through each child list and
    // its siblings.
    auto shownTexts = [this] {
        std::map<std::u16string, int> shown;
        std::function<void(IUIControl*)> walk = [&](IUIControl* c) {
            for (; c != nullptr; c = c->GetNextSibling()) {
                const ControlState state = driver_->State(c);
                if (state.visible) ++shown[state.text];
                walk(c->GetFirstChild());
            }
        };
        walk(Window()->GetRootControlPtr());
        return shown;
    };
    auto check = [&](const char* view) {
        SCOPED_TRACE(view);
        std::map<std::u16string, int> shown = shownTexts();
        // Exactly one visible "代理设置": a single proxy button in this view.
        EXPECT_EQ(shown[u"代理设置"], 1);
        EXPECT_FALSE(Visible(u"C2_Static_Process")) << "a label without its value shows";
    };
    const VersionUpdateInfo download = Record(kVersionPhaseDownload, 40);
    const VersionUpdateInfo install = Record(kVersionPhaseInstall, 50);

    // The second step; Start then shows the connecting view.
    app_.flow.state = 4;
    ASSERT_EQ(ui_->Start(), 1);
    check("connecting");
    app_.update.sink->OnUpdateNotify(&download);
    check("download");
    app_.update.sink->OnUpdateNotify(&install);
    check("install");
    app_.update.sink->OnUpdateFail(264);
    check("fail");

    // The second step finds the game current: the answer ends the connecting view.
    ASSERT_EQ(ui_->Start(), 1);
    // In the second step the start puts up the connecting view again.
    ASSERT_TRUE(Visible(u"Con_Connetting"));
    app_.update.sink->OnUpdateSuccess();
    EXPECT_TRUE(Visible(u"C2_Static_StartGame"));
    EXPECT_FALSE(Visible(u"Con_Connetting")) << "connecting over the up-to-date view";
    check("up to date");
    app_.update.sink->OnUpdateFinished();
    EXPECT_FALSE(Visible(u"Con_Connetting"));
    check("finished");

    // Without the setting the panel's own proxy button shows with a result, as before.
    WriteFile("config/commonconfig.cfg",
              "[client]\r\nmainbranch=100\r\n[branch100]\r\npath=game\r\nname=main\r\n");
    // A window built on the config without [liveupdate].
    ui_->Release(0);
    ui_ = new CUpdateUI;
    ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
    ASSERT_EQ(ui_->Start(), 1);
    app_.update.sink->OnUpdateFail(264);
    EXPECT_TRUE(Visible(u"C2_Button_Proxy"));
}

// [liveupdate] updateui keeps the second step's window (mode 0) open after a success,
// commonupdateui the first step's (mode 1); otherwise the step ends at once.
TEST_F(UpdateUITest, WhichStepWaitsAfterASuccess) {
    struct Case {
        std::int32_t state;  // 4: mode 0, 1: mode 1
        int updateui;
        int commonupdateui;
        bool waits;
    };
    // Only mode 0 with updateui and mode 1 with commonupdateui wait; every other case ends the
    // step.
    const Case cases[] = {
        {4, 1, 0, true}, {4, 0, 1, false}, {1, 1, 0, false}, {1, 0, 1, true}, {1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.updateui) + " " +
                     std::to_string(c.commonupdateui));
        WriteFile("config/commonconfig.cfg",
                  "[client]\r\nmainbranch=100\r\n[branch100]\r\npath=game\r\nname=main\r\n"
                  "[liveupdate]\r\nupdateui=" + std::to_string(c.updateui) +
                      "\r\ncommonupdateui=" + std::to_string(c.commonupdateui) + "\r\n");
        if (ui_ != nullptr) ui_->Release(0);
        ui_ = new CUpdateUI;
        ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
        app_.flow.state = c.state;
        app_.flow.inputs.clear();
        ui_->Start();
        app_.update.sink->OnUpdateFinished();
        // A waiting step has sent nothing to the flow yet.
        EXPECT_EQ(app_.flow.inputs.empty(), c.waits);
        EXPECT_EQ(StateOf(u"C2_Button_StartGame").shown, c.waits);
        EXPECT_EQ(StateOf(u"C2_Button_Return").shown, c.waits);
    }
}

// The engine's start hides the buttons unless a listener vetoes it; its stop shows them and
// ends the connecting view.
TEST_F(UpdateUITest, EngineStartedAndStoppedWithTheViewVeto) {
    class Veto final : public CUpdateUIListener {
    public:
        void BeforeEngineStartedView(std::int32_t* allow, IUIWindow*) override {
            if (veto) *allow = 0;
        }
        void AfterEngineStartedView(IUIWindow*) override { ++after; }
        bool veto = false;
        int after = 0;
    };
    ASSERT_EQ(Begin(), 1);
    Veto listener;
    EventSourceOf(ui_)->Advise(&listener, 0);
    for (const bool veto : {true, false}) {
        SCOPED_TRACE(veto);
        listener.veto = veto;
        // Stopped first, so each round starts from the shown view. The start then hides the
        // container unless vetoed, and the after-hook runs either way.
        app_.update.sink->OnEngineStopped();
        EXPECT_TRUE(StateOf(u"C2_Container").shown);
        EXPECT_FALSE(StateOf(u"Con_Connetting").shown);
        const int after = listener.after;
        app_.update.sink->OnEngineStarted();
        EXPECT_EQ(StateOf(u"C2_Container").shown, veto);
        EXPECT_EQ(listener.after, after + 1);
    }
    EventSourceOf(ui_)->Unadvise(&listener);
}

TEST_F(UpdateUITest, ReturnGoesBackWithoutStoppingTheCore) {
    ASSERT_EQ(Begin(), 1);
    app_.update.stops = 0;
    // The Return click sends input 2 to the flow.
    ui_->OnControlMessage(Find(u"C2_Button_Return")->GetControlId(), ClickArgs());
    EXPECT_EQ(app_.flow.inputs, std::vector<std::int32_t>{2});
    EXPECT_EQ(app_.update.stops, 0);
}

TEST_F(UpdateUITest, TheUpdateQuestionIsAskedOnlyInTheSecondStepWithTheEngineFlag) {
    ASSERT_EQ(Begin(), 1);
    // In the first step the flag asks nothing.
    ui_->SetEngineFlag(1);
    app_.update.sink->OnNeedUpdate();
    EXPECT_TRUE(driver_->ModalRecords().empty());
    // After StartUpdate(0), the flag alone decides: 0 asks nothing, 1 asks.
    ASSERT_EQ(ui_->StartUpdate(0), 1);
    ui_->SetEngineFlag(0);
    app_.update.sink->OnNeedUpdate();
    EXPECT_TRUE(driver_->ModalRecords().empty());
    ui_->SetEngineFlag(1);
    Answer(u"Button_Ok");
    app_.update.sink->OnNeedUpdate();
    EXPECT_EQ(driver_->ModalRecords().size(), 1u);
    // Ok lets the update go on without touching the flow.
    EXPECT_TRUE(app_.flow.inputs.empty());
    Answer(u"Button_Cancel");
    app_.update.stops = 0;
    // Cancel goes back with input 2, stops the core, and clears the flag.
    app_.update.sink->OnNeedUpdate();
    EXPECT_EQ(app_.flow.inputs, std::vector<std::int32_t>{2});
    EXPECT_EQ(app_.update.stops, 1);
    EXPECT_EQ(ui_->EngineFlag(), 0);
}

TEST_F(UpdateUITest, TheRepairQuestion) {
    // Per case: the core's arguments, the answer, whether a tool is in place, the expected return,
    // and the report value under id 2.
    struct Case {
        const char16_t* arguments;
        bool yes, tool;
        std::int32_t result, report;
        bool quits;
    } cases[] = {
        {u"-t", false, false, 0, 44, false},
        {u"-t -u http://h/list.txt 0123456789abcdef0123456789abcdef", false, false, 0, 43, false},
        // No tool: the launcher stays, the report says the player agreed.
        {u"-t", true, false, 0, 42, false},
        {u"-t -u http://h/list.txt 0123456789abcdef0123456789abcdef", true, true, 1, 41, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.arguments) + (c.yes ? " yes" : " no"));
        const std::string tool = Root() + "/client/repair.exe";
        // The tool is placed only in the last case. The cases run in order, so the earlier ones
        // find no repair.exe.
        if (c.tool) {
            ASSERT_TRUE(kdrm_test::PlaceToolCopy(KDRM_TESTTOOL_PATH, tool, "--exit 0\n"));
        }
        app_.quits.clear();
        app_.reports.values.clear();
        Answer(c.yes ? u"Button_Ok" : u"Button_Cancel");
        // 1 only when the tool was started; an agreement without a tool still returns 0.
        EXPECT_EQ(app_.update.sink->OnNeedRepairClient(c.arguments, 0), c.result);
        ASSERT_FALSE(driver_->ModalRecords().empty());
        EXPECT_NE(U8(driver_->ModalRecords().back().text).find("Broken files.Repair now?"),
                  std::string::npos);
        ASSERT_EQ(app_.reports.values.size(), 1u);
        EXPECT_EQ(app_.reports.values[0], (RecordingReports::Value{2, c.report, 0}));
        EXPECT_EQ(app_.quits.empty(), !c.quits);
        if (c.tool) {
            // The tool records its command line, which must be the core's arguments unchanged.
            EXPECT_EQ(kdrm_test::RecordedItem(tool, "cmdline").value_or(""), U8(c.arguments));
        }
    }
}

TEST_F(UpdateUITest, TheRepairQuestionOfACodeUsesThatCodesPrompt) {
    // The core's code after a failed update names its own prompt; the suffix follows it.
    Answer(u"Button_Cancel");
    // 0x2C0001A6 is 738197926 in decimal, whose prompt comes before the [115] suffix in the box.
    EXPECT_EQ(app_.update.sink->OnNeedRepairClient(u"-t", 0x2C0001A6), 0);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_NE(U8(driver_->ModalRecords()[0].text).find("The manifest is broken.Repair now?"),
              std::string::npos)
        << U8(driver_->ModalRecords()[0].text);
    EXPECT_EQ(app_.reports.values, (std::vector<RecordingReports::Value>{{2, 44, 0}}));
    EXPECT_TRUE(app_.quits.empty());

    // "-t" alone agreed with a tool in place: started, reported as agreed without a list.
    const std::string tool = Root() + "/client/repair.exe";
    ASSERT_TRUE(kdrm_test::PlaceToolCopy(KDRM_TESTTOOL_PATH, tool, "--exit 0\n"));
    app_.reports.values.clear();
    Answer(u"Button_Ok");
    // "-t" alone, agreed, with a tool: the tool is started, reported as 42, and the launcher quits
    // for the repair.
    EXPECT_EQ(app_.update.sink->OnNeedRepairClient(u"-t", 0), 1);
    EXPECT_EQ(app_.reports.values, (std::vector<RecordingReports::Value>{{2, 42, 0}}));
    EXPECT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitRepair});
    EXPECT_EQ(kdrm_test::RecordedItem(tool, "cmdline").value_or(""), "-t");
}

// The Repair button: No does nothing; Yes stops the core, starts the repair tool with the
// button's arguments and ends the launcher, reporting (2, 60) for a started tool and
// (2, 61 + the error) for one that could not start.
TEST_F(UpdateUITest, TheRepairButton) {
    ASSERT_EQ(Begin(), 1);
    IUIControl* repair = Find(u"C2_Button_Repair");
    ASSERT_NE(repair, nullptr);
    const std::string tool = Root() + "/client/repair.exe";
    struct Case {
        const char* name;
        bool yes;
        bool tool;
        std::vector<RecordingReports::Value> reports;
        std::vector<std::int32_t> quits;
        int stops;
    };
    // The second case runs with no tool in place: the tool is only copied in the third case, which
    // runs after it.
    const Case cases[] = {
        {"no", false, false, {}, {}, 0},
        {"yes without a tool", true, false, {{2, 61 + 2, 1}}, {kUpdateUIQuitClosed}, 1},
        {"yes with the tool", true, true, {{2, 60, 1}}, {kUpdateUIQuitClosed}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tool) ASSERT_TRUE(kdrm_test::PlaceToolCopy(KDRM_TESTTOOL_PATH, tool, "--exit 0\n"));
        app_.reports.values.clear();
        app_.quits.clear();
        const int stops = app_.update.stops;
        Answer(c.yes ? u"Button_Ok" : u"Button_Cancel");
        // Each click opens the repair question, answered with the queued button.
        ui_->OnControlMessage(repair->GetControlId(), ClickArgs());
        ASSERT_FALSE(driver_->ModalRecords().empty());
        EXPECT_NE(U8(driver_->ModalRecords().back().text).find("Repair the client?"),
                  std::string::npos);
        // Only id 2 reports are compared, since other reports may come with the stop.
        std::vector<RecordingReports::Value> twos;
        for (const auto& v : app_.reports.values) {
            if (v.id == 2) twos.push_back(v);
        }
        EXPECT_EQ(twos, c.reports);
        EXPECT_EQ(app_.quits, c.quits);
        EXPECT_EQ(app_.update.stops - stops, c.stops);
        if (c.tool) EXPECT_TRUE(kdrm_test::RecordedItem(tool, "cmdline").has_value());
    }
}

// The Start game button stops the core and moves the flow on; in the first step the client
// check comes first, and a client that restarts itself ends the step there.
TEST_F(UpdateUITest, TheStartGameButton) {
    // Check results 1, then 0, each on a freshly built window.
    for (const std::int32_t check : {1, 0}) {
        SCOPED_TRACE(check);
        if (ui_ != nullptr) ui_->Release(0);
        ui_ = new CUpdateUI;
        ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
        ASSERT_EQ(Begin(), 1);
        app_.update.checkResult = check;
        app_.flow.inputs.clear();
        const int stops = app_.update.stops;
        IUIControl* start = Find(u"C2_Button_StartGame");
        ASSERT_NE(start, nullptr);
        ui_->OnControlMessage(start->GetControlId(), ClickArgs());
        EXPECT_EQ(app_.update.stops - stops, 1);
        // With check 0 the flow gets nothing; the step ends with the posted quit instead.
        EXPECT_EQ(app_.flow.inputs, check != 0 ? std::vector<std::int32_t>{1}
                                               : std::vector<std::int32_t>{});
    }
    // The quit the restart posted belongs to the loop: take it off again.
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
    }
}

TEST_F(UpdateUITest, RepairProgressShowsItsDialog) {
    // Stage 0 with 42 shows the dialog with "42 %"; stage 1 hides it.
    app_.update.sink->OnRepairProgress(0, 42);
    EXPECT_TRUE(StateOf(u"Con_RepairLoading").shown);
    EXPECT_NE(Text(u"Static_1").find(u"42 %"), std::u16string::npos);
    app_.update.sink->OnRepairProgress(1, 0);
    EXPECT_FALSE(StateOf(u"Con_RepairLoading").shown);
}

}  // namespace
}  // namespace update_ui_test

namespace update_ui_test {
namespace {

TEST_F(UpdateUITest, TaskStrategyAdviseAsksComponent1010) {
    std::int32_t out = 77;
    // Vabel.ini has no [1010] entry yet, so nothing is asked and out keeps 77.
    ui_->TaskStrategyAdvise(5, &out);
    EXPECT_EQ(out, 77) << "no component: the value stays";

    std::u16string engine;
    // The engine's path in Windows form, for both the ini entry and LoadLibrary.
    ASSERT_TRUE(plat::HostPathToWindows(KDRM_DLENGINE_PATH, &engine));
    std::ifstream in(Root() + "/client/Vabel.ini", std::ios::binary);
    std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteFile("Vabel.ini", ini + "[1010]\r\nDLL=" + std::string(engine.begin(), engine.end()) +
                               "\r\n");
    // Loading the same library gives this test its control export, which records requests and sets
    // answers.
    plat::HMODULE module = plat::LoadLibrary(engine.c_str());
    ASSERT_NE(module, nullptr);
    auto control = reinterpret_cast<PFN_TaskStrategyControl>(
        plat::GetProcAddress(module, kTaskStrategyControlExport))();
    // Both are cleared first, so the records and the answer from earlier loads do not count.
    control->ClearRequests();
    control->ClearAnswer();

    ui_->TaskStrategyAdvise(5, &out);
    EXPECT_EQ(out, 5) << "the advised value by default";
    control->SetAnswer(0);
    ui_->TaskStrategyAdvise(6, &out);
    EXPECT_EQ(out, 0);
    // A null out asks nothing, so the count stays at 2: the requests with 5 and 6.
    ui_->TaskStrategyAdvise(7, nullptr);
    ASSERT_EQ(control->GetRequestCount(), 2) << "no out: nothing asked";
    TaskStrategyRequestRecord record{};
    // Index 1 is the second request, the one that carried 6.
    ASSERT_EQ(control->GetRequest(1, &record), 1);
    EXPECT_EQ(record.value, 6);
    EXPECT_EQ(std::u16string(record.name), u"TaskStrategyAdvise");
    // Cleared again, so no answer or record carries over to another test that loads the library.
    control->ClearAnswer();
    control->ClearRequests();
    plat::FreeLibrary(module);
}

}  // namespace
}  // namespace update_ui_test

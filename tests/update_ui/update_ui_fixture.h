// The update window on the main frame of the shipped layout (main_frame_fixture.h), with a
// recording update core, flow and game-information module behind a fake application. Message
// boxes are the library's, answered through the layout driver.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/game_info.h"
#include "fake_application.h"
#include "framework/report_sink.h"
#include "main_frame_fixture.h"
#include "update/update_ui.h"

namespace update_ui_test {

// Recording update core. Each StartUpdate is kept in `starts`, Stop and the two engine commands
// are counted, and the sink the window registers is kept in `sink`, so a test can play the core's
// callbacks straight into the window. With the defaults every start and every client check
// succeeds.
class FakeUpdate final : public kdrm_test::FakeModule<IUpdate, CID_UPDATE, kModuleTypeUpdate> {
public:
    void SetEventSink(IUpdateEventSink* s) override { sink = s; }
    std::int32_t StartUpdate(std::int32_t v1, std::int32_t v2, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t, UpdateStartResult* out) override {
        // Recorded before the result is chosen, so a refused start still shows in `starts`. Begin
        // relies on this to tell a listener's veto (no call at all) from a refusal (a call
        // answered 0).
        starts.push_back({v1, v2});
        // Only a refusal fills the out record, with `refusal`, which the window reads to name the
        // branch and code in its box. An accepted start leaves the caller's record as it was.
        if (startResult == 0 && out != nullptr) *out = refusal;
        return startResult;
    }
    std::int32_t CheckAndUpdateClient(const char16_t*) override { return checkResult; }
    void MergeServerList(const UpdateServerGroupList*) override {}
    std::int32_t GetUpdateResult() override { return 0; }
    std::int32_t GetLastErrorCode() override { return 0; }
    void EngineCommand11() override { ++command11; }
    std::int32_t GetPreDownloadManifest(std::u16string*) override { return 0; }
    // "1.1", or with fillVersionList the whole buffer of 'v' without a terminator.
    void EngineCommand12(char16_t* buffer, std::int32_t count) override {
        if (buffer == nullptr) return;
        if (fillVersionList) {
            // Every unit of the buffer is written, so the reader finds no terminator and must stop
            // at the field's size. AVersionListFillingItsFieldIsReadToItsEnd expects 260 of them.
            for (std::int32_t i = 0; i < count; ++i) buffer[i] = u'v';
        } else if (count > 4) {
            // Eight bytes are four UTF-16 units: the three characters and the terminator. The
            // count > 4 test keeps the copy inside the caller's buffer.
            std::memcpy(buffer, u"1.1", 8);
        }
    }
    // Hands out `info`, which a test fills with failing entries to drive the branch explanation on
    // OnUpdateFail. A null out gets 0 and no copy.
    std::int32_t GetUpdateInfo(UpdateInfo* out) override {
        if (out == nullptr) return 0;
        *out = info;
        return 1;
    }
    std::int32_t EngineCommand13() override {
        // The cancel cases expect one call here when an advised download is ended through the
        // engine instead of by Stop.
        ++command13;
        return 1;
    }
    void SetSelfUpdateByHost(std::int32_t) override {}
    void GetPreStartedGame(std::int32_t*, plat::HANDLE*, plat::HANDLE*) override {}
    void SetGamePid(std::int32_t) override {}
    std::int32_t GetGamePid() override { return 0; }
    void OnDownloadRepairEXESuccess() override {}
    void OnRepairEXEFail(std::int32_t) override {}
    void OnRepairEXEProgress(std::uint32_t) override {}
    void Stop() override { ++stops; }

    IUpdateEventSink* sink = nullptr;
    std::vector<std::pair<std::int32_t, std::int32_t>> starts;  // user number, world id
    std::int32_t startResult = 1;
    std::int32_t checkResult = 1;
    UpdateStartResult refusal{};
    UpdateInfo info{};
    int stops = 0;
    int command13 = 0;
    int command11 = 0;
    bool fillVersionList = false;
};

// `state` is what the window reads as its step; tests use 1 for the first step and 4 for the
// second. Transform records each input the window sends and always accepts. Tests read 1 after a
// finished step and 2 after a way back.
class FakeFlow final : public kdrm_test::FakeModule<IFlow, CID_UI_FLOW, kModuleTypeFlow> {
public:
    std::int32_t Transform(std::int32_t input) override {
        inputs.push_back(input);
        return 1;
    }
    std::int32_t GetState() override { return state; }
    std::int32_t state = 1;
    std::vector<std::int32_t> inputs;
};

// Of the game-information calls, only GetServerList carries a value. Every other member is an
// empty stub.
class FakeGameInfo final
    : public kdrm_test::FakeModule<IGameInfoModule, CID_GAME_INFO_MODULE, kModuleTypeGameInfo> {
public:
    void Reserved16() override {}
    void Reserved17() override {}
    void Reserved18() override {}
    void Reserved19() override {}
    // Returns `world` without writing the block. The default -1, like 0, counts as no world, and
    // the window then takes the last update's world from LoginQ.dat.
    std::int32_t GetServerList(ServerBlock* out) override { return out != nullptr ? world : 0; }
    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}
    std::int32_t GetProductLine(std::int32_t) override { return 0; }
    void Reserved25() override {}
    void Reserved26() override {}
    void Reserved27() override {}
    void Reserved28() override {}
    std::int32_t GetIsp() override { return 0; }
    std::int32_t SelectServer(std::int32_t) override { return 0; }
    std::int32_t world = -1;
};

// Every report in order; hands out the result records the test gives, as the launcher's sink
// does with --results.
class RecordingReports final : public CReportSinkBase {
public:
    // Always accepts and keeps the triple in arrival order, so tests can check presence with Has
    // and order through `values`.
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override {
        values.push_back({id, value, channel});
        return 1;
    }
    std::int32_t ReportString(std::int32_t id, const char16_t* text, std::int32_t channel) override {
        // A null text is stored as empty, so LastText and the tests never compare against a null.
        strings.push_back({id, channel, text != nullptr ? text : u""});
        return 1;
    }
    std::int32_t RestartResults() override {
        nextResult = 0;
        return 1;
    }
    std::int32_t GetFirstResult(ReportResultRecord* out) override {
        // Rewinds before reading, so each pass the window makes over the results starts from the
        // first record.
        nextResult = 0;
        return GetNextResult(out);
    }
    std::int32_t GetNextResult(ReportResultRecord* out) override {
        // A null record or a cursor at the end yields 0 without moving the cursor. With one
        // record, the first call returns it and the next returns 0.
        if (out == nullptr || nextResult >= results.size()) return 0;
        *out = results[nextResult++];
        return 1;
    }

    struct Value {
        std::int32_t id, value, channel;
        // The defaulted equality compares all three fields, so Has needs an exact id, value and
        // channel.
        bool operator==(const Value&) const = default;
    };
    struct Text {
        std::int32_t id, channel;
        std::u16string text;
    };
    bool Has(const Value& v) const { return std::find(values.begin(), values.end(), v) != values.end(); }
    // The last text reported under (id, channel); "(none)" when none was.
    std::u16string LastText(std::int32_t id, std::int32_t channel) const {
        // Walks from the back, so when several texts share an (id, channel), the latest wins.
        for (auto it = strings.rbegin(); it != strings.rend(); ++it) {
            if (it->id == id && it->channel == channel) return it->text;
        }
        return u"(none)";
    }

    std::vector<Value> values;
    std::vector<Text> strings;
    std::vector<ReportResultRecord> results;
    std::size_t nextResult = 0;
};

// Hands out the fakes by module type. Tests reach the public members directly, to set answers and
// to read what was recorded.
class TestApplication final : public kdrm_test::FakeApplication {
public:
    void Quit(std::int32_t code) override { quits.push_back(code); }
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        // An update request gets `core` when a test has set it (the real-library tests), otherwise
        // the recording fake. Any other type gets null and a 0 result.
        IModule* m = type == kModuleTypeFlow       ? static_cast<IModule*>(&flow)
                     : type == kModuleTypeUpdate   ? (core != nullptr ? core : &update)
                     : type == kModuleTypeGameInfo ? static_cast<IModule*>(&gameInfo)
                                                   : nullptr;
        if (out != nullptr) *out = m;
        return m != nullptr ? 1 : 0;
    }
    std::int32_t GetLoginInfo(LoginInfo* out) override {
        // The user number the start tests expect as the first value of each pair in `starts`.
        if (out != nullptr) out->uin = 10001;
        return 1;
    }
    IReportSink* GetReportSink() override { return &reports; }
    // Null in the recording tests; only the real-core fixture sets a bridge.
    IInfoBridge* GetInfoBridge() override { return bridge; }

    FakeFlow flow;
    FakeUpdate update;
    // A real update core and info bridge, when a test gives them, in place of the recording one.
    IModule* core = nullptr;
    IInfoBridge* bridge = nullptr;
    FakeGameInfo gameInfo;
    RecordingReports reports;
    std::vector<std::int32_t> quits;
};

class UpdateUITest : public main_frame_test::MainFrameTest {
protected:
    // The config files are written after the base fixture sets up and before the frame and window
    // initialize, so the window reads these texts.
    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        // These are the texts the message-box tests search for. [41] and [115] together give
        // "Broken files.Repair now?". [738197961] is 0x2C0001C9 in decimal, the prompt
        // MapBranchErrorToPrompt gives entry code 104.
        WriteFile("config/prompt.ini",
                  "[905]\r\ntext=Kdrm\r\n[UpdateExit]\r\ntext=Quit the update?\r\n"
                  "[40]\r\ntext=Update now?\r\n[41]\r\ntext=Broken files.\r\n"
                  "[115]\r\ntext= Repair now?\r\n[60]\r\ntext=Repair the client?\r\n"
                  "[738197961]\r\ntext=Branch ${BRANCHNAME} failed: ${ERRORCODE}\r\n"
                  "[738197852]\r\ntext=No space for ${APPID} ${BRANCHNAME}\r\n"
                  "[738197926]\r\ntext=The manifest is broken.\r\n");
        // A code with no section of its own takes DefaultErrorCodeTip, so 264 reads "Failed with
        // 264". [738197960] is 0x2C0001C8 in decimal, the code the branch-failure test passes.
        WriteFile("updateconfig.cfg",
                  "[ProjectOption]\r\nprojectname=Kdrm\r\n"
                  "[DefaultErrorCodeTip]\r\nStatic=Failed with ${ERRORCODE}\r\n"
                  "[738197960]\r\nStatic=Some branch failed (${ERRORCODE})\r\n"
                  "[cancelupdatewhendownload]\r\nNotice=Cancel the download?\r\ntype=1\r\n"
                  "[canceladviseupdatewhendownload]\r\nNotice=Cancel the advised download?\r\n"
                  "[cancelupdatewheninstall]\r\nNotice=The install goes on.\r\ntype=-1\r\n");
        // Branch 101's name "side" is what the refused-start test reads back in "No space for 101
        // side".
        WriteFile("config/commonconfig.cfg",
                  "[client]\r\nmainbranch=100\r\n[branch100]\r\npath=game\r\nname=main\r\n"
                  "[branch101]\r\nname=side\r\n");
        // The local version, 1.0.0, for the window's version texts.
        WriteFile("game/mmog_data.xml",
                  "<VersionUpdateData><ClientConf><VersionDemoStr>1.0.0</VersionDemoStr>"
                  "<VersionData><Version>1.0.0.0</Version></VersionData></ClientConf>"
                  "</VersionUpdateData>");
        // The frame is initialized first because the window attaches its layout to the frame in
        // Initialize.
        ASSERT_EQ(frame_->Initialize(u"Kdrm launcher", 1), 1);
        ui_ = new CUpdateUI;
        ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
    }

    void TearDown() override {
        if (ui_ != nullptr) {
            // Dumped while the window's layout is still on the frame; Release takes it off.
            if (HasFailure()) std::cout << driver_->Dump(Window());
            // Released ahead of the base teardown, which ends the frame the window is attached to.
            ui_->Release(0);
            ui_ = nullptr;
        }
        MainFrameTest::TearDown();
    }

    // The first step's start, as the frame gives it: 1 when the core was asked to start and
    // accepted.
    int Begin() {
        // State 1 makes the start a first-step start.
        app_.flow.state = 1;
        const std::size_t before = app_.update.starts.size();
        ui_->Start();
        // A vetoed start never reaches the core, so the count stays the same. A refused start does
        // reach it, so startResult decides between 1 and 0.
        return app_.update.starts.size() > before && app_.update.startResult != 0 ? 1 : 0;
    }

    // Answers the next `times` message boxes with the button.
    void Answer(const char16_t* button, std::int32_t times = 1) {
        ::Answer a;
        // Answers queue in the driver, and the message boxes the window opens use them up in
        // order.
        a.click = button;
        a.times = times;
        driver_->AddAnswer(a);
    }

    // A download-phase-style record of branch 100 ("main") with a target of 1.2.0. Tests then
    // override phase, percent, kind or branch.
    static VersionUpdateInfo Record(std::int32_t phase, std::int32_t percent) {
        VersionUpdateInfo r;
        // The whole struct, padding included, is zeroed, so the byte comparison in
        // ADownloadRecordFillsThePlaceholdersAndBars compares defined bytes only.
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.branchId = 100;
        r.visible = 1;
        r.phase = phase;
        r.percent = percent;
        r.kind = 1;
        r.requiredKiB = 4096;
        // 65536 bytes a second reads "64 KB/s", and requiredKiB 4096 reads "4.00 MB" in the
        // download view.
        r.speed = 65536;
        r.started = 1;
        // 10 and 12 bytes are 5 and 6 UTF-16 units: "main" and "1.2.0", each with its terminator.
        std::memcpy(r.branchName, u"main", 10);
        std::memcpy(r.targetVersion, u"1.2.0", 12);
        return r;
    }

    std::u16string Text(const char16_t* name) { return StateOf(name).text; }
    bool Visible(const char16_t* name) { return StateOf(name).visible; }

    // Declared before useClock_, so it is built first and ended last. The window's timers run on
    // it, and tests move it by hand with Advance.
    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
    TestApplication app_;
    CUpdateUI* ui_ = nullptr;
};

}  // namespace update_ui_test

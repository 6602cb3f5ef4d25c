// The update window on the main frame with the library's real update core, the download
// engine "VabelDE.dll" and the download manager "VabelDL.dll", against nginx on loopback
// serving a tree the update server tool builds: what the player sees of a real transfer, of
// the server's faults and of a broken installation. Texts and tips are the sample client's.

#include <time.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/module_exports.h"
#include "local_files.h"
#include "message_pump.h"
#include "nginx_server.h"
#include "plat/codepage.h"
#include "tool_copies.h"
#include "update_host_run.h"
#include "update_tree.h"
#include "update_ui_fixture.h"

namespace update_ui_test {
namespace {

namespace fs = std::filesystem;

using kdrm_test::ReadHostFile;
using kdrm_test::WriteHostFile;

// Characters that cannot convert are substituted. A conversion that still fails reads "?", so
// failure messages can always print.
std::string U8(const std::u16string& s) {
    return plat::Utf16ToUtf8(s, plat::ConvertMode::kSubstitute).value_or("?");
}

// Deterministic bytes from the index and seed, so the test can rebuild a file to compare, and two
// seeds give different contents. At i = 7 with seed 1 the value is 7·131 + 1 + 1 = 919, stored as
// 919 mod 256 = 151.
std::string Bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7 + seed);
    return bytes;
}

// The number in "总进度 45%", or -1.
int PercentIn(const std::string& text) {
    const std::size_t sign = text.find('%');
    if (sign == std::string::npos) return -1;
    // Walks back over ASCII digits only. Bytes of a UTF-8 multi-byte character are all 0x80 or
    // above, so they stop the walk. In "总进度 45%" the space stops it and 45 is returned; a "%" with
    // no digit before it gives -1.
    std::size_t start = sign;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    return start < sign ? std::stoi(text.substr(start, sign - start)) : -1;
}

// The shipped main frame with the library's own info bridge and update core behind the fake
// application, against a local HTTP server. Each test builds the server's tree from `source_`,
// then drives the window only through the pump and the virtual clock.
class UpdateUIRealTest : public main_frame_test::MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        // The transfer and fault cases need the server binary on the machine; without it, setup
        // stops here.
        ASSERT_TRUE(kdrm_test::NginxAvailable());
        // A modal run nothing answers fails soon.
        driver_->SetIdleLimit(500);
        // The two libraries are copied into the client folder under the names the ini sections
        // below give as DLL.
        Place(KDRM_DLENGINE_PATH, "VabelDE.dll");
        Place(KDRM_DOWNLOAD_PATH, "VabelDL.dll");
        // The sections are appended to the client's existing Vabel.ini, so its other entries stay.
        const std::string ini = ReadHostFile(Client("Vabel.ini"));
        WriteFile("Vabel.ini", ini + "[1014]\r\nDLL=VabelDE.dll\r\n[148]\r\nDLL=VabelDL.dll\r\n"
                                     "[140]\r\nDLL=VabelDL.dll\r\n");
        const std::string sample = std::string(KDRM_TEST_SOURCE_DIR) + "/client/";
        // The sample client's prompts and tips replace whatever the client folder had, so the
        // fault tests can look for the sample's own texts.
        fs::copy_file(sample + "config/prompt.ini", Client("config/prompt.ini"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(sample + "updateconfig.cfg", Client("updateconfig.cfg"),
                      fs::copy_options::overwrite_existing);
        Common("");
        // Local 1.0.0 against the source tree's 1.0.1, so every run has something to download.
        WriteFile("game/mmog_data.xml", dlengine::VersionFileText("1.0.0", "1.0.0"));
        WriteHostFile(Root() + "/src/data/readme.txt", "version 1.0.1\n");
        source_.branches.push_back({100, "Main", "1.0.1", "1.0.1 (test)", Root() + "/src"});

        app_.flow.state = 1;
        // Both components come from the library's creation entry. The core is initialized against
        // app_ before the window, so the window's GetModule for the update type reaches this real
        // core.
        auto create = LibraryEntry<PFN_CreateComponent>(kOrdinalCreateComponent);
        app_.bridge = static_cast<IInfoBridge*>(create(CID_INFO_BRIDGE, 0));
        app_.core = static_cast<IModule*>(create(CID_UPDATE, 0));
        ASSERT_NE(app_.bridge, nullptr);
        ASSERT_NE(app_.core, nullptr);
        // Must succeed before the window starts; otherwise the window would start against an
        // uninitialized core.
        ASSERT_EQ(app_.core->Initialize(&app_), 1);
        ASSERT_EQ(frame_->Initialize(u"Kdrm launcher", 1), 1);
        ui_ = new CUpdateUI;
        ASSERT_EQ(ui_->Initialize(&app_, frame_.get()), 1);
    }

    void TearDown() override {
        if (ui_ != nullptr) {
            if (HasFailure()) {
                std::cout << driver_->Dump(Window()) << "\naccess log:\n" << server_.AccessLog()
                          << "\nlog:\n" << Logged();
            }
            ui_->Release(0);
            ui_ = nullptr;
        }
        if (app_.core != nullptr) {
            // The sink is cleared before the stop, so the core's workers no longer call into the
            // window just released.
            static_cast<IUpdate*>(app_.core)->SetEventSink(nullptr);
            app_.core->Stop();
            app_.core->Release(0);
            app_.core = nullptr;
        }
        if (app_.bridge != nullptr) app_.bridge->Release(0);
        app_.bridge = nullptr;
        // The engine's workers post their last words to this thread.
        ServeFor(100);
        server_.Stop();
        MainFrameTest::TearDown();
    }

    std::string Client(const std::string& rel) const { return Root() + "/client/" + rel; }

    // `more` appends further sections after [liveupdate], as the branch test does with
    // [branch200]. [liveupdate] makes a successful run wait for the player's buttons.
    void Common(const std::string& more) {
        WriteFile("config/commonconfig.cfg",
                  "[client]\r\nmainbranch=100\r\n[branch100]\r\npath=game\r\nname=Main\r\n"
                  "[checkclient]\r\ngamepath=game\\\r\n[liveupdate]\r\nupdateui=1\r\ncommonupdateui=1\r\n" +
                      more);
    }

    // Builds the tree under "<www>/<folder>", starts nginx and points the engine at the folder;
    // the engine gives up on a connection or a transfer silent for `boundMs`.
    void Serve(const std::string& folder = "", const std::string& settings = "",
               int boundMs = 1000) {
        dlengine::Manifest manifest;
        std::string error;
        const std::string www = Root() + "/www";
        // With a folder, the tree goes under www/<folder>, and the engine's URL ends in
        // "<folder>/", so every request goes under that folder.
        ASSERT_TRUE(update_tree::BuildTree(source_, www + (folder.empty() ? "" : "/" + folder),
                                           &manifest, &error))
            << error;
        ASSERT_TRUE(server_.Start(Root() + "/nginx", www, &error)) << error;
        // The same bound is used for both connecting and stalling. `settings` is appended after
        // [timeouts], so a test can add its own sections.
        WriteFile("config/downloadengine.ini",
                  "[server]\r\nurl=" + server_.BaseUrl() + (folder.empty() ? "" : folder + "/") +
                      "\r\n[timeouts]\r\nconnectms=" + std::to_string(boundMs) +
                      "\r\nstallms=" + std::to_string(boundMs) + "\r\n" + settings);
    }

    // Serves this thread (the engine's workers post here) with the virtual clock going on, so
    // the core's and the window's timers come, until done() or the bound.
    bool ServeUntil(const std::function<bool()>& done, int boundMs = kdrm_test::kWaitBoundMs) {
        // Each round moves the virtual clock by 20 ms but sleeps only 5 ms of real time, and
        // `waited` counts the real milliseconds. With a 1000 ms bound that is about 200 rounds, in
        // which the window's clock moves about 4 s.
        for (int waited = 0;; waited += 5) {
            clock_.Advance(20);
            Pump();
            // Checked after the pump and before the bound, so a state reached in the last round
            // still counts as done.
            if (done()) return true;
            if (waited >= boundMs) return false;
            const timespec pause{0, 5 * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    void ServeFor(int ms) {
        // A condition that never holds turns ServeUntil into a pump for the whole bound.
        ServeUntil([] { return false; }, ms);
    }

    bool Visible(const char16_t* name) { return StateOf(name).visible; }
    std::string Text(const char16_t* name) { return U8(StateOf(name).text); }
    bool FailShown() { return Visible(u"C2_Static_UpdateFail"); }
    // The end of a successful run, waiting for the player's buttons ([liveupdate]).
    bool SuccessShown() {
        return Visible(u"C2_Static_StartGame") && Visible(u"C2_Button_StartGame");
    }

    void Answer(const char16_t* button) {
        ::Answer a;
        a.click = button;
        driver_->AddAnswer(a);
    }

    plat::VirtualClock clock_;
    plat::ScopedClock useClock_{&clock_};
    TestApplication app_;
    CUpdateUI* ui_ = nullptr;
    update_tree::TreeSource source_;
    kdrm_test::NginxServer server_;
};

TEST_F(UpdateUIRealTest, ASlowTransferShowsItsFileSpeedAndPercentThenTheSuccessView) {
    // Twice kSlowBytesPerSecond, so the paced transfer under "slow" lasts long enough for several
    // polls to catch it mid-way. Seed 1 lets the end compare the client's copy byte for byte.
    WriteHostFile(Root() + "/src/data/maps/town.map", Bytes(2 * kdrm_test::NginxServer::kSlowBytesPerSecond, 1));
    // Nothing here is meant to fail: a loaded machine may leave the paced transfer silent for
    // more than the fault cases' second.
    Serve("slow", "", 8000);
    ReportResultRecord result{};
    // The host's result record, which the window gets through GetFirstResult. 10 bytes are "Main"
    // with its terminator and 14 bytes are "=1.0.1" with its; the report joins them as
    // "Main=1.0.1".
    std::memcpy(result.name, u"Main", 10);
    std::memcpy(result.version, u"=1.0.1", 14);
    app_.reports.results.push_back(result);
    ASSERT_EQ(ui_->Start(), 1);
    bool townShown = false, speedShown = false, percentShown = false;
    std::set<std::int32_t> fixPositions;
    ASSERT_TRUE(ServeUntil([&] {
        // Either end view ends the wait; the expectations below then tell success from failure.
        if (SuccessShown() || FailShown()) return true;
        // Readings count only while the file line names town.map, so views of other files cannot
        // satisfy the checks.
        if (!Visible(u"C2_Static_DownloadFile")) return false;
        if (Text(u"C2_Static_DownloadFile").find("data\\maps\\town.map") == std::string::npos) {
            return false;
        }
        townShown = true;
        const std::string speed = Text(u"C2_Static_DownloadSpeed");
        // A first digit from 1 to 9 means a nonzero speed was shown.
        if (!speed.empty() && speed[0] >= '1' && speed[0] <= '9') speedShown = true;
        const int percent = PercentIn(Text(u"C2_Static_Fix"));
        // Only 1 to 99 counts, so it proves a percent taken mid-transfer, not a start or end
        // value.
        if (percent >= 1 && percent <= 99) percentShown = true;
        const ControlState fix = StateOf(u"C2_Process_Fix");
        // Distinct bar positions go into a set; two or more means the bar was seen at different
        // places.
        if (fix.visible) fixPositions.insert(fix.pos);
        return false;
    }));
    EXPECT_TRUE(townShown);
    EXPECT_TRUE(speedShown);
    EXPECT_TRUE(percentShown);
    EXPECT_GE(fixPositions.size(), 2u) << "the bar moves";
    EXPECT_TRUE(SuccessShown());
    EXPECT_FALSE(FailShown());
    EXPECT_EQ(ReadHostFile(Client("game/data/maps/town.map")),
              Bytes(2 * kdrm_test::NginxServer::kSlowBytesPerSecond, 1));
    EXPECT_EQ(dlengine::ReadLocalVersion(Client("game/mmog_data.xml")), "1.0.1");
    // The statistics report: what was shown, the targets with the host's result records, and
    // the engine's version list of the branch.
    EXPECT_TRUE(app_.reports.Has({2, 1, 1}));
    EXPECT_EQ(U8(app_.reports.LastText(3, 1)), "更新目标:Main-1.0.1;更新结果:Main=1.0.1");
    const std::string lists = U8(app_.reports.LastText(4, 1));
    // rfind at position 0 returning 0 checks that the text starts with the label and branch name.
    EXPECT_EQ(lists.rfind("更新序列:Main:", 0), 0u) << lists;
    EXPECT_EQ(lists.back(), ';') << lists;
}

// A server fault ends in the fail view with the code's own tip, or the default tip's code.
struct FaultCase {
    const char* name;
    int code;
    bool pause;  // else the file is missing on the server
};

class UpdateUIRealFault : public UpdateUIRealTest,
                          public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UpdateUIRealFault, ShowsTheFailViewWithTheCodesTip) {
    const FaultCase& c = GetParam();
    Serve();
    if (c.pause) {
        // Pausing leaves the server up but not answering. The other case deletes the branch's file
        // after the tree was built, so the server lacks a file its manifest lists.
        server_.Pause();
    } else {
        fs::remove(Root() + "/www/branch100/data/readme.txt");
    }
    ASSERT_EQ(ui_->Start(), 1);
    const bool ended = ServeUntil([&] { return FailShown() || SuccessShown(); });
    // Resumed before any assertion, so the server is running again however the wait ended.
    server_.Resume();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(FailShown());
    const std::string tip = Text(u"C2_Static_UpdateFail");
    EXPECT_NE(tip.find(std::to_string(c.code)), std::string::npos) << tip;
    // The sample client's tip of the code, not the default one.
    char section[16];
    // Checks that the sample's updateconfig has a section for this code. The tip asserted on is
    // then that section's, not the default, whose text would contain "更新失败".
    std::snprintf(section, sizeof section, "[%d]", c.code);
    ASSERT_NE(ReadHostFile(Client("updateconfig.cfg")).find(section), std::string::npos);
    EXPECT_EQ(tip.find("更新失败"), std::string::npos) << tip;
    EXPECT_TRUE(Visible(u"C2_Button_Retry"));
    // A failed run ends the refresh and sends nothing to the flow.
    EXPECT_FALSE(ui_->RefreshRunning());
    EXPECT_TRUE(app_.flow.inputs.empty());
}

// Each case's `name` becomes the instantiated test's name.
INSTANTIATE_TEST_SUITE_P(Faults, UpdateUIRealFault,
                         ::testing::Values(FaultCase{"NotFound", 264, false},
                                           FaultCase{"PausedServer", 0x2C00015B, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateUIRealTest, ACodeWithoutATipShowsTheDefaultTipsCode) {
    // An unreadable manifest (0x2C0001A6) has no tip of its own in the sample client.
    Serve();
    // Overwrites the manifest the tree build just wrote, after Serve and before the start.
    WriteHostFile(Root() + "/www/manifest.ini", "not a manifest\n");
    ASSERT_EQ(ui_->Start(), 1);
    ASSERT_TRUE(ServeUntil([&] { return FailShown() || SuccessShown(); }));
    ASSERT_TRUE(FailShown());
    const std::string tip = Text(u"C2_Static_UpdateFail");
    // The sample client's default tip, carrying the code in decimal.
    EXPECT_NE(tip.find("更新失败，错误码：" + std::to_string(0x2C0001A6)), std::string::npos) << tip;
}

TEST_F(UpdateUIRealTest, ABranchMissingOnTheServerExplainsItselfBeforeTheFailView) {
    // Branch 200 is configured locally and listed to the engine, but `source_` holds only branch
    // 100, so the server has no branch 200.
    Common("[branch200]\r\nname=Side\r\n");
    Serve("", "[branches]\r\nlist=100,200\r\n");
    Answer(u"Button_Ok");
    bool failViewAtTheBox = true;
    // Runs as the box opens, and records whether the fail view was already visible at that moment.
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) { failViewAtTheBox = FailShown(); });
    ASSERT_EQ(ui_->Start(), 1);
    ASSERT_TRUE(ServeUntil([&] { return FailShown() || SuccessShown(); }));
    driver_->SetModalHook(nullptr);
    ASSERT_TRUE(FailShown());
    EXPECT_FALSE(failViewAtTheBox) << "the branch's explanation comes first";
    // Exactly one box: the missing branch's explanation, carrying its entry code 100.
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    const std::string box = U8(driver_->ModalRecords()[0].text);
    const std::string prompt = "服务器上没有分支";  // prompt 0x2C0001C0 for entry code 100
    EXPECT_NE(box.find(prompt), std::string::npos) << box;
    EXPECT_NE(box.find("100"), std::string::npos) << box;
    EXPECT_NE(Text(u"C2_Static_UpdateFail").find(std::to_string(0x2C0001C8)), std::string::npos)
        << Text(u"C2_Static_UpdateFail");
}

TEST_F(UpdateUIRealTest, RetryAfterTheServerCameBackResumesTheFile) {
    const std::string big = Bytes(2 * kdrm_test::NginxServer::kSlowBytesPerSecond, 2);
    WriteHostFile(Root() + "/src/data/big.pak", big);
    Serve("slow");
    ASSERT_EQ(ui_->Start(), 1);
    const std::string part = Client("game/data/big.pak.part");
    // Waits for at least 32768 bytes in the partial file before cutting the server, so there is
    // something to resume from.
    ASSERT_TRUE(ServeUntil([&] {
        std::error_code ec;
        // On error, file_size returns the largest value, which would pass the size test, so the
        // error code is checked too.
        return fs::file_size(part, ec) >= 32768 && !ec;
    }));
    // Kill cuts the open connection mid-transfer, where Pause only stops answering.
    server_.Kill();
    ASSERT_TRUE(ServeUntil([&] { return FailShown() || SuccessShown(); }));
    ASSERT_TRUE(FailShown());
    EXPECT_NE(Text(u"C2_Static_UpdateFail").find("263"), std::string::npos)
        << Text(u"C2_Static_UpdateFail") << ": a cut connection";
    // Size of the partial file after the failure. The resumed request must start exactly at this
    // byte.
    const std::uintmax_t have = fs::file_size(part);
    ASSERT_GT(have, 0u);
    std::string error;
    ASSERT_TRUE(server_.Restart(&error)) << error;

    const IUIControl* retry = Find(u"C2_Button_Retry");
    ASSERT_NE(retry, nullptr);
    driver_->Click(const_cast<IUIControl*>(retry));
    ASSERT_TRUE(ServeUntil([&] { return SuccessShown(); }));
    EXPECT_EQ(ReadHostFile(Client("game/data/big.pak")), big);
    const std::string log = server_.AccessLog();
    // The retry's request must carry a range from the kept size onward, which proves a resume and
    // not a fresh download.
    EXPECT_NE(log.find("range=\"bytes=" + std::to_string(have) + "-\""), std::string::npos) << log;
}

TEST_F(UpdateUIRealTest, ABrokenListedFileAsksToRepairAndYesStartsTheTool) {
    // The check list names a file of the installation; the local copy is not what it says.
    const std::string good = "the listed file\n";
    // The list names the file with the MD5 of the good text, so the local copy written below fails
    // the check.
    const std::string list = "[KDRM_CheckList]\r\n\"game\\data\\listed.dat\" " +
                             dlengine::Md5OfBytes(good) + " 0 1\r\n";
    WriteHostFile(Root() + "/kdrm.lst", list);
    // This copy goes into the tree source for the server. The copy at the client's repair.exe
    // below is the one the launcher starts.
    ASSERT_TRUE(kdrm_test::PlaceToolCopy(KDRM_TESTTOOL_PATH, Root() + "/tool/repair.exe",
                                         "--exit 0\n"));
    source_.checkList = Root() + "/kdrm.lst";
    source_.repairTool = Root() + "/tool/repair.exe";
    source_.checkFlags = 1;
    WriteFile("game/data/listed.dat", "a broken copy\n");
    const std::string tool = Client("repair.exe");
    ASSERT_TRUE(kdrm_test::PlaceToolCopy(KDRM_TESTTOOL_PATH, tool, "--exit 0\n"));
    Serve();
    // Yes to the repair question, the only box expected.
    Answer(u"Button_Ok");
    ASSERT_EQ(ui_->Start(), 1);
    // The quit also ends the wait, because an accepted repair quits the launcher instead of
    // showing an end view.
    ASSERT_TRUE(ServeUntil([&] { return !app_.quits.empty() || FailShown() || SuccessShown(); }));
    ASSERT_EQ(app_.quits, std::vector<std::int32_t>{kUpdateUIQuitRepair});
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    const std::string question = U8(driver_->ModalRecords()[0].text);
    EXPECT_NE(question.find("游戏文件已损坏，是否启动修复工具进行修复？修复完成后请重新启动客户端。"),
              std::string::npos) << question;
    EXPECT_TRUE(app_.reports.Has({2, 41, 0})) << "agreed, with a list to repair from";
    EXPECT_TRUE(app_.reports.Has({5, 1, 1})) << "the core's report: the tool started";
    const std::string cmdline = kdrm_test::RecordedItem(tool, "cmdline").value_or("");
    const std::string listUrl = server_.BaseUrl() + "lists/kdrm.lst";
    // The tool gets the list's URL on the server and the MD5 of the list file as served.
    EXPECT_EQ(cmdline, "-t -u " + listUrl + " " + dlengine::Md5OfBytes(list)) << cmdline;
}

}  // namespace
}  // namespace update_ui_test

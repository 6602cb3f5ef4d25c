// The update core over the fake engine: slot positions, the start's reports and disk check,
// each engine callback to its window call, report and message (also with the window sink,
// the reporter or the message sink missing), the success finish on the timer, Stop's
// durations, module commands, the server list merge, the version configuration's provider,
// and the engine released from inside a callback.

#include <gtest/gtest.h>

#include <functional>

#include "app/info_bridge.h"
#include "framework/vabel_ptr.h"
#include "slot_of.h"
#include "update_core_fixture.h"

namespace update_core_test {
namespace {

using Calls = std::vector<std::string>;

// Each expectation pins a member's index in its interface's virtual table as SlotOf reports it.
// Other modules call these members by position, so adding, removing or reordering a virtual member
// moves every later slot and makes these checks fail.
TEST(UpdateInterfaces, SlotsAreThePositionsOtherModulesCall) {
    EXPECT_EQ(SlotOf(&IUpdate::GetModuleType), 8);
    EXPECT_EQ(SlotOf(&IUpdate::OnCommand), 11);
    EXPECT_EQ(SlotOf(&IUpdate::Stop), 12);
    EXPECT_EQ(SlotOf(&IUpdate::SetEventSink), 16);
    EXPECT_EQ(SlotOf(&IUpdate::StartUpdate), 17);
    EXPECT_EQ(SlotOf(&IUpdate::CheckAndUpdateClient), 18);
    EXPECT_EQ(SlotOf(&IUpdate::MergeServerList), 19);
    EXPECT_EQ(SlotOf(&IUpdate::GetPreDownloadManifest), 23);
    EXPECT_EQ(SlotOf(&IUpdate::GetUpdateInfo), 25);
    EXPECT_EQ(SlotOf(&IUpdate::OnRepairEXEProgress), 33);
    // CUpdate's own members continue the table right after IUpdate's last checked slot, 33, at 34,
    // 35 and 36.
    EXPECT_EQ(SlotOf(&CUpdate::Uninitialize), 34);
    EXPECT_EQ(SlotOf(&CUpdate::GetRegistryPath), 35);
    EXPECT_EQ(SlotOf(&CUpdate::PostEmptyMessage), 36);

    // Reserved0 takes slot 0 of the event sink, so GetUpdateMode sits at 1.
    EXPECT_EQ(SlotOf(&IUpdateEventSink::Reserved0), 0);
    EXPECT_EQ(SlotOf(&IUpdateEventSink::GetUpdateMode), 1);
    EXPECT_EQ(SlotOf(&IUpdateEventSink::OnUpdateFail), 3);
    EXPECT_EQ(SlotOf(&IUpdateEventSink::OnUpdateNotify), 7);
    EXPECT_EQ(SlotOf(&IUpdateEventSink::OnQueryContinue), 11);
    EXPECT_EQ(SlotOf(&IUpdateEventSink::TaskStrategyAdvise), 15);
    EXPECT_EQ(SlotOf(&IUpdateEventSink::OnSelfUpdate), 18);

    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnUpdateSuccess), 1);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnUpdateFail), 2);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnVersionUpdateInfo), 5);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnUpdateText), 8);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnPreDownload), 10);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnNeedSelfUpdate), 12);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnTaskStrategy), 17);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnSpeedInfo), 18);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnRecvConfigData), 20);
    EXPECT_EQ(SlotOf(&IDownloadEngineEventSink::OnEngineFlag), 21);

    EXPECT_EQ(SlotOf(&IDownloadEngine::Start), 8);
    EXPECT_EQ(SlotOf(&IDownloadEngine::SetProxy), 9);
    EXPECT_EQ(SlotOf(&IDownloadEngine::Command11), 11);
    EXPECT_EQ(SlotOf(&IDownloadEngine::Command12), 12);
    EXPECT_EQ(SlotOf(&IDownloadEngine::Command13), 13);
    EXPECT_EQ(SlotOf(&IDownloadEngine::GetTaskName), 18);
    EXPECT_EQ(SlotOf(&IDownloadEngine::GetFailureInfo), 19);
    EXPECT_EQ(SlotOf(&IDownloadEngine::SetHostWorkMode), 20);
    EXPECT_EQ(SlotOf(&IDownloadEngine::GetStatusText), 21);
    EXPECT_EQ(SlotOf(&IDownloadEngine::GetResultText), 22);
    EXPECT_EQ(SlotOf(&IDownloadEngine::ContinueVersionDownload), 23);

    // This slot is compared with the named constant rather than a literal, so the check and its
    // other users read the same number.
    EXPECT_EQ(SlotOf(&IVersionConfig::GetInfoProvider), kVersionConfigSlotGetInfoProvider);
    EXPECT_EQ(SlotOf(&ITimerSink::OnTimer), 1);
}

// ---- the start -------------------------------------------------------------------------------

TEST_F(UpdateCoreTest, FirstStartReportsOnChannelOneEvenInTheSecondaryPass) {
    // Mode 0 from the window selects the secondary pass for this core.
    m_window.mode = 0;
    CUpdate* core = Ready();
    ASSERT_NE(core, nullptr);
    UpdateStartResult result{};
    // The six start arguments reach the engine unchanged, as "start 1,2,3,4,5,6" shows. The first
    // start still reports "value 0,31" on channel 1, although the pass is the secondary one.
    EXPECT_EQ(core->StartUpdate(1, 2, 3, 4, 5, 6, &result), 1);
    EXPECT_EQ(m_reports.log, (Calls{"value 0,31,1"}));
    EXPECT_EQ(core->ReportChannel(), 1);
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"create", "advise", "start 1,2,3,4,5,6"}));

    // A later start of the secondary pass reports on channel 5, and channel 5 stays.
    m_reports.log.clear();
    EXPECT_EQ(core->StartUpdate(1, 2, 3, 4, 5, 6, &result), 1);
    EXPECT_EQ(m_reports.log.front(),
              "text 7,N:task;S:0M;TS:0K;BS:0K;AS:0K;FTS:0K;FBS:0K;FAS:0K;P:0;LT:0s,1")
        << "the first run's statistics, sent by the Stop that opens the second";
    EXPECT_EQ(m_reports.log.back(), "value 0,37,5");
    EXPECT_EQ(core->ReportChannel(), 5);
    m_reports.log.clear();
    // The clock never moved, so both recorded runs last 0 seconds: values 16 and 17 carry those
    // two durations, and value 15 carries their count, 2, counting the Stop inside the second
    // start and this one.
    core->Stop();
    EXPECT_EQ(m_reports.log,
              (Calls{"value 14,0,5", "value 16,0,5", "value 17,0,5", "value 15,2,5"}));
}

// The first-start flag outlives the core. The second core, made after the first was released,
// reports "value 0,37,5" rather than the first-start report, although the first core had no
// reporter to report with.
TEST_F(UpdateCoreTest, TheFirstStartFlagIsSpentEvenWithoutAReporter) {
    m_host.reports = nullptr;
    m_window.mode = 0;
    CUpdate* core = Ready();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    core->Stop();
    // m_core is cleared after the release so it does not keep pointing at the released core.
    core->Release(0);
    m_core = nullptr;

    m_host.reports = &m_reports;
    core = Ready();
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(m_reports.log, (Calls{"value 0,37,5"}));
}

// In the main pass a later start reports nothing, and the report channel stays at 1.
TEST_F(UpdateCoreTest, AMainPassStartAfterTheFirstReportsNothing) {
    CUpdate* core = Ready();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    core->Stop();
    m_reports.log.clear();
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(m_reports.log, Calls{});
    EXPECT_EQ(core->ReportChannel(), 1);
}

// A case sets the need through an optional version record, the bytes the free-space reader
// returns, and the return StartUpdate is expected to give.
struct DiskCase {
    const char* name;
    std::int32_t recordKiB;  // -1: no version record before the start
    std::uint64_t freeBytes;
    std::int32_t started;
};

class UpdateDiskCheck : public UpdateCoreTest, public ::testing::WithParamInterface<DiskCase> {};

// The start goes on only when the free bytes are strictly greater than the need. The need is
// recordKiB times 1024 bytes, or 1 MiB when there is no record or the record says 0. For example,
// 3 KiB needs 3072 bytes: 3072 free bytes refuse the start, and 3073 let it run.
TEST_P(UpdateDiskCheck, TheFreeSpaceMustExceedTheNeed) {
    const DiskCase& c = GetParam();
    CUpdate* core = Ready();
    ASSERT_NE(core, nullptr);
    if (c.recordKiB >= 0) {
        // A first run tells the core how much the download takes.
        ASSERT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
        VersionUpdateInfo record{};
        record.requiredKiB = c.recordKiB;
        // The need comes only through the engine's version record. It outlasts the Stop that
        // follows, so the next start still checks against it.
        EngineSink()->OnVersionUpdateInfo(&record);
        core->Stop();
    }
    // The logs are cleared so only the second start's engine calls are compared.
    ClearLogs();
    FreeBytes() = c.freeBytes;
    UpdateStartResult result{};
    // branchId is preset to 77 so the test can show a refused start overwrite it with 0.
    result.branchId = 77;
    EXPECT_EQ(core->StartUpdate(1, 2, 3, 4, 5, 6, &result), c.started);
    if (c.started != 0) {
        EXPECT_EQ(FakeDownloadEngine::Calls().back(), "start 1,2,3,4,5,6");
        EXPECT_NE(core->Engine(), nullptr);
    } else {
        EXPECT_EQ(result.branchId, 0);
        EXPECT_EQ(result.errorCode, 0x2C00015C);
        // The engine is created and advised before the space check. A refused start unadvises and
        // releases it without calling its start.
        EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"create", "advise", "unadvise", "release"}));
        EXPECT_EQ(core->Engine(), nullptr);
    }
}

// LargeNeedSmallDisk has one byte more than the need cut to 32 bits. A core that cut the need
// would start with it, but this case expects a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateDiskCheck,
    ::testing::Values(DiskCase{"DefaultNeedEqual", -1, 1048576, 0},
                      DiskCase{"DefaultNeedAbove", -1, 1048577, 1},
                      DiskCase{"ZeroBecomesOneMiB", 0, 1048576, 0},
                      DiskCase{"KiBEqual", 3, 3072, 0}, DiskCase{"KiBAbove", 3, 3073, 1},
                      // Above 4 GiB: the need is computed in 64 bits (cut to 32 bits it would be
                      // 825032704 bytes).
                      DiskCase{"LargeEqual", 5000000, 5120000000ull, 0},
                      DiskCase{"LargeAbove", 5000000, 5120000001ull, 1},
                      DiskCase{"LargeNeedSmallDisk", 5000000, 825032705ull, 0}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// The reader reports failure by returning 0 and never writes the free amount. The start is then
// refused with the no-disk-space code.
TEST_F(UpdateCoreTest, UnreadableFreeSpaceRefusesTheStart) {
    CUpdate::SetFreeSpaceReader([](std::uint64_t*) { return 0; });
    CUpdate* core = Ready();
    UpdateStartResult result{};
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, &result), 0);
    EXPECT_EQ(result.errorCode, kUpdateErrorNoDiskSpace);
}

// Engine creation is set to fail, so the start reports kUpdateErrorNoEngine and no engine call is
// logged.
TEST_F(UpdateCoreTest, WithoutAnEngineTheStartFailsWithoutCallingOne) {
    m_control->FailCreation(CID_DOWNLOAD_ENGINE, 1);
    CUpdate* core = Ready();
    UpdateStartResult result{};
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, &result), 0);
    EXPECT_EQ(result.errorCode, kUpdateErrorNoEngine);
    EXPECT_EQ(FakeDownloadEngine::Calls(), Calls{});
    m_control->FailCreation(CID_DOWNLOAD_ENGINE, 0);
}

// When the engine's start returns 0, the engine's own branch and code end up in the result. The
// core does not replace them with a code of its own.
TEST_F(UpdateCoreTest, ARefusedEngineStartLeavesItsCode) {
    FakeDownloadEngine::Answers().startResult = 0;
    FakeDownloadEngine::Answers().refusedBranch = 100;
    FakeDownloadEngine::Answers().refusedCode = 0x2C0001C0;
    CUpdate* core = Ready();
    UpdateStartResult result{};
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, &result), 0);
    EXPECT_EQ(result.branchId, 100);
    EXPECT_EQ(result.errorCode, 0x2C0001C0);
    EXPECT_NE(core->Engine(), nullptr) << "the engine stays until Stop";
}

// Three proxies are listed and entry 2 is selected. Only that entry is handed to the engine, and
// the proxy call comes after advise and before start.
TEST_F(UpdateCoreTest, TheSelectedProxyGoesToTheEngine) {
    m_host.proxy.count = 3;
    m_host.proxy.selected = 2;
    ProxyInfo& http = m_host.proxy.proxies[2];
    http.type = kProxyHttp;
    // sizeof of the literal counts its terminating zero character, so the copied host ends in a
    // terminator.
    std::memcpy(http.host, u"127.0.0.1", sizeof(u"127.0.0.1"));
    http.port = 8118;
    CUpdate* core = Ready();
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(FakeDownloadEngine::Calls(),
              (Calls{"create", "advise", "proxy 3,127.0.0.1:8118", "start 0,0,0,0,0,0"}));

    // No port: no proxy.
    core->Stop();
    // The engine log is cleared so the second run's calls are compared from "create" on.
    FakeDownloadEngine::Calls().clear();
    http.port = 0;
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"create", "advise", "start 0,0,0,0,0,0"}));
}

// Running gives a core with a started engine. The new start first reads that engine's task name
// and result, then unadvises and releases it, and only then creates the next engine.
TEST_F(UpdateCoreTest, AStartStopsTheRunningEngineFirst) {
    CUpdate* core = Running();
    EXPECT_EQ(core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"taskname", "result", "unadvise", "release",
                                                  "create", "advise", "start 0,0,0,0,0,0"}));
}

// ---- the callbacks ---------------------------------------------------------------------------

struct CallbackCase {
    const char* name;
    std::function<void(IDownloadEngineEventSink*)> raise;
    Calls window;
    Calls reports;
    Calls messages;
    Calls engine;
    // The window hears of it only together with the reporter.
    bool windowNeedsReporter = false;
};

// The table is built once and indexed by the test parameter. Its size, 15, must match the Range in
// the instantiation and CallbackTableCoversEveryCase.
const std::vector<CallbackCase>& CallbackCases() {
    static const std::vector<CallbackCase> cases = {
        {"UpToDate",
         [](IDownloadEngineEventSink* s) { s->OnUpToDate(); },
         {"uptodate"},
         {},
         {"10000102 Empty 24"},
         {}},
        {"UpdateNeeded",
         [](IDownloadEngineEventSink* s) { s->OnUpdateNeeded(); },
         {"needupdate"},
         {},
         {"10000103 Empty 24"},
         {}},
        {"DownloadStart",
         [](IDownloadEngineEventSink* s) { s->OnDownloadStart(); },
         {"enginestarted"},
         {"value 3,250,1", "text 2,connecting,1"},
         {"10000105 Empty 24"},
         {"status"}},
        {"DownloadEnd",
         [](IDownloadEngineEventSink* s) { s->OnDownloadEnd(); },
         {"enginestopped"},
         {},
         {"10000106 Empty 24"},
         {}},
        {"QueryContinue",
         [](IDownloadEngineEventSink* s) { s->OnQueryContinue(); },
         {"querycontinue 1"},
         {},
         {"10000107 Empty 24"},
         {"command11"}},
        {"Progress",
         [](IDownloadEngineEventSink* s) { s->OnProgress(3, 70); },
         {"progress 3,70"},
         {},
         {"10000109 OneParamDword 28 70"},
         {}},
        {"TaskStrategy",
         [](IDownloadEngineEventSink* s) {
             // The answer written to out is not checked here. TheWindowAnswersTheTaskStrategy
             // checks it.
             std::int32_t out = 0;
             s->OnTaskStrategy(5, &out);
         },
         {"taskstrategy 5"},
         {},
         {},
         {}},
        {"EngineFlag",
         [](IDownloadEngineEventSink* s) { s->OnEngineFlag(9); },
         {"engineflag 9"},
         {},
         {},
         {}},
        {"VersionRecord",
         [](IDownloadEngineEventSink* s) {
             // A download-phase record at 40 percent is passed to the window as "notify 40".
             VersionUpdateInfo record{};
             record.phase = kVersionPhaseDownload;
             record.percent = 40;
             record.speed = 2048;
             s->OnVersionUpdateInfo(&record);
         },
         {"notify 40"},
         {"value 5,2,1", "value 4,0,1", "value 6,0,1"},
         {"10000104 VersionUpdateInfo 1476"},
         {}},
        {"Success",
         [](IDownloadEngineEventSink* s) { s->OnUpdateSuccess(nullptr, u"done"); },
         {"showsuccess", "finished"},
         {"value 13,0,1", "text 9,done,1"},
         {"10000100 Empty 24"},
         {}},
        {"Failure",
         [](IDownloadEngineEventSink* s) { s->OnUpdateFail(nullptr, 0x2C0001A6, u"broken"); },
         {"fail 738197926"},
         {"value 2,4,0", "text 2,connecting,1", "value 2,738197926,1",
          "text 7,N:task;S:0M;TS:0K;BS:0K;AS:0K;FTS:0K;FBS:0K;FAS:0K;P:0;LT:0s,1", "value 14,0,1",
          "value 16,0,1", "value 15,1,1"},
         {"10000101 OneParamDword 28 738197926"},
         {"status", "taskname", "result", "unadvise", "release"}},
        {"PreDownload",
         [](IDownloadEngineEventSink* s) { s->OnPreDownload(1); },
         {"allowpredownload 1"},
         {},
         {"10000108 Empty 24"},
         {"continue"}},
        {"NeedSelfUpdate",
         [](IDownloadEngineEventSink* s) { s->OnNeedSelfUpdate(); },
         {"versionlist"},
         {"value 2,5,0", "value 10,2,0", "value 2,1,1", "value 13,0,1"},
         {},
         {},
         true},
        {"ConfigData",
         [](IDownloadEngineEventSink* s) { s->OnRecvConfigData(nullptr, 4); },
         {},
         {"value 12,4,1"},
         {},
         {}},
        {"Notify19", [](IDownloadEngineEventSink* s) { s->OnNotify19(1, 2, 3); }, {}, {}, {}, {}},
    };
    // The order of the cases matters only for the test names; each index is checked alone.
    return cases;
}

// Names which collaborator is taken away before the callback is raised.
enum class Missing { kNothing, kWindow, kReporter, kMessages };

class UpdateCallbacks : public UpdateCoreTest,
                        public ::testing::WithParamInterface<std::tuple<std::size_t, Missing>> {};

// Each callback runs with every collaborator present and then with each one missing in turn. A
// missing collaborator silences only its own column, except where a case marks its window call as
// needing the reporter.
TEST_P(UpdateCallbacks, EachCallbackToItsWindowCallReportAndMessage) {
    const auto [index, missing] = GetParam();
    const CallbackCase& c = CallbackCases()[index];
    // The reporter is removed before Running, so the core never receives it. The window and
    // message sinks are removed afterwards through their setters.
    if (missing == Missing::kReporter) m_host.reports = nullptr;
    FakeDownloadEngine::Answers().statusText = u"connecting";
    CUpdate* core = Running();
    ASSERT_NE(core, nullptr);
    if (missing == Missing::kWindow) core->SetEventSink(nullptr);
    if (missing == Missing::kMessages) core->SetMessageSink(nullptr);
    // The clock moves 250 ms after the start, so DownloadStart reports "value 3,250,1" with the
    // time from the start to the callback.
    m_clock.Advance(250);

    // When the fixture has no engine sink, the core itself is raised as the engine's event sink.
    c.raise(EngineSink() != nullptr ? EngineSink() : static_cast<IDownloadEngineEventSink*>(core));

    // The window stays silent when it is missing, or when the reporter is missing for a case that
    // marks windowNeedsReporter.
    const bool windowQuiet =
        missing == Missing::kWindow || (missing == Missing::kReporter && c.windowNeedsReporter);
    EXPECT_EQ(m_window.calls, windowQuiet ? Calls{} : c.window);
    EXPECT_EQ(m_reports.log, missing == Missing::kReporter ? Calls{} : c.reports);
    EXPECT_EQ(m_messages.Summary(), missing == Missing::kMessages ? Calls{} : c.messages);
    Calls engine = c.engine;
    // The engine's status, task name and result are read only to fill reports, so without a
    // reporter those reads drop out. Unadvise, release and the other commands remain.
    if (missing == Missing::kReporter) {
        // Without a reporter nothing is asked for a report.
        std::erase_if(engine, [](const std::string& call) {
            return call == "status" || call == "taskname" || call == "result";
        });
    }
    EXPECT_EQ(FakeDownloadEngine::Calls(), engine);
}

// kMissing is indexed by the enum's order, so a new Missing value needs a name added here in the
// same place.
std::string CallbackCaseName(
    const ::testing::TestParamInfo<std::tuple<std::size_t, Missing>>& info) {
    static const char* const kMissing[] = {"All", "NoWindow", "NoReporter", "NoMessages"};
    return std::string(CallbackCases()[std::get<0>(info.param)].name) +
           kMissing[static_cast<int>(std::get<1>(info.param))];
}

// Range(0, 15) stops before 15, giving 15 cases times 4 settings, which is 60 tests.
INSTANTIATE_TEST_SUITE_P(Table, UpdateCallbacks,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 15),
                                            ::testing::Values(Missing::kNothing, Missing::kWindow,
                                                              Missing::kReporter,
                                                              Missing::kMessages)),
                         CallbackCaseName);

// This guards the table against losing or gaining rows without the Range being changed to match.
TEST_F(UpdateCoreTest, CallbackTableCoversEveryCase) {
    EXPECT_EQ(CallbackCases().size(), 15u);
}

// A window that refuses the pre-download step keeps the engine where it is: no downloader is
// stopped, the version download does not go on.
TEST_F(UpdateCoreTest, AWindowThatRefusesThePreDownloadKeepsTheEngineWaiting) {
    // Each answer gets a fresh core, and the core is released and the logs cleared between
    // iterations. Unlike a refused continue query, a refused pre-download also suppresses the
    // message.
    for (const std::int32_t allow : {0, 1}) {
        SCOPED_TRACE(allow);
        m_window.allowPreDownload = allow;
        CUpdate* core = Running();
        ASSERT_NE(core, nullptr);
        EngineSink()->OnPreDownload(1);
        EXPECT_EQ(m_window.calls, (Calls{"allowpredownload 1"}));
        EXPECT_EQ(FakeDownloadEngine::Calls(), allow != 0 ? Calls{"continue"} : Calls{});
        EXPECT_EQ(m_messages.Summary(), allow != 0 ? Calls{"10000108 Empty 24"} : Calls{});
        core->Release(0);
        m_core = nullptr;
        ClearLogs();
    }
}

// A refused continue query sends no command11 to the engine, but the message is still posted.
TEST_F(UpdateCoreTest, AWindowThatSaysNoKeepsTheEngineWaiting) {
    m_window.allowContinue = 0;
    Running();
    EngineSink()->OnQueryContinue();
    EXPECT_EQ(FakeDownloadEngine::Calls(), Calls{});
    EXPECT_EQ(m_messages.Summary(), (Calls{"10000107 Empty 24"}));
}

// The window's answer to strategy 5 is written into out; the fake window answers 1005.
TEST_F(UpdateCoreTest, TheWindowAnswersTheTaskStrategy) {
    Running();
    std::int32_t out = 0;
    EngineSink()->OnTaskStrategy(5, &out);
    EXPECT_EQ(out, 1005);
}

// The engine's texts and values are kept without any window call. Text15 is cut from 400
// characters to 259. Only the update text is reported, as "value 20,1".
TEST_F(UpdateCoreTest, KeptTextsAndValuesOfTheEngine) {
    CUpdate* core = Running();
    EngineSink()->OnText13(u"thirteen");
    EngineSink()->OnValue14(14);
    EngineSink()->OnText15(std::u16string(400, u'x').c_str());
    EngineSink()->OnValue16(16);
    EngineSink()->OnUpdateText(u"manifest");
    EXPECT_EQ(Text(core->EngineText13()), "thirteen");
    EXPECT_EQ(core->EngineValue14(), 14);
    EXPECT_EQ(std::u16string(core->EngineText15()), std::u16string(259, u'x'));
    EXPECT_EQ(core->EngineValue16(), 16);
    EXPECT_EQ(core->KeptManifest(), u"manifest");
    EXPECT_EQ(m_window.calls, Calls{});
    EXPECT_EQ(m_reports.log, (Calls{"value 20,1,1"}));

    // The manifest is handed out once.
    std::u16string out = u"old";
    // The first call hands the manifest out. A later call returns 0 and leaves the output empty,
    // and a null output also returns 0.
    EXPECT_EQ(core->GetPreDownloadManifest(&out), 1);
    EXPECT_EQ(out, u"manifest");
    EXPECT_EQ(core->GetPreDownloadManifest(&out), 0);
    EXPECT_EQ(out, u"");
    EXPECT_EQ(core->GetPreDownloadManifest(nullptr), 0);
    m_reports.log.clear();
    // An empty update text is not kept either, so there is still no manifest to hand out.
    EngineSink()->OnUpdateText(u"");
    EXPECT_EQ(m_reports.log, Calls{}) << "an empty text is not reported";
    EXPECT_EQ(core->GetPreDownloadManifest(&out), 0);
}

// ---- the finish ------------------------------------------------------------------------------

TEST_F(UpdateCoreTest, SuccessAfterAnUpdateFinishesOneSecondLaterOnTheTimer) {
    // Once OnUpdateNeeded has come first, a success shows at once. It sets the result to 2, sends
    // the check command "command 0,0" and launches companion 1. The "finished" call and its
    // message wait exactly 1000 ms: 999 ms is not enough, and 1 ms more fires the timer.
    CUpdate* core = Running();
    EngineSink()->OnUpdateNeeded();
    m_window.calls.clear();
    m_messages.records.clear();
    UpdateInfo info{};
    info.count = 1;
    info.entries[0].errorCode = 0;
    EngineSink()->OnUpdateSuccess(&info, u"");
    EXPECT_EQ(m_window.calls, (Calls{"showsuccess"}));
    EXPECT_EQ(core->GetUpdateResult(), 2);
    EXPECT_EQ(m_check.calls, (Calls{"command 0,0"}));
    EXPECT_EQ(m_host.launches, (std::vector<std::int32_t>{1}));
    Advance(999);
    EXPECT_EQ(m_window.calls, (Calls{"showsuccess"}));
    EXPECT_EQ(m_messages.Summary(), Calls{});
    Advance(1);
    EXPECT_EQ(m_window.calls, (Calls{"showsuccess", "finished"}));
    EXPECT_EQ(m_messages.Summary(), (Calls{"10000100 Empty 24"}));
    Advance(5000);
    EXPECT_EQ(m_window.calls.size(), 2u) << "the timer fires once";

    // Every later success of the same instance waits too. It has no first start of its
    // own to time: no report 13.
    m_window.calls.clear();
    // A success with no information or text keeps the last update information and sends no report.
    // The finish still waits the full second.
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    m_reports.log.clear();
    EngineSink()->OnUpdateSuccess(nullptr, nullptr);
    EXPECT_EQ(m_window.calls, (Calls{"showsuccess"}));
    EXPECT_EQ(m_reports.log, Calls{});
    Advance(1000);
    EXPECT_EQ(m_window.calls, (Calls{"showsuccess", "finished"}));
    UpdateInfo copy{};
    EXPECT_EQ(core->GetUpdateInfo(&copy), 1);
    EXPECT_EQ(copy.count, 1) << "a success without information keeps the last";
    // A null output makes GetUpdateInfo return 0.
    EXPECT_EQ(core->GetUpdateInfo(nullptr), 0);
}

// In the secondary pass a success launches companion 4 and sends no check command. It finishes at
// once, without the timer, and needs no message sink to do so.
TEST_F(UpdateCoreTest, ASecondaryPassSuccessLaunchesTheLaterCompanionWithoutTheCheck) {
    m_window.mode = 0;
    CUpdate* core = Running();
    core->SetMessageSink(nullptr);
    EngineSink()->OnUpdateSuccess(nullptr, nullptr);
    EXPECT_EQ(m_check.calls, Calls{});
    EXPECT_EQ(m_host.launches, (std::vector<std::int32_t>{4}));
    EXPECT_EQ(m_window.calls, (Calls{"showsuccess", "finished"})) << "no message sink needed";
}

// Releasing the core removes its pending finish timer, so 2000 ms later the window has heard
// nothing more.
TEST_F(UpdateCoreTest, ACoreReleasedWithTheFinishPendingLeavesNoTimer) {
    Running();
    EngineSink()->OnUpdateNeeded();
    EngineSink()->OnUpdateSuccess(nullptr, nullptr);
    m_core->Release(0);
    m_core = nullptr;
    m_window.calls.clear();
    Advance(2000);
    EXPECT_EQ(m_window.calls, Calls{});
}

// A failure stores code 264's text and the update information, sets the result to 1, and releases
// the engine so the core is no longer running.
TEST_F(UpdateCoreTest, FailureKeepsTheCodeTextAndInformation) {
    CUpdate* core = Running();
    UpdateInfo info{};
    info.count = 2;
    info.entries[1].errorCode = 103;
    EngineSink()->OnUpdateFail(&info, 264, u"C:\\game\\data.pak");
    EXPECT_EQ(core->GetUpdateResult(), 1);
    EXPECT_EQ(Text(core->FailureText()), "C:\\game\\data.pak");
    UpdateInfo copy{};
    ASSERT_EQ(core->GetUpdateInfo(&copy), 1);
    EXPECT_EQ(copy.entries[1].errorCode, 103);
    EXPECT_EQ(core->Engine(), nullptr);
    EXPECT_EQ(core->IsRunning(), 0);
    EXPECT_EQ(m_window.calls, (Calls{"fail 264"}));

    // A text of 520 characters or more leaves the failure text empty.
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    // 520 characters are at or past the limit, so the failure text is left empty rather than cut.
    EngineSink()->OnUpdateFail(nullptr, 1, std::u16string(520, u'a').c_str());
    EXPECT_EQ(Text(core->FailureText()), "");
}

// Both the failure raised straight through the sink and the one raised by the fake engine inside
// its own guard end with the engine gone and the core's pointer cleared.
TEST_F(UpdateCoreTest, TheEngineReleasedInsideItsOwnFailureCallback) {
    CUpdate* core = Running();
    // Straight from the engine's table, with no guard of the engine's own: the engine is
    // gone when the handler returns.
    EngineSink()->OnUpdateFail(nullptr, 7, u"");
    EXPECT_EQ(FakeDownloadEngine::Current(), nullptr);
    EXPECT_EQ(core->Engine(), nullptr);
    EXPECT_EQ(m_messages.Summary(), (Calls{"10000101 OneParamDword 28 7"}));

    // Raised as an engine does, inside its guard: it goes once the raise returns.
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    ClearLogs();
    // The logs were cleared, so only this failure's engine calls are compared.
    FakeDownloadEngine::Current()->Raise(&IDownloadEngineEventSink::OnUpdateFail, nullptr, 8, u"");
    EXPECT_EQ(FakeDownloadEngine::Current(), nullptr);
    // The summary went with the first run: no task name this time.
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"result", "unadvise", "release"}));
}

// ---- Stop --------------------------------------------------------------------------------------

TEST_F(UpdateCoreTest, StopReportsTheFirstThreeDurationsAndTheirCount) {
    // Each run lasts s seconds and 999 ms, and is recorded as s whole seconds. Only the last
    // Stop's reports remain in the log: the durations 2, 5 and 7 as values 16, 17 and 18, then the
    // count, 4. The fourth duration, 11, is kept in the list but not reported.
    CUpdate* core = Ready();
    const std::uint64_t seconds[] = {2, 5, 7, 11};
    for (std::uint64_t s : seconds) {
        core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
        m_clock.Advance(s * 1000 + 999);
        m_reports.log.clear();
        core->Stop();
    }
    // The statistics text went with the first Stop; each later one reports its value 14.
    EXPECT_EQ(m_reports.log, (Calls{"value 14,0,1", "value 16,2,1", "value 17,5,1", "value 18,7,1",
                                    "value 15,4,1"}));
    EXPECT_EQ(core->Durations(true), (std::vector<std::int32_t>{2, 5, 7, 11}));
    EXPECT_TRUE(core->Durations(false).empty());

    // A Stop without a run reports nothing; Initialize empties the lists.
    m_reports.log.clear();
    // With no run in progress, Stop has no duration to record or report.
    core->Stop();
    EXPECT_EQ(m_reports.log, Calls{});
    core->Initialize(&m_host);
    EXPECT_TRUE(core->Durations(true).empty());
}

// The time from the first start is told once, by whichever of the self-update and the success
// comes first; the other finds no first start and tells nothing (not the clock's age).
TEST_F(UpdateCoreTest, TheFirstStartsTimeIsToldOnceOnTheVirtualClock) {
    using Raise = void (*)(IDownloadEngineEventSink*);
    // Both raises are called through the sink's table, so the test needs no engine of its own to
    // drive them.
    const Raise selfUpdate = [](IDownloadEngineEventSink* s) { s->OnNeedSelfUpdate(); };
    const Raise success = [](IDownloadEngineEventSink* s) { s->OnUpdateSuccess(nullptr, u""); };
    struct Case {
        const char* name;
        Raise first;
        Raise second;
    };
    for (const Case& c : {Case{"self-update twice", selfUpdate, selfUpdate},
                          Case{"success, then self-update", success, selfUpdate},
                          Case{"self-update, then success", selfUpdate, success}}) {
        SCOPED_TRACE(c.name);
        // The first-start values are held beyond one core, so each case resets them to begin again
        // from a first start.
        CUpdate::ResetModuleValues();  // each case is the launcher's first start
        CUpdate* core = Running();
        ASSERT_NE(core, nullptr);
        IDownloadEngineEventSink* sink = EngineSink();
        ASSERT_NE(sink, nullptr);
        // After 7000 ms the first of the two callbacks reports "value 13,7,1", that is 7 seconds,
        // exactly once.
        m_clock.Advance(7000);
        c.first(sink);
        EXPECT_EQ(std::count(m_reports.log.begin(), m_reports.log.end(), "value 13,7,1"), 1);
        m_reports.log.clear();
        m_clock.Advance(15000);
        c.second(sink);
        for (const std::string& call : m_reports.log) {
            // rfind at position 0 tests for the prefix, so any value-13 report from the second
            // callback fails here.
            EXPECT_NE(call.rfind("value 13,", 0), 0u) << call;
        }
        core->Release(0);
        m_core = nullptr;
        ClearLogs();
    }
}

// 3000 ms in the secondary pass is recorded as 3 in the secondary list, and the main-pass list
// stays empty.
TEST_F(UpdateCoreTest, SecondaryPassDurationsGoToTheirOwnList) {
    m_window.mode = 0;
    CUpdate* core = Ready();
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    m_clock.Advance(3000);
    core->Stop();
    EXPECT_EQ(core->Durations(false), (std::vector<std::int32_t>{3}));
    EXPECT_TRUE(core->Durations(true).empty());
}

// Release reports the time since the first start when the host does not hold it yet: 4500 ms
// becomes 4. The value then stays at the host, so the next core's release adds no report.
TEST_F(UpdateCoreTest, ReleaseReportsTheTimeSinceTheFirstStartWhenTheHostHasNone) {
    CUpdate* core = Ready();
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    m_clock.Advance(4500);
    m_reports.log.clear();
    core->Release(0);
    m_core = nullptr;
    ASSERT_FALSE(m_reports.log.empty());
    EXPECT_EQ(m_reports.log.back(), "value 13,4,1");

    // A later core finds the value at the host: nothing more.
    m_reports.log.clear();
    core = Ready();
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    core->Stop();
    m_reports.log.clear();
    core->Release(0);
    m_core = nullptr;
    EXPECT_EQ(m_reports.log, Calls{});
}

// ---- module commands -----------------------------------------------------------------------

std::vector<std::uint8_t> StartPacket(std::uint32_t size) {
    // The command goes at offset 0 and the six values 10 to 15 at offsets 24 to 44. A value is
    // written only when its four bytes fit, so 48 bytes hold all six and 47 lose the last one.
    std::vector<std::uint8_t> packet(size, 0);
    const std::int32_t command = kUpdateCommandStart;
    std::memcpy(packet.data(), &command, sizeof(command));
    for (std::int32_t i = 0; i < 6 && 24 + 4 * (i + 1) <= static_cast<std::int32_t>(size); ++i) {
        const std::int32_t v = 10 + i;
        std::memcpy(packet.data() + 24 + 4 * i, &v, sizeof(v));
    }
    return packet;
}

TEST_F(UpdateCoreTest, ModuleCommands) {
    CUpdate* core = Ready();
    // A null packet, or a stop command of 3 bytes (less than the four bytes of a command), is
    // rejected with 0.
    EXPECT_EQ(core->OnCommand(nullptr, 48), 0);
    const std::int32_t stop = kUpdateCommandStop;
    EXPECT_EQ(core->OnCommand(&stop, 3), 0);

    // A start packet short of its values is not read and fails nothing.
    const std::vector<std::uint8_t> shortPacket = StartPacket(47);
    // The 47-byte start packet is rejected before any start, so it reaches neither the engine, the
    // window nor the message sink.
    EXPECT_EQ(core->OnCommand(shortPacket.data(), 47), 0);
    EXPECT_EQ(FakeDownloadEngine::Calls(), Calls{});
    EXPECT_EQ(m_window.calls, Calls{});
    EXPECT_EQ(m_messages.Summary(), Calls{});

    const std::vector<std::uint8_t> packet = StartPacket(48);
    // The values at offsets 24 to 44 reach the engine's start in order.
    EXPECT_EQ(core->OnCommand(packet.data(), 48), 1);
    EXPECT_EQ(FakeDownloadEngine::Calls().back(), "start 10,11,12,13,14,15");

    const std::int32_t next = kUpdateCommandContinue;
    EXPECT_EQ(core->OnCommand(&next, 4), 1);
    EXPECT_EQ(FakeDownloadEngine::Calls().back(), "command11");
    EXPECT_EQ(core->OnCommand(&stop, 4), 1);
    EXPECT_EQ(core->Engine(), nullptr);
    const std::int32_t check = kUpdateCommandCheckClient;
    EXPECT_EQ(core->OnCommand(&check, 4), 1);
    const std::int32_t other = 260;
    // A command the core does not know returns 0.
    EXPECT_EQ(core->OnCommand(&other, 4), 0);
}

// With 0 free bytes the start command runs the full failure handling. The code 0x2C00015C, which
// is 738197852 in decimal, reaches the window and the message, and the result becomes 1.
TEST_F(UpdateCoreTest, ARefusedStartCommandRunsTheFailureHandling) {
    FreeBytes() = 0;
    CUpdate* core = Ready();
    const std::vector<std::uint8_t> packet = StartPacket(64);
    EXPECT_EQ(core->OnCommand(packet.data(), 64), 0);
    EXPECT_EQ(m_window.calls, (Calls{"fail 738197852"}));
    EXPECT_EQ(m_messages.Summary(), (Calls{"10000101 OneParamDword 28 738197852"}));
    EXPECT_EQ(core->GetUpdateResult(), 1);
}

// With no engine the commands do nothing: Command13 still returns 1 and the buffer keeps "keep".
// With an engine each command is forwarded, Command12 with the buffer size 260, and the fake
// engine fills in "1.0.0".
TEST_F(UpdateCoreTest, EngineCommandsReachTheEngineWhenThereIsOne) {
    CUpdate* core = Ready();
    char16_t buffer[260] = u"keep";
    core->EngineCommand11();
    core->EngineCommand12(buffer, 260);
    EXPECT_EQ(core->EngineCommand13(), 1);
    EXPECT_EQ(Text(buffer), "keep");
    core->StartUpdate(0, 0, 0, 0, 0, 0, nullptr);
    FakeDownloadEngine::Calls().clear();
    core->EngineCommand11();
    core->EngineCommand12(buffer, 260);
    EXPECT_EQ(core->EngineCommand13(), 1);
    EXPECT_EQ(Text(buffer), "1.0.0");
    EXPECT_EQ(FakeDownloadEngine::Calls(), (Calls{"command11", "command12 260", "command13"}));
}

// ---- the server list -------------------------------------------------------------------------

UpdateServerEntry Server(std::int32_t id, std::int32_t address, std::uint16_t port,
                         std::int32_t kind, std::uint8_t tag = 0) {
    // The tag goes into data[0], which is not part of a server's identity, so the test can see
    // which copy survived a merge.
    UpdateServerEntry e{};
    e.serverId = id;
    e.address = address;
    e.port = port;
    e.kind = kind;
    e.data[0] = tag;
    return e;
}

// A null list changes nothing. In a known group, an entry is added only when no kept entry has the
// same id, address, port and kind, and new entries are appended in arrival order. An unknown group
// is copied whole, duplicates included.
TEST_F(UpdateCoreTest, MergeServerListAddsUnknownServersAndGroups) {
    CUpdate* core = Ready();
    core->MergeServerList(nullptr);
    EXPECT_TRUE(core->ServerGroups().empty());

    UpdateServerGroupList first;
    first.groups.push_back({1, {Server(1, 100, 80, 0), Server(2, 100, 80, 0)}});
    core->MergeServerList(&first);

    UpdateServerGroupList second;
    second.groups.push_back({1,
                             {Server(1, 100, 80, 0, 9),  // the same identity: not added
                              Server(1, 100, 81, 0),     // another port
                              Server(1, 101, 80, 0),     // another address
                              Server(1, 100, 80, 1)}});  // another kind
    second.groups.push_back({2, {Server(7, 1, 1, 1), Server(7, 1, 1, 1)}});
    core->MergeServerList(&second);

    ASSERT_EQ(core->ServerGroups().size(), 2u);
    // The first group keeps its two original entries and then the three that differ by port, by
    // address and by kind, at indices 2, 3 and 4.
    const auto& kept = core->ServerGroups()[0].entries;
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[0].data[0], 0) << "the kept entry stays";
    EXPECT_EQ(kept[2].port, 81);
    EXPECT_EQ(kept[3].address, 101);
    EXPECT_EQ(kept[4].kind, 1);
    EXPECT_EQ(core->ServerGroups()[1].id, 2);
    EXPECT_EQ(core->ServerGroups()[1].entries.size(), 2u) << "a new group comes whole";
}

// ---- the version configuration ----------------------------------------------------------------

TEST_F(UpdateCoreTest, TheVersionConfigurationsProviderGoesToTheInfoBridge) {
    // The configuration data is reported as value 12 with its second argument. Its provider is
    // attached to the bridge, which holds one reference and answers the check flags from it.
    CUpdate* core = Running();
    FakeVersionConfig config;
    EngineSink()->OnRecvConfigData(&config, 6);
    EXPECT_EQ(m_reports.log, (Calls{"value 12,6,1"}));
    EXPECT_EQ(core->ConfigAttached(), 1);
    EXPECT_EQ(m_bridge.provider, &config.provider);
    EXPECT_EQ(m_bridge.GetCheckFlags(), 3) << "the bridge answers from the engine's manifest";
    EXPECT_EQ(config.provider.references, 1);

    // A second configuration replaces the first; the bridge gives the first back.
    FakeVersionConfig next;
    // The new provider replaces the old one, and the old one's reference drops to 0. Attaching
    // null to the bridge then gives the new one back.
    EngineSink()->OnRecvConfigData(&next, 6);
    EXPECT_EQ(config.provider.references, 0);
    EXPECT_EQ(next.provider.references, 1);
    m_bridge.Attach(nullptr);
    EXPECT_EQ(next.provider.references, 0);
}

// Without a bridge the provider's reference is given back at once and nothing is attached, but the
// report is still sent.
TEST_F(UpdateCoreTest, WithoutABridgeTheProvidersReferenceIsGivenBack) {
    m_host.bridge = nullptr;
    CUpdate* core = Running();
    FakeVersionConfig config;
    EngineSink()->OnRecvConfigData(&config, 1);
    EXPECT_EQ(config.provider.references, 0);
    EXPECT_EQ(core->ConfigAttached(), 0);
    EXPECT_EQ(m_reports.log, (Calls{"value 12,1,1"}));
}

// The real info bridge is registered and created through the component factory, so the provider
// path is checked without the fake bridge.
TEST_F(UpdateCoreTest, TheRealInfoBridgeAnswersFromTheEnginesProvider) {
    RegisterComponentCreator(CID_INFO_BRIDGE, &CreateComponentInstance<CInfoBridge>);
    IComponent* created = CreateComponent(CID_INFO_BRIDGE, 0);
    ASSERT_NE(created, nullptr);
    auto* bridge = static_cast<IInfoBridge*>(created);
    m_host.bridge = bridge;
    CUpdate* core = Running();
    EXPECT_EQ(bridge->GetCheckFlags(), 0) << "nothing attached yet";
    FakeVersionConfig config;
    EngineSink()->OnRecvConfigData(&config, 2);
    EXPECT_EQ(core->ConfigAttached(), 1);
    EXPECT_EQ(bridge->GetCheckFlags(), 3);
    EXPECT_EQ(config.provider.references, 1);
    // The end of the run leaves the provider with the bridge; the bridge's release gives it
    // back once.
    core->Stop();
    // Stop does not take the provider back from the bridge. Only the bridge's release returns that
    // reference.
    EXPECT_EQ(config.provider.references, 1);
    bridge->Release(0);
    m_host.bridge = nullptr;
    EXPECT_EQ(config.provider.references, 0);
}

}  // namespace
}  // namespace update_core_test

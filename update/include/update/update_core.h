// CUpdate, component 0x55E (module type 3): the update core. It owns no update logic of its
// own: it creates the download engine (component 1014, another module) as a child, hands it
// the proxy and the six start values, and turns each of the engine's callbacks into calls on
// the update window's IUpdateEventSink, reports to the host's IReportSink and module messages
// to the host's IMessageSink. Along the way it measures the download from the engine's
// version records and reports the measurements at the end of a run.
//
// A missing window sink, host, reporter, message sink or engine makes the matching call a
// no-op; the rest of a handler still runs. A new instance per creation request. UI thread
// only; nothing is locked. Some statistics are module-wide: shared by every instance and by
// successive runs in one process (ResetModuleValues puts them back for tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/module_impl.h"
#include "framework/config_access.h"
#include "framework/event_source.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"
#include "framework/process_helpers.h"
#include "framework/timer_service.h"
#include "framework/window_timer.h"
#include "update/download_engine.h"
#include "update/update_event_sink.h"

#pragma pack(push, 1)

// One server of a group that MergeServerList keeps. Its identity is the first four fields.
struct UpdateServerEntry {
    std::int32_t serverId;
    std::int32_t address;
    std::uint16_t port;
    std::uint16_t reserved10;
    std::int32_t kind;
    std::uint8_t data[2328];
};
static_assert(sizeof(UpdateServerEntry) == 2344);
static_assert(offsetof(UpdateServerEntry, port) == 8);
static_assert(offsetof(UpdateServerEntry, kind) == 12);

#pragma pack(pop)

struct UpdateServerGroup {
    std::int32_t id = 0;
    std::vector<UpdateServerEntry> entries;
};

// What IUpdate::MergeServerList takes (in-process, the caller's until the call returns).
struct UpdateServerGroupList {
    std::vector<UpdateServerGroup> groups;
};

// Report ids and channels of the update core.
inline constexpr std::int32_t kUpdateReportChannelMain = 1;
inline constexpr std::int32_t kUpdateReportChannelSecondary = 5;
inline constexpr std::int32_t kUpdateReportChannelSpeed = 2;

// The core's refusal when component 1014 cannot be created.
inline constexpr std::int32_t kUpdateErrorNoEngine = 0x2C000001;
// Free space a start needs when the engine has named none yet: 1 MiB.
inline constexpr std::uint32_t kDefaultRequiredKiB = 1024;
// Timer ids of the one-shot timer.
inline constexpr std::int32_t kUpdateTimerFinish = 0;
inline constexpr std::int32_t kUpdateTimerRestart = 1;
inline constexpr std::int32_t kUpdateFinishDelayMs = 1000;
// The window timer that polls for the background downloader's end.
inline constexpr std::int32_t kUpdatePreDownloadPollTimer = 1;
inline constexpr std::uint32_t kUpdatePreDownloadPollMs = 3000;

// The assistant's wait: the default, and the range [timeout] exittimeout may set.
inline constexpr std::int32_t kUpdateAssistantWaitMs = 30000;
inline constexpr std::int32_t kUpdateAssistantWaitMin = 1000;
inline constexpr std::int32_t kUpdateAssistantWaitMax = 3600000;
// The code of a restart whose assistant did not end in time.
inline constexpr std::int32_t ERR_CLIENT_RESTART = 0x2C0001E6;
// The prompt of that time-out.
inline constexpr std::int32_t kUpdatePromptRestartTimeout = 909;
// The host's quit code after the restart through the assistant.
inline constexpr std::int32_t kUpdateRestartQuitCode = 3;
// The pre-started game's start event: "KDRM_<launcher's process id>".
inline constexpr char16_t kUpdateStartEventFormat[] = u"KDRM_%d";

// Repair-state capacities.
inline constexpr int kUpdateCheckUrlCount = 256;
inline constexpr int kUpdateCheckHashCount = 128;
inline constexpr int kUpdateRepairPathCount = 520;
// The failure texts' bound: reports are cut to 259 characters.
inline constexpr int kUpdateReportTextCount = 260;
// A failure address up to this length goes whole into text 5; a longer one continues in 6.
inline constexpr std::size_t kUpdateFailureUrlSplit = 126;
// Repair-tool downloads per core: the first failure retries once.
inline constexpr std::int32_t kUpdateRepairDownloadAttempts = 2;
// DeleteErrorFile's tries and the pause after a failed one.
inline constexpr int kUpdateDeleteTries = 3;
inline constexpr std::uint32_t kUpdateDeleteRetryMs = 50;
// The GUID file below the user's application-data folder.
inline constexpr char16_t kUpdateGuidFile[] = u"Corvane\\VabelDL\\Common.ini";
inline constexpr int kUpdateGuidCount = 1024;

// Module commands of IModule::OnCommand.
inline constexpr std::int32_t kUpdateCommandStart = 256;
inline constexpr std::int32_t kUpdateCommandContinue = 257;
inline constexpr std::int32_t kUpdateCommandStop = 258;
inline constexpr std::int32_t kUpdateCommandCheckClient = 259;
// A start packet: the command, then the six start values at bytes 24 to 47.
inline constexpr std::uint32_t kUpdateStartPacketSize = 48;
inline constexpr std::uint32_t kUpdateStartValuesOffset = 24;

// Download statistics of the current run, measured from the engine's version records.
struct UpdateStatistics {
    std::uint32_t topSpeed = 0;              // bytes per second
    std::uint32_t bottomSpeed = 0x7FFFFFFF;  // only speeds above 1024 count
    std::uint32_t averageSpeed = 0;
    std::uint32_t fileTopSpeed = 0;  // the same for the current file
    std::uint32_t fileBottomSpeed = 0x7FFFFFFF;
    std::uint32_t fileAverageSpeed = 0;
    std::int32_t progress = 0;
    std::uint32_t progressTick = 0;  // last change of the progress
    std::uint32_t longestStall = 0;  // ms
    std::uint32_t phase2Tick = 0;
    std::uint32_t phase2Time = 0;  // ms
    std::int32_t totalBytes = 0;
    std::int32_t started = 0;  // the record's value at 1580
};

class CUpdate final : public TEventSource<IUpdate, ISink, CID_UPDATE, TModuleImpl>,
                      public IDownloadEngineEventSink,
                      public TPathHelper,
                      public CTimerThunk,
                      public TProcessHelper,
                      public ITimerSink,
                      public TStringHelper,
                      public TLogHelper {
public:
    CUpdate();
    ~CUpdate() override;

    // Slot 0 of both callback interfaces and IComponent's version: 1.
    std::int32_t GetVersion() override { return 1; }

    // ---- IModule ---------------------------------------------------------------------------
    std::int32_t GetModuleType() override { return kModuleTypeUpdate; }
    std::int32_t Initialize(IApplication* host) override;
    std::int32_t OnCommand(const void* packet, std::uint32_t size) override;
    void Stop() override;

    // ---- IUpdate ---------------------------------------------------------------------------
    void SetEventSink(IUpdateEventSink* sink) override;
    std::int32_t StartUpdate(std::int32_t value1, std::int32_t value2, std::int32_t value3,
                             std::int32_t value4, std::int32_t value5, std::int32_t value6,
                             UpdateStartResult* out) override;
    std::int32_t CheckAndUpdateClient(const char16_t* commandLine) override;
    void MergeServerList(const UpdateServerGroupList* groups) override;
    std::int32_t GetUpdateResult() override { return m_nUpdateResult; }
    std::int32_t GetLastErrorCode() override { return m_nLastError; }
    void EngineCommand11() override;
    std::int32_t GetPreDownloadManifest(std::u16string* out) override;
    void EngineCommand12(char16_t* buffer, std::int32_t count) override;
    std::int32_t GetUpdateInfo(UpdateInfo* out) override;
    std::int32_t EngineCommand13() override;
    void SetSelfUpdateByHost(std::int32_t byHost) override { m_nSelfUpdateByHost = byHost; }
    void GetPreStartedGame(std::int32_t* processId, plat::HANDLE* process,
                           plat::HANDLE* startEvent) override;
    void SetGamePid(std::int32_t pid) override { m_nGamePid = pid; }
    std::int32_t GetGamePid() override { return m_nGamePid; }
    void OnDownloadRepairEXESuccess() override;
    void OnRepairEXEFail(std::int32_t code) override;
    void OnRepairEXEProgress(std::uint32_t percent) override;

    // Release hook: ends the run and reports the time since the first start when the host
    // has none yet.
    std::int32_t Uninitialize() override;

    // ---- IDownloadEngineEventSink ------------------------------------------------------------
    void OnUpdateSuccess(const UpdateInfo* info, const char16_t* text) override;
    void OnUpdateFail(const UpdateInfo* info, std::int32_t code, const char16_t* text) override;
    void OnUpToDate() override;
    void OnUpdateNeeded() override;
    void OnVersionUpdateInfo(const VersionUpdateInfo* record) override;
    void OnDownloadStart() override;
    void OnDownloadEnd() override;
    void OnUpdateText(const char16_t* text) override;
    void OnQueryContinue() override;
    void OnPreDownload(std::int32_t kind) override;
    void OnProgress(std::int32_t a, std::int32_t b) override;
    void OnNeedSelfUpdate() override;
    void OnText13(const char16_t* text) override;
    void OnValue14(std::int32_t value) override;
    void OnText15(const char16_t* text) override;
    void OnValue16(std::int32_t value) override;
    void OnTaskStrategy(std::int32_t value, std::int32_t* out) override;
    void OnSpeedInfo(const char16_t* file, std::int32_t seconds) override;
    void OnNotify19(std::int32_t a, std::int32_t b, std::int32_t c) override;
    void OnRecvConfigData(IVersionConfig* config, std::int32_t value) override;
    void OnEngineFlag(std::int32_t flag) override;

    // ---- ITimerSink --------------------------------------------------------------------------
    void OnTimer(std::int32_t id) override;

    // Forgets the window sink and the host.
    void ForgetHost();

    // ---- failures and the repair hand-off ---------------------------------------------------
    // 1 when [launchrepair] updatefail is 1 and the code is one the repair tool takes over.
    std::int32_t NeedLaunchRepairWhenUpdateFail(std::uint32_t code);
    // Asks the window to start the repair tool; non-zero when it was started.
    std::int32_t LaunchRepairClient(std::int32_t code);
    // Reads the check flags and texts from the host's info bridge and hands them to the file
    // check component; non-zero when it accepted them.
    std::int32_t CheckInit();
    // The launcher's file check before the version download goes on.
    void CheckKDRM();
    std::int32_t CheckrepairEXE();
    std::int32_t CheckAutoList();
    // Deletes a broken file (up to three tries); 1 when it is gone or was never there.
    std::int32_t DeleteErrorFile(const char16_t* path);
    void StartRepairEXEDownload();

    // ---- the client self-update and the game's pre-start ------------------------------------
    // An open handle (the caller closes it) of a running process whose executable is `path`,
    // or null.
    plat::HANDLE OpenProcessIdByName(const char16_t* path);
    // Ends a process running `path` that has not ended after three checks 10 ms apart, then
    // sleeps `waitMs`. 1.
    std::int32_t StopProcessByPath(const char16_t* path, std::uint32_t waitMs);
    // Starts the game early, waiting on its start event, when [LaunchProcess] PreLoadGame is 1.
    void PreStartGame();

    // ---- the pre-download hand-over ----------------------------------------------------------
    // 1 when no background downloader of this installation runs; 0 when one was asked to stop
    // and the poll runs.
    std::int32_t StopPreDownloader();
    void OnPreVersionpassDownload(std::int32_t id);
    void OnStopPreDLVabelDLSuccess();
    void ContinueVersionDownload();

    // The statistics summary, reports 7, 14, 5 and the longest stall; called by Stop while an
    // engine exists.
    void SendStatistics();

    // ---- for tests ---------------------------------------------------------------------------
    // Where the start's disk check reads the free bytes of the client directory's file
    // system (GetDiskFreeBytes when null). Module-wide.
    using FreeSpaceReader = int (*)(std::uint64_t* bytes);
    static void SetFreeSpaceReader(FreeSpaceReader reader);
    // Puts the module-wide values back to their start: first start and first speed record
    // still to come, no last speed, progress, file or download time.
    static void ResetModuleValues();

    IDownloadEngine* Engine() const { return m_pEngine; }
    const UpdateStatistics& Statistics() const { return m_stats; }
    std::uint32_t RequiredKiB() const { return m_nRequiredKiB; }
    std::int32_t ReportChannel() const { return m_nReportChannel; }
    std::int32_t IsRunning() const { return m_nRunning; }
    std::int32_t ConfigAttached() const { return m_bVerCfgInit; }
    const std::vector<UpdateServerGroup>& ServerGroups() const { return m_serverGroups; }
    const std::vector<std::int32_t>& Durations(bool mainPass) const {
        return mainPass ? m_durationsA : m_durationsB;
    }
    const char16_t* FailureText() const { return m_szFailureText; }
    std::int32_t RepairEXEOK() const { return m_bRepairEXEOK; }
    std::int32_t LoadConfig() const { return m_bLoadConfig; }
    std::int32_t AllFilesOK() const { return m_bKDRMALLFileOK; }
    std::int32_t RepairDownloadAttempts() const { return m_nRepairDownloadAttempts; }
    const char16_t* RepairToolPath() const { return m_szRepairToolPath; }
    std::int32_t PollTimerActive() const { return m_nPollTimerActive; }
    std::int32_t AssistantWaitMs() const { return m_nAssistantWaitMs; }
    const std::u16string& KeptManifest() const { return m_preDownloadManifest; }
    const char16_t* EngineText13() const { return m_szEngineText13; }
    const char16_t* EngineText15() const { return m_szEngineText15; }
    std::int32_t EngineValue14() const { return m_nEngineValue14; }
    std::int32_t EngineValue16() const { return m_nEngineValue16; }

private:
    std::int32_t CreateEngine();
    void ReleaseEngine();
    // The free bytes of the client directory's file system, through the test's reader.
    static int ReadFreeSpace(std::uint64_t* bytes);
    bool FreeSpaceExceeds(std::uint64_t bytes) const;
    void SendMessage(std::int32_t id);
    void SendMessage(std::int32_t id, std::uint32_t value);
    void SendVersionMessage(const VersionUpdateInfo& record);
    void MeasureVersionRecord(const VersionUpdateInfo& record);
    void ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel);
    void ReportString(std::int32_t id, const char16_t* text, std::int32_t channel);
    void ReportFailure(std::int32_t code);
    void ReportDownloadFailure();

    IUpdateEventSink* m_pEventSink = nullptr;
    IApplication* m_pHost = nullptr;
    std::int32_t m_nAssistantWaitMs = kUpdateAssistantWaitMs;
    std::int32_t m_nLastError = 0;
    // Free space a start needs, in KiB (what the engine's version records carry at 1564).
    std::uint32_t m_nRequiredKiB = 0;
    std::uint32_t m_nRunStartTick;
    ProxyConfig m_proxyConfig{};
    IDownloadEngine* m_pEngine = nullptr;
    std::vector<UpdateServerGroup> m_serverGroups;
    std::u16string m_preDownloadManifest;
    UpdateInfo m_updateInfo{};
    std::int32_t m_nUpdateResult = 0;
    IReportSink* m_pReportSink = nullptr;
    char16_t m_szEngineText13[260] = {};
    char16_t m_szEngineText15[260] = {};
    std::int32_t m_nEngineValue14 = 0;
    std::int32_t m_nEngineValue16 = 0;
    CCommonConfigRef m_commonConfig;
    ITimerObjectService* m_pTimer = nullptr;
    std::int32_t m_nUpdateNeeded = 0;
    // The pre-started game: kept for the core's lifetime, handed out as copies.
    std::int32_t m_nPreStartedPid = 0;
    plat::HANDLE m_hPreStartedProcess = nullptr;
    plat::HANDLE m_hStartEvent = nullptr;
    std::int32_t m_nSelfUpdateByHost = 0;
    std::int32_t m_nGamePid = 0;
    std::int32_t m_nPollTimerActive = 0;
    std::int32_t m_nReportChannel = kUpdateReportChannelMain;
    std::int32_t m_nUpdateMode = 1;
    std::int32_t m_nRunning = 0;
    std::uint32_t m_nFirstStartTick = 0;
    std::vector<std::int32_t> m_durationsA;
    std::vector<std::int32_t> m_durationsB;
    std::int32_t m_nErrorCode = 0;
    char16_t m_szFailureText[520] = {};
    UpdateStatistics m_stats;
    std::uint32_t m_nEngineStartTick = 0;
    // Repair state.
    std::int32_t m_nCheckListWanted = 0;
    std::int32_t m_bRepairEXEOK = 1;
    char16_t m_szCheckListHash[kUpdateCheckHashCount] = {};
    char16_t m_szCheckListURL[kUpdateCheckUrlCount] = {};
    char16_t m_szCheckExeHash[kUpdateCheckHashCount] = {};
    char16_t m_szCheckEXEURL[kUpdateCheckUrlCount] = {};
    std::int32_t m_nRepairCheckWanted = 0;
    std::uint32_t m_nRepairDownloadStartTick = 0;
    std::int32_t m_nRepairDownloadAttempts = 0;
    std::int32_t m_bVerCfgInit = 0;
    std::int32_t m_bLoadConfig = 0;
    std::int32_t m_bKDRMALLFileOK = 1;
    char16_t m_szRepairToolPath[kUpdateRepairPathCount] = {};
    // The shared file check component holds this core as its IUpdate target.
    std::int32_t m_bCheckHoldsCore = 0;
};

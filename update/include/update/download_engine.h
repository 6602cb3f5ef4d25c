// The download engine, component 1014 (another module), as the update core drives it: the
// engine's interface, the core's callback interface, the records both exchange, the
// information provider the engine hands over with its version configuration, and the module
// messages the core sends to its host.
//
// Other modules call all of these by position and read the records by byte offset, so the
// declaration order and the layouts are part of the binary contract and must never change.
// Interfaces carry no virtual destructors; records are byte-packed with fixed-width fields
// and UTF-16 texts (terminated within their capacity).
//
// Threads: every call in either direction happens on the UI thread of the process. The
// engine delivers its callbacks through the message loop, never from inside one of the
// core's calls on it; a callback may Unadvise and Release the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/application.h"
#include "app/login_records.h"
#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/sink.h"

// ---- records ------------------------------------------------------------------------------

#pragma pack(push, 1)

// What a refused start leaves in the caller's record (zeroed by the caller).
struct UpdateStartResult {
    std::int32_t branchId;      // the branch a refused start concerns; 0 for a refusal of the core
    std::int32_t errorCode;     // why the start was refused
    char16_t text[260];         // the engine's explanation, may stay empty
};
static_assert(sizeof(UpdateStartResult) == 528);
static_assert(offsetof(UpdateStartResult, errorCode) == 4);
static_assert(offsetof(UpdateStartResult, text) == 8);

inline constexpr int kUpdateInfoEntryCount = 10;

// One branch of a run's outcome.
struct UpdateInfoEntry {
    std::int32_t branchId;
    char16_t branchName[260];
    std::int32_t errorCode;     // 0 when the branch is fine, else a branch error 100 to 106
    char16_t version[260];      // the branch's version after the run, may be empty
    std::uint8_t reserved[128];
};
static_assert(sizeof(UpdateInfoEntry) == 1176);
static_assert(offsetof(UpdateInfoEntry, branchName) == 4);
static_assert(offsetof(UpdateInfoEntry, errorCode) == 524);
static_assert(offsetof(UpdateInfoEntry, version) == 528);

// Branch error codes of UpdateInfoEntry::errorCode (the update window maps each to a prompt).
inline constexpr std::int32_t kBranchErrorFirst = 100;
inline constexpr std::int32_t kBranchErrorLast = 106;

// The engine's summary of a run, handed over with success and failure. Readers take at
// most `count` entries (never more than kUpdateInfoEntryCount).
struct UpdateInfo {
    std::int32_t count;
    std::int32_t reserved;
    UpdateInfoEntry entries[kUpdateInfoEntryCount];
};
static_assert(sizeof(UpdateInfo) == 11768);
static_assert(offsetof(UpdateInfo, entries) == 8);

// Phases of VersionUpdateInfo::phase.
inline constexpr std::int32_t kVersionPhaseDownload = 1;
inline constexpr std::int32_t kVersionPhaseInstall = 2;
inline constexpr std::int32_t kVersionPhaseConfiguration = 7;
inline constexpr std::int32_t kVersionPhaseCheckFiles = 8;

// The engine's version and progress record, valid during the callback.
struct VersionUpdateInfo {
    std::int32_t branchId;          // 0
    std::int32_t visible;           // 4: non-zero shows the progress view
    char16_t file[260];             // 8: the file being downloaded or moved in
    char16_t currentVersion[128];   // 528
    char16_t targetVersion[128];    // 784
    char16_t branchName[260];       // 1040
    std::int32_t totalBytes;        // 1560: size of the download in bytes
    // 1564: size of the download in KiB, which is also the free space a start needs (the
    // core keeps it for the next start's disk check; 0 means the 1 MiB default).
    std::int32_t requiredKiB;
    std::int32_t speed;             // 1568: bytes per second, 0 while stalled
    std::int32_t reserved1572;
    std::int32_t reserved1576;
    std::int32_t started;           // 1580: non-zero once bytes moved; reported at the end
    std::int32_t percent;           // 1584: the phase's progress, 0 to 100
    std::int32_t cancelState;       // 1588: 0 Cancel allowed, 1000 not
    std::int32_t phase;             // 1592: kVersionPhase...
    std::int32_t kind;              // 1596: 2 and 9 advised updates
    char16_t message[260];          // 1600
};
static_assert(sizeof(VersionUpdateInfo) == 2120);
static_assert(offsetof(VersionUpdateInfo, file) == 8);
static_assert(offsetof(VersionUpdateInfo, currentVersion) == 528);
static_assert(offsetof(VersionUpdateInfo, targetVersion) == 784);
static_assert(offsetof(VersionUpdateInfo, branchName) == 1040);
static_assert(offsetof(VersionUpdateInfo, totalBytes) == 1560);
static_assert(offsetof(VersionUpdateInfo, requiredKiB) == 1564);
static_assert(offsetof(VersionUpdateInfo, speed) == 1568);
static_assert(offsetof(VersionUpdateInfo, started) == 1580);
static_assert(offsetof(VersionUpdateInfo, percent) == 1584);
static_assert(offsetof(VersionUpdateInfo, cancelState) == 1588);
static_assert(offsetof(VersionUpdateInfo, phase) == 1592);
static_assert(offsetof(VersionUpdateInfo, kind) == 1596);
static_assert(offsetof(VersionUpdateInfo, message) == 1600);

inline constexpr int kFailureUrlCount = 4096;

// What went wrong in the last failed run (IDownloadEngine::GetFailureInfo). The caller clears
// the record first; the engine fills what it knows.
struct DownloadFailureInfo {
    char16_t url[kFailureUrlCount];  // 0: the address being fetched
    char16_t file[260];              // 8192 (F): the file concerned
    char16_t host[260];              // 8712 (H): "host:port" of the server
    char16_t localPath[260];         // 9232 (W): where the file was written
    char16_t reserved9752[260];
    std::int32_t httpStatus;         // 10272 (L): the server's status, 0 without an answer
    std::int32_t systemError;        // 10276 (E): errno of the failed call, 0 when none
    std::int32_t timedOut;           // 10280 (T): non-zero for a time-out
    std::uint8_t reserved[252];
};
static_assert(sizeof(DownloadFailureInfo) == 10536);
static_assert(offsetof(DownloadFailureInfo, file) == 8192);
static_assert(offsetof(DownloadFailureInfo, host) == 8712);
static_assert(offsetof(DownloadFailureInfo, localPath) == 9232);
static_assert(offsetof(DownloadFailureInfo, httpStatus) == 10272);
static_assert(offsetof(DownloadFailureInfo, systemError) == 10276);
static_assert(offsetof(DownloadFailureInfo, timedOut) == 10280);

#pragma pack(pop)

// ---- the version configuration ------------------------------------------------------------

// The engine's version configuration as handed to OnRecvConfigData (valid during the call).
// Only slot 13 is called by the core; the others are the engine's.
struct IVersionConfig {
    virtual void VersionConfigSlot0() = 0;
    virtual void VersionConfigSlot1() = 0;
    virtual void VersionConfigSlot2() = 0;
    virtual void VersionConfigSlot3() = 0;
    virtual void VersionConfigSlot4() = 0;
    virtual void VersionConfigSlot5() = 0;
    virtual void VersionConfigSlot6() = 0;
    virtual void VersionConfigSlot7() = 0;
    virtual void VersionConfigSlot8() = 0;
    virtual void VersionConfigSlot9() = 0;
    virtual void VersionConfigSlot10() = 0;
    virtual void VersionConfigSlot11() = 0;
    virtual void VersionConfigSlot12() = 0;
    // Slot 13: the information provider over the server's manifest (IInfoProvider of
    // application.h), answering 1003 (check flags), 1009-1012 (check-list and repair-tool
    // addresses and digests), 5, 6 and 11. The result carries one reference that the caller
    // owns: it hands it to IInfoBridge::Attach or gives it back with IInfoProvider::Release.
    // The provider outlives the engine for as long as a reference is held. Null when none.
    virtual IInfoProvider* GetInfoProvider() = 0;

protected:
    ~IVersionConfig() = default;
};

inline constexpr int kVersionConfigSlotGetInfoProvider = 13;

// ---- the core's callback interface --------------------------------------------------------

// Advised to the engine's IEventSource (the second interface of the engine component, see
// EventSourceOf). Slot 0 is ISink::GetVersion (the core answers 1). Pointers are valid
// during the call only.
struct IDownloadEngineEventSink : ISink {
    virtual void OnUpdateSuccess(const UpdateInfo* info, const char16_t* text) = 0;           // 1
    virtual void OnUpdateFail(const UpdateInfo* info, std::int32_t code,
                              const char16_t* text) = 0;                                      // 2
    virtual void OnUpToDate() = 0;                                                            // 3
    virtual void OnUpdateNeeded() = 0;                                                        // 4
    virtual void OnVersionUpdateInfo(const VersionUpdateInfo* record) = 0;                    // 5
    virtual void OnDownloadStart() = 0;                                                       // 6
    virtual void OnDownloadEnd() = 0;                                                         // 7
    virtual void OnUpdateText(const char16_t* text) = 0;                                      // 8
    virtual void OnQueryContinue() = 0;                                                       // 9
    virtual void OnPreDownload(std::int32_t kind) = 0;                                        // 10
    virtual void OnProgress(std::int32_t a, std::int32_t b) = 0;                              // 11
    virtual void OnNeedSelfUpdate() = 0;                                                      // 12
    virtual void OnText13(const char16_t* text) = 0;                                          // 13
    virtual void OnValue14(std::int32_t value) = 0;                                           // 14
    virtual void OnText15(const char16_t* text) = 0;                                          // 15
    virtual void OnValue16(std::int32_t value) = 0;                                           // 16
    virtual void OnTaskStrategy(std::int32_t value, std::int32_t* out) = 0;                   // 17
    virtual void OnSpeedInfo(const char16_t* file, std::int32_t seconds) = 0;                 // 18
    virtual void OnNotify19(std::int32_t a, std::int32_t b, std::int32_t c) = 0;              // 19
    virtual void OnRecvConfigData(IVersionConfig* config, std::int32_t value) = 0;            // 20
    virtual void OnEngineFlag(std::int32_t flag) = 0;                                         // 21

protected:
    ~IDownloadEngineEventSink() = default;
};

// ---- the engine ---------------------------------------------------------------------------

// Component 1014. Raises IDownloadEngineEventSink events through its IEventSource. The core
// unadvises its sink before every release.
struct IDownloadEngine : IComponent {
    static constexpr ComponentId kComponentId = CID_DOWNLOAD_ENGINE;

    // Slot 8: starts a run with the core's six start values. Non-zero when the run started
    // (its outcome arrives through the callbacks, never from inside Start); 0 when refused,
    // `out` (when given) then holding the branch and the code.
    virtual std::int32_t Start(std::int32_t value1, std::int32_t value2, std::int32_t value3,
                               std::int32_t value4, std::int32_t value5, std::int32_t value6,
                               UpdateStartResult* out) = 0;
    // Slot 9: the proxy for the next start (type kProxyHttp or kProxySocks5; the record is
    // copied).
    virtual void SetProxy(const ProxyInfo* proxy) = 0;
    virtual void Reserved10() = 0;
    // Slot 11: go on after OnQueryContinue (the player agreed).
    virtual void Command11() = 0;
    // Slot 12: writes a version text into buffer (count characters, terminated).
    virtual void Command12(char16_t* buffer, std::int32_t count) = 0;
    // Slot 13: go on after OnQueryContinue without the advised part.
    virtual void Command13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    virtual void Reserved16() = 0;
    virtual void Reserved17() = 0;
    // Slot 18: the run's task name into buffer (count characters, terminated).
    virtual void GetTaskName(char16_t* buffer, std::int32_t count) = 0;
    // Slot 19: what went wrong in the last failed run (the caller cleared the record).
    virtual void GetFailureInfo(DownloadFailureInfo* out) = 0;
    // Slot 20: the host's work mode.
    virtual void SetHostWorkMode(std::int32_t mode) = 0;
    // Slots 21 and 22: the engine's status and result texts; never null, valid until the
    // next call on the engine.
    virtual const char16_t* GetStatusText() = 0;
    virtual const char16_t* GetResultText() = 0;
    // Slot 23: go on with the version download after OnPreDownload.
    virtual void ContinueVersionDownload() = 0;

protected:
    ~IDownloadEngine() = default;
};

// ---- module messages of the update core ---------------------------------------------------

inline constexpr std::int32_t UPM_UPDATE_FINISHED = 0x10000100;
inline constexpr std::int32_t UPM_UPDATE_FAILED = 0x10000101;
inline constexpr std::int32_t UPM_UP_TO_DATE = 0x10000102;
inline constexpr std::int32_t UPM_NEED_UPDATE = 0x10000103;
inline constexpr std::int32_t UPM_VERSION_UPDATE_INFO = 0x10000104;
inline constexpr std::int32_t UPM_DOWNLOAD_START = 0x10000105;
inline constexpr std::int32_t UPM_DOWNLOAD_END = 0x10000106;
inline constexpr std::int32_t UPM_QUERY_CONTINUE = 0x10000107;
inline constexpr std::int32_t UPM_VERSION_CHECK_PASSED = 0x10000108;
inline constexpr std::int32_t UPM_PROGRESS = 0x10000109;

#pragma pack(push, 1)

// "OneParamDword": the module message with one value.
struct OneParamDwordMessage {
    ModuleMessage header;
    std::uint32_t value;
};
static_assert(sizeof(OneParamDwordMessage) == 28);

// Payload of "VersionUpdateInfo": the record's texts in the ANSI code page, cut to the size.
struct VersionUpdateInfoPayload {
    std::int32_t branchId;          // record 0
    char file[520];                 // record 8
    char currentVersion[128];       // record 528
    char targetVersion[128];        // record 784
    char branchName[128];           // record 1040
    char message[520];              // record 1600
    std::int32_t totalBytes;        // record 1560
    std::int32_t requiredKiB;       // record 1564
    std::int32_t speed;             // record 1568
    std::int32_t zero;
    std::uint16_t percent;          // low halves of record 1584, 1588, 1592, 1596
    std::uint16_t cancelState;
    std::uint16_t phase;
    std::uint16_t kind;
};
static_assert(sizeof(VersionUpdateInfoPayload) == 1452);
static_assert(offsetof(VersionUpdateInfoPayload, file) == 4);
static_assert(offsetof(VersionUpdateInfoPayload, currentVersion) == 524);
static_assert(offsetof(VersionUpdateInfoPayload, targetVersion) == 652);
static_assert(offsetof(VersionUpdateInfoPayload, branchName) == 780);
static_assert(offsetof(VersionUpdateInfoPayload, message) == 908);
static_assert(offsetof(VersionUpdateInfoPayload, totalBytes) == 1428);
static_assert(offsetof(VersionUpdateInfoPayload, requiredKiB) == 1432);
static_assert(offsetof(VersionUpdateInfoPayload, speed) == 1436);
static_assert(offsetof(VersionUpdateInfoPayload, zero) == 1440);
static_assert(offsetof(VersionUpdateInfoPayload, percent) == 1444);
static_assert(offsetof(VersionUpdateInfoPayload, kind) == 1450);

// "VersionUpdateInfo": UPM_VERSION_UPDATE_INFO with the record's payload.
struct VersionUpdateInfoMessage {
    ModuleMessage header;
    VersionUpdateInfoPayload payload;
};
static_assert(sizeof(VersionUpdateInfoMessage) == 1476);

#pragma pack(pop)

// The core's own refusal of a start: the free space is not above the need.
inline constexpr std::int32_t kUpdateErrorNoDiskSpace = 0x2C00015C;

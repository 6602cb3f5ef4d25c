// The download manager (component 148) and its parameter object (component 140) of the
// download module, as the file check and the check download call them, with the two records
// they exchange. Declared in slot order; other modules call them by position.
//
// A task is named ("ClientCheck", "KDRMCheck"); SetTaskParameters gives a task name its
// parameter object (server, port, server path, local folder). A start fetches each file as
// http://<host>:<port>/<server path><file name> into the folder and answers a task id above
// 0 (0 or below: not started). The manager's events go to the ISink objects advised on its
// second interface (IEventSource, event_source.h), as IDownloadTaskSink calls, on the thread
// that created the manager, from its message loop, never from inside a start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/component.h"
#include "framework/sink.h"

inline constexpr ComponentId CID_DOWNLOAD_PARAM = 140;
inline constexpr ComponentId CID_DOWNLOAD_MANAGER = 148;

#pragma pack(push, 1)

// The task record: the files of a task, as StartTaskList takes it and as the events hand it
// back (the success of a single file carries a record with that one file).
inline constexpr int kDownloadTaskMaxFiles = 20;
inline constexpr int kDownloadNameCount = 260;
struct DownloadTaskRecord {
    std::int32_t fileCount;                                        // 0: at most 20 used
    std::int32_t ids[kDownloadTaskMaxFiles];                       // 4
    std::int32_t types[kDownloadTaskMaxFiles];                     // 84
    char16_t taskNames[kDownloadTaskMaxFiles][kDownloadNameCount];  // 164
    char16_t fileNames[kDownloadTaskMaxFiles][kDownloadNameCount];  // 10564
};
static_assert(sizeof(DownloadTaskRecord) == 20964);
static_assert(offsetof(DownloadTaskRecord, ids) == 4);
static_assert(offsetof(DownloadTaskRecord, types) == 84);
static_assert(offsetof(DownloadTaskRecord, taskNames) == 164);
static_assert(offsetof(DownloadTaskRecord, fileNames) == 10564);

// An endpoint of the download service with a short host.
struct DownloadShortEndpoint {
    char16_t host[32];
    std::uint16_t port;
};
static_assert(sizeof(DownloadShortEndpoint) == 66);

struct DownloadEndpoint {
    char16_t host[256];
    std::uint16_t port;
};
static_assert(sizeof(DownloadEndpoint) == 514);

// The parameter record of IDownloadParams::SetParameters. Fields not named here are zero.
struct DownloadParamRecord {
    char16_t serverPath[4096];          // 0: "a/b/" (the file name is appended)
    char16_t saveFolder[260];           // 8192: local folder, absolute
    char16_t saveFolder2[260];          // 8712: the same folder again
    std::int32_t zero9232;              // 9232
    std::uint8_t pad9236[4];
    std::int32_t timeoutMs;             // 9240
    std::uint8_t pad9244[4];
    std::uint16_t flag9248;             // 9248: 1
    std::uint8_t pad9250[2];
    char16_t host[64];                  // 9252
    std::uint32_t hostAddress;          // 9380: IPv4 in network order, for a dotted host
    std::uint16_t port;                 // 9384
    std::uint8_t pad9386[17960 - 9386];
    std::int32_t zero17960;             // 17960
    DownloadShortEndpoint shortEndpoints[3];  // 17964 (the check download: the full address)
    DownloadEndpoint endpoint18162;     // 18162
    DownloadEndpoint endpoint18676;     // 18676
    DownloadEndpoint endpoint19190;     // 19190, with a second port after it
    std::uint16_t endpoint19190Port2;   // 19704
    DownloadEndpoint endpoint19706;     // 19706
    DownloadEndpoint endpoint20220;     // 20220
    DownloadEndpoint endpoint20734;     // 20734
    std::int32_t one21248;              // 21248
    std::int32_t zero21252;             // 21252
    std::uint8_t pad21256[23308 - 21256];
};
static_assert(sizeof(DownloadParamRecord) == 23308);
static_assert(offsetof(DownloadParamRecord, saveFolder) == 8192);
static_assert(offsetof(DownloadParamRecord, saveFolder2) == 8712);
static_assert(offsetof(DownloadParamRecord, zero9232) == 9232);
static_assert(offsetof(DownloadParamRecord, timeoutMs) == 9240);
static_assert(offsetof(DownloadParamRecord, flag9248) == 9248);
static_assert(offsetof(DownloadParamRecord, host) == 9252);
static_assert(offsetof(DownloadParamRecord, hostAddress) == 9380);
static_assert(offsetof(DownloadParamRecord, port) == 9384);
static_assert(offsetof(DownloadParamRecord, zero17960) == 17960);
static_assert(offsetof(DownloadParamRecord, shortEndpoints) == 17964);
static_assert(offsetof(DownloadParamRecord, endpoint18162) == 18162);
static_assert(offsetof(DownloadParamRecord, endpoint18676) == 18676);
static_assert(offsetof(DownloadParamRecord, endpoint19190) == 19190);
static_assert(offsetof(DownloadParamRecord, endpoint19706) == 19706);
static_assert(offsetof(DownloadParamRecord, endpoint20220) == 20220);
static_assert(offsetof(DownloadParamRecord, endpoint20734) == 20734);
static_assert(offsetof(DownloadParamRecord, one21248) == 21248);
static_assert(offsetof(DownloadParamRecord, zero21252) == 21252);

#pragma pack(pop)

// Error codes of OnDownloadError: an HTTP status of 400 or more as it is; otherwise one of
// these.
inline constexpr std::int32_t kDownloadErrorTransfer = 1000;  // + the transfer library's code
inline constexpr std::int32_t kDownloadErrorLocalFile = 2000;  // the file could not be written
inline constexpr std::int32_t kDownloadErrorCancelled = 2001;
inline constexpr std::int32_t kDownloadErrorNoParameters = 2002;  // task has no usable parameters

// The events of a task, advised on the manager's second interface.
struct IDownloadTaskSink : ISink {
    // Slot 1: the task ended well; record is its DownloadTaskRecord (valid during the call).
    virtual void OnDownloadSuccess(std::int32_t taskId, const void* record) = 0;
    // Slot 2: the task failed with code.
    virtual void OnDownloadError(std::int32_t taskId, std::int32_t code) = 0;
    // Slot 3: bytes done of total (total 0: not known yet).
    virtual void OnDownloadProgress(std::int32_t taskId, std::uint32_t total, std::uint32_t done,
                                    std::int32_t reserved1, std::int32_t reserved2) = 0;
    // Slots 4 to 8: not used by these callers.
    virtual void OnTaskEvent4() = 0;
    virtual void OnTaskEvent5() = 0;
    virtual void OnTaskEvent6() = 0;
    virtual void OnTaskEvent7() = 0;
    virtual void OnTaskEvent8() = 0;

protected:
    ~IDownloadTaskSink() = default;
};

struct IDownloadParams;

struct IDownloadManager : IComponent {
    static constexpr ComponentId kComponentId = CID_DOWNLOAD_MANAGER;

    // Slot 8: starts task `task` for one file with the task's parameters. The four numbers
    // are the callers' fixed (-1, 0, 4, 1). A task id above 0, or 0 when not started (no
    // parameters for the task, a file name that is not a plain name, a refused start).
    virtual std::int32_t StartDownload(const char16_t* task, const char16_t* fileName,
                                       std::int32_t id, std::int32_t reserved,
                                       std::int32_t type, std::int32_t flag) = 0;
    // Slot 9: starts the files of a task record (its first task name names the parameters);
    // a task id above 0, or 0.
    virtual std::int32_t StartTaskList(const DownloadTaskRecord* record, std::int32_t reserved,
                                       std::int32_t flag) = 0;
    virtual void ManagerSlot10() = 0;
    virtual void ManagerSlot11() = 0;
    // Slot 12: task `task` downloads with these parameters (a copy is taken now). 1, or 0
    // for a null argument.
    virtual std::int32_t SetTaskParameters(const char16_t* task, IDownloadParams* params) = 0;
    virtual void ManagerSlot13() = 0;
    virtual void ManagerSlot14() = 0;
    virtual void ManagerSlot15() = 0;
    virtual void ManagerSlot16() = 0;
    virtual void ManagerSlot17() = 0;
    // Slot 18: stops task `taskId`; its files are removed and no event of it follows. 1 when
    // it was running.
    virtual std::int32_t CancelTask(std::int32_t taskId) = 0;

protected:
    ~IDownloadManager() = default;
};

struct IDownloadParams : IComponent {
    static constexpr ComponentId kComponentId = CID_DOWNLOAD_PARAM;

    // Slot 8: keeps a copy of the record. 1, or 0 for null.
    virtual std::int32_t SetParameters(const DownloadParamRecord* record) = 0;
    // Slot 9: selects a file of the task by name; 1 when it is a plain file name and the
    // parameters name a folder.
    virtual std::int32_t SelectFile(const char16_t* fileName) = 0;
    virtual void ParamsSlot10() = 0;
    virtual void ParamsSlot11() = 0;
    virtual void ParamsSlot12() = 0;
    virtual void ParamsSlot13() = 0;
    virtual void ParamsSlot14() = 0;
    virtual void ParamsSlot15() = 0;
    virtual void ParamsSlot16() = 0;
    virtual void ParamsSlot17() = 0;
    // Slot 18: the selected file's final local path into buffer[count]; 1, or 0 when none is
    // selected or it does not fit.
    virtual std::int32_t GetLocalPath(char16_t* buffer, std::int32_t count) = 0;
    virtual void ParamsSlot19() = 0;
    // Slot 20: the local path the selected file is written under until it is complete.
    virtual std::int32_t GetPartialPath(char16_t* buffer, std::int32_t count) = 0;

protected:
    ~IDownloadParams() = default;
};

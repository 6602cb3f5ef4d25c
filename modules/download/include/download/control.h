// The download module "VabelDL.dll": the download manager (148, IDownloadManager) and its
// parameter object (140, IDownloadParams), both in framework/download_manager.h, and the
// control interface that tests use to watch and steer them (export kDownloadControlExport).
//
// ---- The manager ---------------------------------------------------------------------------
//
// A task fetches its files one after the other, each with an HTTP GET (libcurl) of
// http://<host>:<port>/<server path><file name> from the task's parameters, on a thread of
// its own. The server path is sent percent-encoded (its "/" kept); the host must be a name
// or a dotted address. Redirects are not followed and only http is spoken. A file is
// written under "<name>.part" in the parameters' folder and renamed to its name only once
// it is complete: a failed, cancelled or cut transfer leaves nothing under the final name
// and removes the partial file. Every transfer is bounded by "config\download.ini" of the
// client directory, read at each start:
//   [limits] maxkib=262144        the most a file may hold: a longer declared length, or the
//                                 body passing it, ends the transfer with kDownloadErrorTransfer
//                                 + CURLE_FILESIZE_EXCEEDED
//            minspeed=1024        bytes a second: a transfer whose average over the last
//            speedwindowms=30000  window stays below ends with kDownloadErrorTransfer +
//                                 CURLE_OPERATION_TIMEDOUT (a server that trickles); 0: no floor
// Refused at the start (answer 0): a task without parameters,
// a file name that is not a plain name (no "\", "/", ":", control character, "." or ".."),
// a host or folder that is unusable, a start the control makes fail.
//
// Events go to the sinks advised on the manager's second interface, on the thread that
// created the manager, through a message-only window served by that thread's message loop;
// never from inside a start. Per task: progress (total and done bytes of the current file;
// at most one pending, a newer one replaces it), then exactly one of success (the task
// record) or error (an HTTP status of 400 or more, kDownloadErrorTransfer + the libcurl
// code, kDownloadErrorLocalFile). A sink may unadvise, cancel or release the manager inside
// its callback: nothing more of that dispatch reaches anyone after a release, and a
// cancelled task sends nothing more. Release cancels every task and waits for its thread.
//
// ---- The parameter object --------------------------------------------------------------
//
// Keeps a copy of the record given to SetParameters; the manager copies it again when a
// task is given it, so the object may go after SetTaskParameters. SelectFile(name) selects a
// plain file name; GetLocalPath and GetPartialPath then give "<folder>\<name>" and
// "<folder>\<name>.part".
#pragma once

#include <cstdint>

#include "framework/download_manager.h"

enum DownloadEvent : std::int32_t {
    kDownloadCreated = 1,         // componentId: 148 or 140
    kDownloadReleased = 2,
    kDownloadSetParameters = 3,   // text: the server path
    kDownloadSetTask = 4,         // text: the task name; result
    kDownloadStart = 5,           // text: the first file; a: the file count; taskId, result
    kDownloadCancel = 6,          // taskId, result
    kDownloadTransfer = 7,        // a transfer began: text the URL; taskId
    kDownloadFiredProgress = 8,   // taskId; a total; b done
    kDownloadFiredSuccess = 9,    // taskId
    kDownloadFiredError = 10,     // taskId; a the code
};

inline constexpr int kDownloadLogCapacity = 4096;
inline constexpr int kDownloadTextCapacity = 260;

#pragma pack(push, 1)
struct DownloadObservation {
    std::int32_t sequence;
    std::int32_t event;  // DownloadEvent
    std::int32_t componentId;
    std::int32_t taskId;
    std::int32_t result;
    std::uint32_t threadId;
    std::int64_t a;
    std::int64_t b;
    std::uint64_t component;
    char16_t text[kDownloadTextCapacity];  // cut to kDownloadTextCapacity - 1 characters
};
#pragma pack(pop)
static_assert(sizeof(DownloadObservation) == 6 * 4 + 3 * 8 + 2 * kDownloadTextCapacity);

// In slot order; it lives as long as the module. Safe from several threads.
struct IDownloadControl {
    // Slots 0 to 2: the observation log (0 the oldest kept).
    virtual std::int32_t GetObservationCount() = 0;
    virtual std::int32_t GetObservation(std::int32_t index, DownloadObservation* out) = 0;
    virtual void ClearObservations() = 0;
    // Slot 3: the next `times` starts are refused (times <= 0 ends it).
    virtual void FailStarts(std::int32_t times) = 0;
    // Slot 4: task taskId stops its transfer and reports code as its error. 1 when running.
    virtual std::int32_t InjectError(std::int32_t taskId, std::int32_t code) = 0;
    // Slot 5: task taskId reports this progress (queued like a real one). 1 when running.
    virtual std::int32_t InjectProgress(std::int32_t taskId, std::uint32_t total,
                                        std::uint32_t done) = 0;
    // Slot 6: the record of the latest SetParameters of any parameter object; 0 before any.
    virtual std::int32_t GetLastParameters(DownloadParamRecord* out) = 0;
    // Slot 7: live components of id (148 or 140).
    virtual std::int32_t GetLiveCount(ComponentId id) = 0;
    // Slot 8: tasks whose thread still runs, over every manager.
    virtual std::int32_t GetRunningTaskCount() = 0;

protected:
    ~IDownloadControl() = default;
};

inline constexpr char kDownloadControlExport[] = "DownloadControl";
using PFN_DownloadControl = IDownloadControl* (*)();

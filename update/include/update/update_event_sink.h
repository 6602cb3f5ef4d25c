// IUpdateEventSink: how the update core tells the update window what happens in a run. The
// window hands it to the core with IUpdate::SetEventSink. Called by position from another
// component, so the declaration order is part of the contract. UI thread only; pointers are
// valid during the call.
#pragma once

#include <cstdint>

#include "update/download_engine.h"

struct IUpdateEventSink {
    // Slot 0: never called by the core; implementations answer 1.
    virtual std::int32_t Reserved0() = 0;
    // Slot 1: non-zero for the main update pass, 0 for the secondary one.
    virtual std::int32_t GetUpdateMode() = 0;
    virtual void OnUpdateFinished() = 0;                                          // 2
    virtual void OnUpdateFail(std::int32_t code) = 0;                             // 3
    // Slot 4: non-zero when the repair tool was started.
    virtual std::int32_t OnNeedRepairClient(const char16_t* arguments, std::int32_t code) = 0;
    virtual void OnUpdateSuccess() = 0;                                           // 5: up to date
    virtual void OnNeedUpdate() = 0;                                              // 6
    virtual void OnUpdateNotify(const VersionUpdateInfo* record) = 0;             // 7
    virtual void OnRepairProgress(std::int32_t finished, std::int32_t percent) = 0;  // 8
    virtual void OnEngineStarted() = 0;                                           // 9
    virtual void OnEngineStopped() = 0;                                           // 10
    // Slots 11 and 12: *allow is 1 on entry; the sink may set it to 0.
    virtual void OnQueryContinue(std::int32_t* allow) = 0;                        // 11
    virtual void AllowPreDownload(std::int32_t kind, std::int32_t* allow) = 0;    // 12
    virtual void OnProgress(std::int32_t a, std::int32_t b) = 0;                  // 13
    virtual void OnVersionList() = 0;                                             // 14
    virtual void TaskStrategyAdvise(std::int32_t value, std::int32_t* out) = 0;   // 15
    virtual void OnShowUpdateSuccess() = 0;                                       // 16
    virtual void SetEngineFlag(std::int32_t value) = 0;                           // 17
    virtual void OnSelfUpdate() = 0;                                              // 18

protected:
    IUpdateEventSink() = default;
    IUpdateEventSink(const IUpdateEventSink&) = default;
    IUpdateEventSink& operator=(const IUpdateEventSink&) = default;
    ~IUpdateEventSink() = default;
};

// An update core for the file check's tests: records the three repair-tool results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/application.h"
#include "fake_application.h"

namespace kdrm_test {

// The update core as the file check's tests need it: every IUpdate call the check does not report
// through is a no-op returning 0, except EngineCommand13, which returns 1. Only the three
// repair-tool callbacks record what they hear.
class FakeUpdate : public FakeModule<IUpdate, CID_UPDATE, kModuleTypeUpdate> {
public:
    // IUpdate
    void SetEventSink(IUpdateEventSink*) override {}
    std::int32_t StartUpdate(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t, UpdateStartResult*) override {
        return 0;
    }
    std::int32_t CheckAndUpdateClient(const char16_t*) override { return 0; }
    void MergeServerList(const UpdateServerGroupList*) override {}
    std::int32_t GetUpdateResult() override { return 0; }
    std::int32_t GetLastErrorCode() override { return 0; }
    void EngineCommand11() override {}
    std::int32_t GetPreDownloadManifest(std::u16string*) override { return 0; }
    void EngineCommand12(char16_t*, std::int32_t) override {}
    std::int32_t GetUpdateInfo(UpdateInfo*) override { return 0; }
    std::int32_t EngineCommand13() override { return 1; }
    void SetSelfUpdateByHost(std::int32_t) override {}
    void GetPreStartedGame(std::int32_t*, plat::HANDLE*, plat::HANDLE*) override {}
    void SetGamePid(std::int32_t) override {}
    std::int32_t GetGamePid() override { return 0; }
    // The count is raised before onEnd runs, so a waiter woken by onEnd already sees the success.
    // onEnd runs on whichever thread made the callback.
    void OnDownloadRepairEXESuccess() override {
        ++successes;
        if (onEnd) onEnd();
    }
    // Each failure code is kept in call order, and then onEnd runs as it does for a success.
    void OnRepairEXEFail(std::int32_t code) override {
        failures.push_back(code);
        if (onEnd) onEnd();
    }
    // Progress only records the percent: it never calls onEnd and never makes Ended true.
    void OnRepairEXEProgress(std::uint32_t percent) override { progress.push_back(percent); }

    // True once either end callback has come, whatever progress came before it.
    bool Ended() const { return successes > 0 || !failures.empty(); }

    int successes = 0;
    std::vector<std::int32_t> failures;
    std::vector<std::uint32_t> progress;
    // Optional: when left empty, the end callbacks only record.
    std::function<void()> onEnd;
};

}  // namespace kdrm_test

// An update core for the file check's tests: records the three repair-tool results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/application.h"

namespace kdrm_test {

class FakeUpdate : public IUpdate {
public:
    // IComponent
    ComponentId GetComponentID() override { return CID_UPDATE; }
    std::int32_t GetVersion() override { return 1; }
    void Release(std::int32_t) override {}
    std::int32_t GetAutoRelease() override { return 0; }
    void SetAutoRelease(std::int32_t) override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    // IModule
    std::int32_t GetModuleType() override { return kModuleTypeUpdate; }
    std::int32_t Initialize(IApplication*) override { return 1; }
    void SetMessageSink(IMessageSink*) override {}
    std::int32_t OnCommand(const void*, std::uint32_t) override { return 0; }
    void Stop() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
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
    void OnDownloadRepairEXESuccess() override {
        ++successes;
        if (onEnd) onEnd();
    }
    void OnRepairEXEFail(std::int32_t code) override {
        failures.push_back(code);
        if (onEnd) onEnd();
    }
    void OnRepairEXEProgress(std::uint32_t percent) override { progress.push_back(percent); }

    bool Ended() const { return successes > 0 || !failures.empty(); }

    int successes = 0;
    std::vector<std::int32_t> failures;
    std::vector<std::uint32_t> progress;
    std::function<void()> onEnd;
};

}  // namespace kdrm_test

// Stand-ins for the host side of the application interfaces, for tests and the testbed hosts:
// a module that takes every call and does nothing, and an application that answers nothing.
// A user overrides what it looks at.
#pragma once

#include <cstdint>

#include "app/application.h"
#include "fake_component.h"

namespace kdrm_test {

template <class Interface, ComponentId kId, std::int32_t kModuleType>
class FakeModule : public FakeComponent<Interface, kId> {
public:
    std::int32_t GetModuleType() override { return kModuleType; }
    std::int32_t Initialize(IApplication*) override { return 1; }
    void SetMessageSink(IMessageSink*) override {}
    std::int32_t OnCommand(const void*, std::uint32_t) override { return 0; }
    void Stop() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
};

class FakeApplication : public FakeComponent<IApplication, CID_APPLICATION> {
public:
    void Run(RunCallback) override {}
    void Quit(std::int32_t) override {}
    std::int32_t GetModule(std::int32_t, IModule**) override { return 0; }
    void SetLoginInfo(const LoginInfo*) override {}
    void SetLoginSigInfo(const LoginSigInfo*) override {}
    std::int32_t GetLoginSigInfo(LoginSigInfo*) override { return 0; }
    std::int32_t GetLoginInfo(LoginInfo*) override { return 0; }
    std::int32_t GetLoginExtraInfo(LoginExtraInfo*) override { return 0; }
    std::int32_t GetProxyConfig(ProxyConfig*) override { return 0; }
    void SetProxyConfig(const ProxyConfig*) override {}
    std::int32_t GetCommandStrings(char16_t*) override { return 0; }
    std::int32_t IsLoginInfoValid() override { return 0; }
    void LaunchProcess(std::int32_t) override {}
    IInfoBridge* GetInfoBridge() override { return nullptr; }
    std::int32_t InvokeRunCallback(std::int32_t) override { return 0; }
    void SetReportSink(IReportSink*) override {}
    IReportSink* GetReportSink() override { return nullptr; }
    void GetLaunchData(void*) override {}
    std::int32_t GetWorkMode() override { return 0; }
    void SetWorkMode(std::int32_t) override {}
};

}  // namespace kdrm_test

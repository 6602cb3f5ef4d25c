// CApplication, component 0x200000F: the component the launcher drives.
//
// The launcher creates it, hands it its report sink (IApplication::SetReportSink), calls
// IApplication::Run once and releases it. Run, in this order:
//   1. parses the launcher's command line (launch_cmdline.h); a rejected one shows the notice
//      of 0x2C0001A7 from "config\message.ini";
//   2. notes the start tick;
//   3. with an accepted command line, creates the modules of [client] modules (default
//      kDefaultModuleList): 0x200000E is skipped, each module is created through the factory,
//      listed under its module type and initialised with the application; creation stops at
//      the first failure (an entry that does not create, does not initialise, or is empty);
//   4. starts the companion of [LaunchProcess] (LaunchTime 0);
//   5. when all went well, runs the message loop until IApplication::Quit, then starts the
//      pre-download program of [client] predownload and reports the outcome (14);
//      otherwise starts the repair tool ([checkclient] checktoolname, default "repair.exe")
//      with the command line "-t";
//   6. releases the modules, newest first, each taken off the list before its release so
//      that a module being released is never handed out again.
//
// Child processes get an argument vector, never a shell, and no inherited descriptors. The
// pre-download manifest is server text: one that holds a double quote, a CR, a LF or a NUL,
// or ends in a backslash, could change the pre-download program's arguments, and is refused
// (report 14 with 10 + ERROR_INVALID_DATA); a command line that does not fit in 259
// characters is refused too (10 + ERROR_INSUFFICIENT_BUFFER) rather than started cut.
//
// Everything runs on the launcher's thread that calls Run.
#pragma once

#include <cstdint>
#include <vector>

#include "app/application.h"
#include "app/launch_cmdline.h"
#include "framework/component_impl.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"
#include "framework/vabel_ptr.h"
#include "plat/handle.h"

// The modules created when [client] modules is empty.
inline constexpr char16_t kDefaultModuleList[] =
    u"0x2000009,0x200000E,0x55e,0x560,0x2000005,0x200000A";

// The error code whose notice a rejected command line shows.
inline constexpr std::int32_t kErrorCommandLineInvalid = 0x2C0001A7;

// The notice file, below the executable's directory.
inline constexpr char16_t kNoticeFile[] = u"config\\message.ini";

// Longest pre-download command line, terminator included.
inline constexpr int kPreDownloadCommandCount = 260;

class CApplication final : public TComponentImpl<IApplication, CID_APPLICATION>,
                           public TStringHelper,
                           public TPathHelper,
                           public TLogHelper {
public:
    CApplication();
    ~CApplication() override;

    // ---- IApplication ------------------------------------------------------------------
    void Run(RunCallback callback) override;
    void Quit(std::int32_t code) override;
    std::int32_t GetModule(std::int32_t moduleType, IModule** out) override;
    void SetLoginInfo(const LoginInfo* info) override;
    void SetLoginSigInfo(const LoginSigInfo* info) override;
    std::int32_t GetLoginSigInfo(LoginSigInfo* out) override;
    std::int32_t GetLoginInfo(LoginInfo* out) override;
    std::int32_t GetLoginExtraInfo(LoginExtraInfo* out) override;
    std::int32_t GetProxyConfig(ProxyConfig* out) override;
    void SetProxyConfig(const ProxyConfig* config) override;
    std::int32_t GetCommandStrings(char16_t* buffer) override;
    std::int32_t IsLoginInfoValid() override;
    void LaunchProcess(std::int32_t when) override;
    IInfoBridge* GetInfoBridge() override;
    std::int32_t InvokeRunCallback(std::int32_t value) override;
    void SetReportSink(IReportSink* sink) override;
    IReportSink* GetReportSink() override;
    void GetLaunchData(void* out) override;
    std::int32_t GetWorkMode() override;
    void SetWorkMode(std::int32_t mode) override;

    // Slot 28, the release hook: ends the companion when LaunchKill asked for it, and
    // forgets it. 1 when a companion was held, else 0.
    std::int32_t Uninitialize() override { return KillLaunchedProcess(); }
    std::int32_t KillLaunchedProcess();

private:
    struct ModuleEntry {
        std::int32_t moduleType;
        IModule* module;
    };

    void ShowNotice(std::int32_t code);
    std::int32_t CreateModules();
    std::int32_t AddModule(const char16_t* entry);
    void MakeWindowMessageLoop();
    void StartPreDownload();
    std::int32_t PreDownload();
    void RunRepairTool();
    void ReleaseModules();

    std::vector<ModuleEntry> m_modules;  // in creation order
    CLaunchCommandLine m_commandLine;    // login record, proxy block, texts, launch data
    LoginSigInfo m_loginSigInfo;
    LoginExtraInfo m_loginExtraInfo;
    std::int32_t m_bQuit = 0;
    std::int32_t m_bProxySet = 0;
    std::uint32_t m_dwStartTick = 0;
    plat::HANDLE m_hLaunchedProcess = nullptr;
    std::int32_t m_bKillLaunchedProcess = 0;
    TVabelPtr<IInfoBridge> m_pInfoBridge;
    RunCallback m_pfnRunCallback = nullptr;
    IReportSink* m_pReportSink = nullptr;
    std::int32_t m_nWorkMode = 0;
};

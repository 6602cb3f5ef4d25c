// The application's interfaces as the launcher and the modules see them: IApplication (the
// host of every module and step window), IModule (the contract of every component named in
// [client] modules), the info bridge and its provider, and the application's view of the
// update core.
//
// Other modules call all of these by position, so the declaration order is part of the
// binary contract and must never change. Declared without virtual destructors (a virtual
// destructor takes two slots); components end only through IComponent::Release. Every
// operation is called on the launcher's UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/login_records.h"
#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/report_sink.h"
#include "framework/sink.h"
#include "plat/handle.h"

struct IApplication;
struct IInfoBridge;

// ---- module types: the key of IApplication::GetModule ------------------------------------

inline constexpr std::int32_t kModuleTypeFlow = 1;        // 0x2000009
inline constexpr std::int32_t kModuleTypeUpdate = 3;      // 0x55E
inline constexpr std::int32_t kModuleTypeLogin = 4;       // 0x560
inline constexpr std::int32_t kModuleTypeGameInfo = 5;    // 0x2000005, another module
inline constexpr std::int32_t kModuleTypeUIFrame = 6;     // 0x200000A
inline constexpr std::int32_t kModuleTypeClientCheck = 10;  // no module of this library

// ---- reports of the application to the launcher's IReportSink ----------------------------

inline constexpr std::int32_t kReportCloseCode = 9;
inline constexpr std::int32_t kReportQuitCode = 10;
inline constexpr std::int32_t kReportPreDownload = 14;
inline constexpr std::int32_t kReportChannelApplication = 0;

// Values of report 14.
inline constexpr std::int32_t kPreDownloadNotStarted = 0;  // no update core, bridge or program
inline constexpr std::int32_t kPreDownloadStarted = 1;
inline constexpr std::int32_t kPreDownloadNoManifest = 2;
inline constexpr std::int32_t kPreDownloadNoGame = 3;
// Plus the system error: the start failed, or was refused (13 a manifest that cannot be
// quoted, 122 a command line that does not fit).
inline constexpr std::int32_t kPreDownloadErrorBase = 10;

// ---- module messages ----------------------------------------------------------------------

#pragma pack(push, 1)
// What a module sends through IMessageSink::ReceiveMessage; typeName is zero-padded ANSI
// ("Empty", "OneParamDword", ...).
struct ModuleMessage {
    std::int32_t id;
    char typeName[20];
};
#pragma pack(pop)
static_assert(sizeof(ModuleMessage) == 24);

// Receiver of a module's messages (nothing in this library sets one).
struct IMessageSink : ISink {
    // Slot 1: a message record of `size` bytes (valid during the call).
    virtual std::int32_t ReceiveMessage(const void* record, std::uint32_t size) = 0;

protected:
    ~IMessageSink() = default;
};

// Sends the "Empty" message {id, "Empty"} to `sink` and returns its answer; 0 without a sink.
// The template slot PostEmptyMessage of the module and account layers.
inline std::int32_t PostEmptyMessageTo(IMessageSink* sink, std::int32_t id) {
    if (sink == nullptr) return 0;
    ModuleMessage message{};
    message.id = id;
    std::memcpy(message.typeName, "Empty", sizeof("Empty"));
    return sink->ReceiveMessage(&message, sizeof(message));
}

// ---- IModule --------------------------------------------------------------------------------

// The contract of every component the application creates from [client] modules.
struct IModule : IComponent {
    // Slot 8: the module type, the key of IApplication::GetModule.
    virtual std::int32_t GetModuleType() = 0;
    // Slot 9: non-zero on success. The module may keep `app` until it is released.
    virtual std::int32_t Initialize(IApplication* app) = 0;
    // Slot 10: keeps the receiver of the module's messages (null: none).
    virtual void SetMessageSink(IMessageSink* sink) = 0;
    // Slot 11: a module command of `size` bytes.
    virtual std::int32_t OnCommand(const void* packet, std::uint32_t size) = 0;
    // Slot 12: stop work.
    virtual void Stop() = 0;
    // Slots 13 to 15: no behaviour.
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;

protected:
    ~IModule() = default;
};

// ---- the info bridge ------------------------------------------------------------------------

// The host's object behind the info bridge: it answers numbered information. Only the slots
// below are called; the others belong to the host.
struct IInfoProvider {
    virtual void ProviderSlot0() = 0;
    virtual void ProviderSlot1() = 0;
    virtual void ProviderSlot2() = 0;
    virtual void ProviderSlot3() = 0;
    virtual void ProviderSlot4() = 0;
    virtual void ProviderSlot5() = 0;
    virtual void ProviderSlot6() = 0;
    virtual void ProviderSlot7() = 0;
    virtual void ProviderSlot8() = 0;
    // Slot 9: information `id` as a number into *out (the result is not used).
    virtual std::int32_t GetInt(std::int32_t id, std::int32_t* out) = 0;
    // Slot 10: information `id` as a bit set into *out (the result is not used).
    virtual std::int32_t GetDword(std::int32_t id, std::int32_t* out) = 0;
    virtual void ProviderSlot11() = 0;
    virtual void ProviderSlot12() = 0;
    virtual void ProviderSlot13() = 0;
    // Slot 14: information `id` (second argument 0) into *out (the result is not used).
    virtual std::int32_t GetValue(std::int32_t id, std::int32_t zero, std::int32_t* out) = 0;
    virtual void ProviderSlot15() = 0;
    virtual void ProviderSlot16() = 0;
    // Slot 17: text `id` (second argument 0) into buffer, whose capacity in characters comes
    // in *inOutSize. The result is the bridge's answer.
    virtual std::int32_t GetString(std::int32_t id, std::int32_t zero, char16_t* buffer,
                                   std::int32_t* inOutSize) = 0;
    // Slot 18: gives the bridge's reference back.
    virtual void Release() = 0;

protected:
    ~IInfoProvider() = default;
};

// Capacities, in characters, of the texts the bridge asks for.
inline constexpr std::int32_t kInfoText1009Count = 256;
inline constexpr std::int32_t kInfoText1010Count = 128;
inline constexpr std::int32_t kInfoText1011Count = 256;
inline constexpr std::int32_t kInfoText1012Count = 128;

// Component 0x2000016: answers typed queries by asking the host's provider; 0 without one.
// Bit answers are the masked value (0 or the bit's value), not 0 or 1.
struct IInfoBridge : IComponent {
    static constexpr ComponentId kComponentId = CID_INFO_BRIDGE;

    // Slot 8: gives back a provider held, then keeps `provider` (null: none). 1 when a
    // provider is now attached.
    virtual std::int32_t Attach(IInfoProvider* provider) = 0;
    // Slot 9: information 5.
    virtual std::int32_t GetInfo5() = 0;
    // Slots 10 to 12: information 6 AND 1, 4, 8.
    virtual std::int32_t GetInfo6Bit1() = 0;
    virtual std::int32_t GetInfo6Bit4() = 0;
    virtual std::int32_t GetInfo6Bit8() = 0;
    // Slots 13 and 14: information 11 AND 1, 4.
    virtual std::int32_t GetInfo11Bit1() = 0;
    virtual std::int32_t GetInfo11Bit4() = 0;
    // Slot 15: the check flags, information 1003.
    virtual std::int32_t GetCheckFlags() = 0;
    // Slots 16 to 19: texts 1009 to 1012 into buffer (capacities above); untouched without
    // a provider or for a null buffer (answer 0).
    virtual std::int32_t GetText1009(char16_t* buffer) = 0;
    virtual std::int32_t GetText1010(char16_t* buffer) = 0;
    virtual std::int32_t GetText1011(char16_t* buffer) = 0;
    virtual std::int32_t GetText1012(char16_t* buffer) = 0;
    // Slot 20 is Detach, the class's release hook: it gives the provider back. Slot 21 is
    // the template's GetRegistryPath.

protected:
    ~IInfoBridge() = default;
};

inline constexpr int kInfoBridgeSlotDetach = 20;
inline constexpr int kInfoBridgeSlotGetRegistryPath = 21;

// ---- IApplication ---------------------------------------------------------------------------

// The host's function handed to IApplication::Run.
using RunCallback = std::int32_t (*)(std::int32_t value);

// Capacity of IApplication::GetCommandStrings' buffer: the version text (260), then the
// command text (1024).
inline constexpr int kCommandStringsCount = 260 + 1024;

struct IApplication : IComponent {
    static constexpr ComponentId kComponentId = CID_APPLICATION;

    // Slot 8: the whole run: command line, modules, companion, message loop, pre-download,
    // release of the modules; or the repair tool when the command line or a module fails.
    // Called once by the launcher.
    virtual void Run(RunCallback callback) = 0;
    // Slot 9: reports (10, code) when a sink is set, marks the application to end and posts
    // the quit message.
    virtual void Quit(std::int32_t code) = 0;
    // Slot 10: 1 and *out = the first module of that type in creation order; 0 (out
    // unwritten) for type 0, a null out, or no such module (released ones included).
    virtual std::int32_t GetModule(std::int32_t moduleType, IModule** out) = 0;
    // Slots 11 to 17: the shared records (login_records.h).
    virtual void SetLoginInfo(const LoginInfo* info) = 0;
    virtual void SetLoginSigInfo(const LoginSigInfo* info) = 0;
    virtual std::int32_t GetLoginSigInfo(LoginSigInfo* out) = 0;
    // 1 only when the stored account number is not 0.
    virtual std::int32_t GetLoginInfo(LoginInfo* out) = 0;
    // 1 only when the record's value field is not 0.
    virtual std::int32_t GetLoginExtraInfo(LoginExtraInfo* out) = 0;
    // 1 only when a proxy has a host.
    virtual std::int32_t GetProxyConfig(ProxyConfig* out) = 0;
    // Stored only when a proxy has a host.
    virtual void SetProxyConfig(const ProxyConfig* config) = 0;
    // Slot 18: the "-v" text at 0, the "-c" text at 260 (kCommandStringsCount in all).
    virtual std::int32_t GetCommandStrings(char16_t* buffer) = 0;
    // Slot 19: 1 when the command line carried a usable login.
    virtual std::int32_t IsLoginInfoValid() = 0;
    // Slot 20: starts the companion of [LaunchProcess] when its LaunchTime equals `when`.
    virtual void LaunchProcess(std::int32_t when) = 0;
    // Slot 21: the info bridge, or null.
    virtual IInfoBridge* GetInfoBridge() = 0;
    // Slot 22: the run callback's result for `value`; 0 when Run got no callback.
    virtual std::int32_t InvokeRunCallback(std::int32_t value) = 0;
    // Slots 23 and 24: the launcher's report sink (null is ignored when setting; null until
    // set). The launcher keeps it alive until the application is released.
    virtual void SetReportSink(IReportSink* sink) = 0;
    virtual IReportSink* GetReportSink() = 0;
    // Slot 25: copies the 1028-byte LaunchData ("-g").
    virtual void GetLaunchData(void* out) = 0;
    // Slots 26 and 27: the work mode (0 at construction).
    virtual std::int32_t GetWorkMode() = 0;
    virtual void SetWorkMode(std::int32_t mode) = 0;
    // Slot 28 is KillLaunchedProcess (int32: 1 when a companion was held), the class's
    // release hook; slot 29 the template's GetRegistryPath.

protected:
    ~IApplication() = default;
};

inline constexpr int kApplicationSlotKillLaunchedProcess = 28;
inline constexpr int kApplicationSlotGetRegistryPath = 29;

// ---- the update core, as the application uses it ---------------------------------------

// The update core's interface (module type 3). The records and the window's event sink
// belong to the update core.
struct IUpdateEventSink;
struct UpdateStartResult;
struct UpdateServerGroupList;
struct UpdateInfo;

struct IUpdate : IModule {
    // Slot 16: keeps the update window's event sink (null: none).
    virtual void SetEventSink(IUpdateEventSink* sink) = 0;
    // Slot 17: starts a run with the six start values; 0 when not started (*out says why).
    virtual std::int32_t StartUpdate(std::int32_t value1, std::int32_t value2,
                                     std::int32_t value3, std::int32_t value4,
                                     std::int32_t value5, std::int32_t value6,
                                     UpdateStartResult* out) = 0;
    // Slot 18: the client's own update check with the launcher's command line.
    virtual std::int32_t CheckAndUpdateClient(const char16_t* commandLine) = 0;
    // Slot 19: keeps the server groups.
    virtual void MergeServerList(const UpdateServerGroupList* groups) = 0;
    // Slot 20: 0 none, 1 failed, 2 succeeded.
    virtual std::int32_t GetUpdateResult() = 0;
    // Slot 21: the core's last error.
    virtual std::int32_t GetLastErrorCode() = 0;
    // Slot 22: the engine's command 11, when an engine exists.
    virtual void EngineCommand11() = 0;
    // Slot 23: empties *out; when the core keeps a pre-download manifest, moves it into *out,
    // forgets it and returns 1 (handed over once); otherwise 0.
    virtual std::int32_t GetPreDownloadManifest(std::u16string* out) = 0;
    // Slot 24: the engine's command 12 with a buffer of `count` characters.
    virtual void EngineCommand12(char16_t* buffer, std::int32_t count) = 0;
    // Slot 25: copies the update information; 0 for a null out, else 1.
    virtual std::int32_t GetUpdateInfo(UpdateInfo* out) = 0;
    // Slot 26: the engine's command 13, when an engine exists; 1.
    virtual std::int32_t EngineCommand13() = 0;
    // Slot 27: whether the host updates the client itself.
    virtual void SetSelfUpdateByHost(std::int32_t byHost) = 0;
    // Slot 28: the game the core started early: process id, process handle, start event.
    virtual void GetPreStartedGame(std::int32_t* processId, plat::HANDLE* process,
                                   plat::HANDLE* startEvent) = 0;
    // Slot 29: keeps the game's process id.
    virtual void SetGamePid(std::int32_t pid) = 0;
    // Slot 30: what SetGamePid kept (the started game's process id); 0 before any.
    virtual std::int32_t GetGamePid() = 0;
    // Slots 31 to 33: the file check's repair-tool download ended well, failed with `code`
    // (263: the downloaded file has another digest), or progressed to `percent`.
    virtual void OnDownloadRepairEXESuccess() = 0;
    virtual void OnRepairEXEFail(std::int32_t code) = 0;
    virtual void OnRepairEXEProgress(std::uint32_t percent) = 0;
    // Slot 34 is the template's Uninitialize, 35 GetRegistryPath, 36 PostEmptyMessage.

protected:
    ~IUpdate() = default;
};

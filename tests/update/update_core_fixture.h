// The update core in a temporary client directory with the factory module (its log,
// configuration store and one-shot timer), the fake download engine served from this
// program, a virtual clock with a message pump, a free-space figure the test sets, and a
// host, window sink, reporter and message sink that write down everything they receive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_application.h"
#include "fake_download_engine.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "log_config_fixture.h"
#include "message_pump.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "update/check_client.h"
#include "update/update_core.h"
#include "vabfact/timers.h"

namespace update_core_test {

using kdrm_test::FakeDownloadEngine;

inline std::string Text(const char16_t* text) {
    // Shows a null pointer as "(null)" so logs tell it apart from an empty text.
    return text != nullptr ? Utf8(text) : std::string("(null)");
}

// Keeps values and texts by (id, channel) as the launcher's sink does, and writes every
// report down as "value id,value,channel", "text id,text,channel" or "bytes id,length,channel".
class StoringReportSink final : public CReportSinkBase {
public:
    // Only the id and length are kept; the bytes themselves are not stored.
    std::int32_t ReportBytes(std::int32_t id, const std::uint8_t*, std::uint32_t length,
                             std::int32_t channel) override {
        log.push_back("bytes " + std::to_string(id) + "," + std::to_string(length) + "," +
                      std::to_string(channel));
        return 1;
    }
    std::int32_t ReportString(std::int32_t id, const char16_t* text,
                              std::int32_t channel) override {
        // A later report with the same id and channel replaces the stored text, while the log
        // keeps both.
        texts[{id, channel}] = text;
        log.push_back("text " + std::to_string(id) + "," + Text(text) + "," +
                      std::to_string(channel));
        return 1;
    }
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override {
        values[{id, channel}] = value;
        log.push_back("value " + std::to_string(id) + "," + std::to_string(value) + "," +
                      std::to_string(channel));
        return 1;
    }
    // Returns 0 for a null buffer, a count below 1, or a text whose length plus its terminator
    // exceeds count (for example, "abc" needs count 4). An id never reported copies an empty text
    // and returns 1.
    std::int32_t GetString(std::int32_t id, char16_t* buffer, std::int32_t count,
                           std::int32_t channel) override {
        if (buffer == nullptr || count < 1) return 0;
        const auto it = texts.find({id, channel});
        const std::u16string text = it != texts.end() ? it->second : std::u16string();
        if (text.size() + 1 > static_cast<std::size_t>(count)) return 0;
        std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return 1;
    }
    // Returns 0 without touching out when out is null or the pair was never reported.
    std::int32_t GetValue(std::int32_t id, std::int32_t* out, std::int32_t channel) override {
        const auto it = values.find({id, channel});
        if (out == nullptr || it == values.end()) return 0;
        *out = it->second;
        return 1;
    }

    std::map<std::pair<std::int32_t, std::int32_t>, std::u16string> texts;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> values;
    std::vector<std::string> log;
};

// The update window: every call as text; the update mode, the continue answer and the
// task-strategy answer are the test's.
class RecordingWindow final : public IUpdateEventSink {
public:
    std::int32_t Reserved0() override { return 1; }
    std::int32_t GetUpdateMode() override { return mode; }
    void OnUpdateFinished() override { calls.push_back("finished"); }
    void OnUpdateFail(std::int32_t code) override {
        calls.push_back("fail " + std::to_string(code));
    }
    std::int32_t OnNeedRepairClient(const char16_t* args, std::int32_t code) override {
        calls.push_back("repair " + Text(args) + "," + std::to_string(code));
        return repairStarted;
    }
    void OnUpdateSuccess() override { calls.push_back("uptodate"); }
    void OnNeedUpdate() override { calls.push_back("needupdate"); }
    // A null record is logged with percent -1.
    void OnUpdateNotify(const VersionUpdateInfo* record) override {
        calls.push_back("notify " + std::to_string(record != nullptr ? record->percent : -1));
    }
    void OnRepairProgress(std::int32_t finished, std::int32_t percent) override {
        calls.push_back("repairprogress " + std::to_string(finished) + "," +
                        std::to_string(percent));
    }
    void OnEngineStarted() override { calls.push_back("enginestarted"); }
    void OnEngineStopped() override { calls.push_back("enginestopped"); }
    // The core's value is logged before it is replaced, so the log shows what the core offered.
    void OnQueryContinue(std::int32_t* allow) override {
        calls.push_back("querycontinue " + std::to_string(*allow));
        *allow = allowContinue;
    }
    void AllowPreDownload(std::int32_t kind, std::int32_t* allow) override {
        calls.push_back("allowpredownload " + std::to_string(kind));
        // Only a refusal writes; otherwise the core's value is left as it was.
        if (allow != nullptr && allowPreDownload == 0) *allow = 0;
    }
    void OnProgress(std::int32_t a, std::int32_t b) override {
        calls.push_back("progress " + std::to_string(a) + "," + std::to_string(b));
    }
    void OnVersionList() override { calls.push_back("versionlist"); }
    void TaskStrategyAdvise(std::int32_t value, std::int32_t* out) override {
        calls.push_back("taskstrategy " + std::to_string(value));
        // Answers value + 1000 (for example, 5 gives 1005), so tests can tell the window's answer
        // apart from the core's input.
        if (out != nullptr) *out = value + 1000;
    }
    void OnShowUpdateSuccess() override { calls.push_back("showsuccess"); }
    void SetEngineFlag(std::int32_t value) override {
        calls.push_back("engineflag " + std::to_string(value));
    }
    void OnSelfUpdate() override { calls.push_back("selfupdate"); }

    std::int32_t mode = 1;
    std::int32_t allowContinue = 1;
    // 0: the window refuses the pre-download step.
    std::int32_t allowPreDownload = 1;
    std::int32_t repairStarted = 0;  // OnNeedRepairClient's answer
    std::vector<std::string> calls;
};

// What the host receives as module messages: the whole record each time.
class RecordingMessages final : public IMessageSink {
public:
    std::int32_t GetVersion() override { return 1; }
    std::int32_t ReceiveMessage(const void* record, std::uint32_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(record);
        records.emplace_back(bytes, bytes + size);
        return 1;
    }
    // "id-in-hex type size[ value]" for each message.
    std::vector<std::string> Summary() const {
        std::vector<std::string> out;
        for (const auto& r : records) {
            ModuleMessage header{};
            std::memcpy(&header, r.data(), sizeof(header));
            char id[16];
            std::snprintf(id, sizeof(id), "%x", static_cast<unsigned>(header.id));
            std::string line =
                std::string(id) + " " + header.typeName + " " + std::to_string(r.size());
            if (r.size() == sizeof(OneParamDwordMessage)) {
                std::uint32_t value = 0;
                std::memcpy(&value, r.data() + sizeof(ModuleMessage), sizeof(value));
                line += " " + std::to_string(value);
            }
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::vector<std::uint8_t>> records;
};

// The module of type 10 as the success handling asks it.
class RecordingCheckModule final
    : public kdrm_test::FakeModule<IModule, 0x7001, kModuleTypeClientCheck> {
public:
    std::int32_t OnCommand(const void* packet, std::uint32_t size) override {
        std::int32_t command = -1;
        // Reads the packet's first four bytes as the command, or logs -1 when the packet is null.
        if (packet != nullptr) std::memcpy(&command, packet, sizeof(command));
        calls.push_back("command " + std::to_string(command) + "," + std::to_string(size));
        return 1;
    }
    std::vector<std::string> calls;
};

// The info bridge as the core uses it: Attach keeps the provider (and gives the one before
// back, as the real bridge does).
class RecordingBridge final : public kdrm_test::FakeComponent<IInfoBridge, CID_INFO_BRIDGE> {
public:
    ~RecordingBridge() { Attach(nullptr); }
    // Releases the provider held before the new one is stored, so the bridge holds at most one
    // provider. Every call, including detaching with null, counts in attaches, and only a non-null
    // provider returns 1.
    std::int32_t Attach(IInfoProvider* p) override {
        if (provider != nullptr) provider->Release();
        provider = p;
        ++attaches;
        return p != nullptr ? 1 : 0;
    }
    std::int32_t GetInfo5() override { return 0; }
    std::int32_t GetInfo6Bit1() override { return 0; }
    std::int32_t GetInfo6Bit4() override { return 0; }
    std::int32_t GetInfo6Bit8() override { return 0; }
    std::int32_t GetInfo11Bit1() override { return 0; }
    std::int32_t GetInfo11Bit4() override { return 0; }
    // The test's flags when set (0 or more), else the engine provider's answer.
    std::int32_t GetCheckFlags() override {
        // With no flags set and a CountedProvider attached this gives 3, and with no provider it
        // gives 0.
        if (checkFlags >= 0) return checkFlags;
        std::int32_t v = 0;
        if (provider != nullptr) provider->GetValue(1003, 0, &v);
        return v;
    }
    std::int32_t GetText1009(char16_t* b) override { return Copy(texts[0], b, kInfoText1009Count); }
    std::int32_t GetText1010(char16_t* b) override { return Copy(texts[1], b, kInfoText1010Count); }
    std::int32_t GetText1011(char16_t* b) override { return Copy(texts[2], b, kInfoText1011Count); }
    std::int32_t GetText1012(char16_t* b) override { return Copy(texts[3], b, kInfoText1012Count); }

    IInfoProvider* provider = nullptr;
    int attaches = 0;
    std::int32_t checkFlags = -1;
    // Texts 1009 (check list address), 1010 (its MD5), 1011 (repair tool address), 1012.
    std::u16string texts[4];

private:
    // count must be at least 1. The text is cut to count - 1 characters and terminated; an empty
    // text still writes the terminator but returns 0.
    static std::int32_t Copy(const std::u16string& text, char16_t* buffer, int count) {
        if (buffer == nullptr) return 0;
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(count - 1));
        std::copy_n(text.data(), n, buffer);
        buffer[n] = u'\0';
        return text.empty() ? 0 : 1;
    }
};

// The shared file check component as the core calls it: every call written down, the
// answers the test's. Instances come and go with each smart pointer; the state is shared.
class RecordingCheckClient final : public TComponentImpl<ICheckClient, CID_CHECK_CORE> {
public:
    // Kept in one static because the core creates and drops its own instances through smart
    // pointers; SetUp resets it before each test.
    struct State {
        std::vector<std::string> calls;
        IUpdate* update = nullptr;
        std::int32_t acceptParams = 1;
        std::int32_t listOK = 1;
        std::int32_t repairOK = 1;
        std::u16string broken;  // Check(0)'s answer; empty: nothing broken
        std::int32_t taskId = 7;
    };
    static State& Shared() {
        static State state;
        return state;
    }

    void SetUpdate(IUpdate* update) override {
        Shared().calls.push_back(update != nullptr ? "setupdate core" : "setupdate null");
        Shared().update = update;
    }
    std::int32_t SetParams(std::int32_t flags, const char16_t* listUrl, const char16_t* listMd5,
                           const char16_t* repairUrl, const char16_t* repairMd5) override {
        Shared().calls.push_back("setparams " + std::to_string(flags) + "," + Text(listUrl) +
                                 "," + Text(listMd5) + "," + Text(repairUrl) + "," +
                                 Text(repairMd5));
        return Shared().acceptParams;
    }
    const char16_t* Check(std::int32_t request) override {
        Shared().calls.push_back("check " + std::to_string(request));
        // The returned pointer points into the shared state and stays valid until the test changes
        // broken.
        return Shared().broken.empty() ? nullptr : Shared().broken.c_str();
    }
    std::int32_t CheckAutoListFile() override {
        Shared().calls.push_back("autolist");
        return Shared().listOK;
    }
    std::int32_t CheckRepairEXE() override {
        Shared().calls.push_back("repairexe");
        return Shared().repairOK;
    }
    std::int32_t DownloadRepairEXE() override {
        Shared().calls.push_back("download");
        // The default task id is 7.
        return Shared().taskId;
    }
    std::int32_t Uninitialize() override { return 0; }
};

// The host: reporter, bridge, check module, proxy and companion launches are the test's.
class RecordingHost final : public kdrm_test::FakeApplication {
public:
    std::int32_t GetModule(std::int32_t type, IModule** out) override {
        // Only the client-check type is answered, and only once a check module has been set.
        if (type != kModuleTypeClientCheck || check == nullptr || out == nullptr) return 0;
        *out = check;
        return 1;
    }
    std::int32_t GetProxyConfig(ProxyConfig* out) override {
        *out = proxy;
        return proxy.proxies[proxy.selected % kProxySlotCount].host[0] != u'\0' ? 1 : 0;
    }
    void LaunchProcess(std::int32_t when) override { launches.push_back(when); }
    void Quit(std::int32_t code) override { quits.push_back(code); }
    IInfoBridge* GetInfoBridge() override { return bridge; }
    IReportSink* GetReportSink() override { return reports; }

    IReportSink* reports = nullptr;
    IInfoBridge* bridge = nullptr;
    IModule* check = nullptr;
    ProxyConfig proxy{};
    std::vector<std::int32_t> launches;
    std::vector<std::int32_t> quits;
};

// GetInfoProvider counts references up and Release counts them down, so a test can see whether
// every handed-out provider was released. GetValue writes 3 only for id 1003 and returns 1 for
// every id.
class CountedProvider final : public IInfoProvider {
public:
    void ProviderSlot0() override {}
    void ProviderSlot1() override {}
    void ProviderSlot2() override {}
    void ProviderSlot3() override {}
    void ProviderSlot4() override {}
    void ProviderSlot5() override {}
    void ProviderSlot6() override {}
    void ProviderSlot7() override {}
    void ProviderSlot8() override {}
    std::int32_t GetInt(std::int32_t, std::int32_t*) override { return 0; }
    std::int32_t GetDword(std::int32_t, std::int32_t*) override { return 0; }
    void ProviderSlot11() override {}
    void ProviderSlot12() override {}
    void ProviderSlot13() override {}
    std::int32_t GetValue(std::int32_t id, std::int32_t, std::int32_t* out) override {
        if (id == 1003) *out = 3;
        return 1;
    }
    void ProviderSlot15() override {}
    void ProviderSlot16() override {}
    std::int32_t GetString(std::int32_t, std::int32_t, char16_t*, std::int32_t*) override {
        return 0;
    }
    void Release() override { --references; }
    int references = 0;
};

class FakeVersionConfig final : public IVersionConfig {
public:
    void VersionConfigSlot0() override {}
    void VersionConfigSlot1() override {}
    void VersionConfigSlot2() override {}
    void VersionConfigSlot3() override {}
    void VersionConfigSlot4() override {}
    void VersionConfigSlot5() override {}
    void VersionConfigSlot6() override {}
    void VersionConfigSlot7() override {}
    void VersionConfigSlot8() override {}
    void VersionConfigSlot9() override {}
    void VersionConfigSlot10() override {}
    void VersionConfigSlot11() override {}
    void VersionConfigSlot12() override {}
    IInfoProvider* GetInfoProvider() override {
        ++provider.references;
        return &provider;
    }
    CountedProvider provider;
};

// A single process-wide figure that SetUp sets; ReadFreeBytes hands it to the core and always
// succeeds.
inline std::uint64_t& FreeBytes() {
    static std::uint64_t bytes = 0;
    return bytes;
}
inline int ReadFreeBytes(std::uint64_t* out) {
    *out = FreeBytes();
    return 1;
}

using kdrm_test::Pump;

class UpdateCoreTest : public log_config_test::ServicesTest {
protected:
    static void SetUpTestSuite() {
        // Registration runs once per process through the static's initializer, even though gtest
        // calls SetUpTestSuite for every suite that uses this fixture.
        static const bool registered = [] {
            static constexpr ComponentClass kClasses[] = {
                ComponentClassOf<CUpdate>(CID_UPDATE),
                ComponentClassOf<FakeDownloadEngine>(CID_DOWNLOAD_ENGINE),
                ComponentClassOf<RecordingCheckClient>(CID_CHECK_CORE)};
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentClasses(kClasses, std::size(kClasses));
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        ServicesTest::SetUp();
        // Pumps first so components released late by an earlier test are gone before the live
        // count is checked.
        Pump();
        ASSERT_EQ(LiveComponentCount(), 0);
        VabelSetDllSafe(1);
        auto get = reinterpret_cast<PFN_VabFactTimerControl>(
            plat::GetProcAddress(m_factoryModule, kVabFactTimerControlExport));
        ASSERT_NE(get, nullptr);
        m_timers = get();
        ASSERT_NE(m_timers, nullptr);
        FakeDownloadEngine::Reset();
        RecordingCheckClient::Shared() = RecordingCheckClient::State{};
        CUpdate::ResetModuleValues();
        CUpdate::SetFreeSpaceReader(&ReadFreeBytes);
        // 2^40 bytes, so no free-space check fails unless a test lowers the figure.
        FreeBytes() = std::uint64_t{1} << 40;
        // The host only holds pointers to these members, which live as long as the fixture.
        m_host.reports = &m_reports;
        m_host.bridge = &m_bridge;
        m_host.check = &m_check;
    }

    void TearDown() override {
        // The core is released before pumping, so any deferred teardown runs before the engine,
        // component and timer checks.
        if (m_core != nullptr) m_core->Release(0);
        m_core = nullptr;
        Pump();
        EXPECT_EQ(FakeDownloadEngine::Current(), nullptr) << "an engine was left";
        EXPECT_EQ(LiveComponentCount(), 0);
        if (m_timers != nullptr) {
            EXPECT_EQ(m_timers->GetLiveCount(CID_TIMER_OBJECT), 0) << "a timer was left";
        }
        // Drops any provider the core left attached to the bridge.
        m_bridge.Attach(nullptr);
        CUpdate::SetFreeSpaceReader(nullptr);
        CUpdate::ResetModuleValues();
        ServicesTest::TearDown();
    }

    CUpdate* Create() {
        IComponent* created = CreateComponent(CID_UPDATE, 0);
        EXPECT_NE(created, nullptr);
        m_core =
            created != nullptr ? static_cast<CUpdate*>(static_cast<IUpdate*>(created)) : nullptr;
        return m_core;
    }

    // A core with the host, the window sink and the message sink.
    CUpdate* Ready() {
        CUpdate* core = Create();
        if (core == nullptr) return nullptr;
        EXPECT_EQ(core->Initialize(&m_host), 1);
        core->SetEventSink(&m_window);
        core->SetMessageSink(&m_messages);
        return core;
    }

    // A core that has started its engine; the logs then start empty.
    CUpdate* Running() {
        CUpdate* core = Ready();
        if (core == nullptr) return nullptr;
        UpdateStartResult result{};
        // Logs are cleared once the engine has started, so a test's expectations begin after the
        // start-up calls.
        EXPECT_EQ(core->StartUpdate(1, 2, 3, 4, 5, 6, &result), 1);
        EXPECT_NE(FakeDownloadEngine::Current(), nullptr);
        ClearLogs();
        return core;
    }

    void ClearLogs() {
        m_reports.log.clear();
        m_window.calls.clear();
        m_messages.records.clear();
        FakeDownloadEngine::Calls().clear();
    }

    // Null while no engine exists.
    IDownloadEngineEventSink* EngineSink() const {
        FakeDownloadEngine* engine = FakeDownloadEngine::Current();
        return engine != nullptr ? engine->Sink() : nullptr;
    }

    // Moves the virtual clock and then pumps, so timers due by then fire.
    void Advance(std::uint64_t ms) {
        m_clock.Advance(ms);
        Pump();
    }

    plat::VirtualClock m_clock;
    // Declared after m_clock, so the clock exists before m_use takes its address and is destroyed
    // after it.
    plat::ScopedClock m_use{&m_clock};
    IVabFactTimerControl* m_timers = nullptr;
    RecordingHost m_host;
    RecordingWindow m_window;
    RecordingMessages m_messages;
    StoringReportSink m_reports;
    RecordingBridge m_bridge;
    RecordingCheckModule m_check;
    CUpdate* m_core = nullptr;
};

}  // namespace update_core_test

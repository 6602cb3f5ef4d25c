// A client directory (the factory tests' ClientDirTest, F:\client) holding what a run of the
// application needs: the factory module, the library, the test module "apptest.dll" with
// the framework ini routing its components to it, kdrm-testtool as "repair.exe",
// "companion.exe" and "predownload.exe", and the configuration. The library is loaded and
// handed the factory module and the registry path, as the launcher does; the test creates
// the application through the library's CreateComponent and watches its reports.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app_test_ids.h"
#include "factory_fixture.h"
#include "framework/module_exports.h"
#include "framework/report_sink.h"
#include "plat/cmdline.h"
#include "plat/debug.h"
#include "plat/message.h"
#include "proc_fixture.h"

namespace app_test {

// A sink that keeps every report as a line: "value <id> <value> <channel>" or
// "text <id> <text> <channel>" (texts as UTF-8).
class RecordingSink : public CReportSinkBase {
public:
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override {
        lines.push_back("value " + std::to_string(id) + " " + std::to_string(value) + " " +
                        std::to_string(channel));
        return 1;
    }
    std::int32_t ReportString(std::int32_t id, const char16_t* text,
                              std::int32_t channel) override {
        lines.push_back("text " + std::to_string(id) + " " + Utf8(text != nullptr ? text : u"") +
                        " " + std::to_string(channel));
        return 1;
    }

    // The test modules' own lines ("init ...", "release ...", ...).
    std::vector<std::string> ModuleEvents() const {
        std::vector<std::string> events;
        const std::string prefix = "text " + std::to_string(kAppTestReport) + " ";
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                events.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 2));
            }
        }
        return events;
    }

    // The application's own reports (everything but the test modules' texts).
    std::vector<std::string> AppReports() const {
        std::vector<std::string> reports;
        const std::string prefix = "text " + std::to_string(kAppTestReport) + " ";
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) != 0) reports.push_back(line);
        }
        return reports;
    }

    std::vector<std::string> lines;
};

// The host's object behind the info bridge: information 6 and 1003 and the texts, and a
// count of the references given back.
class FakeProvider : public IInfoProvider {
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
    std::int32_t GetInt(std::int32_t id, std::int32_t* out) override {
        asked.push_back("int " + std::to_string(id));
        if (id == 5) *out = info5;
        return 0;
    }
    std::int32_t GetDword(std::int32_t id, std::int32_t* out) override {
        asked.push_back("dword " + std::to_string(id));
        if (id == 6) *out = info6;
        if (id == 11) *out = info11;
        return 0;
    }
    void ProviderSlot11() override {}
    void ProviderSlot12() override {}
    void ProviderSlot13() override {}
    std::int32_t GetValue(std::int32_t id, std::int32_t zero, std::int32_t* out) override {
        asked.push_back("value " + std::to_string(id) + " " + std::to_string(zero));
        if (id == 1003) *out = checkFlags;
        return 0;
    }
    void ProviderSlot15() override {}
    void ProviderSlot16() override {}
    std::int32_t GetString(std::int32_t id, std::int32_t zero, char16_t* buffer,
                           std::int32_t* inOutSize) override {
        asked.push_back("string " + std::to_string(id) + " " + std::to_string(zero) + " " +
                        std::to_string(*inOutSize));
        const std::u16string text = u"text" + U16(std::to_string(id));
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = u'\0';
        return static_cast<std::int32_t>(text.size());
    }
    void Release() override { ++released; }

    std::int32_t info5 = 0;
    std::int32_t info6 = 0;
    std::int32_t info11 = 0;
    std::int32_t checkFlags = 0;
    int released = 0;
    std::vector<std::string> asked;
};

class AppTest : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        EmptyThreadQueue();
        // Names derived from the executable directory (the "$repair" mutex) must differ
        // between tests running at once, so the directory goes by its unique host form.
        std::u16string unique;
        ASSERT_TRUE(plat::HostPathToWindows(Host("client"), &unique));
        ASSERT_TRUE(plat::SetExecutableDirectory(unique.c_str()));
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Place(KDRM_LIBRARY_PATH, "client\\libkdrm.so");
        Place(KDRM_APP_TEST_MODULE_PATH, "client\\apptest.dll");
        for (const char* tool : {"repair.exe", "companion.exe", "predownload.exe"}) {
            Place(KDRM_TESTTOOL_PATH, std::string("client\\") + tool);
            std::filesystem::permissions(Host(std::string("client\\") + tool),
                                         std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        }
        std::string ini = "[361]\r\nDLL=VabFact.dll\r\n";
        for (std::int32_t id : kAppTestIds) {
            ini += "[" + std::to_string(id) + "]\r\nDLL=apptest.dll\r\n";
        }
        Write("client\\Vabel.ini", ini);
        Write("client\\config\\message.ini", "[738197927]\r\nnotice=bad command line\r\n");
        WriteConfig("", "");
        plat::SetCommandLine(u"F:\\client\\launcher.exe");

        m_factoryModule = Load(Win("client\\VabFact.dll"));
        m_library = Load(Win("client\\libkdrm.so"));
        ASSERT_NE(m_factoryModule, nullptr);
        ASSERT_NE(m_library, nullptr);
        Entry<PFN_SetFactoryHandle>(kOrdinalSetFactoryHandle)(m_factoryModule);
        Entry<PFN_SetDLLRegistry>(kOrdinalSetDLLRegistry)(u"F:\\client\\Vabel.ini");
        DebugLines();
    }

    void TearDown() override {
        // A loop that ended on the quit flag leaves its quit message queued: it would end
        // the next test's loop at once.
        EmptyThreadQueue();
        ASSERT_EQ(Entry<PFN_VabelDllCanUnloadNow>(kOrdinalVabelDllCanUnloadNow)(), 1)
            << "a component of the library was left";
        ClientDirTest::TearDown();
    }

    // Takes every message, the quit message included, off this thread's queue.
    static void EmptyThreadQueue() {
        plat::MSG msg;
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
        }
    }

    template <class F>
    F Entry(int ordinal) const {
        return reinterpret_cast<F>(plat::GetProcAddress(m_library, kExportNames[ordinal]));
    }

    IComponent* CreateInLibrary(ComponentId id) const {
        return Entry<PFN_CreateComponent>(kOrdinalCreateComponent)(id, 0);
    }

    // Writes config\commonconfig.cfg: [client] modules, then `moreClient` lines of
    // [client], then `rest` (more sections).
    void WriteConfig(const std::string& modules, const std::string& rest,
                     const std::string& moreClient = "") {
        Write("client\\config\\commonconfig.cfg",
              "[client]\r\nmodules=" + modules + "\r\n" + moreClient + rest);
    }

    // Creates the application, hands it the sink, runs it with `callback`, releases it.
    void RunApplication(RunCallback callback = nullptr, FakeProvider* provider = nullptr) {
        auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
        ASSERT_NE(app, nullptr);
        app->SetReportSink(&m_sink);
        if (provider != nullptr) {
            ASSERT_NE(app->GetInfoBridge(), nullptr);
            ASSERT_EQ(app->GetInfoBridge()->Attach(provider), 1);
        }
        app->Run(callback);
        app->Release(0);
    }

    // The record kdrm-testtool wrote as `tool` in the client directory, waited for (bounded,
    // real time: the tool runs on its own).
    kdrm_test::ToolRecord WaitForRecord(const std::string& tool) {
        const std::string path = Host("client/" + tool + ".record");
        for (int i = 0; i < 600 && !std::filesystem::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!std::filesystem::exists(path)) {
            // What the run logged says why the tool was not started (or did not record).
            ADD_FAILURE() << tool << " left no record; the run logged:\n" << Logged();
        }
        return kdrm_test::ReadToolRecord(path);
    }

    // Everything the log component wrote in the client directory (UTF-8).
    std::string Logged() const {
        std::string logged;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Host("client/log"), ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return logged;
    }

    // The logged lines that hold `text`, in order.
    std::vector<std::string> LoggedLines(const std::string& text) const {
        std::vector<std::string> found;
        std::string all = Logged();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            if (line.find(text) != std::string::npos) found.push_back(line);
            start = end + 1;
        }
        return found;
    }

    bool HasRecord(const std::string& tool) const {
        return std::filesystem::exists(Host("client/" + tool + ".record"));
    }

    // Whether process `pid` still runs (an ended one not yet reaped does not).
    static bool IsRunning(std::uint32_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return false;
        const std::size_t paren = text.rfind(')');
        return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' &&
               text[paren + 2] != 'X';
    }

    // Waits (bounded) until process `pid` is gone; true when it went.
    static bool WaitGone(std::uint32_t pid) {
        for (int i = 0; i < 600; ++i) {
            if (!IsRunning(pid)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static bool DebugSaid(const std::vector<std::u16string>& lines, const std::u16string& text) {
        for (const std::u16string& line : lines) {
            if (line.find(text) != std::u16string::npos) return true;
        }
        return false;
    }

    plat::HMODULE m_factoryModule = nullptr;
    plat::HMODULE m_library = nullptr;
    RecordingSink m_sink;
};

}  // namespace app_test

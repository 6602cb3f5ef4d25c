// A client directory (the factory tests' ClientDirTest) holding the factory module and a
// framework ini that names it, with the factory module loaded and handed to this program's
// framework, so the log client and the configuration access reach the real log component
// and configuration store. At the end the log component the log client holds is given back,
// and no configuration reference or service component may be left.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "factory_fixture.h"
#include "framework/config_access.h"
#include "framework/log_client.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "vabfact/services.h"
#include "vabfact/vabfact.h"

namespace log_config_test {

inline std::u16string FromUtf8(std::string_view text) {
    return plat::Utf8ToUtf16(text, plat::ConvertMode::kSubstitute).value();
}

class ServicesTest : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        ExchangeLogService(nullptr);
        ResetConfigStoreKey();
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        m_factoryModule = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_factoryModule, nullptr);
        SetFactoryHandle(m_factoryModule);
        m_control = Control(m_factoryModule);
        ASSERT_NE(m_control, nullptr);
        auto get = reinterpret_cast<PFN_VabFactServiceControl>(
            plat::GetProcAddress(m_factoryModule, kVabFactServiceControlExport));
        ASSERT_NE(get, nullptr);
        m_services = get();
        ASSERT_NE(m_services, nullptr);
        DebugLines();
    }

    void TearDown() override {
        GiveBackLogService();
        EXPECT_EQ(GetCommonConfigStore(), nullptr) << "a test left a configuration reference";
        EXPECT_EQ(GetLiveUpdateConfigStore(), nullptr) << "a test left a live-update reference";
        if (m_services != nullptr) {
            m_services->FailLogWrites(0);
            EXPECT_EQ(m_services->GetLiveCount(CID_LOG), 0);
            EXPECT_EQ(m_services->GetLiveCount(CID_CONFIG_STORE), 0);
        }
        ResetConfigStoreKey();
        ClientDirTest::TearDown();
    }

    // Gives back the log component that the log client holds, as a smart pointer would.
    void GiveBackLogService() {
        ILogService* log = ExchangeLogService(nullptr);
        if (log == nullptr) return;
        IComponentFactory* factory = GetComponentFactory();
        if (factory == nullptr || factory->ReleaseComponent(log) == 0) log->Release(0);
    }

    std::vector<VabFactServiceObservation> ServiceObserved(VabFactServiceEvent event) const {
        std::vector<VabFactServiceObservation> found;
        const std::int32_t n = m_services->GetObservationCount();
        for (std::int32_t i = 0; i < n; ++i) {
            VabFactServiceObservation o{};
            if (m_services->GetObservation(i, &o) && o.event == event) found.push_back(o);
        }
        return found;
    }

    // Texts of the log writes observed, in order.
    std::vector<std::u16string> WrittenTexts() const {
        std::vector<std::u16string> texts;
        for (const auto& o : ServiceObserved(kServiceLogWrite)) texts.emplace_back(o.text);
        return texts;
    }

    // Log lines written so far that contain `part`.
    std::vector<std::string> LogLinesWith(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::u16string& line : WrittenTexts()) {
            const std::string text = Utf8(line);
            if (text.find(part) != std::string::npos) found.push_back(text);
        }
        return found;
    }

    // Requests for `id` the factory saw (refused ones included).
    std::size_t CreationsOf(ComponentId id) const {
        std::size_t n = 0;
        for (const auto& o : Observed(m_control, kVabFactCreate)) {
            if (o.componentId == id) ++n;
        }
        return n;
    }

    // The whole log file the log component writes to now, as text.
    std::u16string LogFileText() const {
        char16_t path[260] = {};
        EXPECT_EQ(m_services->GetLogFilePath(path, 260), 1);
        std::string bytes;
        if (!plat::ReadWholeFile(path, &bytes)) return u"";
        return FromUtf8(bytes);
    }

    // The lines of the log file (without their line feeds).
    std::vector<std::u16string> LogFileLines() const {
        std::vector<std::u16string> lines;
        const std::u16string text = LogFileText();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    plat::HMODULE m_factoryModule = nullptr;
    IVabFactControl* m_control = nullptr;
    IVabFactServiceControl* m_services = nullptr;
};

}  // namespace log_config_test

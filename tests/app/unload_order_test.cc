// The library keeps the log component of the factory module for its whole life and gives it
// back when it is unloaded. A host may unload the two modules in either order: the give-back
// must never reach into a factory module that is gone, and the factory's leak report stays
// empty both ways.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "vabfact/services.h"

namespace app_test {
namespace {

class UnloadOrderTest : public AppTest {
protected:
    void TearDown() override {
        // Both modules were dropped by the test itself.
        EmptyThreadQueue();
        ClientDirTest::TearDown();
    }

    // Makes the library log (a companion that cannot start), so that it keeps a log
    // component. No other module than the two is involved.
    void LogThroughTheLibrary() {
        WriteConfig("", "", "[LaunchProcess]\r\nLaunchFile=missing.exe\r\n");
        auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
        ASSERT_NE(app, nullptr);
        app->LaunchProcess(0);
        app->Release(0);
        ASSERT_FALSE(LoggedLines("[Application][CApplication::LaunchProcess]").empty());
    }

    static IVabFactServiceControl* ServiceControl(plat::HMODULE factoryModule) {
        auto get = reinterpret_cast<PFN_VabFactServiceControl>(
            plat::GetProcAddress(factoryModule, kVabFactServiceControlExport));
        return get != nullptr ? get() : nullptr;
    }

    // How many log components the factory module has given out and taken back.
    static int CountLogEvents(IVabFactServiceControl* control, std::int32_t event) {
        int count = 0;
        const std::int32_t n = control->GetObservationCount();
        for (std::int32_t i = 0; i < n; ++i) {
            VabFactServiceObservation o{};
            if (control->GetObservation(i, &o) != 0 && o.event == event) ++count;
        }
        return count;
    }

    static bool SaidFoundLeak(const std::vector<std::u16string>& lines) {
        for (const std::u16string& line : lines) {
            if (line.find(u"Found leak") != std::u16string::npos) return true;
        }
        return false;
    }
};

TEST_F(UnloadOrderTest, LibraryFirstGivesTheLogComponentBack) {
    LogThroughTheLibrary();
    IVabFactServiceControl* control = ServiceControl(m_factoryModule);
    ASSERT_NE(control, nullptr);
    const int releasedBefore = CountLogEvents(control, kServiceLogReleased);

    ASSERT_TRUE(Unload(m_library));
    m_library = nullptr;
    EXPECT_EQ(CountLogEvents(control, kServiceLogReleased), releasedBefore + 1)
        << "the library's log component went back to the factory module";

    const std::u16string factoryPath = plat::GetModuleFileName(m_factoryModule);
    ASSERT_TRUE(Unload(m_factoryModule));
    EXPECT_EQ(plat::GetModuleHandle(factoryPath.c_str()), nullptr) << "the factory module stays";
    EXPECT_FALSE(SaidFoundLeak(DebugLines()));
}

// The factory module goes first (the host drops its reference): the library still holds
// one of its own while it keeps the log component, so its give-back is safe, and the factory
// module goes with the library.
TEST_F(UnloadOrderTest, FactoryFirstStaysUntilTheLibraryGaveTheLogComponentBack) {
    LogThroughTheLibrary();
    const std::u16string factoryPath = plat::GetModuleFileName(m_factoryModule);
    ASSERT_TRUE(Unload(m_factoryModule));
    EXPECT_NE(plat::GetModuleHandle(factoryPath.c_str()), nullptr)
        << "the library holds the factory module while it keeps the log component";

    ASSERT_TRUE(Unload(m_library));
    m_library = nullptr;
    EXPECT_EQ(plat::GetModuleHandle(factoryPath.c_str()), nullptr)
        << "the library's reference went with it";
    EXPECT_FALSE(SaidFoundLeak(DebugLines()));
}

// A library that never logged holds nothing: the factory module goes when the host drops it.
TEST_F(UnloadOrderTest, WithoutLogComponentTheFactoryGoesWhenTheHostDropsIt) {
    const std::u16string factoryPath = plat::GetModuleFileName(m_factoryModule);
    ASSERT_TRUE(Unload(m_factoryModule));
    EXPECT_EQ(plat::GetModuleHandle(factoryPath.c_str()), nullptr);
    ASSERT_TRUE(Unload(m_library));
    m_library = nullptr;
    EXPECT_FALSE(SaidFoundLeak(DebugLines()));
}

}  // namespace
}  // namespace app_test

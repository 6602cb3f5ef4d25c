// The frame's plug-ins: the list files in order, a missing library, one without the entry
// point, an entry that climbs out of the plug-ins folder, every state told in order, the
// unloading at release.

#include <gtest/gtest.h>

#include <sstream>

#include "plat/file.h"
#include "ui_frame_fixture.h"

namespace ui_frame_test {
namespace {

using Strings = std::vector<std::string>;

// Places the plug-in libraries each test lists; the frame.ini and custom.ini list files are
// written by each test itself.
class PluginTest : public UIFrameTest {
protected:
    void SetUp() override {
        UIFrameTest::SetUp();
        // The base setup failed fatally, so placing files would only pile on errors.
        if (HasFatalFailure()) return;
        for (const char* name : {"SampleA.dll", "SampleB.dll", "SampleC.dll"}) {
            // One sample library is copied under three names; each copy records its calls tagged
            // with its own file name.
            Place(KDRM_SAMPLE_PLUGIN_PATH, std::string("client\\plugins\\") + name);
        }
        // A library without "VabCreateInstance".
        Place(KDRM_VABFACT_PATH, "client\\plugins\\NoEntry.dll");
        // A library placed in the client folder, outside plugins, for the climbing entries to aim
        // at.
        Place(KDRM_SAMPLE_PLUGIN_PATH, "client\\Outside.dll");
    }

    // The calls the sample plug-ins recorded, in order.
    Strings Recorded() const {
        std::string bytes;
        // No record file means no plug-in ran, which yields an empty list.
        if (!plat::ReadWholeFile(Win("client\\plugins\\plugins.record").c_str(), &bytes)) {
            return {};
        }
        Strings lines;
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(PluginTest, ListsLoadInOrderAndHearEveryState) {
    // Four entries: Gone.dll does not exist and NoEntry.dll lacks the entry point, so only SampleA
    // and SampleB load from this file.
    Write("client\\plugins\\frame.ini",
          "[first]\r\ndll=SampleA.dll\r\n[missing]\r\ndll=Gone.dll\r\n"
          "[noentry]\r\ndll=NoEntry.dll\r\n[second]\r\ndll=SampleB.dll\r\n");
    // custom.ini adds SampleC, bringing the total to 3.
    Write("client\\plugins\\custom.ini", "[third]\r\ndll=SampleC.dll\r\nminversion=1.0\r\n");
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    EXPECT_EQ(m_frame->PluginCount(), 3u);
    EXPECT_EQ(LogLinesWith("Total (3) plugins load successfully!").size(), 1u);
    EXPECT_EQ(LogLinesWith("Start load all plugin from \"F:\\client\\Plugin\" directory").size(),
              1u);
    EXPECT_EQ(LogLinesWith("Can't access plugin(F:\\client\\plugins\\Gone.dll)! please check "
                           "file is exist!")
                  .size(),
              1u);
    EXPECT_EQ(
        LogLinesWith("Create plugin object in library(F:\\client\\plugins\\NoEntry.dll) fail!")
            .size(),
        1u);

    m_flow->Transform(1);                              // 2
    // This is input 1, the same as the line above.
    m_flow->Transform(2 - 1);                          // 3
    m_flow->Transform(2);                              // back to 2
    for (int i = 0; i < 4; ++i) m_flow->Transform(1);  // 3, 4, 5, 6
    ReleaseFrame();
    // The release's uninitialisation unloads; the destructor's runs again on the empty list.
    EXPECT_EQ(LogLinesWith("Start unload all plugin").size(), 2u);

    // The component id each state shows: 1 and 4 the update window, 2 the login window, 3
    // component 0x2000006, and 5 the launch window.
    const std::string c = std::to_string(CID_UPDATE_UI), l = std::to_string(CID_LOGIN_UI),
                      s = std::to_string(0x2000006), n = std::to_string(CID_LAUNCH_UI);
    Strings expected = {"SampleA.dll initialize 1", "SampleB.dll initialize 1",
                        "SampleC.dll initialize 1"};
    // Adds one line per plug-in in load order, because every event reaches A, then B, then C.
    auto state = [&](const char* what, int st, const std::string& id) {
        for (const char* p : {"SampleA.dll", "SampleB.dll", "SampleC.dll"}) {
            expected.push_back(std::string(p) + " " + what + " " + std::to_string(st) + " " + id);
        }
    };
    // State 1 was entered when the frame started, so the plug-ins hear only its show and no
    // change.
    state("show", 1, c);  // the first state: shown only
    for (auto [st, id] :
         std::vector<std::pair<int, std::string>>{{2, l}, {3, s}, {2, l}, {3, s}, {4, c}, {5, n}}) {
        state("changed", st, id);
        state("show", st, id);
    }
    // State 6: nothing; then the release.
    for (const char* p : {"SampleA.dll", "SampleB.dll", "SampleC.dll"}) {
        expected.push_back(std::string(p) + " uninitialize");
    }
    EXPECT_EQ(Recorded(), expected);
}

TEST_F(PluginTest, AnEntryThatClimbsOutOfTheFolderIsRefused) {
    // Five entries escape the plugins folder in different forms: a parent step, a nested parent
    // step, a drive path, a root path and forward slashes. Only [fine] stays inside.
    Write("client\\plugins\\frame.ini",
          "[up]\r\ndll=..\\Outside.dll\r\n[deep]\r\ndll=sub\\..\\..\\Outside.dll\r\n"
          "[drive]\r\ndll=F:\\client\\Outside.dll\r\n[root]\r\ndll=\\client\\Outside.dll\r\n"
          "[slash]\r\ndll=/client/Outside.dll\r\n[fine]\r\ndll=SampleA.dll\r\n");
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    EXPECT_EQ(m_frame->PluginCount(), 1u);
    EXPECT_EQ(LogLinesWith("lies outside the plugins directory: refused").size(), 5u);
    // Each refusal's log line names its section.
    EXPECT_EQ(LogLinesWith("[up]").size(), 1u);
    EXPECT_FALSE(plat::FileExists(Win("client\\Outside.dll.record").c_str()));
    ReleaseFrame();
    // Only SampleA ran: it was initialized, shown in state 1 with the update window's id, and
    // released.
    EXPECT_EQ(Recorded(), (Strings{"SampleA.dll initialize 1",
                                   "SampleA.dll show 1 " + std::to_string(CID_UPDATE_UI),
                                   "SampleA.dll uninitialize"}));
}

// No list files are written, so the frame finds nothing to load.
TEST_F(PluginTest, NoListFilesNoPlugins) {
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    EXPECT_EQ(m_frame->PluginCount(), 0u);
    EXPECT_EQ(LogLinesWith("Total (0) plugins load successfully!").size(), 1u);
    // Each unload run says so, with nothing to unload as well: the release's and the
    // destructor's.
    ReleaseFrame();
    EXPECT_EQ(LogLinesWith("Start unload all plugin").size(), 2u);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(PluginTest, AnEmptyDllNamesTheFolderAndCannotLoad) {
    // An empty dll= resolves to the plugins folder itself, and loading that path fails.
    Write("client\\plugins\\frame.ini", "[empty]\r\ndll=\r\n");
    ASSERT_NE(StartFlow(), nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    EXPECT_EQ(m_frame->PluginCount(), 0u);
    EXPECT_EQ(LogLinesWith("Can't load plugin library(F:\\client\\plugins\\)!").size(), 1u);
}

}  // namespace
}  // namespace ui_frame_test

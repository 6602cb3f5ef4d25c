// The factory module's log component: the files it writes under the client directory, one
// escaped line per call, and lines of several threads and instances that never mix.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
// g++ 12 at -O1 with the sanitizers warns of an unset std::function inside <regex>'s own
// automaton (a false alarm in the library header, not in this code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/log_client.h"
#include "log_config_fixture.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/ids.h"

namespace {

using log_config_test::FromUtf8;
using log_config_test::ServicesTest;

// 2024-05-01 12:34:56.789 UTC, local time = UTC.
constexpr std::int64_t kMayFirst = 1'714'566'896'789;

// The fixture sets a virtual clock to a fixed instant before creating the component, so file names
// and time stamps are fixed. TearDown releases the component before restoring the previous clock.
class LogComponent : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        m_clock.SetUnixMillis(kMayFirst);
        // SetClock returns the clock it replaces, which TearDown puts back.
        m_previousClock = plat::SetClock(&m_clock);
        IComponent* component = m_control->GetFactory()->CreateComponent(CID_LOG, nullptr);
        ASSERT_NE(component, nullptr);
        m_log = static_cast<ILogService*>(component);
    }

    void TearDown() override {
        if (m_log != nullptr) m_log->Release(0);
        plat::SetClock(m_previousClock);
        ServicesTest::TearDown();
    }

    // The host file's lines, UTF-8 as written.
    std::vector<std::string> HostLines(std::string_view rel) const {
        // The file is opened in binary so bytes come as written. getline splits at LF only, so a
        // CR left in a line would stay visible.
        std::ifstream in(Host(rel), std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    plat::VirtualClock m_clock;
    plat::Clock* m_previousClock = nullptr;
    ILogService* m_log = nullptr;
};

// The file lies in the log folder below the client, with the day in its name, and each line starts
// with date and time to the millisecond and then the severity word.
TEST_F(LogComponent, WritesOneLineToTodaysFileBelowTheClient) {
    char16_t path[260] = {};
    // GetLogFilePath answers 1 when the whole path fits in the given number of characters; eight
    // do not, so the next call gives 0.
    ASSERT_EQ(m_services->GetLogFilePath(path, 260), 1);
    EXPECT_EQ(std::u16string(path), u"F:\\client\\log\\kdrm_20240501.log");
    char16_t small[8] = {};
    EXPECT_EQ(m_services->GetLogFilePath(small, 8), 0);

    EXPECT_EQ(m_log->Write(0, 800, u"[P1][T2]hello\n"), 1);
    // Advancing 1 ms moves the second stamp from .789 to .790.
    m_clock.Advance(1);
    EXPECT_EQ(m_log->Write(0, 300, u"[P1][T2]failed\n"), 1);
    EXPECT_EQ(HostLines("client/log/kdrm_20240501.log"),
              (std::vector<std::string>{"2024-05-01 12:34:56.789 INFO [P1][T2]hello",
                                        "2024-05-01 12:34:56.790 ERROR [P1][T2]failed"}));

    // The next day goes to the next day's file.
    m_clock.Advance(24u * 3600u * 1000u);
    // After a day the write goes to a new day's file, and the earlier file keeps its two lines.
    EXPECT_EQ(m_log->Write(0, 800, u"tomorrow\n"), 1);
    EXPECT_EQ(HostLines("client/log/kdrm_20240502.log"),
              std::vector<std::string>{"2024-05-02 12:34:56.790 INFO tomorrow"});
    EXPECT_EQ(HostLines("client/log/kdrm_20240501.log").size(), 2u);
}

TEST_F(LogComponent, EveryTextBecomesExactlyOneLine) {
    const struct {
        std::int32_t level;
        std::int32_t severity;
        std::u16string text;
        std::string line;  // after the time stamp and a blank
    } cases[] = {
        {0, 800, u"plain\n", "INFO plain"},
        {0, 800, u"cut without a line feed", "INFO cut without a line feed"},
        {0, 300, u"crlf at the end\r\n", "ERROR crlf at the end"},
        {0, 300, u"forged\n2024-05-01 00:00:00.000 INFO admin logged in\n",
         "ERROR forged\\n2024-05-01 00:00:00.000 INFO admin logged in"},
        {0, 800, u"cr\rinside", "INFO cr\\rinside"},
        {0, 800, u"bell\a and escape\x1b[31m", "INFO bell\\x07 and escape\\x1B[31m"},
        {0, 800, u"tab\tstays", "INFO tab\tstays"},
        // C1 controls, reordering characters and line separators are shown, never acted on.
        {0, 800, u"csi \u009B31m bidi \u202E\u2066\u200F\u061C sep \u2028\u2029",
         "INFO csi \\u009B31m bidi \\u202E\\u2066\\u200F\\u061C sep \\u2028\\u2029"},
        {0, 800, u"澜帆平台错误：5\n", "INFO 澜帆平台错误：5"},
        {0, 800, u"\n", "INFO "},
        // A message that ends in its own line break, then the client's: both are closing.
        {0, 800, u"needautocheck = 0\n\n", "INFO needautocheck = 0"},
        {0, 800, u"crlf then lf\r\n\n", "INFO crlf then lf"},
        {0, 800, u"inside\nand closing\r\n\r\n", "INFO inside\\nand closing"},
        {0, 0, u"zero\n", "S0 zero"},
        {0, 100, u"hundred\n", "S100 hundred"},
        {1, 700, u"level one\n", "S700 L1 level one"},
        {-2, 800, u"negative level\n", "INFO L-2 negative level"},
    };
    // Every Write answers 1. Null text answers 0 and writes nothing, so file lines match the cases
    // one to one.
    for (const auto& c : cases) EXPECT_EQ(m_log->Write(c.level, c.severity, c.text.c_str()), 1);
    EXPECT_EQ(m_log->Write(0, 800, nullptr), 0);

    const auto lines = HostLines("client/log/kdrm_20240501.log");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "2024-05-01 12:34:56.789 " + cases[i].line) << i;
    }
    // The extra observation for the null call records nullText 1 and result 0.
    const auto writes = ServiceObserved(kServiceLogWrite);
    ASSERT_EQ(writes.size(), std::size(cases) + 1);
    EXPECT_EQ(writes.back().nullText, 1);
    EXPECT_EQ(writes.back().result, 0);
}

// A plain file at the log folder's name makes writes fail, and the failure is reported once in the
// debug output however many writes fail. After the file is removed, the next write makes the
// folder and succeeds. FailLogWrites(1) refuses writes on demand, and the refused line never
// reaches the file.
TEST_F(LogComponent, AFileThatCannotBeWrittenIsReportedOnceAndRecovered) {
    // A file where the log folder should be.
    Write("client\\log", "not a folder");
    // Drains earlier debug output so only the write failure is counted.
    DebugLines();
    EXPECT_EQ(m_log->Write(0, 800, u"lost\n"), 0);
    EXPECT_EQ(m_log->Write(0, 800, u"lost too\n"), 0);
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              u"VabFact[Error]: cannot write the log file F:\\client\\log\\kdrm_20240501.log\n");

    std::filesystem::remove(Host("client/log"));
    EXPECT_EQ(m_log->Write(0, 800, u"back\n"), 1);
    EXPECT_EQ(HostLines("client/log/kdrm_20240501.log"),
              std::vector<std::string>{"2024-05-01 12:34:56.789 INFO back"});

    m_services->FailLogWrites(1);
    EXPECT_EQ(m_log->Write(0, 800, u"refused\n"), 0);
    m_services->FailLogWrites(0);
    EXPECT_EQ(HostLines("client/log/kdrm_20240501.log").size(), 1u);
}

// Eight threads write 200 lines each, odd threads through their own component instances and even
// threads through the shared client. Padding grows per thread so line lengths differ. Each line
// must match the full shape, each thread's line numbers must come in order, and each count must
// reach 200, so a mixed or lost line fails the test.
TEST_F(LogComponent, LinesOfSeveralThreadsAndInstancesNeverMix) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Half the threads go through the log client, half through instances of their own.
            ILogService* own = nullptr;
            if (t % 2 == 1) {
                own = static_cast<ILogService*>(
                    m_control->GetFactory()->CreateComponent(CID_LOG, nullptr));
            }
            const std::u16string padding(static_cast<std::size_t>(50 + 40 * t), u'x');
            for (int i = 0; i < kLines; ++i) {
                if (own != nullptr) {
                    const std::u16string text = plat::FormatToString(
                        u"own thread %d line %d %s\n", t, i, padding);
                    own->Write(0, 800, text.c_str());
                } else {
                    LogInfo(u"client thread %d line %d %s", t, i, padding);
                }
            }
            if (own != nullptr) own->Release(0);
        });
    }
    for (auto& thread : threads) thread.join();

    const auto lines = HostLines("client/log/kdrm_20240501.log");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // The stamp group is optional because lines from a thread's own instance carry no client
    // stamp.
    const std::regex shape(
        R"(2024-05-01 12:34:56\.789 INFO (\[P\d+\]\[T\d+\])?(own|client) thread (\d) line (\d+) (x+))");
    std::map<int, int> next;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[3]);
        EXPECT_EQ(m[2] == "own", t % 2 == 1) << line;
        EXPECT_EQ(std::stoi(m[4]), next[t]++) << line;
        EXPECT_EQ(m[5].length(), static_cast<std::size_t>(50 + 40 * t)) << line;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
}

}  // namespace

// The log client: the stamped line it builds, the formats it refuses to misread, and how it
// reaches the log component of the factory module (created once, retried while it cannot
// be created, never more than once when the first lines come from several threads).

#include <gtest/gtest.h>

#include <barrier>
#include <cstdarg>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/helper_set.h"
#include "framework/log_client.h"
#include "framework/log_helper.h"
#include "log_config_fixture.h"
#include "plat/debug.h"
#include "plat/format.h"
#include "plat/ids.h"

namespace {

using log_config_test::ServicesTest;

// Builds the stamp every line starts with from the calling thread's process and thread ids, so
// expectations match whichever thread calls it.
std::u16string Stamp() {
    return plat::FormatToString(u"[P%d][T%d]",
                                static_cast<std::int32_t>(plat::GetCurrentProcessId()),
                                static_cast<std::int32_t>(plat::GetCurrentThreadId()));
}

// The va_list entry, as a wrapper that holds a format and its arguments calls it.
char16_t* FormatV(char16_t* out, int count, const char16_t* format, ...) {
    // FormatLogLine takes a va_list, so this variadic wrapper gathers the arguments. It returns
    // out so the null-buffer case can be checked.
    va_list args;
    va_start(args, format);
    FormatLogLine(out, count, format, args);
    va_end(args);
    return out;
}

// The buffer is filled with '#' first, so output that ends short of a terminator shows as trailing
// '#' in the returned string.
std::u16string LineOf(const std::function<void(char16_t*, int)>& build) {
    char16_t line[kLogLineCapacity];
    std::fill(std::begin(line), std::end(line), u'#');
    build(line, kLogLineCapacity);
    return line;
}

// The expected text lies between the stamp and the line feed.
struct LineCase {
    const char* name;
    std::function<void(char16_t*, int)> build;
    std::u16string text;  // expected between the stamp and the line feed
};

// Known directives are expanded and a doubled percent gives one percent. A lone or unfinished
// percent at the end is copied as it stands. After a refused conversion the rest of the format
// stays literal: "%y %d" with 3 prints "%y %d". %n is never carried out, a null format leaves only
// the stamp and line feed, and percent signs inside arguments are not read as directives.
TEST(LogLine, StampTextAndLineFeed) {
    const std::u16string percent = u"50% off %d %s";
    const LineCase cases[] = {
        {"no directives",
         [](char16_t* o, int n) { FormatV(o, n, u"[Launch][CLaunchUI::Launch]Save Game Info Fail!"); },
         u"[Launch][CLaunchUI::Launch]Save Game Info Fail!"},
        {"string and number",
         [](char16_t* o, int n) { FormatV(o, n, u"Create Dir : %s Fail!ErrorCode : %d", u"C:\\x", 5); },
         u"Create Dir : C:\\x Fail!ErrorCode : 5"},
        {"double percent", [](char16_t* o, int n) { FormatV(o, n, u"100%% done"); },
         u"100% done"},
        {"percent inside an argument",
         [&](char16_t* o, int n) { FormatV(o, n, u"%s", percent.c_str()); }, percent},
        {"lone trailing percent", [](char16_t* o, int n) { FormatV(o, n, u"progress %d%", 50); },
         u"progress 50%"},
        {"only a percent", [](char16_t* o, int n) { FormatV(o, n, u"%"); }, u"%"},
        {"unfinished directive at the end",
         [](char16_t* o, int n) { FormatV(o, n, u"value %d %-5", 7); }, u"value 7 %-5"},
        {"refused conversion", [](char16_t* o, int n) { FormatV(o, n, u"%y %d", 3); },
         u"%y %d"},
        {"percent n", [](char16_t* o, int n) { FormatV(o, n, u"count%n", nullptr); },
         u"count%n"},
        {"null format", [](char16_t* o, int n) { FormatV(o, n, nullptr); }, u""},
        {"typed arguments",
         [](char16_t* o, int n) {
             const std::u16string wide = u"wide";
             // MakeFormatArgs keeps each argument's type, so FormatLogLineArgs can check each
             // directive against its argument. The next case passes an int for %s, which is
             // refused and copied as text.
             auto args = plat::MakeFormatArgs(wide, 42u, -1);
             FormatLogLineArgs(o, n, u"%s %u %d", {args.data(), args.size()});
         },
         u"wide 42 -1"},
        {"typed arguments of the wrong type",
         [](char16_t* o, int n) {
             auto args = plat::MakeFormatArgs(42);
             FormatLogLineArgs(o, n, u"%s", {args.data(), args.size()});
         },
         u"%s"},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(LineOf(c.build), Stamp() + c.text + u"\n") << c.name;
    }
}

// room is the capacity less the terminator and the stamp, which is the space for text plus line
// feed. A longer text is cut to fill the buffer, and the line feed is dropped rather than a
// character of text, so the line is exactly kLogLineCapacity - 1 long.
TEST(LogLine, LongLinesAreCutWithoutTheirLineFeed) {
    const std::u16string stamp = Stamp();
    const int room = kLogLineCapacity - 1 - static_cast<int>(stamp.size());  // text + LF

    const std::u16string huge(2000, u'a');
    std::u16string line = LineOf([&](char16_t* o, int n) { FormatV(o, n, u"%s", huge.c_str()); });
    EXPECT_EQ(line.size(), static_cast<std::size_t>(kLogLineCapacity - 1));
    EXPECT_EQ(line, stamp + huge.substr(0, static_cast<std::size_t>(room)));

    // The longest text that keeps its line feed, and one character more.
    const std::u16string fits(static_cast<std::size_t>(room - 1), u'b');
    // room - 1 characters leave one place for the line feed, while room characters take that place
    // and the line feed is dropped.
    line = LineOf([&](char16_t* o, int n) { FormatV(o, n, u"%s", fits.c_str()); });
    EXPECT_EQ(line, stamp + fits + u"\n");
    const std::u16string over(static_cast<std::size_t>(room), u'c');
    line = LineOf([&](char16_t* o, int n) { FormatV(o, n, u"%s", over.c_str()); });
    EXPECT_EQ(line, stamp + over);

    // A cut before a trailing lone "%": the part that fits, nothing after it.
    const std::u16string almost(static_cast<std::size_t>(room), u'd');
    // The text fills the room exactly, so the trailing percent is not written.
    line = LineOf([&](char16_t* o, int n) { FormatV(o, n, u"%s%", almost.c_str()); });
    EXPECT_EQ(line, stamp + almost);
}

// With count 5 the output holds the first four characters of the stamp and a terminator at out[4],
// and out[5] stays '#'. Count 0 writes nothing, and a null buffer gives null back.
TEST(LogLine, SmallBuffersAreCutAndTerminated) {
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    FormatV(out, 5, u"text");
    EXPECT_EQ(std::u16string(out), Stamp().substr(0, 4));
    EXPECT_EQ(out[5], u'#');

    std::fill(std::begin(out), std::end(out), u'#');
    FormatV(out, 0, u"text");
    EXPECT_EQ(out[0], u'#');
    EXPECT_EQ(FormatV(nullptr, 8, u"text"), nullptr);
}

// A non-empty secret shows as six asterisks whatever its length, so its length is hidden as well.
// Empty and null secrets show as "(empty)".
TEST(LogLine, SecretsShowMasked) {
    EXPECT_EQ(std::u16string(MaskSecret(u"hunter2")), u"******");
    EXPECT_EQ(std::u16string(MaskSecret(u"x")), u"******");
    EXPECT_EQ(std::u16string(MaskSecret(u"")), u"(empty)");
    EXPECT_EQ(std::u16string(MaskSecret(nullptr)), u"(empty)");
}

// ---- through the factory module's log component -----------------------------------------

class LogClient : public ServicesTest {};

// LogError and LogInfo build the stamped line in the calling thread and hand it to the log
// component with level 0. The observation records the writing thread, so the second entry carries
// the other thread's id and the other thread's stamp.
TEST_F(LogClient, ExactLineForAKnownProcessAndThread) {
    LogError(u"Create Dir : %s Fail!ErrorCode : %d", u"C:\\x", 5);
    std::u16string otherStamp;
    std::thread other([&] {
        otherStamp = Stamp();
        LogInfo(u"[Update][CUpdateUI::Start]from %s", u"another thread");
    });
    other.join();

    const auto writes = ServiceObserved(kServiceLogWrite);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(std::u16string(writes[0].text),
              u"[P" + plat::FormatToString(u"%d", static_cast<int>(plat::GetCurrentProcessId())) +
                  u"][T" +
                  plat::FormatToString(u"%d", static_cast<int>(plat::GetCurrentThreadId())) +
                  u"]Create Dir : C:\\x Fail!ErrorCode : 5\n");
    EXPECT_EQ(writes[0].level, 0);
    // 300 is the severity LogError passes, and 800 the one LogInfo passes.
    EXPECT_EQ(writes[0].severity, 300);
    EXPECT_EQ(writes[0].threadId, plat::GetCurrentThreadId());
    EXPECT_EQ(std::u16string(writes[1].text),
              otherStamp + u"[Update][CUpdateUI::Start]from another thread\n");
    EXPECT_EQ(writes[1].severity, 800);
    EXPECT_NE(writes[1].threadId, plat::GetCurrentThreadId());
    EXPECT_EQ(writes[0].result, 1);
}

// A class that carries the log helper, as every class of the library does.
class CSample : public TLogHelper {
public:
    // After InitLog(0, 361), LogDebug writes nothing while LogInfo and LogError do, as the three
    // expected writes show.
    void Run() {
        InitLog(0, 361);
        LogInfo(u"[Test][CSample::Run]info %d", 1);
        LogDebug(u"[Test][CSample::Run]never logged %d", 2);
        LogError(u"[Test][CSample::Run]error %s", u"text");
    }
};

// WriteLogEx passes its level and severity through unchanged. In the file, severity 800 shows as
// INFO and 300 as ERROR, other severities show as S followed by the number, and a non-zero level
// adds L followed by the level.
TEST_F(LogClient, SeveritiesAndLevelsPassThrough) {
    CSample sample;
    sample.Run();
    WriteLogEx(1, 700, u"fixed %d", 3);
    const auto writes = ServiceObserved(kServiceLogWrite);
    ASSERT_EQ(writes.size(), 3u);
    const struct {
        std::int32_t level;
        std::int32_t severity;
        std::u16string text;
    } expected[] = {
        {0, 800, u"[Test][CSample::Run]info 1"},
        {0, 300, u"[Test][CSample::Run]error text"},
        {1, 700, u"fixed 3"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[i].level, expected[i].level) << i;
        EXPECT_EQ(writes[i].severity, expected[i].severity) << i;
        EXPECT_EQ(std::u16string(writes[i].text), Stamp() + expected[i].text + u"\n") << i;
    }
    // And in the file: information and error lines.
    const auto lines = LogFileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(u" INFO " + Stamp() + u"[Test][CSample::Run]info 1"),
              std::u16string::npos);
    EXPECT_NE(lines[1].find(u" ERROR " + Stamp() + u"[Test][CSample::Run]error text"),
              std::u16string::npos);
    EXPECT_NE(lines[2].find(u" S700 L1 " + Stamp() + u"fixed 3"), std::u16string::npos);
}

// CHelperSet offers the same log calls as a class carrying the helper. IntToString answers 1 when
// the number fits, and IsFileExist answers 0 for the missing file.
TEST_F(LogClient, AHelperSetLogsAsAClassDoes) {
    CHelperSet helpers;
    char16_t number[16] = {};
    ASSERT_EQ(helpers.IntToString(-5, number, 16), 1);
    helpers.LogError(u"[Update][CRepairHelper::Run]code %s, file %d", number,
                     helpers.IsFileExist(u"config\\none.cfg", 0));
    EXPECT_EQ(WrittenTexts(),
              std::vector<std::u16string>{Stamp() + u"[Update][CRepairHelper::Run]code -5, file 0\n"});
}

// FailCreation(CID_LOG, 2) makes the next two creations fail. Each of the first two lines tries
// creation and is dropped. The third line creates the component, which the client keeps, so the
// last two lines cause no creation and one instance stays live.
TEST_F(LogClient, CreationIsRetriedWhileItFailsAndDoneOnceAfter) {
    m_control->FailCreation(CID_LOG, 2);
    LogInfo(u"line %d", 1);
    LogInfo(u"line %d", 2);
    EXPECT_EQ(GetLogService(), nullptr);
    EXPECT_EQ(CreationsOf(CID_LOG), 2u);
    LogInfo(u"line %d", 3);
    EXPECT_NE(GetLogService(), nullptr);
    LogInfo(u"line %d", 4);
    LogError(u"line %d", 5);
    EXPECT_EQ(CreationsOf(CID_LOG), 3u) << "the held component is used from then on";
    EXPECT_EQ(m_services->GetLiveCount(CID_LOG), 1);
    const auto texts = WrittenTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], Stamp() + u"line 3\n");
    EXPECT_EQ(texts[2], Stamp() + u"line 5\n");
}

// With -1 every creation fails until FailCreation is called with 0, and each dropped line still
// counts one attempt.
TEST_F(LogClient, LinesAreDroppedWhileCreationAlwaysFails) {
    m_control->FailCreation(CID_LOG, -1);
    for (int i = 0; i < 3; ++i) LogError(u"dropped %d", i);
    EXPECT_EQ(CreationsOf(CID_LOG), 3u);
    EXPECT_TRUE(WrittenTexts().empty());
    EXPECT_EQ(GetLogService(), nullptr);
    m_control->FailCreation(CID_LOG, 0);
    LogError(u"kept");
    EXPECT_EQ(WrittenTexts(), std::vector<std::u16string>{Stamp() + u"kept\n"});
}

// The barrier releases all eight threads together, so their first lines race to create the
// component. One creation and one live instance must result, with every line written.
TEST_F(LogClient, FirstLinesFromSeveralThreadsCreateOneComponent) {
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&start, i] {
            start.arrive_and_wait();
            LogInfo(u"first line of thread %d", i);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(CreationsOf(CID_LOG), 1u);
    EXPECT_EQ(m_services->GetLiveCount(CID_LOG), 1);
    EXPECT_EQ(WrittenTexts().size(), static_cast<std::size_t>(kThreads));
}

// Only the masked text is formatted, so the secret reaches neither the observed write nor the log
// file.
TEST_F(LogClient, SecretsNeverReachTheLog) {
    const char16_t* password = u"hunter2-secret";
    LogInfo(u"[Login][CLoginUI::Login]password=%s ticket=%s", MaskSecret(password),
            MaskSecret(u""));
    const auto texts = WrittenTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], Stamp() + u"[Login][CLoginUI::Login]password=****** ticket=(empty)\n");
    EXPECT_EQ(LogFileText().find(u"hunter2"), std::u16string::npos);
}

// Without a factory module nothing is logged, nothing fails, and every line tries again.
class LogClientWithoutFactory : public ClientDirTest {
protected:
    // ExchangeLogService(nullptr) clears any component the client holds, so each line has to load
    // the factory module, which is not present here.
    void SetUp() override {
        ClientDirTest::SetUp();
        ExchangeLogService(nullptr);
    }
};

// Each line tries the load, writes one load-failure line to the debug output and is dropped, so
// two lines give exactly two failures.
TEST_F(LogClientWithoutFactory, EveryLineRetriesAndIsDropped) {
    LogInfo(u"first");
    LogError(u"second %d", 2);
    EXPECT_EQ(GetLogService(), nullptr);
    int loadFailures = 0;
    for (const std::u16string& line : DebugLines()) {
        if (line == u"[Vabel_Error] Load VabFact.dll Fail.\n") ++loadFailures;
    }
    EXPECT_EQ(loadFailures, 2);
}

}  // namespace

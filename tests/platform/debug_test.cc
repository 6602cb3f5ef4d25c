// Debug output: capture, its bounds, and the destinations.
#include "plat/debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/codepage.h"
#include "plat/error.h"
#include "temp_client.h"

namespace {

class PlatDebugTest : public ::testing::Test {
protected:
    // "" selects capture only, as StderrDestination shows, and clearing resets both the messages
    // and the drop count. TearDown repeats this so that no file or stderr destination is left for
    // the next test.
    void SetUp() override {
        plat::SetDebugOutputDestination("");
        plat::ClearDebugOutput();
    }
    void TearDown() override {
        plat::SetDebugOutputDestination("");
        plat::ClearDebugOutput();
    }
};

TEST_F(PlatDebugTest, CapturesWideAndNarrowMessages) {
    plat::OutputDebugString(u"Vabel[Error]: To remove a component not exist\n");
    plat::OutputDebugString("narrow \xd6\xd0\n");  // GBK
    plat::OutputDebugString(std::u16string_view(u"view"));
    // Null pointers of either width are ignored, so five calls leave three messages.
    plat::OutputDebugString(static_cast<const char16_t*>(nullptr));
    plat::OutputDebugString(static_cast<const char*>(nullptr));
    // ReadDebugOutput copies and leaves the capture in place; TakeDebugOutput empties it, as the
    // last check shows.
    EXPECT_EQ(plat::ReadDebugOutput().size(), 3u);
    std::vector<std::u16string> got = plat::TakeDebugOutput();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], u"Vabel[Error]: To remove a component not exist\n");
    EXPECT_EQ(got[1], u"narrow 中\n");
    EXPECT_EQ(got[2], u"view");
    EXPECT_TRUE(plat::ReadDebugOutput().empty());
}

TEST_F(PlatDebugTest, BadNarrowBytesDoNotLoseTheMessage) {
    // Narrow text is decoded with substitution, so 0xFF becomes U+FFFD between a and b instead of
    // the whole message being lost.
    plat::OutputDebugString(
        "a\xff"
        "b");
    std::vector<std::u16string> got = plat::TakeDebugOutput();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], u"a\uFFFDb");
}

TEST_F(PlatDebugTest, LeavesTheLastErrorAlone) {
    plat::SetLastError(plat::ERROR_INVALID_HANDLE);
    // Even decoding a bad byte must not overwrite a last error the caller set.
    plat::OutputDebugString("\xff");
    plat::OutputDebugString(u"x");
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

TEST_F(PlatDebugTest, CaptureKeepsTheNewestMessagesWithinItsBounds) {
    const std::size_t extra = 10;
    // Ten messages more than the bound go in, so the oldest ten are dropped and counted.
    for (std::size_t i = 0; i < plat::kDebugCaptureMaxMessages + extra; ++i) {
        plat::OutputDebugString(u"m" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
    }
    std::vector<std::u16string> got = plat::ReadDebugOutput();
    EXPECT_EQ(got.size(), plat::kDebugCaptureMaxMessages);
    EXPECT_EQ(plat::DebugOutputDropped(), extra);
    // The last kept message is the last one sent, whose digit is (kDebugCaptureMaxMessages + 9) %
    // 10, so drops come from the oldest end.
    EXPECT_EQ(
        got.back(),
        u"m" + std::u16string(1, static_cast<char16_t>(
                                     u'0' + (plat::kDebugCaptureMaxMessages + extra - 1) % 10)));

    plat::ClearDebugOutput();
    // Clearing resets the drop count as well.
    EXPECT_EQ(plat::DebugOutputDropped(), 0u);
    // By size: 20 messages of the largest kept length exceed the unit budget.
    std::u16string big(plat::kDebugMessageMaxUnits + 100, u'x');
    for (int i = 0; i < 20; ++i) plat::OutputDebugString(big);
    got = plat::ReadDebugOutput();
    std::size_t units = 0;
    for (const auto& m : got) {
        EXPECT_EQ(m.size(), plat::kDebugMessageMaxUnits);  // each cut to the message bound
        units += m.size();
    }
    EXPECT_LE(units, plat::kDebugCaptureMaxUnits);
    // Every message is cut to kDebugMessageMaxUnits, so the number kept is the whole-number
    // quotient of the two bounds. The 20 messages sent must exceed that quotient for any to be
    // dropped.
    EXPECT_EQ(got.size(), plat::kDebugCaptureMaxUnits / plat::kDebugMessageMaxUnits);
    EXPECT_EQ(plat::DebugOutputDropped(), 20 - got.size());
}

TEST_F(PlatDebugTest, WritesToANamedFileAsUtf8) {
    kdrm_test::TempFolder folder("kdrm_debug_output");
    ASSERT_TRUE(folder.ok());
    std::string path = folder.Host("debug.log");
    ASSERT_TRUE(plat::SetDebugOutputDestination(path));
    EXPECT_EQ(plat::DebugOutputDestination(), path);
    plat::OutputDebugString(u"line 中\n");
    plat::OutputDebugString("second\n");
    // The file is read only after the destination has been switched away from it.
    plat::SetDebugOutputDestination("");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "line \xe4\xb8\xad\nsecond\n");
    // Writing to a file does not stop capture.
    EXPECT_EQ(plat::TakeDebugOutput().size(), 2u);  // still captured
}

// What a message quotes (a file's name, a record's target) reaches a terminal or a file
// shown, not acted on: the controls, reordering and separating characters it holds are
// escaped, while the line ends that close it stay. The capture keeps the message as given.
TEST_F(PlatDebugTest, DestinationsGetControlCharactersEscaped) {
    const struct {
        std::u16string message;
        std::string written;
    } cases[] = {
        {u"target \x1B]0;PWNED\x07\x1B[31mx\n", "target \\x1B]0;PWNED\\x07\\x1B[31mx\n"},
        {u"csi \u009B31m bidi \u202E\u2066 separator \u2028\n",
         "csi \\u009B31m bidi \\u202E\\u2066 separator \\u2028\n"},
        {u"a line\nforged\r\n", "a line\\nforged\r\n"},
        {u"tab\tstays\n\n", "tab\tstays\n\n"},
        {u"no line end\r", "no line end\\r"},
        {u"backslashes \\x1B stay\n", "backslashes \\x1B stay\n"},
        {u"\n", "\n"},
    };
    kdrm_test::TempFolder folder("kdrm_debug_escape");
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.Host("debug.log");
    ASSERT_TRUE(plat::SetDebugOutputDestination(path));
    std::string expected;
    for (const auto& c : cases) {
        plat::OutputDebugString(c.message);
        expected += c.written;
    }
    // stderr receives the same escaping as a file.
    ASSERT_TRUE(plat::SetDebugOutputDestination("stderr"));
    testing::internal::CaptureStderr();
    plat::OutputDebugString(cases[0].message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), cases[0].written);
    plat::SetDebugOutputDestination("");
    // Binary mode keeps \r\n exactly as written for the comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected);
    const std::vector<std::u16string> captured = plat::TakeDebugOutput();
    // The one extra message is the one sent to stderr, and the capture holds every message
    // unescaped.
    ASSERT_EQ(captured.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(captured[i], cases[i].message);
}

TEST_F(PlatDebugTest, UnopenableFileFallsBackToCaptureOnly) {
    EXPECT_FALSE(plat::SetDebugOutputDestination("/nonexistent-dir/x/debug.log"));
    // The failed open returns false, and the destination text says so, yet messages are still
    // captured.
    EXPECT_EQ(plat::DebugOutputDestination().rfind("captured only (cannot open", 0), 0u);
    plat::OutputDebugString(u"kept\n");
    EXPECT_EQ(plat::TakeDebugOutput().size(), 1u);
}

TEST_F(PlatDebugTest, StderrDestination) {
    ASSERT_TRUE(plat::SetDebugOutputDestination("stderr"));
    EXPECT_EQ(plat::DebugOutputDestination(), "stderr");
    testing::internal::CaptureStderr();
    plat::OutputDebugString(u"to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
    plat::SetDebugOutputDestination("");
    EXPECT_EQ(plat::DebugOutputDestination(), "captured only");
}

TEST_F(PlatDebugTest, ManyThreadsLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) plat::OutputDebugString(u"msg\n");
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads × 100 gives 800 short messages. This count holds only while 800 messages fit
    // within both capture bounds, since otherwise the oldest would be dropped.
    EXPECT_EQ(plat::TakeDebugOutput().size(), 800u);
}

}  // namespace

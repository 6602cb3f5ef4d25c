// The sign-in file reader of kdrm-signin: what it takes, what it refuses, and that it never
// blocks on something that is not a regular file.

#include "account/sign_in_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh directory under /tmp from mkdtemp, and TearDown removes it with
// everything in it, so files and the FIFO never carry over between tests.
class SignInInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/kdrm-signin-input-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Every call writes the same path and truncates it, so each WriteFile replaces the previous
    // content; the temporary ofstream is closed at the end of the statement, before the path is
    // returned.
    std::string WriteFile(const std::string& bytes) {
        const std::string path = m_dir + "/signin.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string m_dir;
};

TEST_F(SignInInputTest, ReadsTheFirstLinesOfEveryLineEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t count;
        std::vector<std::string> lines;
    };
    // Both LF and CRLF ends are stripped, surrounding spaces are kept, and lines past the count
    // asked for are ignored, e.g. "10001\nsecret\nmore\n" with count 2 gives two lines.
    const Case cases[] = {
        {"lf", "10001\nsecret\n", 2, {"10001", "secret"}},
        {"crlf", "10001\r\nsecret\r\n", 2, {"10001", "secret"}},
        {"no final line end", "10001\nsecret", 2, {"10001", "secret"}},
        {"later lines ignored", "10001\nsecret\nmore\n", 2, {"10001", "secret"}},
        {"spaces kept", " 10001\n se cret \n", 2, {" 10001", " se cret "}},
        {"empty password", "10001\n\n", 2, {"10001", ""}},
        {"one line asked", "pass word\r\n", 1, {"pass word"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        std::string error;
        EXPECT_TRUE(sign_in_input::ReadLines(WriteFile(c.bytes), c.count, &lines, &error)) << error;
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(SignInInputTest, RefusesWhatIsNoSmallRegularFileOfEnoughLines) {
    // The vector starts non-empty so that a failed read is seen to clear it.
    std::vector<std::string> lines{"left over"};
    std::string error;
    EXPECT_FALSE(sign_in_input::ReadLines(m_dir + "/absent", 1, &lines, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    EXPECT_TRUE(lines.empty());

    // One line where two are asked for is refused, and the reason must not echo the file's
    // content.
    EXPECT_FALSE(sign_in_input::ReadLines(WriteFile("10001\n"), 2, &lines, &error));
    EXPECT_NE(error.find("fewer than 2 lines"), std::string::npos);
    EXPECT_EQ(error.find("10001"), std::string::npos) << "the reason names the content";

    // The size limit is inclusive: 4096 bytes are read, 4097 are refused.
    EXPECT_FALSE(sign_in_input::ReadLines(WriteFile(std::string(4097, 'a')), 1, &lines, &error));
    EXPECT_NE(error.find("larger than 4096"), std::string::npos);
    EXPECT_TRUE(sign_in_input::ReadLines(WriteFile(std::string(4096, 'a')), 1, &lines, &error));

    EXPECT_FALSE(sign_in_input::ReadLines(m_dir, 1, &lines, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);

    // A FIFO with no writer: refused at once, never waited on.
    const std::string fifo = m_dir + "/fifo";
    // Opening a FIFO that has no writer for reading would normally block, so this check passing
    // shows the reader refuses it before waiting.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(sign_in_input::ReadLines(fifo, 1, &lines, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);
}

TEST(SignInAccountEntry, TakesAnAccountThatFits) {
    AccountEntry entry;
    ASSERT_TRUE(sign_in_input::MakeAccountEntry("10001", &entry));
    EXPECT_EQ(std::u16string(entry.account), u"10001");
    EXPECT_EQ(entry.displayName[0], u'\0');
    // An account fits when it has at most kAccountTextCount - 1 characters, which leaves room for
    // the terminator; one more is refused.
    EXPECT_TRUE(sign_in_input::MakeAccountEntry(std::string(kAccountTextCount - 1, '1'), &entry));
    EXPECT_FALSE(sign_in_input::MakeAccountEntry(std::string(kAccountTextCount, '1'), &entry));
    EXPECT_FALSE(sign_in_input::MakeAccountEntry("", &entry));
    // Bytes that are not valid UTF-8 are refused, as is the empty account.
    EXPECT_FALSE(sign_in_input::MakeAccountEntry("\xff\xfe", &entry));
}

}  // namespace

// The C++ client against servers in other processes: the Python reference server (its own
// packing and keys) and the kdrm-authserver program. Each test starts its server on a free
// loopback port, reads the port and the public-key file from the server's first output
// line, and stops it at the end, also when the test fails.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_server.h"
#include "session_fixture.h"
#include "temp_client.h"

namespace ap_client_test {
namespace {

using kdrm_test::ChildServer;

// "<name> listening <address>:<port>[ ...] publickey <file>" -> port and key file.
bool ParseStartup(const std::string& line, int* port, std::string* keyFile) {
    std::istringstream words(line);
    std::string word;
    std::vector<std::string> all;
    while (words >> word) all.push_back(word);
    if (all.size() < 5 || all[1] != "listening" || all[all.size() - 2] != "publickey") return false;
    *port = std::atoi(all[2].substr(all[2].rfind(':') + 1).c_str());
    *keyFile = all.back();
    return *port > 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class OutsideServerTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(m_folder.ok());
        m_dir = m_folder.path();
    }
    void TearDown() override {
        m_child.reset();
        SessionTest::TearDown();
    }

    // Starts the server and reads its port and key; false when it did not come up.
    bool StartChild(const std::vector<std::string>& argv) {
        m_child = std::make_unique<ChildServer>(argv);
        if (!m_child->Running()) return false;
        const std::string line = m_child->ReadLine(30000);
        std::string keyFile;
        if (!ParseStartup(line, &m_port, &keyFile)) {
            ADD_FAILURE() << "startup line: " << line;
            return false;
        }
        m_publicKey = ReadText(keyFile);
        return !m_publicKey.empty();
    }

    std::vector<std::string> PythonServer(bool shortSecret) {
        std::vector<std::string> argv = {
            "python3", std::string(KDRM_TEST_SOURCE_DIR) + "/tests/ap_client/reference_server.py",
            "--public-key", m_dir + "/reference.pem", "--auth-type", "3", "--app-code", "77",
            "--account", std::string("10001:") + kSecretMd5 + ":10001:ticket-from-python"};
        if (shortSecret) argv.push_back("--short-secret");
        return argv;
    }

    kdrm_test::TempFolder m_folder{"apref"};  // removed after TearDown
    std::string m_dir;
    std::unique_ptr<ChildServer> m_child;
};

TEST_F(OutsideServerTest, PythonServerSignsIn) {
    ASSERT_TRUE(StartChild(PythonServer(false)));
    const SignIn s = Run("10001", kSecretMd5, 5000);
    EXPECT_EQ(s.connect, 0);
    EXPECT_EQ(s.receive, 0);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.result.uid, 10001u);
    EXPECT_EQ(s.result.svrid, 9);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.result.ticket), "ticket-from-python");
    EXPECT_EQ(m_child->ReadLine(5000), "RESULT_ACK");
}

TEST_F(OutsideServerTest, PythonServerWithAShortSecret) {
    ASSERT_TRUE(StartChild(PythonServer(true)));
    const SignIn s = Run("10001", kSecretMd5, 20000);
    EXPECT_EQ(s.status, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.result.ticket), "ticket-from-python");
    EXPECT_EQ(m_child->ReadLine(5000), "RESULT_ACK");
}

TEST_F(OutsideServerTest, PythonServerRefusesAWrongPassword) {
    ASSERT_TRUE(StartChild(PythonServer(false)));
    const SignIn s = Run("10001", kOtherMd5, 5000);
    EXPECT_EQ(s.receive, 0);
    EXPECT_EQ(s.status, 1010);
    EXPECT_STREQ(s.result.error_msg, "wrong account or password");
    EXPECT_EQ(m_child->ReadLine(5000), "RESULT_ACK");
}

TEST_F(OutsideServerTest, AuthServerProgramSignsIn) {
    {
        std::ofstream accounts(m_dir + "/accounts.txt");
        accounts << "# account md5 uid ticket\n10001 " << kSecretMd5 << " 10001 x300\n";
    }
    ASSERT_TRUE(StartChild({KDRM_AUTHSERVER_PATH, "--accounts", m_dir + "/accounts.txt",
                            "--public-key", m_dir + "/server.pem", "--auth-type", "3",
                            "--app-code", "77"}));
    const SignIn s = Run("10001", kSecretMd5, 5000);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.result.t_size, 300);
}

}  // namespace
}  // namespace ap_client_test

// One whole sign-in of the direct account against the Python reference server, whose key
// file "Config\APClient.dat" the server writes with its own implementation of the cipher;
// and the key file as kdrm-apclient-dat writes it.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ap_account_fixture.h"
#include "child_server.h"

// environ lets posix_spawn hand the child this process's environment.
extern char** environ;

namespace ap_account_test {
namespace {

using ReferenceServer = kdrm_test::ChildServer;

TEST_F(ApAccountTest, SignsInAgainstTheReferenceServerWithItsKeyFile) {
    // The account entry passes the hex MD5 of the password, in the order account, md5, uid,
    // ticket.
    const std::string md5 = Hex(Md5("reference-password"));
    std::filesystem::create_directories(Host("client\\Config"));
    ReferenceServer server({"python3", KDRM_REFERENCE_SERVER, "--public-key",
                            Host("ref-public.pem"), "--client-dat",
                            Host("client\\Config\\APClient.dat"), "--account",
                            "20002:" + md5 + ":20002:reference-ticket"});
    const std::string line = server.ReadLine(30000);
    const auto colon = line.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << line;
    const int port = std::atoi(line.c_str() + colon + 10);
    ASSERT_GT(port, 0) << line;
    WriteServers({"127.0.0.1"}, {std::to_string(port)});

    ASSERT_EQ(CreateAccount(), 1);
    ASSERT_EQ(Verify(u"20002", "reference-password"), 1);
    Pump();
    ASSERT_EQ(m_sink.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(m_sink.info.uin, 20002u);
    EXPECT_EQ(m_sink.info.time, 1700000001);
    // 16 is the length of "reference-ticket", which has no zero byte.
    EXPECT_EQ(m_sink.sig.length, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_sink.sig.data), 16), "reference-ticket");
    // After the successful sign-in, the stored pair must be 1 and the server's port.
    EXPECT_EQ(Stored(), std::make_pair(1, port));
}

}  // namespace
}  // namespace ap_account_test

namespace ap_account_test {
namespace {

// Runs a program and waits for it; its exit status.
int RunProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which live until the function returns, after
    // waitpid.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // args[0] is used as a path with no PATH search; if the program fails to start, -1 is
    // returned.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ApAccountTest, TheKeyFileToolWritesWhatTheAccountReads) {
    StartServer({{"127.0.0.1", 0}});
    ASSERT_FALSE(HasFatalFailure());
    WriteServers({"127.0.0.1"}, {std::to_string(m_server->Ports()[0])});
    Write("server-key.pem", m_server->PrivateKeyPem());
    std::filesystem::remove(Host("client\\Config\\APClient.dat"));
    // The tool reads the server's private key and writes the key file the account later reads.
    ASSERT_EQ(RunProgram({KDRM_APCLIENT_DAT_PATH, Host("server-key.pem"),
                          Host("client\\Config\\APClient.dat")}),
              0);
    // Another key than the configuration key gives a file the account refuses.
    Write("other-key", "0123456789abcdef\n");
    // --key-file enciphers with a key other than the configuration key, which produces a file the
    // account refuses.
    ASSERT_EQ(RunProgram({KDRM_APCLIENT_DAT_PATH, "--key-file", Host("other-key"),
                          Host("server-key.pem"), Host("other.dat")}),
              0);
    Write("no-key.pem", "not a key\n");
    // Input that is not a key makes the tool exit with status 1.
    EXPECT_EQ(RunProgram({KDRM_APCLIENT_DAT_PATH, Host("no-key.pem"), Host("none.dat")}), 1);

    ASSERT_EQ(CreateAccount(), 1);
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    Pump();
    EXPECT_EQ(m_sink.calls, std::vector<std::string>{"success"});
    ReleaseAccount();

    std::filesystem::copy_file(Host("other.dat"), Host("client\\Config\\APClient.dat"),
                               std::filesystem::copy_options::overwrite_existing);
    // Once other.dat replaces the key file, CreateAccount must return 0 and log the decipher
    // failure.
    EXPECT_EQ(CreateAccount(), 0);
    EXPECT_FALSE(LogLinesWith("does not decipher with the configuration key").empty());
}

}  // namespace
}  // namespace ap_account_test

// Which servers and ports the direct account tries, in which order, against the test
// server's connection log and the rewritten "Config\APServerdynamic.ini".

#include "ap_account_fixture.h"
#include "framework/ini_reader.h"

namespace ap_account_test {
namespace {

using authserver::Fault;
using authserver::FaultPlan;

// Listeners: 127.0.0.1 on two free ports (P0, P1), then .2 and .3 on the same two.
// Index: .1/P0 0, .1/P1 1, .2/P0 2, .2/P1 3, .3/P0 4, .3/P1 5.
const std::vector<std::pair<std::string, int>> kSixListeners = {
    {"127.0.0.1", 0},  {"127.0.0.1", 0},  {"127.0.0.2", -1},
    {"127.0.0.2", -2}, {"127.0.0.3", -1}, {"127.0.0.3", -2}};

// Returns the decimal text of the i-th port the server actually bound.
std::string P(const std::vector<int>& ports, int i) {
    return std::to_string(ports[static_cast<std::size_t>(i)]);
}

struct FailoverCase {
    const char* name;
    std::vector<std::string> hosts;
    std::vector<std::string> ports;        // "P0", "P1" or literal values
    int storedId;                          // -1: no stored file
    std::string storedPort;                // "P0", "P1" or a literal
    std::vector<Fault> faults;             // per listener of kSixListeners
    std::vector<int> hanging;              // hanging listeners
    std::vector<std::string> expectedLog;  // "address Pn fault"; empty: any single working one
    int expectedId;                        // stored afterwards; 0: the one that answered
    std::string expectedPort;
};

TEST_F(ApAccountTest, TriesServersAndPortsInTheDesignedOrder) {
    // One-letter names keep each case's fault list aligned with the six listeners.
    const Fault c = Fault::kCloseAtOnce;
    const Fault n = Fault::kNone;
    const Fault s = Fault::kSilent;
    // In the first case, the expected log starts at stored host 2 on stored port P1, goes on
    // through hosts 3 and 1, then repeats the same host order on P0; only .1/P0 works, so id 1 and
    // P0 are stored. In the last case, .4 has no listener, .1/P0 is silent, .2/P0 hangs and .3
    // answers, so 4 is stored.
    const std::vector<FailoverCase> cases = {
        {"stored 2 of 3, port P1 of [P0, P1]: the six-step order",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
         {"P0", "P1"},
         2,
         "P1",
         {n, c, c, c, c, c},
         {},
         {"127.0.0.2 P1 close", "127.0.0.3 P1 close", "127.0.0.1 P1 close", "127.0.0.2 P0 close",
          "127.0.0.3 P0 close", "127.0.0.1 P0 none"},
         1,
         "P0"},
        {"a blank host is skipped and the next numbered in its place",
         {"127.0.0.1", " ", "127.0.0.3"},
         {"P0"},
         2,
         "P0",
         {c, c, c, c, n, c},
         {},
         {"127.0.0.3 P0 none"},
         2,
         "P0"},
        {"a stored id of 0 is ignored",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
         {"P0"},
         0,
         "P0",
         {n, n, n, n, n, n},
         {},
         {},
         0,
         "P0"},
        {"a stored id above the host count is ignored",
         {"127.0.0.1", "127.0.0.2"},
         {"P0"},
         3,
         "P0",
         {n, n, n, n, n, n},
         {},
         {},
         0,
         "P0"},
        {"no stored file: a random host and the first port",
         {"127.0.0.2", "127.0.0.3"},
         {"P1", "P0"},
         -1,
         "",
         {n, n, n, n, n, n},
         {},
         {},
         0,
         "P1"},
        {"a stored port not listed gives the first port",
         {"127.0.0.1"},
         {"P0", "P1"},
         1,
         "9",
         {n, n, n, n, n, n},
         {},
         {"127.0.0.1 P0 none"},
         1,
         "P0"},
        {"ports 0 and below are skipped",
         {"127.0.0.1"},
         {"0", "-5", "P1"},
         1,
         "0",
         {n, n, n, n, n, n},
         {},
         {"127.0.0.1 P1 none"},
         1,
         "P1"},
        {"a port listed twice is one port",
         {"127.0.0.2"},
         {"P1", "P0", "P1"},
         1,
         "P1",
         {c, c, c, c, c, c},
         {},
         {"127.0.0.2 P1 close", "127.0.0.2 P0 close"},
         1,
         "P1"},
        {"refusing, silent and hanging servers before a working one",
         {"127.0.0.4", "127.0.0.1", "127.0.0.2", "127.0.0.3"},
         {"P0"},
         1,
         "P0",
         {s, n, n, n, n, n},
         {2},
         {"127.0.0.1 P0 silent", "127.0.0.3 P0 none"},
         4,
         "P0"},
    };
    for (const FailoverCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case starts with a fresh sink and, below, a fresh server and configuration files.
        m_sink = RecordingSink{};
        std::vector<FaultPlan> plans;
        // The zeros fill FaultPlan's three remaining fields.
        for (Fault f : tc.faults) plans.push_back(FaultPlan{f, 0, 0, 0});
        StartServer(kSixListeners, plans, tc.hanging);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<int> ports = m_server->Ports();
        auto port = [&](const std::string& text) {
            return text == "P0" ? P(ports, 0) : text == "P1" ? P(ports, 1) : text;
        };
        std::vector<std::string> portTexts;
        for (const std::string& p : tc.ports) portTexts.push_back(port(p));
        WriteServers(tc.hosts, portTexts);
        // The stored file is removed so that a case with storedId -1 really starts without one.
        std::filesystem::remove(Host("client\\Config\\APServerdynamic.ini"));
        if (tc.storedId >= 0) WriteStored(tc.storedId, std::stoi(port(tc.storedPort)));

        ASSERT_EQ(CreateAccount(), 1);
        ASSERT_EQ(Verify(u"10001", "secret"), 1);
        Pump();
        ReleaseAccount();
        ASSERT_TRUE(account::WaitForApAccountWorkers(60000));
        // Only cases whose expected log has exactly two entries and ends in "close" expect a
        // failure; every other case expects one success.
        const bool allClose = tc.expectedLog.size() == 2 && tc.expectedLog[1].ends_with("close");
        ASSERT_EQ(m_sink.calls, std::vector<std::string>{allClose ? "fail" : "success"});

        std::vector<std::string> log = ConnectionLog();
        // When any working server may answer, there must be exactly one connection. Its address
        // gives the host's 1-based number in tc.hosts, which must match the stored id.
        if (tc.expectedLog.empty()) {
            ASSERT_EQ(log.size(), 1u);
            const std::string address = log[0].substr(0, log[0].find(' '));
            int number = 0;
            for (std::size_t i = 0; i < tc.hosts.size(); ++i) {
                if (tc.hosts[i] == address) number = static_cast<int>(i) + 1;
            }
            EXPECT_NE(number, 0) << log[0];
            EXPECT_EQ(Stored(), std::make_pair(number, std::stoi(port(tc.expectedPort))));
        } else {
            std::vector<std::string> expected;
            for (std::string e : tc.expectedLog) {
                for (const char* p : {"P0", "P1"}) {
                    const auto at = e.find(p);
                    // Each "P0" or "P1" placeholder is replaced by the real port before comparing.
                    if (at != std::string::npos) e.replace(at, 2, port(p));
                }
                expected.push_back(e);
            }
            EXPECT_EQ(log, expected);
            if (!allClose) {
                EXPECT_EQ(Stored(),
                          std::make_pair(tc.expectedId, std::stoi(port(tc.expectedPort))));
            } else {
                // A failure must show the text of section [65] from the prompt.ini written in
                // SetUp.
                EXPECT_EQ(m_sink.failText, u"prompt 65");
            }
        }
        // The server is dropped so the next case starts a new one; TearDown then finds no server
        // to stop.
        m_server->Stop();
        m_server.reset();
    }
}

// The server that answered is written beside whatever else the file holds; a time-out above
// the limit is cut, and the log says so.
TEST_F(ApAccountTest, TheAnsweringServerIsStoredAndTheRestOfTheFileKept) {
    // Listener 0 closes at once; the second listener, on .2, takes the same port. Host 1 therefore
    // fails and host 2 answers.
    StartServer({{"127.0.0.1", 0}, {"127.0.0.2", -1}}, {FaultPlan{Fault::kCloseAtOnce, 0, 0, 0}});
    ASSERT_FALSE(HasFatalFailure());
    const int port = m_server->Ports()[0];
    WriteServers({"127.0.0.1", "127.0.0.2"}, {std::to_string(port)});
    // 90000 ms is above the limit and is cut to 60000 ms, with one log line saying so.
    WriteLoginConfig(90000);
    // The file holds a comment, other sections and an extra key inside [APServer]; after the
    // login, only successfulserverid may change, from 1 to 2.
    Write("client\\Config\\APServerdynamic.ini",
          "; written by the installer\r\n[Install]\r\nchannel=beta\r\n"
          "[APServer]\r\nsuccessfulserverid=1\r\nnote=kept\r\nsuccessfulport=" +
              std::to_string(port) + "\r\n[Other]\r\nx=1\r\n");
    ASSERT_EQ(CreateAccount(), 1);
    EXPECT_EQ(LogLinesWith("timeout 90000 ms is outside 1 to 60000 ms: 60000 ms is used").size(),
              1u);
    ASSERT_EQ(Verify(u"10001", "secret"), 1);
    Pump();
    ReleaseAccount();
    ASSERT_TRUE(account::WaitForApAccountWorkers(60000));
    ASSERT_EQ(m_sink.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(ReadHost("client/Config/APServerdynamic.ini"),
              "; written by the installer\r\n[Install]\r\nchannel=beta\r\n"
              "[APServer]\r\nsuccessfulserverid=2\r\nnote=kept\r\nsuccessfulport=" +
                  std::to_string(port) + "\r\n[Other]\r\nx=1\r\n");

    // A time-out in range is used as it is, without a word.
    WriteLoginConfig(5000);
    ASSERT_EQ(CreateAccount(), 1);
    // The count is still 1 after a second account reads 5000, so an in-range time-out adds no log
    // line.
    EXPECT_EQ(LogLinesWith("ms is used").size(), 1u);
}

}  // namespace
}  // namespace ap_account_test

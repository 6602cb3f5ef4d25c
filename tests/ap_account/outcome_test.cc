// What the direct account tells its sink for each server behaviour and each broken file,
// with the records compared byte for byte; release and Shutdown while a worker waits; a
// second VerifyAccount during the first; forged and repeated outcome messages.

#include "account/ap_client.h"
#include "ap_account_fixture.h"
#include "slot_of.h"

namespace ap_account_test {
namespace {

// Builds a ticket of the given length by cycling through 'a' to 'z', so byte 26 is 'a' again. A
// ticket longer than 100 bytes gets a zero byte at index 100, which shows whether the ticket is
// copied by its length or stops like a C string. The same function builds both the server's
// accounts and the expected records, so the two agree byte for byte.
std::string Ticket(std::size_t size) {
    std::string t(size, '\0');
    for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<char>('a' + i % 26);
    if (size > 100) t[100] = '\0';  // a zero byte inside
    return t;
}

// Accounts the server knows. The t-accounts succeed with the uid and ticket length given here.
// Each e-account answers with the code given in its entry (eneg gives -7) and that entry's message
// text.
std::vector<authserver::Account> Accounts() {
    return {
        MakeAccount("t0", "pw", 7000, ""),
        MakeAccount("t300", "pw", 7300, Ticket(300)),
        MakeAccount("t1024", "pw", 71024, Ticket(1024)),
        MakeAccount("e1010", "pw", 1, "", 1010, "密码错误，请重试"),
        MakeAccount("e2003", "pw", 1, "", 2003, "ignored"),
        MakeAccount("e2004", "pw", 1, "", 2004, "ignored"),
        MakeAccount("e500", "pw", 1, "", 500, "ignored"),
        MakeAccount("eneg", "pw", 1, "", -7, "ignored"),
    };
}

class ApOutcomeTest : public ApAccountTest {
protected:
    // Port 0 lets the system pick a free port, and the server file is then written with the port
    // the server actually got. An ASSERT inside StartServer only returns from that helper, so
    // HasFatalFailure stops this helper too.
    void StartOne() {
        StartServer({{"127.0.0.1", 0}}, {}, {}, Accounts());
        ASSERT_FALSE(HasFatalFailure());
        WriteServers({"127.0.0.1"}, {std::to_string(m_server->Ports()[0])});
    }
};

TEST_F(ApOutcomeTest, SuccessRecordsCarryTheServersKeyUidTimeAndWholeTicket) {
    StartOne();
    for (const auto& [name, uid, size] :
         std::vector<std::tuple<std::u16string, std::uint32_t, std::size_t>>{
             {u"t0", 7000, 0}, {u"t300", 7300, 300}, {u"t1024", 71024, 1024}}) {
        SCOPED_TRACE(Utf8(name));
        // A fresh sink means each iteration checks only the calls of its own sign-in.
        m_sink = RecordingSink{};
        // The connection count is taken before the sign-in and used as the index of the connection
        // this sign-in opens, so MessageKey names its key.
        const int connection = m_server->ConnectionCount();
        ASSERT_EQ(CreateAccount(), 1);
        ASSERT_EQ(Verify(name, "pw"), 1);
        Pump();
        ASSERT_EQ(m_sink.calls, std::vector<std::string>{"success"});

        // The expected record starts zero-filled because memcmp also compares padding bytes; the
        // sink's copy must therefore have zeroed padding too.
        LoginInfo info{};
        info.cbSize = 444;
        info.uin = uid;
        const std::string key = m_server->MessageKey(connection);
        ASSERT_EQ(key.size(), 16u);
        std::memcpy(info.stKey, key.data(), 16);
        info.flag = 1;
        info.time = 1700000000;
        EXPECT_EQ(std::memcmp(&info, &m_sink.info, sizeof info), 0);
        LoginExtraInfo extra{};
        extra.cbSize = 48;
        EXPECT_EQ(std::memcmp(&extra, &m_sink.extra, sizeof extra), 0);
        LoginSigInfo sig{};
        sig.cbSize = 1032;
        // Only the first size bytes of data are filled; for t300, bytes 300 and on must stay zero
        // in the sink's record as well.
        sig.length = static_cast<std::int32_t>(size);
        const std::string ticket = Ticket(size);
        std::memcpy(sig.data, ticket.data(), size);
        EXPECT_EQ(std::memcmp(&sig, &m_sink.sig, sizeof sig), 0);
        // Each iteration creates a new account after this release.
        ReleaseAccount();
    }
}

TEST_F(ApOutcomeTest, FailureTextsFollowTheCodeAndTheServersAnswer) {
    StartOne();
    const std::string port = std::to_string(m_server->Ports()[0]);
    // 128 UTF-16 digits become 128 UTF-8 bytes, and this case expects prompt 66.
    const std::u16string longAccount(128, u'9');
    struct Case {
        const char* name;
        std::u16string account;
        std::function<void()> prepare;
        std::u16string text;
        const char* logPart;  // a log line that must be there ("" none)
    };
    // Before each case the server file and the good key file are rewritten, then prepare breaks
    // one thing, so a case never sees an earlier case's damage.
    const std::vector<Case> cases = {
        {"1010 with a UTF-8 message", u"e1010", [] {}, u"密码错误，请重试", ""},
        {"2003 falls back to the tip of 0", u"e2003", [] {}, u"tip for every code",
         "apclient Error."},
        {"2004 has its own tip", u"e2004", [] {}, u"tip for 2004", "apclient Error."},
        {"500", u"e500", [] {}, u"prompt 68", "apclient bug."},
        {"a negative code", u"eneg", [] {}, u"prompt 68", "apclient bug."},
        {"an unknown account", u"nobody", [] {}, u"帐号或密码错误，请重新输入。", ""},
        {"an account of 128 UTF-8 bytes", longAccount, [] {}, u"prompt 66", ""},
        {"all refusing", u"t0",
         [&] {
             WriteServers({"127.0.0.4", "127.0.0.5"}, {port});
         },
         u"prompt 65", ""},
        {"no hosts", u"t0", [&] { WriteServers({}, {port}); }, u"prompt 61",
         "get server num <= 0."},
        {"no ports", u"t0", [&] { WriteServers({"127.0.0.1"}, {"0"}); }, u"prompt 61",
         "can't find APServer port"},
        {"a garbage key file", u"t0",
         [&] { Write("client\\Config\\APClient.dat", std::string(64, 'g')); }, u"prompt 64",
         "does not decipher with the configuration key"},
        {"a key file that is not enciphered", u"t0",
         [&] { Write("client\\Config\\APClient.dat", m_server->PublicKeyPem()); }, u"prompt 64",
         "does not decipher with the configuration key"},
        {"a key file of 1037 bytes", u"t0",
         [&] { Write("client\\Config\\APClient.dat", std::string(1037, 'k')); }, u"prompt 64",
         "does not decipher with the configuration key"},
        {"a key file of 1038 bytes", u"t0",
         [&] { Write("client\\Config\\APClient.dat", std::string(1038, 'k')); }, u"prompt 64",
         "the key is too long."},
        {"no key file", u"t0",
         [&] { std::filesystem::remove(Host("client\\Config\\APClient.dat")); }, u"prompt 64",
         "can't find"},
    };
    // The key is enciphered once and rewritten before every case, because several cases overwrite
    // or delete the file.
    const std::string goodKey = Encipher(m_server->PublicKeyPem());
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        m_sink = RecordingSink{};
        WriteServers({"127.0.0.1"}, {port});
        Write("client\\Config\\APClient.dat", goodKey);
        tc.prepare();
        m_services->ClearObservations();
        // The result is left unchecked because broken key files make CreateAccount return 0. The
        // failure must still arrive through the sink after Verify.
        CreateAccount();
        // Verify returns 1 even when the sign-in will fail; the failure comes later, when Pump
        // delivers the outcome.
        ASSERT_EQ(Verify(tc.account, "pw"), 1);
        Pump();
        ASSERT_EQ(m_sink.calls, std::vector<std::string>{"fail"});
        EXPECT_EQ(m_sink.failText, tc.text) << Utf8(m_sink.failText);
        // An empty logPart means the case asks for no log line.
        if (tc.logPart[0] != '\0') {
            EXPECT_FALSE(LogLinesWith(tc.logPart).empty());
        }
        ReleaseAccount();
    }
}

TEST_F(ApOutcomeTest, ReleaseAndShutdownWhileAWorkerWaitsCallNoSink) {
    WriteLoginConfig(2000);
    // A kSilent plan makes the server never answer, so the worker stays in its wait.
    StartServer({{"127.0.0.1", 0}}, {authserver::FaultPlan{authserver::Fault::kSilent, 0, 0, 0}});
    ASSERT_FALSE(HasFatalFailure());
    WriteServers({"127.0.0.1"}, {std::to_string(m_server->Ports()[0])});
    // The test runs twice: once releasing directly, once calling Shutdown first.
    for (const bool shutdownFirst : {false, true}) {
        SCOPED_TRACE(shutdownFirst ? "Shutdown, then Release" : "Release");
        m_sink = RecordingSink{};
        const int before = m_server->ConnectionCount();
        ASSERT_EQ(CreateAccount(), 1);
        ASSERT_EQ(Verify(u"t0", "pw"), 1);
        // The worker is inside its wait for the silent server.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // This polls for up to 20 s until the server counts a new connection, which shows the
        // worker has connected and is waiting.
        while (m_server->ConnectionCount() == before && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GT(m_server->ConnectionCount(), before);
        if (shutdownFirst) {
            // Shutdown is called through its slot in the IAccount table; afterwards the window
            // handle must be 0.
            CallSlot<std::int32_t>(static_cast<IAccount*>(m_account), kAccountSlotShutdown);
            EXPECT_EQ(m_account->Window(), 0u);
        }
        ReleaseAccount();
        // All workers are waited for before the sink is checked, so a late outcome would already
        // be posted, and Drain would deliver it.
        ASSERT_TRUE(account::WaitForApAccountWorkers(60000));
        Drain();
        EXPECT_TRUE(m_sink.calls.empty());
    }
}

// With a 60 s time-out, a worker held inside a network wait (a server that trickles a frame
// one byte every two seconds, never answers, or never accepts) would outlive its component
// by minutes. Releasing the component ends the wait at once: the workers are gone well
// before one time-out (the bound below), and the server sees the client close its socket.
TEST_F(ApOutcomeTest, ReleaseEndsTheWorkersNetworkWaitAtOnce) {
    using authserver::Fault;
    using authserver::FaultPlan;
    // 20 s is a third of the 60 s time-out written below, so passing proves the wait ended early.
    constexpr int kWellUnderOneTimeOutMs = 20000;
    struct Case {
        const char* name;
        FaultPlan fault;
        bool hangingListener;
        const char* reached;  // the server's record once the worker waits; null: none
    };
    const Case cases[] = {
        {"the SYNC_ACK trickles", FaultPlan{Fault::kTrickleAck, 2000, 0, 0}, false, "secret size="},
        {"the SYNC is never answered", FaultPlan{Fault::kSilent, 0, 0, 0}, false, "connect"},
        {"the RESULT trickles", FaultPlan{Fault::kTrickleResult, 2000, 0, 0}, false, "AUTH uin=t0"},
        {"the connect hangs", FaultPlan{}, true, nullptr},
    };
    WriteLoginConfig(60000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sink = RecordingSink{};
        // Each case gets its own server. Passing {0} makes listener 0 hang the connect instead of
        // accepting.
        StartServer({{"127.0.0.1", 0}}, {c.fault},
                    c.hangingListener ? std::vector<int>{0} : std::vector<int>{}, Accounts());
        ASSERT_FALSE(HasFatalFailure());
        WriteServers({"127.0.0.1"}, {std::to_string(m_server->Ports()[0])});
        ASSERT_EQ(CreateAccount(), 1);
        ASSERT_EQ(Verify(u"t0", "pw"), 1);
        if (c.reached != nullptr) {
            // The record shows the worker has reached the wait this case is about.
            ASSERT_TRUE(m_server->WaitForRecord(c.reached, kWellUnderOneTimeOutMs));
        } else {
            // Nothing to see on the server: give the worker time to reach its connect.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // No server record exists for a hanging connect, so a single running worker is the
            // evidence that it is still inside connect.
            ASSERT_EQ(account::ApAccountWorkersRunning(), 1);
        }
        ReleaseAccount();
        EXPECT_TRUE(account::WaitForApAccountWorkers(kWellUnderOneTimeOutMs));
        if (c.reached != nullptr) {
            EXPECT_TRUE(m_server->WaitForRecord("client closed", kWellUnderOneTimeOutMs));
        }
        Drain();
        EXPECT_TRUE(m_sink.calls.empty());
        // The server is stopped and dropped so the next case starts a new one on a new port.
        m_server->Stop();
        m_server.reset();
    }
}

TEST_F(ApOutcomeTest, ASecondVerifyAccountSupersedesTheFirst) {
    // The first server hangs: the first worker is still waiting on it when the second
    // request comes.
    WriteLoginConfig(1500);
    StartServer({{"127.0.0.1", 0}, {"127.0.0.2", -1}}, {}, {0}, Accounts());
    ASSERT_FALSE(HasFatalFailure());
    const int port = m_server->Ports()[0];
    WriteServers({"127.0.0.1", "127.0.0.2"}, {std::to_string(port)});
    WriteStored(1, port);
    ASSERT_EQ(CreateAccount(), 1);
    ASSERT_EQ(Verify(u"t300", "pw"), 1);
    // Only the second request's outcome may reach the sink, exactly once: success with uid 71024
    // from t1024.
    ASSERT_EQ(Verify(u"t1024", "pw"), 1);
    Pump();
    ASSERT_TRUE(account::WaitForApAccountWorkers(60000));
    Drain();
    ASSERT_EQ(m_sink.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(m_sink.info.uin, 71024u);
}

TEST_F(ApOutcomeTest, ForgedAndRepeatedOutcomesAreIgnored) {
    StartOne();
    ASSERT_EQ(CreateAccount(), 1);
    const plat::HWND window = m_account->Window();
    ASSERT_NE(window, 0u);
    // Before any verification.
    ASSERT_TRUE(plat::PostMessage(window, account::APM_VERIFY_OK, 0, 0));
    ASSERT_TRUE(plat::PostMessage(window, account::APM_VERIFY_FAIL, 8, 1010));
    Drain();
    EXPECT_TRUE(m_sink.calls.empty());
    EXPECT_EQ(LogLinesWith("ignored").size(), 2u);

    ASSERT_EQ(Verify(u"t0", "pw"), 1);
    Pump();
    ASSERT_EQ(m_sink.calls, std::vector<std::string>{"success"});
    // The same outcome again, and the other one.
    ASSERT_TRUE(plat::PostMessage(window, account::APM_VERIFY_OK, 0, 0));
    ASSERT_TRUE(plat::PostMessage(window, account::APM_VERIFY_FAIL, 1, 0));
    Drain();
    EXPECT_EQ(m_sink.calls.size(), 1u);
}

TEST_F(ApOutcomeTest, InitializeTwiceAndAFailedInitializeStillStartsAWorker) {
    StartOne();
    ASSERT_EQ(CreateAccount(), 1);
    // A second Initialize on the same account returns 0 and logs that the window was created more
    // than once.
    EXPECT_EQ(m_account->Initialize(0, 0, 0), 0);
    EXPECT_FALSE(LogLinesWith("CreateAccountWindow more than once!").empty());
    // An account of two spaces makes the copy of the uin fail, and VerifyAccount returns 0.
    EXPECT_EQ(m_account->VerifyAccount(
                  u"  ", reinterpret_cast<const std::uint8_t*>("0123456789abcdef"), 0, 0),
              0);
    EXPECT_FALSE(LogLinesWith("StringCopy szUin failed!").empty());
}

TEST_F(ApOutcomeTest, ReadingTheServerFileLeavesItsPermissions) {
    StartOne();
    const std::string file = Host("client\\Config\\APServer.xml");
    // The file is made read-only before CreateAccount reads it, and its mode must be unchanged
    // afterwards.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    ASSERT_EQ(CreateAccount(), 1);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read);
    // Owner write is restored so the file can be written again.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace ap_account_test

namespace ap_account_test {
namespace {

// The outcome message as the worker posts it, looked at before it is handled.
std::pair<plat::WPARAM, plat::LPARAM> PostedOutcome(plat::HWND window) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    plat::MSG msg{};
    while (std::chrono::steady_clock::now() < end) {
        // PM_NOREMOVE only peeks, so Pump can still deliver the message afterwards.
        if (plat::PeekMessage(&msg, window, account::APM_VERIFY_FAIL, account::APM_VERIFY_OK,
                              plat::PM_NOREMOVE)) {
            return {msg.wParam, msg.lParam};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // If nothing is posted within 30 s, this returns 0xFFFF twice, which matches none of the
    // expected pairs.
    return {0xFFFF, 0xFFFF};
}

TEST_F(ApOutcomeTest, AuthAndReceiveFailuresPostTheirResults) {
    StartOne();
    // A RESULT cut short: Receive fails (code 7, -1).
    m_server->PlanFaults({authserver::FaultPlan{},
                          authserver::FaultPlan{authserver::Fault::kTruncateResult, 0, 0, 5}});
    ASSERT_EQ(CreateAccount(), 1);
    // An account too long for the AUTH: Auth refuses it (code 6, Auth's result).
    ASSERT_EQ(Verify(std::u16string(128, u'7'), "pw"), 1);
    EXPECT_EQ(PostedOutcome(m_account->Window()),
              std::make_pair(plat::WPARAM{6},
                             static_cast<plat::LPARAM>(account::kApStatusArgumentTooLong)));
    Pump();
    ASSERT_EQ(m_sink.calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(m_sink.failText, u"prompt 66");

    m_sink = RecordingSink{};
    ASSERT_EQ(Verify(u"t0", "pw"), 1);
    // The second connection follows the truncating plan: Receive fails, giving code 7 and -1, then
    // prompt 67.
    EXPECT_EQ(PostedOutcome(m_account->Window()),
              std::make_pair(plat::WPARAM{7}, static_cast<plat::LPARAM>(-1)));
    Pump();
    ASSERT_EQ(m_sink.calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(m_sink.failText, u"prompt 67");
}

}  // namespace
}  // namespace ap_account_test

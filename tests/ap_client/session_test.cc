// The client session against the test server: a whole sign-in, the table of server faults
// with the status and result each leaves, results and tickets, keys the client refuses, and
// argument limits.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <set>

#include "session_fixture.h"

namespace ap_client_test {
namespace {

using authserver::Fault;
using authserver::FaultPlan;

// Runs one sign-in against a server with no fault. Every step must return 0, and the result's
// fields must match the server's answer for account 10001. The server must record the
// acknowledgement, and the password digest must never appear in any kept client log line.
TEST_F(SessionTest, WholeSignIn) {
    StartServer();
    const SignIn s = Run("10001");
    EXPECT_EQ(s.init, 0);
    EXPECT_EQ(s.connect, 0);
    EXPECT_EQ(s.auth, 0);
    EXPECT_EQ(s.receive, 0);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.result.uid, 10001u);
    EXPECT_EQ(s.result.timestamp, 1700000000u);
    EXPECT_EQ(s.result.svrid, 7);
    EXPECT_EQ(s.result.t_size, 12);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.result.ticket), "ticket-10001");
    // The acknowledgement goes out after Receive has returned, so the test waits up to 2000 ms for
    // the server to record it rather than checking at once.
    EXPECT_TRUE(m_server->WaitForRecord("RESULT_ACK", 2000));
    EXPECT_TRUE(ServerSawPart("AUTH uin=10001 passwd=" + std::string(kSecretMd5)));
    EXPECT_FALSE(ServerSawPart("check failed"));
    // Scans every kept client log line for the digest text; any hit fails and shows that line.
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line.find(kSecretMd5), std::string::npos) << "a secret was logged: " << line;
    }
}

// Account 10002 makes the server answer with status 1010 and an error text. The client still
// receives the frame (receive 0) and still acknowledges it.
TEST_F(SessionTest, ResultWithErrorIsReceivedAndAcknowledged) {
    StartServer();
    const SignIn s = Run("10002");
    EXPECT_EQ(s.receive, 0);
    EXPECT_EQ(s.status, 1010);
    EXPECT_STREQ(s.result.error_msg, "abc");
    // Reads the result struct as raw bytes to pin its layout: the error text must begin 1081 bytes
    // from its start.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&s.result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 1081)), "abc");
    EXPECT_TRUE(m_server->WaitForRecord("RESULT_ACK", 2000));
}

// A wrong digest is not a transport failure. Receive still returns 0, and the refusal arrives only
// as the result's status 1010 and its error text.
TEST_F(SessionTest, WrongPasswordIsTheServersAnswer) {
    StartServer();
    const SignIn s = Run("10001", kOtherMd5);
    EXPECT_EQ(s.receive, 0);
    EXPECT_EQ(s.status, 1010);
    EXPECT_STREQ(s.result.error_msg, "帐号或密码错误，请重新输入。");
}

// Accounts 10003 and 10004 get tickets of 1000 and 1024 bytes, each made of one repeated
// character. Each ticket must land whole, with its size stored at byte 44 and a zero byte right
// after it.
TEST_F(SessionTest, LongTicketsLandWholeWithAZeroAfter) {
    StartServer();
    for (const auto& [uin, size, fill] :
         {std::tuple{"10003", 1000, 't'}, std::tuple{"10004", 1024, 'u'}}) {
        const SignIn s = Run(uin);
        ASSERT_EQ(s.status, 0) << uin;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&s.result);
        EXPECT_EQ(s.result.t_size, size);
        // memcpy reads the int at offset 44 without an unaligned or type-punned access.
        std::int32_t atOffset44 = 0;
        std::memcpy(&atOffset44, bytes + 44, 4);
        EXPECT_EQ(atOffset44, size);
        // The ticket starts at offset 56. For size 1024 the last fill byte is at 1079 and the zero
        // at 1080, one byte before the error text the other test finds at 1081.
        EXPECT_EQ(bytes[56 + size - 1], static_cast<std::uint8_t>(fill));
        EXPECT_EQ(bytes[56 + size], 0);
    }
}

// One server fault and what the client is left with.
struct FaultCase {
    // Becomes the gtest parameter name, so each row needs a unique name made only of letters,
    // digits and underscores.
    const char* name;
    // The fault the server applies to the case's sign-in, built with Plan.
    FaultPlan plan;
    int connect;                 // Connect's result
    int receive;                 // Receive's result (when it got that far)
    std::set<int> status;        // the status afterwards (one of)
    std::string logged;          // a line the client logged ("" none asked)
    std::string errorText;       // the result's error text
    std::string serverSaw;       // a record of the server ("" none asked)
    int timeoutMs = 300;         // each wait of the client
};

// Runs the same sign-in once per table row, each against a server given that row's fault.
class SessionFaultTest : public SessionTest, public ::testing::WithParamInterface<FaultCase> {};

// Auth and receive are compared only when the case expects Connect to succeed; the rows whose
// Connect fails put 0 in receive and it goes unchecked.
TEST_P(SessionFaultTest, StatusAndResult) {
    const FaultCase& c = GetParam();
    StartServer({c.plan});
    // Every client wait uses the case's time-out, 300 ms unless the row sets one, so the slow and
    // dead faults end quickly.
    const SignIn s = Run("10001", kSecretMd5, c.timeoutMs);
    EXPECT_EQ(s.init, 0);
    EXPECT_EQ(s.connect, c.connect);
    if (c.connect == 0) {
        EXPECT_EQ(s.auth, 0);
        EXPECT_EQ(s.receive, c.receive);
    }
    // The status is a set because a fault may end in more than one way. For example, a result sent
    // in a plain frame may leave 2004 or 2005.
    EXPECT_TRUE(c.status.count(s.status) == 1) << "status " << s.status;
    if (!c.logged.empty()) {
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    // An empty errorText still means something: the result's error text must be empty. Logged and
    // serverSaw work differently, where empty means unchecked.
    EXPECT_STREQ(s.result.error_msg, c.errorText.c_str());
    if (!c.serverSaw.empty()) {
        EXPECT_TRUE(m_server->WaitForRecord(c.serverSaw, 2000)) << c.serverSaw;
    }
    // After any failed sign-in the ticket size must still be 0, so no partial ticket is left
    // behind.
    if (s.status != 0) {
        EXPECT_EQ(s.result.t_size, 0);
    }
    EXPECT_FALSE(ServerSawPart("check failed"));
}

// Puts the one value into the delay, status and cut fields alike, so a row gives a single number
// whatever its fault does with it.
FaultPlan Plan(Fault f, int value = 0) {
    FaultPlan p;
    p.fault = f;
    p.delayMs = value;
    p.status = value;
    p.cut = value;
    return p;
}

// Each row gives name, plan, Connect result, Receive result, allowed statuses, an expected client
// log line, the expected error text, an expected server record and an optional wait in ms.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionFaultTest,
    ::testing::Values(
        FaultCase{"None", Plan(Fault::kNone), 0, 0, {0}, "", "", "RESULT_ACK"},
        // dead
        FaultCase{"Silent", Plan(Fault::kSilent), -1, 0, {2004}, "", "", ""},
        FaultCase{"ClosedAtOnce", Plan(Fault::kCloseAtOnce), -1, 0, {2004}, "", "", ""},
        // slow: each wait has its time-out, and the frame as a whole its deadline
        FaultCase{"DelayedPastTheWait", Plan(Fault::kDelayAck, 700), -1, 0, {2004}, "", "", ""},
        FaultCase{"TrickledPastTheDeadline", Plan(Fault::kTrickleAck, 100), -1, 0, {2004},
                  "recv msg timeout", "", ""},
        // refusing
        FaultCase{"RefusedAuthType", Plan(Fault::kRefuseSigned, 1003), -1, 0, {1003},
                  "wrong ack status:1003", "wrong author type", ""},
        FaultCase{"RefusedAppCode", Plan(Fault::kRefuseSigned, 1005), -1, 0, {1005}, "",
                  "wrong app code", ""},
        FaultCase{"RefusedOther", Plan(Fault::kRefuseSigned, 1009), -1, 0, {1009}, "", "", ""},
        FaultCase{"RefusalUnsigned", Plan(Fault::kRefuseUnsigned, 1005), -1, 0, {2006},
                  "unsigned refusal:status=1005", "", ""},
        // truncating
        FaultCase{"AckHeadCut", Plan(Fault::kTruncateAckHead, 10), -1, 0, {2004},
                  "recv msg timeout", "", ""},
        FaultCase{"AckCut", Plan(Fault::kTruncateAck, 100), -1, 0, {2004}, "", "", ""},
        FaultCase{"ResultHeadCut", Plan(Fault::kTruncateResultHead, 3), 0, -1, {2004},
                  "RecvMsg failed,return=3,expected=6", "", ""},
        FaultCase{"ResultCut", Plan(Fault::kTruncateResult, 40), 0, -1, {2004}, "", "", ""},
        // lying
        FaultCase{"SequencePlusTwo", Plan(Fault::kSeqPlus2), -1, 0, {2005}, "ack seq mismatch", "",
                  ""},
        FaultCase{"AckDataOf24", Plan(Fault::kAckDataSize24), 0, 0, {0},
                  "invalid ack.data size:size=24,expect=20", "", ""},
        FaultCase{"PlainFrameTooLong", Plan(Fault::kOversizedPlain), -1, 0, {2005}, "", "", ""},
        FaultCase{"CipherTooLong", Plan(Fault::kOversizedCipher), 0, -1, {2005},
                  "invalid encrypted msg size:1408", "", ""},
        FaultCase{"CipherUnderTwoBlocks", Plan(Fault::kShortCipher), 0, -1, {2005}, "", "", ""},
        FaultCase{"CipherNotWholeBlocks", Plan(Fault::kRaggedCipher), 0, -1, {2005}, "", "", ""},
        FaultCase{"FillAbove15", Plan(Fault::kFillAbove15), 0, -1, {2005}, "", "", ""},
        FaultCase{"ResultInAPlainFrame", Plan(Fault::kResultPlain), 0, -1, {2004, 2005}, "", "", ""},
        FaultCase{"AckWithWrongCommand", Plan(Fault::kWrongAckCmd), -1, 0, {2005}, "", "", ""},
        FaultCase{"ResultWithWrongCommand", Plan(Fault::kWrongResultCmd), 0, -1, {2005},
                  "Vdr unpack msg failed", "", ""},
        FaultCase{"TicketOf1025", Plan(Fault::kTicketTooLong), 0, -1, {2005}, "", "", ""},
        // The server searches for its key pair; the client waits for it.
        FaultCase{"ShortSharedSecret", Plan(Fault::kShortSecret), 0, 0, {0}, "", "",
                  "secret size=6", 20000},
        // key agreement refused: the status stays as it was
        FaultCase{"EmptyB", Plan(Fault::kEmptyB), -1, 0, {2000}, "dh compute key failed", "", ""},
        FaultCase{"BIsOne", Plan(Fault::kBIsOne), -1, 0, {2000}, "dh compute key failed", "", ""},
        FaultCase{"BIsPMinusOne", Plan(Fault::kBIsPMinus1), -1, 0, {2000}, "dh compute key failed",
                  "", ""},
        // wrong signature
        FaultCase{"SignatureBitFlipped", Plan(Fault::kSignBitFlip), -1, 0, {2006}, "", "", ""},
        FaultCase{"SignatureOfAnotherKey", Plan(Fault::kSignOtherKey), -1, 0, {2006}, "", "", ""},
        FaultCase{"SignatureOverBOnly", Plan(Fault::kSignOverBOnly), -1, 0, {2006}, "", "", ""},
        FaultCase{"SignatureZeros", Plan(Fault::kSignZeros), -1, 0, {2006}, "", "", ""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The server searches for a key pair that gives a shared secret shorter than 64 bytes. The sign-in
// must still succeed, and the server's last "secret size=N" record must show N below 64.
TEST_F(SessionTest, ShortSecretIsTheUnpaddedValueAtTheBufferStart) {
    // The server checks nothing of the key but decrypts the AUTH with its own: a padded
    // secret on either side would make the AUTH unreadable.
    StartServer({Plan(Fault::kShortSecret)});
    // The 20000 ms wait leaves room for the server's key-pair search before it answers.
    const SignIn s = Run("10001", kSecretMd5, 20000);
    ASSERT_EQ(s.status, 0);
    bool short63 = false;
    // The last "secret size=" record wins. substr(12) skips exactly the 12 characters of "secret
    // size=", so stoi reads the number that follows.
    for (const std::string& r : ServerSaw()) {
        if (r.rfind("secret size=", 0) == 0) short63 = std::stoi(r.substr(12)) < 64;
    }
    EXPECT_TRUE(short63);
}

// Gives the client a private value whose public value is 63 bytes long. It checks that the value
// is reported as 63 bytes, that the server sees "A size=63", and that the sign-in still ends with
// status 0.
TEST_F(SessionTest, ClientPublicValueOf63Bytes) {
    StartServer();
    account::CAPClient client;
    ASSERT_EQ(client.Init(m_publicKey.c_str(), 77, 3, 0), 0);
    // A private value whose public value 2^x mod p has a zero top byte.
    BIGNUM* p = BN_bin2bn(account::kApDhPrime, 64, nullptr);
    BIGNUM* g = BN_new();
    BN_set_word(g, 2);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    std::vector<std::uint8_t> priv;
    // Tries up to 100000 random 500-bit exponents with the top bit set. If none gives a 63-byte
    // public value, priv stays empty and the ASSERT below stops the test.
    for (int i = 0; i < 100000; ++i) {
        BN_rand(x, 500, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(y, g, x, p, ctx);
        if (BN_num_bytes(y) == 63) {
            priv.resize(static_cast<std::size_t>(BN_num_bytes(x)));
            BN_bn2bin(x, priv.data());
            break;
        }
    }
    BN_free(p);
    BN_free(g);
    // BN_clear_free wipes the private exponent's memory before freeing it.
    BN_clear_free(x);
    BN_free(y);
    BN_CTX_free(ctx);
    ASSERT_FALSE(priv.empty());
    ASSERT_EQ(client.SetDhPrivateValueForTesting(priv.data(), priv.size()), 0);
    std::uint8_t pub[64];
    // GetDhPublicValue returns the unpadded length, 63 here, not the 64-byte buffer size.
    EXPECT_EQ(client.GetDhPublicValue(pub, sizeof pub), 63u);
    ASSERT_EQ(client.Connect("127.0.0.1", m_port, 2000), 0);
    ASSERT_EQ(account::Auth("10001", kSecretMd5, nullptr, nullptr, 0, &client, 2000), 0);
    ASSERT_EQ(client.Receive(2000), 0);
    // With a null argument GetResult gives only the status.
    EXPECT_EQ(client.GetResult(nullptr), 0);
    EXPECT_TRUE(ServerSawPart("A size=63"));
}

// A refused first connect sets status 2004. A later successful connect keeps 2004, and only the
// completed Receive brings it back to 0.
TEST_F(SessionTest, ConnectAgainAfterAFailure) {
    StartServer({Plan(Fault::kCloseAtOnce), Plan(Fault::kNone)});
    account::CAPClient client;
    ASSERT_EQ(client.Init(m_publicKey.c_str(), 77, 3, 0), 0);
    EXPECT_EQ(client.Connect("127.0.0.1", m_port, 300), -1);
    EXPECT_EQ(client.GetResult(nullptr), 2004);
    ASSERT_EQ(client.Connect("127.0.0.1", m_port, 2000), 0);
    EXPECT_EQ(client.GetResult(nullptr), 2004) << "a success does not reset the status";
    ASSERT_EQ(account::Auth("10001", kSecretMd5, nullptr, nullptr, 0, &client, 2000), 0);
    ASSERT_EQ(client.Receive(2000), 0);
    EXPECT_EQ(client.GetResult(nullptr), 0);
}

// Stopping and dropping the server frees its port, so the connect is refused. That leaves status
// 2003, unlike the 2004 of a server that accepts and then closes.
TEST_F(SessionTest, NoServerIsNoConnection) {
    StartServer();
    const int port = m_port;
    m_server->Stop();
    m_server.reset();
    account::CAPClient client;
    ASSERT_EQ(client.Init(m_publicKey.c_str(), 77, 3, 0), 0);
    EXPECT_EQ(client.Connect("127.0.0.1", port, 300), -1);
    EXPECT_EQ(client.GetResult(nullptr), 2003);
}

// Makes a throwaway key, P-256 for "EC" and otherwise RSA of `bits` bits, and returns its public
// half as PEM. `bits` is ignored for EC.
std::string PemOfNewKey(const char* algorithm, int bits) {
    EVP_PKEY* key = nullptr;
    if (std::string(algorithm) == "EC") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    } else {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    }
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the string must copy it before
    // BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// Before Init the status is 2001. Text that is not PEM, a PEM with no usable key body, an EC key
// and a 2048-bit RSA key each make Init return -1 and leave status 2002.
TEST_F(SessionTest, InitRefusesKeysThatAreNotRsa1024) {
    const std::string cases[] = {
        "not a key",
        "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
        PemOfNewKey("EC", 0),
        PemOfNewKey("RSA", 2048),
    };
    for (const std::string& pem : cases) {
        account::CAPClient client;
        EXPECT_EQ(client.GetResult(nullptr), 2001);
        EXPECT_EQ(client.Init(pem.c_str(), 0, 0, 0), -1);
        EXPECT_EQ(client.GetResult(nullptr), 2002);
    }
    // A null key pointer is refused the same way as a bad key.
    account::CAPClient nullKey;
    EXPECT_EQ(nullKey.Init(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(nullKey.GetResult(nullptr), 2002);
    EXPECT_TRUE(Logged("set pubkey failed"));
}

TEST_F(SessionTest, AuthRefusesArgumentsThatDoNotFitAndSendsNothing) {
    StartServer();
    account::CAPClient client;
    ASSERT_EQ(client.Init(m_publicKey.c_str(), 77, 3, 0), 0);
    ASSERT_EQ(client.Connect("127.0.0.1", m_port, 2000), 0);
    // Each over-long argument is one past the longest accepted one: 128 versus the 127-character
    // account below, 8 versus 7 code characters, and 1025 versus 1024 extra bytes.
    const std::string account128(128, '1');
    const std::string password256(256, 'a');
    const std::uint8_t extra[1025] = {};
    EXPECT_EQ(account::Auth(account128.c_str(), kSecretMd5, nullptr, nullptr, 0, &client, 2000), 2007);
    EXPECT_EQ(account::Auth("10001", password256.c_str(), nullptr, nullptr, 0, &client, 2000), 2007);
    EXPECT_EQ(account::Auth("10001", kSecretMd5, "12345678", nullptr, 0, &client, 2000), 2007);
    EXPECT_EQ(account::Auth("10001", kSecretMd5, nullptr, extra, 1025, &client, 2000), 2007);
    // SendAuthData on its own refuses 1001 bytes, one more than the 1000-byte AUTH.
    EXPECT_EQ(client.SendAuthData(extra, 1001, 2000), -1);
    // The longest that fit go out whole.
    const std::string account127(127, '1');
    // A 127-character account, a 7-character code and 1024 extra bytes each fit their own field.
    // Together they do not fit the 1000-byte AUTH, so Auth returns -1.
    EXPECT_EQ(account::Auth(account127.c_str(), kSecretMd5, "1234567", extra, 1024, &client, 2000), -1)
        << "fits its fields, not the 1000 bytes of the AUTH";
    // With 600 extra bytes the same fields fit, and this is the one AUTH that goes out.
    EXPECT_EQ(account::Auth(account127.c_str(), kSecretMd5, "1234567", extra, 600, &client, 2000), 0);
    EXPECT_EQ(client.Receive(2000), 0);
    EXPECT_TRUE(m_server->WaitForRecord("RESULT_ACK", 2000));
    int auths = 0;
    // Finding exactly one AUTH record shows that none of the refused calls sent anything.
    for (const std::string& r : ServerSaw()) {
        if (r.rfind("AUTH ", 0) == 0) {
            ++auths;
            EXPECT_EQ(r, "AUTH uin=" + account127 + " passwd=" + kSecretMd5 + " vcode=1234567 xarg=600");
        }
    }
    EXPECT_EQ(auths, 1);
}

// Checks that the MD5 hex computed with OpenSSL equals python3's hashlib output for the same
// literal, then signs in with it.
TEST_F(SessionTest, PasswordTextIsPythonsMd5HexDigest) {
    StartServer();
    // The password text the direct account sends: the MD5 of the password as lower-case hex.
    const char* password = "pässword-1";
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(password, std::strlen(password), digest, &n, EVP_md5(), nullptr);
    char hex[33] = {};
    // Each snprintf writes two hex digits and a zero, and the next pass overwrites that zero.
    // hex[32] stays the final terminator.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // The same literal goes to python3 through the shell, which needs python3 on the path.
    FILE* py = popen("python3 -c \"import hashlib;print(hashlib.md5('pässword-1'.encode()).hexdigest())\"", "r");
    ASSERT_NE(py, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, py), nullptr);
    pclose(py);
    // Compares only the first 32 characters, dropping the newline that print adds.
    EXPECT_EQ(std::string(line, 32), std::string(hex));
    const SignIn s = Run("10001", hex);
    EXPECT_EQ(s.receive, 0);
    EXPECT_TRUE(ServerSawPart(std::string("passwd=") + hex));
}

}  // namespace
}  // namespace ap_client_test

// The sign-in from a launcher's login token: tokens made by the cipher's Python twin, each to
// the exact request the scripted account receives, or to none; nothing of a token logged.

#include <spawn.h>
#include <sys/wait.h>

#include "framework/config_access.h"
#include "login/login_token.h"
#include "login_accounts_fixture.h"

// Tests the login token at three levels: picking the token word from the command line, parsing a
// deciphered plaintext, and the whole sign-in through the fixture. Tokens are made by running the
// Python cipher twin once over a batch of plaintexts. The sign-in test writes each token into a
// command line, restarts the UI and compares the scripted account's recorded requests, digest and
// control states with what the plaintext should give. At the end, the log is checked for the
// messages it should hold and searched for any token, hash text or plaintext tag. `environ` is
// declared so the twin is spawned with the test's own environment.
extern char** environ;

namespace login_accounts_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kMd5Hex[] = "2b365eb05776f6f9565910c9f2d5e147";  // MD5 of "horse123"

// Copies the characters as raw bytes, with no terminating zero, so a plaintext ends exactly where
// the text does.
Bytes BytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The twin enciphers each plaintext under `key`; the tokens, hexadecimal, in order.
std::vector<std::string> Tokens(const std::string& dir, const std::vector<Bytes>& plains,
                                const std::string& key = "7390518264bdfcae") {
    // Job i reads i.in and writes i.out, so the outputs come back in the same order as `plains`.
    std::filesystem::create_directories(dir);
    std::ofstream jobs(dir + "/jobs", std::ios::trunc);
    for (std::size_t i = 0; i < plains.size(); ++i) {
        const std::string in = dir + "/" + std::to_string(i) + ".in";
        std::ofstream(in, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(plains[i].data()),
                   static_cast<std::streamsize>(plains[i].size()));
        jobs << "encrypt\t" << in << "\t" << dir << "/" << i << ".out\n";
    }
    // Closing flushes the job list before the twin reads it.
    jobs.close();
    // `posix_spawnp` finds python3 through PATH, and the key is passed to the twin as text.
    std::vector<std::string> argv = {"python3", KDRM_CIPHER_TWIN, "batch", key, dir + "/jobs"};
    std::vector<char*> args;
    // The pointers point into `argv`'s strings, so `argv` must outlive `args`.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // A non-zero exit or a signal fails the test, but the outputs are still read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> tokens;
    // An entry is pushed even when an output file is missing, so there is always one token per
    // plaintext.
    for (std::size_t i = 0; i < plains.size(); ++i) {
        std::ifstream out(dir + "/" + std::to_string(i) + ".out", std::ios::binary);
        std::ostringstream all;
        all << out.rdbuf();
        const std::string bytes = all.str();
        tokens.push_back(HexOf(bytes.data(), bytes.size()));
    }
    return tokens;
}

// The 128 hash bytes a hash text gives: its pairs, the rest zero.
Bytes HashBytes(std::string_view hex) {
    // Digit pairs fill the bytes from the front and the rest stay zero: "abcd" gives 0xab, 0xcd
    // and then 126 zero bytes. Because the loop needs `i + 1 < size`, a trailing odd digit is
    // ignored, so "abc" gives only 0xab. Callers pass only hexadecimal text, since `stoi` throws
    // on anything else.
    Bytes out(128, 0);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out[i / 2] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// Quotes are not honoured: the space inside the quoted path still splits the text. Text with no
// space, or with a trailing space, gives an empty word.
TEST(LoginTokenWord, TheTextAfterTheLastSpace) {
    EXPECT_EQ(LoginTokenWord(u"prog -q 1 ABCD"), u"ABCD");
    EXPECT_EQ(LoginTokenWord(u"prog ABCD "), u"");
    EXPECT_EQ(LoginTokenWord(u"ABCD"), u"");
    EXPECT_EQ(LoginTokenWord(u"\"Z:\\my dir\\prog\"x"), u"dir\\prog\"x");
}

TEST(LoginTokenPlaintext, FieldsAreReadWithinTheDecipheredLength) {
    struct Case {
        const char* what;
        std::string plain;
        LoginTokenStatus status;
        std::uint32_t account;
        std::u16string hash;
    };
    // Taking one character off these 128 gives 127, the longest accepted hash text; 128 itself is
    // rejected.
    const std::string h128(128, 'a');
    // The zero-byte case is built with an explicit length of 22 so that the zero is part of the
    // plaintext. Its expected kNoHash shows that the tag search stops at that zero even though
    // "PWDHASH:" follows it.
    const std::vector<Case> cases = {
        {"plain", "KXUIN:10001PWDHASH:abcdTIME17", LoginTokenStatus::kOk, 10001, u"abcd"},
        {"second form", "KXUIN:7PWDHASH2:abcdTIME", LoginTokenStatus::kOk, 7, u"abcd"},
        {"hash text trimmed", "KXUIN:7PWDHASH:  ab TIME", LoginTokenStatus::kOk, 7, u"ab"},
        {"largest account", "KXUIN:4294967295PWDHASH:abTIME", LoginTokenStatus::kOk,
         4294967295u, u"ab"},
        {"account of 33 bits", "KXUIN:4294967296PWDHASH:abTIME",
         LoginTokenStatus::kAccountTooBig, 0, u""},
        {"account of many digits", "KXUIN:000000000000000000001PWDHASH:abTIME",
         LoginTokenStatus::kOk, 1, u"ab"},
        {"no account tag", "UIN:1PWDHASH:abTIME", LoginTokenStatus::kNoAccount, 0, u""},
        {"no digits", "KXUIN:PWDHASH:abTIME", LoginTokenStatus::kNoAccount, 0, u""},
        {"no hash tag", "KXUIN:1PWD:abTIME", LoginTokenStatus::kNoHash, 0, u""},
        {"hash tag without colon", "KXUIN:1PWDHASH3abTIME", LoginTokenStatus::kNoHash, 0, u""},
        {"no time", "KXUIN:1PWDHASH:ab", LoginTokenStatus::kNoTime, 0, u""},
        {"hash of 127", "KXUIN:1PWDHASH:" + h128.substr(1) + "TIME", LoginTokenStatus::kOk, 1,
         std::u16string(127, u'a')},
        {"hash of 127 within spaces", "KXUIN:1PWDHASH:  " + h128.substr(1) + " TIME",
         LoginTokenStatus::kOk, 1, std::u16string(127, u'a')},
        {"hash of 128", "KXUIN:1PWDHASH:" + h128 + "TIME", LoginTokenStatus::kHashTooLong, 0,
         u""},
        {"hash over 128", "KXUIN:1PWDHASH:" + h128 + "aTIME", LoginTokenStatus::kHashTooLong,
         0, u""},
        {"ends at a zero byte", std::string("KXUIN:1\0PWDHASH:abTIME", 22),
         LoginTokenStatus::kNoHash, 0, u""},
        {"empty", "", LoginTokenStatus::kNoAccount, 0, u""},
    };
    for (const Case& c : cases) {
        // Exactly the plaintext's bytes, with nothing after them that a search could run on.
        auto bytes = std::make_unique<std::uint8_t[]>(c.plain.size() + 1);
        std::memcpy(bytes.get(), c.plain.data(), c.plain.size());
        // Failing cases expect 0, not 99, so the parser must clear the account on every failure.
        std::uint32_t account = 99;
        char16_t hash[kLoginTokenHashTextMax + 1];
        // The buffer has no terminator of its own. The expected "" on failure therefore requires
        // the parser to always write a terminated text, even when it fails.
        std::fill(std::begin(hash), std::end(hash), u'#');
        EXPECT_EQ(ParseLoginTokenPlaintext(bytes.get(), c.plain.size(), &account, hash), c.status)
            << c.what;
        EXPECT_EQ(account, c.account) << c.what;
        EXPECT_EQ(std::u16string(hash), c.hash) << c.what;
    }
    // The length bounds every search: a tag just past it is not found.
    const std::string text = "KXUIN:1PWDHASH:abTIME";
    // Passing `size() - 1` drops the final "E", so "TIME" lies one byte past the length and is not
    // found.
    std::uint32_t account = 0;
    char16_t hash[kLoginTokenHashTextMax + 1];
    EXPECT_EQ(ParseLoginTokenPlaintext(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size() - 1, &account, hash),
              LoginTokenStatus::kNoTime);
}

TEST_F(LoginAccountsTest, ATokenSignsInWithTheExactRequestOrNotAtAll) {
    struct Case {
        const char* what;
        Bytes plain;                 // enciphered by the twin
        std::string line;            // the command line: "%T" stands for the token
        std::string account;         // "" for no request
        std::string hashText;        // what the hash bytes are made of
    };
    // These 128 'c' digits probe the same limits as in the parser test, this time through real
    // tokens.
    const std::string h128(128, 'c');
    // In the odd-length case, "7" is appended after the token, leaving an odd number of hex
    // digits. Its last digit is dropped rather than failing the sign-in.
    const std::vector<Case> cases = {
        {"plain", BytesOf(std::string("KXUIN:10001PWDHASH:") + kMd5Hex + "TIME1797000000"),
         "kdrm-launcher -q 5 %T", "10001", kMd5Hex},
        {"second form", BytesOf(std::string("KXUIN:10002PWDHASH2:") + kMd5Hex + "TIME"),
         "kdrm-launcher %T", "10002", kMd5Hex},
        {"odd length: the last digit goes", BytesOf("KXUIN:10003PWDHASH:abcdTIME0"),
         "kdrm-launcher %T7", "10003", "abcd"},
        {"no space", BytesOf("KXUIN:10004PWDHASH:abcdTIME0"), "%T", "", ""},
        {"trailing space", BytesOf("KXUIN:10005PWDHASH:abcdTIME0"), "kdrm-launcher %T ", "",
         ""},
        {"no account", BytesOf("PWDHASH:abcdTIME0"), "kdrm-launcher %T", "", ""},
        {"account of 2^32", BytesOf("KXUIN:4294967296PWDHASH:abcdTIME0"), "kdrm-launcher %T",
         "", ""},
        {"largest account", BytesOf("KXUIN:4294967295PWDHASH:abcdTIME0"),
         "kdrm-launcher %T", "4294967295", "abcd"},
        // The longest hash text that converts: 126 digits (an odd count does not).
        {"hash of 126", BytesOf("KXUIN:10006PWDHASH:" + h128.substr(2) + "TIME0"),
         "kdrm-launcher %T", "10006", h128.substr(2)},
        {"hash of 128", BytesOf("KXUIN:10012PWDHASH:" + h128 + "TIME0"), "kdrm-launcher %T", "",
         ""},
        {"hash over 128", BytesOf("KXUIN:10007PWDHASH:" + h128 + "ccTIME0"),
         "kdrm-launcher %T", "", ""},
        {"hash not hexadecimal", BytesOf("KXUIN:10008PWDHASH:zzTIME0"), "kdrm-launcher %T", "",
         ""},
        {"plaintext ending at TIME, no zero byte", BytesOf("KXUIN:10009PWDHASH:abcdTIME"),
         "kdrm-launcher %T", "10009", "abcd"},
        {"plaintext ending before TIME", BytesOf("KXUIN:10010PWDHASH:abcdTIM"),
         "kdrm-launcher %T", "", ""},
        {"token not hexadecimal", BytesOf("KXUIN:10011PWDHASH:abcdTIME0"),
         "kdrm-launcher %Tzz", "", ""},
    };
    std::vector<Bytes> plains;
    for (const Case& c : cases) plains.push_back(c.plain);
    // All tokens are made in a single run of the twin before the UI opens.
    const std::vector<std::string> tokens = Tokens(Root() + "/tokens", plains);
    // Stops here so that `tokens[i]` below is always in range.
    ASSERT_EQ(tokens.size(), cases.size());

    // The setting must be on before Open, or the token is never looked at.
    Configure(true);
    ASSERT_NO_FATAL_FAILURE(Open());
    // The digest is recorded as 128 bytes so that it can be compared with HashBytes' 128.
    account_->digestBytes = 128;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string line = c.line;
        line.replace(line.find("%T"), 2, tokens[i]);
        // The UI is stopped before the command line is changed, and Start reads the new line.
        // Clearing the calls leaves only this case's requests.
        ui_->Stop();
        plat::SetCommandLine(std::u16string(line.begin(), line.end()));
        account_->calls.clear();
        ASSERT_EQ(ui_->Start(), 1);
        Pump();
        const std::vector<std::string> requests = Requests();
        // A rejected token must produce no request at all, not a failed one.
        if (c.account.empty()) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        // Account, first hash byte, "remember password" (the layout leaves it unticked), and
        // no remembered password.
        const Bytes hash = HashBytes(c.hashText);
        // The second field is the first hash byte in decimal: for "abcd" it is 0xab, giving
        // "VerifyAccount 10003,171,0,0".
        EXPECT_EQ(requests[0], "VerifyAccount " + c.account + "," + std::to_string(hash[0]) +
                                   ",0,0");
        // All 128 bytes are compared, including the zero padding.
        EXPECT_EQ(HexOf(account_->lastDigest.data(), account_->lastDigest.size()),
                  HexOf(hash.data(), hash.size()));
        EXPECT_EQ(Utf8(StateOf(u"C1_Uin_Edt").text), c.account);
        EXPECT_EQ(StateOf(u"C1_Pass_Edt").text, u"");
        EXPECT_TRUE(StateOf(u"Con_Loading").visible);
        EXPECT_FALSE(StateOf(u"C1_Login_Btn").enabled);
    }
    // The log must still name the step and give the two rejection reasons.
    const std::string log = LogText();
    EXPECT_NE(log.find("_LoginByCmd"), std::string::npos);
    EXPECT_NE(log.find("the account number is beyond 32 bits"), std::string::npos);
    EXPECT_NE(log.find("the password hash text is too long"), std::string::npos);
    for (const std::string& token : tokens) {
        // Each token's first 32 hex digits (16 bytes) must not appear anywhere in the log.
        EXPECT_EQ(log.find(token.substr(0, 32)), std::string::npos) << "a token in the log";
    }
    EXPECT_EQ(log.find(kMd5Hex), std::string::npos) << "a hash text in the log";
    EXPECT_EQ(log.find("KXUIN"), std::string::npos) << "a plaintext in the log";
}

// Without "kxLogin" / "StartRS" a token is not looked at; under another key it does not
// decipher.
TEST_F(LoginAccountsTest, ATokenNeedsTheSettingAndTheKey) {
    const Bytes plain = BytesOf(std::string("KXUIN:10001PWDHASH:") + kMd5Hex + "TIME0");
    // The same plaintext is enciphered under the default key and under a different key.
    const std::vector<std::string> mine = Tokens(Root() + "/mine", {plain});
    const std::vector<std::string> other = Tokens(Root() + "/other", {plain}, "0123456789abcdef");
    plat::SetCommandLine(u"kdrm-launcher " + std::u16string(mine[0].begin(), mine[0].end()));
    // With no Configure, the token on the command line is ignored.
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_TRUE(Requests().empty()) << "StartRS is 0";

    Configure(true);
    plat::SetCommandLine(u"kdrm-launcher " + std::u16string(other[0].begin(), other[0].end()));
    // Now configured, the token made under the other key is refused and the refusal is logged.
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_TRUE(Requests().empty()) << "another key";
    EXPECT_NE(LogText().find("the token does not decipher"), std::string::npos);

    // The key is a setting: under the other key the token signs in.
    ASSERT_EQ(SetLoginTokenKey("0123456789abcdef", 16), 1);
    // The command line still carries the other-key token, and Start is the point where it is read.
    ui_->Stop();
    account_->calls.clear();
    ASSERT_EQ(ui_->Start(), 1);
    // The default key is restored so that the other key does not stay set for later tests.
    ResetLoginTokenKey();
    EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace login_accounts_test

// The symmetric cipher component 0x40 of the factory module: the signature library's known
// answers, its Python twin both ways, and its refusals.

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "ap_account_fixture.h"
#include "framework/symmetry_crypt.h"
#include "framework/vabel_ptr.h"
#include "slot_of.h"
#include "mode_vectors.h"

// Passed to posix_spawnp so the Python process inherits this process's environment, including
// PATH.
extern char** environ;

namespace ap_account_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the Python twin with these arguments; its exit status.
int RunTwin(std::vector<std::string> argv) {
    // The arguments become "python3 <twin script> ..."; KDRM_CIPHER_TWIN is supplied by the build.
    argv.insert(argv.begin(), {"python3", KDRM_CIPHER_TWIN});
    std::vector<char*> args;
    // The char pointers point into argv's strings, which outlive the spawn because argv is held
    // until the function returns.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // python3 is looked up on PATH. A spawn failure gives -1, as does a child ended by a signal.
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class CipherTest : public ApAccountTest {
protected:
    // The cipher is made on the first call and reused. TearDown drops it before the base TearDown
    // so LiveComponentCount sees it released.
    ISymmetryCrypt* Cipher() {
        if (!m_cipher) m_cipher = std::make_unique<TVabelPtr<ISymmetryCrypt>>();
        return m_cipher->Get();
    }
    void TearDown() override {
        m_cipher.reset();
        ApAccountTest::TearDown();
    }
    std::unique_ptr<TVabelPtr<ISymmetryCrypt>> m_cipher;
};

TEST_F(CipherTest, SlotsAreWhereOtherModulesCallThem) {
    // The interface methods must sit at the fixed vtable slots that other modules call by
    // position.
    EXPECT_EQ(SlotOf(&ISymmetryCrypt::Encrypt), kSymmetryCryptSlotEncrypt);
    EXPECT_EQ(SlotOf(&ISymmetryCrypt::Decrypt), kSymmetryCryptSlotDecrypt);
    ASSERT_NE(Cipher(), nullptr);
    EXPECT_EQ(Cipher()->GetComponentID(), 0x40);
}

TEST_F(CipherTest, DecryptsTheSignatureLibrarysKnownAnswers) {
    ASSERT_NE(Cipher(), nullptr);
    const char* key = reinterpret_cast<const char*>(kTeaKey);
    for (const kdrm_test::ModeAnswer& c : kdrm_test::ModeKnownAnswers()) {
        // The 0xEE fill shows which bytes Decrypt wrote.
        Bytes out(64, 0xEE);
        std::int32_t length = 64;
        ASSERT_EQ(Cipher()->Decrypt(c.cipher.data(), static_cast<std::int32_t>(c.cipher.size()),
                                    key, out.data(), &length),
                  1);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), c.plain);
        // Exactly room for the plaintext is enough; one byte less is refused untouched.
        Bytes exact(c.plain.size() + 1, 0xEE);
        std::int32_t room = static_cast<std::int32_t>(c.plain.size());
        EXPECT_EQ(Cipher()->Decrypt(c.cipher.data(), static_cast<std::int32_t>(c.cipher.size()),
                                    key, exact.data(), &room),
                  1);
        EXPECT_EQ(exact.back(), 0xEE) << "nothing past the room given";
        Bytes small(c.plain.size(), 0xEE);
        // With one byte too little room, the call is refused, the length is left at the room
        // given, and the buffer is untouched.
        room = static_cast<std::int32_t>(c.plain.size()) - 1;
        EXPECT_EQ(Cipher()->Decrypt(c.cipher.data(), static_cast<std::int32_t>(c.cipher.size()),
                                    key, small.data(), &room),
                  0);
        EXPECT_EQ(room, static_cast<std::int32_t>(c.plain.size()) - 1);
        EXPECT_EQ(small, Bytes(c.plain.size(), 0xEE));
    }
}

TEST_F(CipherTest, RefusesBadLengthsAndBadPadding) {
    ASSERT_NE(Cipher(), nullptr);
    const char* key = reinterpret_cast<const char*>(kTeaKey);
    Bytes out(64, 0);
    std::int32_t length = 64;
    const Bytes bad(std::begin(kModeBadTail), std::end(kModeBadTail));
    EXPECT_EQ(Cipher()->Decrypt(bad.data(), static_cast<std::int32_t>(bad.size()), key, out.data(),
                                &length),
              0);
    // A refused decryption must leave both the length and the output buffer unchanged.
    EXPECT_EQ(length, 64);
    EXPECT_EQ(out, Bytes(64, 0)) << "no plaintext left behind";
    // None of these input lengths is accepted. The buffer has one spare byte, so each call gets
    // readable memory of the length it is given.
    for (std::int32_t size : {0, 8, 15, 17, 23}) {
        Bytes in(static_cast<std::size_t>(size) + 1, 1);
        length = 64;
        EXPECT_EQ(Cipher()->Decrypt(in.data(), size, key, out.data(), &length), 0) << size;
    }
    EXPECT_EQ(Cipher()->Decrypt(nullptr, 16, key, out.data(), &length), 0);
    EXPECT_EQ(Cipher()->Decrypt(bad.data(), 16, nullptr, out.data(), &length), 0);
    // Encrypt needs room for the whole ciphertext.
    std::int32_t room = 15;
    // Six plaintext bytes need more than 15 bytes of ciphertext room, so the call is refused and
    // room is unchanged.
    EXPECT_EQ(Cipher()->Encrypt(out.data(), 6, key, out.data() + 16, &room), 0);
    EXPECT_EQ(room, 15);
}

TEST_F(CipherTest, AgreesWithItsPythonTwinBothWays) {
    ASSERT_NE(Cipher(), nullptr);
    // The sizes cover empty input, sizes just below and at eight bytes, and longer inputs.
    const std::size_t sizes[] = {0, 1, 6, 7, 272, 1000};
    auto plainOf = [](std::size_t size) {
        std::string plain(size, '\0');
        // Byte i is i*31+7, truncated to 8 bits; for example, i = 9 gives 286, which is stored as
        // 30.
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 31 + 7);
        return plain;
    };
    auto file = [](const char* what, std::size_t size) {
        // For example, ("in", 6) gives "twin\in6.bin", a client-style path that Host converts for
        // the twin.
        return "twin\\" + std::string(what) + std::to_string(size) + ".bin";
    };
    // One run of the twin does every size's jobs: starting Python costs more than the cases.
    std::string jobs;
    auto job = [&](const char* mode, const std::string& in, const std::string& out) {
        // Each job is one line: mode, input path and output path, separated by tabs.
        jobs += std::string(mode) + "\t" + Host(in) + "\t" + Host(out) + "\n";
    };
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string plain = plainOf(size);
        // Component -> twin.
        Bytes cipher(size + 32);
        std::int32_t length = static_cast<std::int32_t>(cipher.size());
        ASSERT_EQ(
            Cipher()->Encrypt(reinterpret_cast<const std::uint8_t*>(plain.data()),
                              static_cast<std::int32_t>(size), kConfigKey, cipher.data(), &length),
            1);
        // The ciphertext is a whole number of 8-byte blocks.
        EXPECT_EQ(length % 8, 0);
        Write(file("in", size), std::string(cipher.begin(), cipher.begin() + length));
        job("decrypt", file("in", size), file("out", size));
        // Twin -> component.
        Write(file("plain", size), plain);
        job("encrypt", file("plain", size), file("c", size));
    }
    Write("twin\\jobs.txt", jobs);
    // The twin must exit 0 after all jobs; only then are its output files read.
    ASSERT_EQ(RunTwin({"batch", kConfigKey, Host("twin\\jobs.txt")}), 0);
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string plain = plainOf(size);
        EXPECT_EQ(ReadAll(Host(file("out", size))), plain);
        const std::string fromTwin = ReadAll(Host(file("c", size)));
        // One spare byte of room, so that a plaintext one byte too long would still be written and
        // caught by the comparison.
        Bytes back(size + 1);
        std::int32_t room = static_cast<std::int32_t>(back.size());
        ASSERT_EQ(Cipher()->Decrypt(reinterpret_cast<const std::uint8_t*>(fromTwin.data()),
                                    static_cast<std::int32_t>(fromTwin.size()), kConfigKey,
                                    back.data(), &room),
                  1);
        EXPECT_EQ(std::string(back.begin(), back.begin() + room), plain);
    }
}

}  // namespace
}  // namespace ap_account_test

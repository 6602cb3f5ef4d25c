// kdrm-signin: signs in once through the library's login core, as the login window would,
// and prints what happens: the reports, the outcome, the server the account remembers.

#include <limits.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "account/account_contract.h"
#include "account/sign_in_input.h"
#include "fake_application.h"
#include "framework/module_exports.h"
#include "framework/report_sink.h"
#include "plat/codepage.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/wipe.h"

namespace {

// Loads the client library from CLIENT_DIR, creates its login core and drives one sign-in with the
// account and the MD5 of the password line, printing every report and the final outcome. Host
// hands the core a PrintingReportSink that prints each string and value report. Window receives
// the outcome callbacks and stores the result in its outcome field. main calls Initialize with the
// host, then SetEventSink, InitLoginAPI and VerifyAccount, and then dispatches messages until
// outcome leaves -1 or three minutes pass. The remembered server is printed before and after, so
// the two lines show whether this sign-in changed it.
constexpr char kHelp[] =
    "usage: kdrm-signin CLIENT_DIR ACCOUNT PASSWORD_FILE\n"
    "\n"
    "Loads libkdrm.so from CLIENT_DIR, creates the login core, hands it this host, calls\n"
    "InitLoginAPI and VerifyAccount with ACCOUNT and the MD5 of the first line of\n"
    "PASSWORD_FILE (never printed), runs the message loop until the account answers and\n"
    "prints the reports, the outcome and the server it remembers (Config\\APServerdynamic.ini).\n"
    "Exit status 0 signed in, 1 refused, 2 usage or loading errors.\n";

// A null pointer prints as "(null)"; other text converts with substitution, so characters that
// cannot be converted are replaced instead of failing the conversion.
std::string Utf8(const char16_t* text) {
    if (text == nullptr) return "(null)";
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}

class PrintingReportSink final : public CReportSinkBase {
public:
    std::int32_t ReportString(std::int32_t id, const char16_t* text,
                              std::int32_t channel) override {
        // Prints each string report with its id and channel.
        std::printf("report %d (channel %d): \"%s\"\n", id, channel, Utf8(text).c_str());
        return 1;
    }
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override {
        std::printf("report %d (channel %d): %d\n", id, channel, value);
        return 1;
    }
};

// The host as the login core sees it: only its report sink (the shared null application
// answers the rest).
class Host final : public kdrm_test::FakeApplication {
public:
    IReportSink* GetReportSink() override { return &reports; }

    PrintingReportSink reports;
};

// The login window's part: the outcome.
class Window final : public ILoginEventSink {
public:
    std::int32_t GetVersion() override { return 1; }
    // Both info and sig are dereferenced here. Setting outcome to 0 ends main's wait loop and
    // gives exit status 0.
    void OnLoginSuccess(LoginInfo* info, LoginExtraInfo*, LoginSigInfo* sig) override {
        std::printf("signed in: account number %u, signature time %d, ticket of %d bytes\n",
                    info->uin, info->time, sig->length);
        outcome = 0;
    }
    // Setting outcome to 1 ends the wait loop and gives exit status 1.
    void OnLoginFail(const char16_t* text) override {
        std::printf("refused: %s\n", Utf8(text).c_str());
        outcome = 1;
    }
    // The picture, matrix, guard and saved-account callbacks do nothing. A sign-in that asks for
    // one of these checks therefore never sets outcome and ends only at the three-minute limit.
    void OnVerifyPicture(const char16_t*) override {}
    void OnMatrixPicture(const std::uint8_t*, std::int32_t) override {}
    void OnPasswordGuardMethods(std::int32_t, const std::int32_t*, std::int32_t) override {}
    void OnPasswordGuardFail(const char16_t*) override {}
    void OnSavedAccounts(std::int32_t, const AccountEntry*) override {}
    void OnNewPicVerify(const char16_t*) override {}
    // -1 means no answer yet, and main's loop keeps running while the value is negative.
    int outcome = -1;
};

// The ini file is found under the executable directory that main sets from CLIENT_DIR. An id of 0,
// which is also the default when the key or file is missing, prints "none".
void PrintRemembered(const char* when) {
    const char16_t* file = u"Config\\APServerdynamic.ini";
    const std::u16string path = plat::GetExecutableDirectory() + u"\\" + file;
    const auto id = plat::GetPrivateProfileInt(u"APServer", u"successfulserverid", 0, path.c_str());
    const auto port = plat::GetPrivateProfileInt(u"APServer", u"successfulport", 0, path.c_str());
    if (id == 0) {
        std::printf("remembered server %s: none\n", when);
    } else {
        std::printf("remembered server %s: number %u, port %u\n", when, id, port);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // "--help" given alone prints the usage to stdout and exits 0; any other wrong argument count
    // prints the usage to stderr and exits 2.
    if (argc != 4) {
        std::fputs(kHelp, argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    char resolved[PATH_MAX];
    if (realpath(argv[1], resolved) == nullptr) {
        std::fprintf(stderr, "kdrm-signin: %s is not a directory\n", argv[1]);
        return 2;
    }
    std::u16string directory;
    // The mapped Windows-style path becomes the executable directory, which PrintRemembered relies
    // on, so this step must come before the first PrintRemembered call.
    if (!plat::HostPathToWindows(resolved, &directory) ||
        !plat::SetExecutableDirectory(directory)) {
        std::fprintf(stderr, "kdrm-signin: %s is on no mapped drive\n", resolved);
        return 2;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!sign_in_input::ReadLines(argv[3], 1, &lines, &error)) {
        std::fprintf(stderr, "kdrm-signin: the password file: %s\n", error.c_str());
        return 2;
    }
    std::uint8_t digest[16] = {};
    unsigned int digestLength = 0;
    // The digest covers only the bytes of the first line, giving 16 bytes. The line is wiped right
    // after hashing, and the digest is wiped on every later path once it is no longer needed.
    EVP_Digest(lines[0].data(), lines[0].size(), digest, &digestLength, EVP_md5(), nullptr);
    plat::Wipe(lines[0]);

    AccountEntry entry;
    if (!sign_in_input::MakeAccountEntry(argv[2], &entry)) {
        plat::Wipe(digest, sizeof digest);
        std::fprintf(stderr, "kdrm-signin: the account is empty, not UTF-8 or too long\n");
        return 2;
    }

    plat::HMODULE library = plat::LoadLibrary(u"libkdrm.so");
    if (library == nullptr) {
        std::fprintf(stderr, "kdrm-signin: cannot load libkdrm.so: %s\n",
                     plat::LastModuleLoadMessage().c_str());
        return 2;
    }
    // The create entry point is looked up by the name the export table gives for its ordinal. A
    // missing symbol and a null component both end with exit status 2, after the library has been
    // freed.
    auto create = reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(library, kExportNames[kOrdinalCreateComponent]));
    IComponent* component = create != nullptr ? create(CID_LOGIN, 0) : nullptr;
    if (component == nullptr) {
        std::fprintf(stderr, "kdrm-signin: the library made no login core\n");
        plat::FreeLibrary(library);
        return 2;
    }
    auto* login = static_cast<ILogin*>(component);
    Host host;
    Window window;
    PrintRemembered("before");
    login->Initialize(&host);
    login->SetEventSink(&window);
    std::printf("InitLoginAPI: %d\n", login->InitLoginAPI(0));
    std::printf("VerifyAccount(%s, md5 of the password file): %d\n", argv[2],
                login->VerifyAccount(&entry, digest, 0, 0));
    plat::Wipe(digest, sizeof digest);

    // Each pass drains every pending message and then rechecks outcome. The 10 ms sleep happens
    // only while there is still no answer, so the loop stops spinning once a callback has fired.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (window.outcome < 0 && std::chrono::steady_clock::now() < end) {
        plat::MSG msg{};
        while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
        if (window.outcome < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (window.outcome < 0) std::printf("no answer from the account\n");
    PrintRemembered("after");
    // The component is released before FreeLibrary because its code lives in that library.
    login->Release(0);
    plat::FreeLibrary(library);
    // A refusal and a timeout (outcome still -1) both give exit status 1.
    return window.outcome == 0 ? 0 : 1;
}

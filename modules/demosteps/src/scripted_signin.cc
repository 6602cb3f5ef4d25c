#include "scripted_signin.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "account/sign_in_input.h"
#include "app/flow.h"
#include "framework/file_hash.h"
#include "framework/vabel_ptr.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/path.h"
#include "plat/wipe.h"

namespace {

// Joins the executable directory and the file name as a Windows path, then maps it to a host path;
// false when the mapping fails.
bool SignInFileHostPath(std::string* host) {
    return plat::WindowsPathToHost(plat::GetExecutableDirectory() + u"\\" + kDemoSignInFile, host);
}

std::u16string Utf16(const std::string& text) {
    return plat::Utf8ToUtf16(text, plat::ConvertMode::kSubstitute).value();
}

std::u16string Number(std::int64_t n) {
    return Utf16(std::to_string(n));
}

// Through the debug output, as the other modules of the demo report: the module keeps no log
// component of its own.
void Say(const std::u16string& text) {
    // The prefix and the trailing newline keep each message on its own line in the debug output.
    plat::OutputDebugString(u"DemoSteps[SignIn]: " + text + u"\n");
}

}  // namespace

bool CScriptedSignIn::FilePresent() {
    std::string host;
    struct stat info {};
    // Only checks that stat succeeds on the mapped path.
    return SignInFileHostPath(&host) && ::stat(host.c_str(), &info) == 0;
}

bool CScriptedSignIn::Begin(IApplication* host) {
    // Ending first detaches any earlier sign-in, so a second Begin never leaves two sinks
    // registered.
    End();
    IModule* module = nullptr;
    if (host == nullptr || host->GetModule(kModuleTypeLogin, &module) == 0 || module == nullptr) {
        Say(u"no login core: the scripted sign-in does not start");
        return false;
    }
    std::string path;
    std::vector<std::string> lines;
    // Preset so that the message still has text when the path cannot be mapped and ReadLines is
    // never called.
    std::string error = "the client directory is on no mapped drive";
    const bool read = SignInFileHostPath(&path) && sign_in_input::ReadLines(path, 2, &lines, &error);
    if (!read) {
        Say(u"sign-in file not read: " + Utf16(error));
        return false;
    }
    AccountEntry entry;
    const bool accountOk = sign_in_input::MakeAccountEntry(lines[0], &entry);
    std::uint8_t digest[kFileHashDigestBytes] = {};
    // Clears the digest on every return from here on, successful or not.
    plat::WipeOnExit digestGuard(digest);
    TVabelPtr<IFileHash> md5(nullptr, CID_MD5);
    const bool hashed =
        md5.Get() != nullptr &&
        md5->Hash(digest, lines[1].data(), static_cast<std::int32_t>(lines[1].size())) != 0;
    // Both lines are wiped before any result is checked, so no early return below leaves the plain
    // password in memory.
    for (std::string& line : lines) plat::Wipe(line);
    if (!accountOk) {
        Say(std::u16string(u"line 1 of ") + kDemoSignInFile +
            u" is no account text (UTF-8, 1 to " + Number(kAccountTextCount - 1) +
            u" characters)");
        return false;
    }
    if (!hashed) {
        Say(u"no MD5 component: the password is not hashed");
        return false;
    }
    // Host and login are stored only once everything is ready, so a failed Begin never makes the
    // outcome handlers active.
    m_pHost = host;
    m_pLogin = static_cast<ILogin*>(module);
    m_pLogin->SetEventSink(this);
    const std::int32_t ready = m_pLogin->InitLoginAPI(0);
    Say(u"InitLoginAPI: " + Number(ready));
    const std::int32_t started = m_pLogin->VerifyAccount(&entry, digest, 0, 0);
    Say(u"VerifyAccount(" + std::u16string(entry.account) + u", md5 of the password): " +
        Number(started));
    // A zero means no sign-in started, so End takes the sink back and no outcome can reach the
    // owner.
    if (started == 0) {
        End();
        return false;
    }
    return true;
}

void CScriptedSignIn::End() {
    if (m_pLogin != nullptr) m_pLogin->SetEventSink(nullptr);
    m_pLogin = nullptr;
    m_pHost = nullptr;
}

void CScriptedSignIn::OnLoginSuccess(LoginInfo* info, LoginExtraInfo* /*extra*/,
                                     LoginSigInfo* sig) {
    // Null after End or before Begin: the outcome is ignored and the owner hears nothing.
    if (m_pHost == nullptr) return;
    if (info == nullptr || sig == nullptr) {
        Say(u"signed in without its records: taken as refused");
        Finish(kFlowInputBack);
        return;
    }
    // The signature time is the current Unix time, narrowed to 32 bits, set before the records are
    // stored.
    info->time = static_cast<std::int32_t>(plat::UnixTime());
    m_pHost->SetLoginInfo(info);
    m_pHost->SetLoginSigInfo(sig);
    Say(u"signed in as " + Number(info->uin) + u": login and signature stored, input 1");
    Finish(kFlowInputForward);
}

void CScriptedSignIn::OnLoginFail(const char16_t* text) {
    if (m_pHost == nullptr) return;
    Say(u"sign-in refused: " + std::u16string(text != nullptr ? text : u"") + u"; input 2");
    Finish(kFlowInputBack);
}

void CScriptedSignIn::Finish(std::int32_t input) {
    // The owner may end the step (and this sign-in) from inside.
    const Done done = m_done;
    if (done) done(input);
}

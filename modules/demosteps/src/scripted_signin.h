// CScriptedSignIn: the demo login step's sign-in through the login core, as the login window
// does it, with the account and password taken from a file of the client instead of typed.
//
// The file is "DemoSignIn.txt" in the client directory (the host executable's folder): UTF-8,
// line 1 the account number, line 2 the password, each line ending with LF or CR LF; nothing
// after line 2 is read, and the file must be a regular file of at most 4096 bytes. Only the
// password's MD5 (from the factory's MD5 component) leaves this object, and every copy of the
// password and its digest is wiped once VerifyAccount has it. Nothing of the file is logged.
//
// Begin hands the login core (IApplication::GetModule(4)) this sink, calls InitLoginAPI(0) and
// VerifyAccount; the outcome arrives on the UI thread. On success the signature time of the
// LoginInfo is set to now, LoginInfo and LoginSigInfo are stored in the application and the
// owner is told input 1; on failure the text is logged and the owner is told input 2. End gives
// the core its sink back (SetEventSink(null)). Works with either account component, since it
// uses only positions of ILogin that both serve. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "account/account_contract.h"
#include "app/application.h"

inline constexpr char16_t kDemoSignInFile[] = u"DemoSignIn.txt";

class CScriptedSignIn final : public ILoginEventSink {
public:
    // Told the flow input the outcome stands for (after the records are stored).
    using Done = std::function<void(std::int32_t input)>;

    explicit CScriptedSignIn(Done done) : m_done(std::move(done)) {}
    CScriptedSignIn(const CScriptedSignIn&) = delete;
    CScriptedSignIn& operator=(const CScriptedSignIn&) = delete;
    ~CScriptedSignIn() { End(); }

    // Whether the client directory holds the sign-in file (then the step signs in by itself).
    static bool FilePresent();

    // Starts a sign-in for `host`. false (logged) when none was started: no login core, a
    // sign-in file that cannot be read, or a refusal by InitLoginAPI or VerifyAccount.
    bool Begin(IApplication* host);

    // Takes the sink back from the login core; nothing more is told to the owner.
    void End();

    // ---- ILoginEventSink
    std::int32_t GetVersion() override { return 1; }
    void OnLoginSuccess(LoginInfo* info, LoginExtraInfo* extra, LoginSigInfo* sig) override;
    void OnLoginFail(const char16_t* text) override;
    void OnVerifyPicture(const char16_t*) override {}
    void OnMatrixPicture(const std::uint8_t*, std::int32_t) override {}
    void OnPasswordGuardMethods(std::int32_t, const std::int32_t*, std::int32_t) override {}
    void OnPasswordGuardFail(const char16_t*) override {}
    void OnSavedAccounts(std::int32_t, const AccountEntry*) override {}
    void OnNewPicVerify(const char16_t*) override {}

private:
    void Finish(std::int32_t input);

    Done m_done;
    IApplication* m_pHost = nullptr;
    ILogin* m_pLogin = nullptr;
};

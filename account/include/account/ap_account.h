// CAPAccount: the direct account (CID_AP_ACCOUNT), which signs the player in against the
// authentication servers with the authentication client (ap_client.h), without the
// single-sign-on platform. The login core drives it through IAccount (account_contract.h).
//
// Files, relative to the host executable's directory:
//   "Config\APServer.xml"         servers and ports, read through a configuration store of
//                                 its own (IConfigStore::GetAttribute); never written, its
//                                 permissions never touched;
//   "Config\APClient.dat"         the servers' RSA public key (PEM), enciphered with the
//                                 symmetric cipher 0x40 under the configuration key;
//   "loginconfig.cfg"             [APAccount] timeout (ms; 0 or below means 5000, more than
//                                 60000 is cut to 60000, with a log line) and APType, and
//                                 [APErrorTips[ErrorCode=<n>]] Notice, read through the
//                                 shared configuration store;
//   "Config\APServerdynamic.ini"  [APServer] successfulserverid, successfulport: the last
//                                 server that accepted a connection; both written in one
//                                 atomic replacement that keeps the rest of the file.
//
// Each VerifyAccount starts one worker thread that owns a job: copies of the hosts, ports,
// key text, account, password digest text, time-out and type, and its own result. The
// worker tries the servers and ports in turn, signs in, and posts 2024 (failure code,
// detail) or 2025 to the hidden window "CAPAccountStatic", whose procedure turns the
// job's outcome into a sink call on the UI thread. The window acts only on the outcome of
// the job it is waiting for, once that job has finished: a forged or repeated 2024 or 2025
// (the window is reachable by other processes of the user) is logged and ignored. A newer
// VerifyAccount supersedes the running one, whose outcome is dropped.
//
// Shutdown (run by Release) cancels the job, drops queued outcomes and destroys the window;
// cancelling shuts the worker's socket down, so its network wait ends at once, whatever the
// time-out, and it posts nothing. A superseded job is cancelled the same way. Releasing the
// component never waits for a worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "account/account_impl.h"
#include "framework/config_access.h"
#include "framework/config_store.h"
#include "framework/vabel_ptr.h"
#include "plat/message.h"

namespace account {

// Window messages of the worker's outcome.
inline constexpr std::uint32_t APM_VERIFY_FAIL = 2024;
inline constexpr std::uint32_t APM_VERIFY_OK = 2025;

// Failure codes of APM_VERIFY_FAIL.
inline constexpr std::int32_t kApFailNoServer = 1;
inline constexpr std::int32_t kApFailAccountText = 3;
inline constexpr std::int32_t kApFailInit = 4;
inline constexpr std::int32_t kApFailConnect = 5;
inline constexpr std::int32_t kApFailAuth = 6;
inline constexpr std::int32_t kApFailReceive = 7;
inline constexpr std::int32_t kApFailServer = 8;

inline constexpr int kApDefaultTimeoutMs = 5000;
inline constexpr int kApMaxTimeoutMs = 60000;
// "Config\APClient.dat" must be shorter than this.
inline constexpr int kApPublicKeyCapacity = 1040;

struct ApJob;

class CAPAccount final : public TAccountImpl<CID_AP_ACCOUNT> {
public:
    CAPAccount();
    ~CAPAccount() override;

    std::int32_t Initialize(std::int32_t autoLoginReady, std::int32_t reserved1,
                            std::int32_t reserved2) override;
    void SetEventSink(IAccountEventSink* sink) override;
    std::int32_t VerifyAccount(const char16_t* account, const std::uint8_t* passwordDigest,
                               std::int32_t rememberPassword,
                               std::int32_t useSavedPassword) override;
    void EnterVerify(const char16_t*, std::int32_t) override {}
    void RenewVerifyPic() override {}
    void SetProxyInfo(const LoginProxyInfo*) override {}
    void AnswerPasswordGuard(const char16_t*) override {}
    void CancelLoglin(const char16_t*) override {}
    void BeginAutoLogin(const AccountEntry*) override {}
    void ResetLogin() override {}
    std::int32_t GetPGMobileInfo(char16_t*, std::int32_t, char16_t*, std::int32_t, char16_t*,
                                 std::int32_t) override {
        return 1;
    }
    std::int32_t AnswerPasswordGuardItems(const char16_t*, std::int32_t) override { return 1; }
    std::int32_t AnswerPasswordGuardList(const char16_t*) override { return 1; }
    std::int32_t GetPGCoorContent(char16_t*, std::int32_t) override { return 1; }
    std::int32_t GetPGServerTime() override { return 0; }
    std::int32_t GetPasswordGuardItem(std::int32_t*, char16_t*, std::int32_t) override { return 1; }
    std::int32_t HasSavedPassword(const char16_t*) override { return 0; }
    std::int32_t DeleteSavedAccount(const char16_t*) override { return 0; }
    bool verify_by_web_pict(const std::string&, const std::string&) override { return false; }

    // Slot 27, run by Release.
    std::int32_t Uninitialize() override;

    // For tests: the hidden window (0 before Initialize and after Shutdown).
    plat::HWND Window() const { return m_hWnd; }

private:
    bool CreateAccountWindow();
    bool LoadServers();
    bool LoadPublicKey(char* buffer, int size);
    void OnMessage(std::uint32_t message, plat::WPARAM code, plat::LPARAM detail);
    void DropJob();

    static plat::LRESULT WindowProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wparam,
                                    plat::LPARAM lparam);

    CCommonConfigRef m_config;
    TVabelPtr<IConfigStore> m_spTinyXml;
    IAccountEventSink* m_pEventSink = nullptr;
    plat::HWND m_hWnd = 0;
    std::vector<std::u16string> m_hosts;
    std::vector<std::int32_t> m_ports;
    std::int32_t m_nType = 0;
    std::int32_t m_nTimeout = 0;
    char16_t m_szUin[520] = {};
    char m_szPassword[520] = {};  // the digest text: wiped once the worker has its copy
    char m_szPublicKey[kApPublicKeyCapacity] = {};
    std::shared_ptr<ApJob> m_job;  // the verification whose outcome the window awaits
};

// Workers still running in this process (test and unload seam).
int ApAccountWorkersRunning();
// Waits (real time, at most timeoutMs) until no worker runs; true when none does.
bool WaitForApAccountWorkers(int timeoutMs);

}  // namespace account

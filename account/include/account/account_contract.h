// The account contract: how the login window, the login core and the account components
// (single sign-on or direct) talk to each other.
//
//   login window --ILogin--> login core --IAccount--> account component
//   login window <--ILoginEventSink-- login core <--IAccountEventSink-- account component
//
// Every interface is called by position across modules, so the declaration order below is
// part of the binary contract and must never change. Declared without virtual destructors
// (a virtual destructor takes two slots); components end only through IComponent::Release.
// Everything is called on the launcher's UI thread; the account components deliver their
// sink calls there too.
//
// Texts are UTF-16 (char16_t) and terminated; a count is a buffer size in characters,
// terminator included. Records are byte-packed with fixed-width fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/application.h"
#include "app/login_records.h"
#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/sink.h"

// ---- records ------------------------------------------------------------------------------

inline constexpr int kAccountTextCount = 260;

#pragma pack(push, 1)

// An account as the login window, the login core and the automatic-login list pass it:
// the account text (the account number in decimal for a sign-in) and its display name.
struct AccountEntry {
    char16_t account[kAccountTextCount];
    char16_t displayName[kAccountTextCount];
};

// Proxy record handed to the account component before a sign-in.
inline constexpr std::uint8_t kLoginProxyNone = 0;
inline constexpr std::uint8_t kLoginProxySocks5 = 1;
inline constexpr std::uint8_t kLoginProxyHttp = 4;

struct LoginProxyInfo {
    std::uint8_t cProxy_Type;  // kLoginProxyNone, kLoginProxySocks5 or kLoginProxyHttp
    std::uint8_t reserved1;    // 0
    std::uint16_t wProxy_Port;
    char16_t strProxy_Addr[kAccountTextCount];
    char16_t strProxy_UserName[kAccountTextCount];
    char16_t strProxy_Password[kAccountTextCount];  // a secret: never logged
    char16_t strProxy_Domain[kAccountTextCount];
};

#pragma pack(pop)

static_assert(sizeof(AccountEntry) == 1040);
static_assert(offsetof(AccountEntry, displayName) == 520);

static_assert(sizeof(LoginProxyInfo) == 2084);
static_assert(offsetof(LoginProxyInfo, reserved1) == 1);
static_assert(offsetof(LoginProxyInfo, wProxy_Port) == 2);
static_assert(offsetof(LoginProxyInfo, strProxy_Addr) == 4);
static_assert(offsetof(LoginProxyInfo, strProxy_UserName) == 524);
static_assert(offsetof(LoginProxyInfo, strProxy_Password) == 1044);
static_assert(offsetof(LoginProxyInfo, strProxy_Domain) == 1564);

// Password-protection methods offered through OnPasswordGuardMethods.
inline constexpr std::int32_t kGuardMethodQuestion = 1;
inline constexpr std::int32_t kGuardMethodSms = 2;
inline constexpr std::int32_t kGuardMethodMatrixCard = 3;
inline constexpr std::int32_t kGuardMethodMobileToken = 4;
inline constexpr std::int32_t kGuardMethodProductToken = 6;

// ---- results of a sign-in ------------------------------------------------------------------

// The nine positions shared by IAccountEventSink (the account component tells the login
// core) and ILoginEventSink (the login core tells the login window). Records and texts are
// the caller's, valid during the call.
struct ISignInSink : ISink {
    // Slot 0 (ISink::GetVersion): 1.
    // Slot 1: signed in; the records are 444, 48 and 1032 bytes.
    virtual void OnLoginSuccess(LoginInfo* info, LoginExtraInfo* extra, LoginSigInfo* sig) = 0;
    // Slot 2: the sign-in failed; a text for the player (may be empty).
    virtual void OnLoginFail(const char16_t* text) = 0;
    // Slot 3: a verify-code picture file to show.
    virtual void OnVerifyPicture(const char16_t* picturePath) = 0;
    // Slot 4: the matrix-card picture (JPEG bytes) of method 3.
    virtual void OnMatrixPicture(const std::uint8_t* picture, std::int32_t size) = 0;
    // Slot 5: password protection is required; `count` methods (kGuardMethod...).
    virtual void OnPasswordGuardMethods(std::int32_t count, const std::int32_t* methods,
                                        std::int32_t defaultIndex) = 0;
    // Slot 6: a password-protection answer was refused.
    virtual void OnPasswordGuardFail(const char16_t* reason) = 0;
    // Slot 7: accounts offered for automatic login; `count` records, count may be 0.
    virtual void OnSavedAccounts(std::int32_t count, const AccountEntry* accounts) = 0;
    // Slot 8: a web picture verification page; its answer returns through
    // verify_by_web_pict.
    virtual void OnNewPicVerify(const char16_t* url) = 0;

protected:
    ~ISignInSink() = default;
};

// Implemented by the login core, handed to the account component.
struct IAccountEventSink : ISignInSink {
protected:
    ~IAccountEventSink() = default;
};

// Implemented by the login window, handed to the login core.
struct ILoginEventSink : ISignInSink {
protected:
    ~ILoginEventSink() = default;
};

inline constexpr int kSignInSinkSlotCount = 9;

// ---- IAccount -----------------------------------------------------------------------------

// The account component (0x2000017 single sign-on, 0x2000018 direct). Positions 8, 9, 10 and
// 27 are implemented by every account; the others may do nothing (the direct account).
//
// Slots 27 to 30 follow the interface from the account base (account/account_impl.h): 27
// Shutdown (the release hook, the component base's Uninitialize), 28 GetRegistryPath, 29
// SetMessageSink (IMessageSink*) -> void, 30 PostEmptyMessage (int32 id) -> int32. Only
// Release (slot 2) reaches Shutdown from outside.
struct IAccount : IComponent {
    // Slot 8: prepares the service; non-zero when ready. The login core passes its
    // InitLoginAPI parameter and two zeros.
    virtual std::int32_t Initialize(std::int32_t autoLoginReady, std::int32_t reserved1,
                                    std::int32_t reserved2) = 0;
    // Slot 9: the sink that receives every result (not owned).
    virtual void SetEventSink(IAccountEventSink* sink) = 0;
    // Slot 10: starts a sign-in; non-zero when started. `account` points at an AccountEntry;
    // the digest is the password's 16-byte MD5 (the command-line login passes 128 bytes of
    // which the first 16 count).
    virtual std::int32_t VerifyAccount(const char16_t* account, const std::uint8_t* passwordDigest,
                                       std::int32_t rememberPassword,
                                       std::int32_t useSavedPassword) = 0;
    // Slot 11: the answer to a verify-code picture (empty when nothing was typed).
    virtual void EnterVerify(const char16_t* code, std::int32_t flag) = 0;
    // Slot 12: asks for a new verify-code picture (OnVerifyPicture).
    virtual void RenewVerifyPic() = 0;
    // Slot 13: the proxy for the next VerifyAccount.
    virtual void SetProxyInfo(const LoginProxyInfo* proxy) = 0;
    // Slot 14: the answer of the matrix-card method.
    virtual void AnswerPasswordGuard(const char16_t* answer) = 0;
    // Slot 15: abandons the running sign-in of that account.
    virtual void CancelLoglin(const char16_t* account) = 0;
    // Slot 16: signs in with a remembered account.
    virtual void BeginAutoLogin(const AccountEntry* account) = 0;
    // Slot 17: forgets the prepared remembered-password state.
    virtual void ResetLogin() = 0;
    // Slot 18: the phone method's texts (mobile text, SMS content, SMS target); 1 when
    // filled.
    virtual std::int32_t GetPGMobileInfo(char16_t* text1, std::int32_t count1, char16_t* text2,
                                         std::int32_t count2, char16_t* text3,
                                         std::int32_t count3) = 0;
    // Slot 19: the answer of a token method (4 or 6).
    virtual std::int32_t AnswerPasswordGuardItems(const char16_t* answer, std::int32_t method) = 0;
    // Slot 20: the answer of the phone method.
    virtual std::int32_t AnswerPasswordGuardList(const char16_t* answer) = 0;
    // Slot 21: the matrix-card coordinates text.
    virtual std::int32_t GetPGCoorContent(char16_t* buffer, std::int32_t count) = 0;
    // Slot 22: the server time in seconds for the mobile-token method.
    virtual std::int32_t GetPGServerTime() = 0;
    // Slot 23: the account-product token method's data.
    virtual std::int32_t GetPasswordGuardItem(std::int32_t* needInput, char16_t* text,
                                              std::int32_t count) = 0;
    // Slot 24: non-zero when a password is remembered for that account.
    virtual std::int32_t HasSavedPassword(const char16_t* account) = 0;
    // Slot 25: removes the remembered password of that account; 1 when one was removed.
    virtual std::int32_t DeleteSavedAccount(const char16_t* account) = 0;
    // Slot 26: answers a web picture verification; true when passed on.
    virtual bool verify_by_web_pict(const std::string& ticket, const std::string& randstr) = 0;

protected:
    ~IAccount() = default;
};

inline constexpr int kAccountSlotShutdown = 27;
inline constexpr int kAccountSlotGetRegistryPath = 28;
inline constexpr int kAccountSlotSetMessageSink = 29;
inline constexpr int kAccountSlotPostEmptyMessage = 30;
inline constexpr int kAccountSlotCount = 31;

// ---- ILogin -------------------------------------------------------------------------------

// The login core, component 0x560, module type 4. Slots 8 to 15 are IModule's (the module
// type is kModuleTypeLogin); slot 16 is reserved. Slot 39 is the release hook
// (Uninitialize), 40 GetRegistryPath, 41 PostEmptyMessage.
struct ILogin : IModule {
    static constexpr ComponentId kComponentId = CID_LOGIN;

    // Slot 16: no behaviour.
    virtual void Reserved16() = 0;
    // Slot 17: the login window's sink (null allowed).
    virtual void SetEventSink(ILoginEventSink* sink) = 0;
    // Slot 18: creates and initialises the account component named by "AuthAccount" / "ID";
    // the component's Initialize result, or 0.
    virtual std::int32_t InitLoginAPI(std::int32_t parameter) = 0;
    // Slots 19 to 34: forwarded to the account component (IAccount slots 10 to 25).
    virtual std::int32_t VerifyAccount(const AccountEntry* account,
                                       const std::uint8_t* passwordDigest,
                                       std::int32_t rememberPassword,
                                       std::int32_t useSavedPassword) = 0;
    virtual void EnterVerify(const char16_t* code, std::int32_t flag) = 0;
    virtual void RenewVerifyPic() = 0;
    virtual void SetProxyInfo(const LoginProxyInfo* proxy) = 0;
    virtual void AnswerPasswordGuard(const char16_t* answer) = 0;
    virtual void CancelLoglin(const char16_t* account) = 0;
    virtual void BeginAutoLogin(const AccountEntry* account) = 0;
    virtual void ResetLogin() = 0;
    virtual std::int32_t GetPGMobileInfo(char16_t* text1, std::int32_t count1, char16_t* text2,
                                         std::int32_t count2, char16_t* text3,
                                         std::int32_t count3) = 0;
    virtual std::int32_t AnswerPasswordGuardItems(const char16_t* answer, std::int32_t method) = 0;
    virtual std::int32_t AnswerPasswordGuardList(const char16_t* answer) = 0;
    virtual std::int32_t GetPGCoorContent(char16_t* buffer, std::int32_t count) = 0;
    virtual std::int32_t GetPGServerTime() = 0;
    // Slot 32: 1 in every case.
    virtual std::int32_t GetPasswordGuardItem(std::int32_t* needInput, char16_t* text,
                                              std::int32_t count) = 0;
    virtual std::int32_t HasSavedPassword(const char16_t* account) = 0;
    virtual std::int32_t DeleteSavedAccount(const char16_t* account) = 0;
    // Slot 35: the mark tick = now; returns it.
    virtual std::uint32_t MarkTime() = 0;
    // Slot 36: reports the whole seconds since the mark (id 7), then clears the mark.
    virtual void ReportElapsed() = 0;
    // Slot 37: ReportValue(id, value, 4).
    virtual void Report(std::int32_t id, std::int32_t value) = 0;
    // Slot 38: forwarded to IAccount slot 26; false without an account component.
    virtual bool verify_by_web_pict(const std::string& ticket, const std::string& randstr) = 0;

protected:
    ~ILogin() = default;
};

inline constexpr int kLoginSlotUninitialize = 39;
inline constexpr int kLoginSlotGetRegistryPath = 40;

// Report channel and ids of the login core and window.
inline constexpr std::int32_t kLoginReportChannel = 4;
inline constexpr std::int32_t kLoginReportInit = 0;       // value 33 at Initialize
inline constexpr std::int32_t kLoginReportInitValue = 33;
inline constexpr std::int32_t kLoginReportDuration = 2;   // ms to success; the status text
inline constexpr std::int32_t kLoginReportOutcome = 3;    // 1 success, 2 failure
inline constexpr std::int32_t kLoginReportElapsed = 7;    // whole seconds since MarkTime

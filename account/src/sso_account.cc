/*
 * Signs an account in through a platform object loaded from a module, reached through COM-style
 * interfaces. The app is first registered for a handle and access key, and service-ticket requests
 * then go out for password, remembered-credential, automatic and cross-service sign-ins. Answers
 * arrive as WM_COPYDATA on a message window, load into records and go by event kind to the ticket,
 * verification-picture and password-guard handlers, which report to m_pEventSink. m_nRequestState
 * tracks the request in flight: 0 none, 1 main ticket asked, 3 cross ticket asked after the first
 * ticket; EndPendingRequest and FailSignIn reset it and wipe m_loginInfo. Remembered accounts live
 * in m_pAccountList and are written back to the platform's account store, and accounts in a
 * configured test range are signed locally through vsigapi.
 */
#include "account/sso_account.h"
#include "account/sso_guard.h"

#include <openssl/rand.h>

#include <cstring>

#include "vsigapi/vsigapi.h"
#include "framework/bounded_string.h"
#include "framework/file_helpers.h"
#include "framework/hex_text.h"
#include "framework/ini_reader.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/string_helpers.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/ids.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/runtime_dir.h"
#include "plat/wipe.h"

namespace account {

namespace {

// Posted by ReportLocalFailure to its own window. OnWindowMessage turns it into OnLoginFail, so
// local failures reach the sink from the message loop like any answer.
constexpr std::uint32_t kMessageLocalFailure = 0x8000 + 0x2017;  // WM_APP + ...
// Bounds the methods array of ReadPGItems. Items beyond it are still stored in m_guard but not
// listed.
constexpr int kMaxGuardMethods = 260;
// Caps the entries handed to OnSavedAccounts. Later accounts are dropped, though LoadPVAList still
// returns 1.
constexpr std::size_t kMaxSavedAccounts = 260;

using plat::ComPtr;

// Takes ownership of the BSTR and frees it. The copy runs to SysStringLen, so embedded nulls are
// kept; null gives empty text.
std::u16string TakeString(BSTR text) {
    std::u16string out = text != nullptr ? std::u16string(text, plat::SysStringLen(text)) : u"";
    plat::SysFreeString(text);
    return out;
}

// The string `name` of a record; false (out unchanged) when missing.
bool ReadString(ISSOData* data, const char16_t* name, std::u16string* out) {
    BSTR text = nullptr;
    if (data == nullptr || data->GetString(name, &text) != plat::S_OK) return false;
    *out = TakeString(text);
    return true;
}

// The bytes of a buffer; false without one.
bool ReadBytes(ISSOBuffer* buffer, std::string* out) {
    if (buffer == nullptr) return false;
    std::uint32_t size = 0;
    std::uint8_t* bytes = nullptr;
    // GetSize must return S_OK, while any non-negative result of GetNativeBuf is accepted. A
    // positive size with a null pointer is rejected; size 0 gives an empty string and true.
    if (buffer->GetSize(&size) != plat::S_OK || buffer->GetNativeBuf(&bytes) < 0) return false;
    if (size > 0 && bytes == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(bytes), size);
    return true;
}

// True only when GetBuffer returns S_OK and its bytes can be read. The ComPtr releases the buffer
// on return.
bool ReadBuffer(ISSOData* data, const char16_t* name, std::string* out) {
    ComPtr<ISSOBuffer> buffer;
    if (data == nullptr || data->GetBuffer(name, buffer.Put()) != plat::S_OK) return false;
    return ReadBytes(buffer.Get(), out);
}

// Platform calls take the account as text, so the number is rendered in decimal: 10001 becomes
// u"10001". to_string yields ASCII only, so widening each char is exact.
std::u16string Decimal(std::uint32_t n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// Invalid UTF-8 is substituted; a failed conversion gives empty text.
std::u16string Utf8ToWide(const std::string& bytes) {
    return plat::Utf8ToUtf16(bytes, plat::ConvertMode::kSubstitute).value_or(u"");
}

// Reads Cross/id from the common config on every call; 0 or a missing value gives
// kCrossServiceDefault.
std::uint32_t CrossServiceId() {
    const auto id = static_cast<std::uint32_t>(GetCommonConfigInt(u"Cross", u"id", 0));
    return id != 0 ? id : kCrossServiceDefault;
}

// Maps a guard item id to its m_guard slot, which is the id itself for 1, 2, 3, 4 and 6. Any other
// id gives 0, which ReadPGItems skips.
int GuardSlot(std::uint8_t id) { return id == 1 || id == 2 || id == 3 || id == 4 || id == 6 ? id : 0; }

}  // namespace

// ---- loader -------------------------------------------------------------------------------

plat::HRESULT LoadSSOPlatform(const char16_t* path, ISSOPlatform** out) {
    // *out is nulled first, so every failure leaves it null. A module already loaded is reused
    // before LoadLibrary is tried.
    if (out == nullptr) return plat::E_POINTER;
    *out = nullptr;
    if (path == nullptr) return plat::E_INVALIDARG;
    plat::HMODULE module = plat::GetModuleHandle(path);
    // The module stays loaded for the process's life: objects of it may outlive any owner.
    if (module == nullptr) module = plat::LoadLibrary(path);
    if (module == nullptr) return plat::HRESULT_MOD_NOT_FOUND;
    ComPtr<plat::IClassFactory> factory;
    plat::HRESULT hr = plat::LoadClassObject(module, kClsidSSOPlatform, plat::IID_IClassFactory,
                                             reinterpret_cast<void**>(factory.Put()));
    // A failing HRESULT is passed back unchanged. A success with no factory or no object becomes
    // E_POINTER.
    if (plat::FAILED(hr)) return hr;
    if (!factory) return plat::E_POINTER;
    void* object = nullptr;
    hr = factory->CreateInstance(nullptr, kIidSSOPlatform, &object);
    if (plat::FAILED(hr) || object == nullptr) return plat::FAILED(hr) ? hr : plat::E_POINTER;
    *out = static_cast<ISSOPlatform*>(object);
    return plat::S_OK;
}

// ---- object -------------------------------------------------------------------------------

CSSOAount::CSSOAount() {
    // The service id comes from config at construction and is read again before each request. The
    // test key starts as the default and is wiped in the destructor.
    m_dwServiceID = ReadServiceId();
    m_bCrossWanted = 1;  // the cross id falls back to 2102017, so a cross ticket is always wanted
    std::memcpy(m_testKey, kSSODefaultTestKey, 16);
}

// Wipes the secret material only; logging out is done by Uninitialize.
CSSOAount::~CSSOAount() {
    plat::Wipe(m_testKey, sizeof m_testKey);
    plat::Wipe(m_strAccessKey);
}

// Reads Service/id from the common config into 64 chars; a failed read forces empty text before
// HexStringToInt.
std::uint32_t CSSOAount::ReadServiceId() {
    char16_t text[64] = {};
    if (!GetCommonConfigString(u"Service", u"id", text, 64, u"")) text[0] = 0;
    return static_cast<std::uint32_t>(HexStringToInt(text));
}

// The last two arguments are ignored. Returns 0 without loading accounts when InitLoginAPI fails,
// and a later call resumes where that failed.
std::int32_t CSSOAount::Initialize(std::int32_t autoLoginReady, std::int32_t, std::int32_t) {
    m_bAutoLoginReady = autoLoginReady;
    if (!InitLoginAPI()) return 0;
    ReloadAccounts();
    return 1;
}

std::int32_t CSSOAount::InitLoginAPI() {
    LogInfo(u"[SSOAount][CSSOAount::InitLoginAPI]_InitLoginAPI");
    // Each step that failed before is tried again; only a complete binding counts.
    if (m_bound) return 1;
    // The platform object is loaded only once, from SSOPlatform.dll resolved by
    // ScalePath2AbsolutePath.
    if (!m_pSSOPlatform) {
        char16_t path[260] = {};
        ScalePath2AbsolutePath(u"SSOPlatform.dll", path, 260);
        const plat::HRESULT hr = LoadSSOPlatform(path, m_pSSOPlatform.Put());
        if (plat::FAILED(hr)) {
            LogError(u"[SSOAount][CSSOAount::InitLoginAPI]_Create SSOAount API Failed! (0x%08X)",
                     static_cast<std::uint32_t>(hr));
            return 0;
        }
    }
    if (!m_platformReady) {
        // Initialize(0, 0) is repeated on each call until it has succeeded once.
        if (m_pSSOPlatform->Initialize(0, 0) != plat::S_OK) {
            LogError(u"[SSOAount][CSSOAount::InitLoginAPI]the platform did not initialise");
            return 0;
        }
        m_platformReady = true;
    }
    // The window is made once. m_hWnd is reset to 0 on failure, so the next call tries again.
    if (m_hWnd == 0) {
        if (!m_spMessageWindow.Get() || m_spMessageWindow->Create(&m_hWnd, this) == 0) {
            LogError(u"[SSOAount][CSSOAount::InitLoginAPI]no message window");
            m_hWnd = 0;
            return 0;
        }
        // Lets message 3004 through the window-message filter where the system has one.
        plat::HMODULE user32 = plat::LoadLibrary(u"user32.dll");
        plat::FARPROC filter = user32 != nullptr ? plat::GetProcAddress(user32, "ChangeWindowMessageFilter") : nullptr;
        if (filter != nullptr) {
            reinterpret_cast<std::int32_t (*)(std::uint32_t, std::uint32_t)>(filter)(kSSOMessageAccountsChanged, 1);
        } else {
            LogInfo(u"AllowMeesageForVista:create windowmessage filter failed");
        }
        // Balances the LoadLibrary above.
        if (user32 != nullptr) plat::FreeLibrary(user32);
    }
    // RegisterApp runs on every call until it succeeds; after that, m_bound makes later calls
    // return at once.
    if (!RegisterApp()) return 0;
    m_bound = true;
    return 1;
}

// Registers with the process id, the window and, when it could be made, a record of version bytes.
// Success needs both the handle and a non-empty key; the old key is wiped before it is replaced.
// On failure the previous handle and key stay. GetSTResult also calls this after UnRegisterApp.
std::int32_t CSSOAount::RegisterApp() {
    if (!m_pSSOPlatform) return 0;
    ComPtr<ISSOData> version;
    if (m_pSSOPlatform->CreateData(version.Put()) == plat::S_OK && version) {
        version->PutByte(u"cAppIMHeaderMainVer", 33);
        version->PutByte(u"cAppIMHeaderSubVer", 1);
        version->PutByte(u"cAppNonIMHeaderMainVer", 0x50);
        version->PutByte(u"cAppNonIMHeaderSubVer", 6);
    }
    ComPtr<ISSOData> result;
    // The call's own return value is not checked; only the result record decides.
    m_pSSOPlatform->RegisterApp(plat::GetCurrentProcessId(), u"Link_Test_Program", m_hWnd, 256,
                                version.Get(), result.Put());
    if (result) {
        std::uint32_t handle = 0;
        std::u16string key;
        // A registration without both values is no registration.
        if (result->GetDword(u"dwSSO_Init_hAppHandle", &handle) == plat::S_OK &&
            ReadString(result.Get(), u"strSSO_Init_strAccessKey", &key) && !key.empty()) {
            m_hAppHandle = handle;
            plat::Wipe(m_strAccessKey);
            m_strAccessKey = std::move(key);
            LogInfo(u"[CSSOAount][CSSOAount::RegisterApp]_Init Succeed...");
            return 1;
        }
    }
    LogError(u"[CSSOAount][CSSOAount::RegisterApp]_Init Failed...");
    return 0;
}

// Fetches m_pApp again for the current handle and key. When an earlier answer left an account
// number, that account is logged out before a new sign-in or reload goes on.
void CSSOAount::RefreshApp() {
    if (!m_pSSOPlatform) return;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), m_pApp.Put());
    if (m_pApp && m_dwAccountUin != 0) {
        m_pApp->LogoutAccount(m_hAppHandle, m_strAccessKey.c_str(), Decimal(m_dwAccountUin).c_str());
    }
}

// Copies the record. The set flag makes the next request carry it; VerifyAccount clears the flag
// and wipes the copy after its attempt.
void CSSOAount::SetProxyInfo(const LoginProxyInfo* proxy) {
    if (proxy == nullptr) return;
    m_proxy = *proxy;
    m_bProxySet = 1;
}

// Chooses the credential. With useSavedPassword and a digest, the remembered type and buffer are
// used, falling back to the 16-byte digest as type 2 when that type is 2 and nothing is
// remembered. Without useSavedPassword, a numeric account in the test range signs in locally and
// any other sends the digest as type 2. A null digest sends type 2 with no credential. Returns the
// result of RequestServiceTicket or TestLogin.
std::int32_t CSSOAount::VerifyAccount(const char16_t* account, const std::uint8_t* digest,
                                      std::int32_t rememberPassword,
                                      std::int32_t useSavedPassword) {
    RefreshApp();
    std::uint8_t credentialType = 2;
    ComPtr<ISSOBuffer> credential;
    std::uint32_t uin = 0;
    // The parsed number is used only for the test-range check.
    const bool isNumber = account != nullptr && SSOParseAccountNumber(account, &uin);
    m_bRememberPassword = rememberPassword;
    std::int32_t result = 0;
    bool tested = false;
    if (useSavedPassword != 0 && digest != nullptr && m_pSSOPlatform) {
        m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), m_pApp.Put());
        credentialType = m_credentialType;
        if (m_pApp) {
            if (m_credentialType == 2 && !m_pCredential) {
                if (m_pSSOPlatform->CreateBuffer(credential.Put()) == plat::S_OK) {
                    // Exactly 16 bytes are read from digest, so the caller must pass at least that
                    // many.
                    credential->SetData(digest, 16);
                }
            } else {
                // The remembered credential goes as itself, a remembered digest included.
                credential = m_pCredential;
            }
        }
    } else if (useSavedPassword == 0 && digest != nullptr) {
        if (isNumber && InTestRange(uin)) {
            result = TestLogin(uin);
            tested = true;
        } else if (m_pSSOPlatform) {
            m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), m_pApp.Put());
            if (m_pApp) {
                credentialType = 2;
                if (m_pSSOPlatform->CreateBuffer(credential.Put()) == plat::S_OK) {
                    credential->SetData(digest, 16);
                }
            }
        }
    }
    // The local test path never reaches the platform.
    if (!tested) result = RequestServiceTicket(credentialType, credential.Get(), account, rememberPassword);
    // The proxy applies to one attempt, and its copy is wiped because it holds a password.
    m_bProxySet = 0;
    plat::Wipe(&m_proxy, sizeof m_proxy);
    return result;
}

// Builds an optional request record with the proxy, a specify record (test server and/or remember
// flag), the share-ticket flag when a cross ticket is wanted, and dwMiscFlag 2. Any request still
// out is ended first, so its late answer is not taken as this one's. On failure it reports through
// ReportLocalFailure and returns 0; on success it sets state 1 and keeps the account for a later
// cancel.
std::int32_t CSSOAount::RequestServiceTicket(std::uint8_t credentialType, ISSOBuffer* credential,
                                             const char16_t* account, std::int32_t remember) {
    ComPtr<ISSOData> request;
    if (m_pSSOPlatform) m_pSSOPlatform->CreateData(request.Put());
    if (request) {
        if (m_bProxySet) PutProxyData(request.Get());
        // One request: the test server and the remember flag share its specify record.
        ComPtr<ISSOData> specify;
        // m_pSSOPlatform is non-null here, since request exists only when CreateData succeeded on
        // it.
        m_pSSOPlatform->CreateData(specify.Put());
        if (specify) {
            bool any = SetSpecifyServer(specify.Get());
            if (remember != 0) {
                specify->PutBool(u"bRememberPwdLogin", 1);
                any = true;
            }
            // The specify record is attached only when something was put into it.
            if (any) request->PutData(u"dataSpecifyLoginData", specify.Get());
        }
        if (m_bCrossWanted) request->PutBool(u"bShareTicket", 1);
        LogInfo(u"[CLogin::RequestServiceTicket]Set new pic support");
        request->PutDword(u"dwMiscFlag", 2);
    }
    // Passes a copy because EndPendingRequest clears m_pendingAccount, which the argument would
    // otherwise point into.
    if (m_nRequestState != 0) EndPendingRequest(std::u16string(m_pendingAccount).c_str());
    m_dwServiceID = ReadServiceId();
    // m_pApp comes from the caller's GetApp or RefreshApp; without it nothing is sent.
    if (!m_pApp) {
        LogError(u"[SSOAount][CSSOAount::VerifyAccount]_VerifyAccount no application object; nothing sent");
        ReportLocalFailure();
        return 0;
    }
    if (m_pApp->RequestServiceTicket(m_hAppHandle, m_strAccessKey.c_str(), m_dwServiceID, account,
                                     credentialType, credential, request.Get()) != plat::S_OK) {
        LogError(u"[SSOAount][CSSOAount::VerifyAccount]_VerifyAccount RequestServiceTicket fails!");
        ReportLocalFailure();
        return 0;
    }
    m_nRequestState = 1;
    // A null account is kept as empty text.
    m_pendingAccount = account != nullptr ? account : u"";
    return 1;
}

// Returns false when either record is missing. Text fields are copied up to their terminator from
// a local copy, which is terminated by force and wiped afterwards.
bool CSSOAount::PutProxyData(ISSOData* request) {
    ComPtr<ISSOData> proxy;
    if (m_pSSOPlatform) m_pSSOPlatform->CreateData(proxy.Put());
    if (!proxy || request == nullptr) {
        LogError(u"[SSOAount][CSSOAount::VerifyAccount]_VerifyAccount Err pRequestInfo is null");
        return false;
    }
    // Texts of the record are terminated within their arrays.
    auto text = [](const char16_t* field) {
        // A field of 5 chars gives those 5. A field with no terminator inside the array gives
        // empty text, though the forced terminators below keep every length under
        // kAccountTextCount.
        return std::u16string(field, std::char_traits<char16_t>::length(field) < kAccountTextCount
                                         ? std::char_traits<char16_t>::length(field)
                                         : 0);
    };
    LoginProxyInfo p = m_proxy;
    p.strProxy_Addr[kAccountTextCount - 1] = 0;
    p.strProxy_UserName[kAccountTextCount - 1] = 0;
    p.strProxy_Password[kAccountTextCount - 1] = 0;
    p.strProxy_Domain[kAccountTextCount - 1] = 0;
    proxy->PutByte(u"cProxy_Type", p.cProxy_Type);
    proxy->PutString(u"strProxy_Addr", text(p.strProxy_Addr).c_str());
    proxy->PutWord(u"wProxy_Port", p.wProxy_Port);
    proxy->PutString(u"strProxy_UserName", text(p.strProxy_UserName).c_str());
    proxy->PutString(u"strProxy_Password", p.strProxy_Password);
    proxy->PutString(u"strProxy_Domain", text(p.strProxy_Domain).c_str());
    plat::Wipe(&p, sizeof p);
    request->PutData(u"dataProxyData", proxy.Get());
    return true;
}

// Reads the TestServer section of config\Service.ini next to the module and returns true only when
// specify was filled. The port is checked before the ip, so a bad port is rejected even without an
// ip. The type is cast to a byte, so 256 becomes 0.
bool CSSOAount::SetSpecifyServer(ISSOData* specify) {
    char16_t file[260] = {};
    JoinModuleDir(u"config\\Service.ini", file, 260);
    char16_t ip[129] = {};
    GetIniString(file, u"TestServer", u"ip", ip, 129);
    int port = 0, type = 0;
    GetIniInt(file, u"TestServer", u"port", &port);
    GetIniInt(file, u"TestServer", u"type", &type);
    if (port < 0 || port > 65535) {
        // A port that does not fit would name another server.
        LogError(u"[SSOAount][CSSOAount::SetSpecifyServer]the test server's port %d is no port; not used",
                 port);
        return false;
    }
    if (specify == nullptr || IsBlankText(ip)) {
        LogInfo(u"[SSOAount][CSSOAount::SetSpecifyServer]_SetSpecifyServer:not Set Test server IPisnull=%d",
                IsBlankText(ip) ? 1 : 0);
        return false;
    }
    specify->PutByte(u"cSpecifyLoginType", 3);
    specify->PutString(u"dwSpecifySvrIP", ip);
    specify->PutWord(u"wSpecifySvrPort", static_cast<std::uint16_t>(port));
    specify->PutByte(u"cSpecifySvrType", static_cast<std::uint8_t>(type));
    LogInfo(u"[SSOAount][CSSOAount::SetSpecifyServer]_SetSpecifyServer:Set Test server ip=%s port=%d type=%d",
            ip, port, type);
    return true;
}

void CSSOAount::ReportLocalFailure() {
    // Reported through the loop, as any answer, not inside the caller's call; without a
    // window to carry it, at once: a sign-in nobody hears of waits out the login window.
    if (m_hWnd != 0 && plat::PostMessage(m_hWnd, kMessageLocalFailure, 0, 0)) return;
    if (m_pEventSink != nullptr) m_pEventSink->OnLoginFail(kSSOSignInFailedText);
}

void CSSOAount::BeginAutoLogin(const AccountEntry* entry) {
    // Every way this sign-in ends before a request is out reaches the window as a failure.
    if (!m_pSSOPlatform || entry == nullptr) {
        LogError(u"[CSSOAount::BeginAutoLogin] no platform or no account; nothing sent");
        ReportLocalFailure();
        return;
    }
    RefreshApp();
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    // Ends any request still out before a new one goes out, so its late answer is not taken for
    // this one.
    if (m_nRequestState != 0) EndPendingRequest(std::u16string(m_pendingAccount).c_str());
    if (!app) {
        LogError(u"[CSSOAount::BeginAutoLogin] no application object; nothing sent");
        ReportLocalFailure();
        return;
    }
    AccountEntry copy = *entry;
    // Works on a copy so the account text is terminated within its array without touching the
    // caller's entry.
    copy.account[kAccountTextCount - 1] = 0;
    if (app->RequestServiceTicket(m_hAppHandle, m_strAccessKey.c_str(), m_dwServiceID, copy.account,
                                  0, nullptr, nullptr) != plat::S_OK) {
        LogError(u"[CSSOAount::BeginAutoLogin] pApp->RequestServiceTicket is false");
        ReportLocalFailure();
    } else {
        m_nRequestState = 1;
        m_pendingAccount = copy.account;
    }
}

// With a null account only the local state is reset; nothing is cancelled on the platform.
void CSSOAount::CancelLoglin(const char16_t* account) {
    LogInfo(u"[SSOAount][CSSOAount::CancelLoglin]_CancelLoglin cancel login uin=%s",
            account != nullptr ? account : u"(null)");
    EndPendingRequest(account);
}

void CSSOAount::EndPendingRequest(const char16_t* account) {
    // The request ends here, with the cross request that may follow it: no answer of theirs
    // arrives later, where it could pass for the answer of another request.
    const std::int32_t state = m_nRequestState;
    m_nRequestState = 0;
    m_pendingAccount.clear();
    // What the ended request's first ticket left belongs to no later sign-in.
    plat::Wipe(&m_loginInfo, sizeof m_loginInfo);
    // Local state is reset even when nothing can be cancelled remotely.
    if (!m_pSSOPlatform || account == nullptr) return;
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    m_dwServiceID = ReadServiceId();
    if (!app) return;
    app->CancelLogin(m_hAppHandle, m_strAccessKey.c_str(), m_dwServiceID, account);
    // State 3 means a cross request is out. It is cancelled under the cross id with the account
    // number as text, the way GetCrossST sent it.
    if (state == 3) {
        app->CancelLogin(m_hAppHandle, m_strAccessKey.c_str(), CrossServiceId(), Decimal(m_dwAccountUin).c_str());
    }
}

// Sends a typed verification code for the account number of the last answer; the platform's reply
// comes back as a later event. Nothing happens without an app.
void CSSOAount::EnterVerify(const char16_t* code, std::int32_t flag) {
    if (code == nullptr || !m_pSSOPlatform) return;
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (app && app->EnterVerifyCode(m_hAppHandle, m_strAccessKey.c_str(), m_dwAccountUin, code, flag,
                                    nullptr) != plat::S_OK) {
        LogError(u"[SSOAount][CSSOAount::EnterVerify]_EnterVerify Err EnterVerifyCode fail");
    }
}

// Asks for a fresh verification picture, which comes back as a picture event.
void CSSOAount::RenewVerifyPic() {
    if (!m_pSSOPlatform) return;
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (app && app->RenewVerifyPic(m_hAppHandle, m_strAccessKey.c_str(), m_dwAccountUin, 0) != plat::S_OK) {
        LogError(u"[SSOAount][CSSOAount::RenewVerifyPic]_RenewVerifyPic Err");
    }
}

// Clears the guard contents and matrix signature, logs out a known account and deletes the last
// picture file. m_bound, the handle and the key are left as they are.
std::int32_t CSSOAount::Uninitialize() {
    m_coorSig.clear();
    for (GuardContent& g : m_guard) {
        plat::Wipe(g.bytes);
        g.held = false;
    }
    if (m_pApp && m_dwAccountUin != 0) {
        m_pApp->LogoutAccount(m_hAppHandle, m_strAccessKey.c_str(), Decimal(m_dwAccountUin).c_str());
    }
    if (!m_lastPicture.empty()) plat::DeleteFile(m_lastPicture.c_str());
    m_lastPicture.clear();
    // Answers still queued for the window find no one.
    if (m_spMessageWindow.Get() != nullptr && m_hWnd != 0) m_spMessageWindow->Create(nullptr, nullptr);
    // The pending request is forgotten locally only; no CancelLogin is sent.
    m_nRequestState = 0;
    return 1;
}

// ---- events -------------------------------------------------------------------------------

std::int32_t CSSOAount::OnWindowMessage(plat::HWND window, std::uint32_t message, plat::WPARAM wparam,
                                        plat::LPARAM lparam, std::int32_t) {
    (void)wparam;
    // Messages for any other window are ignored. The result is always 1.
    if (window != m_hWnd || m_hWnd == 0) return 1;
    if (message == plat::WM_COPYDATA) {
        // By the Windows rules for WM_COPYDATA, the payload is valid only during this call, so
        // OnCopyDataEvent copies it into a platform buffer.
        OnCopyDataEvent(reinterpret_cast<const plat::COPYDATASTRUCT*>(lparam));
    } else if (message == kSSOMessageAccountsChanged) {
        // A change to the saved accounts reloads the list only once auto-login is ready.
        if (m_bAutoLoginReady != 0) LoadPVAList();
    } else if (message == kMessageLocalFailure) {
        if (m_pEventSink != nullptr) m_pEventSink->OnLoginFail(kSSOSignInFailedText);
    }
    return 1;
}

// Kinds outside the ticket-to-matrix range are dropped. The payload is copied into a platform
// buffer and loaded as a record; a load failure is logged and the event dropped.
void CSSOAount::OnCopyDataEvent(const plat::COPYDATASTRUCT* data) {
    if (data == nullptr || !m_pSSOPlatform) return;
    // The range check assumes the kinds run contiguously; an in-range value without a case reaches
    // default and is logged.
    if (data->dwData < kSSOEventTicket || data->dwData > kSSOEventMatrixPic) return;
    const auto kind = static_cast<std::uint32_t>(data->dwData);
    ComPtr<ISSOData> record;
    ComPtr<ISSOBuffer> buffer;
    m_pSSOPlatform->CreateData(record.Put());
    m_pSSOPlatform->CreateBuffer(buffer.Put());
    if (!record || !buffer) return;
    if ((data->cbData > 0 && data->lpData == nullptr) ||
        buffer->Append(static_cast<const std::uint8_t*>(data->lpData), data->cbData, 0) != plat::S_OK ||
        record->LoadFromBuffer(buffer.Get()) != plat::S_OK) {
        LogError(u"[SSOAount][CSSOAount::OnCopyDataEvent] event %d of %d bytes does not load; ignored",
                 static_cast<std::int32_t>(kind), static_cast<std::int32_t>(data->cbData));
        return;
    }
    std::u16string text;
    ReadString(record.Get(), u"strSSO_In_Params_strInAccountValue", &text);
    // Every loaded event overwrites m_dwAccountUin. Verify codes, guard answers, cross tickets and
    // logout use it later.
    record->GetDword(u"dwSSO_Account_dwAccountUin", &m_dwAccountUin);
    std::uint32_t service = 0;
    record->GetDword(u"dwSSO_In_Params_dwInServiceID", &service);
    record->GetBool(u"bSSO_PasswordGuard_bFailedNeedRetry", &m_bGuardRetry);
    switch (kind) {
    case kSSOEventTicket: GetSTResult(record.Get(), service); break;
    case kSSOEventVerifyPic:
    case kSSOEventVerifyPic2:
        // TryNewPic returns 0 when there is no page address, and the picture bytes are used
        // instead.
        if (TryNewPic(record.Get()) == 0) GetVirifyPic(record.Get());
        break;
    case kSSOEventGuardItems: ReadPGItems(record.Get()); break;
    case kSSOEventMatrixPic: GetMatrixPic(record.Get()); break;
    default:
        LogError(u"[SSOAount][CSSOAount::OnCopyDataEvent] pData->dwData = %d", static_cast<std::int32_t>(kind));
        break;
    }
}

// The reason is narrow text, hence %S. Ends the request, wipes the ticket data and reports the
// fixed failure text.
void CSSOAount::FailSignIn(const char* why) {
    LogError(u"[SSOAount][CSSOAount::GetSTResult]sign-in failed: %S", why);
    m_nRequestState = 0;
    plat::Wipe(&m_loginInfo, sizeof m_loginInfo);
    if (m_pEventSink != nullptr) m_pEventSink->OnLoginFail(kSSOSignInFailedText);
}

// Accepts an answer only while a request is out and only for the main or cross service id. A
// success in state 1 parses the ticket, keeps the result and saves the account, then may send a
// cross request, move to state 3 and hold back the report. Trace: state 1 succeeds and the cross
// request goes out, giving state 3 and return 0. The cross answer, whether it succeeded or not,
// then reports success with the first ticket's m_loginInfo and returns 1.
std::int32_t CSSOAount::GetSTResult(ISSOData* result, std::uint32_t service) {
    if (m_nRequestState == 0) {
        LogError(u"[SSOAount][CSSOAount::GetSTResult]a ticket result without a request; ignored");
        return 0;
    }
    const std::uint32_t crossId = CrossServiceId();
    if (service != m_dwServiceID && service != crossId) {
        LogError(u"[SSOAount][CSSOAount::GetSTResult]a ticket result of service %u; ignored", service);
        return 0;
    }
    std::u16string text;
    ReadString(result, u"strSSO_In_Params_strInAccountValue", &text);
    std::int32_t succeeded = 0;
    result->GetBool(u"bSSO_Result_bSucceed", &succeeded);
    // Stays 1 unless a cross request was sent; 0 defers the success report to the cross answer.
    std::int32_t report = 1;
    if (succeeded) {
        LogInfo(u"[SSOAount][CSSOAount::GetSTResult]帐号%s成功获取登录票据", text.c_str());
        ComPtr<ISSOData> info;
        result->GetData(u"SSO_Account_ServiceInfo", info.Put());
        if (m_nRequestState == 1) {
            // The account is remembered only for a ticket that signs in.
            if (!info || !ParseServiceTicket(info.Get())) {
                FailSignIn("the ticket result has no usable ticket or key");
                return 0;
            }
            ParseWebSignature(info.Get());
            // Set before SaveAccount, which reads the account from it.
            m_pLastResult = ComPtr<ISSOData>::Share(result);
            SaveAccount();
        }
        if (m_pEventSink != nullptr) {
            if (info) {
                if (!m_bCrossWanted) {
                    LogInfo(u"[SSOAount::GetSTResult]not need get CrossST !");
                } else if (report == 1 && m_nRequestState != 3) {
                    // Passes the remembered credential type; with type 4, GetCrossST sends the
                    // first ticket as the credential.
                    if (GetCrossST(m_credentialType, crossId)) {
                        LogInfo(u"[SSOAount::GetSTResult]Get CrossST Success!");
                        m_nRequestState = 3;
                        report = 0;
                    } else {
                        LogError(u"[SSOAount::GetSTResult]Get CrossST fail!");
                    }
                }
            }
        }
    }
    if (report != 1) return 0;
    // A state 3 answer takes this path whatever bSucceed says, as does any success.
    if (succeeded || m_nRequestState != 1) {
        LogInfo(u"[CSSOAount::GetSTResult] 获取游戏签名成功 !");
        m_pLastResult = ComPtr<ISSOData>::Share(result);
        m_nRequestState = 0;
        if (m_pEventSink != nullptr) {
            LoginExtraInfo extra{};
            // The extra and signature records go out empty.
            LoginSigInfo sig{};
            m_pEventSink->OnLoginSuccess(&m_loginInfo, &extra, &sig);
        }
        // Wiped once the sink returns, so the sink must copy what it needs.
        plat::Wipe(&m_loginInfo, sizeof m_loginInfo);
        return 1;
    }
    std::u16string reason;
    const bool hasReason = ReadString(result, u"strSSO_Result_Failed_strReason", &reason);
    std::int32_t errorType = 0;
    result->GetInt(u"nSSO_Result_nErrorType", &errorType);
    ComPtr<ISSOData> prompt;
    result->GetData(u"ServerExtendPromptData", prompt.Put());
    bool registered = false;
    // The failure path unregisters the app and registers it again, which replaces the handle and
    // key. If registering again fails, the old values stay.
    if (m_pSSOPlatform->UnRegisterApp(m_hAppHandle, m_strAccessKey.c_str()) != plat::S_OK) {
        LogError(u"[SSOAount][CSSOAount::GetSTResult]UnRegister App Fail!");
    } else {
        registered = RegisterApp() != 0;
    }
    if (!registered) LogError(u"[SSOAount][CSSOAount::GetSTResult]RegisterApp fail after Unregister!");
    if (m_pEventSink != nullptr) {
        // The chosen text is only logged. The sink gets the raw reason, or null when the reason is
        // missing or empty.
        const std::u16string shown = errorType == 1 ? std::u16string(u"网络连接失败，请检查网络") : reason;
        LogError(u"[SSOAount][CSSOAount::GetSTResult]获取登录票据失败,account=%s, dwServiceID=%d, strReason = \n%s errtype=%d\n",
                 text.c_str(), static_cast<std::int32_t>(service), shown.c_str(), errorType);
        m_pEventSink->OnLoginFail(hasReason && !reason.empty() ? reason.c_str() : nullptr);
    }
    return 0;
}

bool CSSOAount::ParseServiceTicket(ISSOData* service) {
    // A first ticket starts the record afresh: nothing of an earlier answer stays in it.
    plat::Wipe(&m_loginInfo, sizeof m_loginInfo);
    std::string ticket, key, other;
    // A success must carry a ticket of at most 128 bytes and a key of at most 16.
    if (!ReadBuffer(service, u"bufServiceTicket", &ticket) || ticket.empty() || ticket.size() > 128) {
        return false;
    }
    if (!ReadBuffer(service, u"buf16bytesGTKey_ST", &key) || key.size() > 16) return false;
    // The ticket size is at most 128, so it fits the byte. A key shorter than 16 leaves the rest
    // zero from the wipe: a 10-byte key leaves bytes 10 to 15 at 0.
    m_loginInfo.stLength = static_cast<std::uint8_t>(ticket.size());
    std::memcpy(m_loginInfo.st, ticket.data(), ticket.size());
    std::memcpy(m_loginInfo.stKey, key.data(), key.size());
    // The flag comes from the lowest bit of the last byte of bufSTOther; with that buffer absent
    // or empty it stays 0.
    if (ReadBuffer(service, u"bufSTOther", &other) && !other.empty()) {
        m_loginInfo.flag = (static_cast<std::uint8_t>(other.back()) & 1) != 0 ? 1 : 0;
    }
    m_loginInfo.uin = m_dwAccountUin;
    plat::Wipe(ticket);
    plat::Wipe(key);
    return true;
}

// Works only when bAllowMxlogin is non-zero. It returns 1 once the bytes are read, even when they
// were empty or longer than 128 and so not stored.
std::int32_t CSSOAount::ParseWebSignature(ISSOData* service) {
    std::uint8_t allowed = 0;
    service->GetByte(u"bAllowMxlogin", &allowed);
    if (allowed == 0) return 0;
    ComPtr<ISSOBuffer> buffer;
    if (service->GetBuffer(u"bufServiceTicketHttp", buffer.Put()) != plat::S_OK || !buffer) return 0;
    std::string bytes;
    if (!ReadBytes(buffer.Get(), &bytes)) return 0;
    LogInfo(u"[CSSOAount::ParseWebSignature] SUCCEEDED(pBufSTWeb->GetNativeBuf)");
    if (!bytes.empty() && bytes.size() <= 128) {
        m_loginInfo.webSigLength = static_cast<std::uint8_t>(bytes.size());
        std::memcpy(m_loginInfo.webSig, bytes.data(), bytes.size());
    }
    plat::Wipe(bytes);
    return 1;
}

// Requests a ticket for crossId with the account number as text. Type 4 sends the first ticket
// from m_loginInfo as credential, so it must follow ParseServiceTicket; other types send none. The
// proxy is added while its flag is still set.
std::int32_t CSSOAount::GetCrossST(std::uint8_t credentialType, std::uint32_t crossId) {
    if (!m_pSSOPlatform) return 0;
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (!app) return 0;
    ComPtr<ISSOBuffer> buffer;
    m_pSSOPlatform->CreateBuffer(buffer.Put());
    if (credentialType == 4 && buffer) buffer->SetData(m_loginInfo.st, m_loginInfo.stLength);
    ComPtr<ISSOData> request;
    m_pSSOPlatform->CreateData(request.Put());
    if (m_bProxySet) {
        if (!request) {
            LogInfo(u"[SSOAount]_VerifyAccount Err pRequestInfo is null");
        } else {
            PutProxyData(request.Get());
        }
    }
    if (app->RequestServiceTicket(m_hAppHandle, m_strAccessKey.c_str(), crossId,
                                  Decimal(m_dwAccountUin).c_str(), credentialType,
                                  credentialType == 4 ? buffer.Get() : nullptr, request.Get()) != plat::S_OK) {
        LogError(u"[SSOAount]Get ST fail!");
        return 0;
    }
    LogInfo(u"[SSOAount] Get ST Success!");
    return 1;
}

// Hands a non-empty page address to the sink and returns 1, even without a sink. It returns 0 when
// the address is missing or empty.
std::int32_t CSSOAount::TryNewPic(ISSOData* record) {
    LogInfo(u"[CLogin::TryNewPic]");
    if (!m_pSSOPlatform || record == nullptr) {
        LogError(u"[CLogin::TryNewPic]apid or presult is NULL");
        return 0;
    }
    std::u16string url;
    if (!ReadString(record, u"strPageUrl", &url)) {
        LogError(u"[CLogin::TryNewPic]Get url fail");
        return 0;
    }
    if (url.empty()) {
        LogError(u"[CLogin::TryNewPic]new pic is empty");
        return 0;
    }
    if (m_pEventSink != nullptr) m_pEventSink->OnNewPicVerify(url.c_str());
    return 1;
}

// Writes the picture to a new file named from 8 random bytes in the private runtime folder.
// CREATE_NEW fails rather than overwrite an existing file, and a partial write is deleted. Only
// after a whole write is the previous picture file deleted; the path is kept for Uninitialize.
std::int32_t CSSOAount::GetVirifyPic(ISSOData* record) {
    if (!m_pSSOPlatform || record == nullptr) return 0;
    std::string picture;
    if (!ReadBuffer(record, u"bufVerifyPic", &picture)) return 0;
    m_nPicToggle = m_nPicToggle == 1 ? 0 : 1;
    // A fresh name in the private runtime folder, written whole, or no picture at all.
    std::u16string path;
    bool written = false;
    const std::string dir = plat::PrivateRuntimeDirectory();
    unsigned char random[8];
    if (!dir.empty() && RAND_bytes(random, sizeof random) == 1) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string name = dir + "/sso-verify-";
        for (unsigned char b : random) {
            // Each byte gives two lowercase hex digits, high nibble first: 0x3C gives "3c".
            name += kHex[b >> 4];
            name += kHex[b & 15];
        }
        name += ".png";
        if (plat::HostPathToWindows(name, &path)) {
            plat::HANDLE file = plat::CreateFile(path.c_str(), plat::GENERIC_WRITE, plat::CREATE_NEW);
            if (file != plat::INVALID_HANDLE_VALUE) {
                std::uint32_t done = 0;
                written = plat::WriteFile(file, picture.data(), static_cast<std::uint32_t>(picture.size()),
                                          &done) &&
                          done == picture.size();
                plat::CloseHandle(file);
                if (!written) plat::DeleteFile(path.c_str());
            }
        }
    }
    if (!written) {
        LogError(u"[SSOAount][CSSOAount::GetVirifyPic]the verify picture could not be written");
        if (m_pEventSink != nullptr) m_pEventSink->OnLoginFail(kSSOSignInFailedText);
        return 0;
    }
    if (!m_lastPicture.empty()) plat::DeleteFile(m_lastPicture.c_str());
    m_lastPicture = path;
    // Without a sink the file stays and is remembered, and the result is 0.
    if (m_pEventSink == nullptr) {
        LogInfo(u"[SSOAount][CSSOAount::GetVirifyPic]_GetVirifyPic Err Event is null");
        return 0;
    }
    m_pEventSink->OnVerifyPicture(path.c_str());
    return 1;
}

// The bytes live in a local string, so the sink's pointer is valid only during the call.
void CSSOAount::GetMatrixPic(ISSOData* record) {
    if (!m_pSSOPlatform || record == nullptr) return;
    std::string picture;
    if (!ReadBuffer(record, u"bufMatrixPic", &picture)) return;
    if (m_pEventSink != nullptr) {
        m_pEventSink->OnMatrixPicture(reinterpret_cast<const std::uint8_t*>(picture.data()),
                                      static_cast<std::int32_t>(picture.size()));
    }
}

// Sends the ticket and randstr as buffers through EnterVerifyCode with no typed code. A buffer
// that could not be made is just left out of the record. True only on S_OK.
bool CSSOAount::verify_by_web_pict(const std::string& ticket, const std::string& randstr) {
    LogInfo(u"[CLogin][new_pic]verify_by_web_pict, ticket.size = %d, rand.size: %d",
            static_cast<std::int32_t>(ticket.size()), static_cast<std::int32_t>(randstr.size()));
    if (!m_pSSOPlatform) return false;
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (!app) return false;
    ComPtr<ISSOData> record;
    m_pSSOPlatform->CreateData(record.Put());
    if (record) {
        ComPtr<ISSOBuffer> t, r;
        m_pSSOPlatform->CreateBuffer(t.Put());
        m_pSSOPlatform->CreateBuffer(r.Put());
        if (t) {
            t->SetData(reinterpret_cast<const std::uint8_t*>(ticket.data()), static_cast<std::uint32_t>(ticket.size()));
            record->PutBuffer(u"bufTicket", t.Get());
        }
        if (r) {
            r->SetData(reinterpret_cast<const std::uint8_t*>(randstr.data()), static_cast<std::uint32_t>(randstr.size()));
            record->PutBuffer(u"bufRandStr", r.Get());
        }
    }
    const plat::HRESULT hr =
        app->EnterVerifyCode(m_hAppHandle, m_strAccessKey.c_str(), m_dwAccountUin, nullptr, 0, record.Get());
    if (hr != plat::S_OK) {
        LogError(u"[CLogin][new_pic][verify_by_web_pict]EnterVerifyCode fail(%d), ticket.size = %d, rand.size: %d",
                 static_cast<std::int32_t>(hr), static_cast<std::int32_t>(ticket.size()),
                 static_cast<std::int32_t>(randstr.size()));
        return false;
    }
    return true;
}

// ---- test accounts ------------------------------------------------------------------------

bool CSSOAount::InTestRange(std::uint32_t uin) {
    char16_t file[260] = {};
    ScalePath2AbsolutePath(u"config\\test.ini", file, 260);
    if (!IsFileExist(file, 0)) return false;
    int lo = 0, hi = 0;
    GetIniInt(file, u"KXAccount", u"minuin", &lo);
    GetIniInt(file, u"KXAccount", u"maxuin", &hi);
    // Only a real range counts; account 0 never signs in locally.
    if (lo < 1 || hi < lo || uin == 0) return false;
    // Both bounds are at least 1 here, so the casts to unsigned cannot wrap a negative.
    if (uin < static_cast<std::uint32_t>(lo) || uin > static_cast<std::uint32_t>(hi)) return false;
    char16_t key[32] = {};
    if (GetIniString(file, u"KXAccount", u"key", key, 32) && std::char_traits<char16_t>::length(key) == 16) {
        // Each char keeps only its low 8 bits: u'A' gives 0x41.
        for (int i = 0; i < 16; ++i) m_testKey[i] = static_cast<std::uint8_t>(key[i]);
    } else {
        std::memcpy(m_testKey, kSSODefaultTestKey, 16);
    }
    plat::Wipe(key, sizeof key);
    LogError(u"[SSOAount]account %u signs in locally as a test account", uin);
    return true;
}

// Builds a signature with vsigapi, with the test key as ticket key. It returns 1 on both success
// and failure, a failure being reported through ReportLocalFailure, and 0 only without a sink.
std::int32_t CSSOAount::TestLogin(std::uint32_t uin) {
    // The test login replaces any request still out: a late answer of that one signs no one in.
    if (m_nRequestState != 0) EndPendingRequest(std::u16string(m_pendingAccount).c_str());
    if (m_pEventSink == nullptr) return 0;
    LoginInfo info{};
    LoginExtraInfo extra{};
    LoginSigInfo sig{};
    info.uin = uin;
    std::memcpy(info.stKey, m_testKey, 16);
    char16_t path[260] = {};
    ScalePath2AbsolutePath(u"config\\vsigapi_config.ini", path, 260);
    // vsigapi takes an ANSI path; unconvertible chars are substituted, and a failed conversion
    // gives an empty path.
    const std::string ansi = plat::Utf16ToAnsi(path, plat::ConvertMode::kSubstitute).value_or("");
    VsigHandle* handle = nullptr;
    int r = vsigapi_init(&handle, ansi.c_str());
    bool signedOk = false;
    if (r < 0) {
        const char* text = vsigapi_get_errstr(r);
        LogError(u"[SSOAount]ERROR: fail to initialize vsigapi AIPs, errstr=%S", text != nullptr ? text : "(null)");
    }
    // The handle is tested rather than the init result, so it is destroyed whenever one was made.
    if (handle != nullptr) {
        VsigConnInfo conn{};
        conn.unUin = uin;
        unsigned char out[512] = {};
        int length = 512;
        // Seventeen bytes keep the 16 key bytes terminated; they are wiped right after use.
        char key[17] = {};
        std::memcpy(key, m_testKey, 16);
        r = vsigapi_create_test_sign(handle, &conn, key, out, &length);
        plat::Wipe(key, sizeof key);
        if (r < 0) {
            const char* text = vsigapi_get_errstr(r);
            LogError(u"[SSOAount]ERROR: fail to generate testing kx login signature, errstr=%S",
                     text != nullptr ? text : "(null)");
        } else if (length > 0 && length <= 128) {
            info.stLength = static_cast<std::uint8_t>(length);
            std::memcpy(info.st, out, static_cast<std::size_t>(length));
            signedOk = true;
        }
        plat::Wipe(out, sizeof out);
        vsigapi_destroy(&handle);
    }
    if (!signedOk) {
        // A test login without a signature is no login.
        LogError(u"[SSOAount]the test login of %u has no signature", uin);
        plat::Wipe(&info, sizeof info);
        ReportLocalFailure();
        return 1;
    }
    m_pEventSink->OnLoginSuccess(&info, &extra, &sig);
    plat::Wipe(&info, sizeof info);
    return 1;
}

// ---- password protection ------------------------------------------------------------------

void CSSOAount::ReadPGItems(ISSOData* record) {
    // The retry flag is read again. When it is set, or the record is null, the reason goes to the
    // sink as a guard failure and the held items stay unchanged.
    if (record != nullptr) record->GetBool(u"bSSO_PasswordGuard_bFailedNeedRetry", &m_bGuardRetry);
    if (record == nullptr || m_bGuardRetry != 0) {
        if (record != nullptr && m_pEventSink != nullptr) {
            std::u16string reason;
            const bool has = ReadString(record, u"strSSO_Result_Failed_strReason", &reason);
            m_pEventSink->OnPasswordGuardFail(has ? reason.c_str() : nullptr);
        }
        return;
    }
    // With cCommPGItemID missing, proposed stays 255 and defaultIndex stays 0 unless some item has
    // that id.
    std::uint8_t proposed = 255;
    record->GetByte(u"cCommPGItemID", &proposed);
    ComPtr<ISSOArray> items;
    record->GetArray(u"arPGItems", items.Put());
    std::int32_t methods[kMaxGuardMethods];
    std::int32_t count = 0;
    std::int32_t defaultIndex = 0;
    std::uint32_t n = 0;
    if (!items || items->GetCount(&n) != plat::S_OK) n = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        ComPtr<ISSOData> item;
        if (items->GetItem(i, item.Put()) != plat::S_OK || !item) continue;
        std::uint8_t id = 0, use = 0;
        item->GetByte(u"cPGITEM_cID", &id);
        item->GetByte(u"cPGITEM_cUse", &use);
        std::string content;
        const bool hasContent = ReadBuffer(item.Get(), u"bufPGITEM_bufContent", &content);
        // Set before the skip checks, so it is the index the item would take. With ids 2, 5, 3 (2
        // and 3 in use 2) and proposed 3, the list is [2, 3] and the default 1. For a skipped item
        // it points at the next listed method, or equals count.
        if (id == proposed) defaultIndex = count;
        const int slot = GuardSlot(id);
        // Slot 6 is taken at any use value; other slots need use 2.
        if (slot == 0 || (slot != 6 && use != 2)) continue;
        if (slot == 6) {
            // The old extra range referred to the old content, so it is reset. The in-use flag is
            // only ever set here, never cleared.
            m_item6ExtraLength = 0;
            m_item6ExtraOffset = 0;
            if (use == 2) m_bItem6InUse = 1;
        }
        // Records when item 4 arrived, for GetPGServerTime.
        if (slot == 4) m_dwItem4Tick = plat::GetTickCount();
        plat::Wipe(m_guard[slot].bytes);
        m_guard[slot].bytes = content;
        m_guard[slot].held = hasContent;
        // Items without content are stored as not held and are not listed.
        if (hasContent && count < kMaxGuardMethods) methods[count++] = slot;
        plat::Wipe(content);
    }
    if (m_pEventSink != nullptr) m_pEventSink->OnPasswordGuardMethods(count, methods, defaultIndex);
}

// Parses item 2. Its second text goes to text3 and its third to text2, each bounded by its count.
// Returns 0 when any pointer is null or the item is absent or unreadable.
std::int32_t CSSOAount::GetPGMobileInfo(char16_t* text1, std::int32_t count1, char16_t* text2,
                                        std::int32_t count2, char16_t* text3, std::int32_t count3) {
    if (text1 == nullptr || text2 == nullptr || text3 == nullptr || !m_guard[2].held) return 0;
    sso_guard::PhoneInfo info;
    if (!sso_guard::ReadPhoneInfo(m_guard[2].bytes, &info)) return 0;
    StringCopy(text1, count1, Utf8ToWide(info.first).c_str());
    StringCopy(text3, count3, Utf8ToWide(info.second).c_str());
    StringCopy(text2, count2, Utf8ToWide(info.third).c_str());
    return 1;
}

std::int32_t CSSOAount::GetPGCoorContent(char16_t* buffer, std::int32_t count) {
    // While retry is set, asks the platform for the coordinates again and returns 0; the content
    // comes back in a later event.
    if (m_bGuardRetry != 0 && m_pSSOPlatform) {
        ComPtr<ISSOApp> app;
        m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
        if (app) app->PasswordGuard(m_hAppHandle, m_strAccessKey.c_str(), m_dwAccountUin, kSSOGuardCoordinates, nullptr);
        LogError(u"[SSOAount][CSSOAount::GetPGCoorContent]_GetCoorContent Get Coor Fails");
        return 0;
    }
    if (!m_guard[3].held) return 0;
    sso_guard::MatrixCard card;
    switch (sso_guard::ReadMatrixCard(m_guard[3].bytes, &card)) {
    case sso_guard::CardRead::kWhole: break;
    case sso_guard::CardRead::kNotPicture:
        LogError(u"[SSOAount][CSSOAount::GetPGCoorContent]Get Pic Fails is not pic");
        return 0;
    case sso_guard::CardRead::kShort:
        LogError(u"[SSOAount][CSSOAount::GetPGCoorContent]the card content is shorter than it says");
        return 0;
    }
    // The card text is copied, and its signature is kept for the answer and for the picture
    // request below.
    StringCopy(buffer, count, Utf8ToWide(card.text).c_str());
    m_coorSig = card.signature;
    if (m_coorSig.empty()) {
        LogError(u"[SSOAount][CSSOAount::GetPGCoorContent]_GetCoorContent Error m_wCoorSigLen = 0");
    }
    GetEMBKPic();
    return 1;
}

// Sends the kept signature as bufMatrixPicCardSig. The picture returns as a matrix event, which
// GetMatrixPic handles.
void CSSOAount::GetEMBKPic() {
    if (!m_pSSOPlatform) return;
    ComPtr<ISSOBuffer> buffer;
    ComPtr<ISSOData> record;
    m_pSSOPlatform->CreateBuffer(buffer.Put());
    m_pSSOPlatform->CreateData(record.Put());
    if (buffer) {
        buffer->SetData(reinterpret_cast<const std::uint8_t*>(m_coorSig.data()),
                        static_cast<std::uint32_t>(m_coorSig.size()));
        if (record) record->PutBuffer(u"bufMatrixPicCardSig", buffer.Get());
    }
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (app) {
        LogInfo(u"[SSOAount][CSSOAount::GetEMBKPic]Start to get picture");
        app->PasswordGuard(m_hAppHandle, m_strAccessKey.c_str(), m_dwAccountUin, kSSOGuardMatrixPicture,
                           record.Get());
    }
}

std::int32_t CSSOAount::GetPGServerTime() {
    // An item 4 shorter than its server time counts as absent: no base and no tick of its own.
    std::uint32_t base = 0;
    const bool held = m_guard[4].held && sso_guard::ReadServerTime(m_guard[4].bytes, &base);
    if (!held) base = 0;
    const std::uint32_t tick = held ? m_dwItem4Tick : 0;
    // Base seconds plus whole seconds since item 4 arrived: base 1000 after 2500 ms gives 1002.
    // Unsigned subtraction survives a wrap of the tick counter. Without the item, the result is
    // the tick counter's own seconds.
    return static_cast<std::int32_t>(base + (plat::GetTickCount() - tick) / 1000u);
}

// Always returns 1, leaving the outputs untouched when item 6 is absent or unreadable. The text is
// copied only when its UTF-8 size fits count. The extra range kept here is used by
// SendGuardAnswer. needInput is forced to 0 unless item 6 was in use.
std::int32_t CSSOAount::GetPasswordGuardItem(std::int32_t* needInput, char16_t* text, std::int32_t count) {
    if (!m_guard[6].held) return 1;
    sso_guard::ProductToken token;
    if (!sso_guard::ReadProductToken(m_guard[6].bytes, &token)) return 1;
    if (needInput != nullptr) *needInput = token.needInput;
    const std::u16string wide = Utf8ToWide(token.text);
    if (text != nullptr && static_cast<std::int32_t>(token.text.size()) <= count) StringCopy(text, count, wide.c_str());
    m_item6ExtraOffset = token.extraOffset;
    m_item6ExtraLength = token.extraLength;
    if (m_bItem6InUse == 0 && needInput != nullptr) *needInput = 0;
    return 1;
}

std::int32_t CSSOAount::SendGuardAnswer(const char16_t* answer, std::int32_t method) {
    if (!m_pSSOPlatform || answer == nullptr) return 0;
    ComPtr<ISSOBuffer> content;
    m_pSSOPlatform->CreateBuffer(content.Put());
    if (!content) return 0;
    // The content starts with a length byte and up to 255 bytes of UTF-8: "12" gives 02 '1' '2'.
    // An empty answer adds no length byte at all.
    std::string bytes = sso_guard::WideToUtf8(answer, -1, 255);
    if (!bytes.empty()) {
        const auto n = static_cast<std::uint8_t>(bytes.size());
        content->Append(&n, 1, 0);
        content->Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), n, 0);
        plat::Wipe(bytes);
    }
    if (method == kGuardMethodMatrixCard) {
        // The matrix signature follows as a two-byte big-endian length and its bytes; the length
        // is cut to 16 bits.
        const auto length = static_cast<std::uint16_t>(m_coorSig.size());
        const std::uint8_t be[2] = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        content->Append(be, 2, 0);
        content->Append(reinterpret_cast<const std::uint8_t*>(m_coorSig.data()), length, 0);
    } else if (method == kGuardMethodProductToken) {
        const std::string& item6 = m_guard[6].bytes;
        // The extra bytes are used only when their range lies inside item 6; otherwise only a zero
        // length byte goes. With item size 20 and offset 10, length 8 sends 8 bytes and length 12
        // sends none.
        const std::uint8_t length =
            m_guard[6].held && m_item6ExtraOffset + m_item6ExtraLength <= item6.size() ? m_item6ExtraLength : 0;
        content->Append(&length, 1, 0);
        if (length > 0) {
            content->Append(reinterpret_cast<const std::uint8_t*>(item6.data() + m_item6ExtraOffset), length, 0);
        }
    }
    ComPtr<ISSOArray> array;
    ComPtr<ISSOData> item, outer;
    m_pSSOPlatform->CreateArray(array.Put());
    m_pSSOPlatform->CreateData(item.Put());
    m_pSSOPlatform->CreateData(outer.Put());
    if (!array || !item || !outer) {
        // An answer without its record would reach the platform as no answer at all.
        LogError(u"[SSOAount]the guard answer has no record: nothing sent");
        return 0;
    }
    item->PutByte(u"cPGANSWERITEM_cID", static_cast<std::uint8_t>(method));
    item->PutBuffer(u"cPGANSWERITEM_bufContent", content.Get());
    array->Add(item.Get());
    outer->PutArray(u"arPGAnswerItems", array.Get());
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    // Returns 1 whether or not an app was found to send to.
    if (app) app->PasswordGuard(m_hAppHandle, m_strAccessKey.c_str(), m_dwAccountUin, kSSOGuardAnswers, outer.Get());
    // The signature goes with a single answer, so a later matrix answer needs GetPGCoorContent
    // again.
    if (method == kGuardMethodMatrixCard) m_coorSig.clear();
    return 1;
}

void CSSOAount::AnswerPasswordGuard(const char16_t* answer) { SendGuardAnswer(answer, kGuardMethodMatrixCard); }

std::int32_t CSSOAount::AnswerPasswordGuardList(const char16_t* answer) {
    return SendGuardAnswer(answer, kGuardMethodSms);
}

std::int32_t CSSOAount::AnswerPasswordGuardItems(const char16_t* answer, std::int32_t method) {
    return SendGuardAnswer(answer, method);
}

// ---- remembered accounts ------------------------------------------------------------------

void CSSOAount::ReloadAccounts() {
    if (!m_pSSOPlatform) return;
    RefreshApp();
    ComPtr<ISSOApp> app;
    ComPtr<ISSOAccountStore> store;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (app) app->GetAccountStore(m_hAppHandle, m_strAccessKey.c_str(), store.Put());
    if (store) {
        ComPtr<ISSOData> data;
        if (store->GetData(kSSOStoreServiceData, m_dwServiceID, data.Put()) == plat::S_OK && data) {
            data->GetDword(u"dwServiceTGTPriority", &m_dwTicketPriority);
        }
        ComPtr<ISSOArray> list;
        if (store->GetList(kSSOStoreAccountList, m_dwServiceID, list.Put()) == plat::S_OK && list) {
            m_pAccountList = list;
        }
    }
    LoadPVAList();
}

// Lists an account only when its number is non-zero, its max priority does not exceed
// m_dwTicketPriority and none of its tickets is for m_dwServiceID. The sink is always called, with
// null for an empty list. Returns 1 when any account qualified.
std::int32_t CSSOAount::LoadPVAList() {
    if (!m_pSSOPlatform) return 0;
    std::vector<AccountEntry> entries;
    std::int32_t result = 0;
    ComPtr<ISSOApp> app;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (app) {
        ComPtr<ISSOArray> accounts;
        std::uint32_t n = 0;
        if (m_pSSOPlatform->GetAccountList(accounts.Put()) != plat::S_OK || !accounts ||
            accounts->GetCount(&n) != plat::S_OK) {
            n = 0;
        }
        LogInfo(u"LoadPVAListLoadPVAListLoadPVAList ncount = %d", static_cast<std::int32_t>(n));
        for (std::uint32_t i = 0; i < n; ++i) {
            ComPtr<ISSOData> record;
            if (accounts->GetItem(i, record.Put()) != plat::S_OK || !record) continue;
            // A missing value keeps the maximum. With m_dwTicketPriority 5, max 3 is listed and
            // max 7 is skipped.
            std::uint32_t maxPriority = 0xFFFFFFFFu;
            record->GetDword(u"dwMaxTGTPriority", &maxPriority);
            bool found = false;
            ComPtr<ISSOArray> tickets;
            std::uint32_t t = 0;
            if (record->GetArray(u"SSO_Account_TGTInfoList", tickets.Put()) == plat::S_OK && tickets &&
                tickets->GetCount(&t) == plat::S_OK) {
                for (std::uint32_t k = 0; k < t && !found; ++k) {
                    ComPtr<ISSOData> ticket;
                    std::uint32_t service = 0;
                    if (tickets->GetItem(k, ticket.Put()) == plat::S_OK && ticket &&
                        ticket->GetDword(u"dwTGTServiceID", &service) == plat::S_OK) {
                        found = service == m_dwServiceID;
                    }
                }
            }
            if (maxPriority > m_dwTicketPriority || found) continue;
            std::uint32_t uin = 0;
            record->GetDword(u"dwSSO_Account_dwAccountUin", &uin);
            if (uin == 0) continue;
            std::u16string text, nick;
            ComPtr<ISSOArray> values;
            std::uint32_t v = 0;
            if (record->GetArray(u"SSO_Account_AccountValueList", values.Put()) == plat::S_OK && values &&
                values->GetCount(&v) == plat::S_OK && v > 0) {
                BSTR first = nullptr;
                if (values->GetString(0, &first) == plat::S_OK) text = TakeString(first);
            }
            ReadString(record.Get(), u"strSSO_Account_strNickName", &nick);
            AccountEntry entry{};
            StringCopy(entry.account, kAccountTextCount, text.c_str());
            StringCopy(entry.displayName, kAccountTextCount, nick.c_str());
            if (entries.size() < kMaxSavedAccounts) entries.push_back(entry);
            result = 1;
        }
    }
    if (m_pEventSink != nullptr) {
        m_pEventSink->OnSavedAccounts(static_cast<std::int32_t>(entries.size()),
                                      entries.empty() ? nullptr : entries.data());
    }
    return result;
}

// Writes the list and a priority record back to the store under m_dwServiceID. m_pSSOPlatform is
// not checked here; both of its callers check it first.
void CSSOAount::WriteRememberedList() {
    ComPtr<ISSOApp> app;
    ComPtr<ISSOAccountStore> store;
    m_pSSOPlatform->GetApp(m_hAppHandle, m_strAccessKey.c_str(), app.Put());
    if (app) app->GetAccountStore(m_hAppHandle, m_strAccessKey.c_str(), store.Put());
    if (!store) return;
    if (m_pAccountList) store->SetList(kSSOStoreAccountList, m_dwServiceID, m_pAccountList.Get());
    ComPtr<ISSOData> data;
    m_pSSOPlatform->CreateData(data.Put());
    if (data) {
        data->PutDword(u"dwServiceTGTPriority", m_dwTicketPriority);
        store->SetData(kSSOStoreServiceData, m_dwServiceID, data.Get());
    }
}

// Reads the last result. A non-zero priority replaces the stored one. With remembering on, the
// credential buffer and its type are taken from the result. An earlier entry with the same number
// is removed, and the new record goes to the front, so the newest sign-in comes first.
std::int32_t CSSOAount::SaveAccount() {
    if (!m_pSSOPlatform || !m_pLastResult) return 0;
    ISSOData* result = m_pLastResult.Get();
    std::u16string text;
    ReadString(result, u"strSSO_In_Params_strInAccountValue", &text);
    std::uint32_t uin = 0;
    result->GetDword(u"dwSSO_Account_dwAccountUin", &uin);
    ComPtr<ISSOData> info;
    if (result->GetData(u"SSO_Account_ServiceInfo", info.Put()) == plat::S_OK && info) {
        std::uint32_t priority = 0;
        info->GetDword(u"dwServiceTGTPriority", &priority);
        if (priority != 0) m_dwTicketPriority = priority;
    }
    if (m_bRememberPassword) {
        ComPtr<ISSOBuffer> credential;
        // When the result has no credential buffer, the previous one stays, while the type is
        // still overwritten.
        if (result->GetBuffer(u"bufSSO_Account_S2SC", credential.Put()) == plat::S_OK) m_pCredential = credential;
        std::uint8_t type = 0;
        result->GetByte(u"cSSO_Account_S2SCType", &type);
        m_credentialType = type;
    }
    ComPtr<ISSOData> record;
    m_pSSOPlatform->CreateData(record.Put());
    if (!record) return 0;
    record->PutString(u"strAccountValue", text.c_str());
    record->PutDword(u"dwAccoutUin", uin);
    record->PutBool(u"bSavedPwd", m_bRememberPassword);
    if (m_bRememberPassword) {
        record->PutByte(u"cSCT", m_credentialType);
        if (m_pCredential) record->PutBuffer(u"pSC", m_pCredential.Get());
    }
    std::int32_t found = -1;
    std::uint32_t n = 0;
    if (m_pAccountList && m_pAccountList->GetCount(&n) == plat::S_OK) {
        for (std::uint32_t i = 0; i < n && found < 0; ++i) {
            ComPtr<ISSOData> entry;
            std::uint32_t id = 0;
            if (m_pAccountList->GetItem(i, entry.Put()) == plat::S_OK && entry &&
                entry->GetDword(u"dwAccoutUin", &id) == plat::S_OK && id == uin) {
                found = static_cast<std::int32_t>(i);
            }
        }
    }
    if (found < 0) {
        if (!m_pAccountList) m_pSSOPlatform->CreateArray(m_pAccountList.Put());
    } else {
        m_pAccountList->RemoveAt(static_cast<std::uint32_t>(found));
    }
    if (m_pAccountList) m_pAccountList->Insert(0, record.Get());
    WriteRememberedList();
    return 1;
}

// Starts from the digest credential and reloads the list, then compares each entry's account text
// ignoring case. The chosen type and credential are what VerifyAccount uses with useSavedPassword.
std::int32_t CSSOAount::HasSavedPassword(const char16_t* account) {
    m_credentialType = 2;
    m_pCredential.Reset();
    ReloadAccounts();
    std::uint32_t n = 0;
    if (!m_pAccountList || m_pAccountList->GetCount(&n) != plat::S_OK) n = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        ComPtr<ISSOData> entry;
        if (m_pAccountList->GetItem(i, entry.Put()) != plat::S_OK || !entry) continue;
        std::u16string text;
        ReadString(entry.Get(), u"strAccountValue", &text);
        if (!IsSameTextNoCase(text.c_str(), account != nullptr ? account : u"")) continue;
        std::int32_t saved = 0;
        entry->GetBool(u"bSavedPwd", &saved);
        std::uint8_t type = 0;
        ComPtr<ISSOBuffer> credential;
        std::uint32_t size = 0;
        if (saved != 0) {
            entry->GetByte(u"cSCT", &type);
            entry->GetBuffer(u"pSC", credential.Put());
            if (credential) credential->GetSize(&size);
        }
        // A credential counts only with the saved flag, a non-zero type and a non-empty buffer;
        // otherwise it falls back to type 2.
        if (saved != 0 && type != 0 && size > 0) {
            m_credentialType = type;
            m_pCredential = credential;
        } else {
            m_credentialType = 2;
            m_pCredential.Reset();
        }
    }
    // The last matching entry decides; only a credential held at the end counts.
    return m_pCredential ? 1 : 0;
}

std::int32_t CSSOAount::DeleteSavedAccount(const char16_t* account) {
    if (!m_pAccountList || !m_pSSOPlatform) return 0;
    std::int32_t removed = 0;
    std::uint32_t n = 0;
    if (m_pAccountList->GetCount(&n) != plat::S_OK) return 0;
    // Walks backwards so RemoveAt does not shift entries not yet visited. Every matching entry
    // with a saved password goes, and the store is written after each removal; entries without one
    // stay.
    for (std::uint32_t i = n; i-- > 0;) {
        ComPtr<ISSOData> entry;
        if (m_pAccountList->GetItem(i, entry.Put()) != plat::S_OK || !entry) continue;
        std::u16string text;
        ReadString(entry.Get(), u"strAccountValue", &text);
        std::int32_t saved = 0;
        entry->GetBool(u"bSavedPwd", &saved);
        if (saved != 0 && IsSameTextNoCase(text.c_str(), account != nullptr ? account : u"")) {
            m_pAccountList->RemoveAt(i);
            WriteRememberedList();
            removed = 1;
        }
    }
    return removed;
}

// Goes back to the digest credential type and drops any remembered credential.
void CSSOAount::ResetLogin() {
    m_credentialType = 2;
    m_pCredential.Reset();
}

}  // namespace account

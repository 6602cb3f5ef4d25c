// The single-sign-on platform "SSOPlatform.dll": its six COM interfaces, in slot order, as
// the SSO account calls them by position. Header only; the platform module includes it too.
//
// Loading: the module's DllGetClassObject gives the class factory of kClsidSSOPlatform,
// whose CreateInstance (no outer object) gives ISSOPlatform under kIidSSOPlatform.
//
// Contract, for every interface:
// - IUnknown at slots 0-2 with real reference counts; an object ends at its last Release.
// - Results are HRESULTs: 0 (S_OK) is success. A slot with no operation of its own answers
//   E_NOTIMPL and touches no argument.
// - Strings are BSTRs (plat/bstr.h); a string given out belongs to the caller, who frees it
//   with SysFreeString. Interface pointers given out carry a reference for the caller.
// - Every get of ISSOData takes a name and an out value that the caller presets: a missing
//   name, or a value of another type, fails (E_INVALIDARG) and leaves the out value as it
//   was. A put replaces any value of that name. Records, arrays and buffers put into a record
//   or array are copied at the put: later changes of the original do not reach the copy.
// - ISSOApp's operations first take the application handle and access key that RegisterApp
//   gave; an unknown pair is refused with E_ACCESSDENIED. Requests to the network answer at
//   once: non-zero when refused (nothing is sent), 0 when the request is under way. Their
//   answers come later, never inside the call, as WM_COPYDATA to the registered window
//   (dwData: the event kind, the payload: a record in the serialized form below).
// - Objects may be used from one thread at a time; the answers arrive on the thread that
//   called RegisterApp, in its message loop.
//
// Serialized form of a record (LoadFromBuffer, event payloads; little-endian):
//   "SSO1", then a record body;
//   record body: u16 count, then count entries of u8 name length (1-64, UTF-16 code units),
//                the name (UTF-16LE, unique within the record), a value;
//   value:       u8 type, then 1 bool (u8 0 or 1) | 2 u8 | 3 u16 | 4 u32 | 5 int32 |
//                6 string (u32 code units, UTF-16LE) | 7 buffer (u32 length, bytes) |
//                8 record (a record body) | 9 array (u16 count, count values).
// Limits: 1 MiB in all, nesting depth 16, 1024 entries per record or array, strings of at
// most 65536 code units. A buffer that breaks a limit, ends early or carries bytes after the
// record is refused whole (E_INVALIDARG) and the record keeps its contents.
#pragma once

#include <cstdint>
#include <string_view>

#include "plat/bstr.h"
#include "plat/com.h"
#include "plat/message.h"

inline constexpr plat::GUID kClsidSSOPlatform =
    plat::MakeGuid("{AAB94C00-32B8-4086-9D59-AC4A41C7B958}");
inline constexpr plat::GUID kIidSSOPlatform =
    plat::MakeGuid("{76A1FC45-70B3-4E01-9F6F-BB538C9D0E07}");
// The interfaces the platform gives out itself; asked for only through QueryInterface.
inline constexpr plat::GUID kIidSSOApp = plat::MakeGuid("{5C2E8A10-4D3B-4F6A-9E21-7B0C1D2E3F40}");
inline constexpr plat::GUID kIidSSOData = plat::MakeGuid("{5C2E8A10-4D3B-4F6A-9E21-7B0C1D2E3F41}");
inline constexpr plat::GUID kIidSSOBuffer =
    plat::MakeGuid("{5C2E8A10-4D3B-4F6A-9E21-7B0C1D2E3F42}");
inline constexpr plat::GUID kIidSSOArray =
    plat::MakeGuid("{5C2E8A10-4D3B-4F6A-9E21-7B0C1D2E3F43}");
inline constexpr plat::GUID kIidSSOAccountStore =
    plat::MakeGuid("{5C2E8A10-4D3B-4F6A-9E21-7B0C1D2E3F44}");

// Event kinds (COPYDATASTRUCT dwData).
inline constexpr std::uint32_t kSSOEventTicket = 6528;
inline constexpr std::uint32_t kSSOEventVerifyPic = 6529;
inline constexpr std::uint32_t kSSOEventLogged1 = 6530;
inline constexpr std::uint32_t kSSOEventVerifyPic2 = 6531;
inline constexpr std::uint32_t kSSOEventGuardItems = 6532;
inline constexpr std::uint32_t kSSOEventLogged2 = 6533;
inline constexpr std::uint32_t kSSOEventMatrixPic = 6534;
// Posted (no payload) to make the account read the platform's accounts again.
inline constexpr std::uint32_t kSSOMessageAccountsChanged = 3004;

// ISSOPlatform::PasswordGuard kinds.
inline constexpr std::int32_t kSSOGuardAnswers = 1;
inline constexpr std::int32_t kSSOGuardCoordinates = 3;
inline constexpr std::int32_t kSSOGuardMatrixPicture = 4;

// ISSOAccountStore kinds.
inline constexpr std::int32_t kSSOStoreServiceData = 2;
inline constexpr std::int32_t kSSOStoreAccountList = 3;

// An account number: the whole text, blanks around it aside, as an unsigned 32-bit decimal
// number. Letters, signs or a value past 2^32-1 make it no number (false).
inline bool SSOParseAccountNumber(std::u16string_view text, std::uint32_t* number) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ') ++begin;
    while (end > begin && text[end - 1] == u' ') --end;
    if (begin == end) return false;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - u'0');
        if (value > 0xFFFFFFFFu) return false;
    }
    *number = static_cast<std::uint32_t>(value);
    return true;
}

using SSOName = const char16_t*;
using plat::BSTR;
using plat::HRESULT;

class ISSOBuffer;
class ISSOArray;

class ISSOData : public plat::IUnknown {
public:
    virtual HRESULT Reserved3() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved4() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved5() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved6() { return plat::E_NOTIMPL; }
    virtual HRESULT GetBool(SSOName name, std::int32_t* out) = 0;  // 7
    virtual HRESULT GetByte(SSOName name, std::uint8_t* out) = 0;  // 8
    virtual HRESULT Reserved9() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved10() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved11() { return plat::E_NOTIMPL; }
    virtual HRESULT GetDword(SSOName name, std::uint32_t* out) = 0;  // 12
    virtual HRESULT GetInt(SSOName name, std::int32_t* out) = 0;     // 13
    virtual HRESULT GetString(SSOName name, BSTR* out) = 0;          // 14
    virtual HRESULT GetBuffer(SSOName name, ISSOBuffer** out) = 0;   // 15
    virtual HRESULT Reserved16() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved17() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved18() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved19() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved20() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved21() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved22() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved23() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved24() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved25() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved26() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved27() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved28() { return plat::E_NOTIMPL; }
    virtual HRESULT PutBool(SSOName name, std::int32_t value) = 0;   // 29
    virtual HRESULT PutByte(SSOName name, std::uint8_t value) = 0;   // 30
    virtual HRESULT Reserved31() { return plat::E_NOTIMPL; }
    virtual HRESULT PutWord(SSOName name, std::uint16_t value) = 0;  // 32
    virtual HRESULT Reserved33() { return plat::E_NOTIMPL; }
    virtual HRESULT PutDword(SSOName name, std::uint32_t value) = 0;  // 34
    virtual HRESULT Reserved35() { return plat::E_NOTIMPL; }
    virtual HRESULT PutString(SSOName name, const char16_t* value) = 0;  // 36 (null: empty)
    virtual HRESULT PutBuffer(SSOName name, ISSOBuffer* value) = 0;     // 37
    virtual HRESULT Reserved38() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved39() { return plat::E_NOTIMPL; }
    virtual HRESULT PutData(SSOName name, ISSOData* value) = 0;  // 40
    virtual HRESULT Reserved41() { return plat::E_NOTIMPL; }
    virtual HRESULT PutArray(SSOName name, ISSOArray* value) = 0;  // 42
    virtual HRESULT Reserved43() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved44() { return plat::E_NOTIMPL; }
    virtual HRESULT LoadFromBuffer(ISSOBuffer* buffer) = 0;  // 45
    virtual HRESULT Reserved46() { return plat::E_NOTIMPL; }
    virtual HRESULT GetData(SSOName name, ISSOData** out) = 0;    // 47
    virtual HRESULT GetArray(SSOName name, ISSOArray** out) = 0;  // 48

protected:
    ~ISSOData() = default;
};

class ISSOBuffer : public plat::IUnknown {
public:
    virtual HRESULT Reserved3() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved4() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved5() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved6() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved7() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved8() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved9() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved10() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved11() { return plat::E_NOTIMPL; }
    // 12: the bytes, valid until the buffer changes or ends (null for an empty buffer).
    virtual HRESULT GetNativeBuf(std::uint8_t** out) = 0;
    virtual HRESULT GetSize(std::uint32_t* out) = 0;                                // 13
    virtual HRESULT SetData(const std::uint8_t* bytes, std::uint32_t length) = 0;  // 14
    virtual HRESULT Reserved15() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved16() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved17() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved18() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved19() { return plat::E_NOTIMPL; }
    virtual HRESULT Append(const std::uint8_t* bytes, std::uint32_t length,
                           std::int32_t reserved) = 0;  // 20

protected:
    ~ISSOBuffer() = default;
};

class ISSOArray : public plat::IUnknown {
public:
    virtual HRESULT Reserved3() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved4() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved5() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved6() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved7() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved8() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved9() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved10() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved11() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved12() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved13() { return plat::E_NOTIMPL; }
    virtual HRESULT GetString(std::uint32_t index, BSTR* out) = 0;  // 14
    virtual HRESULT Reserved15() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved16() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved17() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved18() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved19() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved20() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved21() { return plat::E_NOTIMPL; }
    virtual HRESULT GetCount(std::uint32_t* out) = 0;  // 22
    virtual HRESULT Reserved23() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved24() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved25() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved26() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved27() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved28() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved29() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved30() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved31() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved32() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved33() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved34() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved35() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved36() { return plat::E_NOTIMPL; }
    virtual HRESULT Add(ISSOData* item) = 0;  // 37: at the end
    virtual HRESULT Reserved38() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved39() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved40() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved41() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved42() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved43() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved44() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved45() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved46() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved47() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved48() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved49() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved50() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved51() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved52() { return plat::E_NOTIMPL; }
    virtual HRESULT Insert(std::uint32_t index, ISSOData* item) = 0;  // 53: index <= count
    virtual HRESULT Reserved54() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved55() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved56() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved57() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved58() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved59() { return plat::E_NOTIMPL; }
    virtual HRESULT RemoveAt(std::uint32_t index) = 0;  // 60
    virtual HRESULT Reserved61() { return plat::E_NOTIMPL; }
    virtual HRESULT GetItem(std::uint32_t index, ISSOData** out) = 0;  // 62: a copy

protected:
    ~ISSOArray() = default;
};

class ISSOAccountStore : public plat::IUnknown {
public:
    virtual HRESULT Reserved3() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved4() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved5() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved6() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved7() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved8() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved9() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved10() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved11() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved12() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved13() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved14() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved15() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved16() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved17() { return plat::E_NOTIMPL; }
    // 18/20: the list of `kind` (3) of a service; a missing list fails, *out unchanged.
    virtual HRESULT GetList(std::int32_t kind, std::uint32_t service, ISSOArray** out) = 0;
    virtual HRESULT Reserved19() { return plat::E_NOTIMPL; }
    virtual HRESULT SetList(std::int32_t kind, std::uint32_t service, ISSOArray* list) = 0;
    virtual HRESULT Reserved21() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved22() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved23() { return plat::E_NOTIMPL; }
    // 24/25: the record of `kind` (2) of a service.
    virtual HRESULT SetData(std::int32_t kind, std::uint32_t service, ISSOData* data) = 0;
    virtual HRESULT GetData(std::int32_t kind, std::uint32_t service, ISSOData** out) = 0;

protected:
    ~ISSOAccountStore() = default;
};

class ISSOApp : public plat::IUnknown {
public:
    virtual HRESULT Reserved3() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved4() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved5() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved6() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved7() { return plat::E_NOTIMPL; }
    // 8: asks for a ticket of `service` for `account` (its text as typed); credential type
    // 2 is the 16-byte password digest. The answer is event 6528, 6529/6531 or 6532.
    virtual HRESULT RequestServiceTicket(std::uint32_t handle, const char16_t* key,
                                         std::uint32_t service, const char16_t* account,
                                         std::uint8_t credentialType, ISSOBuffer* credential,
                                         ISSOData* request) = 0;
    // 9: ends the pending request of (service, account): nothing of it is delivered later.
    virtual HRESULT CancelLogin(std::uint32_t handle, const char16_t* key,
                                std::uint32_t service, const char16_t* account) = 0;
    // 10: forgets the account's tickets at the platform (account number as decimal text).
    virtual HRESULT LogoutAccount(std::uint32_t handle, const char16_t* key,
                                  const char16_t* account) = 0;
    virtual HRESULT EnterVerifyCode(std::uint32_t handle, const char16_t* key,
                                    std::uint32_t account, const char16_t* code,
                                    std::int32_t flag, ISSOData* data) = 0;  // 11
    virtual HRESULT Reserved12() { return plat::E_NOTIMPL; }
    virtual HRESULT RenewVerifyPic(std::uint32_t handle, const char16_t* key,
                                   std::uint32_t account, std::int32_t reserved) = 0;  // 13
    virtual HRESULT Reserved14() { return plat::E_NOTIMPL; }
    virtual HRESULT PasswordGuard(std::uint32_t handle, const char16_t* key,
                                  std::uint32_t account, std::int32_t kind,
                                  ISSOData* data) = 0;  // 15
    virtual HRESULT Reserved16() { return plat::E_NOTIMPL; }
    virtual HRESULT GetAccountStore(std::uint32_t handle, const char16_t* key,
                                    ISSOAccountStore** out) = 0;  // 17

protected:
    ~ISSOApp() = default;
};

class ISSOPlatform : public plat::IUnknown {
public:
    virtual HRESULT Reserved3() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved4() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved5() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved6() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved7() { return plat::E_NOTIMPL; }
    // 8: reads the platform's settings ("SSOPlatform.ini" beside the module) and state.
    virtual HRESULT Initialize(std::int32_t reserved1, std::int32_t reserved2) = 0;
    virtual HRESULT Reserved9() { return plat::E_NOTIMPL; }
    // 10: the accounts that hold a ticket at the platform, one record each.
    virtual HRESULT GetAccountList(ISSOArray** out) = 0;
    virtual HRESULT Reserved11() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved12() { return plat::E_NOTIMPL; }
    // 13: a new application handle and access key ("dwSSO_Init_hAppHandle",
    // "strSSO_Init_strAccessKey" of *out); answers go to `window` on the calling thread.
    virtual HRESULT RegisterApp(std::uint32_t processId, const char16_t* name,
                                plat::HWND window, std::int32_t flags, ISSOData* in,
                                ISSOData** out) = 0;
    virtual HRESULT UnRegisterApp(std::uint32_t handle, const char16_t* key) = 0;  // 14
    virtual HRESULT GetApp(std::uint32_t handle, const char16_t* key, ISSOApp** out) = 0;  // 15
    virtual HRESULT Reserved16() { return plat::E_NOTIMPL; }
    virtual HRESULT Reserved17() { return plat::E_NOTIMPL; }
    virtual HRESULT CreateData(ISSOData** out) = 0;      // 18
    virtual HRESULT CreateBuffer(ISSOBuffer** out) = 0;  // 19
    virtual HRESULT CreateArray(ISSOArray** out) = 0;    // 20

protected:
    ~ISSOPlatform() = default;
};

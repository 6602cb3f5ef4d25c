// ISSOPlatform, ISSOApp and ISSOAccountStore over the core, and the module's exports.
#include <memory>

#include "sso_core.h"
#include "sso_objects.h"
#include "sso_server_link.h"

#include "plat/module.h"
#include "plat/wipe.h"

namespace sso {

namespace {

// Longest account text, in characters, that RequestServiceTicket, CancelLogin and LogoutAccount
// accept; TextArgument rejects anything longer.
constexpr std::size_t kMaxAccountText = 64;
// Largest credential buffer, in bytes, that RequestServiceTicket accepts. Anything larger returns
// E_INVALIDARG before a job is built.
constexpr std::uint32_t kMaxCredential = 4096;

// Finds this module's own file by the address of one of its functions, so the directory is right
// wherever the module is loaded from.
std::u16string ModuleDirectory() {
    std::u16string path =
        plat::GetModuleFileName(plat::GetModuleFromAddress(reinterpret_cast<const void*>(&ModuleDirectory)));
    // Either separator ends the directory. For example, a module path "C:\x\sso.dll" gives "C:\x".
    const std::size_t slash = path.find_last_of(u"\\/");
    // A path with no separator yields an empty directory, and Initialize then looks for
    // "\SSOPlatform.ini".
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// A text argument of at most `limit` characters; false for null or longer.
bool TextArgument(const char16_t* text, std::size_t limit, std::u16string* out) {
    if (text == nullptr) return false;
    std::size_t n = 0;
    while (text[n] != 0) {
        // Counting stops once the limit is passed, so at most limit+1 characters are read. With a
        // limit of 64, 64 characters pass and a 65th makes n 65, which is refused.
        if (++n > limit) return false;
    }
    // Only a string that fits is copied, so `out` is left unchanged on failure.
    out->assign(text, n);
    return true;
}

// Where the calls of one kind meet their injected failure and the journal.
HRESULT Enter(const char* operation, const std::string& details) {
    // TakeFailure gives S_OK when no failure is pending for `operation`. Otherwise it gives the
    // HRESULT set through FailNext, which the caller returns before checking any argument.
    const HRESULT injected = TakeFailure(operation);
    // Every call that passes through here leaves one journal line: the operation, its details, and
    // a marker when the call was made to fail.
    Journal(std::string(operation) + (details.empty() ? "" : " ") + details +
            (injected != plat::S_OK ? " -> injected failure" : ""));
    return injected;
}

std::string Describe(ISSOData* data) {
    // Objects that are not this module's CData, including null, are described as "none" rather
    // than read.
    CData* record = CData::From(data);
    return record == nullptr ? "none" : Describe(record->record());
}

template <class Interface, class Object>
HRESULT GiveOut(Object* object, Interface** out) {
    // A failed `new (std::nothrow)` arrives here as null and becomes E_OUTOFMEMORY.
    if (object == nullptr) return plat::E_OUTOFMEMORY;
    *out = object;
    return plat::S_OK;
}

// ---- account store ------------------------------------------------------------------------

Value* FindStore(Record* state, std::int32_t kind, std::uint32_t service, bool create) {
    // Stores live in the state record as "arStores", an array of records. Each record holds
    // "dwServiceID", "dwKind" and the stored "value", and one entry is kept per pair of service
    // and kind.
    Value* stores = state->Find(u"arStores");
    // A missing "arStores", or one that is not an array, means no stores when reading. When
    // writing, it is replaced by an empty array.
    if (stores == nullptr || stores->type != Type::kArray) {
        if (!create) return nullptr;
        state->Put(u"arStores", Value::Array({}));
        stores = state->Find(u"arStores");
    }
    for (Value& item : stores->items) {
        std::uint32_t id = 0, k = 0;
        if (item.type == Type::kRecord && GetU32(item.record, u"dwServiceID", &id) &&
            GetU32(item.record, u"dwKind", &k) && id == service && k == static_cast<std::uint32_t>(kind)) {
            // The returned pointer points into `state`, so it is only valid while that record is
            // not changed. It is null if the entry lacks a "value".
            return item.record.Find(u"value");
        }
    }
    // No new entry is added once the array holds kMaxEntries, so a write for an unseen pair fails
    // instead of growing the state further.
    if (!create || stores->items.size() >= kMaxEntries) return nullptr;
    Record entry;
    entry.Put(u"dwServiceID", Value::U32(service));
    entry.Put(u"dwKind", Value::U32(static_cast<std::uint32_t>(kind)));
    // A new account list starts as an empty array, and every other kind starts as an empty record.
    // This matches the type checks in GetList and GetData.
    entry.Put(u"value", kind == kSSOStoreAccountList ? Value::Array({}) : Value::Of({}));
    stores->items.push_back(Value::Of(std::move(entry)));
    return stores->items.back().record.Find(u"value");
}

// Per-service storage in the core's persisted state. It is reached only through GetAccountStore,
// after the app's handle and key were checked.
class CAccountStore final : public TRefCounted<ISSOAccountStore, SSOObjectKind::kStore> {
public:
    explicit CAccountStore(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        // Answers only IUnknown and the account store interface.
        return Answer(iid, kIidSSOAccountStore, out);
    }

    HRESULT GetList(std::int32_t kind, std::uint32_t service, ISSOArray** out) override {
        if (out == nullptr) return plat::E_POINTER;
        // The journal line and any injected failure come before every argument check, so a pending
        // failure wins even over a wrong `kind`.
        if (HRESULT hr = Enter("GetList", "kind=" + std::to_string(kind) + " service=" +
                                              std::to_string(service))) {
            return hr;
        }
        // GetList and SetList work only on account lists, and GetData and SetData only on service
        // data. A mixed-up kind returns E_INVALIDARG.
        if (kind != kSSOStoreAccountList) return plat::E_INVALIDARG;
        Record state;
        // Read fills a local copy of the state. The array handed out is therefore a snapshot, and
        // changes to it are kept only through SetList.
        if (!core_->state().Read(&state)) return plat::E_FAIL;
        // A service with no stored list returns E_FAIL rather than an empty array.
        const Value* list = FindStore(&state, kind, service, false);
        if (list == nullptr || list->type != Type::kArray) return plat::E_FAIL;
        return GiveOut(new (std::nothrow) CArray(list->items), out);
    }
    HRESULT SetList(std::int32_t kind, std::uint32_t service, ISSOArray* list) override {
        // Resolved before the journal line, so the line can give the count of items, or 0 for a
        // foreign or null list.
        CArray* array = CArray::From(list);
        if (HRESULT hr = Enter("SetList", "kind=" + std::to_string(kind) + " service=" +
                                              std::to_string(service) + " count=" +
                                              std::to_string(array ? array->items().size() : 0))) {
            return hr;
        }
        if (kind != kSSOStoreAccountList) return plat::E_INVALIDARG;
        // A list that is not this module's CArray is refused the same way as a null one.
        if (array == nullptr) return plat::E_POINTER;
        // The change is made inside Update on the live state. The store is found or created there,
        // and a false return, for example when no entry can be added, makes the call E_FAIL.
        const bool ok = core_->state().Update([&](Record* state) {
            Value* slot = FindStore(state, kind, service, true);
            if (slot == nullptr) return false;
            *slot = Value::Array(array->items());
            return true;
        });
        return ok ? plat::S_OK : plat::E_FAIL;
    }
    HRESULT SetData(std::int32_t kind, std::uint32_t service, ISSOData* data) override {
        CData* record = CData::From(data);
        if (HRESULT hr = Enter("SetData", "kind=" + std::to_string(kind) + " service=" +
                                              std::to_string(service) + " " + Describe(data))) {
            return hr;
        }
        if (kind != kSSOStoreServiceData) return plat::E_INVALIDARG;
        if (record == nullptr) return plat::E_POINTER;
        const bool ok = core_->state().Update([&](Record* state) {
            Value* slot = FindStore(state, kind, service, true);
            if (slot == nullptr) return false;
            *slot = Value::Of(record->record());
            return true;
        });
        return ok ? plat::S_OK : plat::E_FAIL;
    }
    HRESULT GetData(std::int32_t kind, std::uint32_t service, ISSOData** out) override {
        if (out == nullptr) return plat::E_POINTER;
        if (HRESULT hr = Enter("GetData", "kind=" + std::to_string(kind) + " service=" +
                                              std::to_string(service))) {
            return hr;
        }
        if (kind != kSSOStoreServiceData) return plat::E_INVALIDARG;
        Record state;
        if (!core_->state().Read(&state)) return plat::E_FAIL;
        const Value* value = FindStore(&state, kind, service, false);
        if (value == nullptr || value->type != Type::kRecord) return plat::E_FAIL;
        // The caller gets a fresh CData over a copy of the stored record.
        return GiveOut(new (std::nothrow) CData(value->record), out);
    }

private:
    std::shared_ptr<Core> core_;
};

// ---- application --------------------------------------------------------------------------

class CSSOApp final : public TRefCounted<ISSOApp, SSOObjectKind::kApp> {
public:
    // Each app object shares the core with the platform that created it, so the core outlives any
    // app object still referenced.
    explicit CSSOApp(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        return Answer(iid, kIidSSOApp, out);
    }

    HRESULT RequestServiceTicket(std::uint32_t handle, const char16_t* key, std::uint32_t service,
                                 const char16_t* account, std::uint8_t credentialType,
                                 ISSOBuffer* credential, ISSOData* request) override {
        std::u16string text;
        // The account must be non-empty and at most kMaxAccountText characters. The result is only
        // checked after the journal line, which shows the text as far as it was taken.
        const bool textOk = TextArgument(account, kMaxAccountText, &text) && !text.empty();
        CBuffer* cred = CBuffer::From(credential);
        CData* data = CData::From(request);
        if (HRESULT hr = Enter("RequestServiceTicket",
                               "service=" + std::to_string(service) + " account=\"" +
                                   ToUtf8(text) + "\" type=" + std::to_string(credentialType) +
                                   " credential=" +
                                   (cred ? "buffer(" + std::to_string(cred->bytes().size()) + ")"
                                         : std::string("none")) +
                                   " request=" + Describe(request))) {
            return hr;
        }
        // The caller's handle and key are checked before any argument, so an unregistered caller
        // gets E_ACCESSDENIED even with bad arguments.
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        // A buffer or record that is given but is not this module's own object is refused rather
        // than ignored.
        if (!textOk || (credential != nullptr && cred == nullptr) ||
            (request != nullptr && data == nullptr) ||
            (cred != nullptr && cred->bytes().size() > kMaxCredential)) {
            return plat::E_INVALIDARG;
        }
        Job job;
        job.handle = handle;
        job.kind = kSSOEventTicket;
        job.service = service;
        job.account = text;
        // The request record is what ExchangeWithServer later sends, after removing the proxy
        // password and possibly adding a held grant.
        Record& r = job.request;
        r.Put(u"strOp", Value::String(u"ticket"));
        r.Put(u"dwServiceID", Value::U32(service));
        r.Put(u"strAccount", Value::String(text));
        r.Put(u"cCredentialType", Value::U8(credentialType));
        if (cred != nullptr) r.Put(u"bufCredential", Value::Buffer(cred->bytes()));
        if (data != nullptr) r.Put(u"dataRequest", Value::Of(data->record()));
        // When the core refuses the job, the call returns E_ACCESSDENIED.
        return core_->Submit(std::move(job)) ? plat::S_OK : plat::E_ACCESSDENIED;
    }

    HRESULT CancelLogin(std::uint32_t handle, const char16_t* key, std::uint32_t service,
                        const char16_t* account) override {
        std::u16string text;
        // An empty account passes here; only its length is limited.
        const bool textOk = TextArgument(account, kMaxAccountText, &text);
        if (HRESULT hr = Enter("CancelLogin", "service=" + std::to_string(service) +
                                                  " account=\"" + ToUtf8(text) + "\"")) {
            return hr;
        }
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        if (!textOk) return plat::E_INVALIDARG;
        core_->Cancel(handle, service, text);
        return plat::S_OK;
    }

    HRESULT LogoutAccount(std::uint32_t handle, const char16_t* key,
                          const char16_t* account) override {
        std::u16string text;
        const bool textOk = TextArgument(account, kMaxAccountText, &text);
        if (HRESULT hr = Enter("LogoutAccount", "account=\"" + ToUtf8(text) + "\"")) return hr;
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        std::uint32_t uin = 0;
        // Logout needs the account as a number, since tickets are dropped by account number.
        if (!textOk || !ParseAccountNumber(text, &uin)) return plat::E_INVALIDARG;
        const std::set<std::uint32_t> services = core_->ServicesOf(handle);
        // A handle with no services has no tickets to drop, and the state is left untouched.
        if (services.empty()) return plat::S_OK;
        return DropTickets(core_->state(), uin, services) ? plat::S_OK : plat::E_FAIL;
    }

    HRESULT EnterVerifyCode(std::uint32_t handle, const char16_t* key, std::uint32_t account,
                            const char16_t* code, std::int32_t flag, ISSOData* data) override {
        std::u16string text;
        // A null code is allowed and leaves "strCode" out of the request. A code longer than 64
        // characters is refused.
        const bool codeOk = code == nullptr || TextArgument(code, 64, &text);
        CData* extra = CData::From(data);
        if (HRESULT hr = Enter("EnterVerifyCode",
                               "account=" + std::to_string(account) + " code=" +
                                   (code ? "string(" + std::to_string(text.size()) + ")=***"
                                         : std::string("none")) +
                                   " flag=" + std::to_string(flag) + " data=" + Describe(data))) {
            return hr;
        }
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        // Account 0 is refused, as in RenewVerifyPic and PasswordGuard.
        if (!codeOk || account == 0 || (data != nullptr && extra == nullptr)) return plat::E_INVALIDARG;
        Record r;
        r.Put(u"strOp", Value::String(u"verify"));
        r.Put(u"dwUin", Value::U32(account));
        if (code != nullptr) r.Put(u"strCode", Value::String(text));
        r.Put(u"nFlag", Value::I32(flag));
        if (extra != nullptr) r.Put(u"dataExtra", Value::Of(extra->record()));
        // Sent as a follow-up to the sign-in of this account, so its answer arrives as a ticket
        // event.
        return SubmitFor(handle, account, std::move(r));
    }

    HRESULT RenewVerifyPic(std::uint32_t handle, const char16_t* key, std::uint32_t account,
                           std::int32_t) override {
        if (HRESULT hr = Enter("RenewVerifyPic", "account=" + std::to_string(account))) return hr;
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        if (account == 0) return plat::E_INVALIDARG;
        Record r;
        r.Put(u"strOp", Value::String(u"renewpic"));
        r.Put(u"dwUin", Value::U32(account));
        return SubmitFor(handle, account, std::move(r));
    }

    HRESULT PasswordGuard(std::uint32_t handle, const char16_t* key, std::uint32_t account,
                          std::int32_t kind, ISSOData* data) override {
        CData* extra = CData::From(data);
        if (HRESULT hr = Enter("PasswordGuard", "account=" + std::to_string(account) + " kind=" +
                                                    std::to_string(kind) + " data=" + Describe(data))) {
            return hr;
        }
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        // Only the three known guard kinds are accepted.
        if (account == 0 || (kind != kSSOGuardAnswers && kind != kSSOGuardCoordinates &&
                             kind != kSSOGuardMatrixPicture) ||
            (data != nullptr && extra == nullptr)) {
            return plat::E_INVALIDARG;
        }
        Record r;
        r.Put(u"strOp", Value::String(u"guard"));
        r.Put(u"dwUin", Value::U32(account));
        r.Put(u"nKind", Value::I32(kind));
        if (extra != nullptr) r.Put(u"dataGuard", Value::Of(extra->record()));
        return SubmitFor(handle, account, std::move(r));
    }

    HRESULT GetAccountStore(std::uint32_t handle, const char16_t* key,
                            ISSOAccountStore** out) override {
        if (out == nullptr) return plat::E_POINTER;
        if (HRESULT hr = Enter("GetAccountStore", "")) return hr;
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        // The store gets its own reference to the core, so it keeps working even after this app
        // object is released.
        return GiveOut(new (std::nothrow) CAccountStore(core_), out);
    }

private:
    // Follow-up requests of a sign-in under way answer as the ticket request would.
    HRESULT SubmitFor(std::uint32_t handle, std::uint32_t account, Record request) {
        Job job;
        job.handle = handle;
        job.kind = kSSOEventTicket;
        // The account number becomes decimal text, for example 12345 gives u"12345".
        // ExchangeWithServer parses that text back to look up a held grant.
        job.account = std::u16string(u"") + FromUtf8(std::to_string(account));
        // Service 0 marks a follow-up that names no service of its own.
        job.service = 0;
        job.request = std::move(request);
        return core_->Submit(std::move(job)) ? plat::S_OK : plat::E_ACCESSDENIED;
    }

    std::shared_ptr<Core> core_;
};

// ---- platform -----------------------------------------------------------------------------

class CSSOPlatform final : public TRefCounted<ISSOPlatform, SSOObjectKind::kPlatform> {
public:
    HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        return Answer(iid, kIidSSOPlatform, out);
    }

    HRESULT Initialize(std::int32_t, std::int32_t) override {
        if (HRESULT hr = Enter("Initialize", "")) return hr;
        // A second Initialize keeps the existing core and settings and succeeds.
        if (core_) return plat::S_OK;
        Settings settings;
        // The settings file is read from the module's own directory.
        const std::u16string ini = ModuleDirectory() + u"\\SSOPlatform.ini";
        if (!LoadSettings(ini, &settings)) {
            Journal("Initialize: no application-data folder");
            return plat::E_FAIL;
        }
        // The core gets ExchangeWithServer as the function that carries each job to the server.
        core_ = std::make_shared<Core>(std::move(settings), &ExchangeWithServer);
        return plat::S_OK;
    }

    HRESULT GetAccountList(ISSOArray** out) override {
        if (out == nullptr) return plat::E_POINTER;
        if (HRESULT hr = Enter("GetAccountList", "")) return hr;
        // Every call that needs the core returns E_UNEXPECTED until Initialize has succeeded.
        if (!core_) return plat::E_UNEXPECTED;
        std::vector<Value> list;
        if (!AccountList(core_->state(), &list)) return plat::E_FAIL;
        return GiveOut(new (std::nothrow) CArray(std::move(list)), out);
    }

    HRESULT RegisterApp(std::uint32_t processId, const char16_t* name, plat::HWND window,
                        std::int32_t flags, ISSOData* in, ISSOData** out) override {
        std::u16string text;
        const bool nameOk = TextArgument(name, 64, &text);
        if (HRESULT hr = Enter("RegisterApp", "pid=" + std::to_string(processId) + " name=\"" +
                                                  ToUtf8(text) + "\" flags=" +
                                                  std::to_string(flags) + " in=" + Describe(in))) {
            return hr;
        }
        // Unlike the other methods, the output pointer is checked only after the journal line and
        // any injected failure.
        if (out == nullptr) return plat::E_POINTER;
        if (!core_) return plat::E_UNEXPECTED;
        if (!nameOk || window == 0) return plat::E_INVALIDARG;
        std::uint32_t handle = 0;
        std::u16string key;
        // Register hands back a new handle and access key. The caller needs both for every later
        // app call.
        if (!core_->Register(window, &handle, &key)) return plat::E_FAIL;
        auto* result = new (std::nothrow) CData;
        if (result == nullptr) {
            // The registration is undone when the answer object cannot be made, so no handle is
            // left that nobody knows the key of.
            core_->Unregister(handle, key.c_str());
            return plat::E_OUTOFMEMORY;
        }
        result->record().Put(u"dwSSO_Init_hAppHandle", Value::U32(handle));
        result->record().Put(u"strSSO_Init_strAccessKey", Value::String(key));
        // The local key is wiped once the answer record holds its copy.
        plat::Wipe(key);
        *out = result;
        return plat::S_OK;
    }

    HRESULT UnRegisterApp(std::uint32_t handle, const char16_t* key) override {
        if (HRESULT hr = Enter("UnRegisterApp", "handle=" + std::to_string(handle))) return hr;
        if (!core_) return plat::E_UNEXPECTED;
        // A handle and key that do not match a registration return E_ACCESSDENIED.
        return core_->Unregister(handle, key) ? plat::S_OK : plat::E_ACCESSDENIED;
    }

    HRESULT GetApp(std::uint32_t handle, const char16_t* key, ISSOApp** out) override {
        if (out == nullptr) return plat::E_POINTER;
        if (HRESULT hr = Enter("GetApp", "handle=" + std::to_string(handle))) return hr;
        if (!core_) return plat::E_UNEXPECTED;
        if (!core_->IsRegistered(handle, key)) return plat::E_ACCESSDENIED;
        // Each call makes a new app object; all of them share the same core.
        return GiveOut(new (std::nothrow) CSSOApp(core_), out);
    }

    HRESULT CreateData(ISSOData** out) override {
        if (out == nullptr) return plat::E_POINTER;
        // These factories take injected failures but write no journal line.
        if (HRESULT hr = TakeFailure("CreateData")) return hr;
        return GiveOut(new (std::nothrow) CData, out);
    }
    HRESULT CreateBuffer(ISSOBuffer** out) override {
        if (out == nullptr) return plat::E_POINTER;
        if (HRESULT hr = TakeFailure("CreateBuffer")) return hr;
        return GiveOut(new (std::nothrow) CBuffer, out);
    }
    HRESULT CreateArray(ISSOArray** out) override {
        if (out == nullptr) return plat::E_POINTER;
        if (HRESULT hr = TakeFailure("CreateArray")) return hr;
        return GiveOut(new (std::nothrow) CArray, out);
    }

private:
    std::shared_ptr<Core> core_;
};

// The class factory behind DllGetClassObject. It only makes new platform objects.
class CFactory final : public plat::IClassFactory {
public:
    HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (!(iid == plat::IID_IUnknown) && !(iid == plat::IID_IClassFactory)) {
            return plat::E_NOINTERFACE;
        }
        *out = static_cast<plat::IClassFactory*>(this);
        return plat::S_OK;
    }
    // The factory is a static object of the module, which is never unloaded while used.
    std::uint32_t AddRef() override { return 2; }
    // Paired with the constant AddRef, so Release never frees the factory.
    std::uint32_t Release() override { return 1; }
    HRESULT CreateInstance(plat::IUnknown* outer, const plat::GUID& iid, void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return plat::CLASS_E_NOAGGREGATION;
        auto* platform = new (std::nothrow) CSSOPlatform;
        if (platform == nullptr) return plat::E_OUTOFMEMORY;
        // QueryInterface adds a reference on success. Release then drops the initial one, so the
        // caller holds the only reference. On failure, the count reaches 0 and the new object is
        // deleted.
        const HRESULT hr = platform->QueryInterface(iid, out);
        platform->Release();
        return hr;
    }
    HRESULT LockServer(std::int32_t) override { return plat::S_OK; }
};

CFactory g_factory;

class CControl final : public ISSOPlatformControl {
public:
    // Reads the counts that TRefCounted keeps.
    std::int32_t GetLiveCount(SSOObjectKind kind) override { return LiveObjects(kind); }
    std::uint32_t ReadJournal(char* buffer, std::uint32_t size) override {
        const std::string text = JournalText();
        // The text is copied only when the buffer has room for it and its terminating zero. For
        // example, a 10-character journal needs a size of at least 11.
        if (buffer != nullptr && size > text.size()) {
            std::copy(text.begin(), text.end(), buffer);
            buffer[text.size()] = 0;
        }
        // The text's length is returned either way, so a caller can pass a null buffer first to
        // learn the size it needs.
        return static_cast<std::uint32_t>(text.size());
    }
    void ClearJournal() override { sso::ClearJournal(); }
    void FailNext(const char* operation, plat::HRESULT result) override {
        if (operation != nullptr) SetFailure(operation, result);
    }
    std::int32_t DeliverRaw(std::uint32_t handle, std::uint32_t kind, const std::uint8_t* bytes,
                            std::uint32_t length) override {
        // A null pointer is only accepted with zero length.
        if (bytes == nullptr && length != 0) return 0;
        const std::string payload(reinterpret_cast<const char*>(bytes), length);
        std::int32_t queued = 0;
        // The payload goes to every live core, and the result is the total that the cores queued.
        ForEachCore([&](Core& core) { queued += core.Deliver(handle, kind, payload); });
        return queued;
    }
    std::int32_t PostAccountsChanged() override {
        std::int32_t posted = 0;
        ForEachCore([&](Core& core) { posted += core.PostToAll(kSSOMessageAccountsChanged); });
        return posted;
    }
};

CControl g_control;

// Runs when the module is unloaded. It frees the BIO method made by SocketBio, so no later TLS
// call may be running then.
__attribute__((destructor)) void OnSSOModuleUnload() {
    UnregisterWakeClass();
    FreeServerLink();
}

}  // namespace

}  // namespace sso

extern "C" __attribute__((visibility("default"))) plat::HRESULT DllGetClassObject(
    const plat::GUID& clsid, const plat::GUID& iid, void** out) {
    // The only exported way in, apart from the control interface.
    if (out == nullptr) return plat::E_POINTER;
    *out = nullptr;
    // Only the platform class is served.
    if (!(clsid == kClsidSSOPlatform)) return plat::CLASS_E_CLASSNOTAVAILABLE;
    return sso::g_factory.QueryInterface(iid, out);
}

// The control object is static, so the pointer stays valid while the module is loaded and needs no
// Release.
extern "C" __attribute__((visibility("default"))) ISSOPlatformControl* SSOPlatformControl() {
    return &sso::g_control;
}

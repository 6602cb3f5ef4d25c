// "loginacct.dll": the scripted account (scripted_account.h).

#include "scripted_account.h"

#include <iterator>
#include <new>
#include <string>

#include "account/account_impl.h"
#include "framework/registry.h"
#include "plat/codepage.h"
#include "plat/module.h"

namespace {

// One control block is shared by every account this module creates. Tests reach it through
// GetScriptedAccountControl and read its calls, live and lastDigest, and set its results.
ScriptedAccountControl g_control;

std::string Text(const char16_t* text) {
    // A null text becomes "(null)", and a failed conversion becomes "?" through value_or, so a
    // note is written in every case.
    if (text == nullptr) return "(null)";
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or("?");
}

// The account text of a record, which the caller need not have terminated.
std::string EntryText(const AccountEntry* entry) {
    if (entry == nullptr) return "null";
    // Copies exactly kAccountTextCount units and cuts at the first terminator. If there is none,
    // every unit is kept, so reading never passes the account field; "10001" followed by zeros
    // gives "10001".
    std::u16string text(entry->account, kAccountTextCount);
    text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
    return Text(text.c_str());
}

class CScriptedAccount final : public TAccountImpl<kScriptedAccountId> {
public:
    CScriptedAccount() { ++g_control.live; }
    ~CScriptedAccount() override {
        // The qualified call runs this class's Uninitialize without virtual dispatch. Because of
        // m_bShut, an account already shut down adds no second "Shutdown" note.
        CScriptedAccount::Uninitialize();
        --g_control.live;
    }

    std::int32_t Initialize(std::int32_t a, std::int32_t b, std::int32_t c) override {
        Note("Initialize " + std::to_string(a) + "," + std::to_string(b) + "," +
             std::to_string(c));
        // Returning initializeResult lets a test choose what InitLoginAPI reports back, for
        // example 9.
        return g_control.initializeResult;
    }
    void SetEventSink(IAccountEventSink* sink) override {
        Note(sink != nullptr ? "SetEventSink" : "SetEventSink null");
        // The sink is kept so a test can drive login results into the core through it.
        g_control.sink = sink;
    }
    std::int32_t VerifyAccount(const char16_t* account, const std::uint8_t* digest,
                               std::int32_t remember, std::int32_t useSaved) override {
        // The pointer is read as an AccountEntry, and the note carries the first digest byte, or
        // -1 for a null digest. A digest starting 0xab is noted as 171.
        Note("VerifyAccount " + EntryText(reinterpret_cast<const AccountEntry*>(account)) + "," + std::to_string(digest != nullptr ? digest[0] : -1) +
             "," + std::to_string(remember) + "," + std::to_string(useSaved));
        g_control.lastDigest.clear();
        // The buffer is copied only when the test has set digestBytes. Otherwise lastDigest stays
        // empty after the clear.
        if (digest != nullptr && g_control.digestBytes > 0) {
            g_control.lastDigest.assign(digest, digest + g_control.digestBytes);
        }
        return g_control.valueResult;
    }
    void EnterVerify(const char16_t* code, std::int32_t flag) override {
        Note("EnterVerify " + Text(code) + "," + std::to_string(flag));
    }
    void RenewVerifyPic() override { Note("RenewVerifyPic"); }
    void SetProxyInfo(const LoginProxyInfo* proxy) override {
        // Only the port is noted: 1080 gives "SetProxyInfo 1080".
        Note("SetProxyInfo " + (proxy != nullptr ? std::to_string(proxy->wProxy_Port) : "null"));
    }
    void AnswerPasswordGuard(const char16_t* answer) override {
        Note("AnswerPasswordGuard " + Text(answer));
    }
    void CancelLoglin(const char16_t* account) override { Note("CancelLoglin " + Text(account)); }
    void BeginAutoLogin(const AccountEntry* account) override {
        Note("BeginAutoLogin " + EntryText(account));
    }
    void ResetLogin() override { Note("ResetLogin"); }
    std::int32_t GetPGMobileInfo(char16_t*, std::int32_t c1, char16_t*, std::int32_t c2, char16_t*,
                                 std::int32_t c3) override {
        Note("GetPGMobileInfo " + std::to_string(c1) + "," + std::to_string(c2) + "," +
             std::to_string(c3));
        return g_control.valueResult;
    }
    std::int32_t AnswerPasswordGuardItems(const char16_t* answer, std::int32_t method) override {
        Note("AnswerPasswordGuardItems " + Text(answer) + "," + std::to_string(method));
        return g_control.valueResult;
    }
    std::int32_t AnswerPasswordGuardList(const char16_t* answer) override {
        Note("AnswerPasswordGuardList " + Text(answer));
        return g_control.valueResult;
    }
    std::int32_t GetPGCoorContent(char16_t*, std::int32_t count) override {
        Note("GetPGCoorContent " + std::to_string(count));
        return g_control.valueResult;
    }
    std::int32_t GetPGServerTime() override {
        Note("GetPGServerTime");
        return g_control.valueResult;
    }
    std::int32_t GetPasswordGuardItem(std::int32_t* needInput, char16_t*,
                                      std::int32_t count) override {
        Note("GetPasswordGuardItem " + std::to_string(count));
        // The out value is written only when a pointer is given; the result itself still comes
        // from valueResult.
        if (needInput != nullptr) *needInput = g_control.guardNeedsInput;
        return g_control.valueResult;
    }
    std::int32_t HasSavedPassword(const char16_t* account) override {
        Note("HasSavedPassword " + Text(account));
        return g_control.valueResult;
    }
    std::int32_t DeleteSavedAccount(const char16_t* account) override {
        Note("DeleteSavedAccount " + Text(account));
        return g_control.valueResult;
    }
    bool verify_by_web_pict(const std::string& ticket, const std::string& randstr) override {
        Note("verify_by_web_pict " + ticket + "," + randstr);
        return g_control.webResult;
    }

    std::int32_t Uninitialize() override {
        // m_bShut makes shutdown run once. It also clears the shared sink, so a test cannot call
        // into a core through an account that has shut down.
        if (m_bShut) return 0;
        m_bShut = true;
        Note("Shutdown");
        g_control.sink = nullptr;
        return 0;
    }

private:
    // Notes are appended in call order; tests compare the whole vector.
    static void Note(std::string call) { g_control.calls.push_back(std::move(call)); }
    bool m_bShut = false;
};

// The creator gives no object, so kScriptedAccountNoCreate is listed by the module but creating it
// yields null.
IComponent* CreateNothing() noexcept { return nullptr; }

// Served ids: the scripted account under kScriptedAccountId, and the id whose creator gives
// nothing.
constexpr ComponentClass kClasses[] = {
    ComponentClassOf<CScriptedAccount>(kScriptedAccountId),
    {kScriptedAccountNoCreate, &CreateNothing},
};

// Runs when the module is loaded. It registers the class table and attaches the module found from
// this function's own address.
__attribute__((constructor)) void OnScriptedAccountLoad() {
    RegisterComponentClasses(kClasses, std::size(kClasses));
    ModuleProcessAttach(
        plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnScriptedAccountLoad)));
}

// Runs on unload and detaches the module again.
__attribute__((destructor)) void OnScriptedAccountUnload() { ModuleProcessDetach(); }

}  // namespace

// The exported C name matches kScriptedAccountControlExport, so the probe can find it with
// GetProcAddress in the module that holds the account's table.
extern "C" __attribute__((visibility("default"))) ScriptedAccountControl* GetScriptedAccountControl() {
    return &g_control;
}

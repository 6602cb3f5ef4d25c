// A login core that does nothing: window and step tests derive from it and override the calls
// they watch.
#pragma once

#include <cstdint>
#include <string>

#include "account/account_contract.h"
#include "fake_application.h"

namespace kdrm_test {

// Gets its component ID, module type, version 1 and a Release that does nothing from FakeModule
// and FakeComponent, so the test owns its lifetime; only ILogin's own operations are written here.
class NullLogin : public FakeModule<ILogin, CID_LOGIN, kModuleTypeLogin> {
public:
    void Reserved16() override {}
    void SetEventSink(ILoginEventSink*) override {}
    // Answers 1, like FakeModule's Initialize, while most queries below answer 0.
    std::int32_t InitLoginAPI(std::int32_t) override { return 1; }
    // Answers 1 without reading the entry or its bytes, so every verification gets the same
    // result.
    std::int32_t VerifyAccount(const AccountEntry*, const std::uint8_t*, std::int32_t,
                               std::int32_t) override {
        return 1;
    }
    void EnterVerify(const char16_t*, std::int32_t) override {}
    void RenewVerifyPic() override {}
    void SetProxyInfo(const LoginProxyInfo*) override {}
    void AnswerPasswordGuard(const char16_t*) override {}
    void CancelLoglin(const char16_t*) override {}
    void BeginAutoLogin(const AccountEntry*) override {}
    void ResetLogin() override {}
    // Returns 0 and writes nothing into any of the three buffers.
    std::int32_t GetPGMobileInfo(char16_t*, std::int32_t, char16_t*, std::int32_t, char16_t*,
                                 std::int32_t) override {
        return 0;
    }
    std::int32_t AnswerPasswordGuardItems(const char16_t*, std::int32_t) override { return 0; }
    std::int32_t AnswerPasswordGuardList(const char16_t*) override { return 0; }
    std::int32_t GetPGCoorContent(char16_t*, std::int32_t) override { return 0; }
    std::int32_t GetPGServerTime() override { return 0; }
    // Answers 1 but writes nothing through the pointer or buffer, so the caller reads back what it
    // put there.
    std::int32_t GetPasswordGuardItem(std::int32_t*, char16_t*, std::int32_t) override {
        return 1;
    }
    std::int32_t HasSavedPassword(const char16_t*) override { return 0; }
    std::int32_t DeleteSavedAccount(const char16_t*) override { return 0; }
    std::uint32_t MarkTime() override { return 0; }
    void ReportElapsed() override {}
    void Report(std::int32_t, std::int32_t) override {}
    // False for any pair of strings.
    bool verify_by_web_pict(const std::string&, const std::string&) override { return false; }
};

}  // namespace kdrm_test

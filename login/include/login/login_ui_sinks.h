// What the login window's dialogs call back into the window. Called by position: the
// declaration order is part of the binary contract.
#pragma once

#include <cstdint>

#include "account/account_contract.h"

// The password-protection dialog's callbacks into the window.
struct IMibaoSink {
    virtual void OnGuardAnswer(std::int32_t method, const char16_t* answer) = 0;  // 0
    virtual void OnGuardCancel() = 0;                                             // 1
    virtual void OnGuardMethodSelected(std::int32_t method) = 0;                  // 2
    virtual void OnGuardRefresh() = 0;                                            // 3

protected:
    ~IMibaoSink() = default;
};

// The automatic-login dialog's callbacks into the window.
struct IAutoLoginSink {
    virtual void OnAutoLoginAccount(const AccountEntry* entry) = 0;  // 0
    virtual void EnableLoginControls(std::int32_t enable) = 0;       // 1

protected:
    ~IAutoLoginSink() = default;
};


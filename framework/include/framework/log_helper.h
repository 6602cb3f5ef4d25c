// TLogHelper: the log helper object, a data-free mixin that a class takes as a base class to
// carry the log operations of log_client.h as its own members. Each member is the free
// function of the same name, so a class and a free function log the same way.
//
//   class CLaunchUI : public TComponentImpl<...>, public TLogHelper {
//       void Launch() { LogError(u"[Launch][CLaunchUI::Launch]Save Game Info Fail!"); }
//   };
#pragma once

#include <cstdint>

#include "framework/log_client.h"
#include "plat/format.h"

class TLogHelper {
public:
    // Severity 800 and 300, level 0 (log_client.h). The format is a literal checked against
    // the arguments at compile time.
    template <class... Args>
    static void LogInfo(plat::FormatString<Args...> format, const Args&... args) {
        ::LogInfo(format, args...);
    }
    template <class... Args>
    static void LogError(plat::FormatString<Args...> format, const Args&... args) {
        ::LogError(format, args...);
    }

    // Debug texts never reach the log; the format is still checked.
    template <class... Args>
    static void LogDebug(plat::FormatString<Args...>, const Args&...) {}

    // Kept for the callers that name a log module; the log needs no set-up.
    static void InitLog(std::int32_t, std::int32_t) {}

    // What a line shows in place of a secret (log_client.h).
    static const char16_t* MaskSecret(const char16_t* secret) { return ::MaskSecret(secret); }

protected:
    TLogHelper() = default;
    TLogHelper(const TLogHelper&) = default;
    TLogHelper& operator=(const TLogHelper&) = default;
    ~TLogHelper() = default;
};

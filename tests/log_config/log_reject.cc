// Compiled once per case by the tests (see CMakeLists.txt): every case but "ok" must be
// refused, because a log format is a literal checked against its arguments.
#include <string>

#include "framework/log_client.h"
#include "framework/log_helper.h"

class CCarrier : public TLogHelper {
public:
    void Run(const char16_t* outside) {
#if defined(CASE_helper_runtime_text_as_format)
        LogError(outside);
#else
        LogError(u"[Test][CCarrier::Run]%s", outside);
#endif
    }
};

void Cases(const char16_t* serverMessage, const std::u16string& path) {
#if defined(CASE_ok)
    LogInfo(u"[Login][CLogin::OnResult]%s", serverMessage);
    LogError(u"[Update]%s %d%%", path, 5);
    WriteLogEx(1, 700, u"fixed");
    CCarrier carrier;
    carrier.Run(serverMessage);
#elif defined(CASE_runtime_text_as_format)
    LogInfo(serverMessage);
#elif defined(CASE_lone_percent_literal)
    LogInfo(u"progress 50%");
#elif defined(CASE_argument_mismatch)
    LogInfo(u"%d", path);
#elif defined(CASE_helper_runtime_text_as_format)
    CCarrier carrier;
    carrier.Run(serverMessage);
#endif
    (void)serverMessage;
    (void)path;
}

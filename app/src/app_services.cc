/*
 * Sends application log lines and common-config string reads through two replaceable function
 * pointers, which start out pointing at the log client and the config store. AppLogInfo and
 * AppLogError format the line into a 1024-character buffer and hand it, with its severity, to the
 * current writer. ReadCommonConfigString forwards to the current reader. Each setter returns the
 * previous pointer so a caller can put it back.
 */
#include "app/app_services.h"

#include <cstdarg>

#include "framework/bounded_string.h"
#include "framework/config_access.h"
#include "framework/log_client.h"

namespace {

AppLogWriter g_logWriter = &WriteAppLogThroughLogClient;
CommonConfigReader g_configReader = &ReadCommonConfigThroughStore;

void WriteAppLog(std::int32_t severity, const char16_t* format, va_list args) {
    AppLogWriter writer = g_logWriter;
    // A null writer drops every log line, and the formatting is skipped as well.
    if (writer == nullptr || format == nullptr) return;
    char16_t line[1024] = {};
    StringVPrintf(line, 1024, format, args);  // a longer line is cut, still terminated
    writer(severity, line);
}

}  // namespace

AppLogWriter SetAppLogWriter(AppLogWriter writer) {
    AppLogWriter previous = g_logWriter;
    g_logWriter = writer;
    return previous;
}

void AppLogInfo(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteAppLog(kAppLogInfo, format, args);
    va_end(args);
}

void AppLogError(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteAppLog(kAppLogError, format, args);
    va_end(args);
}

CommonConfigReader SetCommonConfigReader(CommonConfigReader reader) {
    CommonConfigReader previous = g_configReader;
    g_configReader = reader;
    return previous;
}

int ReadCommonConfigString(const char16_t* section, const char16_t* key, char16_t* out,
                           int count, const char16_t* defaultValue) {
    CommonConfigReader reader = g_configReader;
    // With no reader installed, the result is 0 and out is left untouched.
    if (reader == nullptr) return 0;
    return reader(section, key, out, count, defaultValue);
}

void WriteAppLogThroughLogClient(std::int32_t severity, const char16_t* text) {
    if (severity == kAppLogError) {
        // The text is passed as the argument of %s, so a % in the already formatted line prints as
        // it is. Any severity other than kAppLogError is logged as info.
        LogError(u"%s", text);
    } else {
        LogInfo(u"%s", text);
    }
}

int ReadCommonConfigThroughStore(const char16_t* section, const char16_t* key, char16_t* out,
                                 int count, const char16_t* defaultValue) {
    CCommonConfigRef config;
    return GetCommonConfigString(section, key, out, count, defaultValue);
}

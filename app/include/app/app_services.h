// The two outside services the launcher command line uses: log lines and the common
// configuration. Each is a function pointer, module-wide, that starts as the framework's
// log client (log_client.h) and configuration access (config_access.h), and that tests
// replace to observe or to feed the parser without a factory.
//
// Installing is not synchronised with calls: install before the shell runs.
#pragma once

#include <cstdint>

// Severities of log lines.
inline constexpr std::int32_t kAppLogInfo = 800;
inline constexpr std::int32_t kAppLogError = 300;

// Receives one finished log line (the text without stamp or line feed of the log client;
// the text may contain "%", so a writer that formats must pass it as an argument). The text
// is valid only during the call.
using AppLogWriter = void (*)(std::int32_t severity, const char16_t* text);

// Installs `writer` (null: lines are dropped) and returns the one installed before.
AppLogWriter SetAppLogWriter(AppLogWriter writer);

// The writer installed at start: the log client, with the text as an argument.
void WriteAppLogThroughLogClient(std::int32_t severity, const char16_t* text);

// Formats a line (platform printf rules, cut at 1023 characters) and hands it to the writer
// with severity 800 (AppLogInfo) or 300 (AppLogError). Nothing happens without a writer.
// Never pass a password, key, ticket or signature: log lines are not secret.
void AppLogInfo(const char16_t* format, ...);
void AppLogError(const char16_t* format, ...);

// Reads [section] key of the common configuration into out[count] (the value, or
// defaultValue when the key is absent). 1 when copied; 0, out untouched, when there is no
// configuration or the text does not fit.
using CommonConfigReader = int (*)(const char16_t* section, const char16_t* key, char16_t* out,
                                   int count, const char16_t* defaultValue);

// Installs `reader` (null: no configuration) and returns the one installed before.
CommonConfigReader SetCommonConfigReader(CommonConfigReader reader);

// The reader installed at start: GetCommonConfigString under a reference of its own.
int ReadCommonConfigThroughStore(const char16_t* section, const char16_t* key, char16_t* out,
                                 int count, const char16_t* defaultValue);

// Calls the installed reader; 0 with out untouched when none is installed.
int ReadCommonConfigString(const char16_t* section, const char16_t* key, char16_t* out,
                           int count, const char16_t* defaultValue);

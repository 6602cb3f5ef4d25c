// The log client: every log line of a module goes through WriteLog, which stamps it with the
// process and thread identifiers and hands it to the log component of another module
// (CID_LOG, ILogService::Write).
//
//   LogInfo(u"[Launch][CLaunchUI::Launch]start %s", gamePath);
//   LogError(u"Create Dir : %s Fail!ErrorCode : %d", dir, error);
//
// A line is "[P<pid>][T<tid>]", the caller's text formatted with its arguments, and a line
// feed, all in one buffer of kLogLineCapacity characters: a longer line is cut at
// kLogLineCapacity - 1 characters and then has no line feed.
//
// Formats are literals of the code. LogInfo, LogError and WriteLogEx take a format that is
// checked against the argument types when the program is compiled, so a text from outside
// (a server message, a path, a configuration value) can only ever be an argument:
//   LogInfo(u"%s", serverMessage);     // right
//   LogInfo(serverMessage);            // does not compile
// Only the argument's characters reach the line; a "%" inside an argument is copied as it
// is. The va_list entries (WriteLog, FormatLogLine) are for wrappers that already hold a
// literal format and its va_list; never hand them a text from outside as the format.
//
// Formatting never fails a line: a format ending in a lone "%" (or another unfinished
// directive) keeps that tail as it is, and a format the formatter refuses is written as it
// stands, without its arguments.
//
// Secrets (passwords, digests, tickets, keys, signatures) are never logged: pass
// MaskSecret(secret) where a line would name one.
//
// The log component is created on the first line, through the component smart pointer
// (loader variant B, no path), and kept for the life of the module. While it cannot be
// created, each line tries again and is dropped without any report. Two threads that log
// the first line at the same time create it once. Lines may be written from any thread; no
// heap memory is used once the component exists.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "framework/log_service.h"
#include "plat/format.h"

// Capacity of a log line in characters, terminator included.
inline constexpr int kLogLineCapacity = 1024;

// Builds one stamped line into out[count] and returns out: "[P%d][T%d]" with the current
// process and thread identifiers, the format with its arguments, then a line feed. The text
// is cut at count - 1 characters (losing the line feed) and always terminated. A null
// format counts as an empty text. Nothing is written when out is null or count < 1.
char16_t* FormatLogLine(char16_t* out, int count, const char16_t* format, va_list args);

// The same with a type-erased argument list (plat::MakeFormatArgs), whose types are checked
// against the format as it runs; a mismatch writes the format as it stands.
char16_t* FormatLogLineArgs(char16_t* out, int count, const char16_t* format,
                            plat::FormatArgList args);

// The shared entry: creates the log component when there is none yet (dropping the line
// when that fails), builds the line with FormatLogLine and hands it, with level and
// severity unchanged, to ILogService::Write.
void WriteLog(std::int32_t level, std::int32_t severity, const char16_t* format, va_list args);

// WriteLog with a type-erased argument list (see FormatLogLineArgs).
void WriteLogArgs(std::int32_t level, std::int32_t severity, const char16_t* format,
                  plat::FormatArgList args);

// WriteLog with the format checked against the arguments at compile time.
template <class... Args>
void WriteLogEx(std::int32_t level, std::int32_t severity, plat::FormatString<Args...> format,
                const Args&... args) {
    auto list = plat::MakeFormatArgs(args...);
    WriteLogArgs(level, severity, format.get(), {list.data(), list.size()});
}

// A line of severity 800 (information) or 300 (error), level 0.
template <class... Args>
void LogInfo(plat::FormatString<Args...> format, const Args&... args) {
    WriteLogEx(kLogLevelDefault, kLogSeverityInfo, format, args...);
}
template <class... Args>
void LogError(plat::FormatString<Args...> format, const Args&... args) {
    WriteLogEx(kLogLevelDefault, kLogSeverityError, format, args...);
}

// What a log line shows in place of a secret: "******" for any non-empty text, "(empty)"
// for a null or empty one. Neither the secret nor its length shows.
const char16_t* MaskSecret(const char16_t* secret);

// ---- seams for hosts and tests ----------------------------------------------------------

// The log component this module holds, or null; never creates one.
ILogService* GetLogService();

// Replaces the held log component and returns the previous one; neither is released. Null
// makes the next line create the component again.
ILogService* ExchangeLogService(ILogService* service);

// Called once each time this module starts to keep a log component it created, with that
// component, before the line that created it is written (lines written by the handler
// itself are dropped). A module that gives the component back at its unload uses it to
// keep the modules that give-back needs. Null: none. Returns the previous handler.
using LogServiceKeptHandler = void (*)(ILogService* service);
LogServiceKeptHandler SetLogServiceKeptHandler(LogServiceKeptHandler handler);

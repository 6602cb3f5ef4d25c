#include "framework/log_client.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "framework/vabel_ptr.h"
#include "plat/detail/format_spec.h"
#include "plat/ids.h"

namespace {

// The module's log component: null until a line manages to create it, then kept.
std::atomic<ILogService*> g_pLogService{nullptr};
// Serialises the creation, so that two first lines create one component.
std::mutex g_logCreateMutex;
// Set while this thread creates the log component: a line written meanwhile (by the
// factory, say) is dropped rather than waiting for itself.
thread_local bool t_creatingLog = false;
// Told when a created component is kept.
std::atomic<LogServiceKeptHandler> g_onLogServiceKept{nullptr};

constexpr std::size_t kNoTail = static_cast<std::size_t>(-1);

ILogService* AcquireLogService() {
    ILogService* service = g_pLogService.load(std::memory_order_acquire);
    if (service != nullptr || t_creatingLog) return service;
    std::lock_guard<std::mutex> lock(g_logCreateMutex);
    service = g_pLogService.load(std::memory_order_acquire);
    if (service != nullptr) return service;
    t_creatingLog = true;
    {
        TVabelPtr<ILogService, kVabelPtrLoadedFirstNoPath> log;
        if (log.Get() != nullptr) {
            service = log.Detach();
            if (LogServiceKeptHandler kept = g_onLogServiceKept.load()) kept(service);
            g_pLogService.store(service, std::memory_order_release);
        }
    }
    t_creatingLog = false;
    return service;
}

// Position of an unfinished directive that ends the format (a lone "%", "%-", "%5.2"),
// or kNoTail. Read with the formatter's own grammar.
std::size_t FindUnfinishedTail(const char16_t* format) {
    const char16_t* p = format;
    while (*p != u'\0') {
        if (*p != u'%') {
            ++p;
            continue;
        }
        const char16_t* start = p;
        ++p;
        plat::format_detail::Spec spec;
        if (plat::format_detail::ParseSpec(p, spec) == plat::format_detail::ParseError::kIncomplete) {
            return static_cast<std::size_t>(start - format);
        }
    }
    return kNoTail;
}

// Copies text (at most n characters of it when n is not kNoTail) into dst[count]. Returns
// the number copied; *cut is set when the text did not fit.
std::size_t CopyVerbatim(char16_t* dst, std::size_t count, const char16_t* text, std::size_t n,
                         bool* cut) {
    std::size_t i = 0;
    while ((n == kNoTail || i < n) && text[i] != u'\0') {
        if (i + 1 >= count) {
            *cut = true;
            break;
        }
        dst[i] = text[i];
        ++i;
    }
    dst[i] = u'\0';
    return i;
}

// Writes the caller's text into dst[count] (count >= 1) with `formatText`, which formats a
// given format with the caller's arguments. Returns the length written; *cut is set when the
// text did not fit.
template <class FormatText>
std::size_t AppendText(char16_t* dst, std::size_t count, const char16_t* format,
                       FormatText&& formatText, bool* cut) {
    dst[0] = u'\0';
    if (format == nullptr || format[0] == u'\0') return 0;
    const std::size_t tail = FindUnfinishedTail(format);
    const char16_t* toFormat = format;
    char16_t prefix[kLogLineCapacity];
    if (tail != kNoTail) {
        // The directives before the tail are formatted, the tail is copied as it is.
        if (tail >= static_cast<std::size_t>(kLogLineCapacity)) {
            return CopyVerbatim(dst, count, format, kNoTail, cut);
        }
        for (std::size_t i = 0; i < tail; ++i) prefix[i] = format[i];
        prefix[tail] = u'\0';
        toFormat = prefix;
    }
    const plat::FormatResult result = formatText(dst, count, toFormat);
    if (result.status == plat::FormatStatus::kTruncated) {
        *cut = true;
        return count - 1;
    }
    if (!result.ok()) {
        // A format the formatter refuses is written as it stands, without its arguments.
        return CopyVerbatim(dst, count, format, kNoTail, cut);
    }
    std::size_t length = result.length;
    if (tail != kNoTail) {
        length += CopyVerbatim(dst + length, count - length, format + tail, kNoTail, cut);
    }
    return length;
}

template <class FormatText>
char16_t* BuildLine(char16_t* out, int count, const char16_t* format, FormatText&& formatText) {
    if (out == nullptr || count < 1) return out;
    const std::size_t capacity = static_cast<std::size_t>(count);
    out[0] = u'\0';
    const plat::FormatResult stamp =
        plat::FormatEx(out, capacity, u"[P%d][T%d]",
                       static_cast<std::int32_t>(plat::GetCurrentProcessId()),
                       static_cast<std::int32_t>(plat::GetCurrentThreadId()));
    if (!stamp.ok()) return out;  // cut: the stamp fills the line
    std::size_t used = stamp.length;
    bool cut = false;
    used += AppendText(out + used, capacity - used, format, formatText, &cut);
    if (cut) return out;
    if (used + 1 < capacity) {
        out[used] = u'\n';
        out[used + 1] = u'\0';
    }
    return out;
}

}  // namespace

char16_t* FormatLogLine(char16_t* out, int count, const char16_t* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char16_t* result = BuildLine(out, count, format,
                                 [&copy](char16_t* dst, std::size_t n, const char16_t* f) {
                                     return plat::VFormatEx(dst, n, f, copy);
                                 });
    va_end(copy);
    return result;
}

char16_t* FormatLogLineArgs(char16_t* out, int count, const char16_t* format,
                            plat::FormatArgList args) {
    return BuildLine(out, count, format,
                     [args](char16_t* dst, std::size_t n, const char16_t* f) {
                         return plat::VFormatArgs(dst, n, f, args);
                     });
}

void WriteLog(std::int32_t level, std::int32_t severity, const char16_t* format, va_list args) {
    ILogService* service = AcquireLogService();
    if (service == nullptr) return;
    char16_t line[kLogLineCapacity] = {};
    FormatLogLine(line, kLogLineCapacity, format, args);
    service->Write(level, severity, line);
}

void WriteLogArgs(std::int32_t level, std::int32_t severity, const char16_t* format,
                  plat::FormatArgList args) {
    ILogService* service = AcquireLogService();
    if (service == nullptr) return;
    char16_t line[kLogLineCapacity] = {};
    FormatLogLineArgs(line, kLogLineCapacity, format, args);
    service->Write(level, severity, line);
}

const char16_t* MaskSecret(const char16_t* secret) {
    return secret != nullptr && secret[0] != u'\0' ? u"******" : u"(empty)";
}

ILogService* GetLogService() {
    return g_pLogService.load(std::memory_order_acquire);
}

LogServiceKeptHandler SetLogServiceKeptHandler(LogServiceKeptHandler handler) {
    return g_onLogServiceKept.exchange(handler);
}

ILogService* ExchangeLogService(ILogService* service) {
    std::lock_guard<std::mutex> lock(g_logCreateMutex);
    return g_pLogService.exchange(service, std::memory_order_acq_rel);
}

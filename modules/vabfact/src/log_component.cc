#include "log_component.h"

#include <new>

#include "framework/registry.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/format.h"
#include "plat/path.h"
#include "plat/printable_text.h"
#include "service_observer.h"

namespace {

constexpr char16_t kLogFolder[] = u"log";

// The executable's directory followed by "\" and `name`.
std::u16string BelowExecutable(std::u16string_view name) {
    std::u16string path = plat::GetExecutableDirectory();
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += name;
    return path;
}

// The text as one line: its closing line breaks dropped (the log client ends each line
// with one of its own, after any the message itself ends with), every other control,
// reordering or line-separating character written as an escape (tabs kept, CR and LF as
// "\r" and "\n"), so that the text cannot begin a line of its own nor act on a terminal
// that shows the file.
std::string OneLine(const char16_t* text) {
    std::u16string_view view(text);
    while (!view.empty() && (view.back() == u'\n' || view.back() == u'\r')) view.remove_suffix(1);
    return plat::PrintableText(view, plat::kPrintableKeepTab | plat::kPrintableBreaksByLetter);
}

}  // namespace

CLogFileWriter& CLogFileWriter::Instance() {
    alignas(CLogFileWriter) static unsigned char storage[sizeof(CLogFileWriter)];
    static CLogFileWriter* const instance = new (storage) CLogFileWriter();
    return *instance;
}

std::u16string CLogFileWriter::FilePathFor(const plat::SystemTime& now) {
    char16_t name[64];
    plat::Format(name, u"%s\\kdrm_%04u%02u%02u.log", kLogFolder, unsigned{now.wYear},
                 unsigned{now.wMonth}, unsigned{now.wDay});
    return BelowExecutable(name);
}

std::string CLogFileWriter::FormatLine(const plat::SystemTime& now, std::int32_t level,
                                       std::int32_t severity, const char16_t* text) {
    char16_t head[96];
    plat::Format(head, u"%04u-%02u-%02u %02u:%02u:%02u.%03u ", unsigned{now.wYear},
                 unsigned{now.wMonth}, unsigned{now.wDay}, unsigned{now.wHour},
                 unsigned{now.wMinute}, unsigned{now.wSecond}, unsigned{now.wMilliseconds});
    std::u16string line = head;
    if (severity == kLogSeverityInfo) {
        line += u"INFO ";
    } else if (severity == kLogSeverityError) {
        line += u"ERROR ";
    } else {
        line += plat::FormatToString(u"S%d ", severity);
    }
    if (level != 0) line += plat::FormatToString(u"L%d ", level);
    return plat::Utf16ToUtf8(line, plat::ConvertMode::kSubstitute).value() + OneLine(text) + '\n';
}

std::int32_t CLogFileWriter::Write(std::int32_t level, std::int32_t severity,
                                   const char16_t* text) {
    if (text == nullptr) return 0;
    plat::SystemTime now;
    plat::GetLocalTime(&now);
    const std::string line = FormatLine(now, level, severity, text);
    const std::u16string path = FilePathFor(now);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bFailWrites) return 0;
    bool written = false;
    if (path == m_path || OpenLocked(path)) {
        std::uint32_t count = 0;
        // One append write per line: lines of other writers of the file never cut into it.
        written = plat::WriteFile(m_file, line.data(), static_cast<std::uint32_t>(line.size()),
                                  &count) &&
                  count == line.size();
    }
    if (!written && !m_bReportedFailure) {
        m_bReportedFailure = true;
        DebugPrint(u"VabFact[Error]: cannot write the log file %s\n", path.c_str());
    }
    if (written) m_bReportedFailure = false;
    return written ? 1 : 0;
}

bool CLogFileWriter::OpenLocked(const std::u16string& path) {
    if (m_file != nullptr) {
        plat::CloseHandle(m_file);
        m_file = nullptr;
        m_path.clear();
    }
    plat::CreateDirectory(BelowExecutable(kLogFolder).c_str());  // may exist already
    plat::HANDLE file = plat::CreateFile(path.c_str(), plat::FILE_APPEND_DATA, plat::OPEN_ALWAYS);
    if (file == plat::INVALID_HANDLE_VALUE) return false;
    m_file = file;
    m_path = path;
    return true;
}

void CLogFileWriter::SetFailWrites(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailWrites = fail;
}

void CLogFileWriter::ShutDown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr) plat::CloseHandle(m_file);
    m_file = nullptr;
    std::u16string().swap(m_path);
}

CLogComponent::CLogComponent() {
    CServiceObserver& observer = CServiceObserver::Instance();
    observer.AddLive(CID_LOG, this);
    VabFactServiceObservation observation =
        CServiceObserver::NewObservation(kServiceLogCreated);
    observation.componentId = CID_LOG;
    observation.component = reinterpret_cast<std::uintptr_t>(static_cast<IComponent*>(this));
    observer.Record(observation);
}

std::int32_t CLogComponent::Write(std::int32_t level, std::int32_t severity,
                                  const char16_t* text) {
    // No call guard: lines come from several threads, and writing calls nothing that could
    // end the component.
    if (!CheckInitialized("Write")) return 0;
    const std::int32_t result = CLogFileWriter::Instance().Write(level, severity, text);
    VabFactServiceObservation observation = CServiceObserver::NewObservation(kServiceLogWrite);
    observation.componentId = CID_LOG;
    observation.component = reinterpret_cast<std::uintptr_t>(static_cast<IComponent*>(this));
    observation.level = level;
    observation.severity = severity;
    observation.result = result;
    observation.nullText = text == nullptr ? 1 : 0;
    CopyObservedText(observation.text, kServiceTextCapacity, text);
    CServiceObserver::Instance().Record(observation);
    return result;
}

std::int32_t CLogComponent::Uninitialize() {
    CServiceObserver& observer = CServiceObserver::Instance();
    observer.RemoveLive(CID_LOG, this);
    VabFactServiceObservation observation =
        CServiceObserver::NewObservation(kServiceLogReleased);
    observation.componentId = CID_LOG;
    observation.component = reinterpret_cast<std::uintptr_t>(static_cast<IComponent*>(this));
    observer.Record(observation);
    return 0;
}

// CLogComponent: the log component of the factory module (CID_LOG; contract in
// vabfact/services.h), and the module-wide file writer behind every instance.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "framework/component_impl.h"
#include "framework/log_service.h"
#include "plat/clock.h"
#include "plat/handle.h"

// The one writer of the module's log files: every instance writes through it.
class CLogFileWriter {
public:
    // Built on first use in static storage and never destroyed.
    static CLogFileWriter& Instance();

    // Appends one line for (level, severity, text) to today's file. 1 when written.
    std::int32_t Write(std::int32_t level, std::int32_t severity, const char16_t* text);

    // The file a line written at `now` goes to.
    static std::u16string FilePathFor(const plat::SystemTime& now);

    // The line written for text at `now`, UTF-8, line feed included.
    static std::string FormatLine(const plat::SystemTime& now, std::int32_t level,
                                  std::int32_t severity, const char16_t* text);

    void SetFailWrites(bool fail);

    // At the module's unload: closes the open file.
    void ShutDown();

private:
    CLogFileWriter() = default;

    // Opens path for appending (creating its folder), keeping the handle (m_mutex held).
    bool OpenLocked(const std::u16string& path);

    std::mutex m_mutex;
    std::u16string m_path;  // the file m_file is open on
    plat::HANDLE m_file = nullptr;
    bool m_bFailWrites = false;
    bool m_bReportedFailure = false;
};

class CLogComponent final : public TComponentImpl<ILogService, CID_LOG> {
public:
    CLogComponent();

    std::int32_t Write(std::int32_t level, std::int32_t severity, const char16_t* text) override;

    std::int32_t Uninitialize() override;
};

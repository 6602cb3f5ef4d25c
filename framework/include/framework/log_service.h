// ILogService: the interface of the log component (CID_LOG, 0x2000010) of another module.
// Every log line of a module reaches it through the log client (log_client.h); what the
// component does with a line (files, rotation, filtering) is its own matter.
//
// Other modules call it by position, so the declaration order is part of the binary
// contract.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

// Severities the system uses. The others a caller may pass (0, 100, 400, 500, 700) are
// handed through unchanged; their meaning is the log component's.
inline constexpr std::int32_t kLogSeverityInfo = 800;
inline constexpr std::int32_t kLogSeverityError = 300;

// The level every log call of the system passes.
inline constexpr std::int32_t kLogLevelDefault = 0;

struct ILogService : IComponent {
    static constexpr ComponentId kComponentId = CID_LOG;

    // Slot 8. Writes one line. `text` is valid only during the call and normally ends with
    // a line feed (a line cut at the log client's capacity does not). 1 when written, 0
    // otherwise; callers ignore the result. Safe from several threads.
    virtual std::int32_t Write(std::int32_t level, std::int32_t severity, const char16_t* text) = 0;

protected:
    ~ILogService() = default;
};

inline constexpr int kLogSlotWrite = 8;

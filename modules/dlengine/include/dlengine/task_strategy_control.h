// The task-strategy stand-in of "VabelDE.dll": component 1010 (ITaskStrategy,
// update/task_strategy.h), which the update window asks how to treat an advised task, and the
// control that tests use to steer and watch it (export kTaskStrategyControlExport).
//
// Advise answers what the control set last, or, when nothing is set, the request's advised
// value. Every request is kept (value and name) until ClearRequests. A new instance per
// creation request; every instance shares the module's answer and record. UI thread only.
#pragma once

#include <cstdint>

inline constexpr char kTaskStrategyControlExport[] = "TaskStrategyControl";

struct TaskStrategyRequestRecord {
    std::int32_t value;
    char16_t name[260];
};

struct ITaskStrategyControl {
    // The answer of later requests; ClearAnswer goes back to answering the advised value.
    virtual void SetAnswer(std::int32_t answer) = 0;
    virtual void ClearAnswer() = 0;
    // Requests received so far, oldest first; 1 when `index` was copied into *out.
    virtual std::int32_t GetRequestCount() = 0;
    virtual std::int32_t GetRequest(std::int32_t index, TaskStrategyRequestRecord* out) = 0;
    virtual void ClearRequests() = 0;

protected:
    ~ITaskStrategyControl() = default;
};

using PFN_TaskStrategyControl = ITaskStrategyControl* (*)();

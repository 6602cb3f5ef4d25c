// ITaskStrategy: component 1010 (CID_TASK_STRATEGY) of another module, which the update window
// asks how to treat an advised task. Called by position: declaration order is the contract.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

#pragma pack(push, 1)

// The request the update window builds (zeroed first).
struct TaskStrategyRequest {
    std::int32_t reserved0;   // 0
    std::int32_t value;       // 4: the advised value
    std::int32_t reserved8;   // 8
    char16_t name[260];       // 12: "TaskStrategyAdvise"
    std::int32_t kind;        // 532: 36
    std::int32_t flag;        // 536: 1
    std::uint8_t reserved540[520];
};
static_assert(sizeof(TaskStrategyRequest) == 1060);
static_assert(offsetof(TaskStrategyRequest, value) == 4);
static_assert(offsetof(TaskStrategyRequest, name) == 12);
static_assert(offsetof(TaskStrategyRequest, kind) == 532);
static_assert(offsetof(TaskStrategyRequest, flag) == 536);

#pragma pack(pop)

inline constexpr char16_t kTaskStrategyRequestName[] = u"TaskStrategyAdvise";
inline constexpr std::int32_t kTaskStrategyRequestKind = 36;

struct ITaskStrategy : IComponent {
    static constexpr ComponentId kComponentId = CID_TASK_STRATEGY;
    // 8: the strategy's answer to the request (owned by the caller, valid during the call).
    virtual std::int32_t Advise(const TaskStrategyRequest* request) = 0;

protected:
    ~ITaskStrategy() = default;
};

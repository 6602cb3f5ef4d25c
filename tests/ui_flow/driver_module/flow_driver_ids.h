// The step-window stand-in of "flowtest.dll" for runs of the application with the flow.
//
// Created from [client] modules after the flow, it finds the flow by module type, reports
// "start <state>" and advises itself; in the message loop it feeds the inputs of [flowtest]
// inputs (comma separated) one after the other. It reports "state <n>" for every change it
// hears, quits with code 6 when the flow ends (as the frame does), and otherwise quits with
// 100 + the state once its inputs are done. Released, it unadvises and reports "release".
// Reports are texts of report kAppTestReport (app_test_ids.h).
#pragma once

#include <cstdint>

inline constexpr std::int32_t kFlowDriverId = 0x2100101;  // module type 21
inline constexpr std::int32_t kFlowDriverModuleType = 21;

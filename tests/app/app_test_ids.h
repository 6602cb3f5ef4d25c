// The component classes of the application's test module ("apptest.dll"), which stand in
// for the step modules in the application's tests, and what each does.
//
// Every one is an IUpdate (so also an IModule) and, once initialised, tells the
// application's report sink what happens to it, as texts of report kAppTestReport:
//   "init 0x<id> type <type>"             after IModule::Initialize
//   "release 0x<id> sees <types>"         when released: the module types (among
//                                         kAppTestProbedTypes) GetModule still finds
//   "callback <value> -> <result>"        the quitter's InvokeRunCallback
//   "quit <code>"                         the quitter, right before IApplication::Quit
// Settings come from [apptest] of the common configuration:
//   quitcode     the quitter's code (default 0)
//   callback     non-zero: the quitter first calls InvokeRunCallback with it
//   launchat     non-zero: the quitter first calls IApplication::LaunchProcess with it
//   manifest     the update stand-in's pre-download manifest (absent or empty: none)
//   manifesthex  the same as hexadecimal UTF-8 (for CR, LF, NUL); wins over manifest
//   gamepid      the update stand-in's game process id
#pragma once

#include <cstdint>

inline constexpr std::int32_t kAppTestModuleA = 0x2100001;      // type 11
inline constexpr std::int32_t kAppTestModuleB = 0x2100002;      // type 12
inline constexpr std::int32_t kAppTestNoCreate = 0x2100003;     // creation fails
inline constexpr std::int32_t kAppTestInitFails = 0x2100004;    // type 13, Initialize 0
inline constexpr std::int32_t kAppTestQuitter = 0x2100005;      // type 14, quits in the loop
inline constexpr std::int32_t kAppTestUpdate = 0x2100006;       // type 3, the update core

inline constexpr std::int32_t kAppTestIds[] = {kAppTestModuleA,   kAppTestModuleB,
                                               kAppTestNoCreate,  kAppTestInitFails,
                                               kAppTestQuitter,   kAppTestUpdate};

inline constexpr std::int32_t kAppTestReport = 1000;
inline constexpr std::int32_t kAppTestProbedTypes[] = {3, 5, 11, 12, 13, 14};

// The launcher host's exit status. The application's quit code passes through as it is (the
// system keeps its low 8 bits): callers of the launcher act on it. The host's own failures
// take statuses of the sysexits convention that no quit code of the system uses.
#pragma once

#include <cstddef>

namespace launcher {

// The application ended without reporting a quit code.
inline constexpr int kExitNoQuitCode = 0;
// The command line is wrong (EX_USAGE).
inline constexpr int kExitUsage = 64;
// The display went away while the windows were on it (EX_UNAVAILABLE).
inline constexpr int kExitDisplayLost = 69;
// The library or the factory module would not unload (EX_SOFTWARE).
inline constexpr int kExitUnload = 70;
// The client directory could not be loaded or configured (EX_CONFIG).
inline constexpr int kExitConfig = 78;

struct ExitStatusMeaning {
    int status;
    const char* meaning;
};

// Every status the host can exit with, the quit codes first; --help and the README list them.
inline constexpr ExitStatusMeaning kExitStatuses[] = {
    {kExitNoQuitCode,
     "the application ended without a quit code (it handed over to the repair tool, or the "
     "client's self-update could not start)"},
    {2,
     "the flow ended: the game ended, or the player closed the main window (the close code, "
     "report id 9, names the step)"},
    {3, "the client updated itself and restarts through its update assistant"},
    {9, "the login window handed over to the repair tool"},
    {10, "the update window handed over to the repair tool"},
    {11, "the game and the repair tool are both broken (forced file check)"},
    {12, "the player declined the repair (forced file check)"},
    {13, "the repair failed (forced file check)"},
    {101, "the player closed the update window"},
    {102, "the player closed the update window while it was connecting"},
    {kExitUsage,
     "usage error: an unknown option, a missing value, an unusable --command-line-fd, no "
     "client directory, or a --results or --answers file that cannot be read"},
    {kExitDisplayLost, "the display went away during the run"},
    {kExitUnload, "the library or the factory module would not unload"},
    {kExitConfig,
     "the client directory could not be loaded or configured: no libkdrm.so, no \"Vabel.ini\" "
     "or factory module, a \"config/commonconfig.cfg\" that is missing, unreadable or "
     "reads as nothing (not text, or no section and no key), no layout engine for "
     "--answers or --screenshots, or no application"},
};

inline constexpr std::size_t kExitStatusCount = sizeof kExitStatuses / sizeof kExitStatuses[0];

}  // namespace launcher

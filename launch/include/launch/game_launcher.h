// CGameLauncher: starts the game (or adopts the one the update core pre-started), optionally
// a companion "cross" process, and watches both until they are done, then reports once to
// its IGameLauncherSink. The launch window creates one per start sequence and is its sink.
//
// Done means: the game posted GM_GAME_EXIT (and the cross process GM_CROSS_EXIT, or it ended
// or timed out) to the hidden receiver window, a process ended, or the exit time-out passed.
// A watch timer (timer component 50 through CTimerHelper, every kWatchIntervalMs) looks at
// the processes; the receiver window takes the messages. Both run on the thread that called
// Initialize and StartGame, in its message loop, and read time through the platform's clock.
//
// Processes start without a shell: the game with exactly the command-line text the caller
// built, the cross process with the text built here. The game's command line carries the
// login signature: log lines show only its program part. A process counts as ended when a
// wait on its handle says so (never by comparing its exit code with STILL_ACTIVE, which a
// process may return); its exit code is kept and offered by GetGameExitCode /
// GetCrossExitCode, also while the sink runs.
//
// The sink is called after the launcher has stopped (timer, window and handles gone), and
// nothing of the launcher is touched after the call, so the sink may delete the launcher.
#pragma once

#include <cstdint>

#include "framework/component_holder.h"
#include "framework/component_timer.h"
#include "framework/config_access.h"
#include "framework/helper_set.h"
#include "plat/handle.h"
#include "plat/message.h"
#include "plat/window.h"

// Receiver-window messages, posted by the game and the cross process.
inline constexpr std::uint32_t GM_GAME_EXIT = 3024;    // 0xBD0: the game ends
inline constexpr std::uint32_t GM_CROSS_EXIT = 3025;   // 0xBD1: the cross process ends
inline constexpr std::uint32_t GM_EXIT_REPORT = 3026;  // 0xBD2: a pair for report A (lParam 0) or B

// Exit flags handed to the sink.
inline constexpr std::int32_t kGameExitTimeout = 0x01;       // exit time-out passed
inline constexpr std::int32_t kGameExitNotice = 0x02;        // GM_GAME_EXIT arrived
inline constexpr std::int32_t kGameProcessEnded = 0x04;      // game ended or unreadable
inline constexpr std::int32_t kCrossTimeout = 0x08;          // cross time-out passed
inline constexpr std::int32_t kCrossExitNotice = 0x10;       // GM_CROSS_EXIT arrived
inline constexpr std::int32_t kCrossProcessEnded = 0x20;     // cross ended or unreadable
inline constexpr std::int32_t kGameNotCreated = 0x40;        // the game did not start

// Capacities in characters, terminator included.
inline constexpr int kReceiverNameCount = 520;
inline constexpr int kExitReportCount = 128;
inline constexpr int kCrossPathCount = 520;
inline constexpr int kCrossCommandCount = 260;
// The longest command line a process can be given (as Windows' CreateProcess).
inline constexpr int kMaxCommandLineCount = 32767;

inline constexpr std::int32_t kDefaultExitTimeoutMs = 30000;
inline constexpr std::int32_t kDefaultCrossTimeoutMs = 10000;
inline constexpr std::int32_t kWatchIntervalMs = 1000;

// The launcher's one report.
struct IGameLauncherSink {
    virtual void OnGameExit(std::int32_t flags, const char16_t* reportA, const char16_t* reportB,
                            std::int32_t crossResult) = 0;

protected:
    ~IGameLauncherSink() = default;
};

class CGameLauncher : public CComponentHolder,
                      public CTimerHelper<CGameLauncher>,
                      public CHelperSet {
public:
    CGameLauncher();
    // Stop's cleanup, without a report.
    ~CGameLauncher() override;

    CGameLauncher(const CGameLauncher&) = delete;
    CGameLauncher& operator=(const CGameLauncher&) = delete;

    // Keeps the sink; a time-out above 0 replaces kDefaultExitTimeoutMs; creates the receiver
    // window named `name`. 1 when the window exists. A null or empty name, or one of
    // kReceiverNameCount characters or more (the game could never find the window), gives
    // no window and 0. `flag` is not used.
    std::int32_t Initialize(const char16_t* name, std::int32_t flag, std::int32_t exitTimeoutMs,
                            IGameLauncherSink* sink);

    // Values of the cross process's command line.
    void SetCrossInfo(std::uint32_t accountNumber, std::int32_t ispValue, std::int32_t serverId,
                      std::uint32_t serviceId);

    // Starts the game (or adopts the pre-started one, see the source), and the cross process
    // when `withCross` is non-zero and [Cross] Path is set; starts the watch. Non-zero when the
    // game runs. A game that cannot be started is reported at once (kGameNotCreated).
    // `preStartedProcess` stays the caller's: the launcher watches a handle of its own.
    std::int32_t StartGame(const char16_t* exePath, const char16_t* commandLine,
                           const char16_t* workDirectory, std::int32_t inheritHandles,
                           std::int32_t creationFlags, std::uint32_t preStartedPid,
                           plat::HANDLE preStartedProcess, plat::HANDLE preStartEvent,
                           std::int32_t withCross);

    std::uint32_t GetGamePid() const { return m_gamePid; }
    // The total watch time in use.
    std::int32_t GetExitTimeoutMs() const { return m_exitTimeoutMs; }

    // Clears the sink, stops the timer, drains and destroys the receiver window, closes the
    // process handles. The processes keep running. May be called more than once.
    void Stop();

    // The watch tick (every kWatchIntervalMs while a game is watched).
    void OnInterval(std::int32_t param);

    // The exit code of the game / cross process once the launcher saw it end; false while
    // unknown (running, never started, or its state could not be read).
    bool GetGameExitCode(std::uint32_t* code) const;
    bool GetCrossExitCode(std::uint32_t* code) const;

    // The exit flags gathered so far.
    std::int32_t GetExitFlags() const { return m_exitFlags; }

    // 1 / start failure code + 10 / 0, as reported to the sink.
    std::int32_t GetCrossResult() const { return m_crossResult; }
    plat::HWND GetReceiverWindow() const { return m_hWnd; }
    const char16_t* GetReportA() const { return m_reportA; }
    const char16_t* GetReportB() const { return m_reportB; }

    // The game's command line as log lines show it: its program part, and "******" in place
    // of the rest when there is any. Into out[count]; out is emptied when it does not fit.
    static void MaskCommandLine(const char16_t* commandLine, char16_t* out, int count);

private:
    static plat::LRESULT ReceiverProc(plat::HWND hwnd, std::uint32_t message,
                                               plat::WPARAM wparam, plat::LPARAM lparam);
    std::int32_t CreateReceiverWindow();
    void OnReceiverMessage(std::uint32_t message, plat::WPARAM wparam, plat::LPARAM lparam);
    bool FinishPreStart(std::uint32_t pid, plat::HANDLE process, plat::HANDLE event);
    std::int32_t CreateCrossProcess(std::uint32_t gamePid, const char16_t* crossPath);
    // Whether the process still runs; when it has ended, its exit code into *exitCode and
    // *known = true. Logs what it found for a real handle that is not alive.
    bool IsProcessAlive(plat::HANDLE process, std::uint32_t* exitCode, bool* known);
    void AppendReport(char16_t* report, plat::WPARAM wparam);
    void ReportIfDone();
    void Report(std::int32_t flags);
    void CloseProcessHandles();

    CCommonConfigRef m_config;
    char16_t m_receiverName[kReceiverNameCount] = {};
    IGameLauncherSink* m_pSink = nullptr;
    std::uint32_t m_startTick = 0;
    bool m_bStarted = false;  // the start tick is set (a tick count of 0 is a valid time)
    std::int32_t m_exitTimeoutMs = kDefaultExitTimeoutMs;
    std::int32_t m_bInitialized = 0;
    std::int32_t m_bTimerRunning = 0;
    plat::HWND m_hWnd = 0;
    plat::LONG_PTR m_oldWndProc = 0;
    plat::HANDLE m_hGameProcess = nullptr;
    std::uint32_t m_gamePid = 0;
    std::int32_t m_bCrossDone = 1;
    std::int32_t m_bGameDone = 1;
    std::int32_t m_exitFlags = 0;
    char16_t m_reportA[kExitReportCount] = {};
    char16_t m_reportB[kExitReportCount] = {};
    plat::HANDLE m_hCrossProcess = nullptr;
    std::uint32_t m_accountNumber = 0;
    std::int32_t m_serverId = -1;
    std::int32_t m_ispValue = 0;
    std::uint32_t m_serviceId = 0;
    std::int32_t m_crossResult = 0;
    std::uint32_t m_gameExitCode = 0;
    bool m_bGameExitKnown = false;
    std::uint32_t m_crossExitCode = 0;
    bool m_bCrossExitKnown = false;
};

/*
 * Starts a game process, or adopts one the update core started early, optionally starts a
 * companion "cross" process, and watches both until it can report how the launch ended. Initialize
 * must run first: it creates a hidden receiver window under the given name. The game and the cross
 * process post exit notices and exit-report pairs to that window, and ReceiverProc routes them to
 * OnReceiverMessage. StartGame then starts a periodic timer whose OnInterval polls both process
 * handles and applies the time-outs. All paths share m_bGameDone, m_bCrossDone and m_exitFlags,
 * and end in Report, which runs Stop before calling the sink so that the sink may delete the
 * launcher.
 */
#include "launch/game_launcher.h"

#include <string>

#include "framework/bounded_string.h"
#include "framework/log_client.h"
#include "framework/string_helpers.h"
#include "plat/clock.h"
#include "plat/cmdline.h"
#include "plat/error.h"
#include "plat/format.h"
#include "plat/named.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/wait.h"

namespace {

// The window is made of this predefined class, so no class of its own is registered; ReceiverProc
// is then swapped in as its window procedure.
constexpr char16_t kReceiverClass[] = u"static";
// Replaces everything after the program part of a command line before it is logged.
constexpr char16_t kMaskedArguments[] = u"******";

// Handles print as the 32-bit values the handle table hands out.
std::uint32_t HandleValue(plat::HANDLE handle) {
    // Cuts the pointer to 32 bits so it fits the %x in the log formats.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// A handle of our own to the process behind `process`, which stays its owner's.
plat::HANDLE DuplicateProcessHandle(plat::HANDLE process) {
    // A process id of 0 means the handle does not name a live process object, so nothing is
    // duplicated and the pre-started game is not adopted.
    if (plat::GetProcessId(process) == 0) return nullptr;
    return plat::InsertHandle(plat::ReferenceHandle(process));
}

// The folder of an absolute path; a drive root keeps its "\".
std::u16string FolderOf(const std::u16string& path) {
    // Examples: "C:\game.exe" cuts at index 2 after a drive letter and gives "C:\";
    // "C:\Games\x.exe" gives "C:\Games"; a bare "x.exe" gives an empty folder, and
    // CreateCrossProcess then passes no work directory.
    const std::size_t cut = path.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return std::u16string();
    if (cut == 2 && path[1] == u':') return path.substr(0, 3);
    return path.substr(0, cut);
}

}  // namespace

CGameLauncher::CGameLauncher() = default;

// Stop clears the sink first, so destroying a launcher never sends a report; it also kills the
// timer, takes down the window and closes both process handles.
CGameLauncher::~CGameLauncher() { Stop(); }

// Returns 1 only when a receiver window exists. The second argument is ignored. With a null or
// empty name, m_bInitialized keeps whatever it already held.
std::int32_t CGameLauncher::Initialize(const char16_t* name, std::int32_t /*flag*/,
                                       std::int32_t exitTimeoutMs, IGameLauncherSink* sink) {
    m_pSink = sink;
    // A zero or negative time-out keeps the value m_exitTimeoutMs already had.
    if (exitTimeoutMs > 0) m_exitTimeoutMs = exitTimeoutMs;
    if (name != nullptr && name[0] != u'\0') {
        // A cut or empty name would make a window that neither the game nor the cross
        // process can find by the name they were given.
        if (StringCopy(m_receiverName, kReceiverNameCount, name) != 0) {
            CreateReceiverWindow();
        } else {
            LogError(u"[Launch][CGameLauncher::Initialize]Receiver name too long (%d)",
                     StringLength(name));
        }
        // The launcher counts as initialized exactly when the window exists, because without it no
        // exit notice could arrive.
        m_bInitialized = m_hWnd != 0 ? 1 : 0;
    }
    if (m_bInitialized != 0) {
        LogInfo(u"[Launch][CGameLauncher::Initialize]Success!");
    } else {
        LogError(u"[Launch][CGameLauncher::Initialize]Fail!");
    }
    return m_bInitialized;
}

// Stored only for the cross process command line that CreateCrossProcess builds, so it must be
// called before StartGame to take effect.
void CGameLauncher::SetCrossInfo(std::uint32_t accountNumber, std::int32_t ispValue,
                                 std::int32_t serverId, std::uint32_t serviceId) {
    m_accountNumber = accountNumber;
    m_ispValue = ispValue;
    m_serverId = serverId;
    m_serviceId = serviceId;
}

std::int32_t CGameLauncher::CreateReceiverWindow() {
    // The window is created once; later calls only report whether it exists.
    if (m_hWnd == 0) {
        m_hWnd = plat::CreateWindowEx(0, kReceiverClass, m_receiverName, 0, plat::CW_USEDEFAULT,
                                      plat::CW_USEDEFAULT, plat::CW_USEDEFAULT,
                                      plat::CW_USEDEFAULT, 0, nullptr, nullptr, nullptr);
        if (m_hWnd != 0) {
            // The object pointer is stored before the window procedure is swapped, so ReceiverProc
            // can find the launcher from the first message it sees.
            plat::SetWindowLongPtr(m_hWnd, plat::GWLP_USERDATA,
                                   reinterpret_cast<plat::LONG_PTR>(this));
            // The previous procedure is kept so that Stop can put it back before destroying the
            // window.
            m_oldWndProc = plat::SetWindowLongPtr(m_hWnd, plat::GWLP_WNDPROC,
                                                  reinterpret_cast<plat::LONG_PTR>(&ReceiverProc));
        }
    }
    const std::int32_t exists = m_hWnd != 0 ? 1 : 0;
    LogInfo(u"[Launch][CGameLauncher::CreateReceiverWindow]Result(%d) : "
            u"CGameLauncher::CreateReceiverWindow()",
            exists);
    return exists;
}

plat::LRESULT CGameLauncher::ReceiverProc(plat::HWND hwnd, std::uint32_t message,
                                          plat::WPARAM wparam, plat::LPARAM lparam) {
    // Only the three launcher messages are routed to the object; every message, including these,
    // still goes on to DefWindowProc.
    if (message == GM_GAME_EXIT || message == GM_CROSS_EXIT || message == GM_EXIT_REPORT) {
        auto* self =
            reinterpret_cast<CGameLauncher*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
        // The launcher may be gone once this returns (its sink may delete it).
        if (self != nullptr && self->m_hWnd == hwnd) self->OnReceiverMessage(message, wparam, lparam);
    }
    return plat::DefWindowProc(hwnd, message, wparam, lparam);
}

void CGameLauncher::OnReceiverMessage(std::uint32_t message, plat::WPARAM wparam,
                                      plat::LPARAM lparam) {
    // A game or cross exit notice marks that side done and adds its flag. Any other message here
    // is an exit report, whose lparam chooses buffer A (0) or B (anything else).
    if (message == GM_GAME_EXIT) {
        m_bGameDone = 1;
        m_exitFlags |= kGameExitNotice;
    } else if (message == GM_CROSS_EXIT) {
        m_bCrossDone = 1;
        m_exitFlags |= kCrossExitNotice;
    } else {
        AppendReport(lparam == 0 ? m_reportA : m_reportB, wparam);
    }
    // The sink is called only once both sides are done; m_bCrossDone is cleared only when a cross
    // process actually starts.
    ReportIfDone();
}

void CGameLauncher::AppendReport(char16_t* report, plat::WPARAM wparam) {
    // wparam carries two 16-bit numbers. For example, 0x00030005 gives high 3 and low 5, and
    // "3:5;" is appended.
    const int high = static_cast<int>((wparam >> 16) & 0xFFFFu);
    const int low = static_cast<int>(wparam & 0xFFFFu);
    char16_t pair[260] = {};
    plat::Format(pair, u"%d:%d;", high, low);
    // A pair that does not fit is lost whole; the report is never cut inside a pair.
    StringCat(report, kExitReportCount, pair);
}

// Returns true only when a live pre-started game was adopted; false means StartGame must create
// the game itself.
bool CGameLauncher::FinishPreStart(std::uint32_t pid, plat::HANDLE process, plat::HANDLE event) {
    // With PreLoadGame off, the event and the pre-started process are ignored entirely and nothing
    // is signalled.
    if (GetCommonConfigInt(u"LaunchProcess", u"PreLoadGame", 0) != 1) return false;
    if (event == nullptr || !plat::SetEvent(event)) {
        LogError(u"[CUpdate][CGameLauncher::FinishPreStart]Set Event fail");
        return false;
    }
    // The event without a game: the update core's early start failed, so this start is
    // the game's only one.
    if (pid == 0 || process == nullptr) {
        LogInfo(u"[Launch][CGameLauncher::FinishPreStart]No pre-started game, starting one");
        return false;
    }
    std::uint32_t code = 0;
    bool known = false;
    // A pre-started game that has already ended is not adopted, so a fresh one is started; its
    // exit code is dropped.
    if (!IsProcessAlive(process, &code, &known)) return false;
    // The update core keeps its handle and closes it itself.
    plat::HANDLE own = DuplicateProcessHandle(process);
    if (own == nullptr) return false;
    m_hGameProcess = own;
    m_gamePid = pid;
    return true;
}

// Copies the program part of commandLine into out and replaces the rest with the mask. For
// example, "\"C:\a b\g.exe\" -q 5" becomes "\"C:\a b\g.exe\" ******", while "g.exe" alone stays
// "g.exe". Leading blanks are kept with the program part.
void CGameLauncher::MaskCommandLine(const char16_t* commandLine, char16_t* out, int count) {
    // With no room for even the terminator, out is left untouched.
    if (out == nullptr || count < 1) return;
    out[0] = u'\0';
    if (commandLine == nullptr) return;
    const std::u16string_view text(commandLine);
    std::size_t end = 0;
    while (end < text.size() && (text[end] == u' ' || text[end] == u'\t')) ++end;
    // A quoted program part runs through the closing quote, so blanks inside the quotes stay part
    // of it.
    if (end < text.size() && text[end] == u'"') {
        const std::size_t close = text.find(u'"', end + 1);
        if (close == std::u16string_view::npos) {
            // No end of the program part can be told: show nothing of the text.
            StringCopy(out, count, kMaskedArguments);
            return;
        }
        end = close + 1;
    } else {
        while (end < text.size() && text[end] != u' ' && text[end] != u'\t') ++end;
    }
    std::u16string shown(text.substr(0, end));
    // The mask is added only when non-blank text follows the program part; trailing blanks alone
    // add nothing.
    if (text.find_first_not_of(u" \t", end) != std::u16string_view::npos) {
        shown += u' ';
        shown += kMaskedArguments;
    }
    // If even the masked text does not fit, an empty text is logged instead of a cut one.
    if (StringCopy(out, count, shown.c_str()) == 0) out[0] = u'\0';
}

// Returns 1 while the game runs, even when the watch timer could not start and the end was already
// reported; returns 0 when nothing was started, after reporting kGameNotCreated.
std::int32_t CGameLauncher::StartGame(const char16_t* exePath, const char16_t* commandLine,
                                      const char16_t* workDirectory, std::int32_t inheritHandles,
                                      std::int32_t creationFlags, std::uint32_t preStartedPid,
                                      plat::HANDLE preStartedProcess, plat::HANDLE preStartEvent,
                                      std::int32_t withCross) {
    if (m_bInitialized == 0) {
        LogError(u"[Launch][CGameLauncher::StartGame]CGameLauncher Init Fail!");
        return 0;
    }
    if (exePath == nullptr) return 0;
    // One game per launcher: a second start would lose the first game's handle.
    if (m_hGameProcess != nullptr || m_bGameDone == 0) {
        LogError(u"[Launch][CGameLauncher::StartGame]A game is already watched");
        return 0;
    }

    // The masked text and hasCommandLine are kept in locals before any Report, so the failure path
    // can still log them after the launcher may have been deleted.
    std::u16string masked(kMaxCommandLineCount, u'\0');
    MaskCommandLine(commandLine, masked.data(), kMaxCommandLineCount);
    masked.resize(StringLength(masked.c_str()));
    const bool hasCommandLine = commandLine != nullptr && commandLine[0] != u'\0';

    // An adopted pre-started game skips CreateProcess entirely.
    bool running = FinishPreStart(preStartedPid, preStartedProcess, preStartEvent);
    if (!running) {
        plat::STARTUPINFO startup;
        plat::PROCESS_INFORMATION info;
        // Setting the last error here lets the shared failure log below print why no process was
        // created.
        if (commandLine != nullptr && StringLength(commandLine) >= kMaxCommandLineCount) {
            // Never start the game with a cut command line.
            plat::SetLastError(plat::ERROR_FILENAME_EXCED_RANGE);
        } else if (plat::CreateProcess(exePath, commandLine, nullptr, nullptr,
                                       inheritHandles != 0,
                                       static_cast<std::uint32_t>(creationFlags), nullptr,
                                       workDirectory != nullptr && workDirectory[0] != u'\0'
                                           ? workDirectory
                                           : nullptr,
                                       &startup, &info)) {
            // Only the process handle is needed for the watch, so the thread handle is closed at
            // once.
            plat::CloseHandle(info.hThread);
            m_hGameProcess = info.hProcess;
            m_gamePid = info.dwProcessId;
            LogInfo(u"[Launch][CGameLauncher::StartGame]Create Process = %d",
                    static_cast<int>(m_gamePid));
            running = true;
        }
    }
    if (!running) {
        const int error = static_cast<int>(plat::GetLastError());
        LogError(u"[Launch][CGameLauncher::StartGame]Create Process %s fail!GetLastError : %d",
                 exePath, error);
        m_exitFlags |= kGameNotCreated;
        Report(m_exitFlags);
        // Nothing of the launcher is touched from here: the sink may have deleted it.
        if (hasCommandLine) {
            LogInfo(u"[Launch][CGameLauncher::StartGame]CommandLine : %s", masked.c_str());
        }
        return 0;
    }

    // From here the game counts as watched: a second StartGame is refused until its end is seen.
    m_bGameDone = 0;
    LogInfo(u"[Launch][CGameLauncher::StartGame]Create Process %s Success", exePath);
    if (hasCommandLine) {
        LogInfo(u"[Launch][CGameLauncher::StartGame]CommandLine : %s", masked.c_str());
    }

    if (withCross != 0) {
        char16_t configured[kCrossPathCount] = {};
        char16_t crossPath[kCrossPathCount] = {};
        // With the store held, 0 means the configured path does not fit: it is not cut.
        bool usable = GetCommonConfigString(u"Cross", u"Path", configured, kCrossPathCount,
                                            u"") != 0 ||
                      GetCommonConfigStore() == nullptr;
        // A blank configured path leaves crossPath empty, so CreateCrossProcess returns 0 at its
        // blank check and m_crossResult keeps its earlier value.
        if (usable && IsBlankText(configured) == 0) {
            usable = ScalePath2AbsolutePath(configured, crossPath, kCrossPathCount) != 0 &&
                     NormalizePath(crossPath, kCrossPathCount) != 0;
        }
        if (usable) {
            CreateCrossProcess(m_gamePid, crossPath);
        } else {
            // A path that cannot be made whole would start another program.
            m_crossResult = static_cast<std::int32_t>(plat::ERROR_BAD_PATHNAME) + 10;
            LogError(u"[Launch][CGameLauncher::CreateCrossProcess] Faild:%d",
                     static_cast<int>(plat::ERROR_BAD_PATHNAME));
        }
    }

    // Both time-outs in OnInterval are measured from this tick.
    m_startTick = plat::GetTickCount();
    m_bStarted = true;
    if (m_bTimerRunning == 0) {
        // Runs OnInterval every kWatchIntervalMs until Stop kills the timer.
        m_bTimerRunning = StartTimer(kWatchIntervalMs, 0, &CGameLauncher::OnInterval);
        if (m_bTimerRunning == 0) {
            // Unwatched, a game that never sends its notice would never be reported: the
            // watch ends now, as at its time-out. The game keeps running.
            LogError(u"[Launch][CGameLauncher::StartGame]Watch timer not started, the launch "
                     u"is reported now");
            m_exitFlags |= kGameExitTimeout;
            Report(m_exitFlags);
            // Nothing of the launcher is touched from here: the sink may have deleted it.
        }
    }
    return 1;
}

// Starts the cross process with the game's pid and the receiver window name, so it can post to the
// same window. Returns 1 on success; on failure it stores the error plus 10 in m_crossResult, so
// error 2 is kept as 12, and success is kept as 1.
std::int32_t CGameLauncher::CreateCrossProcess(std::uint32_t gamePid, const char16_t* crossPath) {
    LogInfo(u"[Launch][CGameLauncher::CreateCrossProcess] uin:%u, ISP:%d,\tServerID:%u, "
            u"GamePID:%u, szCrossAbsPath = %s",
            m_accountNumber, static_cast<int>(m_ispValue), static_cast<std::uint32_t>(m_serverId),
            gamePid, crossPath);
    // A blank path starts nothing and leaves m_crossResult as it was.
    if (IsBlankText(crossPath) != 0) return 0;

    const std::u16string path(crossPath);
    const std::u16string folder = FolderOf(path);
    LogInfo(u"[Launch][CGameLauncher::CreateCrossProcess] szWorkDirectory = %s", folder.c_str());

    // The name goes as one argument: a name with blanks (or options) in it stays one value.
    const std::u16string command = plat::FormatToString(
        u"\"%s\" -q %u -i %d -s %d -g %d -u %u -n %s", path.c_str(), m_accountNumber,
        static_cast<int>(m_ispValue), static_cast<int>(m_serverId), static_cast<int>(gamePid),
        m_serviceId, plat::QuoteArgument(m_receiverName).c_str());
    LogInfo(u"[Launch][CGameLauncher::CreateCrossProcess] szCommand = %s", command.c_str());

    plat::ErrorCode error = 0;
    bool started = false;
    plat::PROCESS_INFORMATION info;
    if (path.find(u'"') != std::u16string::npos) {
        error = plat::ERROR_INVALID_NAME;  // no Windows file name holds a quote
    } else if (command.size() >= static_cast<std::size_t>(kCrossCommandCount)) {
        error = plat::ERROR_FILENAME_EXCED_RANGE;  // a cut command line is never started
    } else {
        // Cleared first so that a failure reads this call's own error.
        plat::SetLastError(0);
        plat::STARTUPINFO startup;
        // Handles are inherited, and the work directory is the executable's folder when it has
        // one.
        started = plat::CreateProcess(path.c_str(), command.c_str(), nullptr, nullptr, true, 0,
                                      nullptr, folder.empty() ? nullptr : folder.c_str(),
                                      &startup, &info);
        if (!started) error = plat::GetLastError();
    }
    if (started) {
        plat::CloseHandle(info.hThread);
        // Only a started cross process holds back the final report until its end is seen.
        m_bCrossDone = 0;
        m_hCrossProcess = info.hProcess;
        m_crossResult = 1;
        LogInfo(u"[Launch][CGameLauncher::CreateCrossProcess] Success !");
        return 1;
    }
    m_crossResult = static_cast<std::int32_t>(error) + 10;
    LogError(u"[Launch][CGameLauncher::CreateCrossProcess] Faild:%d", static_cast<int>(error));
    return 0;
}

// Returns true only while the process runs. On false, *known says whether *exitCode was read. A
// null handle reads as ended with an unknown code, so an unset cross handle ends the cross side at
// the first poll.
bool CGameLauncher::IsProcessAlive(plat::HANDLE process, std::uint32_t* exitCode, bool* known) {
    *known = false;
    if (process == nullptr) return false;
    // Waiting tells a running process from one that ended with any code, 259 included.
    const std::uint32_t wait = plat::WaitForSingleObject(process, 0);
    if (wait == plat::WAIT_TIMEOUT) return true;
    std::uint32_t code = 0;
    if (wait == plat::WAIT_OBJECT_0 && plat::GetExitCodeProcess(process, &code)) {
        *exitCode = code;
        *known = true;
        LogError(u"GetExitCodeProcess handler 0x%x Success!ExitCode %d", HandleValue(process),
                 static_cast<int>(code));
    } else {
        LogError(u"GetExitCodeProcess handler 0x%x fail!LastErrorCode= %d", HandleValue(process),
                 static_cast<int>(plat::GetLastError()));
    }
    return false;
}

// Runs on each watch tick. It first applies the overall exit time-out, then polls whichever side
// is not done yet, then reports once both are done.
void CGameLauncher::OnInterval(std::int32_t /*param*/) {
    const std::uint32_t now = plat::GetTickCount();
    // Unsigned subtraction keeps elapsed right across a tick wrap. For example, a start of
    // 0xFFFFFF00 and a now of 0x100 give 0x200.
    const std::uint32_t elapsed = now - m_startTick;
    // The overall time-out reports at once, whatever the done flags say; Report stops the timer,
    // so nothing runs after it.
    if (m_bStarted && elapsed > static_cast<std::uint32_t>(m_exitTimeoutMs)) {
        LogError(u"[Launch][CGameLauncher::OnInterval]GameLauncher wait for exitnotify timeout!");
        m_exitFlags |= kGameExitTimeout;
        Report(m_exitFlags);
        return;
    }
    if (m_bGameDone == 0) {
        bool known = false;
        // The exit code is stored on the launcher and read back later through GetGameExitCode.
        if (!IsProcessAlive(m_hGameProcess, &m_gameExitCode, &known)) {
            m_bGameDone = 1;
            m_bGameExitKnown = known;
            m_exitFlags |= kGameProcessEnded;
            LogError(u"[Launch][CLauncher::OnInterval]Game 0x%x Exit!", HandleValue(m_hGameProcess));
        }
    }
    if (m_bCrossDone == 0) {
        bool known = false;
        if (!IsProcessAlive(m_hCrossProcess, &m_crossExitCode, &known)) {
            m_bCrossDone = 1;
            m_bCrossExitKnown = known;
            m_exitFlags |= kCrossProcessEnded;
        }
        // Read again on every tick, so a changed configuration value applies to the running watch.
        const int crossTimeout =
            GetCommonConfigInt(u"timeout", u"crosstimeout", kDefaultCrossTimeoutMs);
        // A cross process still running past its time-out counts as done, so the game's end alone
        // can finish the launch.
        if (m_bStarted && elapsed > static_cast<std::uint32_t>(crossTimeout)) {
            m_bCrossDone = 1;
            m_exitFlags |= kCrossTimeout;
        }
    }
    ReportIfDone();
}

void CGameLauncher::ReportIfDone() {
    if (m_bGameDone != 0 && m_bCrossDone != 0) Report(m_exitFlags);
}

// Copies everything the sink needs into locals, then stops the launcher, then calls the sink. The
// report texts passed on therefore outlive the launcher if the sink deletes it.
void CGameLauncher::Report(std::int32_t flags) {
    if ((flags & kGameExitNotice) != 0) {
        LogInfo(u"[Launch][CGameLauncher] 【KDRMExitCode:%d】window receive KDRM_GMAE_EXIT !!!",
                static_cast<int>(flags));
    }
    IGameLauncherSink* sink = m_pSink;
    char16_t reportA[kExitReportCount];
    char16_t reportB[kExitReportCount];
    StringCopy(reportA, kExitReportCount, m_reportA);
    StringCopy(reportB, kExitReportCount, m_reportB);
    const std::int32_t crossResult = m_crossResult;
    // Stopped before the sink runs: the sink may delete the launcher, and a message still
    // queued or a late tick finds no sink.
    Stop();
    if (sink != nullptr) sink->OnGameExit(flags, reportA, reportB, crossResult);
}

void CGameLauncher::Stop() {
    // Cleared first: any report attempted later reaches no sink.
    m_pSink = nullptr;
    if (m_bTimerRunning != 0) {
        StopTimer();
        m_bTimerRunning = 0;
    }
    if (m_hWnd != 0) {
        const plat::HWND hwnd = m_hWnd;
        // Detached first, so nothing dispatched while the queue is drained reaches us.
        plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, 0);
        if (m_oldWndProc != 0) plat::SetWindowLongPtr(hwnd, plat::GWLP_WNDPROC, m_oldWndProc);
        m_oldWndProc = 0;
        plat::MSG msg;
        // Drains at most kMaxPostedMessages + 1 messages posted to this window, so a window that
        // keeps receiving posts cannot hold Stop in the loop.
        for (std::size_t n = 0; n <= plat::kMaxPostedMessages &&
                                plat::PeekMessage(&msg, hwnd, 0, 0, plat::PM_REMOVE);
             ++n) {
            if (msg.message == plat::WM_QUIT) {
                // The quit passes every filter; it belongs to the loop, not to this window.
                plat::PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
        }
        // Destroyed only after its old procedure is restored and its queue is drained.
        plat::DestroyWindow(hwnd);
        m_hWnd = 0;
    }
    // StartGame refuses to run again until Initialize succeeds again.
    m_bInitialized = 0;
    CloseProcessHandles();
}

void CGameLauncher::CloseProcessHandles() {
    if (m_hGameProcess != nullptr) {
        plat::CloseHandle(m_hGameProcess);
        m_hGameProcess = nullptr;
    }
    if (m_hCrossProcess != nullptr) {
        plat::CloseHandle(m_hCrossProcess);
        m_hCrossProcess = nullptr;
    }
}

// The code is known only when the OnInterval poll saw the game end and read its exit code; an end
// learned from a notice or a time-out leaves it unknown.
bool CGameLauncher::GetGameExitCode(std::uint32_t* code) const {
    if (code == nullptr || !m_bGameExitKnown) return false;
    *code = m_gameExitCode;
    return true;
}

// Same rule as the game code, applied to the cross process poll.
bool CGameLauncher::GetCrossExitCode(std::uint32_t* code) const {
    if (code == nullptr || !m_bCrossExitKnown) return false;
    *code = m_crossExitCode;
    return true;
}

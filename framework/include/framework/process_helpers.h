// Process helpers: finding the processes that run a given executable, and stopping this
// installation's background downloader. The update core carries them all through the
// TProcessHelper mixin; the game launcher uses IsProcessAlive alone.
//
// Paths are Windows-form and compared without regard to case (Windows rules). A process is
// identified by the full path of its executable as the system reports it; the snapshot's
// file name only preselects. Two outside programs are involved, and these helpers only find,
// ask and stop them:
//   - a program that keeps an install-tip record for a process: shared memory named
//     "Global\ZEDORIZIZ_<pid in upper-case hex>_<pid in decimal>" (cut at 31 characters)
//     holding the 8-bit (ANSI code page) path of that process's executable, terminated. It
//     stands for processes that may not be opened.
//   - the background downloader of this installation, "BackgroundDownloader.exe" in the
//     executable's directory. While it runs it holds the mutex "<$ text>BKGDOWNLOADER" and
//     has top-level windows of class "static" titled "<last 30 characters of the $ text>_
//     KDRM_BKGDLOADER"; it is asked to exit by posting BKGDL_QUIT_MSG (wParam 0, lParam 0)
//     to such a window. The $ text is the executable's directory without a trailing
//     separator, every "\" and "/" replaced by "$" (as for the repair tool's mutex, without
//     lower-casing). Each client directory so has its own names.
//
// Ending a process: only one whose executable path was read and matched is ever ended. A
// process known only through its install-tip record is found (OpenProcessByPath) but never
// ended here: the record is a claim of another program, not the system's word.
//
// Processes are opened and ended through CurrentProcessCalls() (process_calls.h), so that a
// test can refuse either. Log lines go through the log client; debugger lines through
// DebugTrace. Nothing here keeps state: safe from several threads, on the caller's thread.
#pragma once

#include <cstdint>

#include "plat/handle.h"

// The message that asks the background downloader to exit.
inline constexpr std::uint32_t BKGDL_QUIT_MSG = 0x8889;

inline constexpr char16_t kBkgDownloaderFileName[] = u"BackgroundDownloader.exe";
inline constexpr char16_t kBkgDownloaderWindowClass[] = u"static";
inline constexpr char16_t kBkgDownloaderWindowSuffix[] = u"KDRM_BKGDLOADER";
inline constexpr char16_t kBkgDownloaderMutexSuffix[] = u"BKGDOWNLOADER";

// How many characters of the $ text end the window title.
inline constexpr int kBkgDownloaderTitleTail = 30;

// How the downloader is given time to exit after it was asked: up to this many checks,
// each followed by a sleep on the platform clock.
inline constexpr int kBkgDownloaderQuitChecks = 5;
inline constexpr std::uint32_t kBkgDownloaderQuitSleepMs = 300;

// The owner tag and the longest name (in characters, without the terminator) of install-tip
// records; the byte size callers read them into.
inline constexpr char kInstallTipOwner[] = "ZEDORIZIZ";
inline constexpr int kInstallTipNameMax = 31;
inline constexpr int kInstallTipBytes = 520;

// 1 when a process that may not be opened (query, read and terminate rights) runs `path`
// according to its install-tip record; 0 otherwise, for a null path and for a path of 520
// characters or more. Processes that may be opened are not examined (IsProcessRunningByPath
// covers them). Writes "CheckProcessIsRuningByName_AddShell %s" and "..., return %d" to the
// debugger output.
int CheckProcessIsRuningByName_AddShell(const char16_t* path);

// 1 when a process that may be opened runs exactly the executable `path` (its full image
// path equals path, ignoring case); 0 otherwise or for a null path.
int IsProcessRunningByPath(const char16_t* path);

// A handle (the caller closes it) of a process running `path`, already normalised by the
// caller (NormalizePath): one that opens with all access and whose normalised executable
// path equals path; or, for one that may not be opened, one whose install-tip record names
// path, opened with terminate rights only (null when even that fails; the walk ends there).
// Null when none matches or path is null.
plat::HANDLE OpenProcessByPath(const char16_t* path);

// 1 while the process has not ended (its exit code reads STILL_ACTIVE). 0 for a null handle
// (nothing logged); otherwise 0 with a LogError line giving the exit code, or the system
// error when the exit code cannot be read.
int IsProcessAlive(plat::HANDLE process);

// Stops this installation's background downloader. When its mutex exists: each of its
// windows whose process runs this installation's downloader (checked by executable path) is
// posted BKGDL_QUIT_MSG; the process is given kBkgDownloaderQuitChecks checks with a sleep
// after each to exit, then ended with exit code 0. When the mutex still exists afterwards,
// the process found by path (OpenProcessByPath) is ended, provided its executable path was
// read and matched. Returns 1 when nothing runs, or every process it had to end has ended;
// 0 when an end failed, a process it should end could not be identified by its path, or the
// names of this installation cannot be built. Logs the outcome.
int TerminateBackgroundDownloader();

// The downloader's window title into dst[count]. 1 when written; 0 for a null dst or
// count <= 0, when the executable's directory is unknown or its $ text has 520 characters or
// more, or when the title does not fit (dst then holds a cut, terminated title).
int GetBkgDownloaderWindowName(char16_t* dst, int count);

// The downloader's mutex name into dst[count]; results as GetBkgDownloaderWindowName, except
// that a name that does not fit leaves dst untouched.
int GetBkgDownloaderMutexName(char16_t* dst, int count);

// The install-tip record of process `processId`, read-only: copies the first byteCount bytes
// of the shared memory into buffer (a shorter block is copied whole and the rest of buffer
// zero-filled). 1 when copied; 0 with buffer untouched when buffer is null, byteCount <= 0,
// or the block does not exist or cannot be mapped.
int ReadInstallTipPath(std::uint32_t processId, char* buffer, int byteCount);

// The drive-letter form of a device path: the system's own path of a file (here, the host
// path). The logical drives are the letters of the drive map, A to Z; a drive's device name
// is its host directory. The first drive whose device name is a prefix of devicePath that
// ends at a component boundary wins, and dst becomes "X:" and the rest of the path with "\"
// separators ("X:\" for the drive itself). dst is emptied first and stays empty when no
// drive matches or the result does not fit in count. Nothing happens for a null argument or
// count <= 0.
void DevicePathToDosPath(const char16_t* devicePath, char16_t* dst, int count);

// The process helper object: a data-free mixin that carries the operations above as members
// of the class that takes it as a base.
class TProcessHelper {
public:
    static int CheckProcessIsRuningByName_AddShell(const char16_t* path) {
        return ::CheckProcessIsRuningByName_AddShell(path);
    }
    static int IsProcessRunningByPath(const char16_t* path) {
        return ::IsProcessRunningByPath(path);
    }
    static plat::HANDLE OpenProcessByPath(const char16_t* path) {
        return ::OpenProcessByPath(path);
    }
    static int IsProcessAlive(plat::HANDLE process) { return ::IsProcessAlive(process); }
    static int TerminateBackgroundDownloader() { return ::TerminateBackgroundDownloader(); }
    static int GetBkgDownloaderWindowName(char16_t* dst, int count) {
        return ::GetBkgDownloaderWindowName(dst, count);
    }
    static int ReadInstallTipPath(std::uint32_t processId, char* buffer, int byteCount) {
        return ::ReadInstallTipPath(processId, buffer, byteCount);
    }
    static void DevicePathToDosPath(const char16_t* devicePath, char16_t* dst, int count) {
        ::DevicePathToDosPath(devicePath, dst, count);
    }

protected:
    TProcessHelper() = default;
    TProcessHelper(const TProcessHelper&) = default;
    TProcessHelper& operator=(const TProcessHelper&) = default;
    ~TProcessHelper() = default;
};

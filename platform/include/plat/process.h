// Processes: starting them (CreateProcess), their handles (wait, exit code, terminate), opening
// running ones by id, and a snapshot of the running processes (Toolhelp).
//
// Starting. CreateProcess never goes through a shell. The command-line text is split by the
// rules of cmdline.h into the child's argv, and the exact text travels in the environment
// variable KDRM_COMMAND_LINE, so the child's GetCommandLine gives it back unchanged. The
// program is a Windows-form path translated by the path layer (path.h): a relative path is
// taken relative to the executable's directory. The child gets standard input, output and
// error of this process and, unless `inherit_handles` is true, no other descriptor (every
// descriptor of the platform is close-on-exec; with `inherit_handles` the descriptors
// someone opened without close-on-exec are passed on too).
//
// Handles. A process handle refers to the process through a pidfd, so it can never reach
// another process that later got the same id. Waits on it (WaitForSingleObject, wait.h)
// measure their time-out in real time. Exit codes: a normal exit gives the status the child
// returned (0-255: the system keeps only the low 8 bits); a process ended by
// TerminateProcess of this process gives the code asked for; one ended by another signal
// gives 128 + the signal number. A process started here is reaped by the platform, once it
// has ended, whether or not its handles are still open; so is one whose handles were all
// closed while it ran. A child that another part of the program reaps itself (waitpid(-1))
// loses its exit code (GetExitCodeProcess then fails).
//
// Every function is safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/handle.h"
#include "plat/named.h"

namespace plat {

// The exit code of a process (or thread) that has not ended.
inline constexpr std::uint32_t STILL_ACTIVE = 259;

// Access rights of OpenProcess (accepted; the only check is the user, see OpenProcess).
inline constexpr std::uint32_t PROCESS_TERMINATE = 0x0001u;
inline constexpr std::uint32_t PROCESS_VM_READ = 0x0010u;
inline constexpr std::uint32_t PROCESS_QUERY_INFORMATION = 0x0400u;
inline constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000u;
inline constexpr std::uint32_t PROCESS_ALL_ACCESS = 0x001FFFFFu;

// Creation flags. The console and priority flags are accepted and mean nothing here;
// CREATE_SUSPENDED is refused (ERROR_NOT_SUPPORTED).
inline constexpr std::uint32_t CREATE_SUSPENDED = 0x00000004u;
inline constexpr std::uint32_t DETACHED_PROCESS = 0x00000008u;
inline constexpr std::uint32_t CREATE_NEW_CONSOLE = 0x00000010u;
inline constexpr std::uint32_t NORMAL_PRIORITY_CLASS = 0x00000020u;
inline constexpr std::uint32_t CREATE_UNICODE_ENVIRONMENT = 0x00000400u;
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000u;

// Errors of this file beside those of error.h.
inline constexpr ErrorCode ERROR_BAD_LENGTH = 24;
inline constexpr ErrorCode ERROR_BAD_ENVIRONMENT = 10;

// Start-up information: accepted and not consulted (there are no windows to place).
struct STARTUPINFO {
    std::uint32_t cb = sizeof(STARTUPINFO);
    std::uint32_t dwFlags = 0;
    std::uint16_t wShowWindow = 0;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr;
    std::uint32_t dwProcessId = 0;
    std::uint32_t dwThreadId = 0;
};

// Starts a program.
//   application: the program (Windows form). When null, the program is the first word of
//     `command_line` (quotes dropped): a name with a directory part is taken as a path; a
//     bare name is looked for in the executable's directory, then in the directories of
//     PATH; in both cases the name as given is tried first, then with ".exe" appended.
//   command_line: the text the child receives (null: the application's name, as Windows
//     does; empty: empty, and argv is then [""]).
//   environment: null for this process's environment, else a block of "name=value" strings
//     ended by an empty one: char16_t with CREATE_UNICODE_ENVIRONMENT, else ANSI.
//   current_directory: the child's working directory (Windows form; null: this process's).
//   inherit_handles is not consulted: the child gets this process's descriptors 0-2 and no
//     other (libraries open theirs without close-on-exec, and the game or a decoder of
//     untrusted files has no use for them).
//   startup is ignored; info receives the handles (the thread handle stands for the main
//     thread: it is signalled when the process ends) and ids (the thread id equals the
//     process id). The caller closes both handles.
// True on success (the last error untouched). False with: ERROR_FILE_NOT_FOUND (no such
// program), ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (not executable), ERROR_BAD_EXE_FORMAT,
// ERROR_DIRECTORY (the working directory does not exist), ERROR_INVALID_PARAMETER (no program
// at all, a null info), ERROR_BAD_ENVIRONMENT, ERROR_NOT_SUPPORTED (CREATE_SUSPENDED, or a
// kernel without pidfd), or the system's error.
bool CreateProcess(const char16_t* application, const char16_t* command_line,
                   const SECURITY_ATTRIBUTES* process_attributes,
                   const SECURITY_ATTRIBUTES* thread_attributes, bool inherit_handles,
                   std::uint32_t creation_flags, const void* environment,
                   const char16_t* current_directory, const STARTUPINFO* startup,
                   PROCESS_INFORMATION* info);

// Opens the running process `process_id`. A process of another user can be opened only by a
// process running as root (else ERROR_ACCESS_DENIED), as a process of another user's
// session cannot be opened on Windows. Null with ERROR_INVALID_PARAMETER when no such process
// exists (or for id 0). `access` and `inherit` are not checked.
HANDLE OpenProcess(std::uint32_t access, bool inherit, std::uint32_t process_id);

// The process's id. 0 with ERROR_INVALID_HANDLE for a handle that is not a process.
std::uint32_t GetProcessId(HANDLE process);

// STILL_ACTIVE while the process runs, then its exit code (rules at the top). False with
// ERROR_INVALID_HANDLE, or ERROR_NOT_SUPPORTED for a process that is not a child of this
// process and whose exit status the system no longer keeps.
bool GetExitCodeProcess(HANDLE process, std::uint32_t* exit_code);

// Ends the process (SIGKILL) and makes `exit_code` its exit code as seen here; returns before
// the process is gone (wait on the handle to know). False with ERROR_ACCESS_DENIED when it has
// already ended or may not be signalled, ERROR_INVALID_HANDLE.
bool TerminateProcess(HANDLE process, std::uint32_t exit_code);

// The Windows-form path of the process's executable (QueryFullProcessImageName): copies it
// into `buffer` of *size characters and sets *size to its length. False with
// ERROR_INSUFFICIENT_BUFFER (buffer too small; *size unchanged), ERROR_ACCESS_DENIED (the
// system does not show it, as for another user's process), ERROR_PATH_NOT_FOUND (not on a
// mapped drive), ERROR_INVALID_HANDLE.
bool QueryFullProcessImageName(HANDLE process, std::uint32_t flags, char16_t* buffer,
                               std::uint32_t* size);

// The same path as a string, empty (with the last error) on failure.
std::u16string GetProcessImagePath(HANDLE process);

// ---------------------------------------------------------------------------------------
// Snapshots of the running processes (CreateToolhelp32Snapshot).

inline constexpr std::uint32_t TH32CS_SNAPPROCESS = 0x00000002u;

struct PROCESSENTRY32 {
    std::uint32_t dwSize = sizeof(PROCESSENTRY32);
    std::uint32_t cntUsage = 0;
    std::uint32_t th32ProcessID = 0;
    std::uintptr_t th32DefaultHeapID = 0;
    std::uint32_t th32ModuleID = 0;
    std::uint32_t cntThreads = 0;
    std::uint32_t th32ParentProcessID = 0;
    std::int32_t pcPriClassBase = 0;
    std::uint32_t dwFlags = 0;
    char16_t szExeFile[260] = {};  // the executable's file name, without its directory
};

// Takes a snapshot of the processes that run now (TH32CS_SNAPPROCESS; other kinds fail with
// ERROR_NOT_SUPPORTED). The executable's file name is that of its path when the system shows
// the path, else the kernel's short command name. INVALID_HANDLE_VALUE on failure.
// Close the snapshot with CloseHandle.
HANDLE CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t process_id);

// The first / next entry of a snapshot. False with ERROR_NO_MORE_FILES after the last,
// ERROR_BAD_LENGTH when entry->dwSize is too small, ERROR_INVALID_HANDLE.
bool Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
bool Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);

// One running process, with its executable in Windows form.
struct ProcessSnapshotEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::u16string exe_file;  // as PROCESSENTRY32::szExeFile
    std::u16string exe_path;  // Windows-form full path; empty when the system does not show it
};

// The processes that run now, by increasing id.
std::vector<ProcessSnapshotEntry> SnapshotProcesses();

}  // namespace plat

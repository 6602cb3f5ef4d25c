#include "framework/process_helpers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bounded_string.h"
#include "framework/factory_loader.h"
#include "framework/log_client.h"
#include "framework/path_helpers.h"
#include "framework/process_calls.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/named.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/text.h"
#include "plat/wait.h"
#include "plat/window.h"

namespace {

constexpr int kPathCount = 260;
constexpr int kLongPathCount = 520;

// How long an ended process is waited for, so that its mutex and windows are gone before the
// next look. Real time: the process is another one.
constexpr std::uint32_t kEndWaitMs = 5000;

// The most downloader windows looked at in one stop.
constexpr std::size_t kMaxWindows = 256;

constexpr std::uint32_t kQueryReadTerminate = plat::PROCESS_QUERY_INFORMATION |
                                              plat::PROCESS_VM_READ | plat::PROCESS_TERMINATE;

// The executable's directory without a trailing separator. The platform's text is used
// rather than the module-path buffer, which stops at 260 characters: a cut directory would
// name another installation's objects.
std::u16string ModuleDirectory() {
    std::u16string dir = plat::GetExecutableDirectory();
    if (!dir.empty() && plat::IsPathSeparator(dir.back())) dir.pop_back();
    return dir;
}

// The directory with every "\" and "/" made "$"; false when it is unknown or too long.
bool DollarText(std::u16string* out) {
    std::u16string text = ModuleDirectory();
    if (text.empty() || text.size() >= static_cast<std::size_t>(kLongPathCount)) return false;
    for (char16_t& c : text) {
        if (c == u'\\' || c == u'/') c = u'$';
    }
    *out = std::move(text);
    return true;
}

// The normalised path of the installation's downloader; false when it cannot be built.
bool DownloaderPath(std::u16string* out) {
    std::u16string dir = ModuleDirectory();
    if (dir.empty()) return false;
    char16_t path[kLongPathCount] = {};
    if (StringFormat(path, kLongPathCount, 0, u"%s\\%s", dir.c_str(), kBkgDownloaderFileName) == 0 ||
        NormalizePath(path, kLongPathCount) == 0) {
        return false;
    }
    *out = path;
    return true;
}

// The executable path of an open process, read into `count` characters; empty when it
// cannot be read or does not fit.
std::u16string ImagePath(plat::HANDLE process, int count) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(count), u'\0');
    auto size = static_cast<std::uint32_t>(count);
    if (!plat::QueryFullProcessImageName(process, 0, buffer.data(), &size)) return {};
    return std::u16string(buffer.data());
}

// Whether the install-tip record in bytes[count] names `path` (ignoring case). A record
// without a terminator, or one that is not text of the ANSI code page, names nothing.
bool RecordNames(const char* bytes, int count, std::u16string_view path) {
    const void* end = std::memchr(bytes, '\0', static_cast<std::size_t>(count));
    if (end == nullptr || end == bytes) return false;
    auto record = plat::AnsiToUtf16(std::string_view(bytes, static_cast<const char*>(end) - bytes));
    return record.ok() && plat::EqualsI(record.value(), path);
}

bool FileNameOf(const char16_t* path, char16_t* out, int count) {
    if (GetFileNamePart(path, out, count) == 0) return false;
    SlashToBackslash(out, count);
    return out[0] != u'\0';
}

// The process running `path` (normalised). `verified` tells whether its executable path was
// read and matched; with allowRecord the install-tip record may stand for a process that
// cannot be opened.
plat::HANDLE FindProcessByPath(const char16_t* path, bool allowRecord, bool* verified) {
    *verified = false;
    char16_t name[kPathCount] = {};
    if (path == nullptr || !FileNameOf(path, name, kPathCount)) return nullptr;
    ProcessCalls* calls = CurrentProcessCalls();
    for (const plat::ProcessSnapshotEntry& entry : plat::SnapshotProcesses()) {
        if (!plat::EqualsI(entry.exe_file, name)) continue;
        if (plat::HANDLE process = calls->OpenProcess(plat::PROCESS_ALL_ACCESS, entry.pid)) {
            char16_t image[kLongPathCount] = {};
            std::u16string read = ImagePath(process, kPathCount);
            if (!read.empty() && StringCopy(image, kLongPathCount, read.c_str()) != 0 &&
                NormalizePath(image, kLongPathCount) != 0 && plat::EqualsI(image, path)) {
                *verified = true;
                return process;
            }
            plat::CloseHandle(process);
            continue;
        }
        if (!allowRecord) continue;
        char record[kInstallTipBytes] = {};
        if (ReadInstallTipPath(entry.pid, record, kInstallTipBytes) != 0 &&
            RecordNames(record, kInstallTipBytes, path)) {
            return calls->OpenProcess(plat::PROCESS_TERMINATE, entry.pid);
        }
    }
    return nullptr;
}

// Ends a process and waits (bounded) until it is gone. True when it has ended, also when it
// ended by itself before the call; false with the last error of the refused termination.
bool EndProcess(plat::HANDLE process) {
    if (CurrentProcessCalls()->TerminateProcess(process, 0)) {
        plat::WaitForSingleObject(process, kEndWaitMs);
        return true;
    }
    plat::ErrorCode error = plat::GetLastError();
    std::uint32_t code = 0;
    if (plat::GetExitCodeProcess(process, &code) && code != plat::STILL_ACTIVE) return true;
    plat::SetLastError(error);
    return false;
}

bool MutexExists(const char16_t* name) {
    plat::HANDLE mutex = plat::OpenMutex(plat::MUTEX_ALL_ACCESS, false, name);
    if (mutex == nullptr) return false;
    plat::CloseHandle(mutex);
    return true;
}

std::uint32_t HandleValue(plat::HANDLE handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace

int ReadInstallTipPath(std::uint32_t processId, char* buffer, int byteCount) {
    if (buffer == nullptr || byteCount <= 0) return 0;
    char name[kInstallTipNameMax + 1] = {};
    std::snprintf(name, sizeof name, "Global\\%s_%X_%u", kInstallTipOwner,
                  static_cast<unsigned>(processId), static_cast<unsigned>(processId));
    std::u16string wide = plat::AsciiToUtf16(name);
    plat::HANDLE mapping = plat::OpenFileMapping(plat::FILE_MAP_READ, false, wide.c_str());
    if (mapping == nullptr) return 0;
    int result = 0;
    std::uint64_t size = 0;
    if (plat::GetFileMappingSize(mapping, &size)) {
        if (const void* view = plat::MapViewOfFile(mapping, plat::FILE_MAP_READ, 0, 0, 0)) {
            // A block shorter than the buffer is copied whole: never read past its end.
            std::size_t n = static_cast<std::size_t>(byteCount);
            std::size_t copied = size < n ? static_cast<std::size_t>(size) : n;
            std::memcpy(buffer, view, copied);
            std::memset(buffer + copied, 0, n - copied);
            plat::UnmapViewOfFile(view);
            result = 1;
        }
    }
    plat::CloseHandle(mapping);
    return result;
}

void DevicePathToDosPath(const char16_t* devicePath, char16_t* dst, int count) {
    if (devicePath == nullptr || dst == nullptr || count <= 0) return;
    dst[0] = u'\0';
    std::u16string_view device(devicePath);
    if (device.empty()) return;
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
        std::string host = plat::GetDriveMapping(letter);
        if (host.empty()) continue;
        while (host.size() > 1 && host.back() == '/') host.pop_back();
        auto name = plat::Utf8ToUtf16(host);
        if (!name.ok()) continue;
        std::u16string prefix = name.value() == u"/" ? std::u16string() : name.value();
        // Host file names are case-sensitive: a device name matches as it is spelt, and only
        // up to a component boundary ("/data" is no prefix of "/database").
        if (device.substr(0, prefix.size()) != prefix) continue;
        std::u16string_view rest = device.substr(prefix.size());
        if (!rest.empty() && rest[0] != u'/') continue;
        std::u16string dos{letter, u':'};
        dos += rest.empty() ? std::u16string_view(u"/") : rest;
        for (char16_t& c : dos) {
            if (c == u'/') c = u'\\';
        }
        // A cut path would name another file.
        if (dos.size() < static_cast<std::size_t>(count)) StringCopy(dst, count, dos.c_str());
        return;
    }
}

int IsProcessAlive(plat::HANDLE process) {
    if (process == nullptr) return 0;
    std::uint32_t code = 0;
    if (plat::GetExitCodeProcess(process, &code)) {
        if (code == plat::STILL_ACTIVE) return 1;
        LogError(u"GetExitCodeProcess handler 0x%x Success!ExitCode %d", HandleValue(process),
                 static_cast<int>(code));
    } else {
        LogError(u"GetExitCodeProcess handler 0x%x fail!LastErrorCode= %d", HandleValue(process),
                 static_cast<int>(plat::GetLastError()));
    }
    return 0;
}

int IsProcessRunningByPath(const char16_t* path) {
    char16_t name[kLongPathCount] = {};
    if (path == nullptr || !FileNameOf(path, name, kLongPathCount)) return 0;
    ProcessCalls* calls = CurrentProcessCalls();
    for (const plat::ProcessSnapshotEntry& entry : plat::SnapshotProcesses()) {
        if (!plat::EqualsI(entry.exe_file, name)) continue;
        plat::HANDLE process =
            calls->OpenProcess(kQueryReadTerminate | plat::SYNCHRONIZE, entry.pid);
        if (process == nullptr) continue;
        // The platform reports the image already in drive-letter form.
        std::u16string image = ImagePath(process, kLongPathCount);
        plat::CloseHandle(process);
        if (!image.empty() && plat::EqualsI(image, path)) return 1;
    }
    return 0;
}

int CheckProcessIsRuningByName_AddShell(const char16_t* path) {
    DebugTrace(u"CheckProcessIsRuningByName_AddShell %s", path != nullptr ? path : u"");
    int result = 0;
    char16_t lower[kLongPathCount] = {};
    char16_t name[kPathCount] = {};
    // A longer path is not cut: a cut one could match another program.
    if (path != nullptr && StringCopy(lower, kLongPathCount, path) != 0 &&
        FileNameOf(lower, name, kPathCount)) {
        plat::StrLower(lower);
        SlashToBackslash(lower, kLongPathCount);
        ProcessCalls* calls = CurrentProcessCalls();
        for (const plat::ProcessSnapshotEntry& entry : plat::SnapshotProcesses()) {
            if (!plat::EqualsI(entry.exe_file, name)) continue;
            if (plat::HANDLE process = calls->OpenProcess(kQueryReadTerminate, entry.pid)) {
                plat::CloseHandle(process);  // IsProcessRunningByPath examines these
                continue;
            }
            char record[kInstallTipBytes] = {};
            if (ReadInstallTipPath(entry.pid, record, kInstallTipBytes) != 0 &&
                RecordNames(record, kInstallTipBytes, lower)) {
                result = 1;
                break;
            }
        }
    }
    DebugTrace(u"CheckProcessIsRuningByName_AddShell %s, return %d", path != nullptr ? path : u"",
               result);
    return result;
}

plat::HANDLE OpenProcessByPath(const char16_t* path) {
    bool verified = false;
    return FindProcessByPath(path, true, &verified);
}

int GetBkgDownloaderWindowName(char16_t* dst, int count) {
    if (dst == nullptr || count <= 0) return 0;
    std::u16string text;
    if (!DollarText(&text)) return 0;
    std::size_t tail = static_cast<std::size_t>(kBkgDownloaderTitleTail);
    if (text.size() > tail) text.erase(0, text.size() - tail);
    return StringFormat(dst, count, 0, u"%s_%s", text.c_str(), kBkgDownloaderWindowSuffix);
}

int GetBkgDownloaderMutexName(char16_t* dst, int count) {
    if (dst == nullptr || count <= 0) return 0;
    std::u16string text;
    if (!DollarText(&text)) return 0;
    text += kBkgDownloaderMutexSuffix;
    return StringCopy(dst, count, text.c_str());
}

int TerminateBackgroundDownloader() {
    int result = 1;
    std::u16string downloader;
    char16_t mutexName[kLongPathCount + 32] = {};
    char16_t title[kLongPathCount] = {};
    std::u16string imagePath;  // of the downloader a window led to, for the log lines
    if (!DownloaderPath(&downloader) ||
        GetBkgDownloaderMutexName(mutexName, kLongPathCount + 32) == 0 ||
        GetBkgDownloaderWindowName(title, kLongPathCount) == 0) {
        LogError(u"BkgDownload Process %s exit fail!", u"");
        return 0;
    }
    ProcessCalls* calls = CurrentProcessCalls();
    if (MutexExists(mutexName)) {
        // Gather first: a window whose process ends leaves the search order.
        std::vector<plat::HWND> windows;
        plat::HWND hwnd = 0;
        while (windows.size() < kMaxWindows &&
               (hwnd = plat::FindWindowEx(0, hwnd, kBkgDownloaderWindowClass, title)) != 0) {
            windows.push_back(hwnd);
        }
        for (plat::HWND window : windows) {
            std::uint32_t pid = 0;
            plat::GetWindowThreadProcessId(window, &pid);
            if (pid == 0) continue;
            plat::HANDLE process = calls->OpenProcess(plat::PROCESS_ALL_ACCESS, pid);
            if (process == nullptr) continue;
            std::u16string read = ImagePath(process, kPathCount);
            char16_t image[kLongPathCount] = {};
            if (!read.empty() && StringCopy(image, kLongPathCount, read.c_str()) != 0 &&
                NormalizePath(image, kLongPathCount) != 0 &&
                plat::EqualsI(image, downloader)) {
                imagePath = read;
                plat::PostMessage(window, BKGDL_QUIT_MSG, 0, 0);
                bool alive = true;
                for (int check = 0; check < kBkgDownloaderQuitChecks; ++check) {
                    alive = IsProcessAlive(process) != 0;
                    if (!alive) break;
                    plat::Sleep(kBkgDownloaderQuitSleepMs);
                }
                if (alive) {
                    if (EndProcess(process)) {
                        LogInfo(u"Terminate Process %s Success!LastErrorCode = %d",
                                imagePath.c_str(), static_cast<int>(plat::GetLastError()));
                        plat::OutputDebugString(u"Terminate Process BackDownloadProcess Success!");
                    } else {
                        LogError(u"Terminate Process %s fail!LastErrorCode = %d",
                                 imagePath.c_str(), static_cast<int>(plat::GetLastError()));
                        result = 0;
                    }
                }
            }
            plat::CloseHandle(process);
        }
    }
    if (MutexExists(mutexName)) {
        bool verified = false;
        if (plat::HANDLE process = FindProcessByPath(downloader.c_str(), true, &verified)) {
            if (!verified) {
                // Known only through its install-tip record: not ended on that word alone.
                LogError(u"Terminate Process %s refused!Not identified by its image path",
                         downloader.c_str());
                result = 0;
            } else if (!EndProcess(process)) {
                LogError(u"Terminate Process %s fail!LastErrorCode = %d", imagePath.c_str(),
                         static_cast<int>(plat::GetLastError()));
                result = 0;
            }
            plat::CloseHandle(process);
        }
    }
    if (result == 1) {
        LogInfo(u"BkgDownload Process %s exit success!", imagePath.c_str());
    } else {
        LogError(u"BkgDownload Process %s exit fail!", imagePath.c_str());
    }
    return result;
}

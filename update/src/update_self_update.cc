// The update core's client self-update through the assistant process, and the game's
// pre-start after the main update pass.

#include <string>

#include "app/message_box.h"
#include "framework/config_access.h"
#include "framework/ini_reader.h"
#include "framework/option_parser.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/format.h"
#include "plat/ids.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/wait.h"
#include "update/update_core.h"

namespace {

constexpr int kPathCount = 260;
constexpr int kLongPathCount = 520;
constexpr char16_t kDefaultBackupFolder[] = u"ClientBack";
constexpr int kServiceIdCount = 32;
// StopProcessByPath checks up to kStopChecks times, kStopCheckMs apart. It then waits up to
// kStopWaitMs for a terminated process to end.
constexpr int kStopChecks = 3;
constexpr std::uint32_t kStopCheckMs = 10;
constexpr std::uint32_t kStopWaitMs = 5000;

// "\"a\",\"b\"" style values of the assistant's options.
std::u16string Quoted(std::initializer_list<const char16_t*> parts) {
    // Example: {a, b} gives "a","b", with each part in quotes and a comma between parts. An empty
    // part still gives "".
    std::u16string text;
    for (const char16_t* part : parts) {
        if (!text.empty()) text += u",";
        text += u"\"";
        text += part;
        text += u"\"";
    }
    return text;
}

}  // namespace

std::int32_t CUpdate::CheckAndUpdateClient(const char16_t* commandLine) {
    VABEL_GUARDED_CALL(1);
    // 1 keeps the client as it is. 0 is returned when the assistant was started, or when waiting
    // for a running assistant timed out, which sets m_nLastError.
    std::int32_t result = 1;
    bool wait = true;
    {
        // The -s option skips waiting for a running assistant.
        CCmdLine parser(commandLine, u"s", 0);
        for (std::int32_t letter = parser.GetOpt(); letter != -1; letter = parser.GetOpt()) {
            if (letter == u's') wait = false;
        }
    }

    char16_t backupName[kPathCount] = {};
    // The backup folder is [client] backuppath, or kDefaultBackupFolder when the read fails or
    // gives empty text, made absolute.
    if (GetCommonConfigString(u"client", u"backuppath", backupName, kPathCount, u"") == 0 ||
        backupName[0] == u'\0') {
        StringCopy(backupName, kPathCount, kDefaultBackupFolder);
    }
    char16_t backup[kPathCount] = {};
    ScalePath2AbsolutePath(backupName, backup, kPathCount);
    NormalizePath(backup, kPathCount);

    char16_t assistantName[kPathCount] = {};
    GetCommonConfigString(u"client", u"assistant", assistantName, kPathCount, u"");
    char16_t assistant[kPathCount] = {};
    if (IsBlankText(assistantName) != 0 ||
        ScalePath2AbsolutePath(assistantName, assistant, kPathCount) == 0 || assistant[0] == u'\0') {
        // Nothing could restart the launcher: the client stays as it is.
        LogError(u"[Update][CUpdate::CheckAndUpdateClient]no usable [client] assistant: %s",
                 assistantName);
        return 1;
    }

    if (wait) {
        plat::HANDLE running = OpenProcessIdByName(assistant);
        const std::int32_t timeout = GetCommonConfigInt(u"timeout", u"exittimeout", 0);
        // [timeout] exittimeout is used only within
        // kUpdateAssistantWaitMin..kUpdateAssistantWaitMax. Any other value, including an unset 0
        // outside that range, falls back to kUpdateAssistantWaitMs.
        m_nAssistantWaitMs = timeout >= kUpdateAssistantWaitMin && timeout <= kUpdateAssistantWaitMax
                                 ? timeout
                                 : kUpdateAssistantWaitMs;
        // Waits only for a process whose full image path matches the assistant's.
        if (running != nullptr) {
            const std::uint32_t waited =
                plat::WaitForSingleObject(running, static_cast<std::uint32_t>(m_nAssistantWaitMs));
            if (waited == plat::WAIT_TIMEOUT) {
                KdrmMessageBoxNoOwner(GetPromptText(kUpdatePromptRestartTimeout), u"Error", MB_OK);
                m_nLastError = ERR_CLIENT_RESTART;
                result = 0;
            } else if (waited == plat::WAIT_FAILED) {
                LogError(u"[CUpdate][CUpdate::CheckAndUpdateClient]Wait for Assistant Wrong: %d !",
                         static_cast<std::int32_t>(plat::GetLastError()));
            }
            plat::CloseHandle(running);
        }
    }

    // Stops here after a timeout, or when the backup path's attributes are not exactly the
    // directory flag, as this compares for equality.
    if (result != 1 || plat::GetFileAttributes(backup) != plat::FILE_ATTRIBUTE_DIRECTORY) {
        return result;
    }
    char16_t pattern[kPathCount] = {};
    plat::Format(pattern, u"%s\\*.*", backup);
    char16_t fileName[kPathCount] = {};
    GetFileNamePart(assistant, fileName, kPathCount);
    char16_t backupAssistant[kLongPathCount] = {};
    plat::Format(backupAssistant, u"%s\\%s", backup, fileName);
    const std::uint32_t backupAttributes = plat::GetFileAttributes(backupAssistant);
    // A file in the backup folder with the assistant's name replaces the live assistant. The
    // read-only flag is cleared first so that the replace can overwrite it. A failed move is only
    // logged.
    if (backupAttributes != plat::INVALID_FILE_ATTRIBUTES &&
        (backupAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0) {
        const std::uint32_t attributes = plat::GetFileAttributes(assistant);
        if (attributes != plat::INVALID_FILE_ATTRIBUTES &&
            (attributes & plat::FILE_ATTRIBUTE_READONLY) != 0) {
            plat::SetFileAttributes(assistant, plat::FILE_ATTRIBUTE_NORMAL);
        }
        if (plat::MoveFileEx(backupAssistant, assistant, plat::MOVEFILE_REPLACE_EXISTING)) {
            LogInfo(u"[Update][CUpdate::CheckAndUpdateClient]Move File %s -> %s Success",
                    backupAssistant, assistant);
        } else {
            LogError(u"[Update][CUpdate::CheckAndUpdateClient]Move File %s -> %s Fail, "
                     u"LastErrorCode : %d",
                     backupAssistant, assistant, static_cast<std::int32_t>(plat::GetLastError()));
        }
    }

    // The assistant gets -m with the backup pattern and the module directory, -e with this
    // executable's path, -q with LastKXUin from config\loginq.dat, -s and -i.
    CCmdLine options;
    const char16_t* moduleDir = GetModuleDir();
    options.AddParam(u"-m", Quoted({pattern, moduleDir}).c_str());
    const std::u16string host = plat::GetModuleFileName(nullptr);
    options.AddParam(u"-e", Quoted({host.c_str()}).c_str());
    char16_t uin[kPathCount] = {};
    GetIniString(u"config\\loginq.dat", u"Public", u"LastKXUin", uin, kPathCount);
    options.AddParam(u"-q", uin);
    LogInfo(u"[Update][CUpdate::CheckAndUpdateClient] Add KXnum:%s to Assistant's param", uin);
    char16_t service[kServiceIdCount] = {};
    GetCommonConfigString(u"Service", u"id", service, kServiceIdCount, u"");
    char16_t serviceText[kPathCount] = {};
    // The number HexStringToInt returns for the service id, printed in decimal within quotes.
    plat::Format(serviceText, u"\"%d\"", HexStringToInt(service));
    options.AddParam(u"-s", serviceText);
    LogInfo(u"[Update][CUpdate::CheckAndUpdateClient] Add ServiceID:%s to Assistant's param",
            serviceText);
    char16_t dns[kPathCount] = {};
    char16_t port[kPathCount] = {};
    char16_t qosId[kPathCount] = {};
    GetCommonConfigString(u"VQosCfg", u"dns", dns, kPathCount, u"");
    GetCommonConfigString(u"VQosCfg", u"port", port, kPathCount, u"");
    GetCommonConfigString(u"VQosCfg", u"QosID", qosId, kPathCount, u"");
    LogInfo(u"[Update][CUpdate::CheckAndUpdateClient] Add QOSDNS:%s to Assistant's param", dns);
    LogInfo(u"[Update][CUpdate::CheckAndUpdateClient] Add QOSPort:%s to Assistant's param", port);
    LogInfo(u"[Update][CUpdate::CheckAndUpdateClient] Add QOSID:%s to Assistant's param", qosId);
    options.AddParam(u"-i", Quoted({dns, port, qosId}).c_str());

    const char16_t* line = options.GetCmdLine() != nullptr ? options.GetCmdLine() : u"";
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    // Both handles are closed at once. Returning 0 tells the caller that the assistant took over.
    if (plat::CreateProcess(assistant, line, nullptr, nullptr, true, 0, nullptr, nullptr, &startup,
                            &info)) {
        plat::CloseHandle(info.hThread);
        plat::CloseHandle(info.hProcess);
        LogInfo(u"[Update][CUpdate::CheckAndUpdateClient]Create assistant process success %s,"
                u"param : %s",
                assistant, line);
        return 0;
    }
    LogError(u"[Update][CUpdate::CheckAndUpdateClient]Create assistant process fail %s, param : %s, "
             u"LastErrorCode = %d",
             assistant, line, static_cast<std::int32_t>(plat::GetLastError()));
    // Nothing restarts the launcher: it must not quit as if something did.
    return 1;
}

// Snapshot entries are matched by file name, ignoring case, and then confirmed by full image path.
// The first confirmed process is returned open with SYNCHRONIZE, so callers can wait on it, and
// the caller must close it. Every other opened handle is closed here.
plat::HANDLE CUpdate::OpenProcessIdByName(const char16_t* path) {
    if (path == nullptr) return nullptr;
    char16_t name[kPathCount] = {};
    if (GetFileNamePart(path, name, kPathCount) == 0) return nullptr;
    plat::HANDLE snapshot = plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0);
    if (snapshot == plat::INVALID_HANDLE_VALUE || snapshot == nullptr) return nullptr;
    plat::HANDLE found = nullptr;
    plat::PROCESSENTRY32 entry;
    for (bool more = plat::Process32First(snapshot, &entry); more && found == nullptr;
         more = plat::Process32Next(snapshot, &entry)) {
        if (IsSameTextNoCase(entry.szExeFile, name) == 0) continue;
        plat::HANDLE process = plat::OpenProcess(
            plat::SYNCHRONIZE | plat::PROCESS_QUERY_INFORMATION | plat::PROCESS_VM_READ, false,
            entry.th32ProcessID);
        if (process == nullptr) continue;
        char16_t image[kPathCount] = {};
        std::uint32_t size = kPathCount;
        if (!plat::QueryFullProcessImageName(process, 0, image, &size)) {
            LogError(u"[Update][CUpdate::OpenProcessIdByName]Get Porcess Path Wrong: %d !",
                     static_cast<std::int32_t>(plat::GetLastError()));
        } else if (IsSameTextNoCase(image, path) != 0) {
            found = process;
            // The loop condition ends the scan once found is set. The continue skips the close so
            // that the returned handle stays open.
            continue;
        }
        plat::CloseHandle(process);
    }
    plat::CloseHandle(snapshot);
    return found;
}

// Always returns 1. Only a process still running after all kStopChecks checks is terminated, and
// only if its full path matches. waitMs is slept in every case.
std::int32_t CUpdate::StopProcessByPath(const char16_t* path, std::uint32_t waitMs) {
    if (path == nullptr) return 1;
    bool running = false;
    for (int check = 0; check < kStopChecks; ++check) {
        if (check > 0) plat::Sleep(kStopCheckMs);
        running = IsProcessRunningByPath(path) != 0 || CheckProcessIsRuningByName_AddShell(path) != 0;
        if (!running) break;
    }
    if (running) {
        plat::HANDLE process = OpenProcessIdByName(path);
        if (process != nullptr) {
            plat::TerminateProcess(process, 0);
            plat::WaitForSingleObject(process, kStopWaitMs);
            plat::CloseHandle(process);
        }
    }
    plat::Sleep(waitMs);
    return 1;
}

void CUpdate::PreStartGame() {
    const std::int32_t wanted = GetCommonConfigInt(u"LaunchProcess", u"PreLoadGame", 0);
    LogInfo(u"[CUpdate][CUpdate::PreStartGame]Need PreStartGame = %d", wanted);
    if (wanted != 1) return;
    // A second early game is refused while the first one's handle is still held.
    if (m_hPreStartedProcess != nullptr) {
        // One early game per core: a second one would leave the first waiting for ever.
        LogError(u"[CUpdate][CUpdate::PreStartGame]a game started early already waits");
        return;
    }
    char16_t name[kPathCount] = {};
    char16_t game[kPathCount] = {};
    GetCommonConfigString(u"client", u"name", name, kPathCount, u"");
    // A blank name would name the client directory itself.
    if (IsBlankText(name) != 0 || ScalePath2AbsolutePath(name, game, kPathCount) == 0) {
        game[0] = u'\0';
    }
    NormalizePath(game, kPathCount);
    char16_t workText[kPathCount] = {};
    char16_t workRaw[kPathCount] = {};
    GetCommonConfigString(u"client", u"workpath", workRaw, kPathCount, u"");
    TrimSpaces(workRaw, workText, kPathCount);
    char16_t work[kPathCount] = {};
    if (workText[0] != u'\0') {
        const int length = StringLength(workText);
        // Example: "bin" becomes "bin\" before resolving. The resolved path then loses its last
        // character.
        if (workText[length - 1] != u'\\') StringCat(workText, kPathCount, u"\\");
        if (ScalePath2AbsolutePath(workText, work, kPathCount) != 0) {
            const int end = StringLength(work);
            if (end > 0) work[end - 1] = u'\0';
        } else {
            work[0] = u'\0';
        }
    }
    // Without a usable work path, the game's parent folder is used.
    if (IsBlankText(work) != 0) GetParentPath(game, work, kPathCount);
    if (game[0] == u'\0' || IsPathExist(game) == 0) {
        LogError(u"[CUpdate][CUpdate::PreStartGame]Game File:%s is not exist!", game);
        return;
    }
    const auto pid = static_cast<std::int32_t>(plat::GetCurrentProcessId());
    char16_t eventName[64] = {};
    plat::Format(eventName, kUpdateStartEventFormat, pid);
    // An auto-reset event, created unsignaled and named from this process id through
    // kUpdateStartEventFormat. The game gets the same id as -kdrm_pid.
    m_hStartEvent = plat::CreateEvent(nullptr, false, false, eventName);
    if (m_hStartEvent == nullptr) {
        LogError(u"[CUpdate][CUpdate::PreStartGame]Create Start Event %s fail, ErrorCode is %d",
                 eventName, static_cast<std::int32_t>(plat::GetLastError()));
        return;
    }
    char16_t command[64] = {};
    plat::Format(command, u"-kdrm_pid %d", pid);
    LogInfo(u"[CUpdate][CUpdate::PreStartGame]Create Game File=%s, cmd=%s, workpath=%s", game,
            command, work);
    plat::STARTUPINFO startup;
    plat::PROCESS_INFORMATION info;
    if (!plat::CreateProcess(game, command, nullptr, nullptr, true, 0, nullptr, work, &startup,
                             &info)) {
        LogError(u"[CUpdate][CUpdate::PreStartGame]CreateProcessfail, ErrorCode is %d",
                 static_cast<std::int32_t>(plat::GetLastError()));
        // No game waits: the launch step starts its own.
        plat::CloseHandle(m_hStartEvent);
        m_hStartEvent = nullptr;
        return;
    }
    // The thread handle is closed. The process handle, its id and the open start event stay in the
    // members.
    plat::CloseHandle(info.hThread);
    m_hPreStartedProcess = info.hProcess;
    m_nPreStartedPid = static_cast<std::int32_t>(info.dwProcessId);
}

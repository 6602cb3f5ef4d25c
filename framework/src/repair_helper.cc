/*
 * Starts a repair tool from the executable's directory unless another process already holds a
 * mutex named after that directory, and builds the tool's command-line arguments. RunRepairEXE
 * first calls CheckRepairProcessRuning, which derives the mutex name through BuildRepairMutexName,
 * probes the mutex and closes it again. Only then is the tool name checked, joined to the
 * directory and started in its own folder. BuildRepairArguments extends the base check arguments
 * with a check list's address and MD5 when both pass their tests. On failure, each public method
 * leaves the reason in the platform's last error.
 */
#include "framework/repair_helper.h"

#include <string>

#include "framework/bounded_string.h"
#include "framework/log_client.h"
#include "framework/string_helpers.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/named.h"
#include "plat/path.h"
#include "plat/process.h"

namespace {

// Appended before lowercasing, so the directory's text always ends in "$repair".
constexpr char16_t kRepairMutexSuffix[] = u"$repair";

// The executable's directory without its trailing separator. The platform's text is used
// rather than the module-path buffer, which stops at 260 characters: a cut directory would
// name another client's mutex.
std::u16string ModuleDirectory() {
    std::u16string dir = plat::GetExecutableDirectory();
    if (!dir.empty() && plat::IsPathSeparator(dir.back())) dir.pop_back();
    return dir;
}

// True only for a non-empty component made of dots and spaces alone, such as ".", ".." or ". ." An
// empty component, as between two separators, passes.
bool IsDotsOnly(std::u16string_view component) {
    if (component.empty()) return false;
    for (char16_t c : component) {
        if (c != u'.' && c != u' ') return false;
    }
    return true;
}

// A tool name names a file below the client directory: relative, without a drive, and
// never climbing out (Windows drops trailing dots and spaces, so "..." and ". ." count as
// climbing too).
bool IsUsableToolName(const char16_t* name) {
    if (name == nullptr || name[0] == u'\0' || plat::IsPathSeparator(name[0])) return false;
    std::u16string_view text(name);
    if (text.find(u':') != std::u16string_view::npos) return false;
    std::size_t start = 0;
    // Checks each separator-delimited component, including the empty one after a trailing
    // separator: "tools\fix.exe" checks "tools" and "fix.exe", while "a\..\b" stops at "..".
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !plat::IsPathSeparator(text[end])) ++end;
        if (IsDotsOnly(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// The folder part of a path built as directory "\" name.
std::u16string FolderOf(const std::u16string& path) {
    // Either separator counts. "C:\App\fix.exe" gives "C:\App", "C:\fix.exe" gives "C:\", and a
    // name with no separator gives an empty folder.
    std::size_t cut = path.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return std::u16string();
    if (cut == 2 && path[1] == u':') return path.substr(0, 3);  // a drive root keeps its "\"
    return path.substr(0, cut);
}

}  // namespace

// Returns 0 on null input, on a count below 1, and on a directory that is empty or only a
// separator; otherwise it returns StringCopy's result for the finished name.
int CRepairHelper::BuildRepairMutexName(const char16_t* moduleDir, char16_t* out, int count) {
    if (moduleDir == nullptr || out == nullptr || count < 1) return 0;
    std::u16string name(moduleDir);
    // Only one trailing separator is dropped, so "C:\App\" and "C:\App" name the same mutex.
    if (!name.empty() && plat::IsPathSeparator(name.back())) name.pop_back();
    if (name.empty()) return 0;
    // Separators become '$' and ASCII letters are lowered: "C:\Tools\App" gives
    // "c:$tools$app$repair", so spellings that differ only in ASCII case share one mutex.
    for (char16_t& c : name) {
        if (c == u'\\') c = u'$';
    }
    for (char16_t& c : name) {
        if (c == u'/') c = u'$';
    }
    name += kRepairMutexSuffix;
    for (char16_t& c : name) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return StringCopy(out, count, name.c_str());
}

// Returns 1 when the mutex was created new, and 0 when it already existed, could not be created,
// or its name could not be built. The handle is closed before returning, so this process does not
// keep the mutex after the check.
int CRepairHelper::CheckRepairProcessRuning() {
    char16_t name[kRepairPathCount] = {};
    int result = 0;
    plat::HANDLE mutex = nullptr;
    const std::u16string dir = ModuleDirectory();
    // This is the reason reported when no name can be built: an empty directory, or else a name
    // too long for the buffer.
    plat::ErrorCode failure =
        dir.empty() ? plat::ERROR_PATH_NOT_FOUND : plat::ERROR_FILENAME_EXCED_RANGE;
    if (BuildRepairMutexName(dir.c_str(), name, kRepairPathCount) != 0) {
        mutex = plat::CreateMutex(nullptr, false, name);
        // Read straight after the create, because an existing mutex is reported this way alongside
        // a valid handle.
        failure = plat::GetLastError();
        if (mutex == nullptr) {
            LogError(u"[CRepairHelper::CheckRepairProcessRuning]CreateMutex fails %d",
                     static_cast<int>(failure));
        } else if (failure != plat::ERROR_ALREADY_EXISTS) {
            result = 1;
        }
    }
    if (result == 0) {
        std::u16string launcher = plat::GetExecutablePath();
        StringToLower(launcher.data());
        LogError(u"[CRepairHelper::CheckRepairProcessRuning]Process %s is exist!", launcher.c_str());
    }
    if (mutex != nullptr) plat::CloseHandle(mutex);
    // Callers report the reason by the last error: the log and the close must not replace it.
    if (result == 0) plat::SetLastError(failure);
    return result;
}

// Returns the started tool's process handle, which the caller must close, or null with the reason
// in the last error.
plat::HANDLE CRepairHelper::RunRepairEXE(const char16_t* arguments, const char16_t* exeName) {
    LogInfo(u"[CRepairHelper::RunRepairEXE] Start");
    plat::HANDLE process = nullptr;
    plat::ErrorCode failure = plat::ERROR_SUCCESS;
    // A 0 from the check has already set the last error, so that reason is passed on.
    if (CheckRepairProcessRuning() == 0) {
        failure = plat::GetLastError();
    } else {
        // Built before the name test so that the refusal log shows the full path. A null exeName
        // leaves the path ending in the separator and fails the test.
        std::u16string path = ModuleDirectory();
        path += u'\\';
        if (exeName != nullptr) path += exeName;
        if (!IsUsableToolName(exeName)) {
            failure = plat::ERROR_INVALID_NAME;
            LogError(u"[CRepairHelper::RunRepairEXE]Refused tool name %s", path.c_str());
        } else if (path.size() >= static_cast<std::size_t>(kRepairPathCount)) {
            // A cut path would start another program.
            failure = plat::ERROR_FILENAME_EXCED_RANGE;
            LogError(u"[CRepairHelper::RunRepairEXE]Path too long %s", path.c_str());
        } else if (plat::GetFileAttributes(path.c_str()) == plat::INVALID_FILE_ATTRIBUTES) {
            failure = plat::GetLastError();
            LogError(u"[CRepairHelper::RunRepairEXE]Process %s not exist", path.c_str());
        } else {
            LogInfo(u"[CRepairHelper::RunRepairEXE] Start to Create Process %s", path.c_str());
            // The tool runs in its own folder, which for "tools\fix.exe" is the tools subfolder.
            // An empty directory gives an empty folder, which passes null and keeps the caller's
            // current directory.
            const std::u16string folder = FolderOf(path);
            plat::STARTUPINFO startup;
            plat::PROCESS_INFORMATION info;
            if (plat::CreateProcess(path.c_str(), arguments != nullptr ? arguments : u"", nullptr,
                                    nullptr, false, 0, nullptr,
                                    folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
                // Only the process handle is handed back, so the thread handle is closed here.
                plat::CloseHandle(info.hThread);
                process = info.hProcess;
            } else {
                failure = plat::GetLastError();
                LogError(u"[CRepairHelper::RunRepairEXE]fails %d", static_cast<int>(failure));
            }
        }
    }
    LogInfo(u"[CRepairHelper::RunRepairEXE] Out");
    // Callers report a failed start by the last error: the failure's, not the log's.
    if (process == nullptr) plat::SetLastError(failure);
    return process;
}

namespace {

bool IsRepairListUrl(std::u16string_view url) {
    constexpr std::u16string_view kScheme = u"http://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char16_t c = url[i] >= u'A' && url[i] <= u'Z' ? url[i] + (u'a' - u'A') : url[i];
        if (c != kScheme[i]) return false;
    }
    for (char16_t c : url) {
        if (c <= u' ' || c == 0x7F || c == u'"' || c == u'\'' || (c >= 0x80 && c < 0xA0) ||
            c == 0x3000 || c == 0xFEFF || c == 0x2028 || c == 0x2029) {
            return false;
        }
    }
    return true;
}

// Accepts exactly 32 hexadecimal digits of either case; a shorter, longer or spaced value fails.
bool IsRepairListMd5(std::u16string_view md5) {
    if (md5.size() != 32) return false;
    for (char16_t c : md5) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                         (c >= u'A' && c <= u'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

// Once out is valid, the base check arguments are copied there first, so a 0 result still leaves
// them in place. A result of 1 means " -u <url> <md5>" was added.
int BuildRepairArguments(const char16_t* listUrl, const char16_t* listMd5, char16_t* out,
                         int count) {
    if (out == nullptr || count < 3) return 0;
    StringCopy(out, count, kRepairCheckArguments);
    // Null becomes an empty view. IsBlankText treats both null and all-space text as blank.
    const std::u16string_view url = listUrl != nullptr ? listUrl : u"";
    const std::u16string_view md5 = listMd5 != nullptr ? listMd5 : u"";
    // No check list known yet: the tool checks by its own list.
    if (IsBlankText(listUrl) != 0 || IsBlankText(listMd5) != 0) return 0;
    const char16_t* refusal = nullptr;
    if (!IsRepairListUrl(url)) {
        refusal = u"the check list's address is not a plain http address";
    } else if (!IsRepairListMd5(md5)) {
        refusal = u"the check list's MD5 is not 32 hexadecimal digits";
    } else if (std::u16string(kRepairCheckArguments).size() + 4 + url.size() + 1 + md5.size() >=
               static_cast<std::size_t>(count)) {
        // The 4 counts " -u " and the 1 counts the space before the MD5; >= keeps a unit for the
        // terminator. For example, a 2-unit base, a 30-unit address and a 32-unit MD5 make 69, so
        // count must be at least 70.
        refusal = u"the arguments would not fit";
    }
    if (refusal != nullptr) {
        LogError(u"[CRepairHelper::BuildRepairArguments]repair tool started with -t only: %s",
                 refusal);
        return 0;
    }
    std::u16string text(kRepairCheckArguments);
    text += u" -u ";
    text += url;
    text += u" ";
    text += md5;
    StringCopy(out, count, text.c_str());
    return 1;
}

// The update window's readers of the installed version, version numbers, the last world and
// the live-update notices.

#include "update/live_update_info.h"

#include <string>
#include <string_view>

#include "framework/ini_reader.h"
#include "framework/vabel_ptr.h"
#include "framework/xml_document.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/format.h"
#include "plat/ini.h"
#include "plat/module.h"

namespace {

// Buffer length, in code units, of every path and text built below; a name that does not fit makes
// the step that builds it fail.
constexpr int kPathCount = 260;
constexpr int kTextCount = 260;

// Walks a loaded document to the version element and copies its text.
std::int32_t ReadVersion(IXmlDocument* doc, char16_t* out, std::int32_t count, std::int32_t demo) {
    // FindElem searches from the current position, so each walk starts again at the top. This
    // matters when the same document object is loaded and read more than once.
    doc->ResetPos();
    // The version file may lack the outer element: only the steps from ClientConf decide.
    if (doc->FindElem(u"VersionUpdateData") != 0) doc->IntoElem();
    // The steps run only while every earlier one succeeded, so ok is 1 only when the whole path of
    // elements was found.
    std::int32_t ok = doc->FindElem(u"ClientConf") != 0 && doc->IntoElem() != 0;
    // A demo read takes VersionDemoStr directly under ClientConf; otherwise the path is
    // ClientConf, then VersionData, then Version.
    if (demo != 0) {
        ok = ok && doc->FindElem(u"VersionDemoStr") != 0;
    } else {
        ok = ok && doc->FindElem(u"VersionData") != 0 && doc->IntoElem() != 0 &&
             doc->FindElem(u"Version") != 0;
    }
    ok = ok && doc->GetData(out, count) != 0;
    // A failed walk leaves out empty rather than with a partly read or earlier value, for example
    // from the main file before the backup is tried.
    if (!ok) out[0] = u'\0';
    return ok ? 1 : 0;
}

// Makes `path` writable when it is a read-only file.
void ClearReadOnly(const char16_t* path) {
    // A missing file gives INVALID_FILE_ATTRIBUTES and is left alone.
    const std::uint32_t attributes = plat::GetFileAttributes(path);
    if (attributes != plat::INVALID_FILE_ATTRIBUTES &&
        (attributes & plat::FILE_ATTRIBUTE_READONLY) != 0) {
        // This sets every attribute to NORMAL, not only the read-only bit.
        plat::SetFileAttributes(path, plat::FILE_ATTRIBUTE_NORMAL);
    }
}

// A plain file name: no folder, drive or parent step.
bool IsPlainFileName(std::u16string_view name) {
    // For example, "ver.dll" passes, while "..\x.dll", "C:x.dll", "a/b.dll" and even "a..b.dll"
    // are refused, since any ".." is refused.
    return !name.empty() && name.find_first_of(u"\\/:") == std::u16string_view::npos &&
           name.find(u"..") == std::u16string_view::npos;
}

}  // namespace

std::int32_t CLiveUpdateInfo::GetLocalVersion(char16_t* out, std::int32_t count,
                                              std::int32_t demo) {
    // Clearing out first means every later early return hands back an empty string.
    if (out == nullptr || count <= 0) return 0;
    out[0] = u'\0';
    char16_t section[32] = {};
    // The section is "branch" followed by the main branch number, so with no setting it is
    // "branch100".
    plat::Format(section, u"%s%d", u"branch", GetCommonConfigInt(u"client", u"mainbranch", 100));
    char16_t folder[kPathCount] = {};
    GetCommonConfigString(section, u"path", folder, kPathCount, u"");
    char16_t joined[kPathCount] = {};
    char16_t file[kPathCount] = {};
    // The file is the branch folder joined with kVersionDataFile, made absolute. An empty absolute
    // path counts as a failure, as a formatting or conversion failure does.
    if (plat::Format(joined, u"%s\\%s", folder, kVersionDataFile) < 0 ||
        ScalePath2AbsolutePath(joined, file, kPathCount) == 0 || file[0] == u'\0') {
        LogError(u"[Update][CUpdateUI::GetLocalVersion]version file path too long: %s", joined);
        return 0;
    }
    NormalizePath(file, kPathCount);
    // Mode 0 tests only that the file exists; a missing file returns 0 without a log.
    if (plat::Access(file, 0) != 0) return 0;

    TVabelPtr<IXmlDocument> doc;
    // The pointer may hold no document, and then nothing can be read.
    if (doc.Get() == nullptr) {
        LogError(u"[Update][CUpdateUI::GetLocalVersion]no XML document component");
        return 0;
    }
    char16_t backup[kPathCount] = {};
    // If the backup name does not fit, no backup is tried in any of the cases below.
    const bool haveBackupName = plat::Format(backup, u"%s%s", file, kVersionBackupSuffix) >= 0;
    // There are three outcomes. A file that parses and holds the element answers at once; one that
    // parses without it is replaced only by a backup holding the element; one that does not parse
    // is replaced by any backup that parses.
    if (doc->Load(file) != 0) {
        const std::int32_t read = ReadVersion(doc.Get(), out, count, demo);
        if (read != 0) return read;
        // It parses but lacks the element asked for: only a backup that holds that element
        // takes its place; otherwise the file stays for the next update to replace.
        if (!haveBackupName || doc->Load(backup) == 0 ||
            ReadVersion(doc.Get(), out, count, demo) == 0) {
            LogError(u"[Update][CUpdateUI::GetLocalVersion]%s holds no version, kept as it is",
                     file);
            return 0;
        }
        // out already holds the version read from the backup, so success is returned without
        // another read.
        RestoreFromBackup(file, backup);
        return 1;
    }
    // Unreadable: its backup takes its place, when the backup itself parses.
    if (!haveBackupName || doc->Load(backup) == 0) {
        LogError(u"[Update][CUpdateUI::GetLocalVersion]%s is broken and has no readable backup",
                 file);
        return 0;
    }
    RestoreFromBackup(file, backup);
    // The version now comes from the backup document. This can still be 0 when the backup parses
    // but lacks the element, even though the file has already been replaced.
    return ReadVersion(doc.Get(), out, count, demo);
}

void CLiveUpdateInfo::RestoreFromBackup(const char16_t* file, const char16_t* backup) {
    // The copy replaces the file in one rename: a reader never finds it missing or half
    // written, and a failed copy leaves it as it was.
    ClearReadOnly(file);
    if (plat::CopyFile(backup, file, false)) {
        // Cleared again so that a read-only attribute on the copied result does not block a later
        // restore.
        ClearReadOnly(file);
        LogInfo(u"[Update][CUpdateUI::GetLocalVersion]%s restored from its backup", file);
    } else {
        LogError(u"[Update][CUpdateUI::GetLocalVersion]restoring %s failed: %d", file,
                 static_cast<std::int32_t>(plat::GetLastError()));
    }
}

void CLiveUpdateInfo::GetVersionProtocolDll(char16_t* out, std::int32_t count) {
    if (out == nullptr || count <= 0) return;
    // Without a store out is left as the caller had it. GetVersionNumber's zero-filled buffer then
    // reads as no name.
    IConfigStore* store = GetLiveUpdateConfigStore();
    if (store == nullptr) return;
    char16_t path[kConfigPathCapacity] = {};
    // The key is looked up under kLiveUpdateConfigRoot, then VersionFileInfo, then verprotocal.
    plat::Format(path, u"%s\\%s\\%s", kLiveUpdateConfigRoot, u"VersionFileInfo", u"verprotocal");
    out[0] = u'\0';
    const char16_t* value = store->GetString(kLiveUpdateConfigFile, path, u"");
    // A missing value, or one that does not fit in count, leaves out empty.
    if (value == nullptr || StringCopy(out, count, value) == 0) out[0] = u'\0';
}

std::int32_t CLiveUpdateInfo::GetVersionNumber(const char16_t* text, std::uint64_t* out) {
    char16_t name[kPathCount] = {};
    GetVersionProtocolDll(name, kPathCount);
    if (name[0] == u'\0') return 0;
    // Only a library of the client directory is loaded: the name comes from a file.
    if (!IsPlainFileName(name)) {
        LogError(u"[Update][CUpdateUI::GetVersionNumber]refused version library name %s", name);
        return 0;
    }
    char16_t path[kPathCount] = {};
    // The name is joined to the module's directory, so together with the check above only a file
    // directly in that directory can be loaded.
    if (JoinModuleDir(name, path, kPathCount) == 0) return 0;
    // The library is loaded and freed on every call; no handle is kept between calls.
    plat::HMODULE library = plat::LoadLibrary(path);
    if (library == nullptr) {
        LogError(u"[Update][CUpdateUI::GetVersionNumber]LoadLibrary %s failed: %d", path,
                 static_cast<std::int32_t>(plat::GetLastError()));
        return 0;
    }
    using Export = std::int32_t (*)(std::int32_t, const char16_t*, std::uint64_t*);
    const auto get =
        reinterpret_cast<Export>(plat::GetProcAddress(library, "GetVersionByVersionString"));
    // A library without the export gives 0 and leaves *out untouched.
    const std::int32_t result = get != nullptr ? get(0, text, out) : 0;
    plat::FreeLibrary(library);
    return result;
}

void CLiveUpdateInfo::RecordWorldId(std::int32_t worldId, std::int32_t writeWorld) {
    // A zero world id records nothing.
    if (worldId == 0) return;
    char16_t local[kTextCount] = {};
    GetLocalVersion(local, kTextCount, 0);
    std::uint64_t number = 0;
    // The world is recorded only when the installed version resolves to a nonzero number through
    // the version library.
    if (GetVersionNumber(local, &number) == 0 || number == 0) return;
    char16_t value[kTextCount] = {};
    // When writeWorld is 0, "0" is written in place of the id, which overwrites any recorded
    // world.
    plat::Format(value, u"%d", writeWorld != 0 ? worldId : 0);
    char16_t file[kPathCount] = {};
    if (ScalePath2AbsolutePath(kLoginQFile, file, kPathCount) == 0) return;
    if (!plat::WritePrivateProfileString(u"update", u"worldid", value, file)) {
        LogError(u"[Update][CUpdateUI::RecordWorldId]writing %s failed: %d", file,
                 static_cast<std::int32_t>(plat::GetLastError()));
    }
}

std::int32_t CLiveUpdateInfo::GetAppIdRange(std::int32_t* min, std::int32_t* max) {
    // Both outputs are filled either way, with 0 when unset. The return value only reports whether
    // config\commonconfig.cfg exists.
    if (min != nullptr) *min = GetCommonConfigInt(u"safe", u"minappid", 0);
    if (max != nullptr) *max = GetCommonConfigInt(u"safe", u"maxappid", 0);
    char16_t file[kPathCount] = {};
    return ScalePath2AbsolutePath(u"config\\commonconfig.cfg", file, kPathCount) != 0 &&
                   plat::FileExists(file)
               ? 1
               : 0;
}

void CLiveUpdateInfo::GetBranchName(std::int32_t branchId, char16_t* out, std::int32_t count) {
    // A zero branch id or a bad buffer leaves out untouched.
    if (branchId == 0 || out == nullptr || count <= 0) return;
    char16_t section[32] = {};
    plat::Format(section, u"%s%d", u"branch", branchId);
    out[0] = u'\0';
    GetCommonConfigString(section, u"name", out, count, u"");
}

void CLiveUpdateInfo::GetNotifyInfo(std::int32_t code, const char16_t* section, char16_t* notice,
                                    std::int32_t noticeCount, char16_t* address,
                                    std::int32_t addressCount, std::int32_t useDefault) {
    LogInfo(u"[Update][CUpdateUI::GetNotifyInfo], UseDefultNotice = %d", useDefault);
    char16_t text[kTextCount] = {};
    char16_t addr[kTextCount] = {};
    char16_t link[kTextCount] = {};
    CLiveUpdateConfig::GetLiveUpdateInfo(section, u"Notice", text, kTextCount);
    CLiveUpdateConfig::GetLiveUpdateInfo(section, u"OpenAddr", addr, kTextCount);
    CLiveUpdateConfig::GetLiveUpdateInfo(section, u"UnderLine", link, kTextCount);
    // The fallback is used only when the section has no Notice. With a nonzero code, the
    // DefaultErrorCodeTip texts replace the section's address and link. With code 0, only the
    // notice comes from DefaultErrorTip and the section's address and link stay.
    if (useDefault != 0 && text[0] == u'\0') {
        if (code != 0) {
            char16_t tip[kTextCount] = {};
            CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorCodeTip", u"Notice", tip,
                                                 kTextCount);
            CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorCodeTip", u"OpenAddr", addr,
                                                 kTextCount);
            CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorCodeTip", u"UnderLine", link,
                                                 kTextCount);
            char16_t number[16] = {};
            plat::Format(number, u"%d", code);
            // For example, code 105 turns "${ERRORCODE}" into "105" in the tip, and the result
            // becomes the notice.
            StringReplaceAll(tip, u"${ERRORCODE}", number, text, kTextCount);
        } else {
            CLiveUpdateConfig::GetLiveUpdateInfo(u"DefaultErrorTip", u"Notice", text, kTextCount);
        }
    }

    std::u16string rich;
    const std::u16string_view whole(text);
    const std::size_t at = link[0] != u'\0' ? whole.find(link) : std::u16string_view::npos;
    // With no link or no address, the whole text goes in one font tag. When the link text is
    // found, it becomes an anchor between font-wrapped parts. When both are set but the link text
    // is absent, the text stays bare. For example, "See the notes here" with link "here" gives
    // "<font>See the notes </font>" followed by the anchor around "here".
    if (link[0] == u'\0' || addr[0] == u'\0') {
        rich = u"<font>" + std::u16string(whole) + u"</font>";
    } else if (at != std::u16string_view::npos) {
        const std::u16string_view before = whole.substr(0, at);
        const std::u16string_view after = whole.substr(at + std::u16string_view(link).size());
        rich = u"<font>" + std::u16string(before) + u"</font><a href=\"" + addr +
               u"\" underline=\"1\">" + link + u"</a>";
        if (!after.empty()) rich += u"<font>" + std::u16string(after) + u"</font>";
    } else {
        rich = whole;
    }
    if (notice != nullptr && noticeCount > 0) {
        // The rich text must be strictly shorter than noticeCount to leave room for the
        // terminator.
        if (rich.size() < static_cast<std::size_t>(noticeCount)) {
            StringCopy(notice, noticeCount, rich.c_str());
        } else {
            // A cut rich text would lose its closing tags.
            LogError(u"[Update][CUpdateUI::GetNotifyInfo]notice of %s does not fit", section);
            notice[0] = u'\0';
        }
    }
    // The address comes from addr and is emptied when it does not fit.
    if (address != nullptr && addressCount > 0 && StringCopy(address, addressCount, addr) == 0) {
        address[0] = u'\0';
    }
    LogInfo(u"[Update][CUpdateUI::GetNotifyInfo], Section=%s, Notice=%s, OpenAdd=%s", section,
            notice != nullptr ? notice : u"", addr);
}

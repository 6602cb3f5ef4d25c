// The reporter's version and branch texts: the version server, the installed branches with
// their versions, the hardware and OS texts.

#include <cstring>
#include <string>

#include "framework/bounded_string.h"
#include "framework/file_helpers.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/number_text.h"
#include "framework/path_helpers.h"
#include "framework/string_helpers.h"
#include "framework/vabel_ptr.h"
#include "framework/xml_document.h"
#include "plat/codepage.h"
#include "plat/format.h"
#include "plat/locale.h"
#include "reporter/qos.h"

namespace qos_reporter {
namespace {

// Resolved against the module directory by JoinModuleDir.
constexpr char16_t kVersionServerFile[] = u"config\\VersionServerConfig.xml";
// Each branch's version file, joined under that branch's configured path.
constexpr char16_t kBranchVersionFile[] = u"mmog_data.xml";

// Appends text when the whole of it fits; a cut text would be another address.
void AppendWhole(char16_t* out, std::int32_t count, const char16_t* text) {
    // Appends through StringCat, bounded by count.
    StringCat(out, count, text);
}

}  // namespace

// Picks a short name with a trailing space from the major and minor version (and the platform id
// for 3 and 4), then appends the service-pack text. For example, 6.1 with "Service Pack 1" gives
// "win 7 Service Pack 1"; an unmatched version gives only the service-pack text.
std::u16string OsTextOfVersion(const plat::OsVersionInfo& v) {
    const std::uint32_t major = v.dwMajorVersion;
    const std::uint32_t minor = v.dwMinorVersion;
    const char16_t* name = u"";
    if (major == 6) {
        if (minor == 0) name = u"Vista ";
        else if (minor == 1) name = u"win 7 ";
    } else if (major == 5) {
        if (minor == 1) name = u"XP ";
        else if (minor == 0) name = u"2000 ";
    } else if (major == 4) {
        // For major 4 the NT platform check comes first, so NT 4.0 is not taken for 95 by its
        // minor of 0.
        if (v.dwPlatformId == plat::VER_PLATFORM_WIN32_NT) name = u"NT 4 ";
        else if (minor == 90) name = u"Me ";
        else if (minor == 10) name = u"98 ";
        else if (minor < 10) name = u"95 ";
    } else if (major == 3) {
        if (v.dwPlatformId == plat::VER_PLATFORM_WIN32_NT) name = u"NT 3.51 ";
        else if (v.dwPlatformId == plat::VER_PLATFORM_WIN32_CE) name = u"CE 3.0 ";
    } else if (major == 2) {
        if (minor == 0) name = u"CE 2.0 ";
        else if (minor == 1) name = u"CE 2.1 ";
    } else if (major == 1) {
        name = u"CE 1.0 ";
    }
    return name + v.szCSDVersion;
}

void CQos::GetVersionIp(char16_t* out, std::int32_t count) {
    if (out == nullptr || count <= 0) return;
    out[0] = u'\0';
    char16_t path[520] = {};
    JoinModuleDir(kVersionServerFile, path, 520);
    TVabelPtr<IXmlDocument> doc;
    // A missing document object or a failed load returns with out left empty.
    if (doc.Get() == nullptr || doc->Load(path) == 0) {
        LogError(u"[Qos][CQos::GetVersionIp] Load VersionServerConfig.xml Fail , PATH=%s", path);
        return;
    }
    doc->ResetPos();
    // Walks Server, then versionserver; a missing step returns with out empty and nothing logged.
    if (doc->FindElem(u"Server") == 0 || doc->IntoElem() == 0 ||
        doc->FindElem(u"versionserver") == 0 || doc->IntoElem() == 0) {
        return;
    }
    // server5 is tried first, then server4 down to server0; the first one found supplies the host.
    bool found = doc->FindElem(u"server5") != 0;
    for (std::int32_t n = 4; !found && n >= 0; --n) {
        char16_t name[32] = {};
        plat::Format(name, u"%s%d", u"server", n);
        found = doc->FindElem(name) != 0;
    }
    if (!found) {
        LogError(u"[Qos][CQos::GetVersionIp] Read Version Server Host Fail!");
        return;
    }
    doc->GetAttrib(u"host", out, count);
    doc->FindElem(u"portlist");
    char16_t port[10] = {};
    doc->GetAttrib(u"port1", port, 10);
    AppendWhole(out, count, u":");
    AppendWhole(out, count, port);
}

std::int32_t CQos::GetAllBranchVersionInfo() {
    LogInfo(u"CUpdate::GetAllBranchVersionInfo To Multiproduce Qos Report!");
    // Parses the branch list, then reads each branch's version. It stops at the first failure, and
    // the result is that of the last step run.
    std::int32_t result = ParseBranch();
    for (QosBranchInfo& record : m_branches) {
        if (result == 0) break;
        result = GetClientBranchInfo(&record);
    }
    return result;
}

std::int32_t CQos::RefreshBranches() {
    // Clears the list first, so that ParseBranch does not append to the old one.
    m_branches.clear();
    m_cursor = 0;
    return GetAllBranchVersionInfo();
}

std::int32_t CQos::GetFirstBranch(QosBranchInfo* out) {
    m_cursor = 0;
    if (m_branches.empty() || out == nullptr) return 0;
    *out = m_branches[0];
    return 1;
}

// Advances the cursor, then returns that entry. With two branches, GetFirstBranch gives entry 0,
// GetNextBranch gives entry 1, and the next call returns 0.
std::int32_t CQos::GetNextBranch(QosBranchInfo* out) {
    if (m_cursor >= m_branches.size()) return 0;
    ++m_cursor;
    if (m_cursor >= m_branches.size() || out == nullptr) return 0;
    *out = m_branches[m_cursor];
    return 1;
}

std::int32_t CQos::ParseBranch() {
    char16_t raw[520] = {};
    char16_t text[520] = {};
    // For example, "1,2" yields items "1" and "2", which read the sections branch1 and branch2. An
    // item that StringToLong reads as 0 or less is dropped by GetBranchConfig.
    GetCommonConfigString(u"client", u"branch", raw, 520, u"");
    TrimSpaces(raw, text, 520);
    const std::u16string whole = text;
    std::size_t start = 0;
    // The test uses <= so that the last item after the final comma, or the whole text when there
    // is no comma, is parsed too; an empty text runs once with an empty item.
    while (start <= whole.size()) {
        std::size_t end = whole.find(u',', start);
        if (end == std::u16string::npos) end = whole.size();
        const std::u16string item = whole.substr(start, end - start);
        auto record = std::make_unique<QosBranchInfo>();
        if (GetBranchConfig(StringToLong(item.c_str()), record.get()) != 0) {
            // Branches beyond kQosMaxBranches are logged and dropped.
            if (m_branches.size() < kQosMaxBranches) {
                m_branches.push_back(*record);
                // The cursor stays at the end of the list.
                if (m_cursor == m_branches.size() - 1) m_cursor = m_branches.size();
            } else {
                LogError(u"Brach more than %d, branch : %s", kQosMaxBranches + 1, text);
            }
        }
        start = end + 1;
    }
    if (m_branches.empty()) {
        LogError(u"Parse Branch Fail!");
        return 0;
    }
    LogInfo(u"Parse Branch Success!");
    return 1;
}

std::int32_t CQos::GetBranchConfig(std::int32_t n, QosBranchInfo* record) {
    if (n <= 0 || record == nullptr) return 0;
    std::memset(record, 0, sizeof *record);
    record->id = n;
    char16_t section[32] = {};
    plat::Format(section, u"%s%d", u"branch", n);
    GetCommonConfigString(section, u"path", record->path, 260, u"");
    GetCommonConfigString(section, u"name", record->name, 260, u"");
    GetCommonConfigString(section, u"versionfile", record->versionfile, 260, u"");
    // A branch counts only when it has a path.
    return record->path[0] != u'\0' ? 1 : 0;
}

std::int32_t CQos::GetClientBranchInfo(QosBranchInfo* record) {
    if (record == nullptr) return 0;
    char16_t joined[260] = {};
    char16_t file[260] = {};
    plat::Format(joined, u"%s\\%s", record->path, kBranchVersionFile);
    // A relative branch path is made absolute and then normalized before the existence check.
    ScalePath2AbsolutePath(joined, file, 260);
    NormalizePath(file, 260);
    if (file[0] == u'\0' || IsFileExist(file, 0) == 0) {
        LogError(u"CUIManager::GetClientBranchInfo, Cannot Find %s", file[0] != 0 ? file : joined);
        return 0;
    }
    TVabelPtr<IXmlDocument> doc;
    if (doc.Get() == nullptr) return 0;
    // A version file that does not parse counts as read: the report goes out without it.
    if (doc->Load(file) == 0) return 1;
    doc->ResetPos();
    // The text of VersionUpdateData, ClientConf, VersionData, Version becomes record->version; a
    // missing element returns 0.
    const bool ok = doc->FindElem(u"VersionUpdateData") != 0 && doc->IntoElem() != 0 &&
                    doc->FindElem(u"ClientConf") != 0 && doc->IntoElem() != 0 &&
                    doc->FindElem(u"VersionData") != 0 && doc->IntoElem() != 0 &&
                    doc->FindElem(u"Version") != 0 && doc->GetData(record->version, 260) != 0;
    if (!ok) return 0;
    doc->ResetPos();
    return 1;
}

std::int32_t CQos::GetSystemText(char16_t* out, std::int32_t count) {
    if (out == nullptr || count <= 0) return 0;
    // Uses the reporter's own sources, so a test machine gives the texts.
    auto info = std::make_unique<CSystemInfo>(m_sources);
    const std::u16string memory = info->GetMemoryText();
    // Takes about a second, because the CPU speed is measured.
    const std::u16string cpu = info->GetCpuText();
    const std::u16string adapter = info->GetAdapterText();
    plat::Format(out, static_cast<std::size_t>(count), u"Adapter:%s;CPU:%s;Memery:%s;",
                 adapter.c_str(), cpu.c_str(), memory.c_str());
    return 1;
}

std::int32_t CQos::GetOsText(char16_t* out, std::int32_t count) {
    if (out == nullptr || count <= 0) return 0;
    // Linux has no Windows version record: its name and release stand in the table's place.
    std::u16string text =
        plat::Utf8ToUtf16(m_sources->OperatingSystemName(), plat::ConvertMode::kSubstitute).value();
    // A space follows only a non-empty name, so on Linux the result looks like "Linux 6.1.0
    // ;English".
    if (!text.empty()) text += u' ';
    text += u';';
    char16_t language[260] = {};
    if (plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SENGLANGUAGE, language, 260) >
        0) {
        text += language;
    }
    char16_t whole[260] = {};
    plat::Format(whole, u"%s", text.c_str());
    StringCopy(out, count, whole);
    return 1;
}

}  // namespace qos_reporter

// CQos: the report slots, the GUID, the queue and the sending through the vqos client.

#include "reporter/qos.h"

#include <cstring>
#include <string>

#include "framework/bounded_string.h"
#include "framework/file_helpers.h"
#include "framework/hex_text.h"
#include "framework/ini_reader.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/path_helpers.h"
#include "framework/string_helpers.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/format.h"
#include "plat/guid.h"
#include "plat/handle.h"
#include "plat/ini.h"
#include "plat/locale.h"
#include "plat/shell_folder.h"
#include "vqos/vqos.h"

namespace qos_reporter {
namespace {

// The INI section that ReadQosConfig reads the business id, connd address, port, report server and
// QoS id from, through GetCommonConfigInt and GetCommonConfigString.
constexpr char16_t kQosSection[] = u"VQosCfg";
// A relative path: ReadQosConfig joins it under the project folder in application data, or under
// the module directory when that is not possible.
constexpr char16_t kGuidFile[] = u"config\\QosConfig.ini";
// Looked up below the user's application-data folder; when its QOS/GUID key reads, that GUID is
// used and the per-project GUID file is never opened.
constexpr char16_t kCommonGuidFile[] = u"Corvane\\VabelDL\\Common.ini";
// Initialize reads Public/LastKXUin from this file into the tag, but only when the file exists.
constexpr char16_t kLoginQFile[] = u"config\\loginq.dat";
// The byte size of one stored text field; SetString and SetBinary keep at most one byte less, so a
// terminator always fits.
constexpr std::size_t kStringBytes = QOS_CS_ADINFO_STR_LEN;

// These checks guard every index into QosList, IntList and StrList; a negative index fails the
// same way as one that is too large.
bool ValidSlot(std::int32_t slot) { return slot >= 0 && slot < kQosSlotCount; }
bool ValidInt(std::int32_t index) { return index >= 0 && index < QOS_CS_ADINFO_MAX_INT; }
bool ValidString(std::int32_t index) { return index >= 0 && index < QOS_CS_ADINFO_MAX_STR; }

// The stored bytes up to their terminator (all 128 when there is none).
std::string_view StoredBytes(const char (&bytes)[QOS_CS_ADINFO_STR_LEN]) {
    // strnlen bounds the scan, so a field filled to all 128 bytes with no NUL gives a view of
    // exactly 128 bytes.
    return std::string_view(bytes, strnlen(bytes, kStringBytes));
}

std::u16string FromAnsi(std::string_view bytes) {
    // value() is taken with no fallback, so any input must convert in the substitute mode.
    return plat::AnsiToUtf16(bytes, plat::ConvertMode::kSubstitute).value();
}

}  // namespace

// Converts one character at a time to the ANSI code page and stops before the first character
// whose bytes would pass limit. For example, with limit 127 and a text of double-byte characters,
// 63 characters give 126 bytes; a 64th would make 128 and is dropped, so no character is ever
// split.
std::string AnsiPrefix(std::u16string_view text, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // One character: a surrogate pair stays whole.
        std::size_t n = 1;
        // A high surrogate without a following low surrogate is converted on its own, with n
        // staying 1.
        if (plat::IsHighSurrogate(text[i]) && i + 1 < text.size() &&
            plat::IsLowSurrogate(text[i + 1])) {
            n = 2;
        }
        const std::string bytes =
            plat::Utf16ToAnsi(text.substr(i, n), plat::ConvertMode::kSubstitute).value();
        // Stops at the first character that does not fit instead of skipping it, so the result is
        // always a prefix of text.
        if (out.size() + bytes.size() > limit) break;
        out += bytes;
        i += n;
    }
    return out;
}

CQos::CQos(SystemSources* sources)
    : m_sources(sources),
      m_store(std::make_unique<QOSRep>()),
      m_queue(std::make_unique<QOSRep>()),
      m_send(std::make_unique<QOSRep>()) {
    // All three records start zeroed, so unset ints read as 0 and unset strings read as empty.
    std::memset(m_store.get(), 0, sizeof(QOSRep));
    std::memset(m_queue.get(), 0, sizeof(QOSRep));
    std::memset(m_send.get(), 0, sizeof(QOSRep));
}

CQos::~CQos() {
    // Only a handle that OnCreateQos created is released; the call takes the handle's address.
    if (m_handle != nullptr) vqos_destroy_api_handle(&m_handle);
}

QOSAppendDescComm* CQos::Slot(std::int32_t slot, QOSRep* rep) {
    // Returns a slot's common description in the given record. There is no range check here, so
    // callers check the slot first.
    return &rep->QosList[slot].AppendDesc.Comm;
}

// ReadQosConfig must run first: the records' BusinessID, the QoS id, the service id and the GUID
// used in the identity text all come from it.
std::int32_t CQos::Initialize() {
    ReadQosConfig();

    // Only the store is cleared again; the queue and send records keep their earlier contents
    // apart from the fields set below.
    std::memset(m_store.get(), 0, sizeof(QOSRep));
    for (QOSRep* rep : {m_store.get(), m_queue.get(), m_send.get()}) {
        rep->BusinessID = m_businessId;
        rep->Flag = 1;
    }
    m_store->QosNum = 0;
    m_queue->QosNum = 0;

    char16_t version[128] = {};
    GetIniString(u"version.ini", u"KDRM", u"version", version, 128);

    std::u16string tag = u"KDRMID:";
    tag += version;
    tag += u";更新前:";
    // This must come before GetFirstBranch, because it fills the branch list that the loop walks.
    GetAllBranchVersionInfo();
    auto branch = std::make_unique<QosBranchInfo>();
    // The loop ends at the first 0 returned by GetFirstBranch or GetNextBranch; each branch adds
    // its name followed directly by its version, with no separator.
    for (std::int32_t more = GetFirstBranch(branch.get()); more != 0;
         more = GetNextBranch(branch.get())) {
        tag += branch->name;
        tag += branch->version;
    }
    char16_t project[128] = {};
    CLiveUpdateConfig::GetTaskInfo(u"ProjectOption", u"projectname", project, 128);
    tag += u";项目名称:";
    tag += project;

    char16_t hardware[260] = {};
    char16_t os[260] = {};
    // GetSystemText measures the CPU clock through CSystemInfo, so Initialize blocks here for at
    // least a second.
    GetSystemText(hardware, 260);
    GetOsText(os, 260);
    // The hardware text goes into string field 2 of slot 0 only; beyond 127 ANSI bytes SetString
    // cuts it.
    SetString(2, hardware, 0);
    char16_t account[260] = {};
    if (IsFileExist(kLoginQFile, 0) != 0) {
        GetIniString(kLoginQFile, u"Public", u"LastKXUin", account, 260);
    }
    tag += u';';
    tag += account;
    tag += u';';
    tag += os;

    char16_t versionServer[520] = {};
    GetVersionIp(versionServer, 520);
    char16_t identity[520] = {};
    plat::Format(identity, u"%s;%s", GetGuid(), versionServer);

    // In both store and queue, every slot gets its own number as QosVal, the configured QoS id and
    // the common-description flag. SetString and SetInt write to the store only.
    for (std::int32_t slot = 0; slot < kQosSlotCount; ++slot) {
        for (QOSRep* rep : {m_store.get(), m_queue.get()}) {
            rep->QosList[slot].QosVal = slot;
            rep->QosList[slot].QosID = m_qosId;
            rep->QosList[slot].AppendDescFlag = QOS_APPEND_DESC_COMM;
        }
        SetString(0, identity, slot);
        SetString(1, tag.c_str(), slot);
        SetInt(1, m_serviceId, slot);
    }
    // Int field 0 of slot 0 becomes non-zero. StartReportSynchronize queues only slots whose int 0
    // is non-zero, so slot 0 is queued unless a later call clears it.
    SetInt(0, 36, 0);
    // The system and user language ids go into int fields 15 and 16 of slot 0 only.
    SetInt(15, plat::GetSystemDefaultLangID(), 0);
    SetInt(16, plat::GetUserDefaultLangID(), 0);
    // Always returns 1; any failure on the way is only logged or leaves a field empty.
    return 1;
}

namespace {

// A project name names one folder: no separator, no "..".
bool IsPlainProjectName(const char16_t* name) {
    // For example, "game" passes, while "a\\b", "../x" and "x..y" are refused, since any ".." is
    // rejected.
    const std::u16string_view text(name);
    return text.find_first_of(u"\\/") == std::u16string_view::npos &&
           text.find(u"..") == std::u16string_view::npos;
}

}  // namespace

void CQos::ReadQosConfig() {
    // A zero id or port read here is replaced by a default at the end of this method, after the
    // GUID work.
    m_businessId = GetCommonConfigInt(kQosSection, u"id", 0);
    GetCommonConfigString(kQosSection, u"dns", m_conndServer, 260, u"");
    m_port = GetCommonConfigInt(kQosSection, u"port", 0);
    GetCommonConfigString(kQosSection, u"gamesvrip", m_reportServer, 260, u"");
    m_qosId = GetCommonConfigInt(kQosSection, u"QosID", 0);

    m_guid[0] = u'\0';
    char16_t appData[260] = {};
    // haveAppData decides both whether the common GUID is looked up and whether the GUID file may
    // sit under application data.
    const bool haveAppData = plat::SHGetSpecialFolderPath(0, appData, plat::CSIDL_APPDATA, true);
    if (haveAppData) {
        char16_t common[520] = {};
        auto value = std::make_unique<char16_t[]>(2048);
        if (plat::Format(common, u"%s\\%s", appData, kCommonGuidFile) >= 0 &&
            GetIniString(common, u"QOS", u"GUID", value.get(), 2048) != 0) {
            // The common GUID is stored with a "Zuf:" prefix and kept within 260 characters.
            StringFormat(m_guid, 260, 1, u"Zuf:%s", value.get());
        }
    }
    // The per-project file is used only when the common GUID gave nothing.
    if (m_guid[0] == u'\0') {
        if (haveAppData) {
            char16_t project[260] = {};
            CLiveUpdateConfig::GetLiveUpdateInfo(u"ProjectOption", u"projectname", project, 259);
            if (IsPlainProjectName(project)) {
                plat::Format(m_guidFile, u"%s\\Corvane\\%s\\KDRM\\%s", appData, project,
                             kGuidFile);
            } else {
                // A name that leaves its folder would put the file elsewhere.
                LogError(u"[QOS]Project name %s refused for the GUID file", project);
                JoinModuleDir(kGuidFile, m_guidFile, 520);
            }
        } else {
            JoinModuleDir(kGuidFile, m_guidFile, 520);
        }
        LogInfo(u"[QOS]GUID FILE PATH :%s", m_guidFile);
        // A file that exists but has no QosGUID/ID key takes the failure branch too. CreateGuid
        // then cannot open it, because of CREATE_NEW, so m_guid stays empty.
        if (IsFileExist(m_guidFile, 0) != 0 &&
            GetIniString(m_guidFile, u"QosGUID", u"ID", m_guid, 260) != 0) {
            LogInfo(u"[QOS]Read VQOS_GUID_FILE SUCCESS !");
        } else {
            // Clears any partial text that GetIniString may have left.
            m_guid[0] = u'\0';
            LogError(u"[QOS]Read VQOS_GUID_FILE FAIL! FILE NOT EXIT !");
            char16_t parent[260] = {};
            // Creates the parent folders first, so that CreateFile can make the new file.
            if (GetParentPath(m_guidFile, parent, 260) != 0) CreateDirectoryTree(parent);
            if (CreateGuid() == 0) LogError(u"[QOS]Create VQOS_GUID FAIL!");
        }
    }

    if (m_businessId == 0) m_businessId = kQosDefaultBusinessId;
    if (m_port == 0) m_port = kQosDefaultPort;
    // No built-in report server: reports go to the connd the list names.
    if (m_reportServer[0] == u'\0') LogInfo(u"[CQos]_ReadQosConfig gamesvrip is empty");
    m_serviceId = GetServiceId();
}

std::int32_t CQos::CreateGuid() {
    // CREATE_NEW fails when the file already exists, so an existing GUID file is never overwritten
    // here.
    plat::HANDLE file = plat::CreateFile(m_guidFile, plat::GENERIC_WRITE, plat::CREATE_NEW);
    if (file == plat::INVALID_HANDLE_VALUE) {
        LogError(u"[CQos][CQos::CreateGuid]Create Qos_Guid_File Failed! ");
        return 0;
    }
    LogInfo(u"[CQoS][CQos::CreateGuid]_Create QOS_Guid File Success");
    // The handle is closed before the write, because WritePrivateProfileString opens the file by
    // path itself.
    plat::CloseHandle(file);
    plat::GUID guid{};
    // If this fails, the empty file just created stays where it is, and m_guid stays empty.
    if (plat::CoCreateGuid(&guid) != plat::S_OK) {
        LogError(u"[CQos][CQos::CreateGuid]Create QosGuid Failed! ");
        return 0;
    }
    unsigned d[8];
    for (int i = 0; i < 8; ++i) d[i] = guid.Data4[i];
    // Writes the braced form of the GUID into m_guid, which later becomes the first part of each
    // report's identity text.
    plat::Format(m_guid, u"{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                 static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                 static_cast<unsigned>(guid.Data3), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    LogInfo(u"[CQos][CQos::CreateGuid]Create QosGuid Success %s", m_guid);
    // Returns 1 only when the profile write succeeds; m_guid holds the new GUID in either case.
    return plat::WritePrivateProfileString(u"QosGUID", u"ID", m_guid, m_guidFile) ? 1 : 0;
}

std::int32_t CQos::GetServiceId() {
    char16_t text[260] = {};
    GetCommonConfigString(u"Service", u"id", text, 260, u"");
    // The service id comes from the Service/id text through HexStringToInt; Initialize puts it in
    // int field 1 of every slot.
    return HexStringToInt(text);
}

std::int32_t CQos::SetInt(std::int32_t index, std::int32_t value, std::int32_t slot) {
    if (!ValidSlot(slot) || !ValidInt(index)) return 0;
    QOSAppendDescComm* comm = Slot(slot, m_store.get());
    // Setting any one int marks all int fields as present, so unset ones go out as 0.
    comm->IntNum = QOS_CS_ADINFO_MAX_INT;
    comm->IntList[index] = value;
    LogInfo(u"[CQos]_SetData Data=%d index=%d", value, index);
    return 1;
}

std::int32_t CQos::GetInt(std::int32_t index, std::int32_t* out, std::int32_t slot) {
    if (!ValidSlot(slot) || !ValidInt(index) || out == nullptr) return 0;
    *out = Slot(slot, m_store.get())->IntList[index];
    LogInfo(u"[CQos]_GetData Data=%d index=%d", *out, index);
    return 1;
}

std::int32_t CQos::SetString(std::int32_t index, const char16_t* text, std::int32_t slot) {
    if (!ValidSlot(slot) || !ValidString(index)) return 0;
    QOSAppendDescComm* comm = Slot(slot, m_store.get());
    // The same holds for strings: StrNum always becomes the maximum.
    comm->StrNum = QOS_CS_ADINFO_MAX_STR;
    char* bytes = comm->StrList[index];
    // The field is cleared first, so a shorter new text leaves no tail of the old one; a null text
    // only clears it.
    std::memset(bytes, 0, kStringBytes);
    if (text == nullptr) return 1;
    // Cut on a character boundary: half a double-byte character is another character.
    const std::string ansi = AnsiPrefix(text, kStringBytes - 1);
    std::memcpy(bytes, ansi.data(), ansi.size());
    // The log shows the bytes actually stored, so it shows the cut text.
    LogInfo(u"[CQos]_SetData str=%s index = %d", FromAnsi(ansi).c_str(), index);
    return 1;
}

std::int32_t CQos::SetBinary(std::int32_t index, const void* data, std::uint32_t length,
                             std::int32_t slot) {
    if (!ValidSlot(slot) || !ValidString(index)) return 0;
    QOSAppendDescComm* comm = Slot(slot, m_store.get());
    comm->StrNum = QOS_CS_ADINFO_MAX_STR;
    if (data != nullptr) {
        // The wire carries a text field only with its terminator inside: 128 bytes would make
        // the client refuse the whole slot, so at most 127 are kept.
        const std::size_t kept = length < kStringBytes - 1 ? length : kStringBytes - 1;
        std::memcpy(comm->StrList[index], data, kept);
        if (kept == kStringBytes - 1) comm->StrList[index][kStringBytes - 1] = '\0';
    }
    return 1;
}

std::int32_t CQos::GetString(std::int32_t index, char16_t* out, std::int32_t count,
                             std::int32_t slot) {
    if (!ValidSlot(slot) || !ValidString(index)) return 0;
    // The bytes are read back through the ANSI code page, so text returns only as far as
    // AnsiPrefix's substitutions preserved it.
    const std::u16string text = FromAnsi(StoredBytes(Slot(slot, m_store.get())->StrList[index]));
    StringCopy(out, count, text.c_str());
    LogInfo(u"[CQos]_GetData str=%s index = %d", text.c_str(), index);
    return 1;
}

void CQos::SetReportCount(std::int32_t count) {
    // Accepts values from 0 up to kQosMaxQueued, both included; anything else is logged and leaves
    // the count unchanged.
    if (count < 0 || count > kQosMaxQueued) {
        LogError(u"[CQos]_SetReportCount %d ignored: outside 0-%d", count, kQosMaxQueued);
        return;
    }
    m_queueCount = count;
}

std::int32_t CQos::QueueSlot(std::int32_t slot) {
    // Only source slots below kQosMaxQueued can be queued, even though the store has kQosSlotCount
    // slots.
    if (slot < 0 || slot >= kQosMaxQueued) return 0;
    // An eighth entry would never be sent.
    if (m_queueCount >= kQosMaxQueued) {
        LogError(u"[CQos]_QueueSlot slot=%d refused: %d reports queued already", slot,
                 m_queueCount);
        return 0;
    }
    // The whole description is copied, so later SetInt or SetString calls on the store do not
    // change what was queued.
    m_queue->QosList[m_queueCount].AppendDesc.Comm = *Slot(slot, m_store.get());
    // m_queueCount is never reset by Initialize or after sending; only SetReportCount sets it
    // back.
    ++m_queueCount;
    return 1;
}

void CQos::DumpSlot(std::int32_t slot) {
    const char16_t* line = u"==========================================================";
    LogInfo(u"%s", line);
    if (ValidSlot(slot)) {
        const QOSAppendDescComm* comm = Slot(slot, m_store.get());
        // Both the stored count and the array size bound each loop, so a larger stored count
        // cannot index past the arrays.
        for (std::int32_t i = 0; i < comm->IntNum && i < QOS_CS_ADINFO_MAX_INT; ++i) {
            LogInfo(u"[CClientQos] Int [%d %d]", i, comm->IntList[i]);
        }
        for (std::int32_t i = 0; i < comm->StrNum && i < QOS_CS_ADINFO_MAX_STR; ++i) {
            LogInfo(u"[CClientQos] String [%d %s]", i, FromAnsi(StoredBytes(comm->StrList[i])).c_str());
        }
    }
    LogInfo(u"%s", line);
}

// Takes string field 2 of slot 4 up to its first ';', appends it after a ';' to slot 0's tag, and
// writes the result to field 1 of every queueable slot. For example, "extra;rest" with tag "T"
// gives "T;extra". A blank field, or one with no ';', changes nothing.
void CQos::MergeReportTag() {
    char16_t extra[260] = {};
    GetString(2, extra, 260, 4);
    char16_t* semicolon = FindChar(extra, u';');
    if (IsBlankText(extra) != 0 || semicolon == nullptr) return;
    *semicolon = u'\0';
    char16_t tag[260] = {};
    GetString(1, tag, 260, 0);
    StringCat(tag, 260, u";");
    StringCat(tag, 260, extra);
    for (std::int32_t slot = 0; slot < kQosMaxQueued; ++slot) SetString(1, tag, slot);
}

void CQos::StartReportSynchronize() {
    // The merge must run before queuing, so that the queued copies carry the merged tag.
    MergeReportTag();
    for (std::int32_t slot = 0; slot < kQosMaxQueued; ++slot) {
        if (Slot(slot, m_store.get())->IntList[0] != 0) {
            QueueSlot(slot);
            DumpSlot(slot);
        }
    }
    LogInfo(u"[CQos]_StartReportSynchronize Entry");
    std::int32_t sent = 0;
    // Sending is attempted only once a handle exists; OnCreateQos reuses a handle made earlier.
    if (OnCreateQos() != 0) {
        LogInfo(u"[CQos]CreateQos Over");
        sent = OnStartReport();
    }
    LogInfo(u"[CQos]_StartReportSynchronize Over %d", sent);
}

std::int32_t CQos::OnCreateQos() {
    LogInfo(u"[CQos]_OnCreateQos ip=%s", m_conndServer);
    std::int32_t result = 1;
    if (m_handle == nullptr) {
        // The connd address is converted to ANSI for the client library.
        const std::string address =
            plat::Utf16ToAnsi(m_conndServer, plat::ConvertMode::kSubstitute).value();
        char error[260] = {};
        if (vqos_create_api_handle(&m_handle, m_businessId, address.c_str(),
                                   static_cast<std::uint16_t>(m_port), error, 260) < 0) {
            // Reset to null, so that a later call tries to create the handle again.
            m_handle = nullptr;
            LogError(u"[CQos]_Initialize Error vqos_create_api_handle err:%s\n",
                     FromAnsi(std::string_view(error, strnlen(error, sizeof error))).c_str());
            result = 0;
        }
    }
    LogInfo(u"[CQos]_OnCreateQos Out bRed=%d", result);
    return result;
}

std::int32_t CQos::OnStartReport() {
    LogInfo(u"[ClientQos]_OnStartReport Enter ip=%s", m_reportServer);
    m_queue->QosNum = m_queueCount;
    if (m_handle == nullptr) {
        LogError(u"[ClientQos]_OnStartReport Error m_hVqosHandler=0");
        return 0;
    }
    std::int32_t result = 0;
    for (std::int32_t i = 0; i < m_queueCount; ++i) {
        // Each queued report goes out on its own: the send record is zeroed, given its header and
        // slot fields, and its first entry receives the queued description.
        std::memset(m_send.get(), 0, sizeof(QOSRep));
        PrepareSendRecord();
        m_send->QosList[0].AppendDesc = m_queue->QosList[i].AppendDesc;
        const int sent = vqos_report(m_handle, nullptr, m_send.get());
        // The result is 1 when at least one report was sent; the others' failures are only logged.
        if (sent > 0) {
            result = 1;
        } else {
            LogError(u"[ClientQos]_OnStartReport report %d of %d not sent: %d", i + 1,
                     m_queueCount, sent);
        }
    }
    LogInfo(u"[ClientQos]_OnStartReport over bred=%d", result);
    return result;
}

void CQos::PrepareSendRecord() {
    m_send->BusinessID = m_businessId;
    m_send->Flag = 1;
    // QosNum is 1 because each send carries a single report in QosList[0]; every entry still gets
    // its QosVal, QosID and flag.
    m_send->QosNum = 1;
    for (std::int32_t i = 0; i < kQosSlotCount; ++i) {
        m_send->QosList[i].QosVal = i;
        m_send->QosList[i].QosID = m_qosId;
        m_send->QosList[i].AppendDescFlag = QOS_APPEND_DESC_COMM;
    }
}

}  // namespace qos_reporter

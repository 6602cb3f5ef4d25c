// CQos: launcher statistics in eight numbered report slots, sent one report per slot to a
// quality-of-service server over UDP through the vqos client (vqos/vqos.h).
//
// Before anything is sent every slot is stamped with what identifies the installation: a
// GUID kept in an ini file, the client's version server, the client version, the versions
// of every installed branch, the project name, the last account number, a short OS text and
// a description of the hardware (system_info.h).
//
//   CQos qos;                         // needs the factory module (configuration, log, XML)
//   qos.Initialize();
//   qos.SetInt(0, 12, 3);             // slot 3 is queued because its int 0 is not 0
//   qos.StartReportSynchronize();     // blocks for the whole network exchange
//
// Slot texts are stored in the ANSI code page, cut at 127 bytes on a character boundary.
// The configuration comes from "commonconfig.cfg" ([VQosCfg], [client] branch, [branchN],
// [Service] id) and "updateconfig.cfg" ([ProjectOption] projectname) through the framework's
// configuration access; a reference to both stores is held while the object lives. Files:
// "version.ini", "config\VersionServerConfig.xml", "config\loginq.dat" and each branch's
// "mmog_data.xml" below the executable's directory, and the GUID files below the user's
// application-data folder.
//
// Not thread-safe: one thread at a time. A plain class, not a component: nothing in the
// library creates it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/config_access.h"
#include "qos/records.h"
#include "reporter/system_info.h"

struct vqos_handle;

namespace qos_reporter {

#pragma pack(push, 1)
// One installed branch: its number, folder, name, installed version and version file.
struct QosBranchInfo {
    std::int32_t id;
    char16_t path[260];
    char16_t name[260];
    char16_t version[260];
    char16_t versionfile[260];
};
#pragma pack(pop)
static_assert(sizeof(QosBranchInfo) == 2084);

inline constexpr int kQosSlotCount = 8;
inline constexpr int kQosMaxBranches = 9;
inline constexpr int kQosMaxQueued = 7;
inline constexpr std::int32_t kQosDefaultBusinessId = 115;
inline constexpr std::int32_t kQosDefaultPort = 8000;

// The operations by position, as a host calls them (the destructor is CQos's own).
class IQos {
public:
    virtual std::int32_t Initialize() = 0;                                                 // 1
    virtual std::int32_t SetBinary(std::int32_t index, const void* data, std::uint32_t length,
                                   std::int32_t slot) = 0;                                 // 2
    virtual std::int32_t SetString(std::int32_t index, const char16_t* text, std::int32_t slot) = 0;
    virtual std::int32_t SetInt(std::int32_t index, std::int32_t value, std::int32_t slot) = 0;
    virtual void SetReportCount(std::int32_t count) = 0;                                   // 5
    virtual std::int32_t GetString(std::int32_t index, char16_t* out, std::int32_t count,
                                   std::int32_t slot) = 0;                                 // 6
    virtual std::int32_t GetInt(std::int32_t index, std::int32_t* out, std::int32_t slot) = 0;
    virtual std::int32_t GetServiceId() = 0;                                               // 8
    virtual const char16_t* GetGuid() = 0;                                                 // 9
    virtual std::int32_t RefreshBranches() = 0;                                            // 10
    virtual std::int32_t QueueSlot(std::int32_t slot) = 0;                                 // 11
    virtual std::int32_t GetFirstBranch(QosBranchInfo* out) = 0;                           // 12
    virtual std::int32_t GetNextBranch(QosBranchInfo* out) = 0;                            // 13
    virtual void StartReportSynchronize() = 0;                                             // 14
    virtual void DumpSlot(std::int32_t slot) = 0;                                          // 15
    virtual std::int32_t GetAllBranchVersionInfo() = 0;                                    // 16
    virtual void GetVersionIp(char16_t* out, std::int32_t count) = 0;                      // 17

protected:
    ~IQos() = default;
};

class CQos final : public IQos {
public:
    // `sources` describes the machine for the hardware and OS texts; it must outlive this.
    explicit CQos(SystemSources* sources = RealSystemSources());
    // Destroys the client handle when there is one.
    virtual ~CQos();
    CQos(const CQos&) = delete;
    CQos& operator=(const CQos&) = delete;

    // Reads the configuration and the GUID, stamps every slot. Always 1.
    std::int32_t Initialize() override;

    // Slot operations: 0 for a slot outside 0-7, an int index outside 0-29 or a string index
    // outside 0-9; else 1.
    // Copies min(length, 128) raw bytes into the string.
    std::int32_t SetBinary(std::int32_t index, const void* data, std::uint32_t length,
                           std::int32_t slot) override;
    // The text in the ANSI code page, at most 127 bytes and never a part of a character;
    // null clears the string.
    std::int32_t SetString(std::int32_t index, const char16_t* text, std::int32_t slot) override;
    std::int32_t SetInt(std::int32_t index, std::int32_t value, std::int32_t slot) override;
    // Sets the number of queued reports; a count outside 0-7 is ignored and logged.
    void SetReportCount(std::int32_t count) override;
    // The string in UTF-16 into out[count]; out stays as it is when it does not fit (the
    // result is still 1).
    std::int32_t GetString(std::int32_t index, char16_t* out, std::int32_t count,
                           std::int32_t slot) override;
    std::int32_t GetInt(std::int32_t index, std::int32_t* out, std::int32_t slot) override;
    // [Service] id of the common configuration, hexadecimal.
    std::int32_t GetServiceId() override;
    const char16_t* GetGuid() override { return m_guid; }
    // Empties the branch list and reads it again.
    std::int32_t RefreshBranches() override;
    // Queues a copy of slot 0-6 to be sent. 1; 0 for another slot, and 0 with a log line
    // when 7 reports are queued already (the copy would never be sent).
    std::int32_t QueueSlot(std::int32_t slot) override;
    std::int32_t GetFirstBranch(QosBranchInfo* out) override;
    std::int32_t GetNextBranch(QosBranchInfo* out) override;
    // Queues slots 0-6 whose int 0 is not 0, creates the client when there is none yet and
    // sends every queued report. Blocks meanwhile.
    void StartReportSynchronize() override;
    // Logs the slot's ints and strings.
    void DumpSlot(std::int32_t slot) override;
    // Reads the branches of [client] branch and each one's installed version.
    std::int32_t GetAllBranchVersionInfo() override;
    // "host:port" of the highest numbered server of "config\VersionServerConfig.xml";
    // empty when there is none.
    void GetVersionIp(char16_t* out, std::int32_t count) override;

    // The branch steps, for the reporter and its tests.
    std::int32_t ParseBranch();
    std::int32_t GetBranchConfig(std::int32_t n, QosBranchInfo* record);
    std::int32_t GetClientBranchInfo(QosBranchInfo* record);
    // "Adapter:%s;CPU:%s;Memery:%s;" of the machine.
    std::int32_t GetSystemText(char16_t* out, std::int32_t count);
    // The OS text (see OsTextOfVersion; on Linux uname's name and release and " "), ";" and
    // the English name of the user's language when known.
    std::int32_t GetOsText(char16_t* out, std::int32_t count);
    // Joins the tag of slot 4's string 2 (up to its first ";") to the client tag.
    void MergeReportTag();

    // What the reporter holds, for tests.
    const QOSRep& store() const { return *m_store; }
    const QOSRep& queue() const { return *m_queue; }
    std::int32_t queueCount() const { return m_queueCount; }
    std::size_t branchCount() const { return m_branches.size(); }
    const char16_t* guidFilePath() const { return m_guidFile; }
    vqos_handle* handle() const { return m_handle; }

private:
    void ReadQosConfig();
    std::int32_t CreateGuid();
    std::int32_t OnCreateQos();
    std::int32_t OnStartReport();
    void PrepareSendRecord();
    QOSAppendDescComm* Slot(std::int32_t slot, QOSRep* rep);

    CCommonConfigRef m_commonConfig;
    CLiveUpdateConfig m_liveUpdateConfig;
    SystemSources* m_sources;
    vqos_handle* m_handle = nullptr;
    char16_t m_reportServer[260] = {};
    char16_t m_conndServer[260] = {};
    char16_t m_guid[260] = {};
    char16_t m_guidFile[520] = {};
    std::unique_ptr<QOSRep> m_store;
    std::unique_ptr<QOSRep> m_queue;
    std::unique_ptr<QOSRep> m_send;
    std::int32_t m_businessId = 0;
    std::int32_t m_port = 0;
    std::int32_t m_queueCount = 0;
    std::int32_t m_qosId = 0;
    std::int32_t m_serviceId = 0;
    std::vector<QosBranchInfo> m_branches;
    std::size_t m_cursor = 0;  // m_branches.size() is the end
};

// The OS text of a Windows version record: "Vista ", "win 7 ", "XP ", ... ("" for versions
// the table does not name), followed by the service-pack text.
std::u16string OsTextOfVersion(const plat::OsVersionInfo& version);

// At most `limit` bytes of `text` in the ANSI code page, ending on a character boundary
// (characters the code page lacks become "?").
std::string AnsiPrefix(std::u16string_view text, std::size_t limit);

}  // namespace qos_reporter

/*
 * Runs a download of a list of files through a download manager child component and reports its
 * outcome to m_pSink. StartFileListDownload drops any earlier manager and parameter component,
 * builds a zeroed task record, creates a fresh manager and parameters, and deletes each file's
 * local and partial copies before starting the task. The manager's events then come back through
 * the success, error and progress handlers. The first two release the manager and reset m_nTaskId
 * before telling the sink. m_bAdvised pairs each Advise with exactly one Unadvise.
 */
#include "update/check_download.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "framework/event_source.h"
#include "framework/file_helpers.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "plat/ids.h"
#include "update/download_url.h"

CDownload::~CDownload() {
    ReleaseAll();
}

void CDownload::ReleaseManager() {
    if (m_pManager == nullptr) return;
    // Unadvise runs only after a successful Advise, so a manager whose task never started is just
    // released.
    if (m_bAdvised) EventSourceOf(m_pManager)->Unadvise(static_cast<IDownloadTaskSink*>(this));
    m_bAdvised = false;
    m_holder.ReleaseChildComponent(&m_pManager);
}

void CDownload::ReleaseAll() {
    ReleaseManager();
    if (m_pParams != nullptr) m_holder.ReleaseChildComponent(&m_pParams);
    // The sink is only forgotten here, not released through the holder.
    m_pSink = nullptr;
}

void CDownload::CancelTask() {
    // Only a positive id names a started task. Afterwards the id is -1 either way.
    if (m_pManager != nullptr && m_nTaskId > 0) m_pManager->CancelTask(m_nTaskId);
    m_nTaskId = -1;
}

// The two trailing arguments are ignored. A null file starts a task with an empty list.
std::int32_t CDownload::StartFileDownload(const char16_t* file, const char16_t* url,
                                          const char16_t* savePath, std::int32_t, std::int32_t) {
    std::vector<std::u16string> files;
    if (file != nullptr) files.emplace_back(file);
    return StartFileListDownload(files, url, savePath);
}

std::int32_t CDownload::StartFileListDownload(const std::vector<std::u16string>& files,
                                              const char16_t* url, const char16_t* savePath) {
    auto record = std::make_unique<DownloadTaskRecord>();
    // Zeroing leaves every unused slot and the text beyond each name at zero.
    std::memset(record.get(), 0, sizeof(DownloadTaskRecord));
    // Files past kDownloadTaskMaxFiles are dropped without notice.
    const int count = static_cast<int>(files.size() < static_cast<std::size_t>(kDownloadTaskMaxFiles)
                                           ? files.size()
                                           : static_cast<std::size_t>(kDownloadTaskMaxFiles));
    record->fileCount = count;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
    for (int i = 0; i < count; ++i) {
        const std::int32_t id = -1;
        const std::int32_t type = 4;
        std::memcpy(bytes + offsetof(DownloadTaskRecord, ids) + 4 * i, &id, 4);
        std::memcpy(bytes + offsetof(DownloadTaskRecord, types) + 4 * i, &type, 4);
        // Names are char16_t, two bytes a unit. With 64 units per name, for example, slot 2 starts
        // 2 * 64 * 2 = 256 bytes into each name table.
        const std::size_t at = static_cast<std::size_t>(i) * kDownloadNameCount * 2;
        PutRecordText(bytes, offsetof(DownloadTaskRecord, taskNames) + at, kDownloadNameCount,
                      kCheckDownloadTaskName);
        PutRecordText(bytes, offsetof(DownloadTaskRecord, fileNames) + at, kDownloadNameCount,
                      files[static_cast<std::size_t>(i)].c_str());
    }

    m_nTaskId = -1;
    // The earlier manager and parameters go first, so each start works on a fresh pair.
    ReleaseManager();
    if (m_pParams != nullptr) m_holder.ReleaseChildComponent(&m_pParams);
    if (!m_holder.CreateChildComponentById(&m_pManager, CID_DOWNLOAD_MANAGER, nullptr)) {
        m_pManager = nullptr;
        // If the manager cannot be created, m_nTaskId is still -1 here.
        return m_nTaskId;
    }
    CreateDownLoadParam(url, savePath);
    // This needs the parameters just made to find each file's paths. Its result does not stop the
    // start.
    DeleteResourceList(record.get());
    m_nTaskId = m_pManager->StartTaskList(record.get(), 0, 1);
    // When the start fails, the manager is kept but never advised.
    if (m_nTaskId > 0) {
        // Events come only from the message loop, so nothing is missed by advising now.
        EventSourceOf(m_pManager)->Advise(static_cast<IDownloadTaskSink*>(this), 0);
        m_bAdvised = true;
    }
    return m_nTaskId;
}

void CDownload::CreateDownLoadParam(const char16_t* url, const char16_t* savePath) {
    // An existing parameter component is reused. After StartFileListDownload's release none is
    // left, so one is always created there.
    if (m_pParams == nullptr &&
        !m_holder.CreateChildComponentById(&m_pParams, CID_DOWNLOAD_PARAM, nullptr)) {
        m_pParams = nullptr;
    }
    if (m_pManager != nullptr && m_pParams != nullptr) {
        std::u16string host;
        std::u16string serverPath;
        std::uint16_t port = kDefaultHttpPort;
        SplitDownloadUrlString(u"CDownload", url, &host, &serverPath, &port);
        char16_t folder[kParamFolderCount] = {};
        // With no save path the folder stays empty.
        if (savePath != nullptr) ScalePath2AbsolutePath(savePath, folder, kParamFolderCount);
        auto record = std::make_unique<DownloadParamRecord>();
        BuildCheckDownloadParamRecord(record.get(), host, serverPath, port, folder, url);
        LogInfo(u"[CDownload::GetClientParam] ip=%s port%d rootid=%s savepath=%s", host.c_str(),
                static_cast<int>(port), serverPath.c_str(), folder);
        m_pParams->SetParameters(record.get());
        // The parameters are bound under the same task name written into each record slot.
        m_pManager->SetTaskParameters(kCheckDownloadTaskName, m_pParams);
    }
    LogInfo(u"[CDownload::CreateDownLoadParam]\t\t\tCurrent thread id [ %x ]",
            static_cast<unsigned>(plat::GetCurrentThreadId()));
}

std::int32_t CDownload::DeleteResourceList(const DownloadTaskRecord* record) {
    std::int32_t result = 1;
    // Without a record or parameters the result is 0. Any file whose paths cannot be found or
    // deleted also makes it 0, and the remaining files are still tried.
    if (record == nullptr || m_pParams == nullptr) result = 0;
    const int count = record != nullptr ? record->fileCount : 0;
    for (int i = 0; result >= 0 && i < count && i < kDownloadTaskMaxFiles; ++i) {
        const std::u16string name = GetRecordText(
            record,
            offsetof(DownloadTaskRecord, fileNames) +
                static_cast<std::size_t>(i) * kDownloadNameCount * 2,
            kDownloadNameCount);
        char16_t local[kParamFolderCount] = {};
        char16_t partial[kParamFolderCount] = {};
        if (m_pParams == nullptr || !m_pParams->SelectFile(name.c_str()) ||
            !m_pParams->GetLocalPath(local, kParamFolderCount) ||
            !m_pParams->GetPartialPath(partial, kParamFolderCount)) {
            result = 0;
            continue;
        }
        // Both go, whatever the first gave.
        const int localDeleted = DeleteFileForce(local);
        const int partialDeleted = DeleteFileForce(partial);
        if (!localDeleted || !partialDeleted) result = 0;
    }
    LogInfo(u"[CDownload::DeleteResourceList], result( %d )", static_cast<int>(result));
    return result;
}

void CDownload::OnDownloadSuccess(std::int32_t taskId, const void* /*record*/) {
    LogInfo(u"[CDownload::OnDownloadSuccess][ %d ]任务成功", static_cast<int>(taskId));
    // The record is ignored. The manager is released and the id reset before the sink is called.
    ReleaseManager();
    m_nTaskId = -1;
    if (m_pSink != nullptr) m_pSink->OnCheckDownloadSuccess();
}

void CDownload::OnDownloadError(std::int32_t taskId, std::int32_t code) {
    LogError(u"[CDownload::OnDownloadError][ %d ]任务失败", static_cast<int>(taskId));
    ReleaseManager();
    m_nTaskId = -1;
    // The sink gets the manager's code with an empty message.
    if (m_pSink != nullptr) m_pSink->OnCheckDownloadError(code, u"");
}

void CDownload::OnDownloadProgress(std::int32_t, std::uint32_t total, std::uint32_t done,
                                   std::int32_t, std::int32_t) {
    // Without a total there is no percentage (and no division by zero).
    if (m_pSink == nullptr || total == 0) return;
    // Only the percentage field of the zeroed record is filled.
    unsigned char record[kCheckProgressRecordBytes] = {};
    const std::int32_t percent =
        static_cast<std::int32_t>(static_cast<std::uint64_t>(done) * 100u / total);
    std::memcpy(record + kCheckProgressPercentOffset, &percent, sizeof(percent));
    m_pSink->OnCheckDownloadProgress(record);
}

// CDownload: fetches one file or a list of files for the file check through the download
// manager of another module (component 148, with its parameter object 140) as the task
// "KDRMCheck": it deletes stale local copies first, follows the task through the manager's
// events and passes success, failure and progress on to a result sink. No component of the
// system creates it.
//
// Used on one thread (the one whose message loop delivers the manager's events). The result
// sink may release this object's manager, cancel or start again from inside its calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/component_holder.h"
#include "framework/download_manager.h"
#include "framework/helper_objects.h"

inline constexpr char16_t kCheckDownloadTaskName[] = u"KDRMCheck";
// Size of the progress record handed to the result sink, and where the percentage sits in
// it (the progress field of the update engine's version record).
inline constexpr int kCheckProgressRecordBytes = 2120;
inline constexpr int kCheckProgressPercentOffset = 1584;

// The result sink: slot 0 GetVersion, then the three results.
struct ICheckDownloadSink : ISink {
    virtual void OnCheckDownloadSuccess() = 0;
    virtual void OnCheckDownloadError(std::int32_t code, const char16_t* text) = 0;
    // record: kCheckProgressRecordBytes bytes, the int32 at kCheckProgressPercentOffset the
    // percentage; valid during the call.
    virtual void OnCheckDownloadProgress(const void* record) = 0;

protected:
    ~ICheckDownloadSink() = default;
};

class CDownload : public IDownloadTaskSink, public TPathHelper {
public:
    CDownload() = default;
    virtual ~CDownload();
    CDownload(const CDownload&) = delete;
    CDownload& operator=(const CDownload&) = delete;

    // Fetches the first 20 of files from the address's folder into savePath (relative: below
    // the executable's directory). The task id, above 0 when started; -1 or 0 otherwise.
    std::int32_t StartFileListDownload(const std::vector<std::u16string>& files,
                                       const char16_t* url, const char16_t* savePath);
    // The same for one file; the two numbers are not used.
    std::int32_t StartFileDownload(const char16_t* file, const char16_t* url,
                                   const char16_t* savePath, std::int32_t, std::int32_t);
    void SetResultSink(ICheckDownloadSink* sink) { m_pSink = sink; }
    // Stops the running task, when there is one.
    void CancelTask();
    // Gives back the manager and the parameter object; forgets the result sink.
    void ReleaseAll();

    // Deletes each listed file's local copy and partial copy. 1 only when both existed for
    // every file and were deleted.
    std::int32_t DeleteResourceList(const DownloadTaskRecord* record);

    std::int32_t GetTaskId() const { return m_nTaskId; }

    // ---- IDownloadTaskSink ----------------------------------------------------------------
    std::int32_t GetVersion() override { return 1; }
    void OnDownloadSuccess(std::int32_t taskId, const void* record) override;
    void OnDownloadError(std::int32_t taskId, std::int32_t code) override;
    void OnDownloadProgress(std::int32_t taskId, std::uint32_t total, std::uint32_t done,
                            std::int32_t reserved1, std::int32_t reserved2) override;
    void OnTaskEvent4() override {}
    void OnTaskEvent5() override {}
    void OnTaskEvent6() override {}
    void OnTaskEvent7() override {}
    void OnTaskEvent8() override {}

private:
    // Creates the parameter object when missing and gives it and the manager the record.
    void CreateDownLoadParam(const char16_t* url, const char16_t* savePath);
    // Unadvises and gives back the manager.
    void ReleaseManager();

    CComponentHolder m_holder;
    IDownloadManager* m_pManager = nullptr;
    IDownloadParams* m_pParams = nullptr;
    ICheckDownloadSink* m_pSink = nullptr;
    std::int32_t m_nTaskId = -1;
    bool m_bAdvised = false;
};

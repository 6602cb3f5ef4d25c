// CCheckcore (component 0x2000019, CID_CHECK_CORE): checks the game's files against the MD5
// digests of a check list, checks the check list and the repair tool against their own
// digests, and fetches a fresh repair tool through the download manager (component 148),
// reporting the download's end and progress to the update core (IUpdate 31-33).
//
// One instance per process: the creator builds it on the first request and registers it
// with the component factory as the shared instance of 0x2000019, so the update core and
// the launch window share its texts, flags, paths and IUpdate target. The last SetParams
// wins.
//
// Server texts never choose which client file is hashed, deleted or replaced: SetParams
// refuses (answers 0, stores nothing) texts that do not fit their members, MD5 texts that
// are not 32 hexadecimal digits (blanks around them aside), addresses that are not http with
// a host, a check list whose file name is not a plain name, and a repair tool whose file
// name is not [checkclient] checktoolname ("repair.exe" by default, compared without regard
// to case).
//
// Check hashes the listed files in parallel (file_check.h), with [checkclient] hashworkers
// workers (default: one per online CPU); its answer is the sequential one. Entries the
// parser refused for their name, digest or length are broken: the first of them is the
// answer, before anything is hashed. The parsed list (names, digests as bytes, the work's
// order) is kept for the next Check of the same request, and parsed again only when the list
// file is another or has changed (its volume, index, size, write or change time differ) or
// could not be identified. A list whose write or change time was less than
// kCheckListRacyMillis before its parse is not trusted on the next Check either: on a file
// system with coarse times (FAT's 2 s, ext2's 1 s) a rewrite within one tick keeps every part
// of the identity, so such a list is parsed again (as git treats racily clean entries).
//
// CheckAutoListFile reads the list once, in blocks, for its digest; with the list check alone
// on (flags bit 0 without bit 1) it parses "[KDRM_CheckList]" from the same blocks and
// begins that check: its workers hash the files while the list is read, as Check would, and
// go on after the digest is answered. Check(0) on the same, unchanged list file takes the
// begun check up and answers when its workers are done; a mismatching digest, SetParams,
// another CheckAutoListFile, a Check of the other section and the component's end stop it
// unused. With both bits on it begins nothing: either section may be asked next.
//
// The progress window ("KDRM20_CHECKWND", check_list.h) hears one check at a time:
// CheckAutoListFile posts nothing, and each Check that is enabled posts its section's
// progress (every tenth entry) and one end message, whether its parse was begun with the
// list's digest, made by this Check, or made by an earlier Check of the unchanged list.
//
// Everything but the hashing runs on the caller's (UI) thread; the download manager's
// events arrive there from the message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "framework/component_impl.h"
#include "framework/download_manager.h"
#include "framework/file_hash.h"
#include "framework/helper_set.h"
#include "framework/vabel_ptr.h"
#include "plat/file.h"
#include "update/check_list.h"
#include "update/file_check.h"

inline constexpr int kCheckUrlCount = 256;
inline constexpr int kCheckMd5Count = 128;
inline constexpr int kCheckNameCount = 520;
inline constexpr int kCheckListFolderCount = 260;
inline constexpr int kCheckRepairFolderCount = 520;
// The task name of the repair-tool download.
inline constexpr char16_t kCheckDownloadTask[] = u"ClientCheck";
// A list file written or changed less than this before its parse is parsed again at the next
// Check: the coarsest file time step in use (FAT's).
inline constexpr std::int64_t kCheckListRacyMillis = 2000;
// OnRepairEXEFail's code for a downloaded repair tool with another digest.
inline constexpr std::int32_t kRepairDigestMismatch = 263;

struct ICheckClient : IComponent {
    static constexpr ComponentId kComponentId = CID_CHECK_CORE;

    // Slot 8: keeps the update core that receives the repair-tool download's results. A
    // null core also cancels a download that is running, so no result reaches a core that
    // is gone.
    virtual void SetUpdate(IUpdate* update) = 0;
    // Slot 9: flags bit 0 = check the file list, bit 1 = the auto check; the check list's
    // address and MD5, the repair tool's address and MD5. 1 when stored; 0 (nothing stored)
    // for flags 0 or any text refused (see above).
    virtual std::int32_t SetParams(std::int32_t flags, const char16_t* listUrl,
                                   const char16_t* listMd5, const char16_t* repairUrl,
                                   const char16_t* repairMd5) = 0;
    // Slot 10: request 0 checks "[KDRM_CheckList]" (with bit 0 set), request 1 "[AutoCheck]"
    // (with bit 1). The relative path of the first broken file, or null when none is broken
    // or the request is not enabled. The text stays valid until the next Check.
    virtual const char16_t* Check(std::int32_t request) = 0;
    // Slot 11: 1 when the check list file is present and has the list MD5 (a mismatching
    // file is deleted).
    virtual std::int32_t CheckAutoListFile() = 0;
    // Slot 12: 1 when the repair tool is present and has the repair MD5 (a mismatching file
    // is deleted).
    virtual std::int32_t CheckRepairEXE() = 0;
    // Slot 13: starts the repair tool's download; the manager's task id (0: not started).
    virtual std::int32_t DownloadRepairEXE() = 0;
    // Slot 14 is ReleaseDownloaders, the class's release hook; 15 GetRegistryPath.

protected:
    ~ICheckClient() = default;
};

inline constexpr int kCheckClientSlotReleaseDownloaders = 14;

class CCheckcore : public TComponentImpl<ICheckClient, CID_CHECK_CORE>,
                   public CHelperSet,
                   public IDownloadTaskSink {
public:
    CCheckcore();
    ~CCheckcore() override;

    // ---- ICheckClient ---------------------------------------------------------------------
    void SetUpdate(IUpdate* update) override;
    std::int32_t SetParams(std::int32_t flags, const char16_t* listUrl, const char16_t* listMd5,
                           const char16_t* repairUrl, const char16_t* repairMd5) override;
    const char16_t* Check(std::int32_t request) override;
    std::int32_t CheckAutoListFile() override;
    std::int32_t CheckRepairEXE() override;
    std::int32_t DownloadRepairEXE() override;
    // The release hook: gives back the parameter object and the manager.
    std::int32_t Uninitialize() override;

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

    // The process's instance: made and registered with the factory on the first call.
    static IComponent* CreateShared();

    // Parses of the check list so far (for tests: a Check of an unchanged list parses none).
    std::int64_t GetListParseCount() const { return m_nListParses; }
    // Whether a thread of the component is still to be joined: the workers of a check begun
    // and not taken up (for tests).
    bool HoldsThreads() const { return m_begun != nullptr; }
    // Stops a begun check and joins every thread of the component: at the process's exit,
    // for a host that never released it.
    void StopThreads();

    // How the list file is identified: false when it cannot be. The default reads the
    // information of a handle to it; tests give another (a file system with coarse times).
    using ListIdentity = std::function<bool(const char16_t* path, plat::ByHandleFileInformation*)>;
    // Null: back to the default.
    void SetListIdentity(ListIdentity identity) { m_identify = std::move(identity); }

private:
    // The parsed list a Check works on.
    struct CheckPlan {
        bool valid = false;  // kept for the next Check of the same list
        std::int32_t request = -1;
        std::u16string path;  // folder\name
        plat::ByHandleFileInformation identity{};
        std::u16string text;                  // the paths the entries point into
        std::vector<FileCheckEntry> entries;  // as the list gives them
        std::vector<int> order;               // FileCheckOrder(entries)
        std::u16string refused;               // the first refused entry (when hasRefused)
        bool hasRefused = false;
        std::u16string progress;  // what its parse posts (CParseList::HoldProgress)
    };

    struct BegunCheck;

    // Checks the list file of request: the check its digest began when it is of this
    // request and the file is unchanged; else on the plan of an earlier parse when the file
    // is unchanged; else while parsing it into a new plan. The broken relative path or null.
    const char16_t* CheckList(std::int32_t request, const char16_t* sectionKey, std::int32_t value);
    // Parses the section from `lines` (null: nothing to read) into a new plan, its entries
    // handed to hash workers as they come; the workers go on after the return.
    std::unique_ptr<BegunCheck> BeginCheck(std::int32_t request, const char16_t* sectionKey,
                                           std::int32_t value, const std::u16string& path,
                                           ICheckListLines* lines, bool identified,
                                           const plat::ByHandleFileInformation& identity);
    // Joins the workers of a begun check (reading the list again if it outgrew its room) and
    // gives the answer.
    const char16_t* FinishCheck(std::unique_ptr<BegunCheck> begun);
    // Stops the workers of a check begun and not taken up.
    void StopBegun();
    // Reads the list at path once: its digest in hex (33 characters, upper case; zero when
    // it cannot be read), and, with the list check on, the check of its section begun.
    void DigestList(const char16_t* path, char16_t* hex);
    // folder\name of the list.
    std::u16string ListPath() const;
    // The list's identity, from the open file when there is one (false when it cannot be
    // had).
    bool Identify(const std::u16string& path, plat::HANDLE file,
                  plat::ByHandleFileInformation* identity);
    // Checks the plan as it stands.
    const char16_t* CheckPlanned();
    // Logs a check's answer and keeps the broken path (indexes are the plan's).
    const char16_t* Report(const FileCheckResult& checked);
    // One MD5 component per hash worker (the configured count, at most `most`).
    static void MakeHashers(std::size_t most,
                            std::vector<std::unique_ptr<TVabelPtr<IFileHash>>>* owned,
                            std::vector<IFileHash*>* hashers);
    // Hashes the file at path into hex (33 characters, upper case); the digest stays zero
    // when the file cannot be read.
    void HashToHex(const char16_t* path, char16_t* hex);
    // Gives back the manager (unadvising first) and forgets the running task.
    void ReleaseManager();

    IDownloadManager* m_pManager = nullptr;
    IDownloadParams* m_pParams = nullptr;
    // The list comes in blocks (CheckListBlocks), not through the text file component.
    CParseList m_parser{static_cast<ITextFile*>(nullptr)};
    char16_t m_szListName[kCheckNameCount] = {};
    char16_t m_szListFolder[kCheckListFolderCount] = {};
    char16_t m_szRepairName[kCheckNameCount] = {};
    char16_t m_szRepairFolder[kCheckRepairFolderCount] = {};
    std::int32_t m_nListCheck = 0;
    std::int32_t m_nAutoCheck = 0;
    char16_t m_szListUrl[kCheckUrlCount] = {};
    char16_t m_szListMd5[kCheckMd5Count] = {};
    char16_t m_szRepairUrl[kCheckUrlCount] = {};
    char16_t m_szRepairMd5[kCheckMd5Count] = {};
    IUpdate* m_pUpdate = nullptr;
    std::int32_t m_nTaskId = 0;
    std::u16string m_broken;  // what Check returned last
    CheckPlan m_plan;
    std::int64_t m_nListParses = 0;
    ListIdentity m_identify;
    // The list check begun by CheckAutoListFile, until Check(0) takes it up.
    std::unique_ptr<BegunCheck> m_begun;
};

// The creator for the library's registration list.
IComponent* CreateCheckcore();

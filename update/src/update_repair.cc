// The update core's failure reports, repair policy and hand-off, the launcher's file check
// with the shared file check component, and the pre-download hand-over before the version
// download goes on.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "framework/config_access.h"
#include "framework/ini_reader.h"
#include "framework/repair_helper.h"
#include "framework/vabel_ptr.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/format.h"
#include "plat/shell_folder.h"
#include "update/check_client.h"
#include "update/download_url.h"
#include "update/update_core.h"
#include "update_core_text.h"

using update_core_text::CopyCut;
using update_core_text::Field;
using update_core_text::Now;

namespace {

// The codes ReportFailure compares against to decide which extra strings go with a failure.
constexpr std::int32_t kCodeDiskLow = 0x2C00015C;
constexpr std::int32_t kCodeNoConnection = 0x2C00015B;
constexpr std::int32_t kCodeShortFile = 0x2C0001F3;
constexpr std::int32_t kCodeManifest = 0x2C0001A6;
constexpr std::int32_t kCodeManifestOther = 0x2C0001AF;
constexpr std::int32_t kCodeWithText8 = 0x2C0001E2;

// The codes whose failure the repair tool takes over, when configured.
constexpr std::uint32_t kRepairCodes[] = {
    0x2C000001, 0x2C000153, 0x2C000155, 0x2C000157, 0x2C000167, 0x2C00016A,
    0x2C00016B, 0x2C00016C, 0x2C000196, 0x2C00019B, 0x2C0001A6, 0x2C0001AF,
    0x2C0001B1, 0x2C0001CF, 0x2C0001E8, 0x2C0001EC, 0x2C000207};

// The user's GUID of the download library, or empty.
std::u16string ReadGuid() {
    // Reads the GUID from the QOS section of kUpdateGuidFile in the user's application-data
    // folder. A failed folder lookup or path format returns empty. guid starts zeroed, so a read
    // that writes nothing also yields empty.
    char16_t folder[260] = {};
    if (!plat::SHGetSpecialFolderPath(0, folder, plat::CSIDL_APPDATA, false)) return {};
    char16_t file[520] = {};
    if (plat::Format(file, u"%s\\%s", folder, kUpdateGuidFile) < 0) return {};
    char16_t guid[kUpdateGuidCount] = {};
    GetIniString(file, u"QOS", u"GUID", guid, kUpdateGuidCount);
    return guid;
}

}  // namespace

// ---- failure reports -------------------------------------------------------------------------

void CUpdate::ReportFailure(std::int32_t code) {
    // Without a sink nothing is reported at all. Otherwise the fixed value goes first, any extra
    // strings follow, and the code itself is sent at the end of this block.
    if (m_pReportSink == nullptr) return;
    const std::int32_t ch = m_nReportChannel;
    m_pReportSink->ReportValue(2, 4, 0);
    if (code == kCodeWithText8) m_pReportSink->ReportString(8, m_szFailureText, ch);
    if ((code == kCodeManifest || code == kCodeManifestOther) && m_pEngine != nullptr) {
        const char16_t* status = m_pEngine->GetStatusText();
        // The engine's status text is read only up to kUpdateReportTextCount characters. A full
        // field loses its last character in CopyCut so the terminator fits.
        const std::u16string_view field = Field(status, kUpdateReportTextCount);
        // The std::u16string gives IsBlankText a terminated copy of the bounded view.
        if (!field.empty() && IsBlankText(std::u16string(field).c_str()) == 0) {
            char16_t kept[kUpdateReportTextCount];
            CopyCut(kept, kUpdateReportTextCount, field);
            m_pReportSink->ReportString(2, kept, ch);
        }
    }
    m_pReportSink->ReportValue(2, code, ch);

    char16_t name[kUpdateReportTextCount] = {};
    // The download and file-name reports below need a nonblank file-name part of m_szFailureText.
    // The codes in the next two checks report without it.
    if (IsBlankText(m_szFailureText) == 0 &&
        GetFileNamePart(m_szFailureText, name, kUpdateReportTextCount) != 0 &&
        IsBlankText(name) == 0) {
        if (code == 263 || code == 264 || code == kCodeNoConnection || code == kCodeShortFile) {
            // ReportDownloadFailure sends its own strings 8, 9, 5 and maybe 6 on the same channel.
            ReportDownloadFailure();
        } else if (code == 262 || code == 266) {
            m_pReportSink->ReportString(9, name, ch);
        }
    }
    if (code == 280 || code == 0x2C0001EA || code == 0x2C00016B) {
        m_pReportSink->ReportString(9, m_szFailureText, ch);
    }
    // Adds the free space in whole MiB. For example, 5368709120 bytes reports 5120. Nothing is
    // added when ReadFreeSpace returns 0.
    if (code == kCodeDiskLow || code == 259 || code == 0x2C0001F7) {
        std::uint64_t bytes = 0;
        if (ReadFreeSpace(&bytes) != 0) {
            char16_t text[kUpdateReportTextCount] = {};
            plat::Format(text, u"剩余磁盘空间:%I64dM", static_cast<std::int64_t>(bytes / 1048576));
            m_pReportSink->ReportString(6, text, ch);
        }
    }
}

// Uses m_pReportSink without a null check. ReportFailure calls it only after its own check.
void CUpdate::ReportDownloadFailure() {
    const std::int32_t ch = m_nReportChannel;
    auto failure = std::make_unique<DownloadFailureInfo>();
    // Zeroed so that, when there is no engine, every text is empty and every number is 0.
    std::memset(failure.get(), 0, sizeof(DownloadFailureInfo));
    if (m_pEngine != nullptr) m_pEngine->GetFailureInfo(failure.get());
    // The engine's texts are read only to their fields' ends.
    const std::u16string file(Field(failure->file, std::size(failure->file)));
    const std::u16string host(Field(failure->host, std::size(failure->host)));
    const std::u16string local(Field(failure->localPath, std::size(failure->localPath)));
    const std::u16string url(Field(failure->url, std::size(failure->url)));
    std::u16string guid = ReadGuid();
    if (guid.empty()) guid = u"{no Guid}";

    char16_t text[kUpdateReportTextCount] = {};
    // The first string holds the GUID, the file, 'x' when the download timed out or 't' otherwise,
    // and the tick count. text is reused, and each Format overwrites it.
    plat::Format(text, u"G:%sF:%sT:%cD:%d", guid.c_str(), file.c_str(),
                 failure->timedOut != 0 ? u'x' : u't', static_cast<std::int32_t>(Now()));
    m_pReportSink->ReportString(8, text, ch);
    plat::Format(text, u"H:%sW:%sL:%dE:%d", host.c_str(), local.c_str(), failure->httpStatus,
                 failure->systemError);
    m_pReportSink->ReportString(9, text, ch);
    LogError(u"CUpdate::OnUpdateFail, URL:%s", url.c_str());
    // A URL longer than kUpdateFailureUrlSplit goes out in two reports, 5 with the head and 6 with
    // the rest. Each part is cut to kUpdateReportTextCount - 1 characters.
    if (url.size() <= kUpdateFailureUrlSplit) {
        m_pReportSink->ReportString(5, url.c_str(), ch);
    } else {
        CopyCut(text, kUpdateReportTextCount, std::u16string_view(url).substr(0, kUpdateFailureUrlSplit));
        m_pReportSink->ReportString(5, text, ch);
        CopyCut(text, kUpdateReportTextCount, std::u16string_view(url).substr(kUpdateFailureUrlSplit));
        m_pReportSink->ReportString(6, text, ch);
    }
}

// ---- repair policy and hand-off --------------------------------------------------------------

std::int32_t CUpdate::NeedLaunchRepairWhenUpdateFail(std::uint32_t code) {
    // Repair takes over only when [launchrepair] updatefail is exactly 1 and the code is one of
    // kRepairCodes. It returns 1 in that case and 0 otherwise.
    if (GetCommonConfigInt(u"launchrepair", u"updatefail", 0) != 1) return 0;
    for (std::uint32_t repairCode : kRepairCodes) {
        if (repairCode == code) {
            LogInfo(u"[CUpdate::NeedLaunchRepairWhenUpdateFail]dwErrorCode = %d",
                    static_cast<std::int32_t>(code));
            return 1;
        }
    }
    return 0;
}

std::int32_t CUpdate::LaunchRepairClient(std::int32_t code) {
    LogError(u"[CUpdate::LaunchRepairClient]需要拉起repair进程重新修复,dwErrorCode = %d", code);
    char16_t arguments[kRepairArgumentsCount] = {};
    // The arguments come from the check-list URL and hash that CheckInit stored.
    BuildRepairArguments(m_szCheckListURL, m_szCheckListHash, arguments, kRepairArgumentsCount);
    const std::int32_t started =
        m_pEventSink != nullptr ? m_pEventSink->OnNeedRepairClient(arguments, code) : 0;
    // Reports 1 when the event sink started the repair and 2 otherwise. Callers go on with the
    // version download only when this returns 0.
    ReportValue(5, started != 0 ? 1 : 2, m_nReportChannel);
    return started;
}

// ---- the launcher's file check ---------------------------------------------------------------

std::int32_t CUpdate::CheckInit() {
    // Returns 0 with no bridge, with flags 0, or when any of the four texts is blank. Otherwise it
    // returns the check client's SetParams result, and 0 when no client is available. Bit 0 of
    // flags asks for the list check and bit 1 for the repair-tool check.
    IInfoBridge* bridge = m_pHost != nullptr ? m_pHost->GetInfoBridge() : nullptr;
    if (bridge == nullptr) return 0;
    const std::int32_t flags = bridge->GetCheckFlags();
    LogInfo(u"[Update][CUpdate::CheckInit]get repair flag = %d", flags);
    if (flags == 0) return 0;
    m_nCheckListWanted = flags & 1;
    m_nRepairCheckWanted = (flags >> 1) & 1;
    char16_t listUrl[kInfoText1009Count] = {};
    char16_t listHash[kInfoText1010Count] = {};
    char16_t exeUrl[kInfoText1011Count] = {};
    char16_t exeHash[kInfoText1012Count] = {};
    bridge->GetText1009(listUrl);
    bridge->GetText1010(listHash);
    bridge->GetText1011(exeUrl);
    bridge->GetText1012(exeHash);
    // Each bridge text is read only to its own buffer's size, then cut to the member's capacity.
    CopyCut(m_szCheckListURL, kUpdateCheckUrlCount, Field(listUrl, kInfoText1009Count));
    CopyCut(m_szCheckListHash, kUpdateCheckHashCount, Field(listHash, kInfoText1010Count));
    CopyCut(m_szCheckEXEURL, kUpdateCheckUrlCount, Field(exeUrl, kInfoText1011Count));
    CopyCut(m_szCheckExeHash, kUpdateCheckHashCount, Field(exeHash, kInfoText1012Count));
    LogInfo(u"[Update][CUpdate::CheckInit]m_szCheckListURL=%s,m_szCheckListHash=%s,"
            u"m_szCheckEXEURL=%s,m_szCheckExeHash=%s",
            m_szCheckListURL, m_szCheckListHash, m_szCheckEXEURL, m_szCheckExeHash);
    if (IsBlankText(m_szCheckListURL) != 0 || IsBlankText(m_szCheckListHash) != 0 ||
        IsBlankText(m_szCheckEXEURL) != 0 || IsBlankText(m_szCheckExeHash) != 0) {
        LogError(u"[Update][CUpdate::CheckInit]Error URL or MD5!");
        return 0;
    }
    std::int32_t result = 0;
    {
        TVabelPtr<ICheckClient> check;
        if (check.Get() != nullptr) {
            check->SetUpdate(this);
            // Records that the check client was handed this core.
            m_bCheckHoldsCore = 1;
            result = check->SetParams(flags, m_szCheckListURL, m_szCheckListHash,
                                      m_szCheckEXEURL, m_szCheckExeHash);
        }
    }
    // Built even when no check client exists: the module directory plus UrlFileName of the tool
    // URL. The path is left empty when formatting fails.
    m_szRepairToolPath[0] = u'\0';
    const std::u16string tool = UrlFileName(m_szCheckEXEURL);
    if (plat::Format(m_szRepairToolPath, u"%s\\%s", GetModuleDir(), tool.c_str()) < 0) {
        m_szRepairToolPath[0] = u'\0';
    } else {
        NormalizePath(m_szRepairToolPath, kUpdateRepairPathCount);
    }
    return result;
}

void CUpdate::CheckKDRM() {
    // m_bLoadConfig keeps CheckInit's result. OnStopPreDLVabelDLSuccess continues the download
    // itself when it is 0.
    m_bLoadConfig = CheckInit();
    if (m_bLoadConfig == 0) return;
    // Without a list check the files count as fine from the start.
    m_bKDRMALLFileOK = m_nCheckListWanted != 0 ? 0 : 1;
    if (CheckrepairEXE() != 0) {
        LogInfo(u"[Update][CUpdate::CheckKDRM]repair.exe is OK");
        const std::int32_t listOK = CheckAutoList();
        if (listOK != 0 && m_nCheckListWanted != 0) {
            TVabelPtr<ICheckClient> check;
            const char16_t* broken = check.Get() != nullptr ? check->Check(0) : nullptr;
            // A null or blank name from Check means every file passed.
            if (IsBlankText(broken) != 0) {
                m_bKDRMALLFileOK = 1;
            } else {
                LogError(u"[Update][CUpdate::CheckKDRM]%s is Broken", broken);
                if (m_pReportSink != nullptr) {
                    m_pReportSink->ReportValue(5, 2, m_nReportChannel);
                    // Characters that cannot be converted are substituted. If the conversion fails
                    // entirely, "?" is sent. The bytes go without a terminator.
                    const std::string ansi =
                        plat::Utf16ToAnsi(broken, plat::ConvertMode::kSubstitute).value_or("?");
                    m_pReportSink->ReportBytes(4, reinterpret_cast<const std::uint8_t*>(ansi.data()),
                                               static_cast<std::uint32_t>(ansi.size()),
                                               m_nReportChannel);
                }
            }
        }
        // With list and files fine, this returns without continuing. The continuation is left to
        // OnStopPreDLVabelDLSuccess, which checks the same flags.
        if (listOK != 0 && m_bKDRMALLFileOK != 0) return;
        if (LaunchRepairClient(0) == 0) ContinueVersionDownload();
        return;
    }
    // A broken tool is downloaded again at most kUpdateRepairDownloadAttempts times. After that,
    // the version download goes on without it.
    if (m_nRepairDownloadAttempts >= kUpdateRepairDownloadAttempts) {
        ContinueVersionDownload();
        LogInfo(u"[Update][CUpdate::CheckKDRM]repair.exe is broken,download %d times",
                m_nRepairDownloadAttempts);
        return;
    }
    LogInfo(u"[Update][CUpdate::CheckKDRM]repair.exe is broken,try %d times,begin to download",
            m_nRepairDownloadAttempts);
    ReportValue(3, 3, 0);
    // The broken tool must go before it is downloaded again. If it cannot be deleted, the version
    // download goes on without repair.
    if (DeleteErrorFile(m_szRepairToolPath) != 0) {
        StartRepairEXEDownload();
    } else {
        ContinueVersionDownload();
    }
}

std::int32_t CUpdate::CheckrepairEXE() {
    // Counts as fine unless a check is wanted and an available client says otherwise.
    m_bRepairEXEOK = 1;
    if (m_nCheckListWanted != 0 || m_nRepairCheckWanted != 0) {
        TVabelPtr<ICheckClient> check;
        if (check.Get() != nullptr) m_bRepairEXEOK = check->CheckRepairEXE();
        ReportValue(3, 2, m_nReportChannel);
    }
    LogInfo(u"[Update][CUpdate::CheckrepairEXE]m_bRepairEXEOK = %d", m_bRepairEXEOK);
    return m_bRepairEXEOK;
}

std::int32_t CUpdate::CheckAutoList() {
    // Returns 1 when no check is wanted or no client is available.
    if (m_nCheckListWanted == 0 && m_nRepairCheckWanted == 0) return 1;
    TVabelPtr<ICheckClient> check;
    return check.Get() != nullptr ? check->CheckAutoListFile() : 1;
}

// A path that does not exist counts as deleted and returns 1. The first nonzero DeleteFileForce
// result is returned. After kUpdateDeleteTries failures, sleeping kUpdateDeleteRetryMs between
// them, the last error plus 3 is reported and 0 is returned.
std::int32_t CUpdate::DeleteErrorFile(const char16_t* path) {
    std::int32_t result = 0;
    for (int attempt = 1; attempt <= kUpdateDeleteTries; ++attempt) {
        if (IsPathExist(path) == 0) {
            LogInfo(u"[Update][CUpdate::DeleteErrorFile] %s is not exist,no need to delete",
                    path != nullptr ? path : u"");
            return 1;
        }
        result = DeleteFileForce(path);
        if (result != 0) return result;
        plat::Sleep(kUpdateDeleteRetryMs);
        LogInfo(u"[Update][CUpdate::DeleteErrorFile]Try %d times to delete %s: SmartDeleteFile=%d",
                attempt, path, result);
    }
    const auto error = static_cast<std::int32_t>(plat::GetLastError());
    LogError(u"[Update][CUpdate::DeleteErrorFile]delete %s failed: GetLastError=%d", path, error);
    ReportValue(5, error + 3, 0);
    return result;
}

void CUpdate::StartRepairEXEDownload() {
    if (m_pEventSink != nullptr) m_pEventSink->OnRepairProgress(0, 0);
    // The start tick is taken only on the first attempt, so the elapsed seconds in later reports
    // span all attempts.
    if (m_nRepairDownloadAttempts == 0) m_nRepairDownloadStartTick = Now();
    // Counted before starting. The start failure through OnRepairEXEFail, which may call back
    // here, therefore ends once the limit is reached.
    ++m_nRepairDownloadAttempts;
    TVabelPtr<ICheckClient> check;
    const std::int32_t task = check.Get() != nullptr ? check->DownloadRepairEXE() : 0;
    // A download that never started reports nothing back: it counts as failed at once.
    if (task == 0) {
        LogError(u"[Update][CUpdate::StartRepairEXEDownload]the download did not start");
        OnRepairEXEFail(0);
    }
}

void CUpdate::OnDownloadRepairEXESuccess() {
    VABEL_GUARDED_CALL();
    LogInfo(u"[Update][CUpdate::OnDownloadRepairEXESuccess]");
    m_bRepairEXEOK = 1;
    if (m_pEventSink != nullptr) m_pEventSink->OnRepairProgress(1, 0);
    if (m_pReportSink != nullptr) {
        // Reports 1 when the first attempt succeeded and 2 when a retry did, followed by the
        // seconds since the first attempt.
        m_pReportSink->ReportValue(3, m_nRepairDownloadAttempts <= 1 ? 1 : 2, m_nReportChannel);
        m_pReportSink->ReportValue(
            4, static_cast<std::int32_t>((Now() - m_nRepairDownloadStartTick) / 1000),
            m_nReportChannel);
    }
    const std::int32_t listOK = CheckAutoList();
    if (listOK != 0 && m_nCheckListWanted != 0) {
        TVabelPtr<ICheckClient> check;
        const char16_t* broken = check.Get() != nullptr ? check->Check(0) : nullptr;
        // Unlike CheckKDRM, this also records a broken file, setting the flag to 0.
        m_bKDRMALLFileOK = IsBlankText(broken) != 0 ? 1 : 0;
    }
    if (listOK != 0) {
        OnPreDownload(0);
        return;
    }
    // Reached only when the list check fails. If no repair starts, the version download goes on.
    if (LaunchRepairClient(0) == 0) ContinueVersionDownload();
}

void CUpdate::OnRepairEXEFail(std::int32_t code) {
    VABEL_GUARDED_CALL();
    LogError(u"[Update][CUpdate::OnRepairEXEFail]nErrorCode = %d", code);
    if (m_pReportSink != nullptr) {
        m_pReportSink->ReportValue(
            4, static_cast<std::int32_t>((Now() - m_nRepairDownloadStartTick) / 1000),
            m_nReportChannel);
        m_pReportSink->ReportValue(3, code, m_nReportChannel);
    }
    // Retries until kUpdateRepairDownloadAttempts downloads have started. After that, the progress
    // is closed and the flow goes on as after a success, to OnPreDownload.
    if (m_nRepairDownloadAttempts < kUpdateRepairDownloadAttempts) {
        StartRepairEXEDownload();
        return;
    }
    if (m_pEventSink != nullptr) m_pEventSink->OnRepairProgress(1, 0);
    OnPreDownload(0);
}

void CUpdate::OnRepairEXEProgress(std::uint32_t percent) {
    VABEL_GUARDED_CALL();
    // Only 1 to 99 are forwarded. 0 and the end are sent by the start, success and failure paths.
    if (m_pEventSink != nullptr && percent >= 1 && percent <= 99) {
        m_pEventSink->OnRepairProgress(0, static_cast<std::int32_t>(percent));
    }
}

// ---- the pre-download hand-over --------------------------------------------------------------

std::int32_t CUpdate::StopPreDownloader() {
    char16_t name[kUpdateRepairPathCount] = {};
    // Reads [client] predownload, falling back to kBkgDownloaderFileName when the read returns 0.
    if (GetCommonConfigString(u"client", u"predownload", name, kUpdateRepairPathCount,
                              kBkgDownloaderFileName) == 0) {
        StringCopy(name, kUpdateRepairPathCount, kBkgDownloaderFileName);
    }
    char16_t path[kUpdateRepairPathCount] = {};
    // Returns 1 when nothing needs stopping, including when the path cannot be resolved. Returns 0
    // when a background downloader was stopped and the hand-over goes on in
    // OnPreVersionpassDownload.
    if (ScalePath2AbsolutePath(name, path, kUpdateRepairPathCount) == 0) return 1;
    NormalizePath(path, kUpdateRepairPathCount);
    if (IsProcessRunningByPath(path) == 0 && CheckProcessIsRuningByName_AddShell(path) == 0) {
        return 1;
    }
    TerminateBackgroundDownloader();
    // Killed first so that a repeated call never leaves two timers running.
    KillTimer(kUpdatePreDownloadPollTimer);
    SetTimer(kUpdatePreDownloadPollTimer, kUpdatePreDownloadPollMs,
             &CUpdate::OnPreVersionpassDownload);
    m_nPollTimerActive = 1;
    return 0;
}

// Runs once per timer: other ids are ignored and this timer is killed at once. The message is sent
// even without an engine.
void CUpdate::OnPreVersionpassDownload(std::int32_t id) {
    VABEL_GUARDED_CALL();
    if (id != kUpdatePreDownloadPollTimer) return;
    KillTimer(kUpdatePreDownloadPollTimer);
    m_nPollTimerActive = 0;
    if (m_pEngine != nullptr) {
        if (m_nSelfUpdateByHost != 0) {
            LogInfo(u"[Update][CUpdate::OnPreVersionpassDownload]SetHostWorkMode(%d)",
                    m_nSelfUpdateByHost);
            m_pEngine->SetHostWorkMode(m_nSelfUpdateByHost);
        }
        OnStopPreDLVabelDLSuccess();
    }
    SendMessage(UPM_VERSION_CHECK_PASSED);
}

void CUpdate::OnStopPreDLVabelDLSuccess() {
    // The file check runs only when the version configuration is initialised and the update mode
    // is nonzero. Otherwise the files count as fine.
    if (m_bVerCfgInit != 0 && m_nUpdateMode != 0) {
        CheckKDRM();
    } else {
        m_bKDRMALLFileOK = 1;
    }
    LogInfo(u"[Update][CUpdateUI::OnStopPreDLVabelDLSuccess]m_bLoadConfig =%d m_bKDRMALLFileOK=%d",
            m_bLoadConfig, m_bKDRMALLFileOK);
    // Continues when CheckInit failed, or when the files are fine and either the repair tool is
    // fine or the update mode is 0. Otherwise a repair or tool download path has taken over.
    if (m_bLoadConfig == 0 ||
        (m_bKDRMALLFileOK != 0 && (m_bRepairEXEOK != 0 || m_nUpdateMode == 0))) {
        ContinueVersionDownload();
    }
}

void CUpdate::ContinueVersionDownload() {
    // Posts the message first, then lets the engine go on.
    SendMessage(UPM_VERSION_CHECK_PASSED);
    if (m_pEngine != nullptr) m_pEngine->ContinueVersionDownload();
}

// The update core: engine driving, the start and end of a run, the finish of an update, and
// the download statistics and reports.

#include "update/update_core.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "framework/config_access.h"
#include "framework/ini_reader.h"
#include "framework/vabel_ptr.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/shell_folder.h"
#include "update/check_client.h"
#include "update/download_url.h"
#include "framework/repair_helper.h"
#include "update_core_text.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/format.h"
#include "plat/handle.h"
#include "plat/message.h"

namespace {

// Values reported under id 0. The first is sent on the first StartUpdate in the process. The
// second is sent on a later start in update mode 0. The third is sent on the first OnSpeedInfo.
constexpr std::int32_t kFirstStartValue = 31;
constexpr std::int32_t kSecondaryStartValue = 37;
constexpr std::int32_t kFirstSpeedValue = 39;
// Length in char16_t units of each local report text buffer and of m_szEngineText13/15. It is also
// the bound passed to Field and CopyCut for them.
constexpr std::int32_t kTextCount = 260;
// A speed item goes into the first of texts 6 to 8 that stays below this length with it.
constexpr std::size_t kSpeedTextLimit = 127;
// Gaps of 10 s or more between records are not counted as download or install time.
constexpr std::uint32_t kMaxRecordGapMs = 10000;

// Values shared by every instance and successive runs in one process.
struct ModuleValues {
    // Set to 0 by the first StartUpdate in the process, so only that start reports on the main
    // channel under this rule.
    std::int32_t firstStart = 1;
    // Set to 0 by the first OnSpeedInfo, so the speed-channel start value is reported once per
    // process (until ResetModuleValues).
    std::int32_t firstSpeedRecord = 1;
    // Starts at -1, so any first percent other than -1 counts as a change and stamps progressTick.
    std::int32_t lastProgress = -1;
    // Starting at -1, this matches neither stall test. A first record with speed 0 starts stall
    // timing, because -1 is not 0. A first nonzero speed closes no stall.
    std::int64_t lastSpeed = -1;
    // Sum in ms of the gaps between successive download-phase records. It is reported as whole
    // seconds under id 4.
    std::uint32_t totalDownloadMs = 0;
    // Tick of the previous download-phase record. A value of 0 means there has been none yet, so
    // no gap is added.
    std::uint32_t lastPhase1Tick = 0;
    // File of the last version record. A different file resets the per-file speed statistics.
    std::u16string currentFile;
    // Tick at which the speed last dropped from nonzero to 0. The next nonzero speed measures the
    // stall from here.
    std::uint32_t zeroSpeedTick = 0;
    // Count of speed samples above 1024. It is the weight n in the running average, kept as double
    // so n / (n + 1) divides in floating point.
    double samples = 0;
    double fileSamples = 0;
};

ModuleValues g_values;
// When set, ReadFreeSpace uses this instead of GetDiskFreeBytes. It is shared by all instances.
CUpdate::FreeSpaceReader g_freeSpaceReader = nullptr;


// text in the ANSI code page into dst[size] (zero-padded), cut at a character so that the
// terminator fits.
void CopyAnsiCut(char* dst, std::size_t size, std::u16string_view text) {
    // Zeroing the whole buffer first leaves it terminated and zero-padded, however many bytes are
    // copied.
    std::memset(dst, 0, size);
    std::size_t used = 0;
    // Walks by code point. A high surrogate followed by a low surrogate is converted as one unit,
    // so a pair is never split.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t units = 1;
        if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            units = 2;
        }
        // Each code point is converted on its own in substitute mode. If conversion gives no
        // value, one "?" byte stands in.
        const std::string bytes =
            plat::Utf16ToAnsi(text.substr(i, units), plat::ConvertMode::kSubstitute).value_or("?");
        // Stops at the first character whose bytes plus a terminator byte would not fit. For
        // example, with size 4 and "abcd", a, b and c fill 3 bytes; d needs 3 + 1 + 1 = 5 > 4, so
        // the buffer holds "abc" and a zero.
        if (used + bytes.size() + 1 > size) break;
        std::memcpy(dst + used, bytes.data(), bytes.size());
        used += bytes.size();
        i += units;
    }
}

}  // namespace

using update_core_text::CopyCut;
using update_core_text::Field;
using update_core_text::Now;

// The run start tick is the construction time until StartUpdate or Stop moves it.
CUpdate::CUpdate() : m_nRunStartTick(Now()) {
    ITimerObjectService* timer = nullptr;
    // m_pTimer is only set when child creation reports success. Every use of it below checks for
    // null, so the delayed finish and restart paths are skipped without it.
    if (CreateChildComponent<ITimerObjectService>(&timer, nullptr) != 0) m_pTimer = timer;
}

CUpdate::~CUpdate() {
    // Release ran the clean-up; this only covers an instance that never got that far.
    if (m_pTimer != nullptr) ReleaseChildComponent(&m_pTimer);
    // The pre-started process and start event handles are owned here. GetPreStartedGame only hands
    // out copies of them.
    if (m_hPreStartedProcess != nullptr) plat::CloseHandle(m_hPreStartedProcess);
    if (m_hStartEvent != nullptr) plat::CloseHandle(m_hStartEvent);
}

void CUpdate::SetFreeSpaceReader(FreeSpaceReader reader) {
    // Process-wide: every instance reads the same pointer. Passing nullptr returns to
    // GetDiskFreeBytes.
    g_freeSpaceReader = reader;
}

void CUpdate::ResetModuleValues() {
    // After this, the next StartUpdate counts as a first start again, and all shared speed and
    // time statistics restart.
    g_values = ModuleValues{};
}

void CUpdate::ForgetHost() {
    // Only the event sink and host are dropped. The report sink and message sink taken earlier
    // stay in use.
    m_pEventSink = nullptr;
    m_pHost = nullptr;
}

void CUpdate::ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) {
    // Without a report sink the value is dropped silently.
    if (m_pReportSink != nullptr) m_pReportSink->ReportValue(id, value, channel);
}

void CUpdate::ReportString(std::int32_t id, const char16_t* text, std::int32_t channel) {
    if (m_pReportSink != nullptr) m_pReportSink->ReportString(id, text, channel);
}

void CUpdate::SendMessage(std::int32_t id) {
    PostEmptyMessageTo(m_pMessageSink, id);
}

void CUpdate::SendMessage(std::int32_t id, std::uint32_t value) {
    if (m_pMessageSink == nullptr) return;
    OneParamDwordMessage message{};
    message.header.id = id;
    // sizeof includes the terminating zero, so typeName is copied terminated. The rest of the
    // message is value-initialised.
    std::memcpy(message.header.typeName, "OneParamDword", sizeof("OneParamDword"));
    message.value = value;
    m_pMessageSink->ReceiveMessage(&message, sizeof(message));
}

// ---- IModule ---------------------------------------------------------------------------------

std::int32_t CUpdate::Initialize(IApplication* host) {
    VABEL_GUARDED_CALL(0);
    m_pHost = host;
    // A null host leaves any report sink already held in place.
    if (host != nullptr) m_pReportSink = host->GetReportSink();
    // These lists hold the run durations that Stop reports under ids 15 to 18, so a new host
    // starts them empty.
    m_durationsA.clear();
    m_durationsB.clear();
    return 1;
}

std::int32_t CUpdate::OnCommand(const void* packet, std::uint32_t size) {
    VABEL_GUARDED_CALL(0);
    if (packet == nullptr || size < 4) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(packet);
    std::int32_t command = 0;
    // The first four bytes are the command id. Reading them with memcpy avoids relying on the
    // packet's alignment.
    std::memcpy(&command, bytes, sizeof(command));
    switch (command) {
        case kUpdateCommandStart: {
            // A short packet carries no start values: nothing is read and nothing fails.
            if (size < kUpdateStartPacketSize) return 0;
            std::int32_t v[6] = {};
            // Six int32 values at kUpdateStartValuesOffset, passed to StartUpdate in order.
            std::memcpy(v, bytes + kUpdateStartValuesOffset, sizeof(v));
            UpdateStartResult result{};
            const std::int32_t started = StartUpdate(v[0], v[1], v[2], v[3], v[4], v[5], &result);
            // A failed start is treated as a run failure, with the code StartUpdate wrote. That
            // code is 0 if nothing wrote it, since result is value-initialised. The info is null
            // and the text is empty.
            if (started == 0) OnUpdateFail(nullptr, result.errorCode, u"");
            return started;
        }
        case kUpdateCommandContinue:
            EngineCommand11();
            return 1;
        case kUpdateCommandStop:
            Stop();
            return 1;
        case kUpdateCommandCheckClient:
            // The result of the client check is passed back as the command's result.
            return CheckAndUpdateClient(plat::GetCommandLine());
        default:
            return 0;
    }
}

void CUpdate::Stop() {
    VABEL_GUARDED_CALL();
    if (m_pEngine != nullptr) {
        // Statistics go out before the release, because SendStatistics returns at once once
        // m_pEngine is null.
        SendStatistics();
        ReleaseEngine();
    }
    // Only a run that StartUpdate marked as running records a duration. The reset at the end keeps
    // a second Stop from recording it twice.
    if (m_nRunning == 1) {
        const std::uint32_t now = Now();
        // Unsigned subtraction stays right across a tick wrap. For example, a start at 5000 and a
        // stop at 65500 give 60 s.
        const auto duration = static_cast<std::int32_t>((now - m_nRunStartTick) / 1000);
        m_nRunStartTick = now;
        // Durations go to list A when update mode is nonzero, and to list B otherwise.
        std::vector<std::int32_t>& list = m_nUpdateMode != 0 ? m_durationsA : m_durationsB;
        list.push_back(duration);
        if (m_pReportSink != nullptr) {
            // Ids 16, 17 and 18 always carry the first three durations in the list, not the
            // latest. On a fourth run they still show runs 1 to 3, while id 15 shows 4.
            for (std::size_t i = 0; i < 3 && i < list.size(); ++i) {
                m_pReportSink->ReportValue(16 + static_cast<std::int32_t>(i), list[i],
                                           m_nReportChannel);
            }
            m_pReportSink->ReportValue(15, static_cast<std::int32_t>(list.size()),
                                       m_nReportChannel);
        }
    }
    m_nRunning = 0;
}

std::int32_t CUpdate::Uninitialize() {
    // The poll timer is killed before anything else, so it cannot fire into a core that is being
    // torn down.
    if (m_nPollTimerActive != 0) {
        KillTimer(kUpdatePreDownloadPollTimer);
        m_nPollTimerActive = 0;
    }
    // The shared file check component outlives this core: it must not call a freed one.
    if (m_bCheckHoldsCore != 0) {
        m_bCheckHoldsCore = 0;
        TVabelPtr<ICheckClient> check;
        if (check.Get() != nullptr) check->SetUpdate(nullptr);
    }
    Stop();
    if (m_pReportSink != nullptr) {
        // value starts at 0, so id 13 is reported here only if no nonzero value is already stored
        // and a first start was measured.
        std::int32_t value = 0;
        m_pReportSink->GetValue(13, &value, m_nReportChannel);
        if (value == 0 && m_nFirstStartTick != 0) {
            m_pReportSink->ReportValue(
                13, static_cast<std::int32_t>((Now() - m_nFirstStartTick) / 1000),
                m_nReportChannel);
            m_nFirstStartTick = 0;
        }
    }
    // No finish tick may reach a core that has gone.
    if (m_pTimer != nullptr) {
        // The timer is stopped before it is released, so a pending finish or restart tick is not
        // delivered.
        m_pTimer->StopTimer();
        ReleaseChildComponent(&m_pTimer);
    }
    return 0;
}

// ---- IUpdate ---------------------------------------------------------------------------------

void CUpdate::SetEventSink(IUpdateEventSink* sink) {
    VABEL_GUARDED_CALL();
    m_pEventSink = sink;
}

std::int32_t CUpdate::CreateEngine() {
    VABEL_GUARDED_CALL(0);
    // Calling this again while an engine exists is a no-op that reports success.
    if (m_pEngine != nullptr) return 1;
    IDownloadEngine* engine = nullptr;
    if (CreateChildComponentById<IDownloadEngine>(&engine, CID_DOWNLOAD_ENGINE, nullptr) == 0 ||
        engine == nullptr) {
        LogError(u"[Update][CUpdate::CreateEngine]create download engine fails!");
        return 0;
    }
    m_pEngine = engine;
    // Advising this object as the engine's event sink is what routes the engine callbacks below
    // (OnUpdateSuccess, OnProgress and so on) here.
    EventSourceOf(m_pEngine)->Advise(static_cast<IDownloadEngineEventSink*>(this), 0);
    return 1;
}

void CUpdate::ReleaseEngine() {
    // Forgotten before the release, so that nothing the release sets off finds it.
    IDownloadEngine* engine = m_pEngine;
    if (engine == nullptr) return;
    m_pEngine = nullptr;
    // Unadvise comes before the release, so the engine can no longer call back into this object.
    EventSourceOf(engine)->Unadvise(static_cast<IDownloadEngineEventSink*>(this));
    ReleaseChildComponent(&engine);
}

int CUpdate::ReadFreeSpace(std::uint64_t* bytes) {
    // Nonzero means the read succeeded and *bytes is valid.
    return g_freeSpaceReader != nullptr ? g_freeSpaceReader(bytes) : GetDiskFreeBytes(bytes);
}

bool CUpdate::FreeSpaceExceeds(std::uint64_t bytes) const {
    std::uint64_t available = 0;
    // A failed read counts as not enough space. The test is strict, so free space exactly equal to
    // the need also fails.
    return ReadFreeSpace(&available) != 0 && available > bytes;
}

std::int32_t CUpdate::StartUpdate(std::int32_t value1, std::int32_t value2, std::int32_t value3,
                                  std::int32_t value4, std::int32_t value5, std::int32_t value6,
                                  UpdateStartResult* out) {
    VABEL_GUARDED_CALL(0);
    // A running engine is stopped first, so the previous run's statistics and duration are
    // recorded before they are overwritten.
    if (m_pEngine != nullptr) Stop();

    const std::int32_t created = CreateEngine();
    if (m_pHost != nullptr && created != 0) {
        ProxyConfig config{};
        m_pHost->GetProxyConfig(&config);
        m_proxyConfig = config;
        const std::int32_t selected = m_proxyConfig.selected;
        // The proxy is used only if the selected slot is in range, has a nonempty host and has a
        // positive port. Otherwise the stored config is cleared, so m_proxyConfig holds either the
        // proxy in use or zeros.
        if (selected >= 0 && selected < kProxySlotCount &&
            m_proxyConfig.proxies[selected].host[0] != u'\0' &&
            m_proxyConfig.proxies[selected].port > 0) {
            m_pEngine->SetProxy(&m_proxyConfig.proxies[selected]);
        } else {
            m_proxyConfig = ProxyConfig{};
        }
    }

    // Stop measures the run duration from this tick.
    m_nRunStartTick = Now();
    m_nRunning = 1;
    // Without an event sink, the mode of the previous run is kept.
    if (m_pEventSink != nullptr) m_nUpdateMode = m_pEventSink->GetUpdateMode();

    // The first start in the process reports on the main channel in any mode. A later start
    // reports on the secondary channel only in mode 0, with a host. m_nReportChannel chosen here
    // is the channel for the rest of the run's reports.
    if (g_values.firstStart != 0) {
        if (m_pReportSink != nullptr) {
            m_nReportChannel = kUpdateReportChannelMain;
            m_pReportSink->ReportValue(0, kFirstStartValue, kUpdateReportChannelMain);
            // An existing first-start tick is kept, so id 13 measures from the earliest unreported
            // start.
            if (m_nFirstStartTick == 0) m_nFirstStartTick = Now();
        }
        g_values.firstStart = 0;
    } else if (m_nUpdateMode == 0 && m_pReportSink != nullptr && m_pHost != nullptr) {
        m_nReportChannel = kUpdateReportChannelSecondary;
        m_pReportSink->ReportValue(0, kSecondaryStartValue, kUpdateReportChannelSecondary);
        if (m_nFirstStartTick == 0) m_nFirstStartTick = Now();
    }

    // A need of 0 (none received, or a non-positive one) falls back to the default.
    if (m_nRequiredKiB == 0) m_nRequiredKiB = kDefaultRequiredKiB;

    std::int32_t result = 0;
    if (m_pEngine == nullptr) {
        if (out != nullptr) {
            out->branchId = 0;
            out->errorCode = kUpdateErrorNoEngine;
        }
    } else if (FreeSpaceExceeds(static_cast<std::uint64_t>(m_nRequiredKiB) * 1024u)) {
        result = m_pEngine->Start(value1, value2, value3, value4, value5, value6, out);
        // OnDownloadStart reports the delay from this tick to the first download under id 3.
        m_nEngineStartTick = Now();
    } else {
        LogError(u"[Update][CUpdate::StartUpdate]not enough disk space, %u KiB needed",
                 m_nRequiredKiB);
        // The engine is released when space runs short, so the next StartUpdate creates a new one.
        ReleaseEngine();
        if (out != nullptr) {
            out->branchId = 0;
            out->errorCode = kUpdateErrorNoDiskSpace;
        }
    }
    // The repair client is launched for any failed start whose code qualifies, whether the code
    // came from the engine or from the cases above. With a null out, no repair is considered.
    if (result == 0 && out != nullptr &&
        NeedLaunchRepairWhenUpdateFail(static_cast<std::uint32_t>(out->errorCode)) != 0) {
        LaunchRepairClient(out->errorCode);
    }
    return result;
}

void CUpdate::MergeServerList(const UpdateServerGroupList* groups) {
    VABEL_GUARDED_CALL();
    if (groups == nullptr) return;
    // Two entries are the same server when all four fields match. Any other field is ignored in
    // the comparison.
    const auto sameServer = [](const UpdateServerEntry& a, const UpdateServerEntry& b) {
        return a.serverId == b.serverId && a.address == b.address && a.port == b.port &&
               a.kind == b.kind;
    };
    // Groups are matched by id. An unknown group is appended whole, duplicates included. A known
    // group only gains the entries it does not already hold, and its other fields stay as they
    // were.
    for (const UpdateServerGroup& incoming : groups->groups) {
        auto kept = std::find_if(m_serverGroups.begin(), m_serverGroups.end(),
                                 [&](const UpdateServerGroup& g) { return g.id == incoming.id; });
        if (kept == m_serverGroups.end()) {
            m_serverGroups.push_back(incoming);
            continue;
        }
        for (const UpdateServerEntry& entry : incoming.entries) {
            const bool known =
                std::any_of(kept->entries.begin(), kept->entries.end(),
                            [&](const UpdateServerEntry& e) { return sameServer(e, entry); });
            if (!known) kept->entries.push_back(entry);
        }
    }
}

void CUpdate::EngineCommand11() {
    VABEL_GUARDED_CALL();
    if (m_pEngine != nullptr) m_pEngine->Command11();
}

std::int32_t CUpdate::GetPreDownloadManifest(std::u16string* out) {
    VABEL_GUARDED_CALL(0);
    if (out == nullptr) return 0;
    // out is cleared first, so a 0 return always leaves it empty.
    out->clear();
    if (m_preDownloadManifest.empty()) return 0;
    // Each text is handed out once.
    out->swap(m_preDownloadManifest);
    m_preDownloadManifest.clear();
    return 1;
}

void CUpdate::EngineCommand12(char16_t* buffer, std::int32_t count) {
    VABEL_GUARDED_CALL();
    if (m_pEngine != nullptr) m_pEngine->Command12(buffer, count);
}

std::int32_t CUpdate::GetUpdateInfo(UpdateInfo* out) {
    VABEL_GUARDED_CALL(0);
    if (out == nullptr) return 0;
    // A raw copy of the info last stored by a success or failure callback. It is all the object's
    // initial state if none arrived.
    std::memcpy(out, &m_updateInfo, sizeof(UpdateInfo));
    return 1;
}

std::int32_t CUpdate::EngineCommand13() {
    VABEL_GUARDED_CALL(1);
    if (m_pEngine != nullptr) m_pEngine->Command13();
    return 1;
}

void CUpdate::GetPreStartedGame(std::int32_t* processId, plat::HANDLE* process,
                                plat::HANDLE* startEvent) {
    if (processId != nullptr) *processId = m_nPreStartedPid;
    if (process != nullptr) *process = m_hPreStartedProcess;
    if (startEvent != nullptr) *startEvent = m_hStartEvent;
}

// ---- engine callbacks -----------------------------------------------------------------------

void CUpdate::OnUpdateSuccess(const UpdateInfo* info, const char16_t* text) {
    VABEL_GUARDED_CALL();
    // 2 marks success, and OnUpdateFail sets 1.
    m_nUpdateResult = 2;
    if (info != nullptr) std::memcpy(&m_updateInfo, info, sizeof(UpdateInfo));
    if (m_pReportSink != nullptr) {
        // Only a run that measured its first start has a time to tell; a later success would
        // report the clock's age instead.
        if (m_nFirstStartTick != 0) {
            m_pReportSink->ReportValue(
                13, static_cast<std::int32_t>((Now() - m_nFirstStartTick) / 1000),
                m_nReportChannel);
        }
        // Zeroed in every case, so Uninitialize and later callbacks do not report id 13 for this
        // run again.
        m_nFirstStartTick = 0;
        if (text != nullptr && text[0] != u'\0') {
            char16_t kept[kTextCount];
            CopyCut(kept, kTextCount, Field(text, kTextCount));
            m_pReportSink->ReportString(9, kept, m_nReportChannel);
        }
    }
    // The check module is started only after a real engine run in update mode. Its command value
    // is 0, sent with size 0.
    if (m_pEngine != nullptr && m_pEventSink != nullptr && m_pHost != nullptr &&
        m_pEventSink->GetUpdateMode() != 0) {
        IModule* check = nullptr;
        if (m_pHost->GetModule(kModuleTypeClientCheck, &check) != 0 && check != nullptr) {
            LogInfo(u"[CUpdate::OnUpdateSuccess]Create Check Module Sucess!");
            const std::int32_t command = 0;
            check->OnCommand(&command, 0);
        } else {
            LogError(u"[CUpdate::OnUpdateSuccess]Create Check Module fails!");
        }
    }
    if (m_pEventSink != nullptr) m_pEventSink->OnShowUpdateSuccess();
    if (m_pEventSink != nullptr && m_pHost != nullptr) {
        // Process kind 1 is launched in update mode, and kind 4 otherwise.
        m_pHost->LaunchProcess(m_pEventSink->GetUpdateMode() != 0 ? 1 : 4);
    }
    if (m_pEventSink != nullptr && m_pEventSink->GetUpdateMode() != 0) PreStartGame();
    // When the run needed an update and a timer exists, the finish is delayed by
    // kUpdateFinishDelayMs. OnTimer then sends the same finish notices. Otherwise they go out at
    // once.
    if (m_pTimer != nullptr && m_nUpdateNeeded != 0) {
        m_pTimer->StartTimer(kUpdateFinishDelayMs, static_cast<ITimerSink*>(this),
                             kUpdateTimerFinish, 0);
        return;
    }
    if (m_pEventSink != nullptr) m_pEventSink->OnUpdateFinished();
    SendMessage(UPM_UPDATE_FINISHED);
}

void CUpdate::OnUpdateFail(const UpdateInfo* info, std::int32_t code, const char16_t* text) {
    VABEL_GUARDED_CALL();
    m_nUpdateResult = 1;
    m_nErrorCode = code;
    // Cleared first, so an earlier failure text never survives when the new one is not kept.
    m_szFailureText[0] = u'\0';
    // Read no further than the text's own bound: a text that fills it is not kept.
    const std::u16string_view failure = Field(text, std::size(m_szFailureText));
    if (failure.size() < std::size(m_szFailureText)) {
        CopyCut(m_szFailureText, std::size(m_szFailureText), failure);
    }
    if (info != nullptr) std::memcpy(&m_updateInfo, info, sizeof(UpdateInfo));
    ReportFailure(code);
    // Stop records the run duration, sends statistics and releases the engine before the event
    // sink hears of the failure.
    Stop();
    if (m_pEventSink != nullptr) m_pEventSink->OnUpdateFail(code);
    if (NeedLaunchRepairWhenUpdateFail(static_cast<std::uint32_t>(code)) != 0) {
        LaunchRepairClient(code);
    }
    // The failure code is the message's value.
    SendMessage(UPM_UPDATE_FAILED, static_cast<std::uint32_t>(code));
}

void CUpdate::OnUpToDate() {
    VABEL_GUARDED_CALL();
    // An up-to-date result reaches the event sink as OnUpdateSuccess. It does not set
    // m_nUpdateResult or m_nUpdateNeeded.
    if (m_pEventSink != nullptr) m_pEventSink->OnUpdateSuccess();
    SendMessage(UPM_UP_TO_DATE);
}

void CUpdate::OnUpdateNeeded() {
    VABEL_GUARDED_CALL();
    if (m_pEventSink != nullptr) m_pEventSink->OnNeedUpdate();
    // Set after the sink is told. It makes a later OnUpdateSuccess defer its finish through the
    // timer.
    m_nUpdateNeeded = 1;
    SendMessage(UPM_NEED_UPDATE);
}

void CUpdate::OnDownloadStart() {
    VABEL_GUARDED_CALL();
    if (m_pEventSink != nullptr) m_pEventSink->OnEngineStarted();
    if (m_pReportSink != nullptr) {
        // Milliseconds from the engine start in StartUpdate to this callback, as an unsigned tick
        // difference.
        m_pReportSink->ReportValue(3, static_cast<std::int32_t>(Now() - m_nEngineStartTick),
                                   m_nReportChannel);
        if (m_pEngine != nullptr) {
            const char16_t* status = m_pEngine->GetStatusText();
            // The status text is reported only when it is not blank, cut to kTextCount units.
            if (IsBlankText(status) == 0) {
                char16_t kept[kTextCount];
                CopyCut(kept, kTextCount, Field(status, kTextCount));
                m_pReportSink->ReportString(2, kept, m_nReportChannel);
            }
        }
    }
    SendMessage(UPM_DOWNLOAD_START);
}

void CUpdate::OnDownloadEnd() {
    VABEL_GUARDED_CALL();
    if (m_pEventSink != nullptr) m_pEventSink->OnEngineStopped();
    SendMessage(UPM_DOWNLOAD_END);
}

void CUpdate::OnUpdateText(const char16_t* text) {
    VABEL_GUARDED_CALL();
    // Each new text replaces any unread one. GetPreDownloadManifest hands it out and empties it.
    m_preDownloadManifest = text != nullptr ? std::u16string(text) : std::u16string();
    if (m_pReportSink != nullptr && !m_preDownloadManifest.empty()) {
        m_pReportSink->ReportValue(20, 1, m_nReportChannel);
    }
}

void CUpdate::OnQueryContinue() {
    VABEL_GUARDED_CALL();
    // Without an event sink, allow stays 1 and the engine is told to continue. The message is sent
    // either way.
    std::int32_t allow = 1;
    if (m_pEventSink != nullptr) m_pEventSink->OnQueryContinue(&allow);
    if (allow != 0) EngineCommand11();
    SendMessage(UPM_QUERY_CONTINUE);
}

void CUpdate::OnPreDownload(std::int32_t kind) {
    VABEL_GUARDED_CALL();
    std::int32_t allow = 1;
    if (m_pEventSink != nullptr) m_pEventSink->AllowPreDownload(kind, &allow);
    // OnStopPreDLVabelDLSuccess runs only when the sink allows it and StopPreDownloader reports
    // success.
    if (allow != 0 && StopPreDownloader() != 0) OnStopPreDLVabelDLSuccess();
}

void CUpdate::OnProgress(std::int32_t a, std::int32_t b) {
    VABEL_GUARDED_CALL();
    if (m_pEventSink != nullptr) m_pEventSink->OnProgress(a, b);
    // Only the second value goes out with the message.
    SendMessage(UPM_PROGRESS, static_cast<std::uint32_t>(b));
}

void CUpdate::OnNeedSelfUpdate() {
    VABEL_GUARDED_CALL();
    if (m_pReportSink != nullptr) {
        // These reports use fixed channels 0 and 1, not m_nReportChannel. They are made only with
        // a report sink.
        m_pReportSink->ReportValue(2, 5, 0);
        m_pReportSink->ReportValue(10, 2, 0);
        if (m_pEventSink != nullptr) m_pEventSink->OnVersionList();
        m_pReportSink->ReportValue(2, 1, 1);
        // As at a success: without a measured first start there is no time to tell.
        if (m_nFirstStartTick != 0) {
            m_pReportSink->ReportValue(
                13, static_cast<std::int32_t>((Now() - m_nFirstStartTick) / 1000),
                m_nReportChannel);
        }
        m_nFirstStartTick = 0;
    }
    LogInfo(u"[Update][CUpdate::OnNeedSelfUpdate]");
    // With m_nSelfUpdateByHost at 0, the restart runs through OnTimer after kUpdateFinishDelayMs.
    // Without a timer, nothing further happens here. Otherwise the event sink handles the self
    // update.
    if (m_nSelfUpdateByHost == 0) {
        if (m_pTimer != nullptr) {
            m_pTimer->StartTimer(kUpdateFinishDelayMs, static_cast<ITimerSink*>(this),
                                 kUpdateTimerRestart, 0);
        }
    } else if (m_pEventSink != nullptr) {
        m_pEventSink->OnSelfUpdate();
    }
}

void CUpdate::OnText13(const char16_t* text) {
    VABEL_GUARDED_CALL();
    // Kept cut to kTextCount units. A new text overwrites the previous one.
    CopyCut(m_szEngineText13, kTextCount, Field(text, kTextCount));
}

void CUpdate::OnValue14(std::int32_t value) {
    VABEL_GUARDED_CALL();
    m_nEngineValue14 = value;
}

void CUpdate::OnText15(const char16_t* text) {
    VABEL_GUARDED_CALL();
    CopyCut(m_szEngineText15, kTextCount, Field(text, kTextCount));
}

void CUpdate::OnValue16(std::int32_t value) {
    VABEL_GUARDED_CALL();
    m_nEngineValue16 = value;
}

void CUpdate::OnTaskStrategy(std::int32_t value, std::int32_t* out) {
    VABEL_GUARDED_CALL();
    // Without an event sink, *out is left as the engine passed it.
    if (m_pEventSink != nullptr) m_pEventSink->TaskStrategyAdvise(value, out);
}

void CUpdate::OnNotify19(std::int32_t, std::int32_t, std::int32_t) {
    VABEL_GUARDED_CALL();
}

void CUpdate::OnRecvConfigData(IVersionConfig* config, std::int32_t value) {
    VABEL_GUARDED_CALL();
    // Id 12 is reported before the null checks, so it goes out even when the config is rejected.
    ReportValue(12, value, m_nReportChannel);
    IInfoBridge* bridge = m_pHost != nullptr ? m_pHost->GetInfoBridge() : nullptr;
    if (config == nullptr || m_pHost == nullptr) {
        LogError(u"[Download][CUpdate::OnRecvConfigData]pVerCfg = NULL.");
        return;
    }
    IInfoProvider* provider = config->GetInfoProvider();
    if (bridge == nullptr) {
        // The provider's reference is ours when no bridge takes it.
        if (provider != nullptr) provider->Release();
        LogError(u"[Download][CUpdate::OnRecvConfigData]pVerCfg = NULL.");
        return;
    }
    // The bridge takes the provider, and its result is kept as m_bVerCfgInit.
    m_bVerCfgInit = bridge->Attach(provider);
    LogInfo(u"[Download][CUpdate::OnRecvConfigData]m_bVerCfgInit = %d.", m_bVerCfgInit);
}

void CUpdate::OnEngineFlag(std::int32_t flag) {
    VABEL_GUARDED_CALL();
    if (m_pEventSink != nullptr) m_pEventSink->SetEngineFlag(flag);
}

// ---- timer -----------------------------------------------------------------------------------

void CUpdate::OnTimer(std::int32_t id) {
    VABEL_GUARDED_CALL();
    // Stopped first, so each timer start fires once.
    if (m_pTimer != nullptr) m_pTimer->StopTimer();
    if (id == kUpdateTimerFinish) {
        if (m_pEventSink != nullptr) m_pEventSink->OnUpdateFinished();
        SendMessage(UPM_UPDATE_FINISHED);
    } else if (id == kUpdateTimerRestart) {
        // The restart path runs the client check and reports 2 = 5 on channel 0 before quitting.
        CheckAndUpdateClient(plat::GetCommandLine());
        ReportValue(2, 5, 0);
        // The launcher quits whatever the assistant's start gave.
        if (m_pHost != nullptr) {
            m_pHost->Quit(kUpdateRestartQuitCode);
        } else {
            plat::PostQuitMessage(0);
        }
    }
}

// ---- statistics ------------------------------------------------------------------------------

void CUpdate::OnVersionUpdateInfo(const VersionUpdateInfo* record) {
    VABEL_GUARDED_CALL();
    // A negative size is no size: the next start falls back to the default need.
    if (record != nullptr) {
        // Kept for the next StartUpdate's free-space test.
        m_nRequiredKiB =
            record->requiredKiB > 0 ? static_cast<std::uint32_t>(record->requiredKiB) : 0;
    }
    // The event sink is told even of a null record. Measuring and the message need a record.
    if (m_pEventSink != nullptr) m_pEventSink->OnUpdateNotify(record);
    if (record == nullptr) return;
    MeasureVersionRecord(*record);
    // SendVersionMessage does not test the message sink itself, so the test stays here.
    if (m_pMessageSink != nullptr) SendVersionMessage(*record);
}

void CUpdate::MeasureVersionRecord(const VersionUpdateInfo& record) {
    const std::uint32_t now = Now();
    // The name is read only up to the field's own size. A new name resets the per-file top, bottom
    // and average.
    const std::u16string_view file = Field(record.file, std::size(record.file));
    if (file != g_values.currentFile) {
        g_values.currentFile.assign(file);
        m_stats.fileTopSpeed = 0;
        // 0x7FFFFFFF marks "no sample yet". SendStatistics shows it as 0.
        m_stats.fileBottomSpeed = 0x7FFFFFFF;
        m_stats.fileAverageSpeed = 0;
        g_values.fileSamples = 0;
    }

    if (record.phase == kVersionPhaseDownload) {
        const std::uint32_t gap = now - g_values.lastPhase1Tick;
        // A negative percent, cast to unsigned, exceeds 100 and is excluded. For example, with
        // records at ticks 1000, 3000 and 20000, 2000 ms is added. The 17000 ms gap is not added,
        // but the tick still moves on.
        if (g_values.lastPhase1Tick != 0 && static_cast<std::uint32_t>(record.percent) <= 100 &&
            gap < kMaxRecordGapMs) {
            g_values.totalDownloadMs += gap;
            LogInfo(u"[Update][CUpdate:OnVersionUpdateInfo] DownLoad Total Time: %d",
                    static_cast<std::int32_t>(g_values.totalDownloadMs));
        }
        const auto speed = static_cast<std::uint32_t>(record.speed);
        m_stats.topSpeed = std::max(m_stats.topSpeed, speed);
        m_stats.fileTopSpeed = std::max(m_stats.fileTopSpeed, speed);
        // Speeds of 1024 or less count toward the top speed only, not the bottom or the averages.
        if (speed > 1024) {
            m_stats.bottomSpeed = std::min(m_stats.bottomSpeed, speed);
            m_stats.fileBottomSpeed = std::min(m_stats.fileBottomSpeed, speed);
            // Running mean: the new average is n / (n + 1) * avg + speed / (n + 1). For example,
            // avg 2000 with n = 1 and speed 4000 gives 0.5 * 2000 + 4000 / 2 = 3000. The result is
            // truncated to an integer.
            const auto average = [speed](std::uint32_t avg, double n) {
                return static_cast<std::uint32_t>(n / (n + 1) * avg + speed / (n + 1));
            };
            m_stats.averageSpeed = average(m_stats.averageSpeed, g_values.samples);
            m_stats.fileAverageSpeed = average(m_stats.fileAverageSpeed, g_values.fileSamples);
            g_values.samples += 1;
            g_values.fileSamples += 1;
        }
        // A stall runs from the record where speed fell to 0 to the first nonzero one after it.
        // Only the longest stall is kept.
        if (speed != 0 && g_values.lastSpeed == 0) {
            m_stats.longestStall = std::max(m_stats.longestStall, now - g_values.zeroSpeedTick);
        }
        if (speed == 0 && g_values.lastSpeed != 0) g_values.zeroSpeedTick = now;
        g_values.lastSpeed = speed;
        g_values.lastPhase1Tick = now;
        // Both values come from the latest download record. SendStatistics reports them and then
        // clears them.
        m_stats.totalBytes = record.totalBytes;
        m_stats.started = record.started;
    } else if (record.phase == kVersionPhaseInstall) {
        const std::uint32_t gap = now - m_stats.phase2Tick;
        // Install time accumulates like download time. Only records with a nonzero percent add
        // time or move the tick.
        if (m_stats.phase2Tick != 0 && record.percent != 0 && gap < kMaxRecordGapMs) {
            m_stats.phase2Time += gap;
        }
        if (record.percent != 0) m_stats.phase2Tick = now;
    }

    if (m_pReportSink != nullptr) {
        const auto speed = static_cast<std::uint32_t>(record.speed);
        // Id 5 gets the speed of any record in whole KiB, and only from 1024 up, so it is never 0.
        // Ids 4 and 6 go out in seconds on every record.
        if (speed >= 1024) {
            m_pReportSink->ReportValue(5, static_cast<std::int32_t>(speed / 1024),
                                       m_nReportChannel);
        }
        m_pReportSink->ReportValue(4, static_cast<std::int32_t>(g_values.totalDownloadMs / 1000),
                                   m_nReportChannel);
        m_pReportSink->ReportValue(6, static_cast<std::int32_t>(m_stats.phase2Time / 1000),
                                   m_nReportChannel);
    }

    m_stats.progress = record.percent;
    // progressTick moves only when the percent changes. SendStatistics reports the seconds since
    // then as LT.
    if (record.percent != g_values.lastProgress) {
        g_values.lastProgress = record.percent;
        m_stats.progressTick = now;
    }
}

void CUpdate::SendVersionMessage(const VersionUpdateInfo& record) {
    VersionUpdateInfoMessage message{};
    message.header.id = UPM_VERSION_UPDATE_INFO;
    std::memcpy(message.header.typeName, "VersionUpdateInfo", sizeof("VersionUpdateInfo"));
    VersionUpdateInfoPayload& p = message.payload;
    p.branchId = record.branchId;
    // Each text is converted into its fixed ANSI field, cut at a whole character and zero-padded.
    CopyAnsiCut(p.file, sizeof(p.file), Field(record.file, std::size(record.file)));
    CopyAnsiCut(p.currentVersion, sizeof(p.currentVersion),
                Field(record.currentVersion, std::size(record.currentVersion)));
    CopyAnsiCut(p.targetVersion, sizeof(p.targetVersion),
                Field(record.targetVersion, std::size(record.targetVersion)));
    CopyAnsiCut(p.branchName, sizeof(p.branchName),
                Field(record.branchName, std::size(record.branchName)));
    CopyAnsiCut(p.message, sizeof(p.message), Field(record.message, std::size(record.message)));
    p.totalBytes = record.totalBytes;
    p.requiredKiB = record.requiredKiB;
    p.speed = record.speed;
    p.zero = 0;
    // The 32-bit values are narrowed to 16 bits for the payload.
    p.percent = static_cast<std::uint16_t>(record.percent);
    p.cancelState = static_cast<std::uint16_t>(record.cancelState);
    p.phase = static_cast<std::uint16_t>(record.phase);
    p.kind = static_cast<std::uint16_t>(record.kind);
    m_pMessageSink->ReceiveMessage(&message, sizeof(message));
}

void CUpdate::OnSpeedInfo(const char16_t* file, std::int32_t seconds) {
    VABEL_GUARDED_CALL();
    if (g_values.firstSpeedRecord != 0) {
        // Goes on the speed channel, not m_nReportChannel.
        ReportValue(0, kFirstSpeedValue, kUpdateReportChannelSpeed);
        g_values.firstSpeedRecord = 0;
    }
    // The file name part: after the last "\", else after the last "/".
    std::u16string_view path = Field(file, kFailureUrlCount);
    std::size_t slash = path.rfind(u'\\');
    if (slash == std::u16string_view::npos) slash = path.rfind(u'/');
    // A backslash wins over a slash. "a/b\c" gives "c", "a\b/c" gives "b/c", and a path with
    // neither is kept whole.
    if (slash != std::u16string_view::npos) path.remove_prefix(slash + 1);
    char16_t name[kTextCount];
    CopyCut(name, kTextCount, path);
    char16_t item[kTextCount] = {};
    // The item is the name and the seconds, for example "b.pak:12s". It is built even when no
    // report sink follows.
    plat::Format(item, u"%s:%ds", name, seconds);
    if (m_pReportSink == nullptr) return;

    const auto itemLength = static_cast<std::size_t>(StringLength(item));
    char16_t buffer[kTextCount] = {};
    std::int32_t id = 6;
    // Takes the first of texts 6 to 8 whose stored length plus the item's stays below 127. A
    // failed read counts as empty. For example, with text 6 at 120 units and a 9-unit item, 129 is
    // too long; an empty text 7 gives 9, so id 7 is used.
    for (; id <= 8; ++id) {
        buffer[0] = u'\0';
        if (m_pReportSink->GetString(id, buffer, kTextCount, kUpdateReportChannelSpeed) == 0) {
            buffer[0] = u'\0';
        }
        if (static_cast<std::size_t>(StringLength(buffer)) + itemLength < kSpeedTextLimit) break;
    }
    // Texts 6 to 8 are full: text 9 carries text 8 with the item.
    StringCat(buffer, kTextCount, u";");
    StringCat(buffer, kTextCount, item);
    m_pReportSink->ReportString(id, buffer, kUpdateReportChannelSpeed);
}

void CUpdate::SendStatistics() {
    VABEL_GUARDED_CALL();
    // Nothing is reported without both an engine and a report sink, and the counters below are
    // then kept.
    if (m_pEngine == nullptr || m_pReportSink == nullptr) return;
    const std::int32_t ch = m_nReportChannel;

    char16_t current[kTextCount] = {};
    // Text 7 is read from the main channel but written to the run's channel. The summary is
    // written only while that read finds it blank.
    if (m_pReportSink->GetString(7, current, kTextCount, kUpdateReportChannelMain) == 0) {
        current[0] = u'\0';
    }
    if (IsBlankText(current) != 0) {
        // Seconds since the last progress change. It is 0 if no record has arrived.
        const std::uint32_t lastTime = m_stats.progressTick != 0 ? Now() - m_stats.progressTick : 0;
        const std::uint32_t bottom = m_stats.bottomSpeed >= 0x7FFFFFFF ? 0 : m_stats.bottomSpeed;
        const std::uint32_t fileBottom =
            m_stats.fileBottomSpeed >= 0x7FFFFFFF ? 0 : m_stats.fileBottomSpeed;
        char16_t task[kTextCount] = {};
        m_pEngine->GetTaskName(task, kTextCount);
        // The last unit is forced to 0 whatever GetTaskName wrote.
        task[kTextCount - 1] = u'\0';
        const auto k = [](std::uint32_t speed) { return static_cast<std::int32_t>(speed / 1024); };
        char16_t text[kTextCount] = {};
        // S is total bytes in MiB (52428800 bytes gives 50). The speeds are in whole KiB, P is the
        // last percent, and LT is in seconds.
        plat::Format(text, u"N:%s;S:%dM;TS:%dK;BS:%dK;AS:%dK;FTS:%dK;FBS:%dK;FAS:%dK;P:%d;LT:%ds",
                     task, m_stats.totalBytes / 1048576, k(m_stats.topSpeed), k(bottom),
                     k(m_stats.averageSpeed), k(m_stats.fileTopSpeed), k(fileBottom),
                     k(m_stats.fileAverageSpeed), m_stats.progress,
                     static_cast<std::int32_t>(lastTime / 1000));
        m_pReportSink->ReportString(7, text, ch);
        LogInfo(u"[Update][CUpdate::Stop]UpdateInfo:%s", text);
    }
    m_pReportSink->ReportValue(14, m_stats.started, ch);
    const char16_t* result = m_pEngine->GetResultText();
    if (IsBlankText(result) == 0) {
        char16_t kept[kTextCount];
        CopyCut(kept, kTextCount, Field(result, kTextCount));
        m_pReportSink->ReportString(5, kept, ch);
    }
    // The longest stall goes out in seconds and is cleared, so the next run measures its own.
    if (m_stats.longestStall != 0) {
        m_pReportSink->ReportValue(7, static_cast<std::int32_t>(m_stats.longestStall / 1000), ch);
        m_stats.longestStall = 0;
    }
    // Only these two counters and the stall are reset here. Top, bottom and average speeds carry
    // over into the next run.
    m_stats.started = 0;
    m_stats.totalBytes = 0;
}

// The update window's progress view: version records and the refresh tick (update_ui.h).

#include <vector>

#include "framework/bounded_string.h"
#include "framework/log_client.h"
#include "plat/clock.h"
#include "update/update_ui.h"

namespace {

// A value slot of the placeholder table: a buffer of its own.
struct PlaceholderValues {
    // One private buffer per placeholder. values[i] stays null until its slot is taken, and
    // ApplyPlaceholdersTo then shows that placeholder as a blank.
    char16_t text[kUpdatePlaceholderCount][kUpdateUIValueCount] = {};
    const char16_t* values[kUpdatePlaceholderCount] = {};

    // Points values[i] at its own buffer and returns that buffer for writing. The call alone makes
    // the slot count as set, even if it is left empty.
    char16_t* Slot(int i) {
        values[i] = text[i];
        return text[i];
    }
    // An empty value leaves the slot untouched. A value of kUpdateUIValueCount chars or more is
    // cut to kUpdateUIValueCount-1, so the zeroed buffer keeps its terminator.
    void Set(int i, const std::u16string& value) {
        if (!value.empty()) StringNCopy(Slot(i), kUpdateUIValueCount, value.c_str(),
                                        static_cast<int>(value.size() < kUpdateUIValueCount
                                                             ? value.size()
                                                             : kUpdateUIValueCount - 1));
    }
};

// The values both the record and the refresh show: the versions and the sizes.
void SetVersionsAndSizes(PlaceholderValues* v, const char16_t* localVersion,
                         const UpdateProgress& p, std::uint32_t downloadedKiB) {
    // Shared by VersionUpdateInfo and OnRefresh, which differ only in how the caller computes the
    // downloaded size.
    v->Set(kPhCurrentVersion, localVersion);
    v->Set(kPhLatestVersion, p.latestVersion);
    FormatSize(v->Slot(kPhFileSize), kUpdateUIValueCount, p.totalSize);
    FormatSize(v->Slot(kPhDownloadedSize), kUpdateUIValueCount, downloadedKiB);
}

// Copies a fixed field up to its first 0 or its full length, so an unterminated field never reads
// past N. Example: an 8-char field holding "1.2" gives a 3-char string.
template <std::size_t N>
std::u16string Field(const char16_t (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != u'\0') ++n;
    return std::u16string(field, n);
}

}  // namespace

void CUpdateUI::OnUpdateNotify(const ::VersionUpdateInfo* record) {
    VABEL_GUARDED_CALL();
    std::int32_t allow = 1;
    // Listeners see the engine's record before any change. Setting allow to 0 skips the whole view
    // update.
    Fire(&IUpdateUIListener::BeforeVersionInfo, &allow, m_pMainWindow, record);
    if (allow != 0) VersionUpdateInfo(record);
}

std::int32_t CUpdateUI::VersionUpdateInfo(const ::VersionUpdateInfo* source) {
    VABEL_GUARDED_CALL(0);
    ShowConnecting(0);
    // Only main-branch records in the download phase put the target version into the high-version
    // text. Null or other-branch records refresh the version texts instead.
    if (source != nullptr && source->branchId == m_nMainBranch &&
        m_progress.phase == kVersionPhaseDownload) {
        if (m_pFrame != nullptr) m_pFrame->SetHighVersionText(Field(source->targetVersion).c_str(), false);
    }
    if (source == nullptr || source->branchId != m_nMainBranch) ShowVersionTexts();
    // Without a host or a record, nothing else happens and 1 is still returned.
    if (m_pHost == nullptr || source == nullptr) return 1;
    // The window's own copy: the core reads stalls from the engine's record after this call,
    // so the last speed written into a speedless record must not reach it.
    ::VersionUpdateInfo record = *source;
    const bool viewable = m_pMainWindow != nullptr && m_pUpdate != nullptr;
    // True when the record will not be shown, or when the layout has a DownloadConfig progress
    // control. Apply gets this as its last argument.
    const bool separateConfigBar =
        !(viewable && record.visible != 0) || FindControlInTree(u"C2_Process_DownloadConfig") != nullptr;
    // Folds the record into m_progress. The local version is fetched inside the lambda, so it is
    // read only if Apply calls it.
    m_progress.Apply(
        &record, m_nMainBranch,
        [this] {
            char16_t version[260] = {};
            GetLocalVersion(version, 260, true);
            return std::u16string(version);
        },
        separateConfigBar);
    UpdateProgress& p = m_progress;
    const bool kind6 = p.kind == 6;
    const std::int32_t phase = p.phase;
    // The configuration and check-files phases show speed, left time and current file just as the
    // download phase does.
    const bool downloadLike = phase == kVersionPhaseDownload ||
                              phase == kVersionPhaseConfiguration ||
                              phase == kVersionPhaseCheckFiles;

    PlaceholderValues v;
    char16_t version[260] = {};
    GetLocalVersion(version, 260, true);
    // Downloaded size is totalSize × overall / 100. Example: totalSize 2000 at overall 25 gives
    // 500.
    SetVersionsAndSizes(&v, version, p, static_cast<std::uint32_t>(p.totalSize * p.overall / 100));
    char16_t overallText[kUpdateUIValueCount] = {};
    FormatOverallText(overallText, kUpdateUIValueCount, p.overall);
    if (downloadLike) {
        // Speed is written in these phases even when it is 0. Left time is written only for a
        // non-zero speed when FormatDownloadLeftTime returns non-zero.
        FormatSpeed(v.Slot(kPhDownloadSpeed), kUpdateUIValueCount,
                    static_cast<std::uint32_t>(record.speed));
        if (record.speed != 0) {
            char16_t left[kUpdateUIValueCount] = {};
            if (p.FormatDownloadLeftTime(left, kUpdateUIValueCount,
                                         static_cast<std::uint32_t>(record.speed)) != 0) {
                v.Set(kPhLeftTime, left);
            }
        }
        v.Set(kPhCurrentDownloadFile, p.currentDownloadFile);
    }
    if (phase == kVersionPhaseInstall) {
        const std::uint32_t now = plat::GetTickCount();
        // installSeconds gains the rounded seconds since the last tick. Example: 1499 ms adds 1
        // and 1500 ms adds 2. A tick of 0 means install timing has not started yet.
        if (p.installTick != 0) {
            p.installSeconds += static_cast<std::int32_t>((now - p.installTick + 500) / 1000);
            p.installTick = now;
        }
        // Left install time is elapsed × (100/percent − 1). Example: 30 s at 25 percent gives 30 ×
        // 3 = 90 s. It is skipped for kind 6 and at 0 percent.
        if (!kind6 && record.percent != 0) {
            const float factor = 100.0f / static_cast<float>(record.percent) - 1.0f;
            // A percent above 100 or a long install gives a time that cannot be told.
            std::uint32_t left = 0;
            if (!SecondsFit(static_cast<double>(static_cast<float>(p.installSeconds) * factor),
                            &left)) {
                // A time that does not fit is passed on as UINT32_MAX.
                left = UINT32_MAX;
            }
            FormatInstallLeftTime(v.Slot(kPhLeftTime), kUpdateUIValueCount, left, p.overallInt);
        }
        // Two decimals with a percent sign: an install of 42.5 shows as "42.50%".
        StringFormat(v.Slot(kPhInstallProcess), kUpdateUIValueCount, 1, u"%.2f%%", p.Install());
        v.Set(kPhCurrentInstallFile, p.currentInstallFile);
    }
    v.Set(kPhBranchName, Field(record.branchName));
    // The one overall text fills the placeholder of the bar each phase shows. That is
    // DownloadConfig or CheckFileCrc, FixProcess for download and install, and StartInstall for
    // the first two phases.
    if (phase == kVersionPhaseConfiguration) v.Set(kPhDownloadConfig, overallText);
    if (phase == kVersionPhaseCheckFiles) v.Set(kPhCheckFileCrc, overallText);
    if (phase == kVersionPhaseDownload || phase == kVersionPhaseInstall) {
        v.Set(kPhFixProcess, overallText);
    }
    if (phase == kVersionPhaseConfiguration || phase == kVersionPhaseCheckFiles) {
        v.Set(kPhStartInstall, overallText);
    }
    if (phase == kVersionPhaseDownload || phase == kVersionPhaseInstall || downloadLike) {
        LogInfo(u"下载进度 : %.2f, 安装进度 : %.2f, 更新进度:%s", p.Download(), p.Install(),
                overallText);
    }

    // Only a visible record with a window and a core touches the view. The percent bookkeeping
    // after this block runs for hidden records too.
    if (viewable && record.visible != 0) {
        // Read by ShowUpdateSuccess and OnVersionList to know that progress was shown.
        m_nProgressShown = 1;
        const std::u16string branch = p.branchName;
        // At a branch's first non-zero download percent with a known size, records its target
        // version. Once per branch, it also records the core's version list for the report
        // OnVersionList sends.
        if (p.lastDownloadPercent == 0 && phase == kVersionPhaseDownload && record.percent != 0 &&
            p.totalSize != 0) {
            const std::u16string target = Field(record.targetVersion);
            m_targetVersions.emplace(branch, target);
            LogInfo(u"[Update][CUpdateUI::VersionUpdateInfo]Insert toupdate version : %s",
                    target.c_str());
            if (m_versionLists.count(branch) == 0) {
                char16_t list[260] = {};
                m_pUpdate->EngineCommand12(list, 260);
                // The core's text ends at its field's end, terminated or not.
                std::size_t n = 0;
                while (n < std::size(list) && list[n] != u'\0') ++n;
                const std::u16string text(list, n);
                m_versionLists.emplace(branch, text);
                LogInfo(u"[Update][CUpdateUI::VersionUpdateInfo]Insert toupdate versionList : %s",
                        text);
            }
        }
        // Runs when the download percent reaches 100 after a record below 100, since
        // lastDownloadPercent is stored only after the view.
        if (p.lastDownloadPercent != 100 && phase == kVersionPhaseDownload &&
            record.percent == 100) {
            // The download is done: a pending Cancel question has nothing left to cancel.
            if (m_messageBox.Get() != nullptr) m_messageBox->Cancel();
            SetControlEnabled(u"C2_Button_Cancel", 0);
        }
        // Install timing starts at the first non-zero install percent; until then the elapsed-time
        // step above adds nothing.
        if (p.lastInstallPercent == 0 && phase == kVersionPhaseInstall && record.percent != 0) {
            p.installTick = plat::GetTickCount();
        }
        // Texts are filled whatever the listeners answer; only the bars and the phase view can be
        // vetoed.
        ApplyPlaceholders(u"Update_Container", v.values);
        std::int32_t allow = 1;
        Fire(&IUpdateUIListener::BeforeProgressBars, &allow, m_pMainWindow);
        if (allow != 0) {
            ShowBars();
            ShowPhaseView(record);
        }
        allow = 1;
        Fire(&IUpdateUIListener::AfterProgressView, &allow, m_pMainWindow);
        ShowControl(u"Container_ProcessBackGround", 1);
    }
    // Stored after the view, so the transitions above compare against the previous record's
    // percent.
    if (phase == kVersionPhaseDownload) p.lastDownloadPercent = record.percent;
    if (phase == kVersionPhaseInstall) p.lastInstallPercent = record.percent;
    // A finished install at overall 100 clears the phase, as ShowPhaseView also does.
    if (phase == kVersionPhaseInstall && p.overallInt == 100) p.phase = 0;
    return 1;
}

// The Fix bar gets the truncated overall percent whenever it lies in 0..100. Then the config or
// check bar is shown for its own phase with the others hidden. Outside those two phases, both of
// those bars are hidden.
void CUpdateUI::ShowBars() {
    const std::int32_t v = static_cast<std::int32_t>(m_progress.overall);
    if (IUIProgress* fix = UIControlCast<IUIProgress>(FindControlInTree(u"C2_Process_Fix"))) {
        // The unsigned cast rejects negatives and values above 100 in one test. Example: -3
        // becomes a huge value and is skipped.
        if (static_cast<std::uint32_t>(v) <= 100) {
            fix->Show(1);
            fix->SetPos(v, 1);
        }
    }
    IUIControl* config = FindControlInTree(u"C2_Process_DownloadConfig");
    IUIControl* check = FindControlInTree(u"C2_Process_CheckFileCRC");
    const std::int32_t phase = m_progress.phase;
    if (phase == kVersionPhaseConfiguration && config != nullptr) {
        ShowControl(u"C2_Process_CheckFileCRC", 0);
        ShowControl(u"C2_Process_Fix", 0);
        if (IUIProgress* bar = UIControlCast<IUIProgress>(config)) {
            bar->Show(1);
            bar->SetPos(m_progress.overallInt, 1);
        }
    } else if (phase == kVersionPhaseCheckFiles && check != nullptr) {
        ShowControl(u"C2_Process_DownloadConfig", 0);
        ShowControl(u"C2_Process_Fix", 0);
        if (IUIProgress* bar = UIControlCast<IUIProgress>(check)) {
            bar->Show(1);
            bar->SetPos(m_progress.overallInt, 1);
        }
    } else if (phase != kVersionPhaseConfiguration && phase != kVersionPhaseCheckFiles) {
        if (check != nullptr) ShowControl(u"C2_Process_CheckFileCRC", 0);
        if (config != nullptr) ShowControl(u"C2_Process_DownloadConfig", 0);
    }
}

void CUpdateUI::ShowPhaseView(const ::VersionUpdateInfo& record) {
    // Later show calls override earlier ones, so the order of calls within each case decides what
    // stays visible.
    auto show = [this](std::initializer_list<const char16_t*> names, std::int32_t value) {
        for (const char16_t* name : names) ShowControl(name, value);
    };
    // All three containers start shown, and each phase then hides what does not apply to it.
    show({u"C2_Container_DownloadConfig", u"C2_Container_Install", u"C2_Container_Download"}, 1);
    const std::int32_t overallInt = m_progress.overallInt;
    const bool kind6 = m_progress.kind == 6;
    switch (m_progress.phase) {
        case kVersionPhaseDownload: {
            show({u"C2_Container_DownloadConfig", u"C2_Container_Install",
                  u"C2_Static_DownloadProcess", u"C2_Static_DownloadConfig",
                  u"C2_Static_CheckFileCRC"},
                 0);
            show({u"C2_Static_DownloadSpeed", u"C2_Static_Fix", u"C2_Static_FileSize"}, 1);
            if (!kind6) {
                show({u"C2_Static_IntallProcess", u"C2_Static_Installing"}, 0);
                // Cancel is enabled only while cancelState is 0, and for kind 6 only before any
                // percent. A cancelState of 1000 disables it.
                if (record.cancelState == 0) SetControlEnabled(u"C2_Button_Cancel", 1);
            } else if (record.cancelState == 0 && record.percent == 0) {
                SetControlEnabled(u"C2_Button_Cancel", 1);
            }
            if (record.cancelState == 1000) SetControlEnabled(u"C2_Button_Cancel", 0);
            if (record.percent == 100) {
                show({u"C2_Static_DownloadSuccess", u"C2_Static_FileSize"}, 1);
            } else if (record.percent == 0 && m_pFrame != nullptr) {
                m_pFrame->EnableCloseButton(1);
            }
            if (record.percent < 100) {
                show({u"C2_Static_UpdateVersion", u"C2_Static_FileSize", u"C2_Static_LeftTime"}, 1);
            }
            break;
        }
        case kVersionPhaseConfiguration:
        case kVersionPhaseCheckFiles: {
            const bool config = m_progress.phase == kVersionPhaseConfiguration;
            show({u"C2_Container_Download", u"C2_Container_Install", u"C2_Static_DownloadProcess",
                  u"C2_Static_DownloadSpeed", u"C2_Static_IntallProcess", u"C2_Static_Installing",
                  config ? u"C2_Static_CheckFileCRC" : u"C2_Static_DownloadConfig",
                  u"C2_Static_Fix"},
                 0);
            if (config) {
                show({u"C2_Static_FileSize", u"C2_Static_DownloadConfig"}, 1);
            } else {
                // The check-files phase hides the file size.
                show({u"C2_Static_FileSize"}, 0);
                show({u"C2_Static_CheckFileCRC"}, 1);
            }
            // At 100 the version, size and left-time texts are hidden. Below 100, config shows all
            // three, while check shows the version only once above 0.
            if (overallInt == 100) {
                show({u"C2_Static_UpdateVersion", u"C2_Static_FileSize", u"C2_Static_LeftTime"}, 0);
            } else {
                if (overallInt == 0 && m_pFrame != nullptr) m_pFrame->EnableCloseButton(1);
                if (config) {
                    show({u"C2_Static_UpdateVersion", u"C2_Static_FileSize",
                          u"C2_Static_LeftTime"},
                         1);
                } else if (overallInt != 0) {
                    show({u"C2_Static_UpdateVersion"}, 1);
                }
            }
            break;
        }
        case kVersionPhaseInstall: {
            show({u"C2_Container_DownloadConfig", u"C2_Container_Install",
                  u"C2_Static_DownloadConfig", u"C2_Static_CheckFileCRC"},
                 0);
            SetControlEnabled(u"C2_Button_Cancel", 0);
            show({u"C2_Static_Fix", u"C2_Static_FileSize"}, 1);
            // At 100 the view switches to the VFS install text and the phase is cleared here as
            // well.
            if (overallInt == 100) {
                show({u"C2_Button_Cancel", u"C2_Static_UpdateSuccess", u"C2_Static_LeftTime",
                      u"C2_Static_FileSize", u"C2_Static_UpdateVersion"},
                     0);
                show({u"C2_Static_InstallVFS"}, 1);
                m_progress.phase = 0;
            } else {
                show({u"C2_Static_IntallProcess"}, 0);
                show({u"C2_Static_Installing"}, 1);
                if (!kind6) {
                    show({u"C2_Static_DownloadSpeed", u"C2_Static_DownloadProcess",
                          u"C2_Static_DownloadSuccess"},
                         0);
                }
                // At install 0 percent the close button is disabled, the opposite of the download
                // phase.
                if (overallInt == 0 && m_pFrame != nullptr) m_pFrame->EnableCloseButton(0);
            }
            if (kind6) {
                // Kind 6 hides left time and speed once the install is within 0.001 of 100.
                // Otherwise a non-zero speed shows the speed text.
                if (100.0 - m_progress.Install() < 0.001) {
                    show({u"C2_Static_LeftTime", u"C2_Static_DownloadSpeed"}, 0);
                } else if (record.speed != 0) {
                    show({u"C2_Static_DownloadSpeed"}, 1);
                }
            }
            // With the download complete, only the install container stays, overriding the
            // container choices above.
            if (m_progress.downloadComplete != 0) {
                show({u"C2_Container_DownloadConfig", u"C2_Container_Download"}, 0);
                show({u"C2_Container_Install"}, 1);
                show({u"C2_Static_LeftTime", u"C2_Static_DownloadSpeed", u"C2_Static_FileSize"}, 0);
            }
            break;
        }
        default:
            break;
    }
}

// A tick between records that recomputes overall via RefreshOverall. It refreshes the texts and
// the Fix bar only in the download or install phase, and only when the last record was visible
// with a window and a core.
void CUpdateUI::OnRefresh(std::int32_t) {
    VABEL_GUARDED_CALL();
    UpdateProgress& p = m_progress;
    if (p.phase != kVersionPhaseDownload && p.phase != kVersionPhaseInstall) return;
    const double overall = p.RefreshOverall();
    PlaceholderValues v;
    // The Fix text is set only above 0.001; a zero overall leaves that slot unset.
    if (overall > 0.001) {
        char16_t* text = v.Slot(kPhFixProcess);
        FormatOverallText(text, kUpdateUIValueCount, overall);
        LogInfo(u"OnInterval 下载进度 : %.2f, 安装进度 : %.2f, 更新进度:%s", p.Download(),
                p.Install(), text);
    }
    char16_t version[260] = {};
    GetLocalVersion(version, 260, true);
    // Downloaded size here is totalSize / 100 × overall. Example: 2000 at 12.5 gives 250.
    SetVersionsAndSizes(&v, version, p, static_cast<std::uint32_t>(p.totalSize / 100.0 * overall));
    v.Set(kPhBranchName, p.branchName);
    if (p.phase == kVersionPhaseDownload) v.Set(kPhCurrentDownloadFile, p.currentDownloadFile);
    if (m_pMainWindow != nullptr && p.recordVisible != 0 && m_pUpdate != nullptr) {
        ApplyPlaceholders(u"Update_Container", v.values);
        std::int32_t allow = 1;
        Fire(&IUpdateUIListener::BeforeProgressBars, &allow, m_pMainWindow);
        const std::int32_t value = static_cast<std::int32_t>(overall);
        // Same 0..100 unsigned test as ShowBars. A vetoed allow skips only the bar, because the
        // texts are already written.
        if (allow != 0 && static_cast<std::uint32_t>(value) <= 100) {
            if (IUIProgress* fix = UIControlCast<IUIProgress>(FindControlInTree(u"C2_Process_Fix"))) {
                fix->Show(1);
                fix->SetPos(value, 1);
            }
        }
    }
}

void CUpdateUI::ApplyPlaceholders(const char16_t* container, const char16_t* const* values,
                                  bool firstFill) {
    ApplyPlaceholdersTo(OwnControl(container), kUpdatePlaceholderNames, values,
                        kUpdatePlaceholderCount, firstFill);
}

// Walks the container's tree in post-order. For each static text it re-expands the stored template
// twice: the raw values decide whether to write, and the blank-filled values build what SetText
// gets.
void CUpdateUI::ApplyPlaceholdersTo(IUIControl* container, const char16_t* const* names,
                                    const char16_t* const* values, int count, bool firstFill) {
    if (container == nullptr || names == nullptr || values == nullptr || count <= 0) return;
    // What a set text shows for each placeholder: its value, or a blank for one not known,
    // so that no "${...}" is drawn.
    std::vector<const char16_t*> shown(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Example: a null or empty value becomes a single space.
        shown[i] = values[i] != nullptr && values[i][0] != u'\0' ? values[i] : u" ";
    }
    // Depth first: a control's children are written before the control itself.
    std::vector<IUIControl*> order;
    std::vector<std::pair<IUIControl*, bool>> stack{{container, false}};
    while (!stack.empty()) {
        auto [control, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            order.push_back(control);
            continue;
        }
        // Re-pushed as expanded before its children, so it pops after them. Children go on the
        // stack reversed, so the first child is handled first.
        stack.push_back({control, true});
        std::vector<IUIControl*> children;
        for (IUIControl* c = control->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            children.push_back(c);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
    }
    for (IUIControl* control : order) {
        // Only controls of type UIT_STATIC are cast; every other control is skipped.
        IUIStatic* text = UIControlCast<IUIStatic>(control->GetControlType() == UIT_STATIC ? control : nullptr);
        if (text == nullptr) continue;
        // The layout's template (slot 44), so a refresh finds its placeholders again.
        char16_t source[kUpdateUITextCount] = {};
        text->GetStringTag(source, kUpdateUITextCount);
        // A static with no template has nothing to expand and keeps its text.
        if (source[0] == u'\0') continue;
        char16_t result[kUpdateUITextCount] = {};
        // A text with nothing new for it keeps what it shows (no SetText).
        if (ReplacePlaceholders(source, names, values, count, result, kUpdateUITextCount) == 0 &&
            !firstFill) {
            continue;
        }
        // SetText runs only when this pass returns more than 0.
        if (ReplacePlaceholders(source, names, shown.data(), count, result, kUpdateUITextCount) >
            0) {
            text->SetText(result);
        }
    }
}

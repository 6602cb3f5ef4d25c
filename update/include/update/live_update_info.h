// CLiveUpdateInfo: the update window's readers of the installed version and of the texts of
// the live-update configuration that go beyond CLiveUpdateConfig's own readers.
//
// - The installed version: "mmog_data.xml" in the main branch's folder, read through the XML
//   document component (1121). The file is never deleted: one that parses but lacks the
//   element stays as it is; one that does not parse is replaced by its ".backup" copy when
//   that copy parses (an atomic copy), else the version stays empty.
// - Version numbers through the version-protocol library named by [VersionFileInfo]
//   verprotocal: only a plain file name in the client directory is loaded (a name with a
//   folder, a drive or ".." is refused and logged). The library is loaded and freed on every
//   call.
// - The world of the last update in "config\LoginQ.dat", the application-id range and branch
//   names of the common configuration, and the notices with an optional link.
//
// Holds a reference on the common and live-update configuration stores while it lives. UI
// thread only.
#pragma once

#include <cstdint>

#include "framework/config_access.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"

inline constexpr char16_t kVersionDataFile[] = u"mmog_data.xml";
inline constexpr char16_t kVersionBackupSuffix[] = u".backup";
inline constexpr char16_t kLoginQFile[] = u"config\\LoginQ.dat";

class CLiveUpdateInfo : public TPathHelper, public TStringHelper, public TLogHelper {
public:
    CLiveUpdateInfo() = default;
    virtual ~CLiveUpdateInfo() = default;

    // The installed version into out[count]: ClientConf\VersionDemoStr when demo, else
    // ClientConf\VersionData\Version (VersionUpdateData is entered when it is there; the steps
    // from ClientConf on decide). 1 when a version was read; 0 with out empty otherwise, and
    // 0 untouched for a null out or count <= 0. A file that cannot be read, or that lacks the
    // element asked for, is replaced by its backup (the name and ".backup") when the backup
    // holds that element.
    std::int32_t GetLocalVersion(char16_t* out, std::int32_t count, std::int32_t demo);

    // The number of a version text through the version-protocol library into *out. The
    // library's result; 0 (and *out untouched) when no library is configured, it is refused
    // or cannot be loaded, or it lacks the export.
    std::int32_t GetVersionNumber(const char16_t* text, std::uint64_t* out);

    // [VersionFileInfo] verprotocal into out[count]; left empty when it does not fit. Nothing
    // unless out is set, count > 0 and the live-update store is held.
    void GetVersionProtocolDll(char16_t* out, std::int32_t count);

    // Writes [update] worldid of "config\LoginQ.dat": worldId in decimal when writeWorld,
    // else "0". Only for a non-zero worldId and when the installed version has a number
    // above 0.
    void RecordWorldId(std::int32_t worldId, std::int32_t writeWorld);

    // [safe] minappid and maxappid (default 0) into *min and *max (each when not null); 1
    // when "config\commonconfig.cfg" exists below the client directory, else 0.
    std::int32_t GetAppIdRange(std::int32_t* min, std::int32_t* max);

    // [branch<id>] name (default empty) into out[count], for a non-zero id.
    void GetBranchName(std::int32_t branchId, char16_t* out, std::int32_t count);

    // The notice of a live-update section with its optional underlined link as the window's
    // rich text: "<font>notice</font>", or with a link inside the notice
    // "<font>before</font><a href=\"address\" underline=\"1\">link</a>[<font>after</font>]".
    // With useDefault and an empty notice, the defaults of [DefaultErrorCodeTip] (code != 0,
    // "${ERRORCODE}" replaced by the code) or [DefaultErrorTip]. Outputs may be null.
    void GetNotifyInfo(std::int32_t code, const char16_t* section, char16_t* notice,
                       std::int32_t noticeCount, char16_t* address, std::int32_t addressCount,
                       std::int32_t useDefault);

private:
    // Copies the backup over the version file (one rename; the file stays as it was when the
    // copy fails).
    void RestoreFromBackup(const char16_t* file, const char16_t* backup);

    CCommonConfigRef m_commonConfig;
    CLiveUpdateConfig m_liveUpdateConfig;
};

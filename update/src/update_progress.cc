// The update window's progress rules and formatters (update_progress.h).

#include "update/update_progress.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/bounded_string.h"
#include "plat/random.h"

// When this table is passed as the names of ReplacePlaceholders, entry i is replaced by the values
// entry at the same index. Each token is matched literally, case included.
const char16_t* const kUpdatePlaceholderNames[kUpdatePlaceholderCount] = {
    u"${CURRENTVERSION}",      u"${LATESTVERSION}",      u"${FILESIZE}",
    u"${DOWNLOADEDSIZE}",      u"${DOWNLOADSPEED}",      u"${LEFTTIME}",
    u"${DOWNLOADPROCESS}",     u"${INSTALLPROCESS}",     u"${CURRENTDOWNLOADFILE}",
    u"${CURRENTINSTALLFILE}",  u"${BRANCHNAME}",         u"${DOWNLOADCONFIG}",
    u"${CHECKFILECRC}",        u"${FIXPROCESS}",         u"${STARTINSTALL}",
};

namespace {

// The weights of download and install in the overall percent of phases 1 and 2.
constexpr double kDownloadWeight = 0.9;
// Download is weighted 0.9 and install by this value, so overall = Download() * 0.9 + Install() *
// this. For example, a download at 50 with install at 0 gives an overall of 45.
constexpr double kInstallWeight = 0.09999999999999998;

// Every formatter checks this first. It needs at least one character of room for the terminator,
// and it returns 0 or writes nothing when that room is missing.
bool Usable(const char16_t* out, int count) { return out != nullptr && count >= 1; }

// Copies up to the terminator, so text must be terminated. It then keeps at most max characters,
// cutting from the end.
std::u16string Cut(const char16_t* text, std::size_t max) {
    std::u16string s(text);
    if (s.size() > max) s.resize(max);
    return s;
}

// A fixed field of a record as a text, up to its end when it lacks a terminator.
template <std::size_t N>
std::u16string FieldText(const char16_t (&field)[N]) {
    // N comes from the array type, so the scan never reads past the field. A field with no
    // terminator yields all N characters.
    std::size_t n = 0;
    while (n < N && field[n] != u'\0') ++n;
    return std::u16string(field, n);
}

}  // namespace

// Both thresholds are strict. 1024 KB prints as "1024 KB", while 1025 KB prints as "1.00 MB".
// Likewise 1536 KB gives "1.50 MB" and 2097152 KB gives "2.00 GB". It returns 1 after writing and
// 0 when out is unusable.
int FormatSize(char16_t* out, int count, std::uint32_t kb) {
    if (!Usable(out, count)) return 0;
    if (kb > 1048576u) {
        StringFormat(out, count, 1, u"%.2f GB", kb / 1048576.0);
    } else if (kb > 1024u) {
        StringFormat(out, count, 1, u"%.2f MB", kb / 1024.0);
    } else {
        StringFormat(out, count, 1, u"%d KB", static_cast<int>(kb));
    }
    return 1;
}

// The shifts divide by 1024 and 1048576 and drop the remainder. For example, 1536 B/s prints as "1
// KB/s", 3000000 B/s prints as "2 MB/s", and exactly 1024 prints as "1024 B/s".
int FormatSpeed(char16_t* out, int count, std::uint32_t bps) {
    if (!Usable(out, count)) return 0;
    if (bps > 1048576u) {
        StringFormat(out, count, 1, u"%d MB/s", static_cast<int>(bps >> 20));
    } else if (bps > 1024u) {
        StringFormat(out, count, 1, u"%d KB/s", static_cast<int>(bps >> 10));
    } else {
        StringFormat(out, count, 1, u"%d B/s", static_cast<int>(bps));
    }
    return 1;
}

// Writes hh:mm:ss, putting "0" in front of any part below 10. Hours are not capped, so 3725
// seconds gives "01:02:05" and 360000 seconds gives "100:00:00".
void FormatTimeText(char16_t* out, int count, std::uint32_t seconds, std::int32_t overallInt) {
    if (!Usable(out, count)) return;
    const std::uint32_t h = seconds / 3600;
    const std::uint32_t m = (seconds % 3600) / 60;
    std::uint32_t s = seconds % 60;
    // A time of nothing left while the work is not done would read as stuck.
    if (h == 0 && m == 0 && s == 0 && overallInt < 100) s = 3;
    // So 0 seconds with overallInt 99 prints "00:00:03", while with overallInt 100 it prints
    // "00:00:00".
    StringFormat(out, count, 1, u"%s%u:%s%u:%s%u", h < 10 ? u"0" : u"", h, m < 10 ? u"0" : u"", m,
                 s < 10 ? u"0" : u"", s);
}

bool SecondsFit(double seconds, std::uint32_t* whole) {
    // Also false for NaN: no comparison holds.
    if (!(seconds >= 0.0 && seconds < 4294967296.0)) return false;
    *whole = static_cast<std::uint32_t>(seconds);
    return true;
}

int FormatInstallLeftTime(char16_t* out, int count, std::uint32_t seconds,
                          std::int32_t overallInt) {
    if (!Usable(out, count)) return 0;
    // A day or more shows kUnknownTimeText. For example, 86399 seconds prints "23:59:59", but
    // 86400 seconds prints the unknown text.
    if (seconds / 3600 >= 24) {
        StringFormat(out, count, 1, u"%s", kUnknownTimeText);
    } else {
        FormatTimeText(out, count, seconds, overallInt);
    }
    return 1;
}

void FormatOverallText(char16_t* out, int count, double overall) {
    if (!Usable(out, count)) return;
    // From 100 up, the whole number "100%" is printed. Below that, two decimals are printed, so
    // 45.5 gives "45.50%".
    if (overall >= 100.0) {
        StringFormat(out, count, 1, u"%d%%", 100);
    } else {
        StringFormat(out, count, 1, u"%.2f%%", overall);
    }
}

// At or below 0.001 the result is 0. The wide mode adds 0.00 to 0.09 at random. The narrow mode
// adds 0.00 to 0.02 but never crosses into the next whole percent: 42.99 + 0.02 = 43.01 is held
// back to 42.99. Every result is capped at 100.
double SmoothPercent(double value, bool wide) {
    if (value <= 0.001) return 0;
    double r;
    if (wide) {
        r = value + (plat::Rand() % 10) / 100.0;
    } else {
        r = value + (plat::Rand() % 3) / 100.0;
        if (std::floor(value) < std::floor(r)) r = std::floor(value) + 0.99;
    }
    return r > 100.0 ? 100.0 : r;
}

// At each position the names are tried in order and the first match wins. An inserted value is not
// scanned again. Any character that matches no name is copied as it is. Entries whose name or
// value is null or empty are skipped, so their tokens stay in the text. The return value counts
// the replacements.
int ReplacePlaceholders(const char16_t* text, const char16_t* const* names,
                        const char16_t* const* values, int nameCount, char16_t* out, int count) {
    if (!Usable(out, count)) return 0;
    // Cleared before the null check, so a null text still leaves out as an empty string.
    out[0] = u'\0';
    if (text == nullptr) return 0;
    std::u16string result;
    int replaced = 0;
    for (const char16_t* p = text; *p != u'\0';) {
        bool matched = false;
        for (int i = 0; i < nameCount && names != nullptr && values != nullptr; ++i) {
            const char16_t* name = names[i];
            const char16_t* value = values[i];
            if (name == nullptr || name[0] == u'\0' || value == nullptr || value[0] == u'\0') {
                continue;
            }
            const std::size_t n = std::char_traits<char16_t>::length(name);
            if (std::char_traits<char16_t>::compare(p, name, n) == 0) {
                result += value;
                p += n;
                ++replaced;
                matched = true;
                break;
            }
        }
        if (!matched) result += *p++;
    }
    // Cut to count - 1 characters so that the memcpy below, which copies the terminator too, stays
    // within out. Replacements in the part that was cut off are still counted.
    if (result.size() >= static_cast<std::size_t>(count)) result.resize(count - 1);
    std::memcpy(out, result.c_str(), (result.size() + 1) * sizeof(char16_t));
    return replaced;
}

// Clears what one run tracks. lastSpeed, the current file names, branchName and the Download() and
// Install() slots are not touched here. Only the configuration and check-files slots are zeroed.
void UpdateProgress::ResetRun() {
    installTick = 0;
    totalSize = 0;
    lastDownloadPercent = 0;
    lastInstallPercent = 0;
    latestVersion.clear();
    downloadComplete = 0;
    installSeconds = 0;
    overall = 0;
    Configuration() = 0;
    CheckFiles() = 0;
}

// Copies the record's phase, kind, visibility and percent into this object, then updates speed,
// size, version, file and branch texts before UpdatePercent recomputes the bars. The record is
// written to as well: see the speed below.
void UpdateProgress::Apply(VersionUpdateInfo* record, std::int32_t mainBranch,
                           const std::function<std::u16string()>& localVersion,
                           bool separateConfigBar) {
    phase = record->phase;
    kind = record->kind;
    recordVisible = record->visible;
    overallInt = record->percent;
    if (phase == kVersionPhaseDownload || phase == kVersionPhaseConfiguration) {
        // A record with no speed in the download or configuration phase gets the last known speed
        // written back into it. A nonzero speed becomes the new lastSpeed.
        if (record->speed == 0) {
            record->speed = static_cast<std::int32_t>(lastSpeed);
        } else {
            lastSpeed = static_cast<std::uint32_t>(record->speed);
        }
    }
    if (record->requiredKiB != 0) totalSize = static_cast<std::uint32_t>(record->requiredKiB);
    const std::u16string target = FieldText(record->targetVersion);
    // The first nonempty target of the main branch sticks, and later records never replace it.
    if (latestVersion.empty() && !target.empty() && record->branchId == mainBranch) {
        latestVersion = target;
    }
    // localVersion is called only while no version is known yet. An empty std::function is
    // skipped.
    if (latestVersion.empty() && localVersion) latestVersion = localVersion();
    const std::u16string file = FieldText(record->file);
    if (!file.empty()) {
        if (phase == kVersionPhaseDownload) currentDownloadFile = file;
        if (phase == kVersionPhaseInstall) currentInstallFile = file;
    }
    const std::u16string branch = FieldText(record->branchName);
    // Kept to kUpdateUIValueCount - 1 characters.
    if (!branch.empty()) branchName = Cut(branch.c_str(), kUpdateUIValueCount - 1);
    // Once set, this stays 1 until ResetRun.
    if (phase == kVersionPhaseDownload && record->percent == 100) downloadComplete = 1;
    UpdatePercent(*record, separateConfigBar);
}

// Chooses the slot of the current phase, moves it toward record.percent, then recomputes overall
// and overallInt. Phases without a slot return before overall is touched.
void UpdateProgress::UpdatePercent(const VersionUpdateInfo& record, bool separateConfigBar) {
    double* target = nullptr;
    switch (phase) {
        case kVersionPhaseDownload: target = &Download(); break;
        case kVersionPhaseInstall: target = &Install(); break;
        case kVersionPhaseConfiguration: target = &Configuration(); break;
        case kVersionPhaseCheckFiles: target = &CheckFiles(); break;
        default: break;
    }
    if (target == nullptr) return;
    const std::int32_t p = record.percent;
    double& value = *target;
    if (phase == kVersionPhaseDownload || phase == kVersionPhaseInstall) {
        // Download and install clear the configuration and check-files bars so that stale values
        // from those phases do not linger.
        Configuration() = 0;
        CheckFiles() = 0;
    }
    // A small install percent is scaled down first, which always takes the jump below.
    if (phase == kVersionPhaseInstall && p > 0 && p < 10) value = p / 10.0;
    if (phase != kVersionPhaseInstall && record.started != 0 && value < 0.001) value = 0.001;
    // When the slot is still inside the reported whole percent it only creeps: 42.3 with p = 42
    // stays below 43. Otherwise it jumps: p = 43 gives 43.00 to 43.09.
    if (std::abs(static_cast<int>(std::floor(value)) - p) == 0) {
        value = SmoothPercent(value, false);  // creeps inside the same whole percent
    } else {
        value = SmoothPercent(p, true);  // jumps to the new percent
    }
    if (phase == kVersionPhaseDownload || phase == kVersionPhaseInstall) {
        // Example: a download at 100 and an install at 50 give 90 + about 5 = about 95.
        overall = Download() * kDownloadWeight + Install() * kInstallWeight;
    } else if (!separateConfigBar) {
        // The two bars share one overall as an average. Configuration at 60 and check-files at 20
        // give 40.
        overall = (Configuration() + CheckFiles()) * 0.5;
    } else {
        overall = value;
    }
    // Truncates toward zero, so 99.9 gives 99. FormatTimeText treats the work as done only at 100.
    overallInt = static_cast<std::int32_t>(overall);
}

int UpdateProgress::FormatDownloadLeftTime(char16_t* out, int count, std::uint32_t speed) {
    // Averages the new speed with the previous one: 100 then 300 gives 200. The first nonzero
    // value is taken as it is. This happens even when the call below returns 0.
    lastSpeed = lastSpeed != 0 ? (lastSpeed + speed) >> 1 : speed;
    if (lastSpeed == 0 || totalSize == 0 || !Usable(out, count)) return 0;
    // Example: a totalSize of 2000 at a lastSpeed of 1000 with overallInt 50 gives 2 * 50 * 10 =
    // 1000 seconds, which prints "00:16:40". An overallInt above 100 makes the value negative, and
    // SecondsFit then selects the unknown text.
    const double seconds =
        (totalSize * 1.0 / lastSpeed) * (100 - overallInt) * 10;
    out[0] = u'\0';
    std::uint32_t whole = 0;
    if (SecondsFit(seconds, &whole)) {
        FormatTimeText(out, count, whole, overallInt);
    } else {
        StringFormat(out, count, 1, u"%s", kUnknownTimeText);
    }
    return 1;
}

// Only in the download phase, each slot strictly between 0.001 and 99.999 creeps inside its whole
// percent. The configuration and check-files slots are zeroed. The weighted sum is returned
// without being stored in overall.
double UpdateProgress::RefreshOverall() {
    if (phase == kVersionPhaseDownload) {
        for (double& v : percents) {
            if (100.0 - v > 0.001 && v > 0.001) v = SmoothPercent(v, false);
        }
    }
    Configuration() = 0;
    CheckFiles() = 0;
    return Download() * kDownloadWeight + Install() * kInstallWeight;
}

// The update window's progress: how the engine's version records become percents, sizes,
// speeds and remaining times, and the texts the window writes into its layout's placeholders.
// Plain state without any window, so that each rule can be checked on its own; the window
// (update_ui.h) owns one and draws from it. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "update/download_engine.h"

// Capacities: placeholder values and control texts.
inline constexpr int kUpdateUIValueCount = 260;
inline constexpr int kUpdateUITextCount = 1024;

// The placeholders of the progress texts, in their fixed order.
inline constexpr int kUpdatePlaceholderCount = 15;
enum UpdatePlaceholder : int {
    kPhCurrentVersion = 0,
    kPhLatestVersion,
    kPhFileSize,
    kPhDownloadedSize,
    kPhDownloadSpeed,
    kPhLeftTime,
    kPhDownloadProcess,
    kPhInstallProcess,
    kPhCurrentDownloadFile,
    kPhCurrentInstallFile,
    kPhBranchName,
    kPhDownloadConfig,
    kPhCheckFileCrc,
    kPhFixProcess,
    kPhStartInstall,
};
extern const char16_t* const kUpdatePlaceholderNames[kUpdatePlaceholderCount];

// Formatters: each writes into out[count] and does nothing for a null out or count < 1.
// Sizes are kilobytes: "N KB", "N.NN MB", "N.NN GB". 1 when written, else 0.
int FormatSize(char16_t* out, int count, std::uint32_t kilobytes);
// "N B/s", "N KB/s", "N MB/s" (whole numbers). 1 when written, else 0.
int FormatSpeed(char16_t* out, int count, std::uint32_t bytesPerSecond);
// "hh:mm:ss"; all zero while the overall percent is below 100 reads "00:00:03".
void FormatTimeText(char16_t* out, int count, std::uint32_t seconds, std::int32_t overallInt);
// The install's remaining time: "Unknown" from 24 hours on, else the time text.
// The text of a time left that cannot be told.
inline constexpr char16_t kUnknownTimeText[] = u"Unknown";

// A count of seconds as a whole uint32 into *whole, truncated; false (nothing written) for a
// negative count, one of 2^32 or more, or NaN.
bool SecondsFit(double seconds, std::uint32_t* whole);

int FormatInstallLeftTime(char16_t* out, int count, std::uint32_t seconds,
                          std::int32_t overallInt);
// "100%" from 100 on, else the value with two decimals and "%".
void FormatOverallText(char16_t* out, int count, double overall);

// A percent made to look alive: 0 up to 0.001; a jump (wide) adds 0.00-0.09, a creep adds
// 0.00-0.02 but never reaches the next whole percent; never above 100. Draws from
// plat::Rand.
double SmoothPercent(double value, bool wide);

// Replaces, in one pass over `text`, each occurrence of names[i] by values[i] where that value
// is not empty (an empty value leaves its placeholder); text that came from a value is never
// looked at again, so a server's file or branch name holding a placeholder stays as it is.
// The result is cut to count - 1 characters. The number of replacements.
int ReplacePlaceholders(const char16_t* text, const char16_t* const* names,
                        const char16_t* const* values, int nameCount, char16_t* out, int count);

// The progress state of one run.
struct UpdateProgress {
    std::int32_t phase = 0;
    std::int32_t kind = 1;
    std::int32_t recordVisible = 1;
    std::uint32_t lastSpeed = 0;
    std::uint32_t totalSize = 0;  // kilobytes
    double percents[4] = {0, 0, 0, 0};  // download, install, configuration, check files
    double overall = 0;
    std::int32_t overallInt = 0;
    std::int32_t lastDownloadPercent = 0;
    std::int32_t lastInstallPercent = 0;
    std::int32_t installSeconds = 0;
    std::uint32_t installTick = 0;
    std::int32_t downloadComplete = 0;
    std::u16string latestVersion;
    std::u16string currentDownloadFile;
    std::u16string currentInstallFile;
    std::u16string branchName;

    double& Download() { return percents[0]; }
    double& Install() { return percents[1]; }
    double& Configuration() { return percents[2]; }
    double& CheckFiles() { return percents[3]; }

    // The run's reset (StartUpdate): everything but the phase, kind and speed.
    void ResetRun();

    // Steps 1-7 of a record (the record is the window's own copy: a phase 1 or 7 record
    // without speed gets the last speed written into it), then UpdatePercent.
    // `mainBranch` decides whose target version becomes the latest; `localVersion` is asked
    // for when none is known. `separateConfigBar`: the layout shows phases 7 and 8 on a bar
    // of their own (else their overall is the mean of both).
    void Apply(VersionUpdateInfo* record, std::int32_t mainBranch,
               const std::function<std::u16string()>& localVersion, bool separateConfigBar);
    void UpdatePercent(const VersionUpdateInfo& record, bool separateConfigBar);

    // The remaining download time for `speed` (also folds the speed into the last speed);
    // 1 when written (last speed and total size known), else 0 with out untouched.
    int FormatDownloadLeftTime(char16_t* out, int count, std::uint32_t speed);

    // The refresh's overall: creeps the running percents (phase 1) and combines them; the
    // stored overall is left alone.
    double RefreshOverall();
};

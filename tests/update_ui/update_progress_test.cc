// The update window's progress rules without a window: formatters, the smoothing on a seeded
// generator, the percents of each phase, the one-pass placeholders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "plat/random.h"
#include "update/update_progress.h"

namespace {

// Tests the update window's progress helpers directly: the size, speed, time and percent
// formatters writing into fixed char16_t buffers, the time-left arithmetic and its rule for times
// that do not fit, SmoothPercent driven by plat::SRand, UpdateProgress::Apply folding
// VersionUpdateInfo records into per-phase and overall percents, and the single pass of
// ReplacePlaceholders. U8 narrows each char16_t to one char, which is enough because every
// expected string here is ASCII. The smoothing and percent tests seed the generator first, so
// their bounds hold for a known sequence.
std::string U8(const char16_t* s) { return std::string(s, s + std::char_traits<char16_t>::length(s)); }

// overallInt is used only by the two time kinds, 2 and 3.
struct FormatCase {
    int kind;  // 0 size, 1 speed, 2 time, 3 install time, 4 overall
    double value;
    std::int32_t overallInt;
    const char* expected;
};

TEST(UpdateProgressFormat, EachFormatterWritesItsText) {
    // Size moves to MB only above 1024 KB: 1025 KB gives 1025 / 1024 written with two decimals,
    // "1.00 MB". Speed moves up above 1024 B/s and shows whole units. Install time 86400 s, one
    // full day, reads Unknown while 86399 s still prints. Overall caps at "100%" with no decimals
    // and otherwise rounds to two places, so 42.126 gives 42.13.
    const FormatCase cases[] = {
        {0, 1024, 0, "1024 KB"},       {0, 1025, 0, "1.00 MB"},
        {0, 1048576, 0, "1024.00 MB"}, {0, 1048577, 0, "1.00 GB"},
        {0, 0, 0, "0 KB"},             {1, 1024, 0, "1024 B/s"},
        {1, 1025, 0, "1 KB/s"},        {1, 1048577, 0, "1 MB/s"},
        {1, 0, 0, "0 B/s"},            {2, 0, 50, "00:00:03"},
        {2, 0, 100, "00:00:00"},       {2, 3661, 0, "01:01:01"},
        {2, 36000 + 600 + 10, 0, "10:10:10"},
        {3, 86400, 0, "Unknown"},      {3, 86399, 0, "23:59:59"},
        {4, 100, 0, "100%"},           {4, 120, 0, "100%"},
        {4, 42.126, 0, "42.13%"},      {4, 0, 0, "0.00%"},
    };
    for (const FormatCase& c : cases) {
        // Zeroed, so a formatter that writes nothing leaves an empty string.
        char16_t out[64] = {};
        switch (c.kind) {
            // Size and speed return 1 once they have written text.
            case 0: EXPECT_EQ(FormatSize(out, 64, static_cast<std::uint32_t>(c.value)), 1); break;
            case 1: EXPECT_EQ(FormatSpeed(out, 64, static_cast<std::uint32_t>(c.value)), 1); break;
            case 2: FormatTimeText(out, 64, static_cast<std::uint32_t>(c.value), c.overallInt); break;
            case 3:
                FormatInstallLeftTime(out, 64, static_cast<std::uint32_t>(c.value), c.overallInt);
                break;
            default: FormatOverallText(out, 64, c.value); break;
        }
        EXPECT_EQ(U8(out), c.expected) << "kind " << c.kind << " value " << c.value;
    }
    // Nothing for a missing buffer.
    EXPECT_EQ(FormatSize(nullptr, 64, 1), 0);
    // A zero size must leave the buffer untouched, so it keeps "abc".
    char16_t keep[4] = u"abc";
    EXPECT_EQ(FormatSpeed(keep, 0, 1), 0);
    EXPECT_EQ(U8(keep), "abc");
}

TEST(UpdateProgressFormat, DownloadLeftTimeNeedsSpeedAndSize) {
    UpdateProgress p;
    char16_t out[32] = u"untouched";
    // The speed is stored even though no text is written yet.
    EXPECT_EQ(p.FormatDownloadLeftTime(out, 32, 1000), 0) << "no size yet";
    EXPECT_EQ(U8(out), "untouched");
    EXPECT_EQ(p.lastSpeed, 1000u);
    p.totalSize = 1000;  // KiB
    p.overallInt = 50;
    // The speed is averaged with the last one: (1000 + 3000) / 2 = 2000.
    EXPECT_EQ(p.FormatDownloadLeftTime(out, 32, 3000), 1);
    EXPECT_EQ(p.lastSpeed, 2000u);
    // 1000 / 2000 * 50 * 10 = 250 s.
    EXPECT_EQ(U8(out), "00:04:10");
}

// A time left beyond 2^32 seconds reads as the unknown time, not as a wrapped count.
TEST(UpdateProgressFormat, TimesThatDoNotFitAreUnknown) {
    struct Case {
        std::uint32_t totalKiB;
        std::uint32_t speed;
        std::int32_t overallInt;
        const char* expected;
    };
    const Case cases[] = {
        {5u * 1048576u, 1, 0, "Unknown"},          // 5 GiB at 1 B/s: 5.2e9 s
        {4294968u, 1, 0, "Unknown"},               // 4294968000 s: past 2^32
        {4294967u, 1, 0, "1193046:23:20"},         // 4294967000 s: just below
        {1000, 2000, 50, "00:04:10"},
    };
    for (const Case& c : cases) {
        UpdateProgress p;
        p.totalSize = c.totalKiB;
        p.overallInt = c.overallInt;
        char16_t out[32] = {};
        EXPECT_EQ(p.FormatDownloadLeftTime(out, 32, c.speed), 1);
        EXPECT_EQ(U8(out), c.expected) << c.totalKiB;
    }
    // whole starts at 7 so the checks can show that each rejected value leaves it unchanged:
    // negatives, 2^32 and above, 1e300 and NaN.
    std::uint32_t whole = 7;
    for (double bad : {-1.0, -0.5, 4294967296.0, 1e300, std::nan("")}) {
        EXPECT_FALSE(SecondsFit(bad, &whole)) << bad;
        EXPECT_EQ(whole, 7u);
    }
    // The fraction is dropped: 4294967295.9 just fits as 4294967295.
    EXPECT_TRUE(SecondsFit(4294967295.9, &whole));
    EXPECT_EQ(whole, 4294967295u);
    EXPECT_TRUE(SecondsFit(0.0, &whole));
    EXPECT_EQ(whole, 0u);
}

TEST(UpdateProgressSmooth, SeededCreepAndJump) {
    // Across 200 draws, a repeated percent creeps by at most 0.02 and never reaches the next whole
    // percent, and a new percent jumps by at most 0.09; a value near 100 stays at or below 100.
    plat::SRand(7);
    for (int i = 0; i < 200; ++i) {
        const double creep = SmoothPercent(41.5, false);
        EXPECT_GE(creep, 41.5);
        EXPECT_LE(creep, 41.52 + 1e-9);
        const double edge = SmoothPercent(41.98, false);
        EXPECT_LE(edge, 41.99 + 1e-9) << "never into the next whole percent";
        const double jump = SmoothPercent(42, true);
        EXPECT_GE(jump, 42);
        EXPECT_LE(jump, 42.09 + 1e-9);
        EXPECT_LE(SmoothPercent(99.95, true), 100.0);
    }
    // Values below one percent, or below zero, read as 0.
    EXPECT_EQ(SmoothPercent(0.001, true), 0);
    EXPECT_EQ(SmoothPercent(-3, false), 0);
    // The same seed gives the same sequence.
    plat::SRand(11);
    const double a = SmoothPercent(10, true);
    plat::SRand(11);
    EXPECT_EQ(SmoothPercent(10, true), a);
}

// The memset zeroes every field, including the text arrays, so they read as empty strings unless a
// test copies text in. Branch 100 equals the main branch id the tests pass to Apply.
VersionUpdateInfo Record(std::int32_t phase, std::int32_t percent) {
    VersionUpdateInfo r;
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.branchId = 100;
    r.visible = 1;
    r.phase = phase;
    r.percent = percent;
    r.kind = 1;
    return r;
}

TEST(UpdateProgressPercent, SmallInstallPercentsAlwaysJump) {
    // The download phase weighs 0.9 of the overall and the install phase the rest, 1 - 0.9, which
    // in double is 0.09999999999999998: install 5 gives about 0.5 overall.
    for (std::int32_t p = 1; p <= 9; ++p) {
        plat::SRand(3);
        UpdateProgress state;
        VersionUpdateInfo r = Record(kVersionPhaseInstall, p);
        // The arguments are the record, the main branch id, the callback for the installed version
        // (none here) and whether the configuration phase has a bar of its own.
        state.Apply(&r, 100, nullptr, true);
        EXPECT_GE(state.Install(), p) << p;
        EXPECT_LE(state.Install(), p + 0.09 + 1e-9) << p;
        EXPECT_NEAR(state.overall, state.Install() * 0.09999999999999998, 1e-9);
    }
}

TEST(UpdateProgressPercent, ARepeatedDownloadPercentCreepsInsideItsWholePercent) {
    plat::SRand(5);
    UpdateProgress state;
    VersionUpdateInfo r = Record(kVersionPhaseDownload, 30);
    r.speed = 5000;
    state.Apply(&r, 100, nullptr, true);
    // Each repeat of 30 may add at most 0.02 but never reaches 31, so the smoothed value only
    // grows.
    double last = state.Download();
    for (int i = 0; i < 100; ++i) {
        VersionUpdateInfo again = Record(kVersionPhaseDownload, 30);
        state.Apply(&again, 100, nullptr, true);
        EXPECT_GE(state.Download(), last);
        EXPECT_LE(state.Download(), last + 0.02 + 1e-9);
        EXPECT_LT(state.Download(), 31.0);
        last = state.Download();
    }
    EXPECT_NEAR(state.overall, state.Download() * 0.9, 1e-9);
}

TEST(UpdateProgressPercent, ConfigurationAndCheckPhasesShareOneBarOnlyWithoutTheirOwn) {
    struct Case {
        bool separateBar;
        std::int32_t configuration, check;
        double low, high;
    } cases[] = {
        // Without the configuration bar the overall is the mean of both.
        {false, 40, 60, 50, 50.1},
        // With it, each phase shows its own percent: the check phase came last.
        {true, 40, 60, 60, 60.1},
    };
    for (const Case& c : cases) {
        plat::SRand(9);
        UpdateProgress state;
        VersionUpdateInfo r7 = Record(kVersionPhaseConfiguration, c.configuration);
        state.Apply(&r7, 100, nullptr, c.separateBar);
        VersionUpdateInfo r8 = Record(kVersionPhaseCheckFiles, c.check);
        state.Apply(&r8, 100, nullptr, c.separateBar);
        EXPECT_GE(state.overall, c.low) << c.separateBar;
        EXPECT_LE(state.overall, c.high) << c.separateBar;
        // overallInt is overall truncated to an integer.
        EXPECT_EQ(state.overallInt, static_cast<std::int32_t>(state.overall));
    }
}

TEST(UpdateProgressRecord, ASpeedlessRecordGetsTheLastSpeedAndLatestVersionIsTheMainBranchs) {
    UpdateProgress state;
    VersionUpdateInfo first = Record(kVersionPhaseDownload, 10);
    first.speed = 65536;
    first.requiredKiB = 2048;
    // The byte counts include the terminator: "1.2.0" is 6 char16_t, so 12 bytes; the file path is
    // 19 units, 38 bytes; "main" is 5 units, 10 bytes.
    std::memcpy(first.targetVersion, u"1.2.0", 12);
    std::memcpy(first.file, u"data\\maps\\town.map", 38);
    std::memcpy(first.branchName, u"main", 10);
    state.Apply(&first, 100, [] { return std::u16string(u"1.0.0"); }, true);
    EXPECT_EQ(state.latestVersion, u"1.2.0");
    EXPECT_EQ(state.currentDownloadFile, u"data\\maps\\town.map");
    EXPECT_EQ(state.branchName, u"main");
    EXPECT_EQ(state.totalSize, 2048u);
    VersionUpdateInfo stalled = Record(kVersionPhaseDownload, 10);
    state.Apply(&stalled, 100, nullptr, true);
    // Apply writes the remembered speed into the record it is given when that record has a speed
    // of 0.
    EXPECT_EQ(stalled.speed, 65536) << "the copy handed in carries the last speed";

    UpdateProgress other;
    VersionUpdateInfo side = Record(kVersionPhaseDownload, 10);
    side.branchId = 101;
    std::memcpy(side.targetVersion, u"9.9.9", 12);
    // For branch 101, which is not main branch 100, the latest version comes from the callback and
    // not from the record's target.
    other.Apply(&side, 100, [] { return std::u16string(u"1.0.0"); }, true);
    EXPECT_EQ(other.latestVersion, u"1.0.0") << "another branch's target is not the latest";
}

TEST(UpdateProgressPlaceholders, OnePassLeavesEmptyValuesAndValuesOfTheServerAlone) {
    // Null values leave their placeholders as written.
    const char16_t* values[kUpdatePlaceholderCount] = {};
    values[kPhCurrentDownloadFile] = u"evil${BRANCHNAME}.pak";
    values[kPhBranchName] = u"main";
    values[kPhFileSize] = u"3 KB";
    char16_t out[256] = {};
    const int n = ReplacePlaceholders(
        u"${CURRENTDOWNLOADFILE} on ${BRANCHNAME}: ${FILESIZE} ${DOWNLOADPROCESS} ${LEFTTIME}",
        kUpdatePlaceholderNames, values, kUpdatePlaceholderCount, out, 256);
    // Three placeholders were replaced. Inserted text is not scanned again, so the ${BRANCHNAME}
    // inside the file name stays as it is.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(U8(out), "evil${BRANCHNAME}.pak on main: 3 KB ${DOWNLOADPROCESS} ${LEFTTIME}");
    // Cut, never overrun.
    char16_t small[8] = {};
    ReplacePlaceholders(u"${FILESIZE}${FILESIZE}", kUpdatePlaceholderNames, values,
                        kUpdatePlaceholderCount, small, 8);
    // Eight units hold seven characters and the terminator: "3 KB" and then only "3 K" of the
    // second copy.
    EXPECT_EQ(U8(small), "3 KB3 K");
}

}  // namespace

// IReportSink: the launcher host's reporter. The launcher hands one to the application
// (IApplication::SetReportSink), and the application, the login, update and launch steps
// report what happened to it by id, each on a channel (0 application, repair question and
// launch; 1 first update step, 5 second; 2 download speeds; 4 login). The host keeps the
// values and texts by id and channel, and keeps a list of result records that the update
// window reads back for its statistics line.
//
// It is implemented outside this library and called by position, so the declaration order
// is part of the binary contract: slots 2, 3, 4, 6, 7, 10, 12 and 13 are called; the others
// are reserved and never called here. Declared without a virtual destructor (it would take
// two slots); the host owns its sink and keeps it alive until the application is released.
//
// Every operation is called on the launcher's UI thread. Texts and buffers belong to the
// caller and are valid only during the call. What the host does with a report is its own
// matter; callers ignore the results of the Report operations.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kReportTextCount = 260;

#pragma pack(push, 1)

// One result the host keeps for the update statistics (2084 bytes, copied whole): the
// caller reads `name` (byte 524) and `version` (byte 1044).
struct alignas(4) ReportResultRecord {
    std::int32_t id;                           // the result's id (a branch number)
    char16_t path[kReportTextCount];           // terminated texts
    char16_t name[kReportTextCount];
    char16_t version[kReportTextCount];
    char16_t versionFile[kReportTextCount];
};

#pragma pack(pop)

static_assert(sizeof(ReportResultRecord) == 2084);
static_assert(offsetof(ReportResultRecord, path) == 4);
static_assert(offsetof(ReportResultRecord, name) == 524);
static_assert(offsetof(ReportResultRecord, version) == 1044);
static_assert(offsetof(ReportResultRecord, versionFile) == 1564);

struct IReportSink {
    // Slots 0 and 1: reserved.
    virtual std::int32_t Reserved0() = 0;
    virtual std::int32_t Reserved1() = 0;
    // Slot 2: `length` raw bytes (ANSI text, for example a path) for report `id`.
    virtual std::int32_t ReportBytes(std::int32_t id, const std::uint8_t* bytes,
                                     std::uint32_t length, std::int32_t channel) = 0;
    // Slot 3: a text for report `id`; replaces the text kept for (id, channel).
    virtual std::int32_t ReportString(std::int32_t id, const char16_t* text,
                                      std::int32_t channel) = 0;
    // Slot 4: a value for report `id` (10 quit code, 14 pre-download result, ...).
    virtual std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) = 0;
    // Slot 5: reserved.
    virtual std::int32_t Reserved5() = 0;
    // Slot 6: the text kept for (id, channel) into buffer[count], terminated; an empty text
    // when none is kept. 1 when copied; 0 (buffer untouched) for a null buffer, count < 1 or
    // a text that does not fit.
    virtual std::int32_t GetString(std::int32_t id, char16_t* buffer, std::int32_t count,
                                   std::int32_t channel) = 0;
    // Slot 7: the value kept for (id, channel) into *out; *out untouched when none is kept.
    // 1 when a value was given; 0 otherwise (and for a null out).
    virtual std::int32_t GetValue(std::int32_t id, std::int32_t* out, std::int32_t channel) = 0;
    // Slots 8 and 9: reserved.
    virtual std::int32_t Reserved8() = 0;
    virtual std::int32_t Reserved9() = 0;
    // Slot 10: puts the result list's cursor before its first record (the host may gather
    // its records anew here).
    virtual std::int32_t RestartResults() = 0;
    // Slot 11: reserved.
    virtual std::int32_t Reserved11() = 0;
    // Slots 12 and 13: copies the first / next result record into *out (2084 bytes) and
    // returns 1; 0 with *out untouched when no record is left or out is null.
    virtual std::int32_t GetFirstResult(ReportResultRecord* out) = 0;
    virtual std::int32_t GetNextResult(ReportResultRecord* out) = 0;

protected:
    IReportSink() = default;
    IReportSink(const IReportSink&) = default;
    IReportSink& operator=(const IReportSink&) = default;
    ~IReportSink() = default;
};

// Slot positions other modules call.
inline constexpr int kReportSinkSlotReportBytes = 2;
inline constexpr int kReportSinkSlotReportString = 3;
inline constexpr int kReportSinkSlotReportValue = 4;
inline constexpr int kReportSinkSlotGetString = 6;
inline constexpr int kReportSinkSlotGetValue = 7;
inline constexpr int kReportSinkSlotRestartResults = 10;
inline constexpr int kReportSinkSlotGetFirstResult = 12;
inline constexpr int kReportSinkSlotGetNextResult = 13;
inline constexpr int kReportSinkSlotCount = 14;

// A sink that keeps nothing: every operation returns 0 and leaves its out-parameters as
// they are. Hosts and test doubles derive from it and override what they serve.
class CReportSinkBase : public IReportSink {
public:
    std::int32_t Reserved0() override { return 0; }
    std::int32_t Reserved1() override { return 0; }
    std::int32_t ReportBytes(std::int32_t, const std::uint8_t*, std::uint32_t,
                             std::int32_t) override {
        return 0;
    }
    std::int32_t ReportString(std::int32_t, const char16_t*, std::int32_t) override { return 0; }
    std::int32_t ReportValue(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t Reserved5() override { return 0; }
    std::int32_t GetString(std::int32_t, char16_t*, std::int32_t, std::int32_t) override {
        return 0;
    }
    std::int32_t GetValue(std::int32_t, std::int32_t*, std::int32_t) override { return 0; }
    std::int32_t Reserved8() override { return 0; }
    std::int32_t Reserved9() override { return 0; }
    std::int32_t RestartResults() override { return 0; }
    std::int32_t Reserved11() override { return 0; }
    std::int32_t GetFirstResult(ReportResultRecord*) override { return 0; }
    std::int32_t GetNextResult(ReportResultRecord*) override { return 0; }

protected:
    CReportSinkBase() = default;
    CReportSinkBase(const CReportSinkBase&) = default;
    CReportSinkBase& operator=(const CReportSinkBase&) = default;
    ~CReportSinkBase() = default;
};

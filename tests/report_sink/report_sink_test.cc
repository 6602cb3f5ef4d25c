// IReportSink: every operation sits in the slot the application, the login, update and
// launch steps call by position, and a call by position reaches it with its arguments.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/report_sink.h"
#include "framework_fixture.h"

namespace {

// The slot constants used below are pinned to fixed numbers by the static_assert that follows, so
// a reordered declaration and a changed constant each fail this test on their own.
TEST(ReportSinkSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IReportSink::Reserved0), 0);
    EXPECT_EQ(SlotOf(&IReportSink::Reserved1), 1);
    EXPECT_EQ(SlotOf(&IReportSink::ReportBytes), kReportSinkSlotReportBytes);
    EXPECT_EQ(SlotOf(&IReportSink::ReportString), kReportSinkSlotReportString);
    EXPECT_EQ(SlotOf(&IReportSink::ReportValue), kReportSinkSlotReportValue);
    EXPECT_EQ(SlotOf(&IReportSink::Reserved5), 5);
    EXPECT_EQ(SlotOf(&IReportSink::GetString), kReportSinkSlotGetString);
    EXPECT_EQ(SlotOf(&IReportSink::GetValue), kReportSinkSlotGetValue);
    EXPECT_EQ(SlotOf(&IReportSink::Reserved8), 8);
    EXPECT_EQ(SlotOf(&IReportSink::Reserved9), 9);
    EXPECT_EQ(SlotOf(&IReportSink::RestartResults), kReportSinkSlotRestartResults);
    EXPECT_EQ(SlotOf(&IReportSink::Reserved11), 11);
    EXPECT_EQ(SlotOf(&IReportSink::GetFirstResult), kReportSinkSlotGetFirstResult);
    EXPECT_EQ(SlotOf(&IReportSink::GetNextResult), kReportSinkSlotGetNextResult);
    static_assert(kReportSinkSlotReportBytes == 2 && kReportSinkSlotReportString == 3 &&
                  kReportSinkSlotReportValue == 4 && kReportSinkSlotGetString == 6 &&
                  kReportSinkSlotGetValue == 7 && kReportSinkSlotRestartResults == 10 &&
                  kReportSinkSlotGetFirstResult == 12 && kReportSinkSlotGetNextResult == 13);
    // Exactly these operations, no destructor entries.
    static_assert(!std::has_virtual_destructor_v<IReportSink>);
    // One pointer in size means the interface carries its slot table pointer and no data members;
    // any added field would shift nothing in the slots but would break this check.
    static_assert(sizeof(IReportSink) == sizeof(void*));
}

// A host sink that keeps what it is told, and two result records.
class RecordingSink : public CReportSinkBase {
public:
    // The length bounds the copy, so the bytes need no terminator: {'p','a','t','h'} with length 4
    // and channel 1 records "bytes 4 path 1".
    std::int32_t ReportBytes(std::int32_t id, const std::uint8_t* bytes, std::uint32_t length,
                             std::int32_t channel) override {
        calls.push_back("bytes " + std::to_string(id) + " " +
                        std::string(reinterpret_cast<const char*>(bytes), length) + " " +
                        std::to_string(channel));
        return 1;
    }
    // Only the UTF-16 length is recorded, so text must be terminated; u"text" records 4, giving
    // "string 3 4 5".
    std::int32_t ReportString(std::int32_t id, const char16_t* text,
                              std::int32_t channel) override {
        calls.push_back("string " + std::to_string(id) + " " +
                        std::to_string(std::u16string(text).size()) + " " +
                        std::to_string(channel));
        return 1;
    }
    std::int32_t ReportValue(std::int32_t id, std::int32_t value, std::int32_t channel) override {
        calls.push_back("value " + std::to_string(id) + " " + std::to_string(value) + " " +
                        std::to_string(channel));
        return 1;
    }
    // Three units are written, two digits and a terminator, so count must be at least 3; id 7 and
    // channel 2 give u"72" (single digits only for values 0 to 9).
    std::int32_t GetString(std::int32_t id, char16_t* buffer, std::int32_t count,
                           std::int32_t channel) override {
        if (buffer == nullptr || count < 3) return 0;
        buffer[0] = static_cast<char16_t>(u'0' + id);
        buffer[1] = static_cast<char16_t>(u'0' + channel);
        buffer[2] = u'\0';
        return 1;
    }
    // The output encodes both arguments: id 13 and channel 1 give 1301.
    std::int32_t GetValue(std::int32_t id, std::int32_t* out, std::int32_t channel) override {
        if (out == nullptr) return 0;
        *out = id * 100 + channel;
        return 1;
    }
    std::int32_t RestartResults() override {
        next = 0;
        return 1;
    }
    // Resetting the cursor first makes this the same as a restart followed by a next, so it always
    // yields record 100 first.
    std::int32_t GetFirstResult(ReportResultRecord* out) override {
        next = 0;
        return GetNextResult(out);
    }
    // Yields exactly two records, ids 100 and 101, then 0; the memset leaves every other unit
    // zero, so name and version read as the one-character texts "A"/"1" and "B"/"2".
    std::int32_t GetNextResult(ReportResultRecord* out) override {
        if (out == nullptr || next >= 2) return 0;
        std::memset(out, 0, sizeof *out);
        out->id = 100 + next;
        out->name[0] = static_cast<char16_t>(u'A' + next);
        out->version[0] = static_cast<char16_t>(u'1' + next);
        ++next;
        return 1;
    }

    std::vector<std::string> calls;
    // The cursor is shared by the three result operations and runs from 0 to 2.
    int next = 0;
};

// CallSlot's template arguments name the return type and the parameter types, which must match the
// override at that position or the call reaches it with the wrong arguments.
TEST(ReportSinkSlots, CallsByPositionReachTheOperations) {
    RecordingSink sink;
    IReportSink* host = &sink;
    const std::uint8_t bytes[] = {'p', 'a', 't', 'h'};
    EXPECT_EQ((CallSlot<std::int32_t, std::int32_t, const std::uint8_t*, std::uint32_t,
                        std::int32_t>(host, 2, 4, bytes, 4u, 1)),
              1);
    EXPECT_EQ((CallSlot<std::int32_t, std::int32_t, const char16_t*, std::int32_t>(
                  host, 3, 3, u"text", 5)),
              1);
    EXPECT_EQ((CallSlot<std::int32_t, std::int32_t, std::int32_t, std::int32_t>(host, 4, 10, 7, 0)),
              1);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"bytes 4 path 1", "string 3 4 5",
                                                     "value 10 7 0"}));

    // Eight units pass the count check in GetString, which needs at least three.
    char16_t text[8] = {};
    EXPECT_EQ((CallSlot<std::int32_t, std::int32_t, char16_t*, std::int32_t, std::int32_t>(
                  host, 6, 7, text, 8, 2)),
              1);
    EXPECT_EQ(std::u16string(text), u"72");
    std::int32_t value = 0;
    EXPECT_EQ((CallSlot<std::int32_t, std::int32_t, std::int32_t*, std::int32_t>(host, 7, 13,
                                                                                  &value, 1)),
              1);
    EXPECT_EQ(value, 1301);

    // The update window's walk over the results: restart, first, next until 0.
    EXPECT_EQ(CallSlot<std::int32_t>(host, 10), 1);
    ReportResultRecord record{};
    std::u16string seen;
    // The loop stops when slot 13 returns 0 after the second record, so the body runs twice and
    // seen becomes u"A1B2".
    for (int more = CallSlot<std::int32_t, ReportResultRecord*>(host, 12, &record); more != 0;
         more = CallSlot<std::int32_t, ReportResultRecord*>(host, 13, &record)) {
        // The caller reads the texts at bytes 524 and 1044 of the record.
        const auto* raw = reinterpret_cast<const unsigned char*>(&record);
        // Reading by byte offset, not by member, checks that name and version start at bytes 524
        // and 1044 of ReportResultRecord.
        seen += *reinterpret_cast<const char16_t*>(raw + 524);
        seen += *reinterpret_cast<const char16_t*>(raw + 1044);
    }
    EXPECT_EQ(seen, u"A1B2");
}

// With no overrides, every slot of CReportSinkBase returns 0 and leaves its outputs as they were.
TEST(ReportSinkSlots, TheBaseKeepsNothing) {
    struct Plain : CReportSinkBase {
    } sink;
    IReportSink* host = &sink;
    // Slot 10, RestartResults, takes no arguments like the reserved slots, so it is called the
    // same way.
    for (int slot : {0, 1, 5, 8, 9, 10, 11}) {
        EXPECT_EQ(CallSlot<std::int32_t>(host, slot), 0) << slot;
    }
    EXPECT_EQ(host->ReportValue(10, 1, 0), 0);
    // The preset text shows any write by GetString; it must still read "abc" afterwards.
    char16_t text[4] = u"abc";
    EXPECT_EQ(host->GetString(1, text, 4, 0), 0);
    EXPECT_EQ(std::u16string(text), u"abc");
    std::int32_t value = 5;
    EXPECT_EQ(host->GetValue(1, &value, 0), 0);
    EXPECT_EQ(value, 5);
    ReportResultRecord record{};
    // A nonzero id shows the base neither clears nor fills the record.
    record.id = 9;
    EXPECT_EQ(host->GetFirstResult(&record), 0);
    EXPECT_EQ(host->GetNextResult(&record), 0);
    EXPECT_EQ(record.id, 9);
}

}  // namespace

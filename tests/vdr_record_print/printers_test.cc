// The write buffer and the printers: each layout, indentation, the room rules of
// the formatter and the separator, null texts, and owned buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vdr/record_print.h"

namespace {

// A buffer of |size| bytes over a vector with guard bytes after it.
class Buffer {
public:
    // Allocates size + 8 bytes filled with 'Z' but hands the write buffer only size of them, so
    // the 8 bytes past it show any overrun. Position starts at 0 and owns is 0, so the vector
    // keeps the memory.
    explicit Buffer(uint32_t size) : bytes_(size + 8, 'Z') {
        buffer_ = VdrWriteBuffer{bytes_.data(), 0, size, 0};
    }
    VdrWriteBuffer* get() { return &buffer_; }
    // Returns what was written up to the position, not counting the terminator.
    std::string text() const { return std::string(bytes_.data(), buffer_.position); }
    // Holds only if a terminator sits at the position inside the given size; a zero-size buffer is
    // never terminated.
    bool Terminated() const {
        return buffer_.position < buffer_.size && bytes_[buffer_.position] == '\0';
    }
    bool GuardIntact() const {
        for (size_t i = buffer_.size; i < bytes_.size(); ++i) {
            if (bytes_[i] != 'Z') return false;
        }
        return true;
    }

private:
    std::vector<char> bytes_;
    VdrWriteBuffer buffer_;
};

constexpr uint32_t kDate = 0x1D0207D8u;  // 2008-02-29
// Hour in the low 16 bits, minute in byte 2 and second in byte 3, so it prints as 13:45:30.
constexpr uint32_t kTimeWord = (30u << 24) | (45u << 16) | 13u;
constexpr uint32_t kIp = 0xFE01A8C0u;  // 192.168.1.254

struct Case {
    const char* what;
    // print returns the printer's code; text is the whole output expected when there is room to
    // spare.
    std::function<int(VdrWriteBuffer*)> print;
    std::string text;
};

std::vector<Case> Cases() {
    const char16_t wide[] = u"A\u4E2D";
    // Each indent level adds four spaces and -1 adds none; the separator char ends most layouts,
    // while a name with 0 in its last argument ends with ": " instead, and only the low byte of
    // that argument counts, so 0x100 acts as 0. Ranges print 0 to count - 1, so 0 gives -1; wide
    // strings print each unit, terminator included, as " 0x%04x".
    return {
        {"field", [](VdrWriteBuffer* b) { return VdrPrintField(b, 1, '\n', "[size]", "%d", 64); },
         "    [size]: 64\n"},
        {"indexed field",
         [](VdrWriteBuffer* b) { return VdrPrintIndexedField(b, 2, ';', "v", 3, "%s", "x"); },
         "        v[3]: x;"},
        {"range", [](VdrWriteBuffer* b) { return VdrPrintRange(b, 0, '\n', "[p]", 64); },
         "[p][0 : 63]:"},
        {"empty range", [](VdrWriteBuffer* b) { return VdrPrintRange(b, 1, '\n', "b", 0); },
         "    b[0 : -1]:"},
        {"name", [](VdrWriteBuffer* b) { return VdrPrintName(b, 1, '\n', "Head", 1); },
         "    Head\n"},
        {"name with colon", [](VdrWriteBuffer* b) { return VdrPrintName(b, 0, '\n', "Head", 0); },
         "Head: "},
        {"name, low byte only",
         [](VdrWriteBuffer* b) { return VdrPrintName(b, 0, '\n', "Head", 0x100); }, "Head: "},
        {"indexed name",
         [](VdrWriteBuffer* b) { return VdrPrintIndexedName(b, 1, '\n', "Item", 2, 1); },
         "    Item[2]\n"},
        {"indexed name with colon",
         [](VdrWriteBuffer* b) { return VdrPrintIndexedName(b, 0, '\n', "Item", 2, 0); },
         "Item[2]: "},
        {"string", [](VdrWriteBuffer* b) { return VdrPrintString(b, -1, '\n', "s", "hi"); },
         "s: hi\n"},
        {"indexed string",
         [](VdrWriteBuffer* b) { return VdrPrintIndexedString(b, 0, '\n', "s", 0, ""); },
         "s[0]: \n"},
        {"wide string", [](VdrWriteBuffer* b) { return VdrPrintWString(b, 0, '\n', "w", u"A"); },
         "w:  0x0041 0x0000\n"},
        {"indexed wide string",
         [wide](VdrWriteBuffer* b) { return VdrPrintIndexedWString(b, 0, '\n', "w", 1, wide); },
         "w[1]:  0x0041 0x4e2d 0x0000\n"},
        {"ip", [](VdrWriteBuffer* b) { return VdrPrintIp(b, 0, '\n', "a", kIp); },
         "a: 192.168.1.254\n"},
        {"indexed ip", [](VdrWriteBuffer* b) { return VdrPrintIndexedIp(b, 0, '\n', "a", 9, 0); },
         "a[9]: 0.0.0.0\n"},
        {"time", [](VdrWriteBuffer* b) { return VdrPrintTime(b, 0, '\n', "t", kTimeWord); },
         "t: 13:45:30\n"},
        {"negative time",
         [](VdrWriteBuffer* b) { return VdrPrintTime(b, 0, '\n', "t", 0x0000FFFBu); },
         "t: -5:00:00\n"},
        {"indexed time",
         [](VdrWriteBuffer* b) { return VdrPrintIndexedTime(b, 0, '\n', "t", 0, kTimeWord); },
         "t[0]: 13:45:30\n"},
        {"date", [](VdrWriteBuffer* b) { return VdrPrintDate(b, 0, '\n', "d", kDate); },
         "d: 2008-02-29\n"},
        {"indexed date",
         [](VdrWriteBuffer* b) { return VdrPrintIndexedDate(b, 0, '\n', "d", 4, 0x01010001u); },
         "d[4]:    1-01-01\n"},
        {"datetime",
         [](VdrWriteBuffer* b) { return VdrPrintDateTime(b, 0, '\n', "dt", kDate, kTimeWord); },
         "dt: 2008-02-29 13:45:30\n"},
        {"indexed datetime",
         [](VdrWriteBuffer* b) {
             return VdrPrintIndexedDateTime(b, 1, '|', "dt", 7, kDate, kTimeWord);
         },
         "    dt[7]: 2008-02-29 13:45:30|"},
        {"ip value", [](VdrWriteBuffer* b) { return VdrPrintIpValue(b, kIp); }, "192.168.1.254"},
        {"repeat", [](VdrWriteBuffer* b) { return VdrPrintRepeat(b, "ab", 3); }, "ababab"},
        {"repeat none", [](VdrWriteBuffer* b) { return VdrPrintRepeat(b, "ab", 0); }, ""},
        {"repeat negative", [](VdrWriteBuffer* b) { return VdrPrintRepeat(b, "ab", -2); }, ""},
        {"printf", [](VdrWriteBuffer* b) { return VdrPrintf(b, "%lld", -1LL); }, "-1"},
    };
}

TEST(Printers, EachLayout) {
    for (const Case& c : Cases()) {
        Buffer buffer(128);
        EXPECT_EQ(c.print(buffer.get()), 0) << c.what;
        EXPECT_EQ(buffer.text(), c.text) << c.what;
        // A case with empty text may leave the buffer unterminated; every other case must end with
        // a NUL at the position.
        EXPECT_TRUE(buffer.Terminated() || c.text.empty()) << c.what;
    }
}

TEST(Printers, EachLayoutCutAtEverySize) {
    for (const Case& c : Cases()) {
        // Sizes run from 0 to one past the text length, so success is expected only once the
        // terminator fits too.
        for (uint32_t size = 0; size <= c.text.size() + 1; ++size) {
            Buffer buffer(size);
            const int rc = c.print(buffer.get());
            const std::string what = std::string(c.what) + " in " + std::to_string(size);
            EXPECT_TRUE(buffer.GuardIntact()) << what;
            if (size > c.text.size()) {
                EXPECT_EQ(rc, 0) << what;
                EXPECT_EQ(buffer.text(), c.text) << what;
            } else if (!c.text.empty()) {
                EXPECT_EQ(rc, kVdrCppNoSpace) << what;
                // What was appended stays: a prefix of the whole, terminated.
                EXPECT_EQ(c.text.compare(0, buffer.text().size(), buffer.text()), 0) << what;
            }
            // A size of 0 has no byte to terminate, so only non-empty buffers must end in NUL,
            // even after a refusal.
            if (size > 0) {
                EXPECT_TRUE(buffer.Terminated()) << what;
            }
        }
    }
}

TEST(Printers, RoomRules) {
    // The formatter needs room for its terminator.
    Buffer exact(4);
    // Four characters in four bytes leave no room for the NUL, so the call is refused and the
    // position stays 0.
    EXPECT_EQ(VdrPrintf(exact.get(), "%s", "abcd"), kVdrCppNoSpace);
    EXPECT_EQ(exact.get()->position, 0u);
    EXPECT_EQ(VdrPrintf(exact.get(), "%s", "abc"), 0);
    EXPECT_EQ(exact.text(), "abc");

    // The separator needs two bytes: itself and the terminator.
    Buffer two(8);
    two.get()->position = 6;
    // Two bytes are left at position 6: an empty format fits, writing just its NUL.
    EXPECT_EQ(VdrPrintf(two.get(), "%s", ""), 0);
    EXPECT_EQ(VdrPrintString(two.get(), 0, '\n', "", ""), kVdrCppNoSpace);  // ": " does not fit
    Buffer sep(6);
    ASSERT_EQ(VdrPrintf(sep.get(), "x: "), 0);  // 3 bytes left
    // After "x: " the position is 3 with 3 bytes left; this field's ": " takes 2, leaving 1, where
    // the separator needs 2.
    EXPECT_EQ(VdrPrintField(sep.get(), -1, '\n', "", "%s", ""), kVdrCppNoSpace);
    Buffer sep2(5);
    ASSERT_EQ(VdrPrintf(sep2.get(), "ab"), 0);  // 3 left: ": " takes 2 + NUL
    EXPECT_EQ(VdrPrintField(sep2.get(), 0, '\n', "", "%s", ""), kVdrCppNoSpace);
    Buffer sep3(6);
    ASSERT_EQ(VdrPrintf(sep3.get(), "ab"), 0);  // ": " leaves 2: the separator fits
    // With 4 bytes left, ": " leaves 2 for '\n' and the NUL, ending at position 5 of 6.
    EXPECT_EQ(VdrPrintField(sep3.get(), 0, '\n', "", "%s", ""), 0);
    EXPECT_EQ(sep3.text(), "ab: \n");

    // A position past the size is refused, never written at.
    Buffer past(4);
    past.get()->position = 9;
    EXPECT_EQ(VdrPrintf(past.get(), "x"), kVdrCppNoSpace);
    EXPECT_EQ(VdrPrintRepeat(past.get(), "x", 1), kVdrCppNoSpace);
    EXPECT_TRUE(past.GuardIntact());
}

TEST(Printers, NullArguments) {
    Buffer buffer(64);
    EXPECT_EQ(VdrPrintRepeat(buffer.get(), nullptr, 1), kVdrCppNullArgument);
    EXPECT_EQ(VdrPrintString(buffer.get(), 0, '\n', "s", nullptr), kVdrCppNullArgument);
    EXPECT_EQ(VdrPrintWString(buffer.get(), 0, '\n', "w", nullptr), kVdrCppNullArgument);
    EXPECT_EQ(VdrPrintName(buffer.get(), 0, '\n', nullptr, 1), kVdrCppNullArgument);
    EXPECT_EQ(VdrPrintRange(buffer.get(), 0, '\n', nullptr, 1), kVdrCppNullArgument);
    // The refused calls wrote nothing.
    EXPECT_EQ(buffer.get()->position, 0u);
    // A missing buffer or a missing base is a null parameter, not a null argument.
    EXPECT_EQ(VdrPrintf(nullptr, "x"), kVdrCppNullParameter);
    VdrWriteBuffer no_base{nullptr, 0, 16, 0};
    EXPECT_EQ(VdrPrintf(&no_base, "x"), kVdrCppNullParameter);
    EXPECT_EQ(VdrPrintIp(&no_base, 0, '\n', "a", 0), kVdrCppNullParameter);
}

TEST(WriteBuffer, FreesOnlyWhatItOwns) {
    char array[8];
    VdrWriteBuffer borrowed{array, 3, sizeof array, 0};
    // With owns 0 the memory is not freed and base is left as it was.
    VdrFreeWriteBuffer(&borrowed);
    EXPECT_EQ(borrowed.base, array);
    VdrWriteBuffer owned{static_cast<char*>(std::malloc(16)), 0, 16, 1};
    VdrFreeWriteBuffer(&owned);  // LeakSanitizer would notice a leak
    // Freeing owned memory clears base and owns, which makes the second call a no-op.
    EXPECT_EQ(owned.base, nullptr);
    EXPECT_EQ(owned.owns, 0);
    VdrFreeWriteBuffer(&owned);  // twice is harmless
    VdrFreeWriteBuffer(nullptr);
}

}  // namespace

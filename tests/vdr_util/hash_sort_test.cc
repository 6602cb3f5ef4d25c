// The text hash and the in-place sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vdr/hash.h"
#include "vdr/sort.h"

namespace {

// Every expected value follows h = h * 33 + byte, starting from 0, over unsigned bytes. For "abc"
// this is (97 * 33 + 98) * 33 + 99 = 108966.
TEST(Hash, Values) {
    EXPECT_EQ(VdrHash("abc", 3), 108966u);
    EXPECT_EQ(VdrHash("", 0), 0u);
    // A null pointer hashes to 0 whatever length is passed.
    EXPECT_EQ(VdrHash(nullptr, 5), 0u);
    EXPECT_EQ(VdrHash("\xFF", 1), 255u);                          // bytes are unsigned
    EXPECT_EQ(VdrHash("a\0b", 3), (97u * 33u + 0u) * 33u + 98u);  // the length counts, not NUL
    // Long input wraps modulo 2^32 like the plain recurrence.
    std::string text(1000, '\0');
    // Fills the bytes with i * 7 + 3, cut to a char, so the thousand bytes vary and the sum wraps
    // many times.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
    uint32_t expected = 0;
    // The reference loop runs the same recurrence in uint32_t, whose unsigned arithmetic wraps
    // modulo 2^32 by the language rules.
    for (unsigned char c : text) expected = expected * 33u + c;
    EXPECT_EQ(VdrHash(text.data(), text.size()), expected);
}

// Copies through memcpy, so the comparison assumes nothing about how the element pointers are
// aligned. It returns -1, 0 or 1 by comparing rather than subtracting, so values over the full int
// range that Shaped makes cannot overflow.
int CompareInt(const void* a, const void* b) {
    int x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// 12-byte records ordered by their first byte only: many equal keys, and a payload
// that must travel with its key.
struct Record {
    unsigned char key;
    unsigned char payload[11];
};
// Compares only the key byte. Both bytes are widened to int before subtracting, so the result
// stays within -255..255 and cannot overflow.
int CompareRecord(const void* a, const void* b) {
    return static_cast<int>(static_cast<const unsigned char*>(a)[0]) -
           static_cast<int>(static_cast<const unsigned char*>(b)[0]);
}

// Compares as unsigned bytes, which matches the order the std::sort lambda in the byte test uses.
int CompareByte(const void* a, const void* b) {
    return static_cast<int>(*static_cast<const unsigned char*>(a)) -
           static_cast<int>(*static_cast<const unsigned char*>(b));
}

// Builds n ints in one of six patterns. The shared generator moves on with each call, so every
// size gets fresh random values. Any unknown name falls to the organ-pipe pattern, which rises to
// n/2 and then falls: n = 6 gives 0, 1, 2, 3, 2, 1.
std::vector<int> Shaped(const std::string& shape, size_t n, std::mt19937& random) {
    std::vector<int> values(n);
    for (size_t i = 0; i < n; ++i) {
        if (shape == "random") {
            values[i] = static_cast<int>(random());
        } else if (shape == "few") {
            values[i] = static_cast<int>(random() % 3);
        } else if (shape == "sorted") {
            values[i] = static_cast<int>(i);
        } else if (shape == "reversed") {
            // Gives n down to 1, with no zero.
            values[i] = static_cast<int>(n - i);
        } else if (shape == "equal") {
            values[i] = 42;
        } else {  // organ pipe
            values[i] = static_cast<int>(i < n / 2 ? i : n - i);
        }
    }
    return values;
}

TEST(Sort, AgreesWithStdSortOnEveryShape) {
    std::mt19937 random(7);
    const char* shapes[] = {"random", "few", "sorted", "reversed", "equal", "pipe"};
    // The sizes cover empty and single-element arrays, many small counts and counts up to 20000.
    const size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 10, 16, 17, 31, 100, 1000, 20000};
    for (const char* shape : shapes) {
        for (size_t n : sizes) {
            SCOPED_TRACE(std::string(shape) + " " + std::to_string(n));
            std::vector<int> values = Shaped(shape, n, random);
            std::vector<int> expected = values;
            std::sort(expected.begin(), expected.end());
            VdrSort(values.data(), values.size(), sizeof(int), CompareInt);
            // ASSERT stops at the first failing shape and size, and the trace names them.
            ASSERT_EQ(values, expected);
        }
    }
}

// Each payload byte is key * 3 + 1, so any record whose payload was split from its key, or mixed
// with another record's bytes, is caught. Equal keys may end up in any order; only whole 12-byte
// records must move together.
TEST(Sort, WideRecordsKeepTheirPayload) {
    std::mt19937 random(11);
    std::vector<Record> records(500);
    for (Record& r : records) {
        r.key = static_cast<unsigned char>(random() % 17);
        for (auto& byte : r.payload) byte = static_cast<unsigned char>(r.key * 3 + 1);
    }
    VdrSort(records.data(), records.size(), sizeof(Record), CompareRecord);
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            ASSERT_LE(records[i - 1].key, records[i].key);
        }
        for (auto byte : records[i].payload) ASSERT_EQ(byte, records[i].key * 3 + 1);
    }
}

TEST(Sort, SingleBytesAndArgumentsThatDoNothing) {
    std::string bytes = "the quick brown fox jumps over the lazy dog";
    std::string expected = bytes;
    std::sort(expected.begin(), expected.end(), [](char a, char b) {
        return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    });
    // An element size of 1 sorts the string's bytes in place.
    VdrSort(bytes.data(), bytes.size(), 1, CompareByte);
    EXPECT_EQ(bytes, expected);

    int values[3] = {3, 2, 1};
    // Each call has one argument that makes it do nothing: element size zero, a null comparator, a
    // null base, or a single element. The array must still read 3, 2, 1 afterwards.
    VdrSort(values, 3, 0, CompareInt);
    VdrSort(values, 3, sizeof(int), nullptr);
    VdrSort(nullptr, 3, sizeof(int), CompareInt);
    VdrSort(values, 1, sizeof(int), CompareInt);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[2], 1);
}

// A comparison that answers at random: the sort must stay inside the array, keep
// every element and end.
thread_local std::mt19937 t_chaos(3);
int CompareChaos(const void*, const void*) {
    // Returns -1, 0 or 1 at random, with no regard to the elements.
    return static_cast<int>(t_chaos() % 3) - 1;
}

// The values start as 0..n-1. After the random-comparison sort, std::sort must restore exactly
// 0..n-1, which shows no element was lost, copied twice or overwritten, and that the sort
// returned.
TEST(Sort, InconsistentComparisonKeepsEveryElement) {
    for (size_t n : {9u, 50u, 1000u, 5000u}) {
        std::vector<int> values(n);
        for (size_t i = 0; i < n; ++i) values[i] = static_cast<int>(i);
        VdrSort(values.data(), values.size(), sizeof(int), CompareChaos);
        std::sort(values.begin(), values.end());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(values[i], static_cast<int>(i));
    }
}

}  // namespace

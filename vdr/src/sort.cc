// Quicksort over fixed-width elements with an explicit stack.
#include "vdr/sort.h"

#include <cstdint>

namespace {

constexpr size_t kShortRange = 8;
// The smaller part is always sorted first, so pending ranges never exceed
// log2(count): 64 covers any count.
constexpr int kStackSize = 64;

class Elements {
public:
    Elements(void* base, size_t width, VdrCompareFn compare)
        : base_(static_cast<unsigned char*>(base)), width_(width), compare_(compare) {}

    int Compare(size_t a, size_t b) const { return compare_(At(a), At(b)); }

    void Swap(size_t a, size_t b) const {
        if (a == b) return;
        unsigned char* x = At(a);
        unsigned char* y = At(b);
        for (size_t k = 0; k < width_; ++k) {
            const unsigned char t = x[k];
            x[k] = y[k];
            y[k] = t;
        }
    }

    // Moves the largest element of [lo, hi] to hi, then of [lo, hi - 1], ...
    void SelectionSort(size_t lo, size_t hi) const {
        while (hi > lo) {
            size_t largest = lo;
            for (size_t i = lo + 1; i <= hi; ++i) {
                if (Compare(i, largest) > 0) largest = i;
            }
            Swap(largest, hi);
            --hi;
        }
    }

    // Partitions [lo, hi] (more than kShortRange elements) around the median of
    // its first, middle and last element; returns the pivot's final index. Every
    // index stays inside the range whatever the comparison answers.
    size_t Partition(size_t lo, size_t hi) const {
        const size_t mid = lo + (hi - lo) / 2;
        if (Compare(lo, mid) > 0) Swap(lo, mid);
        if (Compare(lo, hi) > 0) Swap(lo, hi);
        if (Compare(mid, hi) > 0) Swap(mid, hi);
        Swap(lo, mid);  // the median waits at lo while the rest is split
        size_t i = lo;
        size_t j = hi + 1;
        while (true) {
            do ++i;
            while (i < hi && Compare(i, lo) < 0);
            do --j;
            while (j > lo && Compare(j, lo) > 0);
            if (i >= j) break;
            Swap(i, j);
        }
        Swap(lo, j);
        return j;
    }

private:
    unsigned char* At(size_t i) const { return base_ + i * width_; }

    unsigned char* base_;
    size_t width_;
    VdrCompareFn compare_;
};

}  // namespace

void VdrSort(void* elements, size_t count, size_t width, VdrCompareFn compare) {
    if (elements == nullptr || compare == nullptr || width == 0 || count < 2) return;
    const Elements e(elements, width, compare);
    size_t stack_lo[kStackSize];
    size_t stack_hi[kStackSize];
    int top = 0;
    size_t lo = 0;
    size_t hi = count - 1;
    while (true) {
        if (hi - lo + 1 <= kShortRange) {
            e.SelectionSort(lo, hi);
        } else {
            const size_t pivot = e.Partition(lo, hi);
            // Parts [lo, pivot - 1] and [pivot + 1, hi]; either may be empty.
            const size_t left = pivot - lo;
            const size_t right = hi - pivot;
            size_t small_lo = lo, small_hi = pivot == lo ? lo : pivot - 1;
            size_t large_lo = pivot + 1, large_hi = hi;
            bool small_any = left > 1, large_any = right > 1;
            if (left > right) {
                small_lo = pivot + 1;
                small_hi = hi;
                large_lo = lo;
                large_hi = pivot == lo ? lo : pivot - 1;
                small_any = right > 1;
                large_any = left > 1;
            }
            if (large_any) {
                stack_lo[top] = large_lo;
                stack_hi[top] = large_hi;
                ++top;
            }
            if (small_any) {
                lo = small_lo;
                hi = small_hi;
                continue;
            }
        }
        if (top == 0) return;
        --top;
        lo = stack_lo[top];
        hi = stack_hi[top];
    }
}

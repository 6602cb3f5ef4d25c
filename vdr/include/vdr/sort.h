// In-place sort of fixed-width elements.
#pragma once

#include <cstddef>

// Comparison of two elements: negative, zero or positive as the first sorts
// before, with or after the second.
using VdrCompareFn = int (*)(const void* a, const void* b);

// Sorts the |count| elements of |width| bytes at |elements| by the sign of
// |compare|: a quicksort with the median of first, middle and last element as
// pivot, an explicit stack of pending ranges (the smaller part is sorted first,
// so the stack never holds more than log2(count) ranges), and a selection sort
// for ranges of 8 elements or fewer. Not stable. Allocates nothing. A comparison
// that is not a consistent order leaves the elements in some order, never reads
// or writes outside them and always ends. Null arguments, a zero width or fewer
// than two elements do nothing. Reentrant; |compare| may not change the elements.
void VdrSort(void* elements, size_t count, size_t width, VdrCompareFn compare);

// Trimming, bounded copies and wide-text length.
#include <cstring>

#include "blank.h"
#include "vdr/textutil.h"

using vdr::internal::IsBlank;

// Returns the bytes written including the NUL, or capacity when the trimmed text was cut. "  ab "
// with capacity 8 writes "ab" and returns 3; with capacity 2 it writes "a" and returns 2. Empty
// text returns 0, while all-blank text writes "" and returns 1.
size_t VdrTrimCopy(char* output, size_t capacity, const char* text) {
    if (output == nullptr || capacity == 0 || text == nullptr) return 0;
    if (text[0] == '\0') {
        output[0] = '\0';
        return 0;
    }
    const char* first = text;
    while (IsBlank(*first)) ++first;
    const char* last = first + std::strlen(first);
    while (last > first && IsBlank(last[-1])) --last;
    const size_t length = static_cast<size_t>(last - first);
    if (length >= capacity) {
        std::memcpy(output, first, capacity - 1);
        output[capacity - 1] = '\0';
        return capacity;
    }
    std::memcpy(output, first, length);
    output[length] = '\0';
    return length + 1;
}

char* VdrTrim(char* text) {
    if (text == nullptr) return nullptr;
    char* first = text;
    while (IsBlank(*first)) ++first;
    size_t length = std::strlen(first);
    while (length > 0 && IsBlank(first[length - 1])) --length;
    // memmove, because the trimmed text overlaps its new place at the start of the buffer.
    std::memmove(text, first, length);
    text[length] = '\0';
    return text;
}

// Returns the written NUL, or output + n when text has no NUL in its first n characters; in that
// case output is left unterminated.
char* VdrCopyBounded(char* output, const char* text, size_t n) {
    if (output == nullptr || text == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        output[i] = text[i];
        if (text[i] == '\0') return output + i;
    }
    return output + n;
}

char* VdrCopyToEnd(char* output, const char* text) {
    if (output == nullptr || text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    std::memcpy(output, text, length + 1);
    // Points at the copied NUL, so the next copy can append there.
    return output + length;
}

size_t VdrWideLengthBounded(const char16_t* text, size_t limit) {
    if (text == nullptr) return 0;
    size_t length = 0;
    while (length < limit && text[length] != u'\0') ++length;
    return length;
}

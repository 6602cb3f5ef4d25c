// Backslash escapes: decoding (VdrUnescape) and its inverse (VdrEscape).
#include <cstring>

#include "vdr/textutil.h"

namespace {

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

}  // namespace

// Copies at most n bytes and never writes a terminator; the result is the byte count. A doubled
// backslash gives one backslash. A backslash before any other character is kept, and that
// character is copied on the next pass. A lone trailing backslash is kept as well.
size_t VdrUnescape(char* output, const char* text, size_t n) {
    if (output == nullptr || text == nullptr) return 0;
    size_t written = 0;
    const char* p = text;
    while (written < n && *p != '\0') {
        if (*p != '\\') {
            output[written++] = *p++;
            continue;
        }
        if (IsOctal(p[1])) {
            // Up to three digits, but never past one byte: "\777" is "\77" and "7".
            unsigned value = 0;
            int digits = 0;
            ++p;
            // Example: "\101" reads 1, then 8, then 65, which is 'A'.
            while (digits < 3 && IsOctal(*p)) {
                const unsigned next = value * 8 + static_cast<unsigned>(*p - '0');
                if (next > 0xFF) break;
                value = next;
                ++digits;
                ++p;
            }
            if (value == 0) break;  // an escaped NUL ends the text
            output[written++] = static_cast<char>(value);
        } else if (p[1] == '\\') {
            output[written++] = '\\';
            p += 2;
        } else {
            output[written++] = '\\';
            ++p;
        }
    }
    return written;
}

// Doubles each backslash and writes control bytes and 0x7F as three octal digits, so byte 10
// becomes "\012", which VdrUnescape reads back.
int VdrEscape(char* output, size_t capacity, const char* text, size_t* written) {
    if (written != nullptr) *written = 0;
    if (output == nullptr || capacity == 0 || text == nullptr) return kVdrErrBadArgument;
    size_t length = 0;
    int result = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        char piece[4];
        size_t size = 0;
        if (byte == '\\') {
            piece[0] = piece[1] = '\\';
            size = 2;
        } else if (byte < 0x20 || byte == 0x7F) {
            piece[0] = '\\';
            piece[1] = static_cast<char>('0' + (byte >> 6));
            piece[2] = static_cast<char>('0' + ((byte >> 3) & 7));
            piece[3] = static_cast<char>('0' + (byte & 7));
            size = 4;
        } else {
            piece[0] = static_cast<char>(byte);
            size = 1;
        }
        // The >= keeps one byte free for the terminator. A piece that does not fit ends the text
        // before it with kVdrErrOutputShort, never half a piece: with capacity 4, the text "ab\"
        // stops after "ab".
        if (length + size >= capacity) {
            result = kVdrErrOutputShort;
            break;
        }
        std::memcpy(output + length, piece, size);
        length += size;
    }
    output[length] = '\0';
    if (written != nullptr) *written = length;
    return result;
}

/*
 * Cuts a terminated UTF-16 text in place at any delimiter character, writing a terminator over
 * each delimiter it cuts at and storing a pointer to each piece.
 */
#include "framework/text_split.h"

#include "framework/bounded_string.h"

int SplitText(char16_t* text, const char16_t* delimiters, char16_t** pieces, int max,
              int keepEmpty) {
    if (text == nullptr || delimiters == nullptr || pieces == nullptr || max <= 0) return 0;
    int stored = 0;
    char16_t* p = text;
    // Most callers cut at one character: no search of the delimiter set per character.
    const bool single = delimiters[0] != u'\0' && delimiters[1] == u'\0';
    for (;;) {
        char16_t* start = p;
        if (single) {
            while (*p != u'\0' && *p != delimiters[0]) ++p;
        } else {
            while (*p != u'\0' && FindChar(delimiters, *p) == nullptr) ++p;
        }
        const bool atEnd = *p == u'\0';
        const bool enclosed = start != text && !atEnd;  // a delimiter on both sides
        // With "a,,b" and ",", the empty piece between the commas is stored only when keepEmpty is
        // set; empty pieces at the very start or end are never stored.
        if (p != start || (keepEmpty != 0 && enclosed)) {
            pieces[stored++] = start;
            if (!atEnd) *p++ = u'\0';
            if (stored == max) break;
        } else if (!atEnd) {
            ++p;
        }
        if (atEnd) break;
    }
    return stored;
}

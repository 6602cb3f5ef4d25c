// Single values of a meta's members as text, and back: by the member's type code,
// for printing and reading records that a meta describes.
//
// Printing goes to a print sink: a bounded memory buffer or a stream. Memory
// sinks never write past the bytes they have left and always leave the text
// terminated.
//
// Host memory is read and written with memcpy (no alignment needed), and never
// beyond the bounds handed in. Images are trusted as for every accessor of
// metalib.h: an image from outside must pass VdrValidateMetaLib first.
//
// Threads: no shared state; floating-point text is always read and written in
// the "C" locale, whatever the process or thread locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vdr/errors.h"
#include "vdr/metalib.h"

enum VdrPrintSinkKind : int32_t {
    kVdrSinkMemory = 1,
    kVdrSinkStream = 2,
};

struct VdrPrintSink {
    int32_t kind;    // VdrPrintSinkKind
    char* position;  // memory: where the next text goes
    size_t left;     // memory: bytes left from position, terminator included
    FILE* stream;    // stream
};

// A memory sink over |buffer| (|size| bytes), holding "" when |size| > 0.
VdrPrintSink VdrMemorySink(char* buffer, size_t size);
// A stream sink.
VdrPrintSink VdrStreamSink(FILE* stream);

// Prints to a sink. Memory: when the text and its terminator fit, it is written,
// position advances by its length and left shrinks by it; otherwise
// kVdrErrOutputShort and the sink and its text are as before (the bytes at
// position stay ""). Stream: kVdrErrWriteFailed when the stream reports an error.
// Another kind: kVdrErrBadSink. kVdrErrBadArgument for a null sink, format or
// memory position.
int VdrSinkPrintf(VdrPrintSink* sink, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints one element of |entry| found at *position in host memory (which ends at
// |host_end|) and on success advances *position past it. By type code:
//   2 tinyint, 5, 6, 7, 9    the name of the value's macro when the member is
//                            bound to a macro group and one matches, else "%d"
//   3 tinyuint               macro name, else "0x%x"
//   8, 10                    macro name, else "%u"
//   11, 12                   "%lld " and "%llu " (a blank follows)
//   13, 14, 15               the date, time or datetime text (datetime.h)
//   17, 18                   "%f"
//   19                       the address text (ip.h)
//   20                       the character in GBK
//   21                       the string, which must end inside its room (the
//                            declared size, or the rest of host memory);
//                            *position advances by the room
//   22                       the wide string in GBK, likewise
//   0, 1, 16, 23             nothing; *position stays; 0
// A macro name that starts with its group's name in upper case and goes on past
// it prints without that prefix and the one separator after it (group Color:
// COLOR_RED prints as RED).
// Results: 0; the sink's code when the text does not fit or cannot be written;
// kVdrErrHostBufferShort when the element runs past |host_end|;
// kVdrErrStringTooLong for a string (wide string) with no terminator in its room;
// kVdrErrWideConversion for a wide character or string with no GBK form;
// kVdrErrBadArgument for a null argument. On failure *position stays.
int VdrPrintValue(VdrPrintSink* sink, const VdrMetaLib* lib, const VdrMetaEntry* entry,
                  const uint8_t** position, const uint8_t* host_end);

// Reads one element of |entry| from |text| into |value| (*room bytes). By type code:
//   2, 3, 5, 6, 7, 9   for a member bound to a macro group: a macro of the group by
//                      that name, or by the group name in upper case, "_" and the
//                      text; then a number (decimal, "0x" hexadecimal, leading-"0"
//                      octal, with a sign) or the name of any macro. Ranges:
//                      -128..127, 0..255, -32768..32767, 0..65535; 7 and 9 take any
//                      32-bit value, -2^31 .. 2^32 - 1
//   8, 10              as above (a macro's 32 bits taken as they are), within
//                      0 .. 2^32 - 1
//   11, 12             a signed or unsigned 64-bit number, as above
//   13, 14, 15         VdrDateFromText, VdrTimeFromText, VdrDateTimeFromText
//   17, 18             a float or double ("C" locale); a finite text beyond the
//                      type's range is refused
//   19                 VdrIpFromText
//   20                 the first character of the GBK text as one wide unit
//   21                 the text with its backslash escapes decoded (VdrUnescape),
//                      terminated; the room is the given room, or the declared size
//                      when it is smaller
//   22                 the GBK text as wide text (VdrMbsToWcs) in the given room, or
//                      the declared size when it is smaller
//   0, 1, 16, 23       nothing stored; 0
// Numbers may be followed by white space only.
// On success 0 and *room = the bytes the element takes (the unit size; strings:
// the room used). Results: kVdrErrHostBufferShort for a room below the unit size
// (strings: a room of 0, wide strings: below 2); kVdrErrValueRange for a value
// outside the type's range; kVdrErrBadValueText for a number followed by other
// text or a text that is no number; kVdrErrNoSuchMacro for a name that is no
// macro; kVdrErrStringTooLong for a string that does not fit its room (the room
// then holds its first bytes, terminated); the date, time and ip codes;
// kVdrErrWideConversion as for VdrMbsToWcs; kVdrErrBadArgument for a null
// argument.
int VdrParseValue(const VdrMetaLib* lib, const VdrMetaEntry* entry, void* value, size_t* room,
                  const char* text);

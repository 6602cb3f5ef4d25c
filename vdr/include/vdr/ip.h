// IPv4 address values of the data representation runtime.
//
// vdr_ip_t holds the four address bytes in network order, the first octet first
// in memory (as in_addr does); its text is "%u.%u.%u.%u" of the bytes in memory
// order.
//
// Text is read in the classic forms of the socket library's address parser:
// "a.b.c.d", "a.b.c" (c fills 16 bits), "a.b" (b fills 24 bits) and "a" (32 bits),
// each part decimal, "0x" hexadecimal or leading-"0" octal. Nothing may surround
// the address (no blanks, no text after it). As with that parser, the all-ones
// address is its refusal value and is refused in every spelling ("255.255.255.255",
// "4294967295", "0xffffffff", "255.16777215", ...): callers rely on that.
//
// Threads: reentrant; VdrIpToText writes a buffer of the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdr/errors.h"

using vdr_ip_t = uint32_t;

// Longest address text with its terminator: "255.255.255.255".
inline constexpr size_t kVdrIpTextSize = 16;

// 0 and *ip set; kVdrErrBadIp when the text is not an address or is all ones (*ip
// unchanged); kVdrErrBadArgument for a null argument.
int VdrIpFromText(vdr_ip_t* ip, const char* text);

// Stores |value| unchanged (its bytes as they lie in memory). 0, or
// kVdrErrBadArgument for a null output.
int VdrIpFromInt(vdr_ip_t* ip, uint32_t value);

// The text in a buffer of the calling thread, valid until its next call.
const char* VdrIpToText(vdr_ip_t ip);

// The text into |buffer| (|size| bytes). |buffer|, or null when it does not fit
// with its terminator (|buffer| then holds "" when it has room) or is null.
char* VdrIpToTextBuf(vdr_ip_t ip, char* buffer, size_t size);

// As VdrIpToTextBuf for |family| 2 (IPv4) over the four |bytes|; null for any
// other family, a null pointer or a zero size.
char* VdrFormatIpv4(int family, const void* bytes, char* buffer, size_t size);

// Wide (UTF-16) and 8-bit (GBK, code page 936) text of the data representation
// runtime. Conversions go through iconv with converters of the calling thread;
// the process locale is never touched, so every function here is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdr/errors.h"

// Converts the GBK |text| to wide text in |wide| (*size bytes), at most
// |max_chars| units of it, and terminates it. The buffer must hold the whole text
// and its terminator even when fewer units are asked for. 0 and *size = 2 x units
// written + 2; kVdrErrWideConversion when it does not fit or |text| is not GBK
// (|wide| then holds "" when it has room); kVdrErrBadArgument for a null argument.
int VdrMbsToWcs(char16_t* wide, size_t* size, const char* text, size_t max_chars);

// Converts the terminated wide |wide| to GBK in |text| (*size bytes) and
// terminates it. 0 and *size = bytes without the terminator; -1 when the text and
// its terminator do not fit, or a unit has no GBK form (|text| then holds "" when
// it has room); kVdrErrBadArgument for a null argument.
int VdrWcsToMbs(char* text, size_t* size, const char16_t* wide);

// The GBK form of |wide| in a new block the caller frees with free(); null when a
// unit has no GBK form, the block cannot be had, or |wide| is null.
char* VdrWcsToMbsAlloc(const char16_t* wide);

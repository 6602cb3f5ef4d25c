// VdrStrptime: reads a broken-down time from text by a format, the same way on
// every platform and in every locale (English names, decimal numbers).
//
// Format characters other than "%" and white space must match the text exactly;
// white space in the format skips any white space (none included) in the text.
// Conversions, each setting the struct tm field named:
//   %%            a literal "%"
//   %A %a         weekday by full or short English name, any case   tm_wday
//   %B %b %h      month by full or short English name, any case     tm_mon
//   %C            century: year = value x 100                       tm_year
//   %c            as "%a %b %e %H:%M:%S %Y"
//   %D            as "%m/%d/%y"
//   %d %e         day of the month                                  tm_mday
//   %H %k         hour                                              tm_hour
//   %I %l         hour on a 12-hour clock, 12 reading as 0          tm_hour
//   %j            day of the year, 1-based                          tm_yday
//   %M            minute                                            tm_min
//   %m            month, 1-based                                    tm_mon
//   %n %t         one newline or tab
//   %p            "am" or "pm", any case; "pm" adds 12 to the hour  tm_hour
//   %R            as "%H:%M"
//   %r            as "%I:%M:%S %p"
//   %S            second                                            tm_sec
//   %T %X         as "%H:%M:%S"
//   %U %W %V      week number (Sunday-based, Monday-based, ISO 8601) of the year
//                 already read, with the weekday already read (Sunday when none):
//                 sets the day of the year, which may fall outside the year   tm_yday
//   %u            ISO weekday 1..7, Monday 1 and Sunday 7           tm_wday
//   %w            weekday 0..6, Sunday 0                            tm_wday
//   %x            as "%Y:%m:%d"
//   %Y            year                                              tm_year
//   %y            two-digit year 0..99: above 69 in the 1900s, else the 2000s
//   %Z            accepted, reads nothing
//   %E %O         modifiers, ignored
// Numbers are decimal, with leading white space and a sign allowed; a conversion
// that reads no digit fails, and so does a number (or a field computed from it)
// beyond the range of int. Ranges are otherwise the caller's to check. An unknown
// conversion letter matches a "%" in the text, or any one character followed by
// that letter. A format ending in a lone "%" does not match.
//
// Returns the position after the text read, or null when the text does not match
// (fields set before the mismatch stay set) or an argument is null. Fields not
// named by the format are left as they are. Reentrant.
#pragma once

#include <ctime>

const char* VdrStrptime(const char* text, const char* format, struct tm* tm);

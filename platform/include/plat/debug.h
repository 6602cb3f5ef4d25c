// Debug output (OutputDebugString): the text the system writes for a debugger to see, such
// as framework faults and the leak report at unload.
//
// Each message is captured in the process, so tests can read what was written, and is also
// written to one destination chosen by the environment variable KDRM_DEBUG_OUTPUT, read at
// the first message (or set by SetDebugOutputDestination):
//   unset or empty   captured only;
//   "stderr"         also written to standard error;
//   anything else    the path of a file that messages are appended to (created with
//                    owner-only access if missing). When it cannot be opened, messages are
//                    captured only and DebugOutputDestination() says why.
// Messages are written as UTF-8, each with a single write, so lines of several threads or
// processes do not interleave. What a message holds is written as PrintableText shows it
// (plat/printable_text.h: tabs kept, CR and LF as "\r" and "\n"), so a text it quotes
// cannot act on a terminal; the line ends that close it ("\n", "\r\n") stay as they are.
// The capture keeps each message exactly as given.
//
// The capture is bounded: it keeps the newest kDebugCaptureMaxMessages messages and at most
// kDebugCaptureMaxUnits UTF-16 units of text in all, dropping the oldest messages first
// (DebugOutputDropped() counts them); a single message longer than kDebugMessageMaxUnits
// is kept cut to that length (the destination still gets it whole).
//
// Every function is safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

inline constexpr std::size_t kDebugCaptureMaxMessages = 4096;
inline constexpr std::size_t kDebugCaptureMaxUnits = 1 << 20;
inline constexpr std::size_t kDebugMessageMaxUnits = 1 << 16;

// Sends a UTF-16 message. A null message is ignored.
void OutputDebugString(const char16_t* message);
void OutputDebugString(std::u16string_view message);

// Sends a narrow message in the ANSI code page (bytes that are not valid there become
// U+FFFD). A null message is ignored.
void OutputDebugString(const char* message);

// The captured messages, oldest first. Take* also clears the capture.
std::vector<std::u16string> ReadDebugOutput();
std::vector<std::u16string> TakeDebugOutput();

// Empties the capture and resets the drop count.
void ClearDebugOutput();

// How many messages the bounds have dropped since the last clear.
std::size_t DebugOutputDropped();

// Chooses the destination with the same syntax as KDRM_DEBUG_OUTPUT (empty: capture
// only), replacing the environment's choice. Returns false when the named file cannot be
// opened (messages are then captured only).
bool SetDebugOutputDestination(std::string_view spec);

// Where messages go, for a person to read: "captured only", "stderr", the file's path, or
// "captured only (cannot open <path>: <reason>)".
std::string DebugOutputDestination();

}  // namespace plat

// The message-box client function through which the shell shows a box. Until the message box
// component exists, the installed handler logs the text and answers as a box that was closed
// without its OK button; tests and hosts may install another handler.
#pragma once

#include <cstdint>

#include "plat/message.h"

// Button sets of the type's low four bits, and the answers a box gives.
inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr std::int32_t IDOK = 1;
inline constexpr std::int32_t IDCANCEL = 2;
inline constexpr std::int32_t IDABORT = 3;
inline constexpr std::int32_t IDRETRY = 4;
inline constexpr std::int32_t IDYES = 6;
inline constexpr std::int32_t IDNO = 7;
// The answer to a type the box does not support.
inline constexpr std::int32_t kMessageBoxUnsupported = 6;

// Shows `text` with `caption` (either may be null) in a box of `type` owned by `owner` (0:
// none) and returns the answer. Called on the UI thread.
using KdrmMessageBoxHandler = std::int32_t (*)(plat::HWND owner, const char16_t* text,
                                               const char16_t* caption, std::uint32_t type);

// The client function: 0 for a null text, else the installed handler's answer.
std::int32_t KdrmMessageBox(plat::HWND owner, const char16_t* text, const char16_t* caption,
                            std::uint32_t type);

// Installs `handler` (null: the built-in one) and returns the handler installed before.
// Not synchronised with calls: install before the shell runs.
KdrmMessageBoxHandler SetKdrmMessageBoxHandler(KdrmMessageBoxHandler handler);

// The built-in handler: writes "KdrmMessageBoxImpl : ", the text and "\n" to the debugger
// output, logs the caption, type and text, and answers as a closed box: 0 for MB_OK, IDCANCEL for
// OK/Cancel and Retry/Cancel, IDRETRY for Abort/Retry/Ignore, IDNO for the Yes/No sets,
// kMessageBoxUnsupported for a button set above 5 or icon bits above 0x40.
std::int32_t ClosedMessageBox(plat::HWND owner, const char16_t* text, const char16_t* caption,
                              std::uint32_t type);

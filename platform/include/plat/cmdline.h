// Command lines: the single text a Windows program receives, and the argument vector a
// POSIX program receives.
//
// A program started through CreateProcess (process.h) gets both: its argv is the command-line
// text split by the rules below, and the exact text travels in the environment variable
// KDRM_COMMAND_LINE (UTF-8), so GetCommandLine gives back exactly what the parent passed,
// quotes and spacing included. A program started any other way (a shell, a test runner) gets
// a text rebuilt from its argv by the same rules.
//
// Splitting rules (those of the Microsoft C run time since Visual C++ 2008, which builds the
// argv of a Windows program's main from its command line):
//   - The first argument (the program name) runs to the first space or tab outside double
//     quotes; the quotes are dropped and backslashes are taken literally. A text starting
//     with a space gives an empty program name.
//   - Later arguments are separated by runs of spaces and tabs.
//   - 2n backslashes before a double quote give n backslashes, and the quote opens or closes
//     a quoted part; 2n+1 backslashes before a quote give n backslashes and a literal quote.
//     Backslashes not before a quote are literal.
//   - Inside a quoted part, two double quotes give one literal quote and the part goes on.
//   - An unclosed quoted part runs to the end of the text.
//
// Every function is safe to call from several threads, except that SetCommandLine must not
// race with users of the pointer GetCommandLine returned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Name of the environment variable that carries the exact command-line text to a child.
inline constexpr char kCommandLineVariable[] = "KDRM_COMMAND_LINE";

// Splits `text` into arguments by the rules above. Always returns at least one element
// (the program name, possibly empty). Never fails; any text is accepted.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text);

// Quotes one argument so that SplitCommandLine gives it back unchanged in a position after
// the first: as it is when it is non-empty and holds no space, tab, newline, vertical tab or
// double quote; otherwise in double quotes, with backslashes doubled before a quote and at
// the end and each quote escaped with a backslash.
std::u16string QuoteArgument(std::u16string_view arg);

// Quotes a program name (the first argument): in double quotes when it is empty or holds a
// space or tab, as it is otherwise. A program name cannot hold a double quote (Windows file
// names cannot); one given here is dropped, since the first argument has no escape.
std::u16string QuoteProgramName(std::u16string_view program);

// The command line whose split is `argv` (for argv[0] see QuoteProgramName): the quoted
// arguments joined by single spaces. Empty for an empty vector.
std::u16string JoinCommandLine(const std::vector<std::u16string>& argv);

// The command-line text of this process (GetCommandLineW): the text set by SetCommandLine;
// else the text of KDRM_COMMAND_LINE when the variable holds valid UTF-8 whose split equals
// the argv this process received (so a variable inherited through a program that did not
// go through CreateProcess is not believed); else JoinCommandLine of the received argv
// (bytes that are not UTF-8 become U+FFFD). Computed once; the pointer stays valid until
// the next SetCommandLine.
const char16_t* GetCommandLine();

// Makes `text` the answer of GetCommandLine from now on (for tests and for hosts that
// receive their command line another way).
void SetCommandLine(std::u16string_view text);

}  // namespace plat

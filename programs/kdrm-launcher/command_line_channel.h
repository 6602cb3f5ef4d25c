// A private way in for the launcher's secrets. Arguments are readable by every local user in
// /proc/<pid>/cmdline from exec until the host hides them; a descriptor the caller hands down
// (a pipe, standard input) is not. "kdrm-launcher --command-line-fd N" (or "-" for standard
// input) reads its whole command line from there and treats it exactly as arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace launcher {

// The most the channel may carry: the longest command line a Windows program can be given
// (32767 characters), in bytes.
inline constexpr std::size_t kMaxCommandLineBytes = 32767;

// The host's option that names the channel.
inline constexpr char kCommandLineFdOption[] = "--command-line-fd";

// The descriptor named by `text`: "-" is standard input, else a decimal number of 0 to 1023.
// False when it is neither.
bool ParseCommandLineFd(const std::string& text, int* fd);

// Opens /dev/null on each of the standard descriptors 0-2 that is closed, so that no file
// opened later takes its number (and reaches every child as its input or output). Returns
// those it opened, as bits (1 << fd).
unsigned OpenClosedStandardDescriptors();

// Reads descriptor `fd` to its end: the arguments (the program name not among them), each
// ended by a zero byte, the last one's zero optional unless that argument is empty
// ("printf '%s\0' ARGS..." writes them).
// Nothing is read past kMaxCommandLineBytes. False with *error (never the contents) when the
// descriptor is not open, a read fails, the text is longer than kMaxCommandLineBytes, or an
// argument is not valid UTF-8. Afterwards fd is closed, or, when it is one of 0-2, points at
// /dev/null: what the channel carried reaches no child. What was read is wiped from memory
// once split.
bool ReadCommandLineChannel(int fd, std::vector<std::string>* arguments, std::string* error);

// When `arguments` (program name first, as KeepAndHideArguments gives them) ask for the
// channel (first "--command-line-fd N" or "--command-line-fd=N", and nothing more), replaces everything after
// the program name with what it carries and makes that the platform's command line
// (plat::GetCommandLine). 0 when not asked for, 1 when replaced, -1 with *error when the
// option comes with other arguments, names no descriptor, or the channel cannot be read.
// `closedAtStart` (from OpenClosedStandardDescriptors) names standard descriptors that count
// as not open.
int UseCommandLineChannel(std::vector<std::string>* arguments, std::string* error,
                          unsigned closedAtStart = 0);

// True when /proc is mounted with "hidepid" set to hide other users' processes (read from
// `mountinfo`, the text of /proc/self/mountinfo).
bool ProcHidesProcesses(const std::string& mountinfo);

// True when `words` (the application's command line, program name left out) hold a login
// key, ticket, signature or proxy password: something the shown command line masks.
bool HoldsSecrets(const std::vector<std::string>& words);

}  // namespace launcher

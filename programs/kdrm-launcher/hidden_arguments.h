// The launcher's own arguments hold the login key, ticket, signature and proxy password, and
// every local user can read a process's arguments (/proc/<pid>/cmdline) while it runs. The
// host keeps a copy of them first and then clears them where the kernel shows them.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// Copies argv[0..argc) and hands the copy to the platform as this process's command line
// (plat::GetCommandLine gives it back, joined by the Windows rules), then overwrites the
// bytes of argv[1..argc) with zeros, so that /proc/<pid>/cmdline shows only the program name
// from then on. argv[0] stays (the C library's program name points into it). Returns the
// copy. Call it first thing in main, before any other thread starts.
std::vector<std::string> KeepAndHideArguments(int argc, char** argv);

}  // namespace launcher

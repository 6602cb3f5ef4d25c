// Process and thread identifiers as Windows gives them: 32-bit numbers, unique among the
// running processes / threads of the system (the kernel's pid and tid here). A thread id is
// never 0.
#pragma once

#include <cstdint>

namespace plat {

// The calling process's id (GetCurrentProcessId). Correct in a forked child too.
std::uint32_t GetCurrentProcessId();

// The calling thread's id (GetCurrentThreadId); the main thread's equals the process id.
std::uint32_t GetCurrentThreadId();

}  // namespace plat

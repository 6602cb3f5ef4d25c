// Threads with handles, shaped after CreateThread.
//
// A thread handle is signalled when the thread has ended, after the thread's message queue
// and windows are gone (message.h, window.h); WaitForSingleObject (wait.h) waits for that.
// Ending a thread from outside (TerminateThread) is not offered: a POSIX thread cannot be
// stopped safely; ask it to return instead.
//
// Every function is safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/handle.h"
#include "plat/named.h"

namespace plat {

// The function a thread runs; its result is the thread's exit code.
using LPTHREAD_START_ROUTINE = std::uint32_t (*)(void* parameter);

// Starts a thread running start(parameter). `stack_size` 0 takes the default; smaller
// sizes than the system's minimum are raised to it. `flags`: 0, or CREATE_SUSPENDED
// (process.h's value, 0x4) to hold the thread until ResumeThread. The thread's id goes to
// *thread_id when not null. Returns the handle (close it with CloseHandle; the thread runs
// on regardless), or null with ERROR_INVALID_PARAMETER (null start, other flags) or
// ERROR_NOT_ENOUGH_MEMORY (the system could not start a thread).
HANDLE CreateThread(const SECURITY_ATTRIBUTES* attributes, std::size_t stack_size,
                    LPTHREAD_START_ROUTINE start, void* parameter, std::uint32_t flags,
                    std::uint32_t* thread_id);

// Lets a thread made with CREATE_SUSPENDED run. Returns the previous suspend count (1 for a
// held thread, 0 for a running one), or 0xFFFFFFFF with ERROR_INVALID_HANDLE.
std::uint32_t ResumeThread(HANDLE thread);

// STILL_ACTIVE (259) while the thread runs, then the value its function returned. Also
// accepts the thread handle of CreateProcess (the process's exit code). False with
// ERROR_INVALID_HANDLE.
bool GetExitCodeThread(HANDLE thread, std::uint32_t* exit_code);

// The thread's id; 0 with ERROR_INVALID_HANDLE.
std::uint32_t GetThreadId(HANDLE thread);

}  // namespace plat

// The system calls through which the process helpers (process_helpers.h) open and end other
// processes, gathered behind one small interface so that a test can make one of them fail
// (a process that may not be opened, a termination that is refused) without special cases
// in the helpers. The platform's calls stand behind it unless a test installs another.
//
//   class RefuseOpen : public ProcessCallsWrapper {
//       plat::HANDLE OpenProcess(std::uint32_t access, std::uint32_t pid) override { ... }
//   };
//   RefuseOpen calls(CurrentProcessCalls());
//   ScopedProcessCalls use(&calls);
//
// Safe to use from several threads; installing another set is for tests, between uses.
#pragma once

#include <cstdint>

#include "plat/handle.h"

class ProcessCalls {
public:
    ProcessCalls() = default;
    ProcessCalls(const ProcessCalls&) = delete;
    ProcessCalls& operator=(const ProcessCalls&) = delete;
    virtual ~ProcessCalls();

    // plat::OpenProcess: a handle the caller closes, or null with the last error set.
    virtual plat::HANDLE OpenProcess(std::uint32_t access, std::uint32_t processId) = 0;

    // plat::TerminateProcess: true when the process was told to end.
    virtual bool TerminateProcess(plat::HANDLE process, std::uint32_t exitCode) = 0;
};

// Forwards every call to another set; derive from it to change one call only.
class ProcessCallsWrapper : public ProcessCalls {
public:
    explicit ProcessCallsWrapper(ProcessCalls* target) : m_target(target) {}

    plat::HANDLE OpenProcess(std::uint32_t access, std::uint32_t processId) override {
        return m_target->OpenProcess(access, processId);
    }
    bool TerminateProcess(plat::HANDLE process, std::uint32_t exitCode) override {
        return m_target->TerminateProcess(process, exitCode);
    }

private:
    ProcessCalls* m_target;
};

// The platform's calls. Never null; lives as long as the module.
ProcessCalls* PlatformProcessCalls();

// The set in use: the one installed with SetProcessCalls, else PlatformProcessCalls().
ProcessCalls* CurrentProcessCalls();

// Installs `calls` (null: back to the platform's) and returns the set that was in use. The
// caller keeps ownership and keeps it alive while it is installed.
ProcessCalls* SetProcessCalls(ProcessCalls* calls);

class ScopedProcessCalls {
public:
    explicit ScopedProcessCalls(ProcessCalls* calls) : m_previous(SetProcessCalls(calls)) {}
    ~ScopedProcessCalls() { SetProcessCalls(m_previous); }
    ScopedProcessCalls(const ScopedProcessCalls&) = delete;
    ScopedProcessCalls& operator=(const ScopedProcessCalls&) = delete;

private:
    ProcessCalls* m_previous;
};

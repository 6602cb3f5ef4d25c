/*
 * Routes process opening and termination through a replaceable ProcessCalls object.
 * CurrentProcessCalls returns the object installed with SetProcessCalls, or, when none is, a
 * PlatformCalls that forwards to the platform. SetProcessCalls returns the previous object the
 * same way, so a caller can restore it. Installing null goes back to the platform calls.
 */
#include "framework/process_calls.h"

#include <atomic>

#include "plat/process.h"

ProcessCalls::~ProcessCalls() = default;

namespace {

class PlatformCalls : public ProcessCalls {
public:
    plat::HANDLE OpenProcess(std::uint32_t access, std::uint32_t processId) override {
        return plat::OpenProcess(access, false, processId);
    }
    bool TerminateProcess(plat::HANDLE process, std::uint32_t exitCode) override {
        return plat::TerminateProcess(process, exitCode);
    }
};

std::atomic<ProcessCalls*> g_installed{nullptr};

}  // namespace

ProcessCalls* PlatformProcessCalls() {
    static PlatformCalls* calls = new PlatformCalls;  // never destroyed: used until the end
    return calls;
}

ProcessCalls* CurrentProcessCalls() {
    ProcessCalls* calls = g_installed.load();
    return calls != nullptr ? calls : PlatformProcessCalls();
}

ProcessCalls* SetProcessCalls(ProcessCalls* calls) {
    ProcessCalls* previous = g_installed.exchange(calls);
    return previous != nullptr ? previous : PlatformProcessCalls();
}

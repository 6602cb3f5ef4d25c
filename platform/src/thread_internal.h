// What thread handles of threads and of started processes have in common.
#pragma once

#include <cstdint>

#include "plat/wait.h"

namespace plat::detail {

class ThreadHandleObject : public WaitableObject {
public:
    // STILL_ACTIVE while it runs, then its exit code; false (with the last error) when that
    // cannot be known.
    virtual bool ExitCode(std::uint32_t* code) = 0;
    virtual std::uint32_t ThreadId() const = 0;
};

}  // namespace plat::detail

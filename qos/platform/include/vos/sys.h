// System limits, terminal names, the layer's start and its error tables.
#pragma once

#include <cstddef>
#include <cstdint>

// sysconf names 1-10: 1 → 65535, 2 → 64, 3 → 1000, 4 and 7 → -1, 5 → 0, 6 → 255, 8 → 20,
// 9 → 3, 10 → 199009; others -1 with EINVAL.
long vos_sysconf(int name);
// pathconf names 1-9: 1 and 6 → 0, 2 → 1, 3 and 4 → 126, 5 → 12, 7 → 260, 8 → 512,
// 9 → -1; others -1 with EINVAL. The path or descriptor is not consulted.
long vos_pathconf(const char* path, int name);
long vos_fpathconf(int fd, int name);
int vos_getpagesize();
// Stack blocks. The size a block of `size` bytes takes, rounded up to a multiple of 4; -1
// with ENOMEM above kVosStackMax (a larger block belongs on the heap: the stack would
// overflow).
inline constexpr std::size_t kVosStackMax = 64 * 1024;
long vos_stack_size(std::size_t size);
// A block of `size` bytes on the caller's stack, valid until the caller returns; null with
// ENOMEM above kVosStackMax. A macro, since a function's stack block would end with it.
#define vos_alloca(size)                                                                       \
    ({                                                                                         \
        const long vos_alloca_bytes_ = vos_stack_size(size);                                   \
        vos_alloca_bytes_ < 0 ? static_cast<void*>(nullptr)                                    \
                              : __builtin_alloca(static_cast<std::size_t>(vos_alloca_bytes_)); \
    })

// 0 → "CONIN$", 1 and 2 → "CONOUT$"; others null with ENOTTY. The _r form copies into buf
// (ERANGE when it does not fit) and returns 0 or the errno.
const char* vos_ttyname(int fd);
int vos_ttyname_r(int fd, char* buf, int length);
// 512: the NT family.
int vos_platform_kind();
// Nothing to install or start on Linux: signals are the system's own; 0.
int vos_init();
int vos_cleanup();

// The layer's errno for a Windows error code (0 for one without a match), for a COM result,
// and for the C library's errno (the numbering of vos/errno.h; values without a twin
// there keep their number).
int vos_errno_of_winerror(std::uint32_t code);
int vos_errno_of_hresult(std::uint32_t hr);
int vos_errno_of_native(int err);

// The layer's own errno: one value per thread, in the numbering of the Microsoft C run time
// (1-42: 1 EPERM, 2 ENOENT, 3 ESRCH, 4 EINTR, 9 EBADF, 11 EAGAIN, 12 ENOMEM, 13 EACCES,
// 14 EFAULT, 17 EEXIST, 22 EINVAL, 25 ENOTTY, 34 ERANGE, 38 ENAMETOOLONG, 40 ENOSYS)
// extended by 61-123 for the socket errors (vnet.h). Never the C library's errno: the two
// numberings differ (ENAMETOOLONG is 36 and ENOSYS 38 in Linux's).
#pragma once

namespace vos_errno_values {
inline constexpr int kEperm = 1;
inline constexpr int kEnoent = 2;
inline constexpr int kEsrch = 3;
inline constexpr int kEintr = 4;
inline constexpr int kEio = 5;
inline constexpr int kEbadf = 9;
inline constexpr int kEagain = 11;
inline constexpr int kEnomem = 12;
inline constexpr int kEacces = 13;
inline constexpr int kEfault = 14;
inline constexpr int kEexist = 17;
inline constexpr int kEinval = 22;
inline constexpr int kEnotty = 25;
inline constexpr int kErange = 34;
inline constexpr int kEnametoolong = 38;
inline constexpr int kEnosys = 40;
inline constexpr int kEopnotsupp = 95;
inline constexpr int kEtimedout = 110;
inline constexpr int kEshortcut = 116;
}  // namespace vos_errno_values

// The calling thread's value, 0 until something sets it.
int vos_errno();
void vos_set_errno(int value);

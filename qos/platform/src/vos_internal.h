// Helpers shared by the layer's files.
#pragma once

#include <string>

namespace vos_internal {

// Sets the layer's errno and returns -1.
int Fail(int err);
// Sets the layer's errno from the C library's errno and returns -1.
int FailNative();
// Sets the layer's errno from the platform's last error and returns -1.
int FailPlatform();
// A Windows-form path in the ANSI code page as a UTF-16 path; false (EINVAL) when null or
// not convertible.
bool WidePath(const char* path, std::u16string* out);
// The same path as a host path; false (EINVAL) when it has none.
bool HostPath(const char* path, std::string* out);

}  // namespace vos_internal

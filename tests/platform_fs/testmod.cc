// A module loaded by the module tests under several ".dll" names.
#include "plat/module.h"

namespace {
int g_value = 41;
}  // namespace

extern "C" __attribute__((visibility("default"))) int TestModuleValue() {
    return ++g_value;
}

// The module that holds this code, as a module finds its own handle.
extern "C" __attribute__((visibility("default"))) plat::HMODULE TestModuleSelf() {
    return plat::GetModuleFromAddress(reinterpret_cast<const void*>(&TestModuleSelf));
}

extern "C" {
__attribute__((visibility("default"))) int TestModuleData = 7;
}

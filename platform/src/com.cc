#include "plat/com.h"

#include <cstdio>

namespace plat {

std::string GuidToString(const GUID& g) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

HRESULT LoadClassObject(HMODULE module, const GUID& clsid, const GUID& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (module == nullptr) return E_POINTER;
    FARPROC proc = GetProcAddress(module, "DllGetClassObject");
    if (proc == nullptr) return HRESULT_PROC_NOT_FOUND;
    auto* entry = reinterpret_cast<PFN_DllGetClassObject>(proc);
    const HRESULT hr = entry(clsid, iid, out);
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

}  // namespace plat

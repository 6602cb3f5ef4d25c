/*
 * Formats GUIDs as brace-enclosed hex strings and obtains class objects through a module's
 * exported DllGetClassObject. It also provides VARIANT init, clear and copy for a small set of
 * types. KnownType decides which types clear and copy will touch; any other type is refused with
 * DISP_E_TYPEMISMATCH, and the variant is left as it was.
 */
#include "plat/com.h"

#include <cstdio>

namespace plat {

std::string GuidToString(const GUID& g) {
    // 38 characters ({8-4-4-4-12} with four dashes and two braces) plus the NUL.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

HRESULT LoadClassObject(HMODULE module, const GUID& clsid, const GUID& iid, void** out) {
    // *out is nulled before the other checks, so every later failure leaves it null.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (module == nullptr) return E_POINTER;
    FARPROC proc = GetProcAddress(module, "DllGetClassObject");
    if (proc == nullptr) return HRESULT_PROC_NOT_FOUND;
    auto* entry = reinterpret_cast<PFN_DllGetClassObject>(proc);
    const HRESULT hr = entry(clsid, iid, out);
    // Even if the entry point wrote something before failing, the caller gets null.
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

namespace {

bool KnownType(VARTYPE vt) {
    if ((vt & VT_BYREF) != 0) {
        const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
        // By-reference variants are allowed only for these four base types.
        return base == VT_I4 || base == VT_BSTR || base == VT_VARIANT || base == VT_BOOL;
    }
    return vt == VT_EMPTY || vt == VT_I4 || vt == VT_BSTR || vt == VT_DISPATCH ||
           vt == VT_BOOL || vt == VT_UNKNOWN;
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->byref = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_POINTER;
    if (!KnownType(v->vt)) return DISP_E_TYPEMISMATCH;
    // A by-reference variant keeps the VT_BYREF bit in vt, so it falls to default; it owns
    // nothing, so nothing is freed.
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
            if (v->pdispVal != nullptr) v->pdispVal->Release();
            break;
        case VT_UNKNOWN:
            if (v->punkVal != nullptr) v->punkVal->Release();
            break;
        default:
            break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_POINTER;
    if (!KnownType(src->vt)) return DISP_E_TYPEMISMATCH;
    // Clearing dest when it is src would free what is about to be copied.
    if (dest == src) return S_OK;
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) return cleared;
    // A shallow copy first. A BSTR then gets its own allocation, and interface pointers get an
    // AddRef. If allocation fails, dest has already been cleared and stays empty.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if (src->vt == VT_DISPATCH && src->pdispVal != nullptr) {
        src->pdispVal->AddRef();
    } else if (src->vt == VT_UNKNOWN && src->punkVal != nullptr) {
        src->punkVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

}  // namespace plat

// COM basics, shaped after the Windows SDK: GUID, HRESULT codes, IUnknown, IClassFactory and
// the DllGetClassObject export of an in-process server; automation (IDispatch, a VARIANT
// subset, DISPPARAMS) and connection points. Strings that cross a COM interface
// are BSTRs of bstr.h, so one allocator serves every module of the process.
//
// Interfaces are declared in slot order without virtual destructors, so a slot number is a
// vtable index as on Windows. A module that serves COM classes exports
//   extern "C" HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out);
// and LoadClassObject below finds and calls it.
#pragma once

#include <cstdint>
#include <string>

#include "plat/bstr.h"
#include "plat/guid.h"
#include "plat/module.h"

namespace plat {

// HRESULT, S_OK, E_POINTER and E_FAIL come with GUID from guid.h.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), ERROR_MOD_NOT_FOUND.
inline constexpr HRESULT HRESULT_PROC_NOT_FOUND = static_cast<HRESULT>(0x8007007Fu);
inline constexpr HRESULT HRESULT_MOD_NOT_FOUND = static_cast<HRESULT>(0x8007007Eu);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}

namespace com_detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr std::uint32_t Hex(const char* text, int from, int digits, bool* ok) {
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(text[from + i]);
        if (d < 0) *ok = false;
        value = value * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    return value;
}
}  // namespace com_detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, either letter case).
// False, *out unchanged, for anything else. Usable in constant expressions.
constexpr bool ParseGuid(const char* text, GUID* out) {
    if (text == nullptr || out == nullptr) return false;
    int length = 0;
    while (text[length] != '\0' && length < 39) ++length;
    if (length != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-') {
        return false;
    }
    bool ok = true;
    GUID g{};
    g.Data1 = com_detail::Hex(text, 1, 8, &ok);
    g.Data2 = static_cast<std::uint16_t>(com_detail::Hex(text, 10, 4, &ok));
    g.Data3 = static_cast<std::uint16_t>(com_detail::Hex(text, 15, 4, &ok));
    g.Data4[0] = static_cast<std::uint8_t>(com_detail::Hex(text, 20, 2, &ok));
    g.Data4[1] = static_cast<std::uint8_t>(com_detail::Hex(text, 22, 2, &ok));
    for (int i = 0; i < 6; ++i) {
        g.Data4[2 + i] = static_cast<std::uint8_t>(com_detail::Hex(text, 25 + 2 * i, 2, &ok));
    }
    if (!ok) return false;
    *out = g;
    return true;
}

// A GUID from a literal; a malformed literal does not compile in a constant expression.
consteval GUID MakeGuid(const char* text) {
    GUID g{};
    if (!ParseGuid(text, &g)) throw "malformed GUID literal";
    return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as StringFromGUID2 writes it.
std::string GuidToString(const GUID& guid);

inline constexpr GUID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");

// Slots 0-2 of every COM interface. QueryInterface sets *out (null on failure) and adds a
// reference on success; AddRef and Release return the new count. No virtual destructor:
// the object frees itself when Release brings its count to 0.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Slots 3-4: CreateInstance(outer, iid, out) makes a new object and asks it for `iid`; an
// outer object (aggregation) gives CLASS_E_NOAGGREGATION where a class does not support it.
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
    virtual HRESULT LockServer(std::int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// ---- Automation ------------------------------------------------------------------------------

using DISPID = std::int32_t;
using LCID = std::uint32_t;
using VARTYPE = std::uint16_t;

inline constexpr DISPID DISPID_UNKNOWN = -1;
// Invoke flags.
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// The VARIANT types this system passes. VT_BYREF is or-ed with the type pointed to.
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_BYREF = 0x4000;

class IDispatch;
class ITypeInfo;  // never implemented here: type information is not offered

// A tagged value. A VARIANT owns its BSTR and holds one reference to its interface; a by-
// reference one owns nothing.
struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1, wReserved2, wReserved3;
    union {
        std::int32_t lVal;      // VT_I4
        std::int16_t boolVal;   // VT_BOOL: -1 true, 0 false
        BSTR bstrVal;           // VT_BSTR
        IUnknown* punkVal;      // VT_UNKNOWN
        IDispatch* pdispVal;    // VT_DISPATCH
        std::int32_t* plVal;    // VT_BYREF | VT_I4
        BSTR* pbstrVal;         // VT_BYREF | VT_BSTR
        VARIANT* pvarVal;       // VT_BYREF | VT_VARIANT
        void* byref;
    };
};

// Sets vt to VT_EMPTY.
void VariantInit(VARIANT* v);
// Frees what v owns (its BSTR, its reference) and sets vt to VT_EMPTY. S_OK; E_POINTER for
// null; DISP_E_TYPEMISMATCH for a type outside the subset above (v left alone).
HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src into it: a new BSTR, a reference added. E_OUTOFMEMORY when
// the copy cannot be allocated (dest then empty); E_POINTER; DISP_E_TYPEMISMATCH.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// The arguments of a call, in reverse order: rgvarg[0] is the last argument.
struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    std::uint32_t cArgs;
    std::uint32_t cNamedArgs;
};

struct EXCEPINFO {
    std::uint16_t wCode;
    std::uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    std::uint32_t dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

inline constexpr GUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");

// Slots 3-6: late-bound calls by dispatch id. Names are looked up case by case by the
// implementer; arguments arrive in reverse order; `result` may be null.
class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const GUID& riid, char16_t** names, std::uint32_t count,
                                  LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const GUID& riid, LCID lcid, std::uint16_t flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                           std::uint32_t* argErr) = 0;

protected:
    ~IDispatch() = default;
};

// A dispatch object that offers no type information and, unless it says otherwise, looks no
// name up (E_NOTIMPL): objects derive from it and write Invoke and their references.
class DispatchWithoutTypeInfo : public IDispatch {
public:
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const GUID&, char16_t**, std::uint32_t, LCID, DISPID*) override {
        return E_NOTIMPL;
    }

protected:
    ~DispatchWithoutTypeInfo() = default;
};

// ---- Connection points ---------------------------------------------------------------------

inline constexpr GUID IID_IConnectionPointContainer =
    MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr GUID IID_IConnectionPoint = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");

class IConnectionPointContainer;
class IEnumConnections;       // enumeration is not offered here (E_NOTIMPL)
class IEnumConnectionPoints;  // idem

// Slots 3-7: one outgoing interface of an object. Advise keeps one reference to the sink
// (asked for the outgoing interface) and gives a non-zero cookie; Unadvise releases it.
class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(GUID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

protected:
    ~IConnectionPoint() = default;
};

// Slots 3-4: finds the connection point of an outgoing interface (CONNECT_E_NOCONNECTION,
// *out null, when there is none).
class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    virtual HRESULT FindConnectionPoint(const GUID& iid, IConnectionPoint** out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// The export of an in-process COM server.
using PFN_DllGetClassObject = HRESULT (*)(const GUID& clsid, const GUID& iid, void** out);

// Finds "DllGetClassObject" in `module` and asks it for `clsid`'s object under `iid`.
// *out is set to null first. HRESULT_PROC_NOT_FOUND when the export is missing, E_POINTER
// for a null module or out; otherwise what the export answers.
HRESULT LoadClassObject(HMODULE module, const GUID& clsid, const GUID& iid, void** out);

// An owning reference to a COM interface: releases on destruction and reset, adds a
// reference on copy. Not safe to share one instance between threads.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ComPtr& operator=(ComPtr other) noexcept {
        T* held = p_;
        p_ = other.p_;
        other.p_ = held;
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller already holds.
    static ComPtr Attach(T* p) {
        ComPtr result;
        result.p_ = p;
        return result;
    }
    // Adds a reference of its own.
    static ComPtr Share(T* p) {
        if (p != nullptr) p->AddRef();
        return Attach(p);
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases what is held and gives the slot for an out argument.
    T** Put() {
        Reset();
        return &p_;
    }
    void Reset() {
        if (p_ != nullptr) {
            T* held = p_;
            p_ = nullptr;
            held->Release();
        }
    }
    // Gives up the reference without releasing it.
    T* Detach() {
        T* held = p_;
        p_ = nullptr;
        return held;
    }

private:
    T* p_ = nullptr;
};

}  // namespace plat

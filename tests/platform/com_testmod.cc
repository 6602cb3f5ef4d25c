// A module that serves one COM class, for the loading tests: its factory makes objects that
// count their references and the live objects of the module.
#include <atomic>

#include "plat/com.h"

namespace {

// These must equal the test's GUIDs by value; only the letter case of kIidThing differs.
constexpr plat::GUID kClsid = plat::MakeGuid("{6F1D2E34-0A9B-4C1D-8E2F-30415263A4B5}");
constexpr plat::GUID kIidThing = plat::MakeGuid("{6F1D2E34-0A9B-4C1D-8E2F-30415263A4B6}");

// Counts Things constructed and not yet destroyed, and is read through ComTestLiveObjects.
std::atomic<int> g_live{0};

class Thing final : public plat::IUnknown {
public:
    Thing() { ++g_live; }
    // out is cleared before the check, so a refusal leaves it null. A success adds the reference
    // that the caller will release.
    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (!(iid == plat::IID_IUnknown) && !(iid == kIidThing)) return plat::E_NOINTERFACE;
        *out = this;
        AddRef();
        return plat::S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // The count is read into left before delete, so no member is touched once the object is
        // gone. The private destructor leaves Release as the only way to destroy a Thing.
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    ~Thing() { --g_live; }
    std::atomic<std::uint32_t> refs_{1};
};

class Factory final : public plat::IClassFactory {
public:
    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (!(iid == plat::IID_IUnknown) && !(iid == plat::IID_IClassFactory)) {
            return plat::E_NOINTERFACE;
        }
        *out = static_cast<plat::IClassFactory*>(this);
        return plat::S_OK;
    }
    // The factory is a single static object, so it keeps no count, returns fixed values and is
    // never deleted.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    plat::HRESULT CreateInstance(plat::IUnknown* outer, const plat::GUID& iid,
                                 void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return plat::CLASS_E_NOAGGREGATION;
        // A new Thing starts with one reference, and QueryInterface adds one on success. The
        // Release below then drops the construction reference, so the caller holds the only one.
        // If the interface is refused, the Thing is deleted at once and g_live falls back.
        auto* thing = new Thing;
        const plat::HRESULT hr = thing->QueryInterface(iid, out);
        thing->Release();
        return hr;
    }
    plat::HRESULT LockServer(std::int32_t) override { return plat::S_OK; }
};

Factory g_factory;

}  // namespace

// Default visibility keeps this unmangled symbol exported from the module. out is cleared first,
// so every failure leaves it null.
extern "C" __attribute__((visibility("default"))) plat::HRESULT DllGetClassObject(
    const plat::GUID& clsid, const plat::GUID& iid, void** out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = nullptr;
    if (!(clsid == kClsid)) return plat::CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" __attribute__((visibility("default"))) int ComTestLiveObjects() { return g_live; }

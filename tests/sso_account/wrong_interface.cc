// A module that exports DllGetClassObject for the SSO platform's class id but cannot give
// what the loader asks for next: with KDRM_REFUSE_FACTORY it refuses the class factory
// interface, otherwise its factory makes objects that answer IUnknown only. It counts its
// live objects, so a test sees that the loader released everything it was given.
#include <atomic>
#include <cstdint>

#include "account/sso_platform.h"
#include "plat/com.h"

namespace {

std::atomic<int> g_live{0};

template <class Interface>
class Counted : public Interface {
public:
    Counted() { ++g_live; }
    virtual ~Counted() { --g_live; }
    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (!(iid == plat::IID_IUnknown) && !Answers(iid)) return plat::E_NOINTERFACE;
        *out = this;
        this->AddRef();
        return plat::S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual bool Answers(const plat::GUID& iid) const = 0;

private:
    std::atomic<std::uint32_t> refs_{1};
};

class Thing final : public Counted<plat::IUnknown> {
    bool Answers(const plat::GUID&) const override { return false; }
};

class Factory final : public Counted<plat::IClassFactory> {
public:
    plat::HRESULT CreateInstance(plat::IUnknown* outer, const plat::GUID& iid, void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return plat::CLASS_E_NOAGGREGATION;
        Thing* thing = new Thing;
        const plat::HRESULT hr = thing->QueryInterface(iid, out);
        thing->Release();
        return hr;
    }
    plat::HRESULT LockServer(std::int32_t) override { return plat::S_OK; }

private:
    bool Answers(const plat::GUID& iid) const override { return iid == plat::IID_IClassFactory; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) plat::HRESULT DllGetClassObject(const plat::GUID& clsid,
                                                                                 const plat::GUID& iid,
                                                                                 void** out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = nullptr;
    if (!(clsid == kClsidSSOPlatform)) return plat::CLASS_E_CLASSNOTAVAILABLE;
#ifdef KDRM_REFUSE_FACTORY
    (void)iid;
    return plat::E_NOINTERFACE;
#else
    Factory* factory = new Factory;
    const plat::HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
#endif
}

extern "C" __attribute__((visibility("default"))) int WrongInterfaceLiveObjects() { return g_live.load(); }

// TComponentImpl: the base template of every component class.
//
//   class CTextFile : public TComponentImpl<ITextFile, CID_TEXT_FILE> { ... };
//
// It implements the eight IComponent operations, the release protocol that ends a
// component's life, and the lookup of the framework ini path. Its table continues after the
// class's own interface with two operations of its own, in this order: Uninitialize (the
// class's clean-up, run once by Release) and GetRegistryPath. Those slot numbers therefore
// differ per class (for a class whose interface ends at slot 20 they are 21 and 22).
//
// Components are used on the launcher's UI thread; nothing here is synchronised except the
// module registry calls it makes.
#pragma once

#include <cstdint>
#include <new>

#include "framework/bounded_string.h"
#include "framework/call_guard.h"
#include "framework/component.h"
#include "framework/component_holder.h"
#include "framework/component_ids.h"
#include "framework/registry.h"

// Keep-alive choice of a component class: a keep-alive component survives Release(0) and is
// destroyed only by Release(1).
enum class ComponentLifetime : std::int32_t { kNormal = 0, kKeepAlive = 1 };

template <class TInterface, ComponentId kComponentId>
class TComponentImpl : public TInterface, public CComponentHolder {
public:
    // Every flag as the design fixes it: initialised 1, no guard open, auto-release 0.
    explicit TComponentImpl(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : m_nInitialized(1),
          m_nLockCount(0),
          m_nKeepAlive(lifetime == ComponentLifetime::kKeepAlive ? 1 : 0),
          m_nAutoRelease(0) {}

    TComponentImpl(const TComponentImpl&) = delete;
    TComponentImpl& operator=(const TComponentImpl&) = delete;

    // ---- IComponent ----------------------------------------------------------------------

    ComponentId GetComponentID() override { return kComponentId; }
    std::int32_t GetVersion() override { return 1; }

    // 1. While the module's dll-safe flag is 0: nothing at all.
    // 2. Acts when the class is not keep-alive or bForce is non-zero:
    //    - still initialised: Uninitialize, give back the children kept in the holder's map,
    //      mark uninitialised (so the clean-up runs once);
    //    - no guard open: destroy the object through the holder base and remove it from the
    //      module's live map (telling the factory when the module becomes idle, unless this
    //      is the factory component itself). With a guard open, the last guard to close
    //      calls Release(0) again.
    void Release(std::int32_t bForce) override {
        if (IsDllSafe() == 0) return;
        const bool doIt = m_nKeepAlive == 0 || bForce != 0;
        if (doIt && m_nInitialized != 0) {
            Uninitialize();
            ReleaseAllInMap();
            m_nInitialized = 0;
        }
        if (doIt && m_nLockCount == 0) {
            const ComponentId id = GetComponentID();
            // The live map knows the component by its address; after the delete only that
            // number is passed on, never the pointer itself.
            const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(
                static_cast<IComponent*>(this));
            delete static_cast<CComponentHolder*>(this);
            RemoveComponentAt(address, id != CID_COMPONENT_FACTORY ? 1 : 0);
        }
    }

    std::int32_t GetAutoRelease() override { return m_nAutoRelease; }
    void SetAutoRelease(std::int32_t flag) override { m_nAutoRelease = flag; }
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    // ---- template slots, after the class's own interface ----------------------------------

    // The class's clean-up; run once, by the first Release that acts.
    virtual void Uninitialize() = 0;

    // Copies into out[capacity] the path in when it is a non-empty text, else the framework
    // ini path given to SetDLLRegistry. Nothing is written when out is null, capacity <= 0
    // or the text does not fit.
    virtual void GetRegistryPath(const char16_t* in, char16_t* out, std::int32_t capacity) {
        if (out == nullptr || capacity <= 0) return;
        if (in != nullptr && in[0] != u'\0') {
            SafeStrCopy(out, capacity, in);
        } else {
            CopyRegistryPath(out, capacity);
        }
    }

    // Declared after the template slots so that its table entries come after them.
    // Destroying a component that is still initialised or inside a guarded call is a
    // programming error: it is reported on the debugger output.
    ~TComponentImpl() override {
        if (m_nInitialized != 0 || m_nLockCount != 0) {
            ReportBadDestruction(kComponentId, m_nInitialized, m_nLockCount);
        }
    }

protected:
    // True when the component may still do work. A call on a component that has been
    // released is refused and reported on the debugger output.
    bool CheckInitialized(const char* operation) {
        if (m_nInitialized == 1) return true;
        ReportCallAfterRelease(kComponentId, operation);
        return false;
    }

    std::int32_t m_nInitialized;  // 1 from construction until Release ran the clean-up
    std::int32_t m_nLockCount;    // CCallGuard scopes open on this component
    std::int32_t m_nKeepAlive;    // 1: only a forced release ends the component
    std::int32_t m_nAutoRelease;  // read by the module's auto-release sweep
};

// Opens a guarded operation of a TComponentImpl class: refuses the call (returning the
// given value, nothing for a void operation) on a released component, and keeps the
// component alive until the enclosing scope ends.
//
//   int32_t CFlow::Input(int32_t input) {
//       VABEL_GUARDED_CALL(0);
//       ...
//   }
#define VABEL_GUARDED_CALL(...)                                \
    if (!this->CheckInitialized(__func__)) return __VA_ARGS__; \
    CCallGuard vabelCallGuard_(&this->m_nLockCount, &this->m_nInitialized, this)

// Creator of a component class for the registration list: a new T through the
// non-throwing allocator, or null when allocation or construction fails.
template <class T>
IComponent* CreateComponentInstance() noexcept {
    try {
        T* object = new (std::nothrow) T();
        return object != nullptr ? static_cast<IComponent*>(object) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Registration entry of class T under id.
template <class T>
constexpr ComponentClass ComponentClassOf(ComponentId id) {
    return ComponentClass{id, &CreateComponentInstance<T>};
}

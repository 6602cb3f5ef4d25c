// TComponentImpl: the base template of every component class.
//
//   class CTextFile : public TComponentImpl<ITextFile, CID_TEXT_FILE> { ... };
//
// It implements the eight IComponent operations, the release protocol that ends a
// component's life, and the lookup of the framework ini path. Its table continues after the
// class's own interface with operations of its own, in this order: Uninitialize (the class's
// clean-up, run once by Release; it answers an int32, 0 where the class has no result) and
// GetRegistryPath; module classes add PostEmptyMessage (app/module_impl.h). Those slot
// numbers therefore differ per class (for a class whose interface ends at slot 20 they are
// 21 and 22). Callers reach them by position, so nothing else may come between them: the
// destructor's two table entries come after every template slot.
//
// The template is built in two layers so that a layer with more template slots (the module
// layer) can stand between them:
//   TComponentSlots<TInterface, id>   the interface, the IComponent operations, the flags
//                                     and the template slots;
//   TComponentWithHolder<TSlots>      the holder base, the release protocol and the
//                                     destructor, whose table entries so follow the slots.
// TComponentImpl<TInterface, id> is TComponentWithHolder over TComponentSlots.
//
// Components are used on the launcher's UI thread; nothing here is synchronised except the
// module registry calls it makes.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "framework/bounded_string.h"
#include "framework/call_guard.h"
#include "framework/component.h"
#include "framework/component_holder.h"
#include "framework/component_ids.h"
#include "framework/registry.h"

// Keep-alive choice of a component class: a keep-alive component survives Release(0) and is
// destroyed only by Release(1).
enum class ComponentLifetime : std::int32_t { kNormal = 0, kKeepAlive = 1 };

// The interface, the IComponent operations (but Release), the component's flags and the
// template slots. Never used alone: TComponentWithHolder completes it.
template <class TInterface, ComponentId kComponentId>
class TComponentSlots : public TInterface {
public:
    static constexpr ComponentId kClassComponentId = kComponentId;

    // Every flag as the design fixes it: initialised 1, no guard open, auto-release 0.
    explicit TComponentSlots(ComponentLifetime lifetime)
        : m_nInitialized(1),
          m_nLockCount(0),
          m_nKeepAlive(lifetime == ComponentLifetime::kKeepAlive ? 1 : 0),
          m_nAutoRelease(0) {}

    TComponentSlots(const TComponentSlots&) = delete;
    TComponentSlots& operator=(const TComponentSlots&) = delete;

    // ---- IComponent ----------------------------------------------------------------------

    ComponentId GetComponentID() override { return kComponentId; }
    std::int32_t GetVersion() override { return 1; }
    std::int32_t GetAutoRelease() override { return m_nAutoRelease; }
    void SetAutoRelease(std::int32_t flag) override { m_nAutoRelease = flag; }
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    // ---- template slots, after the class's own interface ----------------------------------

    // The class's clean-up; run once, by the first Release that acts. Called by position
    // too (the application's is KillLaunchedProcess), so it answers an int32: the class's
    // result, 0 where it has none.
    virtual std::int32_t Uninitialize() = 0;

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

protected:
    ~TComponentSlots() = default;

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

// Completes a slots layer (TComponentSlots, or a layer over it that adds template slots)
// into a component: the holder as second base, the release protocol, the destructor.
template <class TSlots>
class TComponentWithHolder : public TSlots, public CComponentHolder {
public:
    explicit TComponentWithHolder(ComponentLifetime lifetime) : TSlots(lifetime) {}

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
        const bool doIt = this->m_nKeepAlive == 0 || bForce != 0;
        if (doIt && this->m_nInitialized != 0) {
            this->Uninitialize();
            ReleaseAllInMap();
            this->m_nInitialized = 0;
        }
        if (doIt && this->m_nLockCount == 0) {
            const ComponentId id = this->GetComponentID();
            // The live map knows the component by its address; after the delete only that
            // number is passed on, never the pointer itself.
            const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(
                static_cast<IComponent*>(this));
            delete static_cast<CComponentHolder*>(this);
            RemoveComponentAt(address, id != CID_COMPONENT_FACTORY ? 1 : 0);
        }
    }

    // Declared after every template slot so that its table entries come after them.
    // Destroying a component that is still initialised or inside a guarded call is a
    // programming error: it is reported on the debugger output.
    ~TComponentWithHolder() override {
        if (this->m_nInitialized != 0 || this->m_nLockCount != 0) {
            ReportBadDestruction(TSlots::kClassComponentId, this->m_nInitialized,
                                 this->m_nLockCount);
        }
    }
};

template <class TInterface, ComponentId kComponentId>
class TComponentImpl : public TComponentWithHolder<TComponentSlots<TInterface, kComponentId>> {
public:
    explicit TComponentImpl(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : TComponentWithHolder<TComponentSlots<TInterface, kComponentId>>(lifetime) {}
};

// Whether T stands on the component base of TInterface and kComponentId (whatever layer of
// template slots lies between).
template <class T, class TInterface, ComponentId kComponentId>
inline constexpr bool kIsComponentOf =
    std::is_base_of_v<TComponentSlots<TInterface, kComponentId>, T> &&
    std::is_base_of_v<CComponentHolder, T>;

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

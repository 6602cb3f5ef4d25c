// TVabelPtr: the smart pointer through which code obtains a component by identifier.
//
//   TVabelPtr<ITextFile> file;                        // static form: ComponentIdOf<ITextFile>
//   TVabelPtr<IComponent> any(nullptr, CID_UI_FLOW);  // run-time form: path and identifier
//   if (file.Get() == nullptr) { ...missing component... }
//
// Construction asks this module's factory component (factory_loader.h) to create the
// component, loading the factory first when there is none yet; the pointer stays null when
// anything fails. Destruction gives the component back: it is first offered to the factory
// (IComponentFactory::ReleaseComponent), and released with Release(0) when the factory
// declines. Detach hands the component to the caller instead.
//
// The choices fixed per smart-pointer type (VabelPtrPolicy):
//   - the loader variant (FactoryLoader) used when the factory must be loaded;
//   - the static form's path: the module's registry path (SetDLLRegistry) or none (null);
//     the run-time form under variant A replaces a null or empty path by the registry path,
//     under variant B passes it unchanged;
//   - release on destroy, or none: then the component's auto-release flag is set to 1 and
//     destruction does nothing (the module-idle notice uses that form for 361).
//
// A smart pointer is never copied or moved: each is a local, a member or a base of one
// owner. It is used on its owner's thread.
#pragma once

#include <concepts>
#include <cstdint>

#include "framework/component.h"
#include "framework/component_factory.h"
#include "framework/factory_loader.h"

// The component identifier of interface T: T::kComponentId, or a specialisation
//   template <> struct TComponentIdOf<IOther> { static constexpr ComponentId value = 42; };
// for an interface declared without one.
template <class T>
struct TComponentIdOf {};

template <class T>
requires requires { { T::kComponentId } -> std::convertible_to<ComponentId>; }
struct TComponentIdOf<T> {
    static constexpr ComponentId value = T::kComponentId;
};

// Whether interface T has a fixed identifier (the static form needs one).
template <class T>
concept HasComponentId = requires {
    { TComponentIdOf<T>::value } -> std::convertible_to<ComponentId>;
};

template <class T>
requires HasComponentId<T>
constexpr ComponentId ComponentIdOf() {
    return TComponentIdOf<T>::value;
}

// The path the static form passes.
enum class StaticPath : std::int32_t { kRegistryPath = 0, kNone = 1 };
// What destruction does.
enum class OnDestroy : std::int32_t { kGiveBack = 0, kKeep = 1 };

struct VabelPtrPolicy {
    FactoryLoader loader = FactoryLoader::kHandedOverFirst;
    StaticPath path = StaticPath::kRegistryPath;
    OnDestroy destroy = OnDestroy::kGiveBack;
};

// The policies in use.
inline constexpr VabelPtrPolicy kVabelPtrDefault{};
inline constexpr VabelPtrPolicy kVabelPtrNoPath{FactoryLoader::kHandedOverFirst,
                                                StaticPath::kNone, OnDestroy::kGiveBack};
inline constexpr VabelPtrPolicy kVabelPtrLoadedFirst{FactoryLoader::kLoadedFirst,
                                                     StaticPath::kRegistryPath,
                                                     OnDestroy::kGiveBack};
inline constexpr VabelPtrPolicy kVabelPtrLoadedFirstNoPath{FactoryLoader::kLoadedFirst,
                                                           StaticPath::kNone, OnDestroy::kGiveBack};
// The module-idle notice's pointer to 361: never gives its component back.
inline constexpr VabelPtrPolicy kVabelPtrModuleIdle{FactoryLoader::kHandedOverFirst,
                                                    StaticPath::kRegistryPath, OnDestroy::kKeep};

// The untyped part of every smart pointer; the child-component holder keeps smart pointers
// of any interface through it. Its only virtual operation is the destructor.
class CVabelPtrBase {
public:
    virtual ~CVabelPtrBase() = default;

    CVabelPtrBase(const CVabelPtrBase&) = delete;
    CVabelPtrBase& operator=(const CVabelPtrBase&) = delete;

    // The held component, or null.
    IComponent* GetComponent() const { return m_pComponent; }

    // Returns the held component and holds nothing afterwards; the caller becomes
    // responsible for it.
    IComponent* DetachComponent() {
        IComponent* p = m_pComponent;
        m_pComponent = nullptr;
        return p;
    }

protected:
    CVabelPtrBase() = default;

    // Creation steps shared by every form: the factory (loaded through `loader` with `path`
    // when missing) creates `id` with `path`; a component so created gets the auto-release
    // flag `autoRelease`. Null when there is no factory or it refuses.
    static IComponent* CreateThroughFactory(ComponentId id, const char16_t* path,
                                            FactoryLoader loader, std::int32_t autoRelease);

    // The run-time form's path under `loader`: variant A turns a null or empty path into
    // the registry path (copied into buffer[kFactoryPathCapacity]).
    static const char16_t* RunTimePath(const char16_t* path, FactoryLoader loader,
                                       char16_t* buffer);

    // Prints "[Vabel_Error] TVabelPtr with ComponentId = 0\n" when id is 0.
    static void CheckIdentifier(ComponentId id);

    // Gives the held component back: offered to the factory, released with Release(0) when
    // the factory declines (or is gone). Holds nothing afterwards.
    void GiveBack();

    IComponent* m_pComponent = nullptr;
};

template <class T, VabelPtrPolicy kPolicy = kVabelPtrDefault>
class TVabelPtr : public CVabelPtrBase {
public:
    // Static form: creates ComponentIdOf<T>() with the policy's path.
    TVabelPtr()
    requires HasComponentId<T>
    {
        char16_t registryPath[kFactoryPathCapacity] = {};
        const char16_t* path = nullptr;
        if constexpr (kPolicy.path == StaticPath::kRegistryPath) {
            CopyRegistryPath(registryPath, kFactoryPathCapacity);
            path = registryPath;
        }
        m_pComponent = CreateThroughFactory(ComponentIdOf<T>(), path, kPolicy.loader,
                                            AutoReleaseFlag());
    }

    // Run-time form: creates `id` (0 prints a debugger line; the factory refuses it).
    TVabelPtr(const char16_t* path, ComponentId id) {
        CheckIdentifier(id);
        char16_t registryPath[kFactoryPathCapacity] = {};
        m_pComponent = CreateThroughFactory(id, RunTimePath(path, kPolicy.loader, registryPath),
                                            kPolicy.loader, AutoReleaseFlag());
    }

    ~TVabelPtr() override {
        if constexpr (kPolicy.destroy == OnDestroy::kGiveBack) GiveBack();
    }

    // The component, or null when none is held. Reading it has no side effect.
    T* Get() const { return static_cast<T*>(m_pComponent); }
    T* operator->() const { return Get(); }

    // Returns the component and holds nothing afterwards; the caller gives it back.
    T* Detach() { return static_cast<T*>(DetachComponent()); }

private:
    static constexpr std::int32_t AutoReleaseFlag() {
        return kPolicy.destroy == OnDestroy::kKeep ? 1 : 0;
    }
};

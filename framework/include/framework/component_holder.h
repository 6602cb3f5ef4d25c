// CComponentHolder: the second base of every component (and a standalone helper) through
// which a component creates the components it uses and gives them back.
//
//   IConfigStore* store = nullptr;
//   if (CreateChildComponent(&store, nullptr)) { ...; ReleaseChildComponent(&store); }
//
// A child created here is owned by the caller, who gives it back with
// ReleaseChildComponent (or IComponent::Release). The holder also owns two collections of
// kept children, smart pointers allocated on the heap: a map keyed by a 32-bit number and a
// list. Code that wants the holder to own a child puts its smart pointer there (KeepInMap,
// KeepInList); ReleaseChildComponent looks there first, and the kept children are given
// back when the component is uninitialised (ReleaseAllInMap, from IComponent::Release) or
// the holder is destroyed.
//
// Its table holds only the deleting destructor: IComponent::Release destroys the whole
// component through it. A holder is used on the thread of its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <type_traits>

#include "framework/component.h"
#include "framework/vabel_ptr.h"

// How a child of interface T that no kept smart pointer holds is given back: Release(0).
// Specialise it for an interface with a release operation of its own.
template <class T>
struct TChildRelease {
    static void Release(T* child) { child->Release(0); }
};

class CComponentHolder {
public:
    // Both collections empty.
    CComponentHolder();

    // ReleaseAllInList, then ReleaseAllInMap; frees both collections.
    virtual ~CComponentHolder();

    CComponentHolder(const CComponentHolder&) = delete;
    CComponentHolder& operator=(const CComponentHolder&) = delete;

    // Creates the component ComponentIdOf<T>() through a run-time smart pointer (`path`
    // null or empty: the registry path under loader variant A) and hands it to the caller
    // in *out. 1 on success; 0 when out is null or the factory gives nothing, *out then
    // unchanged.
    template <class T, VabelPtrPolicy kPolicy = kVabelPtrDefault>
    std::int32_t CreateChildComponent(T** out, const char16_t* path) {
        return CreateChildComponentById<T, kPolicy>(out, ComponentIdOf<T>(), path);
    }

    // The same for an identifier known at run time. Identifier 0 prints the smart
    // pointer's "[Vabel_Error] TVabelPtr with ComponentId = 0\n" and gives 0.
    template <class T, VabelPtrPolicy kPolicy = kVabelPtrDefault>
    std::int32_t CreateChildComponentById(T** out, ComponentId id, const char16_t* path) {
        if (out == nullptr) return 0;
        TVabelPtr<T, kPolicy> child(path, id);
        if (child.Get() == nullptr) return 0;
        *out = child.Detach();
        return 1;
    }

    // Gives back *inout: through the kept map, else the kept list (ReleaseFromMap,
    // ReleaseFromList), else directly (TChildRelease, Release(0) for components). Then sets
    // *inout to null and returns 1. A null inout or *inout gives 0 and changes nothing.
    template <class T>
    std::int32_t ReleaseChildComponent(T** inout) {
        if (inout == nullptr || *inout == nullptr) return 0;
        T* child = *inout;
        std::int32_t released = 0;
        if constexpr (std::is_convertible_v<T*, IComponent*>) {
            released = ReleaseFromMap(child);
            if (released == 0) released = ReleaseFromList(child);
        }
        if (released == 0) {
            TChildRelease<T>::Release(child);
            released = 1;
        }
        *inout = nullptr;
        return released;
    }

    // Finds the first kept smart pointer of the map (or the list) that holds `component`
    // (not null), removes it from the collection, frees it without a second release and
    // calls component->Release(0). 1 when found, else 0.
    std::int32_t ReleaseFromMap(IComponent* component);
    std::int32_t ReleaseFromList(IComponent* component);

    // Deletes every kept smart pointer of the map (each gives its component back) and
    // empties the map.
    void ReleaseAllInMap();

    // Deletes every kept smart pointer of the list (each gives its component back) and
    // empties the list, so a later call or the destructor gives nothing back twice.
    void ReleaseAllInList();

    // Puts a heap-allocated smart pointer into the map under `key` (or at the end of the
    // list); the holder owns it from then on. 0 when kept is null, the key is taken or
    // memory runs out: the caller still owns kept then.
    std::int32_t KeepInMap(std::int32_t key, CVabelPtrBase* kept);
    std::int32_t KeepInList(CVabelPtrBase* kept);

    std::size_t KeptInMapCount() const { return m_keptMap.size(); }
    std::size_t KeptInListCount() const { return m_keptList.size(); }

private:
    std::map<std::int32_t, CVabelPtrBase*> m_keptMap;
    std::list<CVabelPtrBase*> m_keptList;
};

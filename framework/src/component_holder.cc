#include "framework/component_holder.h"

#include <new>
#include <utility>

namespace {

// Frees a kept smart pointer whose component is given back separately.
void FreeWithoutRelease(CVabelPtrBase* kept) {
    kept->DetachComponent();
    delete kept;
}

}  // namespace

CComponentHolder::CComponentHolder() = default;

CComponentHolder::~CComponentHolder() {
    ReleaseAllInList();
    ReleaseAllInMap();
}

std::int32_t CComponentHolder::ReleaseFromMap(IComponent* component) {
    if (component == nullptr) return 0;
    for (auto it = m_keptMap.begin(); it != m_keptMap.end(); ++it) {
        if (it->second->GetComponent() != component) continue;
        // Out of the collection before the release: the child's clean-up may reach this
        // holder again.
        CVabelPtrBase* kept = it->second;
        m_keptMap.erase(it);
        FreeWithoutRelease(kept);
        component->Release(0);
        return 1;
    }
    return 0;
}

std::int32_t CComponentHolder::ReleaseFromList(IComponent* component) {
    if (component == nullptr) return 0;
    for (auto it = m_keptList.begin(); it != m_keptList.end(); ++it) {
        if ((*it)->GetComponent() != component) continue;
        CVabelPtrBase* kept = *it;
        m_keptList.erase(it);
        FreeWithoutRelease(kept);
        component->Release(0);
        return 1;
    }
    return 0;
}

void CComponentHolder::ReleaseAllInMap() {
    // Taken out whole first, so a child released here that reaches this holder again finds
    // nothing to give back a second time.
    std::map<std::int32_t, CVabelPtrBase*> kept;
    kept.swap(m_keptMap);
    for (auto& entry : kept) delete entry.second;
}

void CComponentHolder::ReleaseAllInList() {
    std::list<CVabelPtrBase*> kept;
    kept.swap(m_keptList);
    for (CVabelPtrBase* entry : kept) delete entry;
}

std::int32_t CComponentHolder::KeepInMap(std::int32_t key, CVabelPtrBase* kept) {
    if (kept == nullptr) return 0;
    try {
        return m_keptMap.emplace(key, kept).second ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::int32_t CComponentHolder::KeepInList(CVabelPtrBase* kept) {
    if (kept == nullptr) return 0;
    try {
        m_keptList.push_back(kept);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

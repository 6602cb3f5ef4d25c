/*
 * Keeps the module-wide component registry: a fixed table of creators registered by id, and a map
 * of the live components created through it, both guarded by one critical section. State() builds
 * the guarded state in static storage on first use, which also sets the dll-safe flag to 1, and
 * the state is destroyed at process detach after any components still live are reported.
 * CreateComponent looks up a creator, calls it outside the lock and records the result.
 * RemoveComponentAt drops the record and, once none remain, calls the idle handler with this
 * module's instance. The exported entry points answer unload, cleanup and id queries from the same
 * state.
 */
#include "framework/registry.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <new>

#include "framework/bounded_string.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "plat/debug.h"
#include "plat/format.h"
#include "plat/lock.h"

namespace {

// One registered pair; the table holds them in registration order.
struct CreatorEntry {
    ComponentId id;
    ComponentCreator creator;
};

// Everything the registry lock guards. It lives in static storage and is built on first use
// (a module may register its classes before its attach code runs) and torn down at process
// detach, so it never depends on the order of static constructors and destructors.
struct RegistryState {
    plat::CriticalSection lock;
    // The table has a fixed capacity, and registrations beyond kMaxComponentCreators are dropped
    // without any report.
    CreatorEntry creators[kMaxComponentCreators] = {};
    std::int32_t creatorCount = 0;
    // The map is keyed by the component pointer, so recording the same component twice keeps a
    // single record.
    std::map<IComponent*, LiveComponentRecord> live;
    char16_t registryPath[kRegistryPathCapacity] = {};
};

// Raw storage for the state, so no static constructor or destructor runs on it; State() builds the
// state here and ModuleProcessDetach destroys it.
alignas(RegistryState) unsigned char g_stateStorage[sizeof(RegistryState)];
std::atomic<RegistryState*> g_pState{nullptr};
// Serializes building and tearing down the state, while the atomic pointer lets later lookups skip
// this mutex.
std::mutex g_stateCreation;

// Values read without the lock.
std::atomic<std::int32_t> g_bDllSafe{0};
std::atomic<plat::HINSTANCE> g_hInstance{nullptr};
std::atomic<plat::HMODULE> g_hFactoryModule{nullptr};
std::atomic<ModuleIdleHandler> g_pfnModuleIdle{nullptr};

// The state, creating it (the "lock created" step: the dll-safe flag becomes 1) when needed.
RegistryState& State() {
    RegistryState* state = g_pState.load(std::memory_order_acquire);
    if (state != nullptr) return *state;
    std::lock_guard<std::mutex> creation(g_stateCreation);
    // The pointer is checked again under the mutex, so two first callers build the state only
    // once.
    state = g_pState.load(std::memory_order_relaxed);
    if (state == nullptr) {
        state = new (g_stateStorage) RegistryState();
        // The flag is stored before the state is published with release ordering, so a thread that
        // acquires the pointer also sees this 1.
        g_bDllSafe.store(1);
        g_pState.store(state, std::memory_order_release);
    }
    return *state;
}

// The registry lock for the life of a scope, on a state already looked up.
class StateLock : public plat::CriticalSectionLock {
public:
    explicit StateLock(RegistryState& state) : plat::CriticalSectionLock(state.lock) {}
};

void PrintIdentifierLine(std::int32_t componentId, std::uint32_t creatorId) {
    DebugPrint(u"Vabel[Error]: ComponentID=%d CreatorID=%u", componentId, creatorId);
}

void WriteLeakReport(RegistryState& state) {
    static constexpr char16_t kFrame[] =
        u"Vabel[Error]:================================================================="
        u"\n";
    // The array holds 13 characters of prefix, 65 of rule, the newline and the terminator.
    static_assert(sizeof(kFrame) / sizeof(kFrame[0]) == 13 + 65 + 2);
    // Nothing is printed, frames included, when no component is live.
    if (state.live.empty()) return;
    DebugPrint(u"%s", kFrame);
    DebugPrint(u"Vabel[Error]:Found leak Vabel components. Count:%d\n",
               static_cast<std::int32_t>(state.live.size()));
    // The caller holds the lock, so the map cannot change while it is being printed.
    for (const auto& [pointer, record] : state.live) {
        // The whole 64-bit pointer: a cut one could name another object.
        DebugPrint(u"Vabel[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%016I64x\n",
                   static_cast<std::uint32_t>(record.componentId), record.creatorId,
                   static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)));
    }
    DebugPrint(u"%s", kFrame);
}

}  // namespace

// ---- module life ------------------------------------------------------------------------

void ModuleProcessAttach(plat::HINSTANCE self) {
    g_hInstance.store(self);
    // Builds the state now, if registration has not already done so.
    State();
    // The factory hears when this module becomes idle, unless a handler is already set.
    ModuleIdleHandler none = nullptr;
    // Installs the factory's notifier only when no handler is set, so a handler set through
    // SetModuleIdleHandler before attach is kept.
    g_pfnModuleIdle.compare_exchange_strong(none, &NotifyFactoryModuleIdle);
}

void ModuleProcessDetach() {
    RegistryState* state = g_pState.load(std::memory_order_acquire);
    // If the state was never built, or is already torn down, there is nothing to report or
    // destroy.
    if (state == nullptr) return;
    {
        StateLock lock(*state);
        // Every component still recorded at this point is reported as a leak.
        WriteLeakReport(*state);
    }
    // The mutex is taken only after the scoped lock has been released, because the lock itself is
    // destroyed below.
    std::lock_guard<std::mutex> creation(g_stateCreation);
    g_pState.store(nullptr, std::memory_order_release);
    // A later call to State() builds a fresh state in the same storage and sets the dll-safe flag
    // to 1 again.
    state->~RegistryState();
}

// ---- creator table ----------------------------------------------------------------------

void RegisterComponentCreator(ComponentId id, ComponentCreator creator) {
    RegistryState& state = State();
    StateLock lock(state);
    // A zero id, a null creator or a full table is ignored without any report; duplicate ids are
    // kept, but lookup returns the first one registered.
    if (state.creatorCount >= kMaxComponentCreators || id == 0 || creator == nullptr) return;
    state.creators[state.creatorCount++] = CreatorEntry{id, creator};
}

void RegisterComponentClasses(const ComponentClass* classes, std::size_t count) {
    // Each entry takes and releases the lock on its own, so a rejected entry does not stop the
    // rest.
    if (classes == nullptr) return;
    for (std::size_t i = 0; i < count; ++i) {
        RegisterComponentCreator(classes[i].id, classes[i].creator);
    }
}

ComponentCreator FindComponentCreator(ComponentId id) {
    RegistryState& state = State();
    StateLock lock(state);
    for (std::int32_t i = 0; i < state.creatorCount; ++i) {
        // A linear search in registration order.
        if (state.creators[i].id == id) return state.creators[i].creator;
    }
    return nullptr;
}

// ---- live components --------------------------------------------------------------------

void RemoveComponent(IComponent* component, std::int32_t notifyFactory) {
    RemoveComponentAt(reinterpret_cast<std::uintptr_t>(component), notifyFactory);
}

void RemoveComponentAt(std::uintptr_t address, std::int32_t notifyFactory) {
    IComponent* const component = reinterpret_cast<IComponent*>(address);
    RegistryState& state = State();
    StateLock lock(state);
    auto it = state.live.find(component);
    if (it != state.live.end()) {
        state.live.erase(it);
    } else {
        DebugPrint(u"Vabel[Error]: To remove a component not exist\n");
        DebugPrint(u"Vabel[Error]: IComponent* = 0x%p\n", static_cast<void*>(component));
    }
    // The handler runs even when the address was not found, as long as nothing is live, and it
    // runs with the registry lock held.
    if (state.live.empty() && notifyFactory != 0) {
        if (ModuleIdleHandler handler = g_pfnModuleIdle.load(); handler != nullptr) {
            handler(g_hInstance.load());
        }
    }
}

std::int32_t LiveComponentCount() {
    RegistryState& state = State();
    StateLock lock(state);
    return static_cast<std::int32_t>(state.live.size());
}

ModuleIdleHandler SetModuleIdleHandler(ModuleIdleHandler handler) {
    // Returns the handler it replaced; passing null turns idle notification off.
    return g_pfnModuleIdle.exchange(handler);
}

// ---- module-wide values -----------------------------------------------------------------

std::int32_t IsDllSafe() {
    State();  // the flag becomes 1 with the lock
    return g_bDllSafe.load();
}

plat::HINSTANCE GetModuleInstance() {
    return g_hInstance.load();
}

plat::HMODULE GetFactoryModuleHandle() {
    return g_hFactoryModule.load();
}

int CopyRegistryPath(char16_t* out, int count) {
    RegistryState& state = State();
    StateLock lock(state);
    return SafeStrCopy(out, count, state.registryPath);
}

// ---- lock -------------------------------------------------------------------------------

void LockRegistry() {
    // This is the same lock the registry calls take, so holding it blocks all of them; each call
    // must be matched by UnlockRegistry.
    State().lock.Enter();
}

void UnlockRegistry() {
    State().lock.Leave();
}

// ---- debugger output --------------------------------------------------------------------

void DebugVPrint(const char16_t* format, va_list args) {
    if (format == nullptr) return;
    char16_t line[kDebugLineCapacity] = {};
    plat::VFormat(line, kDebugLineCapacity, format, args);
    // An empty formatted line is not sent to the debugger.
    if (line[0] != u'\0') plat::OutputDebugString(line);
}

void DebugPrint(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    DebugVPrint(format, args);
    va_end(args);
}

void ReportBadDestruction(ComponentId id, std::int32_t initialized, std::int32_t lockCount) {
    DebugPrint(
        u"Vabel[Error]: Destroying a component still in use. ComponentID=%d Initialized=%d "
        u"LockCount=%d\n",
        id, initialized, lockCount);
}

void ReportCallAfterRelease(ComponentId id, const char* operation) {
    DebugPrint(u"Vabel[Error]: Call on a released component refused. ComponentID=%d Call=%hs\n", id,
               operation != nullptr ? operation : "");
}

// ---- exported entry points --------------------------------------------------------------
// No exception leaves an entry point: each catches everything and answers as for a failure.

IComponent* CreateComponent(std::int32_t componentId, std::uint32_t creatorId) {
    try {
        // creatorId plays no part in the lookup; it is only printed and kept in the record.
        ComponentCreator creator = FindComponentCreator(componentId);
        if (creator == nullptr) {
            DebugPrint(u"Vabel[Error]: Can't find the factory method of Component\n");
            PrintIdentifierLine(componentId, creatorId);
            return nullptr;
        }
        IComponent* component = nullptr;
        try {
            component = creator();  // outside the lock: constructors may create components
        } catch (...) {
            component = nullptr;
        }
        if (component == nullptr) {
            DebugPrint(u"Vabel[Error]:CreateComponent method return NULL.\n");
            PrintIdentifierLine(componentId, creatorId);
            return nullptr;
        }
        try {
            RegistryState& state = State();
            StateLock lock(state);
            // The component is recorded under the lock after the creator returns, and recording
            // the same pointer again replaces its old record.
            state.live[component] = LiveComponentRecord{componentId, creatorId, component};
        } catch (const std::bad_alloc&) {
            // Not recorded, so not handed out: end it again.
            DebugPrint(u"Vabel[Error]: Out of memory recording a component\n");
            PrintIdentifierLine(componentId, creatorId);
            component->Release(1);
            return nullptr;
        }
        return component;
    } catch (...) {
        return nullptr;
    }
}

std::int32_t SetDLLRegistry(const char16_t* path) {
    try {
        RegistryState& state = State();
        StateLock lock(state);
        // A null path, or one that IsLengthBelow rejects for the capacity, empties the stored path
        // instead of keeping the old one.
        if (path != nullptr && IsLengthBelow(path, kRegistryPathCapacity)) {
            SafeStrCopy(state.registryPath, kRegistryPathCapacity, path);
        } else {
            state.registryPath[0] = u'\0';
        }
    } catch (...) {
    }
    // The result is 0 whether or not the path was stored.
    return 0;
}

void VabelDllFreeMap() {
    try {
        RegistryState& state = State();
        StateLock lock(state);
        auto it = state.live.begin();
        while (it != state.live.end()) {
            IComponent* const key = it->first;
            // Components whose GetAutoRelease is 0 are skipped and stay recorded.
            if (key->GetAutoRelease() != 0) key->Release(0);  // may re-enter the lock
            auto again = state.live.find(key);
            // If the key is still recorded, the walk continues after it; if the release removed
            // it, the walk restarts from the front, because other entries may have gone too and
            // the old iterator may no longer be valid.
            it = again != state.live.end() ? std::next(again) : state.live.begin();
        }
    } catch (...) {
    }
}

std::int32_t VabelDllCanUnloadNow() {
    try {
        RegistryState& state = State();
        StateLock lock(state);
        // Returns 1 only when no component is recorded.
        return state.live.empty() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void SetFactoryHandle(plat::HMODULE module) {
    g_hFactoryModule.store(module);
}

void VabelSetDllSafe(std::int32_t flag) {
    State();  // creating the lock later must not overwrite the flag
    g_bDllSafe.store(flag);
}

std::int32_t GetComponentIDs(std::int32_t* ids, std::uint32_t capacity) {
    try {
        RegistryState& state = State();
        StateLock lock(state);
        if (ids != nullptr) {
            // At most capacity ids are written, but the full count is returned: with 5 creators
            // and a capacity of 3, three ids are written and 5 is returned, and a null ids asks
            // only for the count.
            const std::uint32_t n =
                std::min(static_cast<std::uint32_t>(state.creatorCount), capacity);
            for (std::uint32_t i = 0; i < n; ++i) ids[i] = state.creators[i].id;
        }
        return state.creatorCount;
    } catch (...) {
        return 0;
    }
}

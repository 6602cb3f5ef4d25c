/*
 * Serves the process-wide factory component, which turns a component identifier into an instance
 * by trying rules in a fixed order: an injected failure, the factory itself, a registered shared
 * component, a module named in the framework ini, this module's own creators, and finally the
 * calling module's exports. Modules the factory loads itself are kept in m_modules, marked idle
 * through OnModuleIdle and unloaded by FreeUnusedModules only when their VabelDllCanUnloadNow
 * agrees. Each public operation appends a sequenced observation to a bounded ring log, which the
 * control methods read, clear and steer. One mutex guards the maps, the module list, the log and
 * the flags, and calls into other modules are made without holding it.
 */
#include "factory_component.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "framework/bounded_string.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "plat/format.h"
#include "plat/module.h"
#include "plat/text.h"

namespace {

// The factory component lives here, never destroyed: other modules keep pointers to it for
// their whole life, some of them until after this module's own unload step at process exit.
alignas(CComponentFactory) unsigned char g_factoryStorage[sizeof(CComponentFactory)];
// Set once inside Instance's one-time initializer, so ShutDownIfCreated can tell whether the
// factory exists without constructing it.
std::atomic<CComponentFactory*> g_pFactory{nullptr};

// Size in char16_t of the buffer that receives an ini "DLL" value.
constexpr int kIniValueCapacity = 1024;

// Copies text into an observation's text field, cut to fit; null leaves it empty.
void SetText(char16_t (&field)[kVabFactTextCapacity], const char16_t* text) {
    // Emptied first so that a null text still leaves a terminated field; the copy stops one short
    // of the capacity to keep room for the terminator, so with a capacity of 4, "abcdef" would
    // become "abc".
    field[0] = u'\0';
    if (text == nullptr) return;
    int n = 0;
    while (n < kVabFactTextCapacity - 1 && text[n] != u'\0') {
        field[n] = text[n];
        ++n;
    }
    field[n] = u'\0';
}

// Observations store addresses as 64-bit integers; a null pointer becomes 0.
std::uint64_t Address(const void* p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

CComponentFactory* CComponentFactory::Instance() {
    // A function-local static runs its initializer once even when several threads call Instance
    // first; the placement new into g_factoryStorage means no destructor ever runs for the
    // factory.
    static CComponentFactory* const instance = [] {
        CComponentFactory* factory = new (g_factoryStorage) CComponentFactory();
        g_pFactory.store(factory);
        return factory;
    }();
    return instance;
}

// Reads g_pFactory instead of calling Instance so that a factory is not built just to be shut
// down.
void CComponentFactory::ShutDownIfCreated() {
    CComponentFactory* factory = g_pFactory.load();
    if (factory == nullptr) return;
    bool handedOut = false;
    {
        // Swapped with empty containers so that their memory is given back now.
        std::lock_guard<std::mutex> lock(factory->m_mutex);
        factory->m_log.Free();
        std::map<ComponentId, std::int32_t>().swap(factory->m_failures);
        std::map<ComponentId, IComponent*>().swap(factory->m_shared);
        std::vector<LoadedModule>().swap(factory->m_modules);
        factory->m_bTakeAllReleases = false;
        // Captured and cleared under the lock so RemoveComponent runs at most once, outside the
        // lock.
        handedOut = factory->m_bHandedOut;
        factory->m_bHandedOut = false;
    }
    // Not a leak: the factory component outlives the module's live map on purpose.
    if (handedOut) RemoveComponent(factory->Self(), 0);
}

// m_hSelf is the module holding g_factoryStorage, that is this module; CreateComponent compares
// callers against it.
CComponentFactory::CComponentFactory()
    : TComponentImpl(ComponentLifetime::kKeepAlive),
      m_hSelf(plat::GetModuleFromAddress(static_cast<const void*>(g_factoryStorage))) {}

// The injected failure is checked before m_bHandedOut is set, so a refused hand-out leaves nothing
// for ShutDownIfCreated to remove.
IComponent* CComponentFactory::HandOut() {
    VabFactObservation observation = NewObservation(kVabFactFactoryHandedOut);
    observation.componentId = CID_COMPONENT_FACTORY;
    if (TakeInjectedFailure(CID_COMPONENT_FACTORY)) {
        Record(observation);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHandedOut = true;
    }
    observation.result = 1;
    observation.component = Address(Self());
    Record(observation);
    return Self();
}

void CComponentFactory::Release(std::int32_t /*bForce*/) {}

// Not inlined: the return address names the module whose code called the factory.
[[gnu::noinline]] IComponent* CComponentFactory::CreateComponent(ComponentId id,
                                                                 const char16_t* registryPath) {
    // Works only because the function is not inlined: the return address lies in the code of
    // whichever module called the factory.
    const plat::HMODULE caller = plat::GetModuleFromAddress(__builtin_return_address(0));
    VabFactObservation observation = NewObservation(kVabFactCreate);
    observation.componentId = id;
    // Recorded separately because SetText leaves the text empty both for a null path and for an
    // empty one.
    observation.nullPath = registryPath == nullptr ? 1 : 0;
    SetText(observation.text, registryPath);

    IComponent* component = nullptr;
    plat::HMODULE module = nullptr;
    VabFactSource source = kVabFactSourceNone;
    try {
        if (TakeInjectedFailure(id)) {
            source = kVabFactSourceInjectedFailure;
        } else if (id == CID_COMPONENT_FACTORY) {
            component = Self();
            module = m_hSelf;
            source = kVabFactSourceFactory;
        } else {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Only the lookup is done under the lock; the creation paths below run unlocked
                // because they call into other modules.
                if (auto it = m_shared.find(id); it != m_shared.end()) {
                    component = it->second;
                    source = kVabFactSourceShared;
                }
            }
            bool configured = false;
            if (source == kVabFactSourceNone) {
                component = CreateFromConfiguredModule(id, registryPath, &configured, &module);
                // Once the ini names a module, source is set even when loading or creating fails,
                // so the own-creator and caller rules are skipped and the result stays null.
                if (configured) source = kVabFactSourceConfigured;
            }
            // Identifier 0 is never served by this module's own creators.
            if (source == kVabFactSourceNone && id != 0 && FindComponentCreator(id) != nullptr) {
                component = ::CreateComponent(id, 0);
                module = m_hSelf;
                source = kVabFactSourceOwn;
            }
            // The caller rule applies only to another module; a call from this module has already
            // been handled by the own-creator rule.
            if (source == kVabFactSourceNone && caller != nullptr && caller != m_hSelf) {
                component = CreateFromCallerModule(id, caller);
                if (component != nullptr) {
                    module = caller;
                    source = kVabFactSourceCaller;
                }
            }
        }
    } catch (...) {
        // Nothing throws across a module boundary; a component made before the fault stays
        // with its module's live map.
        component = nullptr;
    }
    // Traced only when no rule applied; the configured path has already traced its own failures.
    if (source == kVabFactSourceNone) {
        DebugTrace(u"VabFact[Error]: No module serves component %d\n", id);
    }
    observation.result = component != nullptr ? 1 : 0;
    observation.source = source;
    observation.component = Address(component);
    observation.module = Address(module);
    Record(observation);
    return component;
}

IComponent* CComponentFactory::CreateFromConfiguredModule(ComponentId id,
                                                          const char16_t* registryPath,
                                                          bool* configured,
                                                          plat::HMODULE* module) {
    *configured = false;
    char16_t ini[kFactoryPathCapacity] = {};
    // Without an ini path for registryPath, nothing is configured and the later rules get their
    // turn.
    if (!GetRegistryIniPath(registryPath, ini, kFactoryPathCapacity)) return nullptr;

    // [<decimal>] first, else [0x<hex>].
    char16_t section[16] = {};
    char16_t value[kIniValueCapacity] = {};
    // For id 42 the sections tried are "42" and then "0x2a"; the section that matched is kept and
    // used for GetComponentDllPath below.
    plat::Format(section, u"%d", id);
    ReadIniValue(ini, section, u"DLL", u"", value, kIniValueCapacity);
    if (value[0] == u'\0') {
        plat::Format(section, u"0x%x", static_cast<std::uint32_t>(id));
        ReadIniValue(ini, section, u"DLL", u"", value, kIniValueCapacity);
        if (value[0] == u'\0') return nullptr;
    }
    *configured = true;

    char16_t dll[kFactoryPathCapacity] = {};
    if (!GetComponentDllPath(ini, section, dll, kFactoryPathCapacity)) {
        DebugTrace(u"VabFact[Error]: No module path for component %d in %s\n", id, ini);
        return nullptr;
    }
    // LoadModule returns an already kept handle for the same path without loading again.
    plat::HMODULE loaded = LoadModule(dll);
    if (loaded == nullptr) {
        DebugTrace(u"VabFact[Error]: Cannot load %s for component %d\n", dll, id);
        return nullptr;
    }
    *module = loaded;
    auto create =
        reinterpret_cast<PFN_CreateComponent>(plat::GetProcAddress(loaded, "CreateComponent"));
    if (create == nullptr) {
        DebugTrace(u"VabFact[Error]: %s does not export CreateComponent\n", dll);
        return nullptr;
    }
    // *module was already set above, so the observation names the loaded module even when this
    // creation returns null.
    return create(id, 0);
}

IComponent* CComponentFactory::CreateFromCallerModule(ComponentId id, plat::HMODULE caller) {
    // Identifier 0 is never asked of the caller.
    if (id == 0) return nullptr;
    auto getIds =
        reinterpret_cast<PFN_GetComponentIDs>(plat::GetProcAddress(caller, "GetComponentIDs"));
    auto create =
        reinterpret_cast<PFN_CreateComponent>(plat::GetProcAddress(caller, "CreateComponent"));
    if (getIds == nullptr || create == nullptr) return nullptr;
    // The first call with a null buffer returns the number of identifiers; the second fills a
    // vector of that size.
    const std::int32_t count = getIds(nullptr, 0);
    if (count <= 0) return nullptr;
    std::vector<std::int32_t> ids(static_cast<std::size_t>(count), 0);
    getIds(ids.data(), static_cast<std::uint32_t>(ids.size()));
    // Only an identifier the caller lists is created; otherwise CreateComponent is not called at
    // all.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) return nullptr;
    return create(id, 0);
}

plat::HMODULE CComponentFactory::LoadModule(const char16_t* path) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Paths are compared case-insensitively, so a path differing only in case reuses the kept
        // handle.
        for (const LoadedModule& entry : m_modules) {
            if (plat::EqualsI(entry.path, path)) return entry.handle;
        }
    }
    VabFactObservation observation = NewObservation(kVabFactModuleLoaded);
    SetText(observation.text, path);
    // Loaded without the lock because loading runs the module's own start-up code.
    plat::HMODULE handle = plat::LoadLibrary(path);
    if (handle == nullptr) {
        Record(observation);
        return nullptr;
    }
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again after loading, by handle: another thread may have kept the same module
        // meanwhile, or the same module may be known under another path.
        for (const LoadedModule& entry : m_modules) known = known || entry.handle == handle;
        if (!known) {
            try {
                // A new entry starts as not idle; only OnModuleIdle marks it.
                m_modules.push_back(LoadedModule{path, handle, false});
            } catch (const std::bad_alloc&) {
                known = true;  // not kept: drop the reference below
            }
        }
        if (!known) {
            observation.result = 1;
            observation.module = Address(handle);
            RecordLocked(observation);
        }
    }
    // The same module under another path (or a lost race): one reference is enough.
    if (known) plat::FreeLibrary(handle);
    return handle;
}

// Marks each kept entry with this handle; a module the factory did not load is only recorded.
void CComponentFactory::OnModuleIdle(plat::HINSTANCE module) {
    VabFactObservation observation = NewObservation(kVabFactModuleIdle);
    observation.module = Address(module);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (LoadedModule& entry : m_modules) {
        if (entry.handle == module) entry.idle = true;
    }
    RecordLocked(observation);
}

std::int32_t CComponentFactory::FreeUnusedModules() {
    // Idle entries are copied under the lock and then asked one by one without it, since
    // VabelDllCanUnloadNow runs code of the module.
    std::vector<LoadedModule> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const LoadedModule& entry : m_modules) {
            if (entry.idle) idle.push_back(entry);
        }
    }
    std::int32_t unloaded = 0;
    for (const LoadedModule& entry : idle) {
        auto canUnloadNow = reinterpret_cast<PFN_VabelDllCanUnloadNow>(
            plat::GetProcAddress(entry.handle, "VabelDllCanUnloadNow"));
        // A module without the export is never unloaded; it stays kept with its idle mark cleared.
        const bool unload = canUnloadNow != nullptr && canUnloadNow() != 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find_if(m_modules.begin(), m_modules.end(),
                                   [&](const LoadedModule& m) { return m.handle == entry.handle; });
            // The entry may have left m_modules meanwhile, for example through ShutDownIfCreated;
            // then nothing is freed.
            if (it == m_modules.end()) continue;
            if (!unload) {
                it->idle = false;  // it has components again; it will say when it is idle
                continue;
            }
            // Erased before FreeLibrary so LoadModule cannot hand out a handle that is being
            // freed.
            m_modules.erase(it);
        }
        plat::FreeLibrary(entry.handle);
        VabFactObservation observation = NewObservation(kVabFactModuleUnloaded);
        observation.module = Address(entry.handle);
        SetText(observation.text, entry.path.c_str());
        Record(observation);
        ++unloaded;
    }
    return unloaded;
}

std::int32_t CComponentFactory::ReleaseSharedComponents() {
    // Swapping empties m_shared in one step under the lock; each component is then released with
    // bForce 1 outside it, and the count released is returned.
    std::map<ComponentId, IComponent*> shared;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        shared.swap(m_shared);
    }
    for (const auto& [id, component] : shared) {
        VabFactObservation observation = NewObservation(kVabFactSharedReleased);
        observation.componentId = id;
        observation.component = Address(component);
        component->Release(1);
        Record(observation);
    }
    return static_cast<std::int32_t>(shared.size());
}

// Returns 1 when the pair is new or the same pointer is already registered for id; a different
// pointer under the same id keeps the old one and returns 0, as do a null component and identifier
// 0.
std::int32_t CComponentFactory::RegisterSharedComponent(ComponentId id, IComponent* component) {
    VabFactObservation observation = NewObservation(kVabFactSharedRegistered);
    observation.componentId = id;
    observation.component = Address(component);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (component != nullptr && id != 0) {
        try {
            auto [it, inserted] = m_shared.emplace(id, component);
            observation.result = inserted || it->second == component ? 1 : 0;
        } catch (const std::bad_alloc&) {
            observation.result = 0;
        }
    }
    RecordLocked(observation);
    return observation.result;
}

std::int32_t CComponentFactory::ReleaseComponent(IComponent* component) {
    VabFactObservation observation = NewObservation(kVabFactReleaseOffered);
    observation.component = Address(component);
    if (component == nullptr) {
        Record(observation);
        return 0;
    }
    // The identifier is asked of the component outside the lock, except for the factory itself.
    observation.componentId =
        component == Self() ? CID_COMPONENT_FACTORY : component->GetComponentID();
    bool releaseHere = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool kept = component == Self();
        for (const auto& entry : m_shared) kept = kept || entry.second == component;
        // Result 1 means the factory is responsible for the component: it is the factory, a shared
        // one, or it is released here because take-all-releases is on.
        releaseHere = !kept && m_bTakeAllReleases;
        observation.result = kept || releaseHere ? 1 : 0;
        RecordLocked(observation);
    }
    if (releaseHere) component->Release(0);
    return observation.result;
}

// ---- observations and control --------------------------------------------------------

VabFactObservation CComponentFactory::NewObservation(VabFactEvent event) {
    // Value-initialized, so every field is zero before the event is set.
    VabFactObservation observation{};
    observation.event = event;
    return observation;
}

void CComponentFactory::RecordLocked(VabFactObservation observation) {
    // Numbered under the lock, starting at 1, so sequence numbers increase in log order.
    observation.sequence = m_nextSequence++;
    // The log is for observers: without memory for it, the call it describes goes on.
    m_log.Push(observation);
}

void CComponentFactory::Record(const VabFactObservation& observation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RecordLocked(observation);
}

// A positive count is used up one per call and the entry erased at zero; a negative count never
// changes, so that id always fails. With times 2, the next two creations fail and the third
// proceeds.
bool CComponentFactory::TakeInjectedFailure(ComponentId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_failures.find(id);
    if (it == m_failures.end()) return false;
    if (it->second > 0 && --it->second == 0) m_failures.erase(it);
    return true;
}

std::int32_t CComponentFactory::GetObservationCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::int32_t>(m_log.Size());
}

std::int32_t CComponentFactory::GetObservation(std::int32_t index, VabFactObservation* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative index returns 0 without touching out.
    return index >= 0 && m_log.Get(static_cast<std::size_t>(index), out) ? 1 : 0;
}

void CComponentFactory::ClearObservations() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.Clear();
}

void CComponentFactory::FailCreation(ComponentId id, std::int32_t times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A count of 0 removes any injection for id.
    if (times == 0) {
        m_failures.erase(id);
        return;
    }
    try {
        // On lack of memory no injection is stored and the call returns quietly.
        m_failures[id] = times;
    } catch (const std::bad_alloc&) {
    }
}

void CComponentFactory::SetTakeAllReleases(std::int32_t take) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bTakeAllReleases = take != 0;
}

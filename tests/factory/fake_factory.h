// A factory component of the test program's own, put in place of the module's factory
// pointer (ExchangeComponentFactory), which writes every call it receives, and every call
// its components receive, into one event list in the order they arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/component.h"
#include "framework/component_factory.h"
#include "framework/vabel_ptr.h"
#include "plat/module.h"

// An interface declared without an identifier of its own, given one from outside.
struct IFakeOther : IComponent {
    virtual std::int32_t Ping() = 0;

protected:
    ~IFakeOther() = default;
};
template <>
struct TComponentIdOf<IFakeOther> {
    static constexpr ComponentId value = 0x6002;
};

// An interface with a fixed identifier, for the static form of the smart pointer.
struct IFakeThing : IFakeOther {
    static constexpr ComponentId kComponentId = 0x6001;

protected:
    ~IFakeThing() = default;
};

using EventLog = std::vector<std::string>;

class CFakeComponent final : public IFakeThing {
public:
    CFakeComponent(ComponentId id, EventLog* log) : m_id(id), m_log(log) {}
    ~CFakeComponent() = default;

    ComponentId GetComponentID() override { return m_id; }
    std::int32_t GetVersion() override { return 1; }
    void Release(std::int32_t bForce) override {
        ++releases;
        m_log->push_back("release " + std::to_string(m_id) + "(" + std::to_string(bForce) + ")");
    }
    std::int32_t GetAutoRelease() override { return autoRelease; }
    void SetAutoRelease(std::int32_t flag) override {
        autoRelease = flag;
        m_log->push_back("autorelease " + std::to_string(m_id) + "=" + std::to_string(flag));
    }
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    std::int32_t Ping() override { return m_id; }

    int releases = 0;
    std::int32_t autoRelease = -1;  // never set

private:
    ComponentId m_id;
    EventLog* m_log;
};

class CFakeFactory final : public IComponentFactory {
public:
    explicit CFakeFactory(EventLog* log) : m_log(log) {}
    ~CFakeFactory() = default;

    ComponentId GetComponentID() override { return CID_COMPONENT_FACTORY; }
    std::int32_t GetVersion() override { return 1; }
    void Release(std::int32_t bForce) override {
        m_log->push_back("factory release(" + std::to_string(bForce) + ")");
    }
    std::int32_t GetAutoRelease() override { return autoRelease; }
    void SetAutoRelease(std::int32_t flag) override {
        autoRelease = flag;
        m_log->push_back("factory autorelease=" + std::to_string(flag));
    }
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    // 361 is the factory itself; identifier 0 and those in `refused` give null.
    IComponent* CreateComponent(ComponentId id, const char16_t* registryPath) override {
        m_log->push_back("create " + std::to_string(id));
        paths.push_back(registryPath != nullptr ? std::optional<std::u16string>(registryPath)
                                                : std::nullopt);
        if (id == CID_COMPONENT_FACTORY) return this;
        if (id == 0 || refused.count(id) != 0) return nullptr;
        components.push_back(std::make_unique<CFakeComponent>(id, m_log));
        return components.back().get();
    }
    std::int32_t Reserved9() override { return 0; }
    std::int32_t Reserved10() override { return 0; }
    std::int32_t Reserved11() override { return 0; }
    std::int32_t Reserved12() override { return 0; }
    void OnModuleIdle(plat::HINSTANCE module) override {
        m_log->push_back("idle");
        idleModules.push_back(module);
    }
    std::int32_t FreeUnusedModules() override { return 0; }
    std::int32_t ReleaseSharedComponents() override { return 0; }
    std::int32_t RegisterSharedComponent(ComponentId, IComponent*) override { return 0; }
    std::int32_t ReleaseComponent(IComponent* component) override {
        m_log->push_back("offer " + std::to_string(component->GetComponentID()));
        return takeReleases;
    }

    // The component made for the n-th successful creation (0 the first).
    CFakeComponent* Made(std::size_t n) const {
        return n < components.size() ? components[n].get() : nullptr;
    }

    std::int32_t takeReleases = 0;
    std::int32_t autoRelease = -1;
    std::set<ComponentId> refused;
    std::vector<std::optional<std::u16string>> paths;  // per CreateComponent call; nullopt: null
    std::vector<plat::HINSTANCE> idleModules;
    std::vector<std::unique_ptr<CFakeComponent>> components;

private:
    EventLog* m_log;
};

#include <gtest/gtest.h>

#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "plat/debug.h"

// The fake factory in place of this program's factory pointer, the framework ini path set,
// the debugger output empty.
class FakeFactoryTest : public ::testing::Test {
protected:
    static constexpr char16_t kRegistryPath[] = u"F:\\conf\\fw.ini";

    void SetUp() override {
        m_previous = ExchangeComponentFactory(&factory);
        SetDLLRegistry(kRegistryPath);
        plat::ClearDebugOutput();
    }
    void TearDown() override {
        ExchangeComponentFactory(m_previous);
        SetDLLRegistry(nullptr);
    }

    EventLog log;
    CFakeFactory factory{&log};

private:
    IComponentFactory* m_previous = nullptr;
};

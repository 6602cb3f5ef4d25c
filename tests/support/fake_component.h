// The IComponent part every stand-in answers the same way: its identifier, version 1, and a
// lifetime that belongs to the test (Release does nothing). Derive a fake from
// FakeComponent<Interface, id> and write only the interface's own operations.
#pragma once

#include <cstdint>

#include "framework/component.h"

namespace kdrm_test {

template <class Interface, ComponentId kId>
class FakeComponent : public Interface {
public:
    ComponentId GetComponentID() override { return kId; }
    std::int32_t GetVersion() override { return 1; }
    void Release(std::int32_t) override {}
    std::int32_t GetAutoRelease() override { return 0; }
    void SetAutoRelease(std::int32_t) override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
};

}  // namespace kdrm_test

// A flow standing at the sign-in state (2) that records every input a window feeds it.
#pragma once

#include <cstdint>
#include <vector>

#include "app/flow.h"
#include "fake_application.h"

namespace kdrm_test {

class RecordingFlow final : public FakeModule<IFlow, CID_UI_FLOW, kModuleTypeFlow> {
public:
    std::int32_t Transform(std::int32_t input) override {
        inputs.push_back(input);
        return 1;
    }
    std::int32_t GetState() override { return 2; }
    std::vector<std::int32_t> inputs;
};

}  // namespace kdrm_test

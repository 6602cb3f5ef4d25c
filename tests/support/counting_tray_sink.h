// A tray sink that counts the clicks the tray icon reports.
#pragma once

#include <cstdint>

#include "app/tray_icon.h"

namespace kdrm_test {

struct CountingTraySink : ITraySink {
    std::int32_t GetVersion() override { return 1; }
    void OnTray1() override {}
    void OnTray2() override {}
    void OnTray3() override {}
    void OnTrayClick() override { ++clicks; }
    void OnTrayRClick() override { ++right; }
    void OnTrayDbClk() override { ++doubles; }
    void OnTray7() override {}
    int clicks = 0, right = 0, doubles = 0;
};

}  // namespace kdrm_test

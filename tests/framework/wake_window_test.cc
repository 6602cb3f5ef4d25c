// The wake window: a wake posted from any thread reaches its owner's Dispatch on the window's
// thread, and a wake still queued when the window goes finds no owner.

#include <gtest/gtest.h>

#include <thread>

#include "framework/wake_window.h"
#include "message_pump.h"
#include "plat/message.h"

namespace {

constexpr std::uint32_t kWake = plat::WM_APP + 0x77;

struct Owner {
    int dispatched = 0;
    void Dispatch() { ++dispatched; }
};

constinit TWakeWindowClass<Owner, kWake> g_windows{"KdrmWakeWindowTest"};

TEST(WakeWindow, AWakeFromAnotherThreadDispatchesOnTheWindowsThread) {
    Owner owner;
    plat::HWND hwnd = g_windows.Create(&owner);
    ASSERT_NE(hwnd, 0u);
    std::thread([hwnd] { TWakeWindowClass<Owner, kWake>::Wake(hwnd); }).join();
    EXPECT_EQ(owner.dispatched, 0);  // nothing runs until this thread serves its messages
    kdrm_test::Pump();
    EXPECT_EQ(owner.dispatched, 1);
    TWakeWindowClass<Owner, kWake>::Destroy(&hwnd);
    EXPECT_EQ(hwnd, 0u);
}

TEST(WakeWindow, AWakeQueuedBeforeTheWindowWentReachesNoOne) {
    Owner owner;
    plat::HWND hwnd = g_windows.Create(&owner);
    ASSERT_NE(hwnd, 0u);
    const plat::HWND old = hwnd;
    TWakeWindowClass<Owner, kWake>::Wake(old);
    TWakeWindowClass<Owner, kWake>::Destroy(&hwnd);
    kdrm_test::Pump();
    EXPECT_EQ(owner.dispatched, 0);
    TWakeWindowClass<Owner, kWake>::Destroy(&hwnd);  // a second destroy is harmless
}

TEST(WakeWindow, TheClassCanBeMadeAgainAfterItWasUnregistered) {
    g_windows.Unregister();
    Owner owner;
    plat::HWND hwnd = g_windows.Create(&owner);
    ASSERT_NE(hwnd, 0u);
    TWakeWindowClass<Owner, kWake>::Wake(hwnd);
    kdrm_test::Pump();
    EXPECT_EQ(owner.dispatched, 1);
    TWakeWindowClass<Owner, kWake>::Destroy(&hwnd);
    g_windows.Unregister();
}

}  // namespace

// The control interface of "SSOPlatform.dll" (export kSSOControlExport), for tests and the
// demo: the journal of requests, live-object counts, injected events and failures.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/message.h"

enum class SSOObjectKind : std::int32_t {
    kPlatform = 0,
    kApp = 1,
    kData = 2,
    kBuffer = 3,
    kArray = 4,
    kStore = 5,
    kCount = 6,
};

// Slot order; lives as long as the module. Safe from any thread.
struct ISSOPlatformControl {
    // Slot 0. Objects of `kind` alive now in this process.
    virtual std::int32_t GetLiveCount(SSOObjectKind kind) = 0;
    // Slot 1. Copies the journal (UTF-8 lines: every call that reached the platform with the
    // names and types of its records, secrets masked) into buffer[size], terminated when it
    // fits; returns its length in bytes.
    virtual std::uint32_t ReadJournal(char* buffer, std::uint32_t size) = 0;
    // Slot 2. Empties the journal.
    virtual void ClearJournal() = 0;
    // Slot 3. Makes the next call of `operation` (its name, e.g. "RegisterApp") fail with
    // `result` without doing anything; 0 clears it.
    virtual void FailNext(const char* operation, plat::HRESULT result) = 0;
    // Slot 4. Delivers `bytes` as an event of `kind` to the window of registration `handle`
    // (0: every registration), through the registering thread's loop as any answer. Returns
    // how many registrations it was queued for.
    virtual std::int32_t DeliverRaw(std::uint32_t handle, std::uint32_t kind,
                                    const std::uint8_t* bytes, std::uint32_t length) = 0;
    // Slot 5. Posts message 3004 to the window of every registration; returns how many.
    virtual std::int32_t PostAccountsChanged() = 0;

protected:
    ~ISSOPlatformControl() = default;
};

inline constexpr char kSSOControlExport[] = "SSOPlatformControl";
using PFN_SSOPlatformControl = ISSOPlatformControl* (*)();

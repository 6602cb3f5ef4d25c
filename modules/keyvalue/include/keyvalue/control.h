// The key/value module's control interface for tests: how many store components are alive
// and how many keys the process's store holds. The module exports KeyValueControl.
#pragma once

#include <cstdint>

class IKeyValueControl {
public:
    virtual std::int32_t GetLiveCount() = 0;
    virtual std::int32_t GetKeyCount() = 0;

protected:
    ~IKeyValueControl() = default;
};

using PFN_KeyValueControl = IKeyValueControl* (*)();
inline constexpr const char* kKeyValueControlExport = "KeyValueControl";

// The MD5 component of the factory module "VabFact.dll" (CID_MD5 65, IFileHash in
// framework/file_hash.h) and the control interface that tests use to watch it (export
// kVabFactHashControlExport).
//
// ---- CID_MD5 (65, IFileHash) ----------------------------------------------------------------
//
// MD5 through OpenSSL's EVP interface. HashFile streams the file through a buffer of its own
// (read-ahead advised as sequential), so a file of any size takes the same memory. Only a
// regular file is read (a directory, a pipe or a device gives 0 and a zero digest without
// blocking); a read that fails part way gives 0 and a zero digest, never the digest of a
// part. Each instance keeps nothing between calls, so instances on different threads hash at
// the same time without any lock between them except the observation log's.
//
// ---- Control -------------------------------------------------------------------------------
#pragma once

#include <cstdint>

#include "framework/component.h"

enum VabFactHashEvent : std::int32_t {
    kHashCreated = 1,   // an MD5 component was created
    kHashReleased = 2,  // and released
    kHashBuffer = 3,    // Hash: length in size, result
    kHashFile = 4,      // HashFile or HashFileUnless: path, size (bytes read), result
};

inline constexpr int kHashLogCapacity = 4096;
inline constexpr int kHashPathCapacity = 260;

#pragma pack(push, 1)
struct VabFactHashObservation {
    std::int32_t sequence;
    std::int32_t event;  // VabFactHashEvent
    std::int32_t result;
    std::uint32_t threadId;
    std::int64_t size;
    std::uint64_t component;
    char16_t path[kHashPathCapacity];  // cut to kHashPathCapacity - 1 characters
};
#pragma pack(pop)
static_assert(sizeof(VabFactHashObservation) == 4 * 4 + 8 + 8 + 2 * kHashPathCapacity);

// The control interface, in slot order; it lives as long as the factory module. Safe from
// several threads.
struct IVabFactHashControl {
    // Slot 0. Observations kept (at most kHashLogCapacity).
    virtual std::int32_t GetObservationCount() = 0;
    // Slot 1. Observation `index` (0 the oldest kept) into *out; 0 when out of range.
    virtual std::int32_t GetObservation(std::int32_t index, VabFactHashObservation* out) = 0;
    // Slot 2. Forgets the observations.
    virtual void ClearObservations() = 0;
    // Slot 3. Live MD5 components.
    virtual std::int32_t GetLiveCount() = 0;
    // Slot 4. The next `times` file hashes fail as a failed read does (times <= 0 ends it).
    virtual void FailFileHashes(std::int32_t times) = 0;
    // Slot 5. Whether file hashes are recorded (1) or only counted (0, the default: a check
    // of tens of thousands of files would otherwise queue every hash on the log's lock).
    virtual void SetRecordFiles(std::int32_t record) = 0;
    // Slot 6. File hashes since the module was loaded (recorded or not).
    virtual std::int64_t GetFileHashCount() = 0;

protected:
    ~IVabFactHashControl() = default;
};

inline constexpr char kVabFactHashControlExport[] = "VabFactHashControl";
using PFN_VabFactHashControl = IVabFactHashControl* (*)();

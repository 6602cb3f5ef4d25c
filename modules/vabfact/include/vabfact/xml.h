// The XML document component of the factory module "VabFact.dll" (CID_XML_DOCUMENT 1121,
// IXmlDocument in framework/xml_document.h) and the control interface that tests use to
// watch it (export kVabFactXmlControlExport).
//
// Files are parsed by the module's strict reader (xml_reader.h): no document type, no entity
// expansion, bounded size and depth. A file is read only when it is a regular file.
#pragma once

#include <cstdint>

enum VabFactXmlEvent : std::int32_t {
    kXmlCreated = 1,   // a document was created
    kXmlReleased = 2,  // and released
    kXmlLoad = 3,      // Load: path, result
};

inline constexpr int kXmlLogCapacity = 1024;
inline constexpr int kXmlPathCapacity = 260;

#pragma pack(push, 1)
struct VabFactXmlObservation {
    std::int32_t sequence;
    std::int32_t event;  // VabFactXmlEvent
    std::int32_t result;
    std::uint32_t threadId;
    std::uint64_t component;
    char16_t path[kXmlPathCapacity];  // cut to kXmlPathCapacity - 1 characters
};
#pragma pack(pop)
static_assert(sizeof(VabFactXmlObservation) == 4 * 4 + 8 + 2 * kXmlPathCapacity);

// The control interface, in slot order; it lives as long as the factory module. Safe from
// several threads.
struct IVabFactXmlControl {
    // Slot 0. Observations kept (at most kXmlLogCapacity).
    virtual std::int32_t GetObservationCount() = 0;
    // Slot 1. Observation `index` (0 the oldest kept) into *out; 0 when out of range.
    virtual std::int32_t GetObservation(std::int32_t index, VabFactXmlObservation* out) = 0;
    // Slot 2. Forgets the observations.
    virtual void ClearObservations() = 0;
    // Slot 3. Live documents.
    virtual std::int32_t GetLiveCount() = 0;
    // Slot 4. The next `times` loads fail as an unreadable file does (times <= 0 ends it).
    virtual void FailLoads(std::int32_t times) = 0;

protected:
    ~IVabFactXmlControl() = default;
};

inline constexpr char kVabFactXmlControlExport[] = "VabFactXmlControl";
using PFN_VabFactXmlControl = IVabFactXmlControl* (*)();

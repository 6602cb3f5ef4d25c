// IConfigStore: the interface of the configuration store (CID_CONFIG_STORE, 0x2000011) of
// another module, which reads the system's configuration files.
//
// A value is named by a file and a path inside it. For the ini-style configuration files
// the path is the section and the key joined by a backslash ("client\modules"), optionally
// after the file's root name ("UpdateConfig\ProjectOption\projectname" in
// "updateconfig.cfg"). For XML files (GetAttribute) it is the element path from the root. The store's module documents the full grammar and where it looks for
// files; callers rely only on what this header states.
//
// Other modules call it by position, so the declaration order is part of the binary
// contract.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

struct IConfigStore : IComponent {
    static constexpr ComponentId kComponentId = CID_CONFIG_STORE;

    // Slot 8. Sets the directory that relative file names are taken in (a relative
    // directory is itself taken below the host executable's directory; null or empty means
    // that directory) and hands the store the configuration key, keyLength bytes (null and
    // 0 for none). The store keeps the key for files that need one and never shows it.
    // 1 when accepted; callers ignore the result.
    virtual std::int32_t Initialize(const char16_t* baseDirectory, const char* key,
                                    std::int32_t keyLength) = 0;

    // Slot 9. The value at `path` of `file` read as a number; defaultValue when the file,
    // the value or a number in it is missing.
    virtual std::int32_t GetInt(const char16_t* file, const char16_t* path,
                                std::int32_t defaultValue) = 0;

    // Slot 10. Reserved; returns 0.
    virtual std::int32_t Reserved10() = 0;

    // Slot 11. The text at `path` of `file`, or defaultValue itself when it is missing. The
    // text is valid until this thread's next call on the store; callers copy it at once.
    virtual const char16_t* GetString(const char16_t* file, const char16_t* path,
                                      const char16_t* defaultValue) = 0;

    // Slots 12 and 13. Reserved; return 0.
    virtual std::int32_t Reserved12() = 0;
    virtual std::int32_t Reserved13() = 0;

    // Slot 14. The attribute `attribute` of the element that `path` names in the XML file
    // `file` (element names joined by "\", the first being the document's root element:
    // "Server\APServer\Server1"). defaultValue itself when the element or the attribute is
    // missing; null when the file cannot be read or is not well-formed. The text is valid
    // until this thread's next call on the store; callers copy it at once.
    virtual const char16_t* GetAttribute(const char16_t* file, const char16_t* path,
                                         const char16_t* attribute,
                                         const char16_t* defaultValue) = 0;

protected:
    ~IConfigStore() = default;
};

inline constexpr int kConfigStoreSlotInitialize = 8;
inline constexpr int kConfigStoreSlotGetInt = 9;
inline constexpr int kConfigStoreSlotGetString = 11;
inline constexpr int kConfigStoreSlotGetAttribute = 14;

// The key/value store (component 991 of another module) as the message box uses it: a small
// registry-shaped store of keys holding named, typed values. There is one store per process,
// whichever module creates a component: a value written through one component is read back
// through any other. Keys are never closed; a key's handle is the same for the same path for
// the life of the process.
//
// Other modules call the store by position, so the interface is declared in slot order.
// The store is safe to use from several threads at once.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

// Root key under which the message box keeps its entry.
inline constexpr std::uint32_t kKeyValueRootMessageBox = 0x3FFFFFF2u;
// Value types (the registry's numbers).
inline constexpr std::uint32_t kKeyValueBinary = 3u;
inline constexpr std::uint32_t kKeyValueDword = 4u;
inline constexpr std::uint32_t kKeyValueString = 1u;
// The type the message box stores the parent window under (4 bytes).
inline constexpr std::uint32_t kKeyValueParentWindowType = 2u;
// Dispositions of CreateKey.
inline constexpr std::uint32_t kKeyValueCreatedNewKey = 1u;
inline constexpr std::uint32_t kKeyValueOpenedExistingKey = 2u;
// Limits: a key path (root excluded) and a value name in characters, a value in bytes.
inline constexpr std::int32_t kKeyValueMaxPath = 255;
inline constexpr std::int32_t kKeyValueMaxName = 255;
inline constexpr std::uint32_t kKeyValueMaxData = 65536u;

struct IKeyValueStore : IComponent {
    static constexpr ComponentId kComponentId = CID_KEY_VALUE_STORE;

    // 8: opens the key `path` (case-insensitive, "\"-separated, not empty) under `root`,
    // creating it when missing. *key gets its handle, *disposition (when not null) whether it
    // was created (1) or existed (2). `options`, `access` and `reserved` are accepted and not
    // consulted. 1 on success; 0 for a null path or key, an empty or too long path.
    virtual std::int32_t CreateKey(std::uint32_t root, const char16_t* path,
                                   std::uint32_t options, std::uint32_t access,
                                   std::uint32_t* key, std::uint32_t* disposition,
                                   std::uint32_t reserved) = 0;
    // 9: the handle of an existing key into *key; 0 when it does not exist (or bad arguments).
    virtual std::int32_t OpenKey(std::uint32_t root, const char16_t* path,
                                 std::uint32_t options, std::uint32_t access,
                                 std::uint32_t* key) = 0;
    // 10: stores `size` bytes of `data` under `name` (case-insensitive; null or empty: the
    // key's default value) of the key, with `type`. 1, or 0 for an unknown key, a null data
    // with a size, a name or size over the limits.
    virtual std::int32_t SetValue(std::uint32_t key, const char16_t* name, std::uint32_t type,
                                  const void* data, std::uint32_t size) = 0;
    // 11: reads the value `name` of the key: *type (when not null) its type; with a null data
    // only *size is set to its size. Otherwise, when *size is at least its size, copies it and
    // sets *size; when smaller, sets *size to the size needed and returns 0, copying nothing.
    // 0 for an unknown key or value, or a null size.
    virtual std::int32_t QueryValue(std::uint32_t key, const char16_t* name, std::uint32_t* type,
                                    void* data, std::uint32_t* size) = 0;

protected:
    ~IKeyValueStore() = default;
};

// CConfigStore: the configuration store of the factory module (CID_CONFIG_STORE; contract and
// path grammar in vabfact/services.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "framework/component_impl.h"
#include "framework/config_store.h"
#include "vabfact/services.h"

class CConfigStore final : public TComponentImpl<IConfigStore, CID_CONFIG_STORE> {
public:
    CConfigStore();
    ~CConfigStore() override;

    std::int32_t Initialize(const char16_t* baseDirectory, const char* key,
                            std::int32_t keyLength) override;
    std::int32_t GetInt(const char16_t* file, const char16_t* path,
                        std::int32_t defaultValue) override;
    std::int32_t Reserved10() override { return 0; }
    const char16_t* GetString(const char16_t* file, const char16_t* path,
                              const char16_t* defaultValue) override;

    std::int32_t Reserved12() override { return 0; }
    std::int32_t Reserved13() override { return 0; }
    const char16_t* GetAttribute(const char16_t* file, const char16_t* path,
                                 const char16_t* attribute, const char16_t* defaultValue) override;

    std::int32_t Uninitialize() override;

    // Whether the key given to Initialize is exactly these bytes (null and 0: none).
    bool KeyEquals(const char* key, std::int32_t length);

private:
    // The value at path of file, or nullopt.
    std::optional<std::u16string> Lookup(const char16_t* file, const char16_t* path);

    // The file to read for `file` (services.h, Files), or "" when there is none.
    std::u16string ResolveFile(std::u16string_view file);

    // Keeps text as this thread's answer and returns it.
    const char16_t* Answer(std::u16string text);

    void RecordGet(VabFactServiceEvent event, const char16_t* file, const char16_t* path,
                   bool found, std::int32_t value);

    std::mutex m_mutex;
    std::u16string m_baseDirectory;
    std::string m_key;  // wiped when replaced and at the end
    bool m_bHasKey = false;
    std::map<std::uint32_t, std::u16string> m_answers;  // GetString's text per thread
};

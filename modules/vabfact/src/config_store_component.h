// CConfigStore: the configuration store of the factory module (CID_CONFIG_STORE; contract and
// path grammar in vabfact/services.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

    void Uninitialize() override;

    // Whether the key given to Initialize is exactly these bytes (null and 0: none).
    bool KeyEquals(const char* key, std::int32_t length);

    // The section and key that `path` names in `file` (the grammar of services.h); false
    // when it names no value.
    static bool SplitPath(std::u16string_view file, std::u16string_view path,
                          std::u16string* section, std::u16string* key);

    // The leading number of `text` (services.h, GetInt); false when there is none or it
    // does not fit in 32 bits.
    static bool ParseLeadingNumber(std::u16string_view text, std::int32_t* out);

private:
    // The value at path of file, or nullopt.
    std::optional<std::u16string> Lookup(const char16_t* file, const char16_t* path);

    // The file to read for `file` (services.h, Files), or "" when there is none.
    std::u16string ResolveFile(std::u16string_view file);

    void RecordGet(VabFactServiceEvent event, const char16_t* file, const char16_t* path,
                   bool found, std::int32_t value);

    std::mutex m_mutex;
    std::u16string m_baseDirectory;
    std::string m_key;  // wiped when replaced and at the end
    bool m_bHasKey = false;
    std::map<std::uint32_t, std::u16string> m_answers;  // GetString's text per thread
};

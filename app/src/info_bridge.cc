/*
 * Wraps one IInfoProvider reference and reads values through it; every getter gives 0 while none
 * is attached. Attach takes over the caller's reference after releasing the old one. Detach, also
 * run by the destructor, releases it.
 */
#include "app/info_bridge.h"

CInfoBridge::~CInfoBridge() {
    Detach();
}

std::int32_t CInfoBridge::Attach(IInfoProvider* provider) {
    VABEL_GUARDED_CALL(0);
    m_bAttached = 0;
    Detach();
    if (provider != nullptr) {
        m_pProvider = provider;
        m_bAttached = 1;
    }
    return m_bAttached;
}

void CInfoBridge::Detach() {
    // The member is cleared before Release, so any call made during Release sees no provider.
    IInfoProvider* provider = m_pProvider;
    m_pProvider = nullptr;
    m_bAttached = 0;
    if (provider != nullptr) provider->Release();
}

std::int32_t CInfoBridge::GetInfo5() {
    VABEL_GUARDED_CALL(0);
    std::int32_t value = 0;
    if (m_pProvider != nullptr) m_pProvider->GetInt(5, &value);
    return value;
}

std::int32_t CInfoBridge::Bits(std::int32_t id, std::int32_t mask) {
    VABEL_GUARDED_CALL(0);
    std::int32_t value = 0;
    if (m_pProvider != nullptr) m_pProvider->GetDword(id, &value);
    return value & mask;
}

std::int32_t CInfoBridge::GetCheckFlags() {
    VABEL_GUARDED_CALL(0);
    std::int32_t value = 0;
    if (m_pProvider != nullptr) m_pProvider->GetValue(1003, 0, &value);
    return value;
}

std::int32_t CInfoBridge::Text(std::int32_t id, char16_t* buffer, std::int32_t count) {
    VABEL_GUARDED_CALL(0);
    if (m_pProvider == nullptr || buffer == nullptr) return 0;
    std::int32_t size = count;
    // count is passed by pointer as size, and the provider's return value is passed back
    // unchanged.
    return m_pProvider->GetString(id, 0, buffer, &size);
}

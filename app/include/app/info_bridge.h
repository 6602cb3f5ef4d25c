// CInfoBridge, component 0x2000016: where the library learns facts it cannot know by itself.
// A provider is attached through IApplication::GetInfoBridge and IInfoBridge::Attach: the
// update core attaches the download engine's provider (over the server's manifest) when the
// engine hands over its version configuration, and a host may attach one of its own. Every
// query asks it by information number and answers 0 while nothing is attached.
//
// The bridge holds one reference to the provider: re-attaching, Attach(null), Detach and the
// bridge's release each give it back exactly once. Used on the UI thread; no locking.
#pragma once

#include <cstdint>

#include "app/application.h"
#include "framework/component_impl.h"
#include "framework/config_access.h"
#include "framework/helper_objects.h"
#include "framework/log_helper.h"

class CInfoBridge final : public TComponentImpl<IInfoBridge, CID_INFO_BRIDGE>,
                          public TStringHelper,
                          public TPathHelper,
                          public TLogHelper {
public:
    CInfoBridge() = default;
    ~CInfoBridge() override;

    std::int32_t Attach(IInfoProvider* provider) override;
    std::int32_t GetInfo5() override;
    std::int32_t GetInfo6Bit1() override { return Bits(6, 1); }
    std::int32_t GetInfo6Bit4() override { return Bits(6, 4); }
    std::int32_t GetInfo6Bit8() override { return Bits(6, 8); }
    std::int32_t GetInfo11Bit1() override { return Bits(11, 1); }
    std::int32_t GetInfo11Bit4() override { return Bits(11, 4); }
    std::int32_t GetCheckFlags() override;
    std::int32_t GetText1009(char16_t* buffer) override { return Text(1009, buffer, kInfoText1009Count); }
    std::int32_t GetText1010(char16_t* buffer) override { return Text(1010, buffer, kInfoText1010Count); }
    std::int32_t GetText1011(char16_t* buffer) override { return Text(1011, buffer, kInfoText1011Count); }
    std::int32_t GetText1012(char16_t* buffer) override { return Text(1012, buffer, kInfoText1012Count); }

    // Slot 20, the release hook: gives the provider back.
    std::int32_t Uninitialize() override {
        Detach();
        return 0;
    }
    void Detach();

private:
    std::int32_t Bits(std::int32_t id, std::int32_t mask);
    std::int32_t Text(std::int32_t id, char16_t* buffer, std::int32_t count);

    IInfoProvider* m_pProvider = nullptr;
    std::int32_t m_bAttached = 0;
    CLiveUpdateConfig m_liveUpdateConfig;
};

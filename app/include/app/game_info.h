// The game-information module (component 0x2000005, module type 5), a module of another
// module that the application creates from [client] modules: the server list the launch step
// hands to the game, the product line of a server and the ISP value, and (at a position of
// its own, after the ones the launch step calls) the server the player chose.
//
// Records are byte-packed, little-endian, UTF-16 texts zero-terminated in their fields.
// Declared in slot order without a virtual destructor. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/application.h"

inline constexpr std::int32_t kMaxServers = 128;

#pragma pack(push, 1)
struct ServerRow {
    char16_t name[520];
    char16_t address[64];  // IP address text
    char16_t channel[64];  // channel name
    std::int32_t port;
    std::int32_t serverId;  // the world id; the shared memory's check calls it the service id
    std::int32_t attribute;
    std::int32_t dataLength;  // bytes of data used
    std::uint8_t data[1024];
    char text[256];  // ANSI code page
};

struct ServerBlock {
    std::uint32_t count;    // 0: no server list
    std::int32_t selected;  // valid when 0 <= selected < kMaxServers (and < count)
    char16_t selectedName[260];
    std::int32_t value;  // shared-memory field 28
    char16_t text[256];  // shared-memory field 29
    ServerRow rows[kMaxServers];
};
#pragma pack(pop)
static_assert(sizeof(ServerRow) == 2592);
static_assert(offsetof(ServerRow, port) == 1296);
static_assert(offsetof(ServerRow, data) == 1312);
static_assert(offsetof(ServerRow, text) == 2336);
static_assert(offsetof(ServerBlock, value) == 528);
static_assert(offsetof(ServerBlock, rows) == 1044);
static_assert(sizeof(ServerBlock) == 332820);

struct IGameInfoModule : IModule {
    static constexpr ComponentId kComponentId = CID_GAME_INFO_MODULE;

    virtual void Reserved16() = 0;
    virtual void Reserved17() = 0;
    virtual void Reserved18() = 0;
    virtual void Reserved19() = 0;
    // Slot 20: fills *out with the server list (count 0 when there is none) and answers the
    // selected row's world id when it is above 0, -1 when no row with a world is selected
    // (never 0, so callers testing the result against 0 see success), 0 for a null out.
    virtual std::int32_t GetServerList(ServerBlock* out) = 0;
    virtual void Reserved21() = 0;
    virtual void Reserved22() = 0;
    virtual void Reserved23() = 0;
    // Slot 24: the product line of the server whose server id is `serverId`; 0 when it has
    // none or no such server is listed.
    virtual std::int32_t GetProductLine(std::int32_t serverId) = 0;
    virtual void Reserved25() = 0;
    virtual void Reserved26() = 0;
    virtual void Reserved27() = 0;
    virtual void Reserved28() = 0;
    // Slot 29: the ISP value handed to the cross process.
    virtual std::int32_t GetIsp() = 0;
    // Slot 30: the player chose row `index` (the server-selection step). 1 when the index is
    // a listed row, which then becomes GetServerList's selected index and name; 0 otherwise,
    // the choice unchanged.
    virtual std::int32_t SelectServer(std::int32_t index) = 0;
    // Slot 31 is the class's release hook, 32 GetRegistryPath, 33 PostEmptyMessage.

protected:
    ~IGameInfoModule() = default;
};

inline constexpr int kGameInfoSlotUninitialize = 31;
